/*
 * Checks what CADeviceSetupDialog does around its window, with a scripted fake answering in the
 * window's place. SetUp builds two scripted plug-ins, a harness over their folder and a database
 * with devices A and B; the tests then run DoModal and compare its result, the runs the fake
 * recorded and the raster formats in the setups. A probe on alpha's call log shows whether the
 * plug-in was asked at all. The fake has to exist before DoModal is called.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <array>
#include <memory>

#include "fake_setup_dialogs.h"
#include "harness/harness_log.h"
#include "harness/imager_config.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "harness/setup/device_setup_dialog.h"
#include "harness/setup/dialog_result.h"
#include "scripted_plugin_fixture.h"

namespace vq::harness {
namespace {

// Alpha answers one fixed format; Beta's colour type is word 0 of the settings it gets.
constexpr const char* kAlpha = "device Alpha kind=0x4220 xres=1200 yres=1200 width=10 length=10\n"
                               "supports 47\nwhich 5 -1 8 8 8 8 255 254 253 252\n";
constexpr const char* kBeta = "device Beta kind=0x4220 xres=600 yres=600 width=10 length=10\n"
                              "supports 47\nwhichtype 0\nitem 1 /Type 0 4\nsettings 8\ndefault 0 2\n";

// The defaulted comparison lets a test check the formats of all setups of a device in one
// expectation.
struct Format {
    int32_t type;
    std::array<int32_t, 4> bits;
    std::array<int32_t, 4> values;
    bool operator==(const Format&) const = default;
};

// Copies the values out of the page, so a result taken before a dialog run stays unchanged when
// the run rewrites the setup.
Format format_of(const CAImagerSetup& setup)
{
    const auto& page = setup.page.GetRecord();
    return {page.ColorType,
            {page.ColorBits[0], page.ColorBits[1], page.ColorBits[2], page.ColorBits[3]},
            {page.ColorValues[0], page.ColorValues[1], page.ColorValues[2], page.ColorValues[3]}};
}

class DeviceSetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugins = folder.path() / "plugin" / "device";
        std::filesystem::create_directories(plugins);
        test::add_scripted_plugin(plugins, "alpha.so", kAlpha);
        test::add_scripted_plugin(plugins, "beta.so", kBeta);
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
        db = std::make_unique<CAPluginConfigDB>(&harness);
        ASSERT_NE(db->AddImageDevice("A", "Alpha", "Alpha", "a", "Test"), nullptr);
        // A device starts with one setup, as the single format expected for B shows; A therefore
        // has two here, and three once the first test adds "Late".
        ASSERT_EQ(db->AddImagerSetup("A", "Fine", nullptr, 0), 1);
        CAImagerConfig* b = db->AddImageDevice("B", "Beta", "Beta", "b", "Test");
        ASSERT_NE(b, nullptr);
        // Beta's script answers with word 0 of the device's settings, so this 6 is the colour type
        // expected later in B's setup.
        const int32_t six = 6;
        std::memcpy(b->GetParams().GetData(), &six, 4);
        alpha = std::make_unique<test::PluginProbe>(plugins / "alpha.so");
        // Forgets the calls made while the database was built, so that an empty log later speaks
        // for the dialog alone.
        alpha->clear();
    }

    // The device must exist, as the pointer is used unchecked. GetNextSetupAssoc moves the
    // position on, and 0 ends the walk.
    std::vector<Format> Formats(const char* device) const
    {
        std::vector<Format> formats;
        const CAImagerConfig* config = db->FindDevice(device);
        std::string name;
        CAImagerSetup* setup = nullptr;
        for (ConfigPosition at = config->GetStartSetupPosition(); at != 0;) {
            config->GetNextSetupAssoc(at, name, setup);
            formats.push_back(format_of(*setup));
        }
        return formats;
    }

    // Members are destroyed in reverse order, so the database goes before the harness it was
    // given, and the folder with the plug-ins goes last.
    test::TempFolder folder;
    std::filesystem::path plugins;
    CAPluginHarness harness;
    std::unique_ptr<CAPluginConfigDB> db;
    std::unique_ptr<test::PluginProbe> alpha;
    QWidget parent;
};

TEST_F(DeviceSetupDialogTest, OKCopiesEachDevicesRasterFormatIntoEverySetup)
{
    testing::FakeDeviceSetupDialog fake;
    // The operator adds a setup before pressing OK: it gets the format too.
    fake.PressOK([](CAPluginConfigDB& edited) { ASSERT_EQ(edited.AddImagerSetup("A", "Late", nullptr, 0), 1); });
    CADeviceSetupDialog dialog(db.get(), &parent);
    dialog.AddCategory("Imager Setups");
    dialog.SetFlags(0x6FF1F);

    ASSERT_EQ(dialog.DoModal(), IDOK);

    ASSERT_EQ(fake.Runs().size(), 1u);
    EXPECT_EQ(fake.Runs()[0].configDB, db.get());
    EXPECT_EQ(fake.Runs()[0].parent, &parent);
    EXPECT_EQ(fake.Runs()[0].categories, std::vector<std::string>{"Imager Setups"});
    EXPECT_EQ(fake.Runs()[0].flags, 0x6FF1Fu);
    const Format alphaFormat{5, {8, 8, 8, 8}, {255, 254, 253, 252}};
    // Two setups from SetUp and the one added while the dialog ran.
    EXPECT_EQ(Formats("A"), std::vector<Format>(3, alphaFormat));
    // Beta answered from the device's own settings; the rest is the harness's preset.
    const Format betaFormat{6, {1, 0, 0, 0}, {0, 0, 0, 65535}};
    EXPECT_EQ(Formats("B"), std::vector<Format>(1, betaFormat));
}

TEST_F(DeviceSetupDialogTest, CancelLeavesTheSetupsAndAsksNoPlugIn)
{
    const auto before = Formats("A");
    testing::FakeDeviceSetupDialog fake;
    fake.PressCancel();
    CADeviceSetupDialog dialog(db.get(), &parent);

    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(Formats("A"), before);
    EXPECT_TRUE(alpha->calls().empty());
}

TEST_F(DeviceSetupDialogTest, WithoutADatabaseNothingRuns)
{
    std::vector<std::string> log;
    // The sink writes to a local vector, so the previous one is kept here and put back before the
    // test ends.
    auto previous = set_harness_log_sink([&](std::string_view line) { log.emplace_back(line); });
    {
        CADeviceSetupDialog dialog(nullptr, nullptr);
        EXPECT_EQ(dialog.DoModal(), DIALOG_FAILED);
    }
    {
        // The same null database with a fake ready to press OK: DoModal fails before the fake is
        // reached, so no run is recorded and a second log line appears.
        testing::FakeDeviceSetupDialog fake;
        fake.PressOK();
        CADeviceSetupDialog dialog(nullptr, nullptr);
        EXPECT_EQ(dialog.DoModal(), DIALOG_FAILED);
        EXPECT_TRUE(fake.Runs().empty());
    }
    set_harness_log_sink(std::move(previous));
    EXPECT_EQ(log, std::vector<std::string>(2, "device setup: no configuration database"));
    EXPECT_TRUE(alpha->calls().empty());
}

TEST_F(DeviceSetupDialogTest, TheFakeAnswersInOrderThenCancels)
{
    testing::FakeDeviceSetupDialog fake;
    fake.PressOK();
    CADeviceSetupDialog dialog(db.get(), nullptr);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The script held one answer. The second run gets Cancel but is still recorded.
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(fake.Runs().size(), 2u);
}

}  // namespace
}  // namespace vq::harness
