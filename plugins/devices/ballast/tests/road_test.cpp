// ballast's road: stored pages through the harness, ballast and cardport onto the simulated
// roll-fed recorders.
#include <fstream>
#include <iterator>

#include "harness/page_file_factory.h"
#include "plugins/devices/testing/module_road.h"

namespace vq::ballast::test {
namespace {

using namespace vq::devtest;

class BallastRoad : public ModuleRoad {
protected:
    BallastRoad() : ModuleRoad("ballast") {}
};

class BallastTypes : public BallastRoad, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(BallastTypes, TheFilmIsThePage)
{
    ExpectTypeFilmed(GetParam());
}

INSTANTIATE_TEST_SUITE_P(CardsAndModels, BallastTypes,
                         ::testing::Values(TypeRow{"pci", "Mako 36", "tiff"}, TypeRow{"pair", "Marlin 46", "fax"},
                                           TypeRow{"pci", "KnockOut 4550", "fax"}, TypeRow{"pair", "VR36", "tiff"},
                                           TypeRow{"pci", "Pelbox 3000", "tiff"}),
                         TypeRowName);

TEST_F(BallastRoad, MediaOutFailsItsPageWithTheRecordersWords)
{
    ExpectMediaOutFailsItsPage("Mako 46", "ballast/Mako 46", "out of paper");
}

TEST_F(BallastRoad, ABusyRecorderMakesThePageWait)
{
    ExpectBusyRecorderWaits("Stingray 52", "ballast/Stingray 52");
}

TEST_F(BallastRoad, AnIoErrorMidPageFailsThePage)
{
    ExpectIoErrorFailsItsPage("VR45", "ballast/VR45");
}

// A roll job of three pages whose last one cuts: the first two image with their feeds as
// raster lines; after the last the recorder advances by its feeds, tells its footage and
// cuts, once.
TEST_F(BallastRoad, ARollJobCutsAfterItsLastPageAndReadsTheFootageAfterTheAdvance)
{
    // Level 4 into the debug log in the base folder; 600 feed lines at 2400 dpi advance 2 tenths.
    baseFolder = folder / "base";
    fs::create_directories(baseFolder);
    WriteSettingsFile("[General]\nDebug Level=260\n");
    UseCard("pci", "ballast/Stingray 63");
    auto page = kz::testing::make_text_page(512, 160, 9);
    page.clear_padding();
    RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", 51)};
    road.postFeed = 600;
    RoadPage last = road;
    last.cutAfterPage = 1;
    EXPECT_EQ(Image({road, road, last}, "Stingray 63"), (std::vector<uint16_t>{0, 0, 0})) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 3u) << notices.texts;
    for (const Film& f : films)
        EXPECT_TRUE(FilmHoldsPage(f, 0, 0, page)) << f.path << "\n" << f.sidecar;

    std::ifstream file(baseFolder / "DbgOut.log", std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(file), {});
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Issue the NX5 Cut Cmd"), 1u) << log;
    EXPECT_EQ(count("Issue the NX5 Advance Cmd"), 1u) << log;
    const size_t lastEnd = log.rfind("Send End Page");
    const size_t advance = log.find("Set Advance Length(2) Tenths of Inches");
    const size_t footage = log.find("Got response from getfootage", advance);
    const size_t cut = log.find("Issue the NX5 Cut Cmd");
    ASSERT_NE(advance, std::string::npos) << log;
    EXPECT_LT(lastEnd, advance) << log;
    EXPECT_LT(advance, footage) << log;
    EXPECT_LT(footage, cut) << log;
    EXPECT_NE(cut, std::string::npos) << log;
}

}  // namespace
}  // namespace vq::ballast::test
