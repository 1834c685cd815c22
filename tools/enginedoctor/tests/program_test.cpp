// The real enginedoctor started offscreen in an empty folder against the simulated engine,
// as a service engineer starts it, and closed as the system closes it.
#include "platform/tests/test_support.h"
#include "tools/enginedoctor/tests/enginedoctor_fixture.h"

#include "platform/ini.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>

namespace vq::enginedoctor::test {
namespace {

using namespace std::chrono_literals;

// Whether a process catches SIGTERM: the program hands it to its window once it is up.
bool catches_sigterm(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

class EnginedoctorProgram : public EnginedoctorFixture {};

TEST_F(EnginedoctorProgram, TheProgramReadsTheEngineAndWritesWhatItLearntWhenClosed)
{
    engine("sdp-a2500v");
    std::ofstream("dorvane33.ini") << "[General]\r\nDebug Level=0x12\r\n";
    platform::registry_close_store();

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(ENGINEDOCTOR, ENGINEDOCTOR, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    bool ended = false;
    platform::test::wait_until(
        [&] {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            return ended || catches_sigterm(pid);
        },
        120s);
    ASSERT_FALSE(ended) << "enginedoctor ended on its own, status " << status;
    ::kill(pid, SIGTERM);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto value = [](const char* key) { return platform::profile_string("General", key, "-", "dorvane33.ini"); };
    EXPECT_EQ(value("Debug Level"), "0x12");
    EXPECT_EQ(value("Plate Burnout"), "1");
    EXPECT_EQ(value("Product Revision Level"), "0123");
    EXPECT_EQ(value("Ineffective Length te"), "8") << "ROM 2 is 0205";
}

}  // namespace
}  // namespace vq::enginedoctor::test
