// oriel's road: a four-separation job stored by sheetbank and imaged through the harness
// onto oriel, its raster files read back against the stored pages (libtiff), its ink-key
// file and thumbnail against an independent reckoning in Python; failing folders and
// writes.
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tiffio.h>

#include "harness/page_file_factory.h"
#include "platform/module.h"
#include "plugins/devices/testing/road_fixture.h"

namespace vq::oriel::test {
namespace {

using namespace vq::devtest;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Lines lie one after another in rows without gaps, so rows.size() is the line length in bytes
// times height, and the tests take offsets and file sizes from that.
struct Raster {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows;  // most significant bit first, 1 = black
};

// A stored page as libtiff reads it, lines padded to 32 bits.
Raster ReadTiff(const fs::path& path)
{
    Raster r;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void. A
    // file that does not open fails the test and gives an empty raster.
    EXPECT_TRUE(tif) << path;
    if (!tif)
        return r;
    // TIFFGetField leaves its output alone when a tag is missing, so this default then stands.
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Rounds up to whole 32-bit words: 1024 pixels take 128 bytes, 1025 pixels take 132.
    const size_t stride = (r.width + 31) / 32 * 4;
    r.rows.assign(stride * r.height, 0);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < r.height; ++y) {
        EXPECT_EQ(TIFFReadScanline(tif, line.data(), y), 1);
        // A TIFF line may be shorter than the padded line; the bytes left over stay 0 from the
        // assign above. Pages with 0 as black are inverted to keep 1 = black, which also sets
        // their padding bits, so the masking after the loop has to clear them.
        for (size_t i = 0; i < line.size() && i < stride; ++i)
            r.rows[y * stride + i] = photometric == PHOTOMETRIC_MINISBLACK ? static_cast<uint8_t>(~line[i]) : line[i];
    }
    TIFFClose(tif);
    // Pixels beyond the width are not the page's.
    if (r.width % 8)
        for (uint32_t y = 0; y < r.height; ++y)
            r.rows[y * stride + r.width / 8] &= static_cast<uint8_t>(0xFF00 >> (r.width % 8));
    return r;
}

// A file that cannot be opened reads as an empty string, so callers check the size or test for
// empty before they trust a comparison.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads up to the next zero byte, so a field's trailing blanks are part of the result. The offset
// must lie within the file, which the first test makes sure of by checking the size before it
// calls this.
std::string HeaderField(const std::string& file, size_t offset)
{
    return std::string(file.c_str() + offset);
}

// Binary PBM also has 1 as black but pads its lines to whole bytes only, so the end of each 32-bit
// line is dropped: at 100 pixels, 13 of the 16 bytes are written.
void WritePbm(const fs::path& path, const Raster& r)
{
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << r.width << " " << r.height << "\n";
    const size_t stride = (r.width + 31) / 32 * 4;
    for (uint32_t y = 0; y < r.height; ++y)
        out.write(reinterpret_cast<const char*>(r.rows.data() + y * stride), static_cast<std::streamsize>((r.width + 7) / 8));
}

class OrielRoad : public RoadFixture {
protected:
    OrielRoad() : RoadFixture("oriel") {}

    void SetUp() override
    {
        // The base goes first because out is built from its folder.
        RoadFixture::SetUp();
        out = folder / "out";
    }

    // A screen page of `cell` stored at 1270 dpi as job `job`.
    fs::path StoreScreen(int cell, int job, int width = 1024, int height = 4000)
    {
        auto page = kz::testing::make_screen_page(width, height, cell);
        page.clear_padding();
        return Store(page, "tiff", job, 1270);
    }

    // Nothing in the fixture makes the destination folder, so the tests also cover its making.
    Settings Destination(const fs::path& to) const
    {
        return {{"/VovaDestinationFolder", to.string()}, {"/OpegbMakeInkKeys", "1"}, {"/OpegbmpMake", "1"}};
    }

    // Runs menu option 0 on the device that imaged the job, so it has to come after Image. The
    // first test finds the ink-key file missing before this call and present after it.
    void GenerateThumbnail()
    {
        plugin::PluginMenuOption option{0};
        EXPECT_EQ(device->DoMenuOption(&option), 1);
    }

