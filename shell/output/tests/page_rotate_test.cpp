/*
 * Turns and mirrors page files through Page::Rotate and checks what is left on disk and in the
 * Page. A test writes a file into the Active folder, opens a Page on it and calls Rotate, which on
 * success saves a TIFF in rotateFolder, removes the source and points the Page at the new file.
 * The pixels are read back and compared with turn_page applied to the same bitmap in memory.
 * Because a successful turn uses up its source, a test that needs the file again writes or copies
 * it first.
 */
#include <gtest/gtest.h>

#include <tiffio.h>

#include "output_fixture.h"
#include "shell/output/page.h"

namespace vq::shell::test {
namespace {

class PageRotateTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        // Width and height differ, so a quarter turn shows in the size. 300 is no multiple of 32,
        // which is why the test that includes fax files replaces this page with one 320 wide.
        page = make_marked_page(300, 170, 11);
        active = mkdir("Active");
    }
    // The id ends up in the name of the turned file as eight hex digits: 0x2A gives "~0000002a".
    Page open(const fs::path& path, uint32_t id)
    {
        return Page(path.filename().string(), path.parent_path().string(), PAGE_STATUS_NEW, id, "", "", 0, -1,
                    nullptr, "");
    }

    TestPage page;
    fs::path active;
};

struct ProgressCount {
    int decoding = 0;
    int saving = 0;
};

// Needs a ProgressCount as its context. An operation other than PROGRESS_SAVING counts as
// decoding, and returning 0 lets the turn run on to its end.
int count_progress(int, int operation, void* context)
{
    auto* c = static_cast<ProgressCount*>(context);
    (operation == PROGRESS_SAVING ? c->saving : c->decoding)++;
    return 0;
}

TEST_F(PageRotateTest, Turn90MirroredMatchesTheReferenceTurn)
{
    const fs::path path = active / "Job7.tif";
    harness::testing::write_file(path, make_tiff_file(page));
    // The reference is libtiff's reading of the source, turned and mirrored by hand.
    TestPage source;
    // Has to be read before the turn, since Rotate removes the source file.
    ASSERT_TRUE(read_tiff_page(path, source));
    Page p = open(path, 0x2A);
    ProgressCount progress;
    ASSERT_EQ(p.Rotate(90, 1, &count_progress, &progress), 0) << p.GetErrorText();
    EXPECT_EQ(p.GetFileName(), "Job7~0000002a_R90_WR");
    EXPECT_EQ(p.GetFolder(), rotateFolder.string());
    EXPECT_EQ(p.GetPath(), (rotateFolder / "Job7~0000002a_R90_WR").string());
    EXPECT_FALSE(fs::exists(path));  // the old file is gone
    EXPECT_EQ(p.GetRotation(), 90);
    EXPECT_EQ(p.GetWrongReading(), 1);
    EXPECT_EQ(p.m_nImageWidth, 170);
    EXPECT_EQ(p.m_nImageHeight, 300);
    EXPECT_EQ(p.GetFileSize(), fs::file_size(p.GetPath()));
    EXPECT_EQ(p.GetFileType(), PAGE_TYPE_TIFF);
    EXPECT_GT(progress.decoding, 0);
    EXPECT_EQ(progress.saving, 1);

    TestPage turned;
    ASSERT_TRUE(read_tiff_page(p.GetPath(), turned));
    EXPECT_TRUE(same_pixels(turned, turn_page(source, 90, true)));

    // Asked again for the same turn: nothing happens.
    const std::string before = p.GetPath();
    EXPECT_EQ(p.Rotate(90, 1, nullptr, nullptr), 0);
    EXPECT_EQ(p.GetPath(), before);
    // 45 is no quarter turn; the call still returns 0 and the page keeps its file.
    EXPECT_EQ(p.Rotate(45, 0, nullptr, nullptr), 0);
    EXPECT_EQ(p.GetPath(), before);
}

