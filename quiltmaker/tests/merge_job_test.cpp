// Whole stitch commands through the Stitcher class, each result read back with libtiff and
// compared pixel for pixel with the same layout built from libtiff's own reads.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/com.h"
#include "quiltmaker/stitcher_object.h"
#include "stitch_support.h"

namespace vq::quiltmaker {
namespace {

namespace p = vq::platform;
using namespace test;

// Runs complete XML commands through CStitcher on small generated pages and checks the files that
// come out. Each test writes its input images into a folder of its own, calls Run, and compares
// the result with a page built in memory by pasting, inverting or rotating the same input. Failure
// tests compare the message and check that an existing output is untouched and that no new one
// appears. SetUp points TMPDIR into the test's folder, so NoTemporaryFiles can tell whether a job
// has cleaned up; TearDown removes the whole folder.
class MergeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = TempFolder();
        // The job's temporary files go here, where the tests can see that none is left.
        std::filesystem::create_directory(dir_ / "tmp");
        ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    }
    bool NoTemporaryFiles() const { return std::filesystem::is_empty(dir_ / "tmp"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // S_OK and "" or the failure's HRESULT and message.
    p::HRESULT Run(const std::string& command, std::string& message)
    {
        // A new object for each command, so that no message or sink of an earlier run can affect
        // the result.
        p::ComPtr<CStitcher> stitcher = p::make_com<CStitcher>();
        p::BSTR text = p::bstr_from_ansi(command);
        p::BSTR out = nullptr;
        const p::HRESULT hr = stitcher->Stitch(text, &out);
        message = out ? p::wide_to_ansi(p::bstr_view(out)) : "";
        // Kept apart because a null and an empty BSTR both end up as "" in `message`.
        null_message_ = out == nullptr;
        // Stitch hands over the message, so it is freed here like the command text.
        p::SysFreeString(out);
        p::SysFreeString(text);
        return hr;
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
    bool null_message_ = false;
};

TEST_F(MergeTest, DoubleUpStacksThePageTwiceAndSucceedsWithoutMessage)
{
    const Page page = PatternPage(1000, 800);
    WritePage(Path("page.tif"), page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 2400, 2400);
    std::string message;
    ASSERT_EQ(Run("<stitch Operation=\"DoubleUp\"><Component Path=\"" + Path("page.tif") +
                      "\"/><Component/><Result Path=\"" + Path("out.tif") + "\"/></stitch>",
                  message),
              p::S_OK)
        << message;
    // Success must give no string at all, not just an empty one.
    EXPECT_TRUE(null_message_);
    float xres = 0;
    int compression = 0;
    const Page out = ReadPage(Path("out.tif"), &xres, nullptr, &compression);
    Page expected = Blank(1000, 1600);
    Paste(expected, page, 0, 0);
    Paste(expected, page, 0, 800);
    EXPECT_TRUE(out == expected);
    // The resolution has to come over from the component, and the compression is the one used when
    // the command names none.
    EXPECT_EQ(xres, 2400);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(MergeTest, DoubleUpWithASizeClipsAndSmallComponentsFitInOneStrip)
{
    const Page a = PatternPage(1300, 500, 1);
    const Page b = PatternPage(1300, 500, 5);
    WritePage(Path("a.tif"), a, COMPRESSION_CCITTFAX4);
    // Stored with the opposite photometric value and another compression than a.tif; neither may
    // change what counts as black in the result.
    WritePage(Path("b.tif"), b, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK);
    std::string message;
    // Page b would reach x 2300 and y 930, so 300 columns and 30 lines are cut off by the 2000 by
    // 900 output. The two pages overlap in x 1000 to 1299 and y 430 to 499. The Result element
    // comes first here and last in the test above, so the order must not matter.
    ASSERT_EQ(Run("<stitch Operation=\"DoubleUp\"><Result Path=\"" + Path("out.tif") +
                      "\" Width=\"2000\" Height=\"900\" Compression=\"PACK\"/>"
                      "<Component Path=\"" + Path("a.tif") + "\" XOffset=\"0\" YOffset=\"0\"/>"
                      "<Component Path=\"" + Path("b.tif") + "\" XOffset=\"1000\" YOffset=\"430\" "
                      "Polarity=\"Negative\"/></stitch>",
                  message),
              p::S_OK)
        << message;
    Page expected = Blank(2000, 900);
    Paste(expected, a, 0, 0);
    Paste(expected, Negative(b), 1000, 430);
    int compression = 0;
    EXPECT_TRUE(ReadPage(Path("out.tif"), nullptr, nullptr, &compression) == expected);
    EXPECT_EQ(compression, COMPRESSION_PACKBITS);

    // A page of a few lines sits inside one output strip and is read whole.
    const Page tiny = PatternPage(64, 9, 3);
    WritePage(Path("tiny.tif"), tiny, COMPRESSION_CCITTFAX4);
    // The nine lines land at 61 to 69 and 300 to 308, which leaves most of the output as untouched
    // background. The same file is named twice, so it is open for both components.
    ASSERT_EQ(Run("<stitch Operation=\"DoubleUp\"><Result Path=\"" + Path("out2.tif") +
                      "\" Width=\"100\" Height=\"400\"/><Component Path=\"" + Path("tiny.tif") +
                      "\" XOffset=\"3\" YOffset=\"61\"/><Component Path=\"" + Path("tiny.tif") +
                      "\" XOffset=\"50\" YOffset=\"300\"/></stitch>",
                  message),
              p::S_OK)
        << message;
    Page small = Blank(100, 400);
    Paste(small, tiny, 3, 61);
    Paste(small, tiny, 50, 300);
    EXPECT_TRUE(ReadPage(Path("out2.tif")) == small);
}

TEST_F(MergeTest, TemplateOperationsWithANegativeTemplate)
{
    const Page templ = PatternPage(900, 1300, 4);
    const Page page = PatternPage(600, 400, 2);
    WritePage(Path("t.tif"), templ, COMPRESSION_CCITTFAX4);
    WritePage(Path("p.tif"), page, COMPRESSION_CCITTFAX4);
    std::string message;
    // The size of 5 by 5 must have no effect: the output is expected at the template's own 900 by
    // 1300. The last component has offsets but no path and takes the page of the one before it.
    ASSERT_EQ(Run("<stitch Operation=\"TemplateDoubleUp\"><Result Path=\"" + Path("tdu.tif") +
                      "\" Width=\"5\" Height=\"5\"/><Component Path=\"" + Path("t.tif") +
                      "\" Polarity=\"Negative\"/><Component Path=\"" + Path("p.tif") +
                      "\" XOffset=\"100\" YOffset=\"50\" Operation=\"XOR\"/><Component XOffset=\"100\" "
                      "YOffset=\"700\" Operation=\"XOR\"/></stitch>",
                  message),
              p::S_OK)
        << message;
    // The polarity applies to the template before the pages are combined with it, so the expected
    // page starts from the negative.
    Page expected = Negative(templ);
    for (int y0 : {50, 700})
        for (size_t y = 0; y < page.size(); ++y)
            for (size_t x = 0; x < page[y].size(); ++x)
                expected[y + y0][x + 100] ^= page[y][x];
    EXPECT_TRUE(ReadPage(Path("tdu.tif")) == expected);

    // A single page here, combined with AND.
    ASSERT_EQ(Run("<stitch Operation=\"DoubleBurn\"><Result Path=\"" + Path("db.tif") +
                      "\"/><Component Path=\"" + Path("t.tif") + "\" Polarity=\"Negative\"/><Component Path=\"" +
                      Path("p.tif") + "\" XOffset=\"10\" YOffset=\"20\" Operation=\"AND\"/></stitch>",
                  message),
              p::S_OK)
        << message;
    Page burn = Negative(templ);
    for (size_t y = 0; y < burn.size(); ++y)
        for (size_t x = 0; x < burn[y].size(); ++x) {
            // The 600 by 400 page at offset 10, 20 covers x 10 to 609 and y 20 to 419. Outside it
            // the template must stay as it is, rather than be cleared by an AND with nothing.
            const bool inside = y >= 20 && y < 420 && x >= 10 && x < 610;
            if (inside)
                burn[y][x] &= page[y - 20][x - 10];
        }
    EXPECT_TRUE(ReadPage(Path("db.tif")) == burn);
}

TEST_F(MergeTest, RotatedComponentsAndOutput)
{
    const Page page = PatternPage(330, 210, 6);
    WritePage(Path("p.tif"), page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 600, 600);
    for (int angle : {90, 180, 270}) {
        // As the shell writes it: both components turned, the second the same image below.
        const std::string turn = "\" Rotation=\"" + std::to_string(angle) + "\" Polarity=\"Negative\"/>";
        std::string message;
        // `turn` begins with the quote that closes the Path attribute. The second component has no
        // Path, so substr(1) drops that quote.
        ASSERT_EQ(Run("<stitch Operation=\"DoubleUp\"><Result Path=\"" + Path("r.tif") + "\" Rotation=\"" +
                          std::to_string(angle) + "\"/><Component Path=\"" + Path("p.tif") + turn +
                          "<Component" + turn.substr(1) + "</stitch>",
                      message),
                  p::S_OK)
            << message;
        // The expected page follows the order of the command: each component is turned and
        // inverted, the two are stacked, and the whole is turned again. For 90 degrees, 330 by 210
        // becomes 210 by 330, stacked 210 by 660, and 660 by 210 in the end.
        const Page turned = Negative(Rotate(page, angle));
        Page stacked = Blank(static_cast<int>(turned[0].size()), static_cast<int>(turned.size() * 2));
        Paste(stacked, turned, 0, 0);
        Paste(stacked, turned, 0, static_cast<int>(turned.size()));
        float xres = 0;
        EXPECT_TRUE(ReadPage(Path("r.tif"), &xres) == Rotate(stacked, angle)) << angle;
        // Checked at every angle, since the value has to survive the turning of both the
        // components and the output.
        EXPECT_EQ(xres, 600);
        EXPECT_TRUE(NoTemporaryFiles());
    }
}

TEST_F(MergeTest, FailuresLeaveTheOutputAsItWas)
{
    const Page page = PatternPage(400, 600, 1);
    WritePage(Path("a.tif"), page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 300, 300);
    WritePage(Path("b.tif"), page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 300, 300, 20);
    WritePage(Path("c.tif"), page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 600, 600);
    // The file still opens, so the failure comes from reading its lines and not from opening it,
    // as the expected "Bad read" shows.
    DamageSecondHalf(Path("b.tif"));
    // Known bytes that are no image, so that any write to the output would be noticed.
    WriteFile(Path("out.tif"), "old content");
    std::string message;
    EXPECT_EQ(Run("<stitch Operation=\"DoubleUp\"><Result Path=\"" + Path("out.tif") +
                      "\"/><Component Path=\"" + Path("a.tif") + "\"/><Component Path=\"" + Path("b.tif") +
                      "\"/></stitch>",
                  message),
              p::E_FAIL);
    // Components are counted from 1 in messages, so b.tif is number 2.
    EXPECT_EQ(message, "Merge operation failed: Bad component 2: Bad read.");
    EXPECT_EQ(ReadFile(Path("out.tif")), "old content");

    // The same page at 300 and at 600 dots per inch: only the resolution can be the reason for the
    // refusal.
    EXPECT_EQ(Run("<stitch Operation=\"DoubleUp\"><Result Path=\"" + Path("out.tif") +
                      "\"/><Component Path=\"" + Path("a.tif") + "\"/><Component Path=\"" + Path("c.tif") +
                      "\"/></stitch>",
                  message),
              p::E_FAIL);
    EXPECT_EQ(message, "Merge operation failed: Resolutions do not match.");
    EXPECT_EQ(ReadFile(Path("out.tif")), "old content");

    WriteFile(Path("junk.tif"), "not an image at all");
    // The rotation takes the bad file through the turning of a component, a different path from
    // the plain read above.
    EXPECT_EQ(Run("<stitch Operation=\"DoubleUp\"><Result Path=\"" + Path("out.tif") +
                      "\"/><Component Path=\"" + Path("junk.tif") + "\" Rotation=\"90\"/><Component/></stitch>",
                  message),
              p::E_FAIL);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(message.rfind("Merge operation failed: ", 0), 0u) << message;
    EXPECT_EQ(ReadFile(Path("out.tif")), "old content");
    // Covers all three failed commands at once, since they share the folder.
    EXPECT_TRUE(NoTemporaryFiles());
}

// A component that gives no image names its own fault, not a resolution never read.
TEST_F(MergeTest, AComponentThatIsNoUsableImageSaysWhy)
{
    const Page page = PatternPage(200, 100, 2);
    WritePage(Path("good.tif"), page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 300, 300);
    WriteFile(Path("text.tif"), "not an image at all");
    // A TIFF header whose directory lies past the end of the file.
    WriteFile(Path("nodir.tif"), std::string("II*\0\xF0\xFF\xFF\x0F", 8) + std::string(64, '\0'));
    // A valid TIFF that libtiff itself writes, but with 8 bits per pixel, which the stitcher is
    // expected to refuse. Its resolution equals that of good.tif, so a mismatch cannot be what is
    // reported.
    TIFF* grey = TIFFOpen(Path("grey.tif").c_str(), "w");
    ASSERT_NE(grey, nullptr);
    TIFFSetField(grey, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(grey, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(grey, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(grey, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(grey, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(grey, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(grey, TIFFTAG_YRESOLUTION, 300.0f);
    // One line of 16 pixels at a byte each, written four times.
    std::vector<uint8_t> row(16, 128);
    for (uint32_t y = 0; y < 4; ++y)
        TIFFWriteScanline(grey, row.data(), y, 0);
    TIFFClose(grey);

    // grey.tif appears in both places to show that the number in the message follows the
    // component's position. The "!." is expected as it stands: the error's own text ends in an
    // exclamation mark and the message adds its full stop.
    const struct {
        const char* first;
        const char* second;
        const char* message;
    } cases[] = {
        {"text.tif", "good.tif", "Merge operation failed: Bad component 1: Bad file."},
        {"nodir.tif", "good.tif", "Merge operation failed: Bad component 1: Bad file."},
        {"grey.tif", "good.tif", "Merge operation failed: Bad component 1: Unsupported Tiff type!."},
        {"good.tif", "grey.tif", "Merge operation failed: Bad component 2: Unsupported Tiff type!."},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(Run("<stitch Operation=\"DoubleUp\"><Result Path=\"" + Path("out.tif") + "\"/><Component Path=\"" +
                          Path(c.first) + "\"/><Component Path=\"" + Path(c.second) + "\" XOffset=\"0\" YOffset=\"100\"/></stitch>",
                      message),
                  p::E_FAIL)
            << c.first;
        EXPECT_EQ(message, c.message) << c.first << " " << c.second;
        // No output existed before, so a failed job must not leave even an empty file behind.
        EXPECT_FALSE(std::filesystem::exists(Path("out.tif")));
    }
    EXPECT_TRUE(NoTemporaryFiles());
}

// An output whose strips cannot fit the strip budget is refused before anything is made;
// a result path that can take no file says why.
TEST_F(MergeTest, OutputsThatCannotBeMadeAreRefusedFirst)
{
    const Page page = PatternPage(300, 200, 3);
    WritePage(Path("page.tif"), page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 300, 300);
    // A folder bearing the name of an output file, for the case in which the result path is taken
    // by something that is no file.
    std::filesystem::create_directory(Path("folder.tif"));
    // A line of 50000000 pixels takes 6250000 bytes, so the first case fails on width alone
    // despite its 400 lines. In the second, a line takes 250000000 bytes and the whole image far
    // more than 32 bits can count. The last two have ordinary sizes and fail on the path.
    const struct {
        std::string result;
        const char* size;
        std::string message;
    } cases[] = {
        {Path("wide.tif"), "Width=\"50000000\" Height=\"400\"", "Merge operation failed: No memory."},
        {Path("wide.tif"), "Width=\"2000000000\" Height=\"2000000000\"", "Merge operation failed: No memory."},
        {Path("folder.tif"), "", "Merge operation failed: Unable to create file: " + Path("folder.tif") + " is a folder."},
        {Path("missing") + "/out.tif", "",
         "Merge operation failed: Unable to create file: the folder " + Path("missing") + " does not exist."},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(Run("<stitch Operation=\"DoubleUp\"><Result Path=\"" + c.result + "\" " + c.size +
                          "/><Component Path=\"" + Path("page.tif") + "\"/><Component/></stitch>",
                      message),
                  p::E_FAIL)
            << c.result;
        EXPECT_EQ(message, c.message);
        // Looked at after every case, although only the first two could create it.
        EXPECT_FALSE(std::filesystem::exists(Path("wide.tif")));
    }
    EXPECT_TRUE(NoTemporaryFiles());
}

// The stitched file gets the mode the umask gives, or keeps that of the file it replaces.
TEST_F(MergeTest, TheOutputTakesTheModeTheUmaskGives)
{
    const Page page = PatternPage(120, 80, 4);
    WritePage(Path("page.tif"), page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 300, 300);
    const std::string command = "<stitch Operation=\"DoubleUp\"><Result Path=\"" + Path("out.tif") +
                                "\"/><Component Path=\"" + Path("page.tif") + "\"/><Component/></stitch>";
    // The umask belongs to the whole process, so it is put back at the end. The loop uses only
    // EXPECT checks, which do not leave the test early and skip that.
    const mode_t saved = ::umask(022);
    // A new file starts from 0666: umask 022 leaves 0644 and 027 leaves 0640. In the last case a
    // new file would get 0664, so finding 0600 proves that the mode of the replaced file was kept.
    const struct {
        mode_t umask;
        bool replace;
        std::filesystem::perms expected;
    } cases[] = {
        {022, false, std::filesystem::perms(0644)},
        {027, false, std::filesystem::perms(0640)},
        {002, true, std::filesystem::perms(0600)},  // the replaced file's
    };
    for (const auto& c : cases) {
        // Removes the output of the previous case, whose mode would otherwise be carried over.
        std::filesystem::remove(Path("out.tif"));
        if (c.replace) {
            WriteFile(Path("out.tif"), "old");
            std::filesystem::permissions(Path("out.tif"), std::filesystem::perms(0600));
        }
        ::umask(c.umask);
        std::string message;
        EXPECT_EQ(Run(command, message), p::S_OK) << message;
        EXPECT_EQ(std::filesystem::status(Path("out.tif")).permissions(), c.expected) << std::oct << c.umask;
    }
    ::umask(saved);
}

}  // namespace
}  // namespace vq::quiltmaker
