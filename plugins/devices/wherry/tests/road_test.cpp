// wherry's road: stored pages through the harness, wherry and cdbport onto the simulated
// FT-R platesetter; the recorder's faults, the module's own refusals, and the print mutex
// held by another process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "platform/registry.h"

#include "devaccess/sim/sim_scsi.h"
#include "harness/page_file_factory.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/testing/scsi_road_fixture.h"

extern char** environ;

namespace vq::wherry::test {
namespace {

using namespace vq::devtest;
using harness::PAGE_FILE_TIFF;

kz::testing::TestPage TextPage(int width, int height, uint32_t seed)
{
    auto page = kz::testing::make_text_page(width, height, seed);
    page.clear_padding();
    return page;
}

class WherryRoad : public ScsiRoadFixture {
protected:
    WherryRoad() : ScsiRoadFixture("wherry") {}

    std::string Notices()
    {
        std::lock_guard lock(notices.mutex);
        return notices.texts;
    }
};

TEST_F(WherryRoad, StoredPagesFilmTheirSources)
{
    UseRecorder("wherry");
    const auto page = TextPage(1024, 700, 17);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 41, 1200)};
    EXPECT_EQ(Image({road, road}, "Screen FT-R3050"), (std::vector<uint16_t>{0, 0})) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 2u) << notices.texts;
    for (const Film& f : films) {
        ASSERT_FALSE(f.path.empty()) << f.sidecar;
        EXPECT_TRUE(FilmHoldsPage(f, 0, 0, page)) << f.sidecar;
    }
}

// The device menu on the simulated recorder: each recorder's Discharge and Synchronize and,
// in developer mode only, the diagnostic entries. Discharge, and Erase where it is offered,
// reach the recorder as its media command.
class WherryMenu : public WherryRoad, public ::testing::WithParamInterface<bool> {};

TEST_P(WherryMenu, OffersItsEntriesAndDischargesAndErasesTheRecorder)
{
    const bool developer = GetParam();
    UseRecorder("wherry");
    WriteSettingsFile(developer ? "[General]\nDeveloper Mode=1\n" : "[General]\n");
    Load();
    std::vector<std::string> entries;
    for (uint32_t index = 0; index < 12; ++index) {
        plugin::PluginMenuOptionQuery query{index, {}, 0, 0};
        ASSERT_EQ(device->GetMenuOption(&query), 1);
        if (query.text[0] == '\0')
            break;
        entries.emplace_back(query.text);
    }
    std::vector<std::string> expected = {"Discharge DorvaneScsiPrinter0", "Synchronize DorvaneScsiPrinter0", "-"};
    if (developer)
        expected.insert(expected.end(), {"Erase", "Test Unit Ready", "Dump Material Parameters Page",
                                         "Dump HD Condition Page", "Dump Punch Parameters Page"});
    EXPECT_EQ(entries, expected);

    const auto recorder = devsim::scsi_recorder_for_unit("DorvaneScsiPrinter0");
    ASSERT_NE(recorder, nullptr);
    const auto media = [&] {
        std::vector<std::vector<uint8_t>> commands;
        for (const auto& c : recorder->diagnostic_log())
            if (!c.empty() && c[0] == devsim::SIM_MEDIA_COMMAND)
                commands.push_back(c);
        return commands;
    };
    struct Command {
        const char* entry;
        uint8_t operation;
    };
    std::vector<Command> commands = {{"Discharge DorvaneScsiPrinter0", devsim::SIM_MEDIA_DISCHARGE}};
    if (developer)
        commands.push_back({"Erase", devsim::SIM_MEDIA_ERASE});
    for (const Command& c : commands) {
        SCOPED_TRACE(c.entry);
        const auto at = std::find(entries.begin(), entries.end(), c.entry);
        ASSERT_NE(at, entries.end());
        plugin::PluginMenuOption option{static_cast<uint32_t>(at - entries.begin())};
        EXPECT_EQ(device->DoMenuOption(&option), 1) << Notices();
        const auto got = media();
        ASSERT_FALSE(got.empty()) << Notices();
        EXPECT_EQ(got.back(), (std::vector<uint8_t>{devsim::SIM_MEDIA_COMMAND, c.operation, 0, 0, 0, 0}));
    }
    EXPECT_EQ(Notices().find("Menu command"), std::string::npos) << Notices();
}

