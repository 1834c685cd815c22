// bollard's road: stored pages through the harness, bollard and cardport onto the
// simulated recorders.
#include "harness/page_file_factory.h"
#include "plugins/devices/testing/module_road.h"

namespace vq::bollard::test {
namespace {

using namespace vq::devtest;

class BollardRoad : public ModuleRoad {
protected:
    BollardRoad() : ModuleRoad("bollard") {}
};

class BollardTypes : public BollardRoad, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(BollardTypes, TheFilmIsThePage)
{
    ExpectTypeFilmed(GetParam());
}

INSTANTIATE_TEST_SUITE_P(CardsAndModels, BollardTypes,
                         ::testing::Values(TypeRow{"pci", "6294", "tiff"}, TypeRow{"pair", "Brindor", "fax"},
                                           TypeRow{"pci", "Quillet", "fax"}, TypeRow{"pair", "6294 Wide", "tiff"}),
                         TypeRowName);

TEST_F(BollardRoad, MediaOutFailsItsPageWithTheRecordersWords)
{
    // Its class and number name it in the table: 2/27.
    ExpectMediaOutFailsItsPage("Brindor", "bollard/Brindor", "Supply empty");
}

TEST_F(BollardRoad, ABusyRecorderMakesThePageWait)
{
    ExpectBusyRecorderWaits("6294", "bollard/6294");
}

TEST_F(BollardRoad, AnIoErrorMidPageFailsThePage)
{
    ExpectIoErrorFailsItsPage("Quillet", "bollard/Quillet");
}

// A post-page feed: the page images, its feed as raster behind it (the recorder lays the
// page along its media), and is finished without an advance.
TEST_F(BollardRoad, AFedPageImagesWithoutAnAdvance)
{
    WriteSettingsFile("[General]\nDebug Level=2\n");
    UseCard("pci", "bollard/6294");
    auto page = kz::testing::make_text_page(256, 100, 3);
    page.clear_padding();
    RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", 36)};
    road.postFeed = 300;
    EXPECT_EQ(Image({road}, "6294"), std::vector<uint16_t>{0}) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    ASSERT_FALSE(films[0].path.empty()) << films[0].sidecar;
    EXPECT_EQ(films[0].height, 400u) << films[0].sidecar;
    EXPECT_TRUE(FilmHoldsPage(films[0], 0, 0, page)) << films[0].sidecar;
    EXPECT_NE(notices.texts.find("Warning! Advance not supported on the bollard"), std::string::npos)
        << notices.texts;
}

}  // namespace
}  // namespace vq::bollard::test
