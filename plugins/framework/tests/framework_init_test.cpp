/*
 * Checks the framework's groundwork: choosing and reading the settings file, listing the boards,
 * rotating the debug log, and finding and vetting the device-access library. The settings tests
 * make a temporary folder the current one, because the files are looked for by relative name.
 * Board tests pass in a callback that says which devices exist, so they need no hardware. The
 * library tests copy a fake library beside the path of a plug-in that is never created, load it
 * from there and look at the status, the message and the exports.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include "framework_fixture.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_library.h"
#include "plugins/framework/framework_init.h"
#include "plugins/framework/framework_settings.h"

namespace vq::plugin::test {
namespace {

namespace fs = std::filesystem;

// Runs a test inside its own folder, where the settings files are looked for.
class InCurrentFolder : public FrameworkTest {
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        // The current folder belongs to the whole process, so it is kept here and put back in
        // TearDown.
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
    }
    void TearDown() override
    {
        // The temporary folder is deleted with the fixture; were it still current then, the next
        // test could not read its current folder.
        fs::current_path(previous_);
        FrameworkTest::TearDown();
    }
    void Write(const std::string& name, const std::string& text)
    {
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // anything reads it. An existing file is replaced.
        std::ofstream(folder_.path() / name) << text;
    }
    fs::path previous_;
};

using FrameworkSettingsTest = InCurrentFolder;

TEST_F(FrameworkSettingsTest, OwnFileOnlyWhenItCarriesTheDebugLevel)
{
    Write("dorvane33.ini", "[General]\nDebug Level=3\nPlate Burnout=1\n");
    // This file has no Debug Level, so the shared one is chosen and Plate Burnout reads 1, not 2.
    Write("Dorvanehalyard.ini", "[General]\nPlate Burnout=2\n");
    // Starts as true to show that the call itself writes false.
    bool custom = true;
    EXPECT_EQ(ChooseSettingsFile("halyard", &custom), fs::path("dorvane33.ini"));
    EXPECT_FALSE(custom);
    EXPECT_EQ(ReadFrameworkSettings("halyard").plateBurnout, 1u);

    // With Debug Level added, the same file wins and both of its values are used: level 1 and
    // burnout 2.
    Write("Dorvanehalyard.ini", "[General]\nDebug Level=1\nPlate Burnout=2\n");
    const FrameworkSettings own = ReadFrameworkSettings("halyard");
    EXPECT_TRUE(own.customFile);
    EXPECT_EQ(own.file, fs::path("Dorvanehalyard.ini"));
    EXPECT_EQ(own.debugLevel, 1u);
    EXPECT_EQ(own.plateBurnout, 2u);
}

TEST_F(FrameworkSettingsTest, DefaultsAndReadValues)
{
    // No settings file has been written yet, so these are the defaults.
    const FrameworkSettings none = ReadFrameworkSettings("halyard");
    EXPECT_EQ(none.debugLevel, 256u);
    EXPECT_TRUE(none.ignoreRightMargin);
    EXPECT_TRUE(none.ignoreBottomMargin);
    EXPECT_FALSE(none.disableClipping);
    EXPECT_EQ(none.logfileLimitKb, 512);
    EXPECT_EQ(none.maxMarginBuffer, 4194304);

    // Numbers may be decimal or hexadecimal: 170 is read as 0xAA, and 0x1FF is cut to 0xFF. The
    // negative buffer size is not taken, which leaves the default of 4194304.
    Write("dorvane33.ini", "[General]\nDebug Level=0x102\nIgnore Right Margin=0\nDisable Clipping=1\n"
                           "Top Margin Color=0x1FF\nPost Raster Color=170\nMax Margin Buffer=-5\n"
                           "Max Pending Overlaps=6\nLogfile limit=64\n");
    // The path has to be set before the read, because ReadFrameworkSettings itself writes the log
    // examined below.
    SetDebugLogPath(folder_.path().c_str());
    const FrameworkSettings s = ReadFrameworkSettings("halyard");
    EXPECT_EQ(s.debugLevel, 0x102u);
    EXPECT_FALSE(s.ignoreRightMargin);
    EXPECT_TRUE(s.disableClipping);
    EXPECT_EQ(s.topMarginColor, 0xFF);  // low 8 bits
    EXPECT_EQ(s.postRasterColor, 0xAA);
    EXPECT_EQ(s.maxMarginBuffer, 4194304);
    EXPECT_EQ(s.maxPendingOverlaps, 6);
    EXPECT_EQ(s.logfileLimitKb, 64);
    // The level read takes effect at once: the settings go to the file, with no margin
    // buffer line for -5.
    const std::string log = ReadFile(folder_.path() / "DbgOut.log");
    EXPECT_NE(log.find("--- dorvane33.ini Settings ---\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Top Margin color: 0xff\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Max Margin Buffer:"), std::string::npos) << log;
}

TEST_F(FrameworkSettingsTest, IoBaseOutsideTheCardsRangeBecomesTheDefault)
{
    struct Case {
        uint32_t value;
        uint16_t expected;
    };
    // Both ends of the range, 0x280 and 0x358, are accepted. A value one step outside gives 0x310,
    // not the nearest end: 0x359 does not become 0x358.
    for (const Case c : {Case{0x27F, 0x310}, Case{0x280, 0x280}, Case{0x358, 0x358}, Case{0x359, 0x310},
                         Case{0, 0x310}})
        EXPECT_EQ(ClampIoBase(c.value), c.expected) << std::hex << c.value;

    Write("dorvane33.ini", "[NX5 Board A]\nNX5 IO Base=0x300\nNX5 NX Port=3\n[NX5 Board B]\nNX5 IO Base=0x359\n");
    // Birchmont0 together with two pers devices makes two boards, each with its own section in the
    // file.
    const BoardList list =
        ReadBoardList("dorvane33.ini", [](const std::string& name) { return name == "Birchmont0" || name == "pers0" || name == "pers1"; });
    ASSERT_EQ(list.count, 2u);
    // The sections in the file say Board, while the listed names say Card.
    EXPECT_EQ(list.names[0], "NX5 Card A");
    EXPECT_EQ(list.boards[0].ioBase, 0x300);
    EXPECT_EQ(list.boards[0].cardPort, 3);
    EXPECT_EQ(list.boards[0].pciPort, 2);
    // Board B asked for 0x359, one past the range, so it gets the default.
    EXPECT_EQ(list.boards[1].ioBase, 0x310);
    EXPECT_EQ(list.boards[1].boardWord, 1u);
}

TEST_F(FrameworkSettingsTest, BoardListTakesCardPairsFirstAndAtMostFour)
{
    struct Case {
        std::set<std::string> present;
        std::vector<std::string> names;
    };
    // In the second case pers0 gives no pair without Birchmont0, and BirchmontSB2 is not reached
    // because BirchmontSB1 is missing. In the third, three pairs leave one of the four places, so
    // BirchmontSB1 is dropped; in the fourth, the pairs fill the list.
    const std::vector<Case> cases = {
        {{}, {}},
        // Card pairs need the raster device; PCI cards stop at the first gap.
        {{"pers0", "BirchmontSB0", "BirchmontSB2"}, {"BirchmontSB Card 0"}},
        {{"Birchmont0", "pers0", "pers1", "pers2", "BirchmontSB0", "BirchmontSB1"},
         {"NX5 Card A", "NX5 Card B", "NX5 Card C", "BirchmontSB Card 0"}},
        {{"Birchmont0", "pers0", "pers1", "pers2", "pers3", "BirchmontSB0"},
         {"NX5 Card A", "NX5 Card B", "NX5 Card C", "NX5 Card D"}},
    };
    for (const Case& c : cases) {
        const BoardList list = ReadBoardList("dorvane33.ini", [&](const std::string& name) { return c.present.count(name) > 0; });
        // Only the first count entries belong to the list, so the rest are not compared.
        std::vector<std::string> names(list.names.begin(), list.names.begin() + list.count);
        EXPECT_EQ(names, c.names);
        for (uint32_t i = 0; i < list.count; ++i)
            if (list.names[i].starts_with("BirchmontSB")) {
                // The last character of the name is the card's number, so "BirchmontSB Card 0"
                // must have the word 0x80 | 0 = 0x80.
                EXPECT_EQ(list.boards[i].boardWord, 0x80u | static_cast<uint32_t>(list.names[i].back() - '0'));
            }
    }
}

using DebugLogRotation = FrameworkTest;

TEST_F(DebugLogRotation, RotatesOnlyAboveTheLimit)
{
    SetDebugLogPath(folder_.path().c_str());
    const fs::path log = folder_.path() / "DbgOut.log";
    const fs::path old = folder_.path() / "DbgOut.log.old";
    RotateDebugLog(512);  // no log yet: nothing happens
    EXPECT_FALSE(fs::exists(old));

    // One byte short of 513 * 1024 = 525312. The log is already past 512 * 1024 = 524288 bytes and
    // is still left alone.
    std::ofstream(log) << std::string(525311, 'a');
    RotateDebugLog(512);
    EXPECT_FALSE(fs::exists(old));
    // This byte brings the log to 525312, the smallest size shown here to rotate.
    std::ofstream(log, std::ios::app) << 'b';
    // An older backup is in the way; the size checked below shows that the log has replaced it.
    std::ofstream(old) << "older";
    RotateDebugLog(512);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(fs::file_size(old), 525312u);
}

// Loads copies of the fake libraries from a temporary folder. library_ is declared after folder_,
// so it is destroyed before the folder and the file in it are removed.
class DeviceLibraryTest : public ::testing::Test {
protected:
    // A plug-in folder holding the fake library built as `built`.
    // A loaded library stays mapped: each library a test loads has a folder of its own.
    fs::path PluginBeside(const char* built, const char* folder = "plugins")
    {
        const fs::path plugins = folder_.path() / folder;
        fs::create_directories(plugins);
        // Set outright, not left to the process's umask, because Load refuses a folder that others
        // may write to.
        fs::permissions(plugins, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        // Each build is copied under the same name, which lets Load ask for "fakeaccess" whichever
        // one is being tested.
        fs::copy_file(built, plugins / "fakeaccess.so", fs::copy_options::overwrite_existing);
        return plugins / "halyard.so";
    }
    DeviceLibrary::Status Load(const fs::path& plugin)
    {
        // Results of an earlier call are dropped first, so a null library_ after a failure means
        // that this call loaded nothing.
        message_.clear();
        library_.reset();
        return DeviceLibrary::Load(plugin, "fakeaccess", &library_, &message_);
    }
    TempFolder folder_;
    std::unique_ptr<DeviceLibrary> library_;
    std::string message_;
};

TEST_F(DeviceLibraryTest, VersionBelowFiveThreeIsRefused)
{
    // The minor number counts only when the major is 5: 6.0 passes although 0 is below 3, and 4.9
    // fails although 9 is above it.
    EXPECT_TRUE(LibraryVersionAccepted(5, 3));
    EXPECT_TRUE(LibraryVersionAccepted(6, 0));
    EXPECT_FALSE(LibraryVersionAccepted(5, 2));
    EXPECT_FALSE(LibraryVersionAccepted(4, 9));

    EXPECT_EQ(Load(PluginBeside(VQ_FAKE_ACCESS_52)), DeviceLibrary::Status::TooOld);
    EXPECT_NE(message_.find("requires fakeaccess version 5.3 but found version 5.2"), std::string::npos) << message_;
    EXPECT_EQ(library_, nullptr);

    ASSERT_EQ(Load(PluginBeside(VQ_FAKE_ACCESS_53)), DeviceLibrary::Status::Loaded) << message_;
    EXPECT_EQ(library_->Version()[0], 5);
    EXPECT_EQ(library_->Version()[1], 3);
    EXPECT_NE(library_->Symbol("InitDll32"), nullptr);
    // A missing export comes back as null, and the library stays usable.
    EXPECT_EQ(library_->Symbol("BIFOpen"), nullptr);
}

TEST_F(DeviceLibraryTest, UsbInterfacesFollowTheCardsWhileTheListHasRoom)
{
    BoardList boards;
    boards.count = 1;
    boards.pciCount = 1;
    boards.names[0] = "BirchmontSB Card 0";
    ASSERT_EQ(Load(PluginBeside(VQ_FAKE_ACCESS_53)), DeviceLibrary::Status::Loaded) << message_;
    FindUsbBoards(*library_, &boards);
    EXPECT_EQ(boards.count, 1u) << "a library without the USB exports lists none";

    ASSERT_EQ(Load(PluginBeside(VQ_FAKE_ACCESS_USB, "usb")), DeviceLibrary::Status::Loaded) << message_;
    FindUsbBoards(*library_, &boards);
    ASSERT_EQ(boards.count, 3u);
    EXPECT_EQ(boards.usbCount, 2u);
    // Place 0 keeps the card. Place 1 is USB interface 0 with mode 1, and place 2 is interface 1
    // with mode 2, as the fake reports index + 1.
    for (uint32_t i = 1; i < 3; ++i) {
        EXPECT_EQ(boards.names[i], "Mesquor");
        EXPECT_EQ(boards.boards[i].boardWord, (i - 1) | devaccess::BOARD_USB);
        EXPECT_EQ(boards.boards[i].usbAttachIndex, i - 1);
        EXPECT_EQ(boards.boards[i].transferMode, i);
    }
    // The fake refuses an attach while another is held, so finding the second interface already
    // took one detach; the other shows that the second was released as well.
    EXPECT_EQ(*static_cast<int32_t*>(library_->Symbol("fake_detaches")), 2) << "each is let go again";

    // The same library still offers two interfaces, so only the lack of room can keep them out.
    BoardList full = boards;
    full.count = MAX_BOARDS;
    full.usbCount = 0;
    FindUsbBoards(*library_, &full);
    EXPECT_EQ(full.count, MAX_BOARDS);
    EXPECT_EQ(full.usbCount, 0u);
}

TEST_F(DeviceLibraryTest, WithoutInitDll32TheLibraryIsRefused)
{
    EXPECT_EQ(Load(PluginBeside(VQ_FAKE_ACCESS_NO_INIT)), DeviceLibrary::Status::NoInit);
}

TEST_F(DeviceLibraryTest, OnlyTheTrustedFoldersAreSearched)
{
    // One folder up is not looked in.
    const fs::path plugin = PluginBeside(VQ_FAKE_ACCESS_53);
    fs::create_directories(plugin.parent_path() / "sub");
    // The library lies in the parent of this plug-in's folder, so finding it would mean the search
    // had gone upwards.
    EXPECT_EQ(Load(plugin.parent_path() / "sub" / "halyard.so"), DeviceLibrary::Status::NotFound);
    const std::vector<fs::path> folders = LibraryFolders(plugin);
    ASSERT_FALSE(folders.empty());
    // The plug-in's own folder comes first in the search order.
    EXPECT_EQ(folders.front(), plugin.parent_path());
}

TEST_F(DeviceLibraryTest, ALibraryOthersMayWriteIsRefused)
{
    const fs::path plugin = PluginBeside(VQ_FAKE_ACCESS_53);
    const fs::path library = plugin.parent_path() / "fakeaccess.so";
    fs::permissions(library, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(Load(plugin), DeviceLibrary::Status::Unsafe);
    EXPECT_NE(message_.find("writable by other users"), std::string::npos) << message_;
    // Taken back before the folder is opened up, so the second refusal can only be due to the
    // folder.
    fs::permissions(library, fs::perms::others_write, fs::perm_options::remove);
    fs::permissions(plugin.parent_path(), fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(Load(plugin), DeviceLibrary::Status::Unsafe);
}

}  // namespace
}  // namespace vq::plugin::test

// Linked into a program, the framework names the program wherever the process has gone since.
TEST(PluginFileTest, NamesTheProgramAfterAChangeOfFolder)
{
    std::error_code error;
    // On Linux this link names the running program by its full path, whatever the current folder
    // is.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error);
    const std::filesystem::path before = std::filesystem::current_path();
    // From here a path worked out against the current folder would no longer lead to the program.
    std::filesystem::current_path("/");
    const std::filesystem::path named = vq::plugin::PluginFile();
    std::filesystem::current_path(before);
    EXPECT_EQ(named, program);
}