INSTANTIATE_TEST_SUITE_P(DeveloperMode, WherryMenu, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// Each row fails its page: the page ends with an error and the recorder films nothing.
struct FailureRow {
    friend void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

    const char* name;
    const char* faults;
    std::vector<std::pair<std::string, std::string>> settings;
    int width;
    const char* words;    // what the operator is told of the error
    const char* sidecar;  // in the failed page's sidecar; null: no raster reached the recorder
};

class WherryFailures : public WherryRoad, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(WherryFailures, FailThePageWithoutAFilm)
{
    const FailureRow& row = GetParam();
    UseRecorder("wherry", row.faults);
    const auto page = TextPage(row.width, 3000, 23);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 43, 1000)};
    const auto statuses = Image({road}, "Screen FT-R 5055 (Katana)", row.settings);
    ASSERT_EQ(statuses.size(), 1u) << notices.texts;
    EXPECT_NE(statuses[0], 0) << notices.texts;
    EXPECT_NE(notices.errorTexts.find(row.words), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    if (!row.sidecar) {
        EXPECT_TRUE(films.empty()) << films.front().sidecar;
        return;
    }
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    EXPECT_TRUE(films[0].path.empty()) << films[0].sidecar;
    EXPECT_NE(films[0].sidecar.find(row.sidecar), std::string::npos) << films[0].sidecar;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WherryFailures,
    ::testing::Values(
        FailureRow{"MediaOutMidPage", "media-out block=2 page=1", {}, 4096, "Medium not present", "media out"},
        FailureRow{"CheckConditionMidPage", "sense=3/11/0 block=3 page=1", {}, 4096, "Medium error (sense 3/0B/00)",
                   "sense 3/0B/00"},
        FailureRow{"IOError", "io-error line=1500 page=1", {}, 4096, "Write error", "I/O error"},
        FailureRow{"Offline", "offline page=1", {}, 4096, "Logical unit not ready, manual intervention required",
                   "recorder offline"},
        FailureRow{"PunchMarginTooSmall", "",
                   {{"/ScreenPunchMode", "Enable with RIP Margins"}, {"/ScreenPunchMargin", "49.9"}}, 4096,
                   "Punch margin error 1", nullptr},
        // The plate is 20 inches wide: a 21-inch page would be imaged cut off.
        FailureRow{"PageWiderThanThePlate", "", {}, 21000, "Page too wide", nullptr},
        // A recorder that does not answer its Standard Inquiry, for another reason than
        // warming up, is not opened: its family, and with it how its page ends, is unknown.
        FailureRow{"InquiryAborted", "sense=11/0/0 command=0x12", {}, 4096,
                   "The recorder did not answer its INQUIRY at open: Aborted command (sense B/00/00)", nullptr},
        FailureRow{"InquiryHardwareError", "sense=4/68/0 command=0x12", {}, 4096,
                   "The recorder did not answer its INQUIRY at open: Internal target failure", nullptr},
        FailureRow{"InquiryIllegalRequest", "sense=5/24/0 command=0x12", {}, 4096,
                   "The recorder did not answer its INQUIRY at open: Illegal request (sense 5/18/00)", nullptr}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// A recorder still becoming ready fails the set-up with a warning: it is retried until the
// recorder is ready, and the page goes on.
TEST_F(WherryRoad, ABusyRecorderDelaysThePageOnly)
{
    UseRecorder("wherry", "ready-sense=2/04/01 count=2");
    const auto page = TextPage(2048, 1500, 29);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 44, 1000)};
    EXPECT_EQ(Image({road}, "Screen FT-R3050"), (std::vector<uint16_t>{0})) << notices.texts;
    EXPECT_NE(notices.texts.find("Initializing"), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    EXPECT_TRUE(FilmHoldsPage(films[0], 0, 0, page)) << films[0].sidecar;
}

// The recorder answers its Standard Inquiry at the open with a sense: one warming up is
// waited for, and films; any other fails the page at once.
TEST_F(WherryRoad, TheOpenWaitsOnlyForARecorderWarmingUp)
{
    ExpectTheOpenWaitsOnlyForARecorderWarmingUp("wherry", "Screen FT-R3050", 1000);
}

TEST_F(WherryRoad, ThePluginStartAsksARecorderWarmingUpOnce)
{
    ExpectThePluginStartAsksARecorderWarmingUpOnce("wherry");
}

// imagepage's page filmed, then the recorder not ready for the job's end.
TEST_F(WherryRoad, ImagepageTellsTheJobsEndApart)
{
    ExpectImagepageTellsTheJobsEndApart("wherry", "Screen FT-R3050", 1000);
}

TEST_F(WherryRoad, ARecorderBusyOnTheRasterDelaysThePage)
{
    ExpectBusyRecorderDelaysThePage("wherry", "Screen FT-R3050", 1000);
}

TEST_F(WherryRoad, RipPunchMarginsOfNineHundredNinetyNineMillimetresPass)
{
    UseRecorder("wherry");
    const auto page = TextPage(512, 300, 31);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 45, 1000)};
    EXPECT_EQ(Image({road}, "Screen FT-R3050",
                    {{"/ScreenPunchMode", "Enable with RIP Margins"}, {"/ScreenPunchMargin", "999.0"}}),
              (std::vector<uint16_t>{0}))
        << notices.texts;
    EXPECT_EQ(NewFilms().size(), 1u);
}

