// lanyard's road: stored pages through the harness, lanyard and cdbport onto the simulated
// platesetter, with simwatch answering the monitor's pipe from its state.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "devaccess/sim/watch_state.h"
#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/testing/child_program.h"
#include "plugins/devices/testing/scsi_road_fixture.h"

namespace vq::lanyard::test {
namespace {

using namespace vq::devtest;
using harness::PAGE_FILE_TIFF;

constexpr const char* kDevice = "DorvaneScsiPrinter0";

kz::testing::TestPage TextPage(int width, int height, uint32_t seed)
{
    auto page = kz::testing::make_text_page(width, height, seed);
    page.clear_padding();
    return page;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class LanyardRoad : public ScsiRoadFixture {
protected:
    LanyardRoad() : ScsiRoadFixture("lanyard") {}

    void SetUp() override
    {
        ScsiRoadFixture::SetUp();
        // The shell's layout: its program folder holds the plug-ins' base folder.
        baseFolder = folder / "Plugin";
        fs::create_directories(baseFolder);
    }

    // simwatch serving the platesetter in `state`; before the plug-ins load.
    void StartWatch(const std::string& state)
    {
        std::string error;
        ASSERT_TRUE(devsim::write_watch_state(kDevice, state, &error)) << error;
        ASSERT_TRUE(watch.Start(VQ_SIMWATCH, {"--device", kDevice}));
    }

    std::string WatchLog() const
    {
        std::ifstream in(devsim::watch_log_file(kDevice));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The shell's Active queue: its first two pages go to these devices.
    void WriteActiveQueue(const std::string& current, const std::string& next)
    {
        const fs::path active = folder / "PageBuff" / "Active";
        fs::create_directories(active);
        std::ofstream(active / "Queue.Lst") << "p1.tif\t1\t0000000A\t" << current << "\tPSet  1\t1\t0\t0\tjob\r\n"
                                            << "p2.tif\t2\t0000000B\t" << next << "\tPSet  1\t1\t0\t0\tjob\r\n";
    }

    HelperProcess watch;
    const std::vector<std::pair<std::string, std::string>> bay1 = {{"/GripperMargin", "0"}, {"/Bay", "Using Bay 1"}, {"/MediaName", "Thermal Plate"}};
};

TEST_F(LanyardRoad, TwoPagesFilmTheirSourcesAndTheSecondPlateIsPrePicked)
{
    StartWatch("");
    UseRecorder("lanyard");
    WriteActiveQueue("lanyard-A", "lanyard-A");
    const auto page = TextPage(1024, 700, 17);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 41)};
    EXPECT_EQ(Image({road, road}, "lanyard 3230", bay1), (std::vector<uint16_t>{0, 0})) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 2u) << notices.texts;
    for (const Film& f : films) {
        ASSERT_FALSE(f.path.empty()) << f.sidecar;
        EXPECT_EQ(f.width, 1024u);
        EXPECT_EQ(f.height, 700u);
        EXPECT_TRUE(f.rows == PageRows(page)) << f.path;
    }
    const std::string log = WatchLog();
    // The first plate is described and loaded; the second was picked while the first imaged
    // and only gets its exposure.
    EXPECT_EQ(Count(log, "PASSCB B1 Q1"), 1u) << log;
    EXPECT_EQ(Count(log, "PASSI1 B1\r"), 1u) << log;
    EXPECT_EQ(Count(log, "PASSI2 B1\r"), 1u) << log;
    EXPECT_EQ(Count(log, "PASSP1 M2400 7:1024 "), 1u) << log;
    EXPECT_EQ(Count(log, "PASSP2 M2400 7:1024 "), 1u) << log;
    EXPECT_LT(log.find("PASSI2 B1\r"), log.find("PASSP2 M"));
    EXPECT_NE(log.find("GETMEDIA"), std::string::npos);
    EXPECT_NE(log.find("PROGRESS100"), std::string::npos) << log;
}

// A restart of the platesetter clears the plate picked for the next page: that page's plate is
// described and loaded again, after the restart, and the host's log says why. The restart
// comes before the next job, or under the plate of the page that picked (which fails), seen
// there as the pick is answered or once the raster goes.
struct PickRow {
    const char* name;
    const char* watchState;  // null: the restart comes between two jobs
};

class LanyardRestartAfterAPick : public LanyardRoad, public ::testing::WithParamInterface<PickRow> {};

TEST_P(LanyardRestartAfterAPick, TheNextPageLoadsItsOwnPlate)
{
    const char* watchState = GetParam().watchState;
    const bool under = watchState != nullptr;
    StartWatch(under ? watchState : "");
    UseRecorder("lanyard");
    WriteActiveQueue("lanyard-A", "lanyard-A");
    const auto page = TextPage(1024, 700, 19);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 50)};
    size_t restart = 0;  // where the monitor's log stands at the restart
    if (under) {
        const auto statuses = Image({road, road}, "lanyard 3230", bay1);
        ASSERT_EQ(statuses.size(), 2u) << notices.texts;
        EXPECT_NE(statuses[0], 0) << notices.texts;
        EXPECT_EQ(statuses[1], 0) << notices.texts;
        EXPECT_NE(notices.errorTexts.find("Restarted under plate"), std::string::npos) << notices.texts;
        restart = WatchLog().find("PASSI2 B1\r");
    } else {
        EXPECT_EQ(Image({road}, "lanyard 3230", bay1), (std::vector<uint16_t>{0})) << notices.texts;
        ASSERT_EQ(Count(WatchLog(), "PASSI2 B1\r"), 1u) << WatchLog();
        restart = WatchLog().size();
        std::string error;
        ASSERT_TRUE(devsim::write_watch_state(kDevice, "state=initialising\n", &error)) << error;
        auto imaged = std::async(std::launch::async, [&] { return Image({road}, "lanyard 3230", bay1, 78); });
        EXPECT_TRUE(platform::test::wait_until(
            [&] {
                std::lock_guard lock(notices.mutex);
                return notices.texts.find("The page waits for the recorder: Initializing") != std::string::npos;
            },
            std::chrono::minutes(2)));
        ASSERT_TRUE(devsim::write_watch_state(kDevice, "", &error)) << error;
        EXPECT_EQ(imaged.get(), (std::vector<uint16_t>{0})) << notices.texts;
    }
    EXPECT_NE(notices.texts.find("the plate picked for the next page is gone"), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    ASSERT_FALSE(films.empty()) << notices.texts;
    EXPECT_TRUE(films.back().rows == PageRows(page)) << films.back().sidecar;
    // After the restart the second page's plate is described and loaded before its exposure.
    const std::string log = WatchLog();
    ASSERT_NE(restart, std::string::npos) << log;
    const std::string after = log.substr(restart);
    const size_t described = after.find("PASSCB B1 Q1");
    const size_t loaded = after.find("PASSI2 B1\r", described);
    const size_t exposed = after.find("PASSP2 M2400 ");
    ASSERT_NE(described, std::string::npos) << log;
    ASSERT_NE(loaded, std::string::npos) << log;
    ASSERT_NE(exposed, std::string::npos) << log;
    EXPECT_LT(loaded, exposed) << log;
}