TEST_F(PageRotateTest, EveryTurnOfEveryFileKind)
{
    // The image library takes a fax page as wide as its stored lines (DataWidth, a multiple
    // of 32): a page of that width compares pixel for pixel.
    page = make_marked_page(320, 170, 12);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    harness::testing::FaxFileOptions g4;
    g4.compression = 2000;
    harness::testing::FaxFileOptions jbig;
    jbig.compression = 2001;
    const Case files[] = {
        {"tiff.tif", make_tiff_file(page)},
        {"g4.fax", harness::testing::make_fax_file(page, g4)},
        {"jbig.fax", harness::testing::make_fax_file(page, jbig)},
        {"plate.pgb", harness::testing::make_pgb_file(page)},
    };
    const struct {
        int angle;
        int mirror;
        const char* suffix;
    } turns[] = {{90, 0, "_R90"}, {180, 0, "_R180"}, {270, 0, "_R270"}, {270, 1, "_R270_WR"}, {0, 1, "_WR"}};
    uint32_t id = 1;
    for (const Case& f : files)
        for (const auto& t : turns) {
            SCOPED_TRACE(std::string(f.name) + t.suffix);
            const fs::path path = active / f.name;
            // Written anew for each turn, because the turn before it removed the file.
            harness::testing::write_file(path, f.file);
            Page p = open(path, id);
            ASSERT_EQ(p.Rotate(t.angle, t.mirror, nullptr, nullptr), 0) << p.GetErrorText();
            char expected[64];
            // Ids run from 1 to 20 over four files and five turns, so g4.fax turned by 90 has id 6
            // and becomes "g4~00000006_R90", without its extension.
            std::snprintf(expected, sizeof expected, "%s~%08x%s", fs::path(f.name).stem().c_str(), id, t.suffix);
            EXPECT_EQ(p.GetFileName(), expected);
            TestPage turned;
            ASSERT_TRUE(read_tiff_page(p.GetPath(), turned));
            EXPECT_TRUE(same_pixels(turned, turn_page(page, t.angle, t.mirror != 0)));
            ++id;
        }
}

// Turned sideways, a page exchanges its resolutions, or it would come out at another aspect.
TEST_F(PageRotateTest, ATurnKeepsThePagesAspect)
{
    harness::testing::TiffImage tiff = harness::testing::tiff_image_from_page(page, 0);
    tiff.xResolution = 1200;
    tiff.yResolution = 600;
    harness::testing::FaxFileOptions fax;
    fax.compression = 2000;
    fax.xResolution = 1200;
    fax.yResolution = 600;
    const fs::path tif = active / "wide.tif";
    const fs::path g4 = active / "wide.fax";
    ASSERT_TRUE(harness::testing::write_tiff_file(tif, tiff, false));
    harness::testing::write_file(g4, harness::testing::make_fax_file(page, fax));
    // x and y are the resolutions expected after the turn: 1200 by 600 becomes 600 by 1200 at 90
    // and 270 degrees, and stays as it is at 180.
    const struct {
        fs::path path;
        int angle;
        int mirror;
        double x, y;
    } cases[] = {
        {tif, 90, 0, 600, 1200}, {tif, 270, 1, 600, 1200}, {tif, 180, 0, 1200, 600}, {g4, 90, 0, 600, 1200},
    };
    uint32_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " " + std::to_string(c.angle));
        const fs::path copy = active / ("copy" + std::to_string(id) + c.path.extension().string());
        // Three cases share wide.tif and a turn removes its source, so each case works on a copy
        // of its own.
        fs::copy_file(c.path, copy);
        Page p = open(copy, id++);
        ASSERT_EQ(p.Rotate(c.angle, c.mirror, nullptr, nullptr), 0) << p.GetErrorText();
        EXPECT_EQ(p.m_dXResolution, c.x);
        EXPECT_EQ(p.m_dYResolution, c.y);
        // As an independent reader sees the file.
        TIFF* file = TIFFOpen(p.GetPath().c_str(), "r");
        ASSERT_NE(file, nullptr);
        // libtiff stores these two tags through float pointers, so the variables must not be
        // double. 600 and 1200 are exact in a float, which lets them be compared with EXPECT_EQ.
        float x = 0, y = 0;
        TIFFGetField(file, TIFFTAG_XRESOLUTION, &x);
        TIFFGetField(file, TIFFTAG_YRESOLUTION, &y);
        TIFFClose(file);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// Files of other pages in the Rotate folder are never written over: the turned file takes