// Out of plates before the page: the page waits, the host's log says what for within
// seconds, and once the operator puts the fault right the page is filmed.
TEST_F(WherryRoad, APageWaitsForTheRecorderUntilItsFaultIsCleared)
{
    UseRecorder("wherry", "media-out page=1");
    const auto page = TextPage(1024, 700, 41);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 47, 1000)};
    auto imaged = std::async(std::launch::async, [&] { return Image({road}, "Screen FT-R3050"); });
    EXPECT_TRUE(platform::test::wait_until(
        [&] { return Notices().find("The page waits for the recorder: Medium not present") != std::string::npos; },
        std::chrono::minutes(2)))
        << Notices();
    EXPECT_TRUE(NewFilms().empty());
    SetDevice("DorvaneScsiPrinter0", "Faults", "");
    EXPECT_EQ(imaged.get(), (std::vector<uint16_t>{0})) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    EXPECT_TRUE(FilmHoldsPage(films[0], 0, 0, page)) << films[0].sidecar;
    const std::string told = Notices();
    const std::string line = "The page waits for the recorder: Medium not present";
    EXPECT_EQ(told.find(line, told.find(line) + 1), std::string::npos) << "told once, not at every retry: " << told;
    EXPECT_EQ(told.find("Error: Medium not present"), std::string::npos) << "told in one set of words: " << told;
}