    fs::path out;
};

TEST_F(OrielRoad, AFourSeparationJobGivesRastersInkKeysAndAThumbnail)
{
    // The number is the index by which the Python script knows the separation. The extensions
    // below must stay in the same order as this list, since both are read with the same i.
    const std::vector<std::pair<std::string, int>> separations = {
        {"Cyan", 1}, {"Magenta", 2}, {"Yellow", 3}, {"Black", 0}};
    const std::vector<std::string> extensions = {"CYN", "MAG", "YEL", "BLK"};
    std::vector<RoadPage> pages;
    std::vector<fs::path> stored;
    for (size_t i = 0; i < separations.size(); ++i) {
        // The cells are 6, 10, 14 and 18, so the four pages differ and a raster under the wrong
        // extension fails the comparison.
        stored.push_back(StoreScreen(6 + 4 * static_cast<int>(i), 41 + static_cast<int>(i)));
        RoadPage page{harness::PAGE_FILE_TIFF, stored.back()};
        page.jobName = "Brochure_" + separations[i].first + ".tif";
        pages.push_back(page);
    }
    EXPECT_EQ(Image(pages, "Dimension 200", Destination(out)), std::vector<uint16_t>(4, 0)) << notices.texts;

    std::vector<std::string> pbmArgs;
    for (size_t i = 0; i < separations.size(); ++i) {
        const fs::path file = out / ("Brochure_0." + extensions[i]);
        const std::string bytes = ReadAll(file);
        const Raster page = ReadTiff(stored[i]);
        const size_t stride = (page.width + 31) / 32 * 4;
        // For 1024 by 4000 pixels this is 2048 + 128 * 4000 = 514048 bytes. It has to be an
        // ASSERT: the header offsets and the mismatch below, which gets no end for the body, rely
        // on the size.
        ASSERT_EQ(bytes.size(), 2048 + page.rows.size()) << file;
        EXPECT_EQ(HeaderField(bytes, 0), "ORIEL, INC.                    ");
        EXPECT_EQ(HeaderField(bytes, 32), "002048");
        // atoi skips leading blanks and stops at the first character that is no digit, so the
        // padding of these fields is not checked, unlike that of the fields compared as text.
        EXPECT_EQ(std::atoi(HeaderField(bytes, 39).c_str()), static_cast<int>(stride));
        EXPECT_EQ(std::atoi(HeaderField(bytes, 46).c_str()), static_cast<int>(page.height));
        EXPECT_EQ(HeaderField(bytes, 59), "3.00");
        EXPECT_EQ(HeaderField(bytes, 64), "2000");  // 1270 dpi: 50 dots a millimetre
        EXPECT_EQ(HeaderField(bytes, 74), "50  ");
        const std::vector<uint8_t> body(bytes.begin() + 2048, bytes.end());
        const auto differ = std::mismatch(page.rows.begin(), page.rows.end(), body.begin());
        EXPECT_TRUE(differ.first == page.rows.end())
            << file << " differs from its page at line " << (differ.first - page.rows.begin()) / stride;
        const fs::path pbm = folder / (extensions[i] + ".pbm");
        WritePbm(pbm, page);
        // Gives arguments such as "1=" and the path of CYN.pbm.
        pbmArgs.push_back(std::to_string(separations[i].second) + "=" + pbm.string());
    }
    EXPECT_FALSE(fs::exists(out / "Brochure_0.ink")) << "the job is still open";

    GenerateThumbnail();
    ASSERT_TRUE(fs::exists(out / "Brochure_0.ink"));
    ASSERT_TRUE(fs::exists(out / "Brochure_0.BMP"));
    // The script works from the stored pages, not from the rasters the plug-in wrote, so a fault
    // in the rasters cannot hide one in the ink keys. The sizes are 470 by 530 mm in inches.
    std::string command = std::string(VQ_PYTHON3) + " " + ORIEL_EXPECT + " " + (out / "Brochure_0.ink").string() +
                          " " + (out / "Brochure_0.BMP").string() +
                          " --zones 8 --width-in 18.5039 --length-in 20.8661 --dpi 1270";
    for (const std::string& arg : pbmArgs)
        command += " " + arg;
    command += " > " + (folder / "expect.txt").string() + " 2>&1";
    // The script's output and errors both go to expect.txt, so a failure shows its reason here.
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadAll(folder / "expect.txt");
    // Imaging without windows never brings Qt in.
    EXPECT_FALSE(platform::Module::loaded("libQt6Widgets.so.6"));
}

// The two jobs share a name but have different screen cells, so the files can be told apart by
// content as well as by number.
TEST_F(OrielRoad, ASecondJobOfTheSameNameKeepsTheFirstJobsFiles)
{
    RoadPage page{harness::PAGE_FILE_TIFF, StoreScreen(8, 51, 256, 200)};
    page.jobName = "Flyer_Cyan.tif";
    EXPECT_EQ(Image({page}, "oriel 52DI", Destination(out)), std::vector<uint16_t>{0}) << notices.texts;
    // Read before the second job runs, to be compared with the same file afterwards.
    const std::string first = ReadAll(out / "Flyer_0.CYN");
    // A missing file reads as empty, so without this check two missing files would count as equal.
    ASSERT_FALSE(first.empty());

    RoadPage other{harness::PAGE_FILE_TIFF, StoreScreen(12, 52, 256, 200)};
    other.jobName = "Flyer_Cyan.tif";
    EXPECT_EQ(Image({other}, "oriel 52DI", Destination(out)), std::vector<uint16_t>{0}) << notices.texts;
    EXPECT_EQ(ReadAll(out / "Flyer_0.CYN"), first);
    ASSERT_TRUE(fs::exists(out / "Flyer_1.CYN"));
    EXPECT_NE(ReadAll(out / "Flyer_1.CYN"), first);
    // The second job closed the first: its ink keys were written then.
    EXPECT_TRUE(fs::exists(out / "Flyer_0.ink"));
}

TEST_F(OrielRoad, AFolderThatCannotBeMadeIsACreateError)
{
    // A plain file in the middle of the path makes creating the folder fail even for root, which
    // removed permissions would not. The temporary stream closes at the end of the statement, so
    // the file is there before imaging starts.
    std::ofstream(folder / "blocker") << "a file where the folder should be";
    RoadPage page{harness::PAGE_FILE_TIFF, StoreScreen(8, 61, 256, 200)};
    page.jobName = "Poster_Black.tif";
    const auto statuses = Image({page}, "Dimension 400", Destination(folder / "blocker" / "out"));
    // Checked first because the next line reads statuses[0].
    ASSERT_EQ(statuses.size(), 1u) << notices.texts;
    EXPECT_NE(statuses[0], 0) << notices.texts;
    EXPECT_NE(notices.texts.find("create error"), std::string::npos) << notices.texts;
}

TEST_F(OrielRoad, AFailingWriteIsAWriteErrorAndLeavesNoFile)
{
    RoadPage page{harness::PAGE_FILE_TIFF, StoreScreen(8, 71, 2048, 2000)};
    page.jobName = "Poster_Black.tif";
    // The page is stored and the plug-in loaded before the limit is set, so the limit does not
    // reach those steps.
    Load();
    // A file may grow to 64 KB: the page's 512 KB do not fit.
    struct sigaction ignore {};
    struct sigaction previousAction {};
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
    // EFBIG, which is the error the plug-in should report.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limit = before;
    // Only the soft limit is lowered. The hard one stays, so the old value can be put back without
    // privileges.
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The limit and the signal action are restored before the first ASSERT on the result, since a
    // failing ASSERT leaves the test at once and later tests would run under the limit.
    const auto statuses = Image({page}, "Dimension 400", Destination(out));
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);
    ASSERT_EQ(statuses.size(), 1u) << notices.texts;
    EXPECT_NE(statuses[0], 0) << notices.texts;
    EXPECT_NE(notices.texts.find("write error"), std::string::npos) << notices.texts;
    // The part that did fit within 64 KB must be gone too, not left behind as a short raster.
    EXPECT_FALSE(fs::exists(out / "Poster_0.BLK"));
}

}  // namespace
}  // namespace vq::oriel::test
