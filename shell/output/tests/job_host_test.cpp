// The remote-job threads' host over the real output monitor and its configuration
// database: the setup's orientation and the media that a page's device and setup give, and
// the turn ComputeRotation makes of them and of the page's own options.
#include <gtest/gtest.h>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/media_cassette.h"
#include "monitor_fixture.h"
#include "rop_test_support.h"
#include "scripted_plugin_fixture.h"
#include "shell/base/config_db_session.h"
#include "shell/interp/testing/fake_psi_host.h"
#include "shell/output/output_job_host.h"
#include "shell/remote/rop_rotation.h"

namespace vq::shell::test {
namespace {

// Three roll-fed recorders, each a plug-in of its own: 20 by 20 inches, 10 wide and 14
// long, and no size at all.
constexpr const char* kRecorders[][2] = {
    {"Large", "device Large kind=0x8220 xres=100 yres=100 cfgx=100 cfgy=100 width=20 length=20 cassettes=1\n"},
    {"Narrow", "device Narrow kind=0x8220 xres=100 yres=100 cfgx=100 cfgy=100 width=10 length=14 cassettes=1\n"},
    {"Unsized", "device Unsized kind=0x8220 xres=100 yres=100 cfgx=100 cfgy=100 width=0 length=0 cassettes=1\n"},
};

class JobHostTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        const fs::path plugins = dir / "plugin" / "device";
        fs::create_directories(plugins);
        for (const auto& [name, script] : kRecorders)
            harness::test::add_scripted_plugin(plugins, std::string(name) + ".so", script);
        // A database of its own in the test's registry store, nothing stored in it yet.
        CConfigDBSession::Open(&session, "JobHost", plugins.c_str(), nullptr);
        ASSERT_NE(session, nullptr);
        CShellConfigDB* writer = nullptr;
        ASSERT_EQ(session->Lock(&writer, true, 0), platform::S_OK);
        // Halyard's setups: its cassette of 12 by 8 inches, two turns and one that names none.
        harness::CAImagerConfig* halyard = writer->AddImageDevice("Halyard", "Large", "Large", "a", "Film");
        ASSERT_NE(halyard, nullptr);
        const struct {
            const char* name;
            uint32_t flags;
        } setups[] = {{"PSet  1", 0x101}, {"PSet  2", 0x08}, {"PSet  3", 0x03}};
        for (const auto& s : setups) {
            ASSERT_EQ(halyard->AddImagerSetup(s.name, nullptr, 0), 1);
            halyard->LookupSetup(s.name, 0)->imageEffects = s.flags;
        }
        harness::CACassette* cassette = halyard->LookupCassette(halyard->LookupSetup("", 1)->cassette.c_str());
        ASSERT_NE(cassette, nullptr);
        cassette->width = 12;
        cassette->height = 8;
        ASSERT_NE(writer->AddImageDevice("Wide", "Narrow", "Narrow", "b", "Film"), nullptr);
        ASSERT_NE(writer->AddImageDevice("Unsized", "Unsized", "Unsized", "c", "Film"), nullptr);
        ASSERT_EQ(session->Unlock(writer, true), platform::S_OK);
        Make(false, true).SetConfigDB(session);
        host = std::make_unique<OutputJobHost>(*monitor);
    }
    void TearDown() override
    {
        host.reset();
        monitor.reset();
        if (session)
            session->Release();
        MonitorTest::TearDown();
    }

    CConfigDBSession* session = nullptr;
    std::unique_ptr<OutputJobHost> host;
};

TEST_F(JobHostTest, ThePagesTurnFromItsOptionsItsSetupAndItsMedia)
{
    struct Case {
        uint32_t options;
        std::string device, setup;
        int32_t width, height;  // inches at 100 pixels per inch
        RopRotation expected;
    };
    const Case cases[] = {
        {0x22, "", "", 8, 12, {90, false}},
        {0x24, "", "", 8, 12, {180, false}},
        {0x28, "", "", 8, 12, {270, false}},
        {0x21, "", "", 8, 12, {0, true}},
        {0x25, "", "", 8, 12, {180, true}},
        {0x02, "", "", 8, 12, {0, false}},  // without 0x20 the bits are not the job's
        {0x60, "Halyard", "", 8, 12, {90, false}},
        {0x68, "Halyard", "", 8, 12, {270, false}},
        {0x62, "Halyard", "", 8, 12, {90, false}},
        {0x60, "Wide", "", 8, 12, {0, false}},      // fits the device's media as it lies
        {0x60, "Wide", "", 12, 8, {90, false}},     // fits the device's media turned
        {0x60, "Halyard", "", 11, 7, {0, false}},   // fits as it lies
        {0x60, "Halyard", "", 13, 13, {0, false}},  // fits neither way
        {0x60, "Unsized", "", 8, 12, {0, false}},   // media as large as the page
        {0x60, "Unknown", "", 8, 12, {0, false}},
        {0x00, "Halyard", "PSet  1", 8, 12, {180, true}},
        {0x00, "Halyard", "PSet  2", 8, 12, {90, false}},
        {0x00, "Halyard", "PSet  3", 8, 12, {0, false}},
        {0x00, "Halyard", "PSet  9", 8, 12, {0, false}},  // the default setup: no turn
        {0x00, "Unknown", "PSet  1", 8, 12, {0, false}},
        {0x26, "", "", 8, 12, {0, false}},  // two angles: logged
        {0x2F, "", "", 8, 12, {0, true}},
    };
    for (const Case& c : cases) {
        FakePage page("/tmp/x.tif", false, c.options, 0);
        page.name = "x";
        page.device = c.device;
        page.setup = c.setup;
        page.width = c.width * 100;
        page.height = c.height * 100;
        page.resolution = 100;
        EXPECT_EQ(ComputeRotation(&page, *host), c.expected) << std::hex << c.options << " " << c.device << " "
                                                              << c.setup << std::dec << " " << c.width;
    }
    EXPECT_EQ(Logs(), (std::vector<std::string>{"Invalid orientation options for x: using Rotation 0 ",
                                                "Invalid orientation options for x: using Rotation 0 Wrong Read"}));

    // What the lookups read under the database's lock.
    EXPECT_EQ(host->GetSetupOrientation("Halyard", "PSet  1"), 0x101u);
    EXPECT_EQ(host->GetSetupOrientation("Unknown", "PSet  1"), std::nullopt);
    const std::optional<RopMediaSize> media = host->GetMediaSize("Halyard", "PSet  2");
    ASSERT_TRUE(media);
    EXPECT_EQ(media->cassetteWidth, 12);
    EXPECT_EQ(media->cassetteLength, 8);
    EXPECT_EQ(media->defaultWidth, 20);
    EXPECT_EQ(media->defaultLength, 20);
    EXPECT_EQ(host->GetMediaSize("Unknown", ""), std::nullopt);

    // With the interpreter loaded pages keep their orientation.
    FakePSIHost rip;
    FakePage page("/tmp/x.tif", false, 0x22, 0);
    EXPECT_EQ(ComputeRotation(&page, *host), RopRotation{});
    EXPECT_EQ(ComputeRotation(nullptr, *host), RopRotation{});
}

}  // namespace
}  // namespace vq::shell::test
