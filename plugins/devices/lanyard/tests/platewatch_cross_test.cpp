// lanyard's monitor link against the real platewatch: started as the plug-in starts it (its
// program in "<program>/Utilities/"), its serial line on a platesetter simulated on a
// pseudo-terminal; the lists, the state and a controller command through the pipe.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/lanyard/lanyard_machines.h"
#include "plugins/devices/lanyard/lanyard_monitor.h"
#include "plugins/devices/lanyard/lanyard_settings.h"
#include "plugins/devices/lanyard/tests/monitor_chain.h"
#include "plugins/devices/testing/scripted_card.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/message_text.h"
#include "tools/platewatch/monitor_profile.h"
#include "tools/platewatch/tests/fake_platesetter.h"

namespace vq::lanyard::test {
namespace {

namespace fs = std::filesystem;
using platform::test::wait_until;
using platewatch::test::FakePlatesetter;

// The registry store, runtime and data folders of this test only.
class PrivateStore {
public:
    PrivateStore()
    {
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", (dir_ / "data").c_str(), 1);
        platform::registry_close_store();
    }
    ~PrivateStore() { platform::registry_close_store(); }
    const fs::path& path() const { return dir_.path(); }

private:
    platform::test::TempDir dir_;
};

TEST(LanyardWithPlatewatch, ListsStateAndCommandsThroughTheRealMonitor)
{
    PrivateStore store;
    FakePlatesetter device([](const std::string& command) -> std::vector<std::string> {
        if (command == "I7 X500 Y400 Z139 P1")
            return {">" + command, "I7 M10 T0"};
        return platewatch::test::catalogue_script({"Plate A", "Plate B"}, {2400, 1200})(command);
    });
    ASSERT_TRUE(platewatch::write_profile_string("CommPort", device.path()));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // The shell's layout: the plug-ins' base folder and the tools' folder in the program folder.
    const fs::path program = store.path() / "program";
    fs::create_directories(program / "Plugin");
    fs::create_directories(program / "Utilities");
    fs::create_symlink(VQ_PLATEWATCH, program / "Utilities" / "platewatch");
    plugin::ResetFramework();
    ASSERT_TRUE(plugin::ThisDeviceModule().scsi);
    LanyardMachines& m = Machines();
    m = LanyardMachines{};
    m.baseFolder = program / "Plugin";
    std::string error;
    ASSERT_EQ(MonitorProgram(m.baseFolder), program / "Utilities" / "platewatch");
    ASSERT_TRUE(StartMonitor(MonitorProgram(m.baseFolder), &error)) << error;

    // The monitor reads the platesetter's catalogue before it lists it.
    EXPECT_TRUE(wait_until(
        [&] { return ReadMonitorLists(nullptr) && Lists().media.size() >= 2 && Lists().resolutions.size() == 2; },
        std::chrono::seconds(120)));
    EXPECT_EQ(Lists().resolutions, (std::vector<int32_t>{2400, 1200}));
    // The slots the platesetter does not fill are listed as unknown.
    ASSERT_GE(Lists().media.size(), 2u);
    EXPECT_EQ(Lists().media[0].name, "Plate A");
    EXPECT_EQ(Lists().media[1].name, "Plate B");
    EXPECT_EQ(MediaNumber("Plate B"), 2);

    MonitorStatus status;
    EXPECT_TRUE(wait_until([&] { return (status = AskStatus()).state == MONITOR_READY; }, std::chrono::seconds(60)));
    std::string reply;
    ASSERT_EQ(SendControllerCommand("I7 X500 Y400 Z139 P1", &reply), 0);
    EXPECT_EQ(reply, "I7 M10 T0");
    EXPECT_TRUE(device.wait_for("I7 X500 Y400 Z139 P1\r"));
    std::vector<uint8_t> ack;
    EXPECT_EQ(MonitorTransact("PROGRESS50\n", &ack), 0);
    EXPECT_EQ(ack.size(), 4u);
    EndMonitor();
}

// A page's set-up in lanyard, on a stepped clock, against the real platewatch the plug-in
// starts from "<program>/Utilities/" and a platesetter on a pseudo-terminal.
class LanyardPageWithPlatewatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platewatch::write_profile_string("CommPort", device->path()));
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        fs::create_directories(program / "Plugin");
        fs::create_directories(program / "Utilities");
        plugin::ResetFramework();
        plugin::SetFrameworkClock(&clock);
        state.hostText = plugin::NewMessageText(&context, 0);
        state.page.ImageHeight = 100;
        m = LanyardMachines{};
        m.baseFolder = program / "Plugin";
    }
    void TearDown() override
    {
        if (m.monitorPid > 0) {
            ::kill(m.monitorPid, SIGTERM);
            ::waitpid(m.monitorPid, nullptr, 0);
        }
        plugin::SetFrameworkClock(nullptr);
        plugin::ResetFramework();
    }

    // What the host's log was told since the last call.
    std::string Told()
    {
        std::string text = state.hostText->text;
        state.hostText->text[0] = '\0';
        return text;
    }
    void Step() { module.ServiceDeviceSetupFSM(&context); }
    // Runs the set-up until it fails, moving the clock 200 ms a call: the time it took.
    uint64_t SetUpUntilFailed()
    {
        const uint64_t start = clock.now;
        module.InitDeviceSetupFSM(&context);
        for (int i = 0; i < 1000 && m.setupStep != SDS_FAILED; ++i) {
            clock.now += MONITOR_START_POLL_MS;
            Step();
        }
        return clock.now - start;
    }
    // Runs the set-up until it leaves the state check; the clock moves with the wall's.
    bool SetUpPastTheStateCheck()
    {
        const uint64_t begun = clock.now;
        const auto wall = std::chrono::steady_clock::now();
        return wait_until(
            [&] {
                clock.now = begun + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              std::chrono::steady_clock::now() - wall)
                                                              .count());
                Step();
                return m.setupStep != SDS_CHECK_STATE;
            },
            std::chrono::seconds(120));
    }
    void ExpectTheLists()
    {
        EXPECT_EQ(Lists().resolutions, (std::vector<int32_t>{2400, 1200}));
        ASSERT_GE(Lists().media.size(), 2u);
        EXPECT_EQ(Lists().media[1].name, "Plate B");
    }

    PrivateStore store;
    platewatch::test::DeviceScript answers = platewatch::test::catalogue_script({"Plate A", "Plate B"}, {2400, 1200});
    std::shared_ptr<std::atomic<bool>> holding = std::make_shared<std::atomic<bool>>(false);
    // Catalogue questions, while held, get a line that is no answer.
    std::unique_ptr<FakePlatesetter> device =
        std::make_unique<FakePlatesetter>([held = holding, answer = answers](const std::string& command) {
            if (*held && (command.rfind("CM P", 0) == 0 || command.rfind("CR R", 0) == 0))
                return std::vector<std::string>{"> busy"};
            return answer(command);
        });
    const fs::path program = store.path() / "program";
    devtest::SteppedClock clock;
    plugin::PluginContext context{};
    plugin::FrameworkState& state = plugin::Framework();
    LanyardMachines& m = Machines();
    const plugin::DeviceModule& module = plugin::ThisDeviceModule();
};

