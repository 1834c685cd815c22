// The page document without windows: opening, the line buffer and its window, the status
// texts and the factors.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <string>
#include <vector>

#include "leafscope/leafscope_doc.h"
#include "leafscope/page_selection.h"
#include "leafscope/status_text.h"
#include "leafscope/viewer_profile.h"
#include "page_files.h"
#include "viewer_fixture.h"

namespace vq::leafscope {
namespace {

using test::Greys;

// Tests write a page to a file, let the document paint it and compare greys with the source page.
// The document's messages reach the fixture's list only where a test connects the signal.
class LeafscopeDocTest : public test::ViewerTest {
protected:
    // Stored uncompressed, with the same resolution on both axes. The expectation does not stop
    // the test, so a failed write also shows up later as a failed open.
    std::string write_tiff(const std::string& name, const kz::testing::TestPage& page, int resolution = 1200)
    {
        auto image = harness::testing::tiff_image_from_page(page);
        image.compression = 1;
        image.xResolution = image.yResolution = static_cast<float>(resolution);
        EXPECT_TRUE(harness::testing::write_tiff_file(dir / name, image, false));
        return (dir / name).string();
    }

    // The document's drawing of the page lines first .. first + count - 1 as greys.
    static Greys drawn(CLeafscopeDoc& doc, int first, int count)
    {
        QImage canvas(doc.Width(), doc.Height(), QImage::Format_RGB32);
        // Red becomes grey 87 in qGray, neither the black nor the white of a bilevel page, so a
        // pixel that Draw leaves untouched fails the comparison.
        canvas.fill(Qt::red);
        QPainter painter(&canvas);
        // The rectangle is in page lines and the canvas is as tall as the page, so line y is read
        // back at row y even when drawing starts in the middle.
        EXPECT_TRUE(doc.Draw(painter, QRect(0, first, doc.Width(), count)));
        painter.end();
        Greys g{doc.Width(), count, {}};
        for (int y = first; y < first + count; ++y)
            for (int x = 0; x < doc.Width(); ++x)
                g.pixels.push_back(static_cast<uint8_t>(qGray(canvas.pixel(x, y))));
        return g;
    }

    // Greys hold one byte per pixel without row padding, so line n starts at n times the width.
    // The caller keeps first + count within the page.
    static Greys lines_of(const Greys& page, int first, int count)
    {
        return Greys{page.width, count,
                     std::vector<uint8_t>(page.pixels.begin() + static_cast<ptrdiff_t>(first) * page.width,
                                          page.pixels.begin() + static_cast<ptrdiff_t>(first + count) * page.width)};
    }

    std::vector<std::string> messages;
};

// The same document opens the file three times, so this also covers opening over a page that is
// already open.
TEST_F(LeafscopeDocTest, OpensThePathBeforeItsSemicolonAndTellsTheFrame)
{
    const auto page = kz::testing::make_random_page(300, 200, 4);
    const std::string path = write_tiff("page one.tif", page);
    CLeafscopeDoc doc;
    std::vector<std::string> frame;
    QObject::connect(&doc, &CLeafscopeDoc::resolutionChanged, [&](int x, int y) {
        frame.push_back("res " + std::to_string(x) + " " + std::to_string(y));
    });
    QObject::connect(&doc, &CLeafscopeDoc::sizeChanged, [&](int w, int h) {
        frame.push_back("size " + std::to_string(w) + " " + std::to_string(h));
    });
    // A semicolon or a tab ends the path, while the blank inside "page one.tif" belongs to it.
    for (const char* tail : {";2", "\tpage 2", ""}) {
        frame.clear();
        ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(path + tail))) << tail;
        EXPECT_EQ(doc.Title(), "page one");
        EXPECT_EQ(doc.PathName().toStdString(), path);
        EXPECT_TRUE(doc.BufferIsMapped());
        EXPECT_EQ(doc.RowsHeld(), 200);
        // The order matters: size and resolution are first reset to zero, then the resolution is
        // sent before the size. The first open sends the zeros too, though no page was open
        // before.
        EXPECT_EQ(frame, (std::vector<std::string>{"size 0 0", "res 0 0", "res 1200 1200", "size 300 200"}));
    }
    const Greys want = test::greys_of(page);
    EXPECT_EQ(drawn(doc, 0, 200).pixels, want.pixels);
    EXPECT_EQ(drawn(doc, 57, 31).pixels, lines_of(want, 57, 31).pixels);
}

