// kestrel's road: stored pages through the harness, kestrel and cardport onto the
// simulated recorders, and the device menu's fetches of the recorder's tables.
#include <fstream>

#include "harness/page_file_factory.h"
#include "plugins/devices/kestrel/kestrel_tables.h"
#include "plugins/devices/kestrel/tests/test_folder.h"
#include "plugins/devices/testing/module_road.h"

namespace vq::kestrel::test {
namespace {

using namespace vq::devtest;

// Binds the shared road harness to the kestrel module; the tests below pass just the type, the
// simulated recorder and the words to expect.
class KestrelRoad : public ModuleRoad {
protected:
    KestrelRoad() : ModuleRoad("kestrel") {}
};

class KestrelTypes : public KestrelRoad, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(KestrelTypes, TheFilmIsThePage)
{
    ExpectTypeFilmed(GetParam());
}

// Each of the three types runs once, and between them the rows cover both card kinds and both page
// file formats.
INSTANTIATE_TEST_SUITE_P(CardsAndModels, KestrelTypes,
                         ::testing::Values(TypeRow{"pci", "kestrel 52", "tiff"}, TypeRow{"pair", "kestrel 74", "fax"},
                                           TypeRow{"pci", "kestrel 102", "fax"}),
                         TypeRowName);

TEST_F(KestrelRoad, MediaOutFailsItsPageWithKestrelsWords)
{
    ExpectMediaOutFailsItsPage("kestrel 74", "kestrel/kestrel 74", "kestrel Cmd Error");
}

TEST_F(KestrelRoad, ABusyRecorderMakesThePageWait)
{
    ExpectBusyRecorderWaits("kestrel 52", "kestrel/kestrel 52");
}

TEST_F(KestrelRoad, AnIoErrorMidPageFailsThePage)
{
    ExpectIoErrorFailsItsPage("kestrel 102", "kestrel/kestrel 102");
}

// The plug-ins' base folder with its device folder, where the tables' files go.
class KestrelMenu : public KestrelRoad {
protected:
    // The base set-up comes first because the plug-in folder is made below its folder, and the
    // settings file is written once the folders exist.
    void SetUp() override
    {
        KestrelRoad::SetUp();
        baseFolder = folder / "plugin";
        std::filesystem::create_directories(baseFolder / "device");
        WriteSettingsFile("[General]\nDebug Level=3\n");
    }
    // Handled means that the module knew the entry, not that a fetch succeeded: the answer is 1
    // without a card too.
    void Menu(uint32_t index)
    {
        plugin::PluginMenuOption option{index};
        EXPECT_EQ(device->DoMenuOption(&option), 1) << "handled";
    }
};

// Entries 0 and 1 fetch the punches and the media into their files, and entry 3 loads the files
// again, so the page at the end depends on the whole way round.
TEST_F(KestrelMenu, TheFetchedTablesAreWrittenAndReadBackAndAPageSelectsItsMedium)
{
    UseCard("pci", "kestrel/kestrel 74");
    Load();
    Menu(0);
    Menu(1);
    const std::string punchText = ReadText(PunchFile(baseFolder));
    const std::string mediaText = ReadText(MediaFile(baseFolder));
    std::array<PunchEntry, PUNCH_COUNT> punches{};
    // All nine rows are read, also those of punches the recorder lacks; such a row has link 0, as
    // punch 2 shows below. A punch present has the bit of its number, 0x8 for punch 3.
    ASSERT_EQ(ReadPunchText(punchText, punches), 9u) << punchText;
    // The profile's punches 0, 1, 3 and 8.
    EXPECT_EQ(punches[0].fsOffset, -12000);
    EXPECT_EQ(punches[3].link, 0x8u);
    EXPECT_EQ(punches[8].ssOffset, 5500);
    EXPECT_EQ(punches[2].link, 0u);
    std::array<MediaRecord, MEDIA_COUNT> media{};
    ASSERT_EQ(ReadMediaText(mediaText, media), 12u) << mediaText;
    EXPECT_STREQ(media[1].name, "Violet 0.30");
    EXPECT_EQ(media[1].widthSS, 745);
    EXPECT_STREQ(media[2].name, "Thermal 0.24 (wide)");
    EXPECT_EQ(media[3].index, -1) << "the end of the recorder's list is kept";

    // Read back: the medium is selectable and a page selects it by name.
    Menu(3);
    auto page = kz::testing::make_text_page(512, 160, 3);
    page.clear_padding();
    const RoadPage road{harness::PAGE_FILE_TIFF, Store(page, "tiff", 51)};
    // One page gives one result, 0. The medium is chosen by name and the log must show the number
    // it has in the file, 1 for "Violet 0.30".
    EXPECT_EQ(Image({road}, "kestrel 74", {{"/szMediaSelection", "Violet 0.30"}, {"/bPunchEnable3", "1"}}),
              std::vector<uint16_t>{0})
        << notices.texts;
    EXPECT_NE(notices.texts.find("Selecting media (1) named: Violet 0.30"), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    EXPECT_TRUE(films[0].rows == PageRows(page));
}

// The menu still answers handled, so the missing files are what shows that no empty table was
// written.
TEST_F(KestrelMenu, WithoutACardTheMenuWritesNothing)
{
    Load();
    Menu(0);
    Menu(1);
    EXPECT_FALSE(std::filesystem::exists(PunchFile(baseFolder)));
    EXPECT_FALSE(std::filesystem::exists(MediaFile(baseFolder)));
}

}  // namespace
}  // namespace vq::kestrel::test