// A monitor slow to start: its program runs the real platewatch only once the test lets it.
// The first page gives up on it after its wait; a later page, while it still comes up,
// waits for it as long again, says so, and is set up once it answers.
TEST_F(LanyardPageWithPlatewatch, LaterPagesWaitForTheMonitorStillComingUp)
{
    const fs::path go = store.path() / "go";
    const fs::path monitor = program / "Utilities" / "platewatch";
    std::ofstream(monitor) << "#!/bin/sh\nwhile [ ! -e '" << go.string() << "' ]; do sleep 0.05; done\nexec '"
                           << VQ_PLATEWATCH << "'\n";
    fs::permissions(monitor, fs::perms::owner_all);

    // The first page starts the monitor and gives it up after its wait: "Pipe error 7".
    EXPECT_GE(SetUpUntilFailed(), MONITOR_START_WAIT_MS);
    EXPECT_EQ(state.lastError, LANYARD_ERROR_CLASS << 24 | ERR_PIPE_OPEN);
    ASSERT_TRUE(m.monitorStarted);
    ASSERT_TRUE(MonitorRunning(m.monitorPid));
    EXPECT_NE(Told().find("Can't get Resolution list from PWTCH"), std::string::npos);

    // The next page waits for it as long again, and says so, before it fails the same way.
    EXPECT_GE(SetUpUntilFailed(), MONITOR_START_WAIT_MS);
    EXPECT_EQ(state.lastError, LANYARD_ERROR_CLASS << 24 | ERR_PIPE_OPEN);
    EXPECT_NE(Told().find("The page waits for the platesetter monitor started 30 s ago: it is still coming up"),
              std::string::npos);

    // The monitor comes up while the page after waits: the page is set up with its lists.
    state.lastError = 0;
    module.InitDeviceSetupFSM(&context);
    Step();
    EXPECT_NE(Told().find("The page waits for the platesetter monitor started 60 s ago"), std::string::npos);
    std::ofstream{go};
    EXPECT_TRUE(SetUpPastTheStateCheck());
    EXPECT_EQ(m.setupStep, SDS_JOB_NAME) << Told();
    EXPECT_EQ(state.lastError, 0u);
    ExpectTheLists();
}