// imagepage on a recorder that stays out of plates (its TEST UNIT READY) or stays warming up
// (its INQUIRY at the open): the run waits with a warning that says why, and Ctrl-C ends the
// wait, the run failed with nothing imaged.
TEST_F(WherryRoad, ImagepageWaitingForTheRecorderEndsOnCtrlC)
{
    const struct {
        const char* faults;
        const char* warning;
    } cases[] = {
        {"media-out page=1", "warning: 0x0FFE Medium not present"},
        {"sense=2/4/1 command=0x12", "warning: 0x0FFE Initializing"},
    };
    int job = 48;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        UseRecorder("wherry", c.faults);
        const auto page = TextPage(512, 300, 43);
        const fs::path stored = Store(page, "tiff", job++, 1000);
        platform::registry_close_store();
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        const std::string program = IMAGEPAGE;
        std::vector<std::string> args = {program, "--plugin", "wherry", "--type", "Screen FT-R3050", stored.string()};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string output;
        auto read_some = [&] {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buffer[4096];
                if (const ssize_t n = ::read(out[0], buffer, sizeof buffer); n > 0)
                    output.append(buffer, static_cast<size_t>(n));
                else
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(platform::test::wait_until(
            [&] { return !read_some() || output.find(c.warning) != std::string::npos; }, std::chrono::minutes(2)))
            << output;
        ::kill(pid, SIGINT);
        EXPECT_TRUE(platform::test::wait_until([&] { return !read_some(); }, std::chrono::minutes(2))) << output;
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 1) << output;
        EXPECT_NE(output.find("cancelled: the page is aborted"), std::string::npos) << output;
        EXPECT_NE(output.find("A page failed."), std::string::npos) << output;
        EXPECT_EQ(output.find("without error"), std::string::npos) << output;
        // The cancel ended the wait: it did not run out.
        EXPECT_EQ(output.find("did not answer its INQUIRY"), std::string::npos) << output;
        EXPECT_TRUE(NewFilms().empty());
    }
}

// The discharge after a cut reaches the simulated FT-R; a recorder that refuses it is named
// in the log with its answer, and the page stays imaged.
TEST_F(WherryRoad, TheDischargeAfterACutReachesTheRecorder)
{
    const struct {
        const char* faults;
        const char* logged;  // null: no failure
    } cases[] = {
        {"", nullptr},
        {"offline command=0xC1", "Discharge failed with error: 0x00020403"},
    };
    int job = 47;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        WriteSettingsFile("[General]\nDebug Level=2\n");
        UseRecorder("wherry", c.faults);
        const auto page = TextPage(512, 300, 39);
        RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", job++, 1000)};
        road.cutAfterPage = 1;
        EXPECT_EQ(Image({road}, "Screen FT-R3050"), (std::vector<uint16_t>{0})) << notices.texts;
        EXPECT_EQ(NewFilms().size(), 1u);
        const std::string texts = Notices();
        EXPECT_NE(texts.find("Discharge(1)"), std::string::npos) << texts;
        EXPECT_EQ(texts.find("Discharge failed") != std::string::npos, c.logged != nullptr) << texts;
        if (c.logged) {
            EXPECT_NE(texts.find(c.logged), std::string::npos) << texts;
        }
    }
}

// A status tool holds the print mutex from its own process: the page waits for it and
// images once the tool lets go.
TEST_F(WherryRoad, APageWaitsWhileAnotherProcessHoldsThePrintMutex)
{
    WriteSettingsFile("[General]\nDebug Level=2\n");
    UseRecorder("wherry");
    const auto page = TextPage(512, 300, 37);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 46, 1000)};
    HelperProcess holder;
    ASSERT_TRUE(holder.Start(VQ_MUTEXHOLD, {"DorvanePrintMutex"}));
    auto imaged = std::async(std::launch::async, [&] { return Image({road}, "Screen FT-R3050"); });
    EXPECT_TRUE(platform::test::wait_until([&] { return Notices().find("WAIT_TIMEOUT") != std::string::npos; },
                                           std::chrono::minutes(2)));
    EXPECT_TRUE(NewFilms().empty());
    EXPECT_EQ(holder.Stop(), 0);
    EXPECT_EQ(imaged.get(), (std::vector<uint16_t>{0})) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    EXPECT_TRUE(FilmHoldsPage(films[0], 0, 0, page)) << films[0].sidecar;
}

}  // namespace
}  // namespace vq::wherry::test
