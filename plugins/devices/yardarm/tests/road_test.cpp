// yardarm's road: stored pages through the harness, yardarm and cdbport onto the simulated
// F9000, whose film must equal the page; and the faults that fail a page without a film.
#include "harness/page_file_factory.h"
#include "plugins/devices/testing/scsi_road_fixture.h"

namespace vq::yardarm::test {
namespace {

using namespace vq::devtest;
using harness::PAGE_FILE_TIFF;

kz::testing::TestPage TextPage(int width, int height, uint32_t seed)
{
    auto page = kz::testing::make_text_page(width, height, seed);
    page.clear_padding();
    return page;
}

class YardarmRoad : public ScsiRoadFixture {
protected:
    YardarmRoad() : ScsiRoadFixture("yardarm") {}
    const std::vector<std::pair<std::string, std::string>> film36 = {{"/OpegszMediaSelection", "1.Film 36"}};
};

TEST_F(YardarmRoad, TwoPagesFilmTheirSources)
{
    UseRecorder("yardarm");
    const auto first = TextPage(1024, 700, 17);
    const auto second = TextPage(640, 333, 18);
    const RoadPage a{PAGE_FILE_TIFF, Store(first, "tiff", 41, 1200)};
    const RoadPage b{PAGE_FILE_TIFF, Store(second, "tiff", 44, 1200)};
    EXPECT_EQ(Image({a, b}, "F9000", film36), (std::vector<uint16_t>{0, 0})) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 2u) << notices.texts;
    EXPECT_EQ(films[0].width, 1024u);
    EXPECT_EQ(films[0].height, 700u);
    EXPECT_TRUE(films[0].rows == PageRows(first)) << films[0].sidecar;
    EXPECT_EQ(films[1].width, 640u);
    EXPECT_TRUE(films[1].rows == PageRows(second)) << films[1].sidecar;
}

TEST_F(YardarmRoad, ARecorderBusyOnTheRasterDelaysThePage)
{
    ExpectBusyRecorderDelaysThePage("yardarm", "F9000", 1200, film36);
}

// The probe and the media read at the plug-in's start.
TEST_F(YardarmRoad, ThePluginStartAsksARecorderWarmingUpOnce)
{
    ExpectThePluginStartAsksARecorderWarmingUpOnce("yardarm", 2);
}

// imagepage's page filmed, then the recorder not ready for the job's end.
TEST_F(YardarmRoad, ImagepageTellsTheJobsEndApart)
{
    ExpectImagepageTellsTheJobsEndApart("yardarm", "F9000", 1200, {"/OpegszMediaSelection=1.Film 36"});
}

// Each fault fails its page: the page ends with an error, the recorder films nothing.
struct FailureRow {
    const char* name;
    const char* faults;
    const char* words;    // what the operator is told of the error
    const char* sidecar;  // in the failed page's sidecar
};

class YardarmFailures : public YardarmRoad, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(YardarmFailures, FailThePageWithoutAFilm)
{
    const FailureRow& row = GetParam();
    UseRecorder("yardarm", row.faults);
    const auto page = TextPage(4096, 3000, 23);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 43, 1200)};
    const auto statuses = Image({road}, "F9000", film36);
    ASSERT_EQ(statuses.size(), 1u) << notices.texts;
    EXPECT_NE(statuses[0], 0) << notices.texts;
    EXPECT_NE(notices.errorTexts.find(row.words), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    EXPECT_TRUE(films[0].path.empty()) << films[0].sidecar;
    EXPECT_NE(films[0].sidecar.find(row.sidecar), std::string::npos) << films[0].sidecar;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, YardarmFailures,
    ::testing::Values(FailureRow{"MediaOut", "media-out block=2 page=1", "Medium not present", "media out"},
                      FailureRow{"CheckConditionMidPage", "sense=3/11/0 block=3 page=1", "Medium error (sense 3/0B/00)",
                                 "sense 3/0B/00"},
                      FailureRow{"IoError", "io-error line=1500 page=1", "Write error", "I/O error"},
                      FailureRow{"Offline", "offline page=1",
                                 "Logical unit not ready, manual intervention required", "recorder offline"}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::yardarm::test
