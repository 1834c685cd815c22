// A job's page setup loaded through the real engine: the host's prologue runs the
// QZXPageSetup ProcSet, which finds the setup in a real configuration database through the
// config* operators and selects its device through the device operators.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "harness/imager_config.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"
#include "shell/base/config_db_session.h"
#include "shell/interp/cpsi_config_handler.h"
#include "shell/interp/cpsi_entry_table.h"
#include "shell/interp/module_folder.h"
#include "shell/interp/psi_host.h"
#include "shell/interp/psi_output_device.h"
#include "shell/interp/testing/job_output_handler.h"

namespace vq::shell::test {
namespace {

namespace ht = harness::test;

// Both imagers that SetUp adds use this one device, so the tests tell them apart by imager name
// and setups.
constexpr const char* kRecorder =
    "guid 00112233445566778899aabbccddeeff\n"
    "device Recorder kind=0x8220 xres=2400 yres=2400 cfgx=2400 cfgy=2400 width=14 length=0 cassettes=1\n"
    "supports 48\n";

// The setup lists the jobs announce with "infosetups", in order.
class SetupAnnouncements : public CPSIExtHandler {
public:
    // Returns PSI_NOT_HANDLED on each path, even after recording a list, so the handler only
    // listens and leaves the call open to others.
    int Execute(const PSIExtCallContext& context, const PSValue* argument, char*, uint32_t&) override
    {
        if (std::string_view(context.name) != "infosetups" || !argument || argument->kind != kPSArray)
            return PSI_NOT_HANDLED;
        std::vector<std::string> names;
        // Array elements form a linked list; those that are not strings, or have a null string,
        // are skipped.
        for (const PSValue* node = argument->value.children; node; node = node->next)
            if (node->kind == kPSString && node->value.string)
                names.emplace_back(node->value.string);
        // The names are gathered before the lock is taken, so it covers just the append that
        // Lists() must not overlap.
        std::lock_guard guard(m_lock);
        m_lists.push_back(std::move(names));
        return PSI_NOT_HANDLED;
    }
    std::vector<std::vector<std::string>> Lists()
    {
        std::lock_guard guard(m_lock);
        return m_lists;
    }

private:
    std::mutex m_lock;
    std::vector<std::vector<std::string>> m_lists;
};

// Gives each test its own program folder, disk, registry store and plugin folder under one
// temporary folder. The configuration session is shared by the config handler and the output
// device. Starting the host is left to the test, so that it can change the database before the
// boot reads it.
class PageSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = folder.path();
        program = base / "prog";
        disk = base / "disk";
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(disk);
        const std::filesystem::path built(VQ_PROGRAM_DIR);
        std::filesystem::copy_file(built / "cpsi3011.so", program / "cpsi3011.so");
        std::filesystem::copy_file(built / "psengine", program / "psengine");
        std::filesystem::copy(built / "sys", program / "sys", std::filesystem::copy_options::recursive);
        // The environment variable and the module folder outlast the fixture object, so TearDown
        // resets both.
        setenv("VQ_DATA_ROOT", disk.c_str(), 1);
        CPSIEntryTable::Finalize(1);
        SetInterpreterModuleFolder(program);

        // Closes any store left open, so that the open below takes this test's registry.db.
        platform::registry_close_store();
        std::string error;
        ASSERT_EQ(platform::registry_open_store(base / "registry.db", &error), platform::ERROR_SUCCESS) << error;
        const std::filesystem::path plugins = base / "plugin" / "device";
        std::filesystem::create_directories(plugins);
        ht::add_scripted_plugin(plugins, "recorder.so", kRecorder);
        // The expected status is CONFIG_E_FAILED, yet a session is still delivered; the pointer is
        // therefore checked by itself.
        ASSERT_EQ(CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr), CONFIG_E_FAILED);
        ASSERT_NE(session, nullptr);
        CShellConfigDB* db = nullptr;
        ASSERT_EQ(session->Lock(&db, true, -1), platform::S_OK);
        // The setup is on the second imager only.
        ASSERT_NE(db->AddImageDevice("Proofer", "Recorder", "Recorder", "a", "Test"), nullptr);
        harness::CAImagerConfig* imager = db->AddImageDevice("Platesetter", "Recorder", "Recorder", "b", "Test");
        ASSERT_NE(imager, nullptr);
        imager->AddImagerSetup("Film 2400", nullptr, 0);
        ASSERT_EQ(session->Unlock(db, true), platform::S_OK);

