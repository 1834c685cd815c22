// wherry's road: stored pages through the harness, wherry and cdbport onto the simulated
// FT-R platesetter; the recorder's faults, the module's own refusals, and the print mutex
// held by another process.
#include <chrono>
#include <future>

#include "harness/page_file_factory.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/testing/scsi_road_fixture.h"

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

// Each row fails its page: the page ends with an error and the recorder films nothing.
struct FailureRow {
    friend void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

    const char* name;
    const char* faults;
    std::vector<std::pair<std::string, std::string>> settings;
    int width;
    const char* words;    // in the notices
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
    EXPECT_NE(notices.texts.find(row.words), std::string::npos) << notices.texts;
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
        FailureRow{"MediaOutMidPage", "media-out block=2 page=1", {}, 4096, "", "media out"},
        FailureRow{"CheckConditionMidPage", "sense=3/11/0 block=3 page=1", {}, 4096, "", "sense 3/0B/00"},
        FailureRow{"IOError", "io-error line=1500 page=1", {}, 4096, "", "I/O error"},
        FailureRow{"PunchMarginTooSmall", "",
                   {{"/ScreenPunchMode", "Enable with RIP Margins"}, {"/ScreenPunchMargin", "49.9"}}, 4096,
                   "Punch margin error 1", nullptr},
        // The plate is 20 inches wide: a 21-inch page would be imaged cut off.
        FailureRow{"PageWiderThanThePlate", "", {}, 21000, "Page too wide", nullptr}),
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
        if (c.logged)
            EXPECT_NE(texts.find(c.logged), std::string::npos) << texts;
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
