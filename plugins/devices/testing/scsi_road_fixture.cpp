/*
 * Drives a SCSI module end to end against simulated recorders whose behaviour comes from registry
 * keys. The expectation methods that image share one pattern: write a fault script to the
 * recorder's keys, store a page, image it in this process or through the imagepage program, then
 * compare the new film with the page and search the notices or output. Notices pile up over a
 * test, so the in-process checks mark where they stood before each page. The helper process is
 * separate from this: it owns one child, from its spawn until Stop.
 */
#include "plugins/devices/testing/scsi_road_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "devaccess/sim/sim_scsi.h"
#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "plugins/devices/testing/child_program.h"

extern char** environ;

namespace vq::devtest {

bool HelperProcess::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    // One object holds one child, so an earlier one is ended before pid_ is overwritten.
    Stop();
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy the file action puts on
    // descriptor 1 does not carry the flag, so only its standard output reaches the pipe.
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
    // The parent's write end is closed next as well, or the read would not see end of file when
    // the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        // posix_spawn reports failure by its return value and may leave pid_ unspecified; -1 makes
        // Stop do nothing.
        pid_ = -1;
        ::close(out[0]);
        return false;
    }
    // Waits for the first line, however loaded the machine.
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        // Polling in steps of 100 ms lets the loop look at its deadline while the child is silent.
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        const ssize_t n = ::read(out[0], &c, 1);
        // End of file or an error before a newline: the child exited or closed its output without
        // getting ready.
        if (n <= 0)
            break;
        ready = c == '\n';
    }
    ::close(out[0]);
    // After a false here the child may still run; pid_ is kept, so Stop or the destructor ends it.
    return ready;
}

int HelperProcess::Stop()
{
    // kill with 0 or -1 would signal the whole process group or every process it may reach, so
    // neither gets past this check.
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal gives 128 plus the signal's number, as a shell does: 143 for an
    // unhandled SIGTERM.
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
        // Written even when empty, so the faults of an earlier call do not stay on the key.
        SetDevice(device, "Faults", faults);
    }
}

void ScsiRoadFixture::ExpectBusyRecorderDelaysThePage(const std::string& model, const std::string& type,
                                                      float resolution,
                                                      const std::vector<std::pair<std::string, std::string>>& settings)
{
    // Three busy answers 50 ms apart hold the page for about 150 ms, under the second after which
    // a wait is told.
    const struct {
        const char* faults;
        bool said;  // the wait lasts past a second: a warning naming the recorder, cleared as it takes the raster
    } cases[] = {
        {"busy count=3 page=1", false},
        // The recorder's next page (the count is taken again at each); asked again every 50 ms: 2 s.
        {"busy count=40", true},
    };
    const std::string wait = "The page waits for the recorder: Recorder busy: " + type + " takes no command";
    const std::string took = "The recorder took its command after ";
    int job = 49;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        UseRecorder(model, c.faults);
        auto page = kz::testing::make_text_page(1024, 700, 19);
        page.clear_padding();
        const RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", job++, resolution)};
        // Marks where this case's notices begin; the lock is let go before Image, during which new
        // notices arrive.
        size_t told = 0, reported = 0;
        {
            std::lock_guard lock(notices.mutex);
            told = notices.texts.size();
            reported = notices.errors.size();
        }
        EXPECT_EQ(Image({road}, type, settings), std::vector<uint16_t>{0}) << notices.texts;
        const auto films = NewFilms();
        ASSERT_EQ(films.size(), 1u) << notices.texts;
        EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
        std::lock_guard lock(notices.mutex);
        const size_t said = notices.texts.find(wait, told);
        const std::vector<uint16_t> errors(notices.errors.begin() + static_cast<std::ptrdiff_t>(reported),
                                           notices.errors.end());
        if (!c.said) {
            EXPECT_EQ(said, std::string::npos) << notices.texts;
            EXPECT_TRUE(errors.empty()) << notices.texts;
            continue;
        }
        ASSERT_NE(said, std::string::npos) << notices.texts;
        EXPECT_NE(notices.texts.find(took, said), std::string::npos) << notices.texts;
        // A warning is a nonzero code below the operator class; zero is left out because it clears
        // an earlier error rather than reporting one.
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](uint16_t code) {
            return code != 0 && plugin::status_class(code) < plugin::STATUS_CLASS_OPERATOR;
        })) << notices.texts;
    }
}

