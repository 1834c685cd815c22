// The pieces of lanyard's tests through the whole chain: imagepage (or the test) drives
// lanyard, lanyard the real platewatch over its pipe, platewatch a platesetter on a
// pseudo-terminal. A program of the build with its output, the monitor's state as the
// plug-in reads it, the platesetter's answers to a page's commands, and the end of a
// monitor the test did not start itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devaccess/sim/watch_state.h"
#include "platform/pipe.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/testing/child_program.h"
#include "tools/platewatch/comms_thread.h"
#include "tools/platewatch/tests/fake_platesetter.h"
#include "tools/platewatch/tests/pipe_client.h"

extern char** environ;

namespace vq::lanyard::test {

// The simulated platesetter the chain's pages go to.
inline constexpr const char* kDevice = "DorvaneScsiPrinter0";

using devtest::Program;

// The monitor's STATUS, as the plug-in reads it; -1 when it did not answer.
inline int MonitorState()
{
    const auto status = platewatch::test::exchange(platewatch::test::status_request(), 3000);
    return status ? platewatch::test::decode_status(*status).status : -1;
}

// Ends a monitor and waits until it has ended.
inline void EndProcess(pid_t pid)
{
    if (pid > 0 && ::kill(pid, SIGTERM) == 0)
        platform::test::wait_until(
            [&] {
                // Not ours to wait for once its parent has gone: ended is enough.
                if (::waitpid(pid, nullptr, WNOHANG) == pid)
                    return true;
                const char state = platform::test::proc_state(pid);
                return state == 0 || state == 'Z';
            },
            std::chrono::seconds(30));
}

// The platewatch processes of this test: the build's program with this test's runtime
// folder, whether they serve the pipe yet or not.
inline std::vector<pid_t> MonitorsOfThisTest()
{
    std::vector<pid_t> found;
    const char* runtime = std::getenv("VQ_RUNTIME_DIR");
    std::error_code ec;
    const auto program = std::filesystem::canonical(VQ_PLATEWATCH, ec);
    if (!runtime || ec)
        return found;
    const std::string mark = std::string("VQ_RUNTIME_DIR=") + runtime;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code link;
        if (std::filesystem::read_symlink(it->path() / "exe", link) != program || link)
            continue;
        std::ifstream in(it->path() / "environ", std::ios::binary);
        for (std::string entry; std::getline(in, entry, '\0');)
            if (entry == mark)
                found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Ends the monitor that serves the pipe, found by its end of a connection (one the plug-in
// started runs on in a session of its own), and any other of this test: a monitor the
// plug-in started that was not up yet when the page gave it up serves no pipe, and would
// come up later on the line of a test after this one.
inline void EndMonitor()
{
    if (auto connection = platform::pipe_connect(platewatch::kPipeName, 1000)) {
        const pid_t pid = connection->peer_pid();
        connection.reset();
        EndProcess(pid);
    }
    for (const pid_t pid : MonitorsOfThisTest())
        EndProcess(pid);
}

// Ends the monitor when the test ends, however it ends.
struct MonitorEnder {
    MonitorEnder() = default;
    MonitorEnder(const MonitorEnder&) = delete;
    MonitorEnder& operator=(const MonitorEnder&) = delete;
    ~MonitorEnder() { EndMonitor(); }
};

// A ready platesetter's answers to a page's commands: each job, plate and exposure command
// accepted, the exposure laying the raster out on the plate as the simulated recorder
// `device` takes it; anything else from `catalogue`.
inline platewatch::test::DeviceScript PageAnswers(const std::string& device, platewatch::test::DeviceScript catalogue)
{
    return [device, catalogue](const std::string& command) -> std::vector<std::string> {
        unsigned job = 0, resolution = 0, width = 0;
        if (std::sscanf(command.c_str(), "P%u M%u 7:%u", &job, &resolution, &width) == 3) {
            std::error_code ec;
            std::filesystem::create_directories(devsim::watch_plate_file(device).parent_path(), ec);
            std::ofstream(devsim::watch_plate_file(device)) << "resolution=" << resolution << " width=" << width
                                                              << "\n";
        }
        if (command.rfind("I", 0) == 0 || command.rfind("P", 0) == 0 || command.rfind("CB", 0) == 0)
            return {command.substr(0, command.find(' ')) + " OK"};
        return catalogue(command);
    };
}

}  // namespace vq::lanyard::test
