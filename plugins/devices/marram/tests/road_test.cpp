// marram's road: stored pages through the harness, marram and cardport onto the simulated
// recorders.
#include "harness/page_file_factory.h"
#include "plugins/devices/testing/module_road.h"

namespace vq::marram::test {
namespace {

using namespace vq::devtest;

class MarramRoad : public ModuleRoad {
protected:
    MarramRoad() : ModuleRoad("marram") {}
    // No set-up waits two seconds on the simulated recorder.
    void SetUp() override
    {
        ModuleRoad::SetUp();
        WriteSettingsFile("[General]\nmarram Wait=1\n");
    }
};

class MarramTypes : public MarramRoad, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(MarramTypes, TheFilmIsThePage)
{
    ExpectTypeFilmed(GetParam());
}

INSTANTIATE_TEST_SUITE_P(CardsAndModels, MarramTypes,
                         ::testing::Values(TypeRow{"pci", "SelectSet 5000", "tiff"},
                                           TypeRow{"pair", "AccuSet 1000", "fax"},
                                           TypeRow{"pci", "Avantra 20", "fax"},
                                           TypeRow{"pair", "ProSet 9800", "tiff"},
                                           TypeRow{"pci", "Phoenix 2000", "tiff"}),
                         TypeRowName);

// With the spindle taken from the page's cassette, a page that asks for none has no other
// spindle to go to: media out fails it.
TEST_F(MarramRoad, MediaOutFailsItsPageWithTheRecordersWords)
{
    ExpectMediaOutFailsItsPage("Avantra 20", "marram/Avantra 20", "No media",
                               {{"/VovaSpindleSelectMode", "Page Setup"}});
}

// Flip-flop: media out while the second page is set up is a warning, cleared at once; the
// set-up goes again on spindle B, where that page and the next image.
TEST_F(MarramRoad, FlipFlopSwitchesSpindleAfterMediaOut)
{
    WriteSettingsFile("[General]\nmarram Wait=1\nDebug Level=2\n");
    UseCard("pci", "marram/Avantra 20", "media-out page=2 command=0x82");
    auto page = kz::testing::make_text_page(256, 120, 5);
    page.clear_padding();
    const RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", 37)};
    const auto statuses = Image({road, road, road}, "Avantra 20", {{"/VovaSpindleSelectMode", "Flip-flop"}});
    ASSERT_EQ(statuses.size(), 3u) << notices.texts;
    EXPECT_NE(notices.texts.find("Changing to Spindle B because of Out-of-film"), std::string::npos)
        << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 4u) << notices.texts;
    EXPECT_TRUE(FilmHoldsPage(films[0], 0, 0, page)) << films[0].sidecar;
    EXPECT_EQ(films[0].sidecar.find("media="), std::string::npos) << films[0].sidecar;
    EXPECT_TRUE(films[1].path.empty());
    EXPECT_NE(films[1].sidecar.find("status=failed: media out"), std::string::npos) << films[1].sidecar;
    for (size_t i : {2u, 3u}) {
        EXPECT_TRUE(FilmHoldsPage(films[i], 0, 0, page)) << films[i].sidecar;
        EXPECT_NE(films[i].sidecar.find("media=2\n"), std::string::npos) << films[i].sidecar;
    }
}

TEST_F(MarramRoad, ABusyRecorderMakesThePageWait)
{
    ExpectBusyRecorderWaits("AccuSet 1000", "marram/AccuSet 1000");
}

TEST_F(MarramRoad, AnIoErrorMidPageFailsThePage)
{
    ExpectIoErrorFailsItsPage("ProSet 9800", "marram/ProSet 9800");
}

// The framework drops a page's bottom margin by default; plate mode keeps it.
TEST_F(MarramRoad, PlateModeKeepsThePagesBottomMargin)
{
    UseCard("pci", "marram/SelectSet 5000");
    auto page = kz::testing::make_text_page(512, 120, 13);
    page.clear_padding();
    RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", 47)};
    road.bottomMargin = 64;
    for (const char* plate : {"0", "1"}) {
        EXPECT_EQ(Image({road}, "SelectSet 5000", {{"/VovaPlateMode", plate}}), std::vector<uint16_t>{0})
            << notices.texts;
        const auto films = NewFilms();
        ASSERT_EQ(films.size(), 1u) << notices.texts;
        EXPECT_EQ(films[0].height, *plate == '1' ? 120u + 64 : 120u) << "plate mode " << plate << "\n"
                                                                      << films[0].sidecar;
        EXPECT_TRUE(FilmHoldsPage(films[0], 0, 0, page)) << films[0].path;
    }
}

}  // namespace
}  // namespace vq::marram::test