// A monitor that ended before it came up is not waited for again: the next page fails at once.
TEST_F(LanyardPageWithPlatewatch, AMonitorThatEndedIsNotWaitedForAgain)
{
    const fs::path monitor = program / "Utilities" / "platewatch";
    std::ofstream(monitor) << "#!/bin/sh\nexit 1\n";
    fs::permissions(monitor, fs::perms::owner_all);
    EXPECT_GE(SetUpUntilFailed(), MONITOR_START_WAIT_MS);
    ASSERT_TRUE(m.monitorStarted);
    ASSERT_TRUE(wait_until([&] { return platform::test::proc_state(m.monitorPid) == 'Z'; }, std::chrono::seconds(60)));
    Told();
    EXPECT_EQ(SetUpUntilFailed(), MONITOR_START_POLL_MS);
    EXPECT_EQ(state.lastError, LANYARD_ERROR_CLASS << 24 | ERR_PIPE_OPEN);
    EXPECT_EQ(Told().find("The page waits for the platesetter monitor started"), std::string::npos);
}

// A platesetter that keeps the monitor's catalogue read waiting: the page says what it waits
// for at once and again every minute with the time, and is set up once the read ends.
TEST_F(LanyardPageWithPlatewatch, AWaitOnTheCatalogueReadIsToldAgainEveryMinute)
{
    *holding = true;
    fs::create_symlink(VQ_PLATEWATCH, program / "Utilities" / "platewatch");
    std::string error;
    ASSERT_TRUE(StartMonitor(MonitorProgram(m.baseFolder), &error, &m.monitorPid)) << error;
    ASSERT_TRUE(wait_until([] { return MonitorState() == platewatch::kStatusQuerying; }, std::chrono::seconds(120)));
    ASSERT_TRUE(device->wait_for("CM P1\r"));

    module.InitDeviceSetupFSM(&context);
    Step();
    EXPECT_EQ(Told(), "%$The page waits for the platesetter monitor: it reads the platesetter's catalogue\n");
    clock.now += MONITOR_WAIT_TELL_MS - 1;
    Step();
    EXPECT_EQ(Told(), "");
    clock.now += MONITOR_START_POLL_MS;  // the next status poll
    Step();
    EXPECT_EQ(Told(), "%$The page waits for the platesetter monitor: it reads the platesetter's catalogue (for 60 s now)\n");
    EXPECT_EQ(m.setupStep, SDS_CHECK_STATE);

    *holding = false;
    for (const std::string& line : answers("CM P1"))
        device->say(line);
    EXPECT_TRUE(SetUpPastTheStateCheck());
    EXPECT_EQ(m.setupStep, SDS_JOB_NAME) << Told();
    ExpectTheLists();
}

}  // namespace
}  // namespace vq::lanyard::test
