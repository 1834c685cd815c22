// A platesetter that restarts around a page, through the whole chain: imagepage drives
// lanyard, lanyard the real platewatch over its pipe, platewatch a platesetter on a
// pseudo-terminal. The page waits while the platesetter starts up, no command reaches it
// meanwhile, and the page is filmed once it is ready.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "devaccess/sim/watch_state.h"
#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/testing/scsi_road_fixture.h"
#include "tools/platewatch/monitor_profile.h"
#include "tools/platewatch/tests/fake_platesetter.h"
#include "tools/platewatch/tests/pipe_client.h"

extern char** environ;

namespace vq::lanyard::test {
namespace {

using namespace vq::devtest;
using platform::test::wait_until;
using platewatch::test::FakePlatesetter;
using std::chrono::seconds;

constexpr const char* kDevice = "DorvaneScsiPrinter0";

// A program of the build, its output collected; ended with SIGTERM when still running.
class Program {
public:
    explicit Program(const std::vector<std::string>& args)
    {
        if (::pipe2(out_, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out_[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out_[1]);
    }
    ~Program()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_[0]);
    }
    bool started() const { return pid_ > 0; }
    // Waits until the output holds `text`; false when the program ended or the limit passed.
    bool wait_for(const std::string& text, seconds limit = seconds(180))
    {
        return wait_until([&] { return !read_some() || output_.find(text) != std::string::npos; }, limit) &&
               output_.find(text) != std::string::npos;
    }
    // The exit status once the program ends by itself; -1 when it did not within the limit.
    int finish(seconds limit = seconds(240))
    {
        if (!wait_until([&] { return !read_some(); }, limit))
            return -1;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

private:
    // Reads what has come; false once the program has closed its output.
    bool read_some()
    {
        pollfd p{out_[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(out_[0], buffer, sizeof buffer);
        if (n <= 0)
            return false;
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int out_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::string output_;
};

// The monitor's STATUS, as the plug-in reads it; -1 when it did not answer.
int MonitorState()
{
    const auto status = platewatch::test::exchange(platewatch::test::status_request(), 3000);
    return status ? platewatch::test::decode_status(*status).status : -1;
}

struct RestartRow {
    const char* name;
    bool afterLoad;  // the platesetter restarts as its plate is loaded; else just before the page
};

class LanyardRestart : public ScsiRoadFixture, public ::testing::WithParamInterface<RestartRow> {
protected:
    LanyardRestart() : ScsiRoadFixture("lanyard") {}
};

TEST_P(LanyardRestart, ThePageWaitsForThePlatesetterAndIsFilmedOnceItIsReady)
{
    const bool afterLoad = GetParam().afterLoad;
    // Starting up, the platesetter answers its polls with the count-down; its catalogue
    // leaves resolution slots empty.
    auto starting = std::make_shared<std::atomic<bool>>(false);
    const auto catalogue = platewatch::test::catalogue_script({"Plate A"}, {2400, 1200});
    FakePlatesetter platesetter([=](const std::string& command) -> std::vector<std::string> {
        if (command == "W")
            return {*starting ? "initializing, 20" : "W0"};
        if (command.rfind("I1 X", 0) == 0 && afterLoad && !starting->exchange(true))
            return {"I1 M10 T0", "initializing, 30"};
        // The exposure lays the raster out on the plate, as the platesetter takes it.
        unsigned job = 0, resolution = 0, width = 0;
        if (std::sscanf(command.c_str(), "P%u M%u 7:%u", &job, &resolution, &width) == 3) {
            std::error_code ec;
            fs::create_directories(devsim::watch_plate_file(kDevice).parent_path(), ec);
            std::ofstream(devsim::watch_plate_file(kDevice))
                << "resolution=" << resolution << " width=" << width << "\n";
        }
        if (command.rfind("I", 0) == 0 || command.rfind("P", 0) == 0 || command.rfind("CB", 0) == 0)
            return {command.substr(0, command.find(' ')) + " OK"};
        return catalogue(command);
    });
    ASSERT_TRUE(platewatch::write_profile_string("CommPort", platesetter.path()));
    UseRecorder("lanyard");
    const auto page = kz::testing::make_text_page(512, 256, 53);
    const fs::path stored = Store(page, "tiff", 54);
    platform::registry_close_store();

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Program monitor({VQ_PLATEWATCH});
    ASSERT_TRUE(monitor.started());
    // The monitor has read the catalogue and shows the platesetter ready.
    ASSERT_TRUE(wait_until([] { return MonitorState() == 0; }, seconds(120))) << platesetter.received();
    if (!afterLoad) {
        *starting = true;
        platesetter.say("initializing, 30");
        ASSERT_TRUE(wait_until([] { return MonitorState() == 1; }, seconds(60)));
    }

    Program imaging({IMAGEPAGE, "--plugin", "lanyard", "--type", "lanyard 4557", "--set", "/GripperMargin=0",
                     stored.string()});
    ASSERT_TRUE(imaging.started());
    ASSERT_TRUE(imaging.wait_for(afterLoad ? "The platesetter restarted (initializing, "
                                           : "The page waits for the recorder: Initializing"))
        << imaging.output() << platesetter.received();
    // Nothing goes to the platesetter while it starts up: not the exposure, nor an abort.
    const std::string beforeReady = platesetter.received();
    EXPECT_EQ(beforeReady.find("\rP1 M"), std::string::npos) << beforeReady;
    EXPECT_EQ(beforeReady.find("\rF\r"), std::string::npos) << beforeReady;

    *starting = false;
    EXPECT_EQ(imaging.finish(), 0) << imaging.output();
    EXPECT_NE(imaging.output().find("Every page ended without error."), std::string::npos) << imaging.output();
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << imaging.output();
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
    // The page was set up again from its start: one exposure, after the restart.
    const std::string sent = platesetter.received();
    EXPECT_EQ(platesetter.count(afterLoad ? "\rP2 M2400 " : "\rP1 M2400 "), 1u) << sent;
    EXPECT_EQ(sent.find("\rF\r"), std::string::npos) << sent;
}

INSTANTIATE_TEST_SUITE_P(Restarts, LanyardRestart,
                         ::testing::Values(RestartRow{"AsThePlateIsLoaded", true},
                                           RestartRow{"JustBeforeThePage", false}),
                         [](const ::testing::TestParamInfo<RestartRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::lanyard::test