void ScsiRoadFixture::ExpectTheOpenWaitsOnlyForARecorderWarmingUp(
    const std::string& model, const std::string& type, float resolution,
    const std::vector<std::pair<std::string, std::string>>& settings)
{
    // The sense reads key/code/qualifier: 2/4/1 is becoming ready, while 2/4/3 shares its key and
    // code and differs only in the qualifier, so a check of the key alone would wait for both.
    // With count=4 the recorder answers after four refusals.
    const struct {
        const char* faults;
        bool waited;  // false: the page fails at once, in words
    } cases[] = {
        {"sense=2/4/1 command=0x12 count=4", true},    // becoming ready
        {"sense=6/0x29/0 command=0x12 count=4", true},  // a unit attention after a reset
        {"sense=2/4/2 command=0x12 count=4", true},    // what the driver makes of a BUSY status
        {"sense=2/0x3A/0 command=0x12", false},  // medium not present
        {"sense=2/4/3 command=0x12", false},     // manual intervention required
    };
    UseRecorder(model);
    Load();  // the plug-ins start on a recorder that answers
    const auto recorder = devsim::scsi_recorder_for_unit("DorvaneScsiPrinter0");
    ASSERT_TRUE(recorder);
    // Seeds the page and numbers its job, 51 to 55, so a film left from another case would not
    // match.
    uint32_t seed = 51;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        UseRecorder(model, c.faults);
        auto page = kz::testing::make_text_page(1024, 700, seed);
        page.clear_padding();
        const RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", static_cast<int>(seed++), resolution)};
        size_t told = 0, reported = 0;
        {
            std::lock_guard lock(notices.mutex);
            told = notices.texts.size();
            reported = notices.errors.size();
        }
        // The count runs on over the cases, so only its growth during this page is compared.
        const uint64_t asked = recorder->commands_received(0x12);
        const std::vector<uint16_t> statuses = Image({road}, type, settings);
        std::lock_guard lock(notices.mutex);
        const auto isWarning = [](uint16_t code) {
            return code != 0 && plugin::status_class(code) < plugin::STATUS_CLASS_OPERATOR;
        };
        const bool warned = std::any_of(notices.errors.begin() + static_cast<std::ptrdiff_t>(reported),
                                        notices.errors.end(), isWarning);
        const bool waitsLine = notices.texts.find("The page waits for the recorder: ", told) != std::string::npos;
        const auto films = NewFilms();
        if (c.waited) {
            // The page waits with a warning the operator sees, says what for, and films whole.
            EXPECT_EQ(statuses, std::vector<uint16_t>{0}) << notices.texts;
            EXPECT_TRUE(warned) << notices.texts;
            EXPECT_TRUE(waitsLine) << notices.texts;
            ASSERT_EQ(films.size(), 1u) << notices.texts;
            EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
        } else {
            // Asked once: the driver's INQUIRY at its open and cdbport's.
            ASSERT_EQ(statuses.size(), 1u) << notices.texts;
            EXPECT_NE(statuses[0], 0) << notices.texts;
            EXPECT_EQ(recorder->commands_received(0x12) - asked, 2u);
            EXPECT_FALSE(waitsLine) << notices.texts;
            EXPECT_NE(notices.errorTexts.find("The recorder did not answer its INQUIRY at open: "), std::string::npos)
                << notices.errorTexts;
            EXPECT_TRUE(films.empty());
        }
    }
}