INSTANTIATE_TEST_SUITE_P(Picks, LanyardRestartAfterAPick,
                         ::testing::Values(PickRow{"BeforeTheNextJob", nullptr},
                                           PickRow{"AsThePickIsAnswered", "restart-after=P\n"},
                                           PickRow{"UnderThePickingPagesRaster", "restart-after=I2\n"}),
                         [](const ::testing::TestParamInfo<PickRow>& info) { return std::string(info.param.name); });

TEST_F(LanyardRoad, AManuallyLoadedPlateIsDescribedAndNeverPrePicked)
{
    StartWatch("");
    UseRecorder("lanyard");
    WriteActiveQueue("lanyard-A", "lanyard-A");
    const auto page = TextPage(512, 256, 5);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 42)};
    EXPECT_EQ(Image({road, road}, "lanyard 4557", {{"/GripperMargin", "0"}}), (std::vector<uint16_t>{0, 0}))
        << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 2u);
    EXPECT_TRUE(films[1].rows == PageRows(page)) << films[1].sidecar;
    const std::string log = WatchLog();
    EXPECT_EQ(Count(log, "PASSI1 X"), 1u) << log;
    EXPECT_EQ(Count(log, "PASSI2 X"), 1u) << log;
    EXPECT_EQ(Count(log, " B1\r"), 0u) << log;
    EXPECT_EQ(Count(log, "PASSCB"), 0u) << log;
}