// the next free name, and a failed turn leaves no name taken.
TEST_F(PageRotateTest, ATurnNeverWritesOverAFileInTheRotateFolder)
{
    const fs::path path = active / "Job7.tif";
    const std::vector<uint8_t> bytes = make_tiff_file(page);
    const std::vector<uint8_t> other = {'o', 't', 'h', 'e', 'r'};
    // With the plain name and "!1" both taken, the turn has to go on counting to "!2".
    for (const char* taken : {"Job7~0000002a_R90", "Job7~0000002a_R90!1"})
        harness::testing::write_file(rotateFolder / taken, other);
    harness::testing::write_file(path, bytes);
    Page p = open(path, 0x2A);
    ASSERT_EQ(p.Rotate(90, 0, nullptr, nullptr), 0) << p.GetErrorText();
    EXPECT_EQ(p.GetFileName(), "Job7~0000002a_R90!2");
    for (const char* taken : {"Job7~0000002a_R90", "Job7~0000002a_R90!1"})
        EXPECT_EQ(harness::testing::read_file(rotateFolder / taken), other) << taken;
    TestPage turned;
    ASSERT_TRUE(read_tiff_page(p.GetPath(), turned));
    EXPECT_TRUE(same_pixels(turned, turn_page(page, 90, false)));

    // The first turn removed Job7.tif, so the path is free for bytes that are no page. The id 0x2B
    // gives this page a name of its own, whose absence can be checked below.
    harness::testing::write_file(path, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'g', 'e'});
    Page bad = open(path, 0x2B);
    bad.m_nImageWidth = 1;
    EXPECT_NE(bad.Rotate(180, 0, nullptr, nullptr), 0);
    EXPECT_FALSE(fs::exists(rotateFolder / "Job7~0000002b_R180"));
}

TEST_F(PageRotateTest, AFaxPageGetsItsSetupNamedByNumber)
{
    harness::testing::FaxFileOptions o;
    o.compression = 1000;
    o.pset = 7;
    const fs::path path = active / "Job.fax";
    harness::testing::write_file(path, harness::testing::make_fax_file(page, o));
    Page p = open(path, 3);
    ASSERT_EQ(p.Rotate(180, 0, nullptr, nullptr), 0) << p.GetErrorText();
    EXPECT_EQ(p.GetSetup(), "PSet  7");
}

TEST_F(PageRotateTest, AFailedTurnKeepsThePage)
{
    const fs::path path = active / "Job.tif";
    harness::testing::write_file(path, make_tiff_file(page));
    Page p = open(path, 3);
    // The file goes only after the Page was opened, so it is Rotate that runs into the missing
    // source.
    fs::remove(path);
    EXPECT_NE(p.Rotate(90, 0, nullptr, nullptr), 0);
    EXPECT_EQ(p.GetLastErrorCode(), 13u);
    EXPECT_FALSE(p.GetErrorText().empty());
    EXPECT_EQ(p.GetPath(), path.string());
    EXPECT_EQ(p.GetRotation(), 0);

    // A rotation folder that does not exist: the save fails with its own text.
    harness::testing::write_file(path, make_tiff_file(page));
    // The same Page is used again with its source back in place, so the turn can get as far as
    // saving.
    SetRotationFolder((dir / "missing").string());
    const int result = p.Rotate(90, 0, nullptr, nullptr);
    EXPECT_NE(result, 0);
    EXPECT_EQ(p.GetErrorText(), CImg::ErrorText(result));
    // The source may be removed only after a save that worked, so here it must still exist.
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(p.GetPath(), path.string());
}

}  // namespace
}  // namespace vq::shell::test
