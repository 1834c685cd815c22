/*
 * Runs the settings dialog for a configured device instead of a bare plug-in. The set-up gives a
 * device settings of its own, stores it in the registry, loads it into a second configuration
 * database and creates the device from there. The tests then follow the requests that reach the
 * plug-in, check that the dialog edits a copy of the device's settings, and check which error is
 * left when no dialog can be made.
 */
#include <QComboBox>
#include <QLineEdit>

#include "dialog_fixture.h"
#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_device.h"
#include "registry_fixture.h"

namespace vq::harness::test {
namespace {

// The dialog plug-in as a multi-device plug-in whose first type is another one.
std::string multi_device_script()
{
    // Second comes first so that the plug-in's first type differs from the device's type;
    // otherwise the calls could not show which of the two a request names.
    std::string script = "supports 15\ndevice Second kind=0x4220 xres=600 yres=600 width=10 length=10\n";
    script += kDialogScript;
    return script;
}

// Keeps the harness, the loaded database and the device together for a test, on top of the
// registry fixture.
class DeviceDialogTest : public RegistryTest {
protected:
    void SetUp() override
    {
        // An override replaces the base's set-up, so it is called by hand, before the archives
        // below use the registry.
        RegistryTest::SetUp();
        plugins = folder.path() / "plugin" / "device";
        std::filesystem::create_directories(plugins);
        add_scripted_plugin(plugins, "multi.so", multi_device_script());
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
        probe = std::make_unique<PluginProbe>(plugins / "multi.so");

        // A device whose settings differ from the plug-in's defaults, stored and loaded
        // back as the shell keeps it.
        CAPluginConfigDB db(&harness);
        // "multi" is the library's name without its extension; "Dialogger" and "port1" turn up
        // again as type and address in the selection call.
        CAImagerConfig* config = db.AddImageDevice("Imager", "multi", "Dialogger", "port1", "Test");
        ASSERT_NE(config, nullptr);
        const int32_t count = 5;
        std::memcpy(config->GetParams().GetData(), &count, 4);
        // Five bytes, so that the terminator replaces the last letter of the default "Paper"; with
        // four the field would read "Filmr".
        std::memcpy(config->GetParams().GetData() + 12, "Film\0", 5);
        {
            // The block ends the storing archive before the loading one is opened. The third
            // argument of Create is 1 to store and 0 to load.
            CAPluginArchive ar;
            ASSERT_EQ(ar.Create(platform::HKEY_LOCAL_MACHINE, kBase, 1, 1), 1);
            ASSERT_EQ(ar.SubGroup("Plugin"), 1);
            ASSERT_EQ(ar.SubGroup("Config"), 1);
            ASSERT_EQ(db.Archive(ar), 1);
        }
        loaded = std::make_unique<CAPluginConfigDB>(&harness);
        CAPluginArchive ar;
        ASSERT_EQ(ar.Create(platform::HKEY_LOCAL_MACHINE, kBase, 0, 1), 1);
        ASSERT_EQ(ar.SubGroup("Plugin"), 1);
        ASSERT_EQ(ar.SubGroup("Config"), 1);
        ASSERT_EQ(loaded->Archive(ar), 1);
        ASSERT_EQ(device.Create(loaded.get(), "Imager", nullptr), 1);
        // Drops the calls made by the set-up, so the tests can count from the selection.
        probe->clear();
    }

    std::filesystem::path plugins;
    CAPluginHarness harness;
    std::unique_ptr<PluginProbe> probe;
    // Declared before the device that is created from it, and so destroyed after it.
    std::unique_ptr<CAPluginConfigDB> loaded;
    CAPluginDevice device;
};

TEST_F(DeviceDialogTest, TheDeviceFormSelectsTheDeviceAndShowsItsSettings)
{
    CAPluginDialog dialog;
    ASSERT_EQ(dialog.Create(&device, nullptr, kSettingsDialog, "Dialogger", nullptr), 1);
    const auto calls = probe->calls();
    // Guards the indexing below; further calls may follow these four.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "17 level=3 type=Dialogger addr=port1");
    // The dialog query names no type: the plug-in's first.
    EXPECT_EQ(calls[1], "25 kind=7 level=2 type=Second");
    EXPECT_EQ(calls[2], "template 300");
    EXPECT_EQ(calls[3], "26 word=7 level=2 type=Second");

    EXPECT_EQ(dialog.Controls().Text(1001), "5");
    EXPECT_EQ(dialog.Controls().Text(1004), "Film");
    // Film is the first string of list 1, so the stored text has also selected its entry.
    EXPECT_EQ(qobject_cast<QComboBox*>(dialog.Control(1004))->currentIndex(), 0);

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* count = qobject_cast<QLineEdit*>(dialog.Control(1001));
    // With the old text selected, the 8 replaces the 5 instead of joining it.
    count->selectAll();
    QTest::keyClicks(count, "8");
    QTest::mouseClick(qobject_cast<QAbstractButton*>(dialog.Control(1)), Qt::LeftButton);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The dialog changed its copy; the device keeps its settings until the caller
    // takes the copy.
    int32_t value = 0;
    std::memcpy(&value, dialog.GetParams().GetData(), 4);
    EXPECT_EQ(value, 8);
    std::memcpy(&value, device.GetParams().GetData(), 4);
    EXPECT_EQ(value, 5);
    // The other 124 of the 128 bytes are equal, so OK has altered nothing but Count.
    EXPECT_EQ(std::memcmp(dialog.GetParams().GetData() + 4, device.GetParams().GetData() + 4, 124), 0);
}

TEST_F(DeviceDialogTest, ARefusedSelectionFailsTheDialog)
{
    // Makes the plug-in refuse request 17, the selection that comes before the dialog is asked
    // for.
    probe->script("on 17 * result -1\n");
    CAPluginDialogDefn defn;
    EXPECT_EQ(device.GetDialog(kSettingsDialog, defn), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_SELECT);
    CAPluginDialog dialog;
    EXPECT_EQ(dialog.Create(&device, nullptr, kSettingsDialog, nullptr, nullptr), 0);
    // One selection from GetDialog and one from Create: after a refusal neither goes on to request
    // 25.
    EXPECT_EQ(probe->calls(), (std::vector<std::string>{"17 level=3 type=Dialogger addr=port1",
                                                        "17 level=3 type=Dialogger addr=port1"}));
}

TEST_F(DeviceDialogTest, ADialogThePlugInLacksLeavesThePlugInsResult)
{
    // The script has no dialog of kind 5, yet the selection succeeds, so PD_ERROR_SELECT must not
    // appear here.
    CAPluginDialogDefn defn;
    EXPECT_EQ(device.GetDialog(5, defn), 0);
    // Handled with no objects: the result 0 is what the plug-in said.
    EXPECT_EQ(device.GetLastError(), 0u);
}

}  // namespace
}  // namespace vq::harness::test