// The platesetter starts again between jobs with its media set up anew, while the plug-in
// stays loaded: each job's plate goes out on the slot and value its medium has now, and a
// medium no longer in the catalogue goes out as medium 0, warned of.
TEST_F(LanyardRoad, EachJobTakesTheCatalogueThePlatesetterHoldsNow)
{
    StartWatch("media=Thermal Plate:7,Violet Plate:9\n");
    UseRecorder("lanyard");
    const auto page = TextPage(512, 256, 7);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 49)};
    const std::vector<std::pair<std::string, std::string>> settings = {{"/GripperMargin", "0"},
                                                                       {"/MediaName", "Violet Plate"}};
    const std::string warning = "Warning: the medium \"Violet Plate\" is not in the platesetter monitor's "
                                "catalogue; the plate goes out as medium 0";
    const struct {
        const char* catalogue;  // set up before the job
        const char* load;       // the job's plate load ends so
        const char* exposure;   // and its exposure
        bool warned;
    } jobs[] = {
        {"", " P2\r", " 3:9\r", false},
        {"media=Thermal Plate:7,Blue Plate:5,Violet Plate:11\n", " P3\r", " 3:11\r", false},
        {"media=Thermal Plate:7,Blue Plate:5\n", " P0\r", " 3:0\r", true},
    };
    int job = 1;
    for (const auto& j : jobs) {
        SCOPED_TRACE(job);
        if (*j.catalogue) {
            std::string error;
            ASSERT_TRUE(devsim::write_watch_state(kDevice, j.catalogue, &error)) << error;
        }
        const size_t told = notices.texts.size();
        EXPECT_EQ(Image({road}, "lanyard 4557", settings, 80 + job), (std::vector<uint16_t>{0})) << notices.texts;
        EXPECT_EQ(notices.texts.find(warning, told) != std::string::npos, j.warned) << notices.texts;
        // The monitor's log holds a request a line.
        const std::string log = WatchLog();
        const auto request = [&](const std::string& begin) {
            const size_t at = log.find("\n" + begin);
            return at == std::string::npos ? std::string() : log.substr(at + 1, log.find('\n', at + 1) - at - 1);
        };
        const std::string load = request("PASSI" + std::to_string(job) + " X");
        EXPECT_TRUE(load.ends_with(j.load)) << ::testing::PrintToString(load) << log;
        const std::string exposure = request("PASSP" + std::to_string(job) + " M");
        EXPECT_TRUE(exposure.ends_with(j.exposure)) << ::testing::PrintToString(exposure) << log;
        ++job;
    }
    EXPECT_EQ(NewFilms().size(), 3u);
}

// The default gripper margin (7.5 mm, 704 pixels at 2400 dpi) moves the page left out of its
// free left margin only: a narrower margin moves it by the margin, with a warning, and no
// image is lost.
TEST_F(LanyardRoad, TheGripperMarginMovesThePageOutOfItsFreeLeftMarginOnly)
{
    StartWatch("");
    UseRecorder("lanyard");
    const auto page = TextPage(512, 128, 27);
    const fs::path stored = Store(page, "tiff", 45);
    const struct {
        int leftMargin;
        uint32_t x;  // where the film holds the page
        bool warned;
    } cases[] = {{0, 0, true}, {512, 0, true}, {1024, 320, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leftMargin);
        notices.texts.clear();
        RoadPage road{PAGE_FILE_TIFF, stored};
        road.leftMargin = c.leftMargin;
        EXPECT_EQ(Image({road}, "lanyard 4557"), (std::vector<uint16_t>{0})) << notices.texts;
        const auto films = NewFilms();
        ASSERT_EQ(films.size(), 1u) << notices.texts;
        EXPECT_TRUE(FilmHoldsPage(films[0], c.x, 0, page)) << films[0].sidecar;
        EXPECT_EQ(notices.texts.find("wider than the page's left margin") != std::string::npos, c.warned)
            << notices.texts;
    }
}

