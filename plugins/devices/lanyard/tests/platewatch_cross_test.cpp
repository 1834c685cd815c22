// lanyard's monitor link against the real platewatch: started as the plug-in starts it (its
// program in "<program>/Utilities/"), its serial line on a platesetter simulated on a
// pseudo-terminal; the lists, the state and a controller command through the pipe.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/lanyard/lanyard_machines.h"
#include "plugins/devices/lanyard/lanyard_monitor.h"
#include "plugins/devices/lanyard/lanyard_settings.h"
#include "plugins/devices/lanyard/tests/monitor_chain.h"
#include "plugins/framework/framework_state.h"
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

}  // namespace
}  // namespace vq::lanyard::test
