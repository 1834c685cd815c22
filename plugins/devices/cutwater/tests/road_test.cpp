// cutwater's road: stored pages through the harness, cutwater and cardport onto the
// simulated recorders.
#include <chrono>

#include "harness/page_file_factory.h"
#include "plugins/devices/testing/module_road.h"

namespace vq::cutwater::test {
namespace {

using namespace vq::devtest;

class CutwaterRoad : public ModuleRoad {
protected:
    CutwaterRoad() : ModuleRoad("cutwater") {}
};

class CutwaterTypes : public CutwaterRoad, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(CutwaterTypes, TheFilmIsThePage)
{
    ExpectTypeFilmed(GetParam());
}

// One type of each resolution group: the small formats, 4press, 4news and 800.
INSTANTIATE_TEST_SUITE_P(CardsAndModels, CutwaterTypes,
                         ::testing::Values(TypeRow{"pci", "cutwater 200", "tiff"},
                                           TypeRow{"pair", "cutwater 4press", "fax"},
                                           TypeRow{"pci", "cutwater 4news", "fax"},
                                           TypeRow{"pair", "cutwater 800", "tiff"}),
                         TypeRowName);

TEST_F(CutwaterRoad, MediaOutFailsItsPageWithTheRecordersWords)
{
    ExpectMediaOutFailsItsPage("cutwater 4press", "cutwater/cutwater 4press", "Film cassette empty");
}

TEST_F(CutwaterRoad, ABusyRecorderMakesThePageWait)
{
    ExpectBusyRecorderWaits("cutwater 400", "cutwater/cutwater 400");
}

TEST_F(CutwaterRoad, AnIoErrorMidPageFailsThePage)
{
    ExpectIoErrorFailsItsPage("cutwater 800", "cutwater/cutwater 800");
}

// The delay between jobs holds the end of the job, the plug-in answering idle calls all
// the while.
TEST_F(CutwaterRoad, TheDelayBetweenJobsHoldsTheEndOfTheJob)
{
    UseCard("pci", "cutwater/cutwater 200");
    auto page = kz::testing::make_text_page(256, 100, 5);
    page.clear_padding();
    const RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", 37)};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Image({road}, "cutwater 200", {{"/OpegdelayBetweenJobs", "2"}}), std::vector<uint16_t>{0})
        << notices.texts;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
}

}  // namespace
}  // namespace vq::cutwater::test