// A platesetter not ready on SCSI once its plate is set up: the host's log says why at the
// first test, and the page images once the fault is put right.
TEST_F(LanyardRoad, APageWaitsForTheRecorderUntilItsFaultIsCleared)
{
    StartWatch("");
    UseRecorder("lanyard", "media-out page=1");
    const auto page = TextPage(512, 256, 29);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 46)};
    auto imaged = std::async(std::launch::async, [&] { return Image({road}, "lanyard 4557", {{"/GripperMargin", "0"}}); });
    EXPECT_TRUE(platform::test::wait_until(
        [&] {
            std::lock_guard lock(notices.mutex);
            return notices.texts.find("The page waits for the recorder: Medium not present") != std::string::npos;
        },
        std::chrono::minutes(2)));
    EXPECT_TRUE(NewFilms().empty());
    SetDevice(kDevice, "Faults", "");
    EXPECT_EQ(imaged.get(), (std::vector<uint16_t>{0})) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
}

// A platesetter that does not answer its monitor: the page waits, told so in those words
// (not as a bad response), and images once the monitor sees the platesetter ready again.
TEST_F(LanyardRoad, APageWaitsWhileThePlatesetterDoesNotAnswerItsMonitor)
{
    StartWatch("state=not-responding\n");
    UseRecorder("lanyard");
    const auto page = TextPage(512, 256, 31);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 47)};
    auto imaged =
        std::async(std::launch::async, [&] { return Image({road}, "lanyard 4557", {{"/GripperMargin", "0"}}); });
    EXPECT_TRUE(platform::test::wait_until(
        [&] {
            std::lock_guard lock(notices.mutex);
            return notices.texts.find("The page waits for the recorder: Not responding") != std::string::npos;
        },
        std::chrono::minutes(2)));
    EXPECT_TRUE(NewFilms().empty());
    std::string error;
    ASSERT_TRUE(devsim::write_watch_state(kDevice, "", &error)) << error;
    EXPECT_EQ(imaged.get(), (std::vector<uint16_t>{0})) << notices.texts;
    EXPECT_EQ(notices.texts.find("Bad Response"), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
}

// A recorder that answers TEST UNIT READY with ILLEGAL REQUEST refuses the command itself:
// the page fails at once in those words, without waiting for it to become ready.
TEST_F(LanyardRoad, ATestUnitReadyRefusedAsAnIllegalRequestFailsThePageAtOnce)
{
    StartWatch("");
    UseRecorder("lanyard", "sense=5/32/0 command=0x00");
    const auto page = TextPage(512, 256, 33);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 48)};
    const auto statuses = Image({road}, "lanyard 4557", {{"/GripperMargin", "0"}});
    ASSERT_EQ(statuses.size(), 1u) << notices.texts;
    EXPECT_NE(statuses[0], 0) << notices.texts;
    EXPECT_NE(notices.errorTexts.find("Invalid command operation code"), std::string::npos) << notices.texts;
    EXPECT_EQ(notices.texts.find("The page waits for the recorder"), std::string::npos) << notices.texts;
    EXPECT_TRUE(NewFilms().empty());
}

// The platesetter answers its Standard Inquiry at the open with a sense: one warming up is
// waited for within lanyard's wait for a recorder not ready, and films; any other fails the
// page at once.
TEST_F(LanyardRoad, TheOpenWaitsOnlyForAPlatesetterWarmingUp)
{
    StartWatch("");
    ExpectTheOpenWaitsOnlyForARecorderWarmingUp("lanyard", "lanyard 3230", 2400, bay1);
}

TEST_F(LanyardRoad, ThePluginStartAsksAPlatesetterWarmingUpOnce)
{
    ExpectThePluginStartAsksARecorderWarmingUpOnce("lanyard");
}

// imagepage's plate exposed, then the platesetter not ready for the job's end.
TEST_F(LanyardRoad, ImagepageTellsTheJobsEndApart)
{
    StartWatch("");
    ExpectImagepageTellsTheJobsEndApart("lanyard", "lanyard 3230", 2400,
                                        {"/GripperMargin=0", "/Bay=Using Bay 1", "/MediaName=Thermal Plate"});
}

TEST_F(LanyardRoad, ARecorderBusyOnTheRasterDelaysThePage)
{
    StartWatch("");
    ExpectBusyRecorderDelaysThePage("lanyard", "lanyard 3230", 2400, bay1);
}