void ScsiRoadFixture::ExpectImagepageTellsTheJobsEndApart(const std::string& model, const std::string& type,
                                                          float resolution, const std::vector<std::string>& settings)
{
    // Exit 4 is a job's end cancelled by either signal, 3 one that failed, and 0 a recorder that
    // became ready after four refusals.
    const struct {
        const char* name;
        const char* faults;  // page 2: the job's end, after the one page
        int signal;          // sent once the job's end waits; 0: none
        int exit;
        const char* last;
    } cases[] = {
        {"warming up, Ctrl-C", "sense=2/4/1 command=0x12 page=2", SIGINT, 4,
         "Every page was imaged, but the job's end was cancelled."},
        {"warming up, SIGTERM", "sense=2/4/1 command=0x12 page=2", SIGTERM, 4,
         "Every page was imaged, but the job's end was cancelled."},
        {"INQUIRY refused", "sense=5/0x24/0 command=0x12 page=2", 0, 3,
         "Every page was imaged, but the job's end failed."},
        {"warming up, then ready", "sense=2/4/1 command=0x12 count=4 page=2", 0, 0,
         "Every page ended without error."},
    };
    int job = 71;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseRecorder(model, c.faults);
        auto page = kz::testing::make_text_page(1024, 700, static_cast<uint32_t>(job));
        page.clear_padding();
        const fs::path stored = Store(page, "tiff", job++, resolution);
        // imagepage reads the recorder's keys from the registry store in its own process, so this
        // one closes the store before starting it.
        platform::registry_close_store();
        std::vector<std::string> args = {IMAGEPAGE, "--plugin", module, "--type", type};
        for (const std::string& setting : settings) {
            args.emplace_back("--set");
            args.push_back(setting);
        }
        args.push_back(stored.string());
        Program imaging(args);
        ASSERT_TRUE(imaging.started());
        // Signalled earlier, the run would cancel the page instead of the job's end, so the signal
        // waits for the line that names the wait.
        if (c.signal != 0) {
            ASSERT_TRUE(imaging.wait_for("The job's end waits for the recorder: ")) << imaging.output();
            ASSERT_TRUE(imaging.signal(c.signal));
            // The wait is cut short: well within the recorder wait of any family.
            EXPECT_EQ(imaging.finish(std::chrono::seconds(20)), c.exit) << imaging.output();
            EXPECT_NE(imaging.output().find("cancelled: the job's end is aborted"), std::string::npos)
                << imaging.output();
        } else {
            EXPECT_EQ(imaging.finish(), c.exit) << imaging.output();
        }
        const std::string& output = imaging.output();
        EXPECT_NE(output.find(c.last), std::string::npos) << output;
        EXPECT_EQ(output.find("A page failed."), std::string::npos) << output;
        // The job's end is told as such, not as a page.
        EXPECT_EQ(output.find("The page waits for the recorder"), std::string::npos) << output;
        // The page was filmed before the job's end, so even a cancelled or failed run leaves one
        // film.
        const auto films = NewFilms();
        ASSERT_EQ(films.size(), 1u) << output;
        EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
    }
}

void ScsiRoadFixture::ExpectThePluginStartAsksARecorderWarmingUpOnce(const std::string& model, int opens)
{
    // Set before Create, since the plug-in opens the recorder as it starts.
    UseRecorder(model, "sense=2/4/1 command=0x12");
    // A plug-in object of its own instead of Load, so other plug-ins add no INQUIRYs to the count.
    harness::CAPlugin alone;
    ASSERT_TRUE(alone.Create(BuiltPluginFolder() / (module + ".so")));
    // The total is compared below, not a difference, so nothing in the test may have asked this
    // recorder before: two opens expect 4.
    const auto recorder = devsim::scsi_recorder_for_unit("DorvaneScsiPrinter0");
    ASSERT_TRUE(recorder);
    // Each open asks once, the driver at its open and cdbport: nothing waits for the recorder.
    EXPECT_EQ(recorder->commands_received(0x12), 2u * static_cast<uint64_t>(opens));
}

}  // namespace vq::devtest