TEST_F(LeafscopeDocTest, PagesThatDoNotOpenShowTheNameAndTheTiffReason)
{
    // 5000 bytes is more than the 4096-byte FAX header, so the file is not refused just for being
    // short.
    harness::testing::write_file(dir / "junk.fax", std::vector<uint8_t>(5000, 'x'));
    // Starts from a bilevel page and turns it into 8-bit RGB: 16 by 16 pixels of three samples
    // need 768 bytes, so the rows are replaced along with the tags.
    auto rgb = harness::testing::tiff_image_from_page(kz::testing::make_random_page(16, 16, 1));
    rgb.bitsPerSample = 8;
    rgb.samplesPerPixel = 3;
    rgb.photometric = 2;
    rgb.compression = 1;
    rgb.rows.assign(16 * 16 * 3, 0x80);
    ASSERT_TRUE(harness::testing::write_tiff_file(dir / "colour.tif", rgb, false));
    const struct {
        std::string path;
        std::string text;
    } cases[] = {{(dir / "missing.tif").string(), "Open failed"},
                 {(dir / "junk.fax").string(), "Open failed"},
                 {(dir / "colour.tif").string(), "Unsupported TIFF format"}};
    for (const auto& c : cases) {
        CLeafscopeDoc doc;
        QObject::connect(&doc, &CLeafscopeDoc::message, [&](const QString& t) { messages.push_back(t.toStdString()); });
        messages.clear();
        EXPECT_FALSE(doc.OnOpenDocument(QString::fromStdString(c.path + ";1")));
        // The message names the path without the ";1" that was passed in.
        EXPECT_EQ(messages, std::vector<std::string>{c.path + ": " + c.text});
        EXPECT_FALSE(doc.IsOpen());
        EXPECT_EQ(doc.RowsHeld(), 0);
        messages.clear();
        // After a failed open the document counts as closed, so a request for lines gets its own
        // message instead of touching a buffer.
        EXPECT_FALSE(doc.LoadLines(0, 1));
        EXPECT_EQ(messages, std::vector<std::string>{"Image file is not open"});
    }
}

TEST_F(LeafscopeDocTest, AHeapWindowSlidesForwardAndRewindsToGoBack)
{
    const auto page = kz::testing::make_random_page(32, 10001, 9);
    const std::string path = write_tiff("tall.tif", page);
    CLeafscopeDoc doc;
    // A line of 32 pixels takes 4 bytes, so this budget of 32000 bytes equals 8000 lines. The
    // window is expected to hold half of that, 4000.
    doc.SetLineBufferPolicy({false, uint64_t{2} * 4000 * 4});
    ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(path)));
    ASSERT_EQ(doc.BytesPerLine(), 4);
    ASSERT_EQ(doc.RowsHeld(), 4000);
    EXPECT_FALSE(doc.BufferIsMapped());
    const Greys want = test::greys_of(page);

    EXPECT_EQ(drawn(doc, 9000, 100).pixels, lines_of(want, 9000, 100).pixels);
    EXPECT_EQ(doc.WindowStart(), 6001);
    EXPECT_EQ(doc.LastLineRead(), 9099);
    // Lines still held are used as they are; going back rewinds and decodes from the top.
    EXPECT_EQ(drawn(doc, 7000, 10).pixels, lines_of(want, 7000, 10).pixels);
    EXPECT_EQ(doc.WindowStart(), 6001);
    EXPECT_EQ(drawn(doc, 0, 1).pixels, lines_of(want, 0, 1).pixels);
    EXPECT_EQ(doc.WindowStart(), 0);
    EXPECT_EQ(doc.LastLineRead(), 0);
    // A window moved forward keeps the lines it already holds.
    EXPECT_EQ(drawn(doc, 3990, 20).pixels, lines_of(want, 3990, 20).pixels);
    EXPECT_EQ(doc.WindowStart(), 3990 - (4000 - 20) / 2);

    CLeafscopeDoc tooSmall;
    QObject::connect(&tooSmall, &CLeafscopeDoc::message, [&](const QString& t) { messages.push_back(t.toStdString()); });
    // Four bytes equal a single line of this page, and the open must still fail and leave neither
    // a title nor an open page.
    tooSmall.SetLineBufferPolicy({false, 4});
    EXPECT_FALSE(tooSmall.OnOpenDocument(QString::fromStdString(path)));
    EXPECT_EQ(messages, std::vector<std::string>{"Unable to allocate bitmap"});
    EXPECT_EQ(tooSmall.Title(), "");
    EXPECT_FALSE(tooSmall.IsOpen());
}

TEST_F(LeafscopeDocTest, ATempFolderThatCannotHoldThePageFallsBackToTheHeap)
{
    const std::string path = write_tiff("page.tif", kz::testing::make_random_page(64, 50, 2));
    const char* before = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", (dir / "no such folder").c_str(), 1);
    CLeafscopeDoc doc;
    const bool opened = doc.OnOpenDocument(QString::fromStdString(path));
    // Restored before the assertion, since a failing ASSERT leaves the test at once and would pass
    // the bad folder on to later tests. A variable that was unset is removed again, not set to
    // empty.
    before ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    ASSERT_TRUE(opened);
    EXPECT_FALSE(doc.BufferIsMapped());
    EXPECT_EQ(doc.RowsHeld(), 50);
    // The mapped file leaves no name behind.
    ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString(path)));
    // The fallback holds for one open: with the folder back, the same document maps its buffer
    // again.
    EXPECT_TRUE(doc.BufferIsMapped());
}

