/*
 * Checks the lookup of a spot colour by name: a small text file holds a /DeviceCMYK array, and the
 * lookup turns its parts into a 24-bit colour or gives no value. The fixture points VQ_DATA_ROOT
 * at a temporary folder before each test, so the folder the lookup uses and the files the tests
 * write lie below it. The tests cover the conversion, malformed contents, the read limit, refused
 * names and entries that are not regular files.
 */
#include "shell/base/spot_color.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/tests/test_support.h"

namespace vq::shell {
namespace {

class SpotColorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* previous = std::getenv("VQ_DATA_ROOT"))
            saved = previous;
        ::setenv("VQ_DATA_ROOT", root.path().c_str(), 1);
        // Must follow the setenv, because the folder's path is derived from the data root.
        std::filesystem::create_directories(SpotColorFolder());
    }
    void TearDown() override
    {
        // A variable that was unset and one that was set but empty both leave `saved` empty;
        // either way it is unset here.
        if (saved.empty())
            ::unsetenv("VQ_DATA_ROOT");
        else
            ::setenv("VQ_DATA_ROOT", saved.c_str(), 1);
    }
    void Write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

    platform::test::TempDir root;
    std::string saved;
};

TEST_F(SpotColorTest, TheFolderIsBelowTheDataRootInLowerCase)
{
    EXPECT_EQ(SpotColorFolder(), root.path() / "rip" / "setups" / "spotcolor");
}

TEST_F(SpotColorTest, CMYKPartsBecomeTheColourOfTheRemainder)
{
    // Red is the low byte and blue the high one. Yellow 0.5 leaves 127.5 of 255 for blue, which
    // rounds up to 128, or 0x80.
    Write(SpotColorFolder() / "Pantone 185", "<< /DeviceCMYK [0 1 0.5 0] /Name (x) >>");
    EXPECT_EQ(LookupSpotColor("Pantone 185"), 0x8000FFu);  // red 255, green 0, blue 128
    // The array has five numbers; the fifth takes no part in the result.
    Write(SpotColorFolder() / "Deep", "<<\n/DeviceCMYK [0.2 0 0 0.9 0.5]\n>>");
    // Black added to each part, held at 255.
    EXPECT_EQ(LookupSpotColor("Deep"), SpotColorFromCMYK(0.2f, 0, 0, 0.9f));
    // Red: 0.2 + 0.9 is held at 1, leaving 0. Green and blue: 1 - 0.9 leaves 25.5 of 255, rounded
    // to 26, or 0x1A.
    EXPECT_EQ(SpotColorFromCMYK(0.2f, 0, 0, 0.9f), 0x1A1A00u);
    EXPECT_EQ(SpotColorFromCMYK(0, 0, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(SpotColorFromCMYK(1, 1, 1, 1), 0u);
}

TEST_F(SpotColorTest, OtherContentGivesNoColour)
{
    const char* contents[] = {
        "",
        "[0 1 0 0]",
        "<< /DeviceRGB [0 1 0 0] >>",
        "<< /DeviceCMYK [0 1 0] >>",
        "<< /DeviceCMYK [0 1.5 0 0] >>",
        "<< /DeviceCMYK [0 -1 0 0] >>",
        "<< /DeviceCMYK [0 (1) 0 0] >>",
        "<< /DeviceCMYK 1 >>",
    };
    for (const char* text : contents) {
        Write(SpotColorFolder() / "Odd", text);
        EXPECT_FALSE(LookupSpotColor("Odd").has_value()) << text;
    }
}

TEST_F(SpotColorTest, OnlyTheFirst1024BytesAreRead)
{
    const std::string dict = "<< /DeviceCMYK [1 0 0 0] >>";
    // A file longer than the limit is cut, not refused: the 27-byte dictionary lies whole within
    // the part that is read.
    Write(SpotColorFolder() / "Early", dict + std::string(5000, ' '));
    EXPECT_EQ(LookupSpotColor("Early"), 0xFFFF00u);
    // Cut after "<< /DeviceCMYK [1 0": two numbers only.
    Write(SpotColorFolder() / "Late", std::string(1024 - 19, ' ') + dict);
    EXPECT_FALSE(LookupSpotColor("Late").has_value());
}

TEST_F(SpotColorTest, NamesThatLeaveTheFolderAreRefused)
{
    Write(root.path() / "secret", "<< /DeviceCMYK [1 0 0 0] >>");
    std::filesystem::create_directories(SpotColorFolder() / "sub");
    Write(SpotColorFolder() / "sub" / "x", "<< /DeviceCMYK [1 0 0 0] >>");
    // Three steps up from rip/setups/spotcolor is the data root, so "../../../secret" names the
    // valid file written above. "a..b" stays in the folder but is refused for its two dots, and
    // the last name needs its explicit length to keep the zero byte inside it.
    const std::string names[] = {"", "../../../secret", "..", "sub/x", "sub\\x", "a..b", std::string("x\0y", 3)};
    for (const std::string& name : names) {
        EXPECT_FALSE(IsSpotColorName(name)) << name;
        EXPECT_FALSE(LookupSpotColor(name).has_value()) << name;
    }
    EXPECT_TRUE(IsSpotColorName("Pantone 185 C"));
    EXPECT_TRUE(IsSpotColorName(".hidden"));
}

TEST_F(SpotColorTest, OnlyARegularFileIsReadAndNothingBlocks)
{
    // The link's target holds a valid colour, so "Link" gives no value only if the link itself is
    // refused.
    Write(root.path() / "target", "<< /DeviceCMYK [1 0 0 0] >>");
    std::filesystem::create_symlink(root.path() / "target", SpotColorFolder() / "Link");
    std::filesystem::create_directory(SpotColorFolder() / "Folder");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo((SpotColorFolder() / "Pipe").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    for (const char* name : {"Link", "Folder", "Pipe", "Missing"})
        EXPECT_FALSE(LookupSpotColor(name).has_value()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vq::shell
