#include "plugins/devices/testing/scsi_road_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "devaccess/sim/sim_scsi.h"
#include "harness/page_file_factory.h"

extern char** environ;

namespace vq::devtest {

bool HelperProcess::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    Stop();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        ::close(out[0]);
        return false;
    }
    // Waits for the first line, however loaded the machine.
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        const ssize_t n = ::read(out[0], &c, 1);
        if (n <= 0)
            break;
        ready = c == '\n';
    }
    ::close(out[0]);
    return ready;
}

int HelperProcess::Stop()
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ScsiRoadFixture::SetUp()
{
    RoadFixture::SetUp();
    devsim::forget_scsi_recorders();
}

void ScsiRoadFixture::TearDown()
{
    devsim::forget_scsi_recorders();
    RoadFixture::TearDown();
}

void ScsiRoadFixture::UseRecorder(const std::string& model, const std::string& faults, int count)
{
    for (int n = 0; n < count; ++n) {
        const std::string device = "DorvaneScsiPrinter" + std::to_string(n);
        SetDevice(device, "Backend", "sim");
        SetDevice(device, "Model", model);
        SetDevice(device, "Faults", faults);
    }
}

void ScsiRoadFixture::ExpectBusyRecorderDelaysThePage(const std::string& model, const std::string& type,
                                                      float resolution,
                                                      const std::vector<std::pair<std::string, std::string>>& settings)
{
    UseRecorder(model, "busy count=3 page=1");
    auto page = kz::testing::make_text_page(1024, 700, 19);
    page.clear_padding();
    const RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", 49, resolution)};
    EXPECT_EQ(Image({road}, type, settings), std::vector<uint16_t>{0}) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
}

void ScsiRoadFixture::ExpectRecorderWarmingUpAtTheOpenDelaysThePage(
    const std::string& model, const std::string& type, float resolution,
    const std::vector<std::pair<std::string, std::string>>& settings)
{
    const struct {
        const char* sense;
        const char* words;
    } senses[] = {
        {"2/4/1", "Logical unit is in process of becoming ready"},
        {"6/0x29/0", "Power on, reset, or bus device reset occurred"},
    };
    uint32_t seed = 51;
    for (const auto& c : senses) {
        SCOPED_TRACE(c.sense);
        // Eight answers of the sense to the INQUIRYs of each open, then the recorder is up.
        UseRecorder(model, std::string("sense=") + c.sense + " command=0x12 count=8");
        auto page = kz::testing::make_text_page(1024, 700, seed);
        page.clear_padding();
        const RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", seed++, resolution)};
        size_t told = 0;
        {
            std::lock_guard lock(notices.mutex);
            told = notices.texts.size();
        }
        EXPECT_EQ(Image({road}, type, settings), std::vector<uint16_t>{0}) << notices.texts;
        EXPECT_NE(notices.texts.find(std::string("The page waits for the recorder: ") + c.words, told),
                  std::string::npos)
            << notices.texts;
        const auto films = NewFilms();
        ASSERT_EQ(films.size(), 1u) << notices.texts;
        EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
    }
}

}  // namespace vq::devtest