        config = std::make_unique<CPSIConfigHandler>(session);
        device.SetLogSink([](const std::string&) {});
        device.AttachOutput(session, nullptr, 1, nullptr);
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp fails or Start was not reached, so host and session may
        // still be null.
        if (host) {
            host->StopInterpreter();
            // The host was given plain pointers to handlers this fixture owns, so they are taken
            // out before they are destroyed.
            host->RemoveHandler(&output);
            host->RemoveHandler(&announcements);
            host->RemoveHandler(config.get());
            CPSIHost::ReleaseInstance();
        }
        CPSIEntryTable::Finalize(1);
        SetInterpreterModuleFolder({});
        unsetenv("VQ_DATA_ROOT");
        // The device and the config handler were both given the session, so they finish with it
        // before it is released.
        device.EndJobOutput();
        config.reset();
        if (session)
            session->Release();
        platform::registry_close_store();
    }

    // Runs one whole job: begin, prologue with the setup name, data, an empty write, end. An empty
    // name runs a job without a page setup.
    void RunJob(const char* setup, const std::string& job)
    {
        host->BeginJob(1);
        EXPECT_EQ(host->StartJobInit(setup, "setup"), 1);
        EXPECT_EQ(host->WriteJobData(job.data(), static_cast<uint32_t>(job.size())), 1);
        host->WriteJobData(nullptr, 0);
        host->EndJob();
    }

    void Start()
    {
        host = static_cast<CPSILibraryHost*>(CPSIHost::GetInstance());
        ASSERT_NE(host, nullptr);
        // Handlers go in before the interpreter starts because the boot itself announces setups;
        // added later, they would miss the first list.
        host->AddHandler(&output);
        host->AddHandler(&announcements);
        host->AddHandler(config.get());
        host->SetWorkingDirectory(disk);
        ASSERT_EQ(host->StartInterpreter({&device, 8u << 20}, nullptr, nullptr), 1);
    }

    // Declared first and so destroyed last, after the members that work with files in it.
    ht::TempFolder folder;
    std::filesystem::path base, program, disk;
    CConfigDBSession* session = nullptr;
    std::unique_ptr<CPSIConfigHandler> config;
    CPSIOutputDevice device;
    JobOutputHandler output;
    SetupAnnouncements announcements;
    // Null until Start; released through ReleaseInstance, not deleted.
    CPSILibraryHost* host = nullptr;
};

// The boot's second phase announces every imager's named setups, each once, in the
// database's order (imagers and their setups by name; each imager's unnamed setup, its own
// defaults, left out); a restart of input runs it again and announces the database as it is
// then.
TEST_F(PageSetupTest, TheSecondBootPhaseAnnouncesEverySetupOnce)
{
    // Adds setups to an existing imager between Lock and Unlock; db is not used after the unlock.
    auto add = [&](const char* device, const std::vector<const char*>& setups) {
        CShellConfigDB* db = nullptr;
        ASSERT_EQ(session->Lock(&db, true, -1), platform::S_OK);
        harness::CAImagerConfig* imager = db->FindDevice(device);
        ASSERT_NE(imager, nullptr) << device;
        for (const char* setup : setups)
            imager->AddImagerSetup(setup, nullptr, 0);
        ASSERT_EQ(session->Unlock(db, true), platform::S_OK);
    };
    add("Proofer", {"A Proof", "Film 2400"});
    add("Platesetter", {"Plate"});
    Start();
    // Platesetter sorts before Proofer, so its "Film 2400" (from SetUp) and "Plate" come first.
    // Proofer then adds just "A Proof", as its own "Film 2400" has already been listed.
    EXPECT_EQ(announcements.Lists(),
              (std::vector<std::vector<std::string>>{{"Film 2400", "Plate", "A Proof"}}));

    add("Platesetter", {"Zinc"});
    // startjob pushes whether it succeeded, and the boot phase is run again only on true. It runs
    // outside the usual job encapsulation, so its changes to memory are not undone at the end of
    // the job.
    RunJob("", "true 0 startjob {(sys/bootphase2) run} if\n");
    const auto lists = announcements.Lists();
    // One list from the boot and one from the job; the count is checked first because back() needs
    // a list.
    ASSERT_EQ(lists.size(), 2u) << output.Text();
    EXPECT_EQ(lists.back(), (std::vector<std::string>{"Film 2400", "Plate", "Zinc", "A Proof"}));
}

TEST_F(PageSetupTest, APrologueWithASetupSelectsTheImagerHavingIt)
{
    Start();
    // Each == pops and prints the top of the stack, so the text expected below reads from the top
    // down: 1, a dictionary, then /ok.
    RunJob("Film 2400", "/devicegetdevice null qzxExtCall == == ==\n(job ran) = flush\n");
    const std::string text = output.Text();
    EXPECT_NE(text.find("1\n-dict-\n/ok\n"), std::string::npos) << text;
    EXPECT_NE(text.find("job ran"), std::string::npos) << text;
    EXPECT_EQ(text.find("Failed to load page setup"), std::string::npos) << text;
    EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    // Proofer was added first but lacks the setup, so picking the first imager would fail here.
    EXPECT_EQ(device.GetDeviceName(), "Platesetter");
    EXPECT_EQ(device.GetSetupName(), "Film 2400");
}

TEST_F(PageSetupTest, AnUnknownSetupWarnsAndTheJobRuns)
{
    Start();
    RunJob("No such setup", "(job ran) = flush\n");
    const std::string text = output.Text();
    EXPECT_NE(text.find("%%[ Warning: Failed to load page setup ]%%"), std::string::npos) << text;
    EXPECT_NE(text.find("job ran"), std::string::npos) << text;
    // The name stays empty: a failed lookup selects no imager instead of falling back to one.
    EXPECT_EQ(device.GetDeviceName(), "");
}

}  // namespace
}  // namespace vq::shell::test
