// tiderow's road: stored pages through the harness, tiderow and cardport onto the
// simulated recorders, and the preload look into a shell folder laid out around it.
#include <fstream>

#include "harness/page_file_factory.h"
#include "plugins/devices/testing/module_road.h"

namespace vq::tiderow::test {
namespace {

using namespace vq::devtest;

class TiderowRoad : public ModuleRoad {
protected:
    TiderowRoad() : ModuleRoad("tiderow") {}
};

class TiderowTypes : public TiderowRoad, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(TiderowTypes, TheFilmIsThePage)
{
    ExpectTypeFilmed(GetParam());
}

INSTANTIATE_TEST_SUITE_P(CardsAndModels, TiderowTypes,
                         ::testing::Values(TypeRow{"pci", "PT-R 4000", "tiff"}, TypeRow{"pair", "DT-R 3100", "fax"},
                                           TypeRow{"pci", "DT-R 2065", "fax"},
                                           TypeRow{"pair", "marram Acento-II", "tiff"},
                                           TypeRow{"pci", "PlateRite News", "tiff"}),
                         TypeRowName);

TEST_F(TiderowRoad, MediaOutFailsItsPageWithTheRecordersWords)
{
    ExpectMediaOutFailsItsPage("DT-R 2065", "tiderow/DT-R 2065", "Supply empty");
}

TEST_F(TiderowRoad, ABusyRecorderMakesThePageWait)
{
    ExpectBusyRecorderWaits("DT-R 1065", "tiderow/DT-R 1065");
}

TEST_F(TiderowRoad, AnIoErrorMidPageFailsThePage)
{
    ExpectIoErrorFailsItsPage("MT-R 1100", "tiderow/MT-R 1100");
}

// In plate mode the SDP 2600 puts the page 5 mm from the gripper edge, 3 mm from the tail
// and 8 mm (in whole words) from the side, and fills the rest of its 22 inches: at 1200
// dpi 236 and 141 lines, 352 pixels and the right margin to 26400, whatever the
// framework's settings say about right and bottom margins. The card fills the margins in
// (from the page's own lines: a page this wide leaves it room for them).
TEST_F(TiderowRoad, TheSdp2600PlacesAPlateClearOfItsEdges)
{
    UseCard("pci", "tiderow/SDP 2600");
    auto page = kz::testing::make_text_page(8192, 64, 7);
    page.clear_padding();
    const RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", 45, 1200)};
    EXPECT_EQ(Image({road}, "SDP 2600", {{"/Opegsz2600Mode", "Plate"}}), std::vector<uint16_t>{0}) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    const Film& f = films[0];
    ASSERT_EQ(f.width, 26400u) << f.sidecar;
    ASSERT_EQ(f.height, 236u + 64 + 141) << f.sidecar;
    EXPECT_TRUE(FilmHoldsPage(f, 352, 236, page)) << f.path;
    EXPECT_TRUE(FilmAll(f, 0, 0, f.width, 236, false)) << "head";
    EXPECT_TRUE(FilmAll(f, 0, 236, 352, 300, false)) << "side";
    EXPECT_TRUE(FilmAll(f, 352 + 8192, 236, f.width, 300, false)) << "right";
    EXPECT_TRUE(FilmAll(f, 0, 300, f.width, f.height, false)) << "tail";
}

// A shell program folder around the plug-ins' base folder: "Shell.cfg" names the page
// buffer folder, whose Active list holds the job's two pages, and the device backup
// gives the next page's device its magazine.
class TiderowPreload : public TiderowRoad {
protected:
    void Lay(const char* nextDevice)
    {
        const fs::path program = folder / "program";
        baseFolder = program / "Plugin";
        fs::create_directories(baseFolder / "Device");
        fs::create_directories(program / "Pages/Active");
        std::ofstream(program / "Shell.cfg") << "%!\n/Shell <<\n  /BufferQueueDirectory (" << (program / "Pages").string()
                                             << ")\n>>\n";
        std::ofstream(program / "Pages/Active/Queue.Lst", std::ios::binary)
            << "a.tif\t1700000000\t00000001\tPTR\tDefault\t0\t1\t0\tpage 1\r\n"
            << "b.tif\t1700000001\t00000002\t" << nextDevice << "\tDefault\t0\t1\t0\tpage 2\r\n";
        std::ofstream(baseFolder / "Device/DeviceBackup")
            << "/Config <<\n  /Devices <<\n    /PTR <<\n      /Params <<\n"
               "        /VovaVirtualSelection (Virtual Magazine #2)\n      >>\n    >>\n"
               "    /Film <<\n      /Params <<\n        /VovaVirtualSelection (Virtual Magazine #2)\n"
               "      >>\n    >>\n  >>\n>>\n";
        WriteSettingsFile("[General]\nDebug Level=2\n");
    }
    void ImageTwoPages()
    {
        UseCard("pci", "tiderow/PT-R 4000");
        auto page = kz::testing::make_text_page(512, 200, 5);
        page.clear_padding();
        const RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", 41)};
        const Settings preload = {{"/VovaSetExposureMode", "1"},
                                  {"/VovaExposureMode", "Preload: auto-discharge with preload"},
                                  {"/VovaVirtualSelection", "Virtual Magazine #2"}};
        EXPECT_EQ(Image({road, road}, "PT-R 4000", preload), (std::vector<uint16_t>{0, 0})) << notices.texts;
        const auto films = NewFilms();
        ASSERT_EQ(films.size(), 2u) << notices.texts;
        for (const Film& f : films)
            EXPECT_TRUE(f.rows == PageRows(page)) << f.path;
    }
};

TEST_F(TiderowPreload, TheSameDevicesNextPageOnItsMagazineIsPreloaded)
{
    Lay("PTR");
    ImageTwoPages();
    EXPECT_NE(notices.texts.find("Next magazine selection is the same"), std::string::npos) << notices.texts;
    EXPECT_NE(notices.texts.find("Found Queue list Name"), std::string::npos) << notices.texts;
    EXPECT_EQ(notices.texts.find("Cant Preload"), std::string::npos) << notices.texts;
}

TEST_F(TiderowPreload, ANextPageForAnotherDeviceFallsBackToAutoDischarge)
{
    Lay("Film");
    ImageTwoPages();
    EXPECT_NE(notices.texts.find("Device used in next tiff is Film"), std::string::npos) << notices.texts;
    EXPECT_NE(notices.texts.find("Cant Preload, setting for JUST auto-discharge"), std::string::npos)
        << notices.texts;
}

}  // namespace
}  // namespace vq::tiderow::test