// A platesetter that stays imaging after its plate: the aborted page's wait for it is said,
// and a second cancel, Ctrl-C or SIGTERM, ends it within seconds, where the abort would give
// the platesetter a minute. The raster is held busy at its second block for the cancel.
TEST_F(LanyardRoad, ASecondCancelEndsTheAbortsWaitForAPlatesetterStillImaging)
{
    StartWatch("state=imaging\n");
    int job = 44;
    for (const int second : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(second);
        UseRecorder("lanyard", "busy count=100000000 block=2 page=1");
        const fs::path stored = Store(TextPage(4096, 3000, 29), "tiff", job++, 2400);
        platform::registry_close_store();
        Program imaging({IMAGEPAGE, "--plugin", "lanyard", "--type", "lanyard 3230", "--set", "/GripperMargin=0",
                         "--set", "/Bay=Using Bay 1", "--set", "/MediaName=Thermal Plate", stored.string()});
        const size_t named = Count(WatchLog(), "JOBNAME");
        ASSERT_TRUE(imaging.started());
        // The platesetter told of the plate: its raster is held at the busy block.
        ASSERT_TRUE(platform::test::wait_until([&] { return Count(WatchLog(), "JOBNAME") > named; },
                                               std::chrono::seconds(60)))
            << WatchLog() << imaging.output();
        ASSERT_TRUE(imaging.signal(SIGINT));
        ASSERT_TRUE(imaging.wait_for("The page's abort waits for the recorder: Imaging", std::chrono::seconds(30)))
            << imaging.output();
        ASSERT_TRUE(imaging.signal(second));
        EXPECT_EQ(imaging.finish(std::chrono::seconds(25)), 1) << imaging.output();
        EXPECT_NE(imaging.output().find("the recorder was left in its abort"), std::string::npos) << imaging.output();
        NewFilms();
    }
}

// Each fault fails its page: the page ends with an error, the recorder films nothing.
struct FailureRow {
    const char* name;
    const char* watchState;
    const char* faults;
    const char* words;        // what the operator is told of the error
    const char* sidecar;      // in the failed page's sidecar; null: no raster reached it
};

class LanyardFailures : public LanyardRoad, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(LanyardFailures, FailThePageWithoutAFilm)
{
    const FailureRow& row = GetParam();
    StartWatch(row.watchState);
    UseRecorder("lanyard", row.faults);
    const auto page = TextPage(4096, 3000, 23);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 43)};
    const auto statuses = Image({road}, "lanyard 5080", bay1);
    ASSERT_EQ(statuses.size(), 1u) << notices.texts;
    EXPECT_NE(statuses[0], 0) << notices.texts;
    EXPECT_NE(notices.errorTexts.find(row.words), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    if (!row.sidecar) {
        EXPECT_TRUE(films.empty());
        return;
    }
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    EXPECT_TRUE(films[0].path.empty()) << films[0].sidecar;
    EXPECT_NE(films[0].sidecar.find(row.sidecar), std::string::npos) << films[0].sidecar;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LanyardFailures,
    ::testing::Values(
        FailureRow{"PlatesetterErrorWhileImaging", "error-after=P\n", "", "Platesetter ERROR", "failed"},
        // The ready report after the restart is no plate made: the restart cleared it.
        FailureRow{"PlatesetterRestartWhileImaging", "restart-after=P\n", "", "Restarted under plate", "failed"},
        FailureRow{"SilentMonitor", "silent=1\n", "", "Pipe error 7", nullptr},
        FailureRow{"MediaOut", "", "media-out block=2 page=1", "Medium not present", "media out"},
        FailureRow{"CheckConditionMidPage", "", "sense=3/11/0 block=3 page=1", "Medium error (sense 3/0B/00)",
                   "sense 3/0B/00"},
        FailureRow{"IOError", "", "io-error line=1500 page=1", "Write error", "I/O error"},
        FailureRow{"Offline", "", "offline page=1", "Logical unit not ready, manual intervention required",
                   "recorder offline"},
        // The platesetter does not answer its Standard Inquiry, for another reason than warming
        // up: unknown, it would get no end of its plate, so the page fails in the answer's words.
        FailureRow{"InquiryAborted", "", "sense=11/0/0 command=0x12",
                   "The recorder did not answer its INQUIRY at open: Aborted command (sense B/00/00)", nullptr},
        FailureRow{"InquiryHardwareError", "", "sense=4/68/0 command=0x12",
                   "The recorder did not answer its INQUIRY at open: Internal target failure", nullptr},
        FailureRow{"InquiryIllegalRequest", "", "sense=5/24/0 command=0x12",
                   "The recorder did not answer its INQUIRY at open: Illegal request (sense 5/18/00)",
                   nullptr}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::lanyard::test