TEST_F(LeafscopeDocTest, ALineThatCannotBeReadIsReportedOnceAndLaterLinesStayBlank)
{
    const auto page = kz::testing::make_random_page(64, 100, 5);
    harness::testing::FaxFileOptions o;
    o.compression = -1;
    auto bytes = harness::testing::make_fax_file(page, o);
    bytes.resize(4096 + 37 * 8);
    harness::testing::write_file(dir / "cut.fax", bytes);
    CLeafscopeDoc doc;
    QObject::connect(&doc, &CLeafscopeDoc::message, [&](const QString& t) { messages.push_back(t.toStdString()); });
    ASSERT_TRUE(doc.OnOpenDocument(QString::fromStdString((dir / "cut.fax").string())));
    const Greys got = drawn(doc, 0, 100);
    const Greys want = test::greys_of(page);
    // Raised while drawing, the message is shown once the drawing is over.
    EXPECT_TRUE(messages.empty());
    // Runs the event loop by hand, as the queued message is delivered there.
    QCoreApplication::processEvents();
    ASSERT_EQ(messages.size(), 1u);
    // Pins the start of the message with its line number and leaves the reason after it open.
    EXPECT_EQ(messages[0].rfind("error at line 37: ", 0), 0u) << messages[0];
    EXPECT_EQ(lines_of(got, 0, 37).pixels, lines_of(want, 0, 37).pixels);
    // The 63 lines from the failed one on are painted white, so they differ from both the red
    // canvas and stale buffer contents.
    EXPECT_EQ(lines_of(got, 37, 63).pixels, std::vector<uint8_t>(64 * 63, 255));
    drawn(doc, 50, 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(LeafscopeDocTest, LinesPerUpdateOfZeroBecomesOneInTheProfile)
{
    ASSERT_TRUE(WriteProfileInt("App", "Lines Per Update", 0));
    CLeafscopeDoc doc;
    EXPECT_EQ(doc.LinesPerUpdate(), 1);
    // The default of -5 would show if the key were missing, so a 1 here proves that the corrected
    // value was written back.
    EXPECT_EQ(GetProfileInt("App", "Lines Per Update", -5), 1);
    doc.SetLinesPerUpdate(2147483647);
    // A new document reads the value from the profile, so the setter must have stored it, and
    // without an upper cap.
    EXPECT_EQ(CLeafscopeDoc().LinesPerUpdate(), 2147483647);
}

TEST(LeafscopeFactors, PrintingAndReducedViewFactorsStayWithinTheEngine)
{
    const struct {
        int size, available, factor;
    } printing[] = {{100, 50, 2}, {299, 100, 2}, {300, 100, 4}, {499, 100, 4}, {500, 100, 8},
                    {900, 100, 16}, {24800, 100, 248}, {1000000, 10, 248}, {50, 0, 248}};
    // The results fit the whole quotient raised to the next engine factor: 299 on 100 gives 2, 300
    // gives 3 and so 4, 500 gives 5 and so 8, 900 gives 9 and so 16. No room at all gives the
    // largest factor.
    for (const auto& c : printing)
        EXPECT_EQ(ChooseFactor(c.size, c.available), c.factor) << c.size << " on " << c.available;

    // Half the screen is 512 wide: 4000 needs 8 across and 6000 on 768 needs 8 down. The small
    // page below needs 1 and is raised to 8; the huge one is cut to 248.
    EXPECT_EQ(ScaledViewFactor(4000, 6000, 1024, 768), 8);
    EXPECT_EQ(ScaledViewFactor(300, 300, 1024, 768), 8);
    EXPECT_EQ(ScaledViewFactor(9000, 6000, 1024, 768), 24);
    EXPECT_EQ(ScaledViewFactor(1 << 20, 2000000000, 1024, 768), 248);

    // 7.5 rounds away from zero on both sides, and a zero divisor gives -1 instead of a trap.
    EXPECT_EQ(MulDiv(5, 3, 2), 8);
    EXPECT_EQ(MulDiv(-5, 3, 2), -8);
    EXPECT_EQ(MulDiv(7, 1, 0), -1);
}

TEST(LeafscopeStatusText, EveryUnitInItsFormatAndZeroWithoutResolution)
{
    // 4000 pixels at 1200 are 3.33 inches or 84.7 mm. The rows with 1200 and 600 show that the
    // axes are converted separately, and the pixel row without resolution keeps its numbers.
    const struct {
        int units, xRes, yRes;
        const char* position;
        const char* size;
    } cases[] = {
        {kMillimetres, 1200, 1200, "left=12.7 top=25.4", "width=84.7 depth=127.0"},
        {kInches, 1200, 600, "left=0.50 top=2.00", "width=3.33 depth=10.00"},
        {kPixels, 1200, 600, "left=600 top=1200", "width=4000 depth=6000"},
        {kPoints, 1200, 1200, "left=36 top=72", "width=241 depth=361"},
        {kInches, 0, 0, "left=0.00 top=0.00", "width=0.00 depth=0.00"},
        {kMillimetres, 0, -1, "left=0.0 top=0.0", "width=0.0 depth=0.0"},
        {kPoints, 0, 0, "left=0 top=0", "width=0 depth=0"},
        {kPixels, 0, 0, "left=600 top=1200", "width=4000 depth=6000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PositionText(c.units, 600, 1200, c.xRes, c.yRes), c.position) << c.units;
        EXPECT_EQ(SizeText(c.units, 4000, 6000, c.xRes, c.yRes), c.size) << c.units;
    }
    EXPECT_EQ(ResolutionText(2400, 1200), "Res  X=2400 Y=1200");
}

TEST(LeafscopePageSelection, CommandLinesAndTheOpenDialogsPreselectedPair)
{
    const struct {
        const char* line;
        const char* page;  // null: none
    } lines[] = {{"", nullptr},
                 {"-e", nullptr},
                 {"/E", nullptr},
                 {"/e /export/pages/x.tif", nullptr},
                 {"-Embedding", nullptr},
                 {"/Embedding", nullptr},
                 {"/tmp/a b;c.fax", "/tmp/a b;c.fax"},
                 {"-x", "-x"},
                 // A path under a folder beginning with "e" is no switch.
                 {"/export/pages/x.tif", "/export/pages/x.tif"},
                 {"/etc/pages/a b.fax", "/etc/pages/a b.fax"},
                 {"/Export/x.tif", "/Export/x.tif"},
                 {"/e/x.tif", "/e/x.tif"},
                 {"-ex.tif", "-ex.tif"},
                 {"/Embedding/x.tif", "/Embedding/x.tif"}};
    for (const auto& c : lines) {
        const auto page = CommandLinePage(c.line);
        EXPECT_EQ(page.has_value(), c.page != nullptr) << c.line;
        // EXPECT does not stop the test, so this guard keeps an unexpected empty result from being
        // dereferenced.
        if (page && c.page) {
            EXPECT_EQ(*page, c.page);
        }
    }
    // A later start hands over its page made absolute against its own folder, which may
    // begin as a switch does.
    const struct {
        const char* line;
        const char* folder;
        const char* handed;
    } handed[] = {{"rel.tif", "/data/run", "/data/run/rel.tif"},
                  {"sub/a b.fax", "/export/pages", "/export/pages/sub/a b.fax"},
                  {"/tmp/a b;c.fax", "/data/run", "/tmp/a b;c.fax"},
                  {"-x", "/data/run", "/data/run/-x"},
                  {"/export/pages/x.tif", "/data/run", "/export/pages/x.tif"},
                  {"/Etc/x.fax", "/data/run", "/Etc/x.fax"},
                  {"-E x.tif", "/data/run", ""},
                  {"-e", "/data/run", ""},
                  {"", "/data/run", ""}};
    // The switch is recognised in the line as typed, before the folder is put in front: "-E x.tif"
    // hands over nothing, while "sub/a b.fax" under /export/pages stays a page.
    for (const auto& c : handed)
        EXPECT_EQ(HandedOverPage(c.line, c.folder), c.handed) << c.line;
    const struct {
        const char* filter;
        int pair;
    } pairs[] = {{"*.TIF", 4}, {"*.fax", 1}, {"*.f", 2}, {"*.*", 5}, {"*.xyz", 0}, {"", 0}};
    // Pairs count from 1, and 0 means that no pair matches. "*.f" finds its own pair 2 and is not
    // taken as the start of "*.fax".
    for (const auto& c : pairs)
        EXPECT_EQ(PreselectedPair(kOpenFilter, c.filter), c.pair) << c.filter;
    const auto all = FilterPairs(kOpenFilter);
    ASSERT_EQ(all.size(), 5u);
    // Indices here count from 0, so this is pair 3; its description keeps the blanks around it.
    EXPECT_EQ(all[2].description, " Low Res *.low ");
    EXPECT_EQ(all[2].pattern, "*.low");
    // A trailing slash does not count as a level, and the result ends in one, so it can be passed
    // in again to climb further.
    EXPECT_EQ(ParentFolder("/data/pages/"), "/data/");
    EXPECT_EQ(ParentFolder("/data/"), "/");
}

}  // namespace
}  // namespace vq::leafscope
