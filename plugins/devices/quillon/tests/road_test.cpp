// quillon's road: stored pages through the harness, quillon and cardport onto the
// simulated recorders.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness/page_file_factory.h"
#include "platform/module.h"
#include "plugins/devices/quillon/quillon_settings.h"
#include "plugins/devices/testing/module_road.h"
#include "test_pages.h"

namespace vq::quillon::test {
namespace {

using namespace vq::devtest;

class QuillonRoad : public ModuleRoad {
protected:
    QuillonRoad() : ModuleRoad("quillon") {}
};

class QuillonTypes : public QuillonRoad, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(QuillonTypes, TheFilmIsThePage)
{
    ExpectTypeFilmed(GetParam());
}

INSTANTIATE_TEST_SUITE_P(CardsAndModels, QuillonTypes,
                         ::testing::Values(TypeRow{"pci", "quillon LI2 Only", "tiff"},
                                           TypeRow{"pci", "quillon 300", "tiff"},
                                           TypeRow{"pair", "quillon 830", "fax"},
                                           TypeRow{"pci", "quillon 500 R", "fax"}),
                         TypeRowName);

// On the card's older firmware the quillon 300 is not sent the serial rate: the page's
// first command is Start Page, and media out fails that page only.
TEST_F(QuillonRoad, MediaOutFailsItsPageWithTheRecordersWords)
{
    ExpectMediaOutFailsItsPage("quillon 300", "quillon/quillon 300", "End of Film");
}

TEST_F(QuillonRoad, ABusyRecorderMakesThePageWait)
{
    ExpectBusyRecorderWaits("quillon 830", "quillon/quillon 830");
}

TEST_F(QuillonRoad, AnIoErrorMidPageFailsThePage)
{
    ExpectIoErrorFailsItsPage("quillon 500 R", "quillon/quillon 500 R");
}

// The quillon 630 downloads its software from the file in the plug-in folder: the plug-in
// runs from a folder of the test's own holding links to the built plug-ins, its download
// file the hand-made fixture.
class QuillonDownload : public QuillonRoad {
protected:
    void SetUp() override
    {
        QuillonRoad::SetUp();
        pluginFolder = folder / "plugins";
        fs::create_directories(pluginFolder);
        const fs::path built = BuiltPluginFolder();
        fs::create_symlink(built / "quillon.so", pluginFolder / "quillon.so");
        fs::create_symlink(built / "cardport.so", pluginFolder / "cardport.so");
        fs::create_symlink(built / "sheetbank.so", pluginFolder / "sheetbank.so");
        UseCard("pci", "quillon/quillon 630");
    }
    void UseDownloadFile(const std::string& text)
    {
        std::ofstream(pluginFolder / "QUILLON630.DLD", std::ios::binary) << text;
    }
    static std::string Fixture()
    {
        std::ifstream in(fs::path(QUILLON_FIXTURES) / "QUILLON630.DLD", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // What the simulated recorder took, a record a line.
    std::string Received()
    {
        std::ifstream in(film / "download.dld", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int MenuDownload()
    {
        Load();
        plugin::PluginMenuOption option{MENU_DOWNLOAD};
        device->RegisterMonitor(&notices);
        const int result = device->DoMenuOption(&option);
        device->UnregisterMonitor(&notices);
        return result;
    }

    // The fixture's records as the recorder gets them: upper-case hex, up to its end line.
    static constexpr const char* kRecords =
        "0A1B2C3D\nFF00A5\n"
        "073C71A6DB10457AAFE4194E83B8ED22578CC1F62B6095CAFF34699ED3083D72A7DC11467BB0E51A4F84B9EE23588DC2F72C6196CB"
        "00356A9FD4093E73A8DD12\n10\n";
};

// A page on the 630 first loads the recorder's software, then asks for film to be loaded;
// no process without a Qt application loads Qt for the download's progress.
TEST_F(QuillonDownload, ThePagesSetUpDownloadsTheSoftwareThenAsksForFilm)
{
    UseDownloadFile(Fixture());
    const auto page = kz::testing::make_text_page(256, 64, 5);
    const fs::path stored = Store(page, "tiff", 41);
    const auto statuses = Image({{harness::PAGE_FILE_TIFF, stored}}, "quillon 630");
    ASSERT_EQ(statuses.size(), 1u) << notices.texts;
    EXPECT_NE(statuses[0], 0);
    EXPECT_NE(notices.texts.find("Load Film"), std::string::npos) << notices.texts;
    EXPECT_EQ(Received(), kRecords);
    EXPECT_TRUE(NewFilms().empty());
    EXPECT_FALSE(platform::Module::loaded("libQt6Widgets.so.6"));
}

// Without its download file the page fails with the file's name as its reason.
TEST_F(QuillonDownload, APageWithoutTheDownloadFileFailsNamingIt)
{
    const auto page = kz::testing::make_text_page(256, 64, 5);
    const fs::path stored = Store(page, "tiff", 42);
    const auto statuses = Image({{harness::PAGE_FILE_TIFF, stored}}, "quillon 630");
    ASSERT_EQ(statuses.size(), 1u) << notices.texts;
    EXPECT_NE(statuses[0], 0);
    const std::string reason = "Can't find \"" + (pluginFolder / "QUILLON630.DLD").string() + "\"";
    EXPECT_NE(notices.texts.find(reason), std::string::npos) << notices.texts;
    EXPECT_EQ(Received(), "");
    EXPECT_TRUE(NewFilms().empty());
}

// From the device menu: the card is opened for the download and closed after it, so the
// next download opens it again.
TEST_F(QuillonDownload, TheMenuDownloadsTheSoftware)
{
    UseDownloadFile(Fixture());
    EXPECT_EQ(MenuDownload(), 1) << notices.texts;
    EXPECT_EQ(MenuDownload(), 1) << notices.texts;
    EXPECT_EQ(Received(), std::string(kRecords) + kRecords);
}

// A file the recorder would get wrong, or none, sends nothing and the menu says why.
TEST_F(QuillonDownload, ABadOrMissingFileSendsNothing)
{
    const std::string missing = "Can't find \"" + (pluginFolder / "QUILLON630.DLD").string() + "\"";
    const struct {
        const char* text;  // null: no file
        std::string reason;
    } cases[] = {{"0A1B\n0A1\n", "QUILLON630.DLD refused, line 2: a record has an odd number of hex digits"},
                 {"0A1B\nGG\n", "QUILLON630.DLD refused, line 2: a record has a character that is no hex digit"},
                 {nullptr, missing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        fs::remove(pluginFolder / "QUILLON630.DLD");
        if (c.text)
            UseDownloadFile(c.text);
        notices.texts.clear();
        EXPECT_EQ(MenuDownload(), 0);
        EXPECT_EQ(Received(), "");
        EXPECT_NE(notices.texts.find(c.reason), std::string::npos) << notices.texts;
    }
    UseDownloadFile("0a1b\n");
    EXPECT_EQ(MenuDownload(), 1);
    EXPECT_EQ(Received(), "0A1B\n");
}

}  // namespace
}  // namespace vq::quillon::test
