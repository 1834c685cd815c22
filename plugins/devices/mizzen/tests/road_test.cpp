// mizzen's road: stored pages through the harness, mizzen and cdbport onto the simulated
// imagesetter (its own 10-byte commands); the recorder's faults and the module's refusals.
#include "harness/page_file_factory.h"
#include "plugins/devices/testing/scsi_road_fixture.h"

namespace vq::mizzen::test {
namespace {

using namespace vq::devtest;
using harness::PAGE_FILE_TIFF;

kz::testing::TestPage TextPage(int width, int height, uint32_t seed)
{
    auto page = kz::testing::make_text_page(width, height, seed);
    page.clear_padding();
    return page;
}

class MizzenRoad : public ScsiRoadFixture {
protected:
    MizzenRoad() : ScsiRoadFixture("mizzen") {}
};

TEST_F(MizzenRoad, StoredPagesFilmTheirSourcesAndAdvanceTheirFeed)
{
    WriteSettingsFile("[General]\nDebug Level=2\n");
    UseRecorder("mizzen");
    const auto page = TextPage(1024, 700, 17);
    RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 41, 1200)};
    road.postFeed = 600;
    EXPECT_EQ(Image({road, road}, "mizzen Pro 62"), (std::vector<uint16_t>{0, 0})) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 2u) << notices.texts;
    for (const Film& f : films) {
        ASSERT_FALSE(f.path.empty()) << f.sidecar;
        EXPECT_TRUE(FilmHoldsPage(f, 0, 0, page)) << f.sidecar;
    }
    // 600 lines at 1200 dpi: half an inch after each page.
    EXPECT_NE(notices.texts.find("Advance: Scanlines(600) Points(36.000000) 100s(50)"), std::string::npos)
        << notices.texts;
    EXPECT_NE(notices.texts.find("Imaging COMPLETE"), std::string::npos);
}

// Each row fails its page: the page ends with an error and the recorder films nothing.
struct FailureRow {
    friend void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

    const char* name;
    const char* faults;
    std::vector<std::pair<std::string, std::string>> settings;
    float resolution;
    const char* words;    // what the operator is told of the error
    const char* sidecar;  // in the failed page's sidecar; null: no raster reached the recorder
};

class MizzenFailures : public MizzenRoad, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(MizzenFailures, FailThePageWithoutAFilm)
{
    const FailureRow& row = GetParam();
    UseRecorder("mizzen", row.faults);
    const auto page = TextPage(4096, 3000, 23);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 43, row.resolution)};
    const auto statuses = Image({road}, "mizzen Plus", row.settings);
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
    Faults, MizzenFailures,
    ::testing::Values(
        FailureRow{"MediaOutBeforeThePage", "media-out page=1", {}, 900, "Medium not present", nullptr},
        FailureRow{"MediaOutMidPage", "media-out block=2 page=1", {}, 900, "Medium not present", "media out"},
        FailureRow{"CheckConditionMidPage", "sense=3/11/0 block=3 page=1", {}, 900, "Medium error (sense 3/0B/00)",
                   "sense 3/0B/00"},
        FailureRow{"IOError", "io-error line=1500 page=1", {}, 900, "Write error", "I/O error"},
        FailureRow{"UnsupportedResolution", "", {}, 1000, "Bad resolution", nullptr},
        FailureRow{"QualityYAt1800", "", {{"/QualityY", "1"}}, 1800, "Quality Y error", nullptr},
        // A recorder that does not answer its Standard Inquiry, for another reason than
        // warming up, is not opened: its family, and with it how its page ends, is unknown.
        FailureRow{"InquiryAborted", "sense=11/0/0 command=0x12", {}, 900,
                   "The recorder did not answer its INQUIRY at open: Aborted command (sense B/00/00)", nullptr},
        FailureRow{"InquiryHardwareError", "sense=4/68/0 command=0x12", {}, 900,
                   "The recorder did not answer its INQUIRY at open: Internal target failure", nullptr},
        FailureRow{"InquiryIllegalRequest", "sense=5/24/0 command=0x12", {}, 900,
                   "The recorder did not answer its INQUIRY at open: Illegal request (sense 5/18/00)", nullptr}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// The recorder answers its Standard Inquiry at the open with a sense: one warming up is
// waited for within mizzen's wait for a recorder not ready, and films; any other fails the
// page at once.
TEST_F(MizzenRoad, TheOpenWaitsOnlyForARecorderWarmingUp)
{
    ExpectTheOpenWaitsOnlyForARecorderWarmingUp("mizzen", "mizzen Plus", 900);
}

TEST_F(MizzenRoad, ThePluginStartAsksARecorderWarmingUpOnce)
{
    ExpectThePluginStartAsksARecorderWarmingUpOnce("mizzen");
}

// imagepage's page filmed, then the recorder not ready for the job's end.
TEST_F(MizzenRoad, ImagepageTellsTheJobsEndApart)
{
    ExpectImagepageTellsTheJobsEndApart("mizzen", "mizzen Plus", 900);
}

// The engine is still busy with a previous page on a recorder with one page buffer: the
// set-up waits for it, then the page goes on.
TEST_F(MizzenRoad, ABusyEngineDelaysThePageOnly)
{
    WriteSettingsFile("[General]\nDebug Level=2\n");
    UseRecorder("mizzen", "busy count=2");
    const auto page = TextPage(2048, 1500, 29);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 44, 900)};
    EXPECT_EQ(Image({road}, "mizzen Plus"), (std::vector<uint16_t>{0})) << notices.texts;
    EXPECT_NE(notices.texts.find("Waiting for previous job to clear on a mizzen with 1 PageBuffer"),
              std::string::npos)
        << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    EXPECT_TRUE(FilmHoldsPage(films[0], 0, 0, page)) << films[0].sidecar;
}

}  // namespace
}  // namespace vq::mizzen::test
