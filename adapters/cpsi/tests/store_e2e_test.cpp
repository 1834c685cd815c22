// Pages of real jobs, rendered by the real engine and stored by the real page store in
// buffered mode (through the test driver psrun), equal pixel for pixel to Ghostscript's
// own TIFF devices on the same job at the same resolution.
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "adapters/cpsi/halftone_screen.h"
#include "adapters/cpsi/tests/store_e2e_paths.h"
#include "platform/tests/test_support.h"

namespace vq::cpsi::test {
namespace {

namespace fs = std::filesystem;
using vq::platform::test::read_text;
using vq::platform::test::run_program;

// A page as rows of samples: 1-bit rows with 1 for ink, 8-bit gray with 0 for black, CMYK
// as it stands. Bits right of the width are cleared.
struct Page {
    uint32_t width = 0, height = 0, samples = 0, bits = 0;
    std::vector<uint8_t> data;
};

std::vector<Page> ReadPages(const fs::path& path)
{
    std::vector<Page> pages;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return pages;
    do {
        Page page;
        uint16_t samples = 1, bits = 1, photometric = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        page.samples = samples;
        page.bits = bits;
        const size_t row = (size_t(page.width) * samples * bits + 7) / 8;
        std::vector<uint8_t> line(std::max<size_t>(row, TIFFScanlineSize(tiff)));
        page.data.resize(row * page.height);
        const bool invert = bits == 1 ? photometric == PHOTOMETRIC_MINISBLACK : photometric == PHOTOMETRIC_MINISWHITE;
        for (uint32_t y = 0; y < page.height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), y, 0) < 0)
                return {};
            uint8_t* out = page.data.data() + y * row;
            std::copy_n(line.data(), row, out);
            if (invert)
                for (size_t i = 0; i < row; ++i)
                    out[i] = static_cast<uint8_t>(~out[i]);
            if (bits == 1 && page.width % 8)
                out[row - 1] &= static_cast<uint8_t>(0xFF00 >> (page.width % 8));
        }
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

// The first differing row, or -1.
long FirstDifference(const Page& a, const Page& b)
{
    if (a.width != b.width || a.height != b.height || a.samples != b.samples || a.bits != b.bits)
        return 0;
    const size_t row = a.data.size() / std::max<uint32_t>(a.height, 1);
    for (uint32_t y = 0; y < a.height; ++y)
        if (!std::equal(a.data.begin() + y * row, a.data.begin() + (y + 1) * row, b.data.begin() + y * row))
            return y;
    return -1;
}


class RenderedPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/store-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        store = base / "store";
        fs::create_directories(store);
        log = base / "log.txt";
        setenv("VQ_RUNTIME_DIR", base.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(base, ec);
        unsetenv("VQ_RUNTIME_DIR");
    }

    // The job through psrun into the page store; the stored files in name order.
    std::vector<fs::path> Store(const fs::path& job, int dpi, std::vector<std::string> options = {})
    {
        std::vector<std::string> args = {(kProgram / "psrun").string(), "--store", store.string(), "--resolution",
                                         std::to_string(dpi)};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(job.string());
        EXPECT_EQ(run_program(args, log), 0) << read_text(log);
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(store))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // Ghostscript's own render of the job.
    std::vector<Page> Reference(const fs::path& job, const char* device, int dpi)
    {
        const fs::path out = base / "reference.tif";
        const int code = run_program({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", std::string("-sDEVICE=") + device,
                              "-r" + std::to_string(dpi), "-o", out.string(), job.string()},
                             log);
        EXPECT_EQ(code, 0) << read_text(log);
        return ReadPages(out);
    }

    void ExpectEqual(const std::vector<fs::path>& files, const std::vector<Page>& reference)
    {
        ASSERT_EQ(files.size(), reference.size()) << read_text(log);
        for (size_t i = 0; i < files.size(); ++i) {
            const std::vector<Page> stored = ReadPages(files[i]);
            ASSERT_EQ(stored.size(), 1u) << files[i];
            EXPECT_EQ(stored[0].width, reference[i].width) << files[i];
            EXPECT_EQ(stored[0].height, reference[i].height) << files[i];
            EXPECT_EQ(FirstDifference(stored[0], reference[i]), -1) << files[i] << " differs from the reference";
        }
    }

    fs::path base, store, log;
};

TEST_F(RenderedPageTest, TheSamplePageAt600DpiEqualsGhostscriptsG4Render)
{
    const fs::path job = kSamples / "sample.ps";
    const std::vector<fs::path> files = Store(job, 600);
    ASSERT_EQ(files.size(), 1u) << read_text(log);
    EXPECT_EQ(files[0].filename(), "j000001p01sk.tif");
    const std::vector<Page> reference = Reference(job, "tiffg4", 600);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(reference[0].width, 4800u);
    EXPECT_EQ(reference[0].height, 6000u);
    ExpectEqual(files, reference);
}

// The engine starts at a lower resolution than the page's: the page still gets the
// transfer and character cache Ghostscript starts a device of its resolution with.
TEST_F(RenderedPageTest, TheSamplePageAt1200DpiEqualsGhostscriptsG4RenderStartedThere)
{
    const fs::path job = kSamples / "sample.ps";
    const std::vector<fs::path> files = Store(job, 1200);
    ASSERT_EQ(files.size(), 1u) << read_text(log);
    const std::vector<Page> reference = Reference(job, "tiffg4", 1200);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(reference[0].width, 9600u);
    ExpectEqual(files, reference);
}

TEST_F(RenderedPageTest, AJobOfThreePagesStoresThreeFilesEachEqualToItsPage)
{
    const fs::path job = kSamples / "three_pages.ps";
    const std::vector<fs::path> files = Store(job, 300);
    ASSERT_EQ(files.size(), 3u) << read_text(log);
    EXPECT_EQ(files[2].filename(), "j000001p03sk.tif");
    ExpectEqual(files, Reference(job, "tiffg4", 300));
}

// Jobs of two page sizes through one engine, at a resolution above the engine's start:
// each page equals Ghostscript's render of its job, whether its job was the first of its
// size or found the display device of that size kept from an earlier job.
TEST_F(RenderedPageTest, JobsThroughOneEngineEachEqualGhostscriptsRender)
{
    const fs::path sample = kSamples / "sample.ps", three = kSamples / "three_pages.ps";
    const std::vector<fs::path> jobs = {sample, three, sample, sample, three};
    std::vector<std::string> earlier;
    for (size_t i = 0; i + 1 < jobs.size(); ++i)
        earlier.push_back(jobs[i].string());
    const std::vector<fs::path> files = Store(jobs.back(), 1200, earlier);
    std::vector<Page> reference;
    for (const fs::path& job : jobs) {
        std::vector<Page> pages = Reference(job, "tiffg4", 1200);
        std::move(pages.begin(), pages.end(), std::back_inserter(reference));
    }
    ASSERT_EQ(reference.size(), 9u);
    ExpectEqual(files, reference);
}

// A CMYK page against Ghostscript's CMYK device.
TEST_F(RenderedPageTest, ACmykPageEqualsGhostscriptsCmykDevice)
{
    const fs::path job = kSamples / "sample.ps";
    const std::vector<fs::path> files = Store(job, 300, {"--color-type", "4"});
    const std::vector<Page> reference = Reference(job, "tiff32nc", 300);
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(reference[0].samples, 4u);
    ExpectEqual(files, reference);
}

// Ghostscript's own 8-bit gray and RGB devices round some tints differently from one
// another (the display device, tiffgray, tiff24nc and pgmraw each differ by one level
// somewhere) and place a few pixels of thin diagonal strokes differently: such pages match
// Ghostscript's TIFF device in geometry, within one level but for a handful of pixels.
TEST_F(RenderedPageTest, GrayAndRgbPagesMatchGhostscriptsDevicesWithinOneLevel)
{
    const struct {
        const char* colorType;
        const char* device;
        uint32_t samples;
    } cases[] = {{"2", "tiffgray", 1}, {"3", "tiff24nc", 3}};
    const fs::path job = kSamples / "sample.ps";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        std::error_code ec;
        fs::remove_all(store, ec);
        fs::create_directories(store);
        const std::vector<fs::path> files = Store(job, 300, {"--color-type", c.colorType});
        const std::vector<Page> reference = Reference(job, c.device, 300);
        ASSERT_EQ(files.size(), 1u) << read_text(log);
        ASSERT_EQ(reference.size(), 1u);
        const std::vector<Page> stored = ReadPages(files[0]);
        ASSERT_EQ(stored.size(), 1u);
        ASSERT_EQ(stored[0].width, reference[0].width);
        ASSERT_EQ(stored[0].height, reference[0].height);
        ASSERT_EQ(stored[0].samples, c.samples);
        ASSERT_EQ(stored[0].bits, 8u);
        size_t apart = 0;
        for (size_t i = 0; i < stored[0].data.size(); ++i)
            apart += std::abs(int(stored[0].data[i]) - int(reference[0].data[i])) > 1;
        EXPECT_LE(apart, 20u * c.samples);
    }
}

// Six-level RGB pages are stored as indices into the file's colour map: each pixel's
// colour there is Ghostscript's RGB render with every component put to the nearest of the
// six levels 0, 51, ..., 255. Its own devices round some tints one level apart (see above),
// which moves a component that lies next to the middle of two levels to either: the level
// of a value within one of the reference's is taken, and a handful of pixels may differ.
TEST_F(RenderedPageTest, SixLevelPagesAreGhostscriptsRgbRenderAtTheNearestLevels)
{
    const fs::path job = kSamples / "colors.ps";
    const std::vector<fs::path> files = Store(job, 300, {"--color-type", "3", "--color-bits", "-6"});
    const std::vector<Page> reference = Reference(job, "tiff24nc", 300);
    ASSERT_EQ(files.size(), 1u) << read_text(log);
    ASSERT_EQ(reference.size(), 1u);
    const std::vector<Page> stored = ReadPages(files[0]);
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].width, reference[0].width);
    ASSERT_EQ(stored[0].height, reference[0].height);
    ASSERT_EQ(stored[0].samples, 1u);
    ASSERT_EQ(stored[0].bits, 8u);

    TIFF* tiff = TIFFOpen(files[0].c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint16_t photometric = 0, *map[3] = {};
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool mapped = TIFFGetField(tiff, TIFFTAG_COLORMAP, &map[0], &map[1], &map[2]) == 1;
    std::vector<uint8_t> colors;  // 256 entries of R G B, 8 bits each
    for (int i = 0; mapped && i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            colors.push_back(static_cast<uint8_t>(map[c][i] >> 8));
    TIFFClose(tiff);
    ASSERT_EQ(photometric, PHOTOMETRIC_PALETTE);
    ASSERT_TRUE(mapped);

    // The nearest level by distance, each level tried.
    const auto nearest = [](uint8_t v) {
        int best = 0;
        for (int level = 0; level <= 255; level += 51)
            if (std::abs(v - level) < std::abs(v - best))
                best = level;
        return best;
    };
    size_t apart = 0, levels[6] = {};
    for (size_t i = 0; i < stored[0].data.size(); ++i) {
        const uint8_t* want = &reference[0].data[3 * i];
        const uint8_t* got = &colors[3 * size_t(stored[0].data[i])];
        bool same = true;
        for (int c = 0; c < 3; ++c) {
            const uint8_t below = want[c] ? want[c] - 1 : 0, above = want[c] < 255 ? want[c] + 1 : 255;
            same = same && (got[c] == nearest(want[c]) || got[c] == nearest(below) || got[c] == nearest(above));
            ++levels[nearest(want[c]) / 51];
        }
        apart += !same;
    }
    EXPECT_LE(apart, 20u);
    // The page uses every level: the test sees the quantiser at work, not paper only.
    for (size_t level : levels)
        EXPECT_GT(level, 0u);
}

// Mirror and negative pages, asked for by the job's page device, against the reference
// flipped and inverted.
TEST_F(RenderedPageTest, MirrorAndNegativePagesEqualTheFlippedAndInvertedReference)
{
    const struct {
        const char* keys;
        bool mirror, negative;
    } cases[] = {{"/MirrorPrint true", true, false}, {"/NegativePrint true", false, true},
                 {"/MirrorPrint true /NegativePrint true", true, true}};
    const std::string body = read_text(kSamples / "tints.ps");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        std::error_code ec;
        fs::remove_all(store, ec);
        fs::create_directories(store);
        const fs::path job = base / "job.ps";
        if (FILE* file = std::fopen(job.c_str(), "wb")) {
            const std::string text = "%!PS\n<< /PageSize [288 360] " + std::string(c.keys) + " >> setpagedevice\n" + body;
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        const std::vector<fs::path> files = Store(job, 300);
        std::vector<Page> reference = Reference(job, "tiffg4", 300);
        ASSERT_EQ(reference.size(), 1u);
        Page& page = reference[0];
        const size_t row = (page.width + 7) / 8;
        for (uint32_t y = 0; y < page.height; ++y) {
            uint8_t* line = page.data.data() + y * row;
            std::vector<uint8_t> turned(row, 0);
            for (uint32_t x = 0; x < page.width; ++x) {
                const uint32_t from = c.mirror ? page.width - 1 - x : x;
                bool ink = line[from >> 3] & (0x80 >> (from & 7));
                if (c.negative)
                    ink = !ink;
                if (ink)
                    turned[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
            std::copy(turned.begin(), turned.end(), line);
        }
        ExpectEqual(files, reference);
    }
}

// Page devices the shell checks: keys it does not know pass, a colour model the setup's
// pixel format cannot give is refused whole with a configurationerror.
TEST_F(RenderedPageTest, PageDeviceRequestsAreCheckedByTheShell)
{
    const struct {
        const char* request;
        bool stored;
    } cases[] = {{"/QZXFileMode 1", true}, {"/ProcessColorModel /DeviceCMYK", false}};
    const std::string body = read_text(kSamples / "tints.ps");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::error_code ec;
        fs::remove_all(store, ec);
        fs::create_directories(store);
        fs::remove(log, ec);
        const fs::path job = base / "job.ps";
        if (FILE* file = std::fopen(job.c_str(), "wb")) {
            const std::string text = "%!PS\n<< /PageSize [288 360] " + std::string(c.request) + " >> setpagedevice\n" + body;
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        const int code = run_program({(kProgram / "psrun").string(), "--store", store.string(), "--resolution", "300",
                                     job.string()},
                                    log);
        const std::string output = read_text(log);
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(store))
            ++files;
        EXPECT_EQ(files, c.stored ? 1u : 0u) << output;
        EXPECT_EQ(code, c.stored ? 0 : 1) << output;
        EXPECT_EQ(output.find("%%[ Error: configurationerror; OffendingCommand: setpagedevice ]%%") != std::string::npos,
                  !c.stored)
            << output;
    }
}

// Page devices set past the procedure that checks them: one set inside save and restore
// (the page after the restore is stored at the page device the restore brought back) and
// one set by the operator itself (caught in its Install).
TEST_F(RenderedPageTest, PageDevicesSetPastTheCheckAreStillInstalled)
{
    const struct {
        const char* request;
        uint32_t height;
    } cases[] = {{"save << /PageSize [144 144] >> setpagedevice restore", 1500},
                 {"<< /PageSize [144 144] >> systemdict /setpagedevice get exec", 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::error_code ec;
        fs::remove_all(store, ec);
        fs::create_directories(store);
        const fs::path job = base / "job.ps";
        if (FILE* file = std::fopen(job.c_str(), "wb")) {
            const std::string text = "%!PS\n<< /PageSize [288 360] >> setpagedevice\n" + std::string(c.request) +
                                     "\n" + read_text(kSamples / "tints.ps");
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        const std::vector<fs::path> files = Store(job, 300);
        const std::vector<Page> reference = Reference(job, "tiffg4", 300);
        ASSERT_EQ(reference.size(), 1u);
        EXPECT_EQ(reference[0].height, c.height);
        ExpectEqual(files, reference);
    }
}

// A page device of Orientation 1: the page is stored turned a quarter counter-clockwise
// (the reference's top-left corner at the bottom left), equal to the reference of the
// unturned job turned the same way. Solid fills only: halftone screens do not turn with
// the page.
TEST_F(RenderedPageTest, APageOfOddOrientationIsStoredTurned)
{
    const std::string body = "0 setgray 20 20 100 50 rectfill 150 200 30 140 rectfill 10 300 270 10 rectfill\n"
                             "showpage\n";
    const fs::path job = base / "job.ps", plain = base / "plain.ps";
    for (const auto& [path, keys] : {std::pair{job, " /Orientation 1"}, std::pair{plain, ""}}) {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string text = "%!PS\n<< /PageSize [288 360]" + std::string(keys) + " >> setpagedevice\n" + body;
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    const std::vector<fs::path> files = Store(job, 300);
    const std::vector<Page> reference = Reference(plain, "tiffg4", 300);
    ASSERT_EQ(files.size(), 1u) << read_text(log);
    ASSERT_EQ(reference.size(), 1u);
    const Page& r = reference[0];
    Page turned{r.height, r.width, 1, 1, {}};
    const size_t rowIn = (r.width + 7) / 8, rowOut = (turned.width + 7) / 8;
    turned.data.assign(rowOut * turned.height, 0);
    for (uint32_t row = 0; row < r.height; ++row)
        for (uint32_t col = 0; col < r.width; ++col)
            if (r.data[row * rowIn + (col >> 3)] & (0x80 >> (col & 7))) {
                const uint32_t y = r.width - 1 - col, x = row;
                turned.data[y * rowOut + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
    ExpectEqual(files, {turned});
}

// Text and rules across the seams of the engine's own bands, portrait and landscape at
// every orientation and a turned page size: each page equals Ghostscript's render of the
// same job, and the same job stored twice gives the same file. Every odd Orientation
// turns the page the same quarter, as Ghostscript's Orientation 1 does.
TEST_F(RenderedPageTest, PagesOfEveryOrientationAreExactAcrossBandSeams)
{
    const struct {
        const char* size;
        int orientation, referenceOrientation, dpi;
    } cases[] = {{"[576 720]", 1, 1, 1200}, {"[720 576]", 1, 1, 1200}, {"[576 720]", 0, 0, 1200},
                 {"[576 720]", 3, 1, 1200}, {"[576 720]", 2, 2, 600},  {"[720 576]", 0, 0, 600},
                 {"[576 720]", 1, 1, 300},  {"[576 720]", 1, 1, 2400}};
    const auto write = [](const fs::path& path, const char* size, int orientation) {
        if (FILE* file = std::fopen(path.c_str(), "wb")) {
            const std::string text =
                "%!PS\n<< /PageSize " + std::string(size) + " /Orientation " + std::to_string(orientation) +
                " >> setpagedevice\n/Helvetica findfont 36 scalefont setfont\n"
                "0 1 13 { 40 mul 20 add dup 40 exch moveto (Seams 0123456789 across bands) show\n"
                "  0.7 setlinewidth 20 exch 5 sub moveto 520 0 rlineto stroke } for\n"
                "10 10 moveto 10 560 lineto stroke showpage\n";
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " /Orientation " + std::to_string(c.orientation) + " at " +
                     std::to_string(c.dpi));
        std::error_code ec;
        fs::remove_all(store, ec);
        fs::create_directories(store);
        const fs::path job = base / "job.ps", reference = base / "reference.ps";
        write(job, c.size, c.orientation);
        write(reference, c.size, c.referenceOrientation);
        const std::vector<fs::path> files = Store(job, c.dpi);
        ExpectEqual(files, Reference(reference, "tiffg4", c.dpi));
        if (c.dpi != 1200 || c.orientation != 1 || files.size() != 1)
            continue;
        const std::vector<Page> first = ReadPages(files[0]);
        fs::remove_all(store, ec);
        fs::create_directories(store);
        const std::vector<fs::path> again = Store(job, c.dpi);
        ASSERT_EQ(again.size(), 1u);
        const std::vector<Page> second = ReadPages(again[0]);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(FirstDifference(first[0], second[0]), -1) << "the second run differs from the first";
    }
}

// The job's own EndPage decides which pages go out: here all but the first of three.
TEST_F(RenderedPageTest, TheJobsEndPageStillDecidesWhichPagesGoOut)
{
    const fs::path job = base / "job.ps";
    if (FILE* file = std::fopen(job.c_str(), "wb")) {
        const std::string text = "%!PS\n<< /EndPage { 0 eq exch 1 ge and } >> setpagedevice\n" +
                                 read_text(kSamples / "three_pages.ps");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    const std::vector<fs::path> files = Store(job, 300);
    std::vector<Page> reference = Reference(job, "tiffg4", 300);
    ASSERT_EQ(reference.size(), 2u);
    ExpectEqual(files, reference);
}


// PDF jobs: a PDF made from the sample jobs by Ghostscript's pdfwrite, submitted by name or
// streamed, goes through the PDF filter and the PDF library into the engine; its pages
// equal Ghostscript's render of the same PDF.
class PdfPageTest : public RenderedPageTest {
protected:
    fs::path MakePdf(const fs::path& source, const char* name)
    {
        const fs::path pdf = base / name;
        const int code = run_program({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o",
                                     pdf.string(), source.string()},
                                    log);
        EXPECT_EQ(code, 0) << read_text(log);
        return pdf;
    }
};

TEST_F(PdfPageTest, PdfPagesSubmittedOrStreamedEqualGhostscriptsG4Render)
{
    const struct {
        const char* sample;
        int dpi;
        bool stream;
    } cases[] = {{"sample.ps", 600, false}, {"three_pages.ps", 300, false}, {"three_pages.ps", 300, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + (c.stream ? " streamed" : " submitted"));
        std::error_code ec;
        fs::remove_all(store, ec);
        fs::create_directories(store);
        fs::remove(log, ec);
        const fs::path pdf = MakePdf(kSamples / c.sample, "job.pdf");
        std::vector<std::string> options;
        if (c.stream)
            options.push_back("--stream");
        const std::vector<fs::path> files = Store(pdf, c.dpi, options);
        const std::vector<Page> reference = Reference(pdf, "tiffg4", c.dpi);
        ASSERT_FALSE(reference.empty());
        ExpectEqual(files, reference);
    }
}

// A PDF cut inside its catalog (nothing to repair it from) and a garbage PDF each end their
// job with a logged error; the job after them still runs.
TEST_F(PdfPageTest, BrokenPdfsFailTheirJobAndTheNextJobRuns)
{
    const fs::path good = MakePdf(kSamples / "sample.ps", "good.pdf");
    const std::string bytes = read_text(good);
    ASSERT_GT(bytes.size(), 1000u);
    const fs::path truncated = base / "truncated.pdf", garbage = base / "garbage.pdf";
    const std::pair<fs::path, std::string> broken[] = {
        {truncated, bytes.substr(0, bytes.find("/Catalog"))},
        {garbage, "%PDF-1.4\n" + std::string(3000, '\x8f') + "\nendobj trailer <</Root 9 0 R>>\n%%EOF\n"}};
    for (const auto& [path, text] : broken) {
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    const int code = run_program({(kProgram / "psrun").string(), "--store", store.string(), "--resolution", "150",
                                 truncated.string(), garbage.string(), good.string()},
                                log);
    const std::string output = read_text(log);
    EXPECT_EQ(code, 1) << output;
    for (const fs::path& path : {truncated, garbage}) {
        EXPECT_NE(output.find("[failed] " + path.string()), std::string::npos) << output;
        // The file as the library names it: "/" before the path.
        EXPECT_NE(output.find("[log] Failed to open PDF file /" + path.string() + " ["), std::string::npos) << output;
    }
    EXPECT_EQ(output.find("[failed] " + good.string()), std::string::npos) << output;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(store))
        files.push_back(entry.path());
    ExpectEqual(files, Reference(good, "tiffg4", 150));
}


// Separated pages: the job asks for separations of a CMYK model and its plate order; each
// plate is stored as a page of its own, equal to the plane of Ghostscript's separation
// device (as 8-bit ink, or screened by the shell's own screening with the job's screen).
class SeparatedPageTest : public RenderedPageTest {
protected:
    static constexpr const char* kJob =
        "%!PS\n<< /PageSize [216 144] /ProcessColorModel /DeviceCMYK /Separations true\n"
        "   /SeparationOrder [/Black /Cyan /Magenta /Yellow] >> setpagedevice\n"
        "60 45 { dup mul exch dup mul add 1 exch sub } setscreen\n"
        "0.2 0.4 0 0.1 setcmykcolor 10 10 150 60 rectfill\n"
        "0.7 0 0.5 0 setcmykcolor 60 40 120 90 rectfill\n"
        "0 0 0 1 setcmykcolor /Helvetica findfont 24 scalefont setfont 20 100 moveto (Plates) show\n"
        "showpage\n";
    // The same page with a spot colorant, its plate last in the plate order.
    static constexpr const char* kSpotJob =
        "%!PS\n<< /PageSize [216 144] /ProcessColorModel /DeviceCMYK /Separations true\n"
        "   /SeparationOrder [/Black /Cyan /Magenta /Yellow /Gold] >> setpagedevice\n"
        "60 45 { dup mul exch dup mul add 1 exch sub } setscreen\n"
        "0.2 0.4 0 0.1 setcmykcolor 10 10 150 60 rectfill\n"
        "[/Separation /Gold /DeviceCMYK { 0 exch dup 0.24 mul exch dup 0.8 mul exch 0.2 mul }] setcolorspace\n"
        "0.8 setcolor 60 40 120 90 rectfill\n"
        "0 0 0 1 setcmykcolor /Helvetica findfont 24 scalefont setfont 20 100 moveto (Plates) show\n"
        "showpage\n";

    // A plate: its colorant and the letter the page store names its file with.
    struct Plate {
        const char* colorant;
        char letter;
    };
    static constexpr Plate kProcess[] = {{"Black", 'k'}, {"Cyan", 'c'}, {"Magenta", 'm'}, {"Yellow", 'y'}};

    // The stored plate with the letter.
    fs::path PlateFile(const std::vector<fs::path>& files, char letter)
    {
        for (const fs::path& file : files)
            if (file.filename() == "j000001p01s" + std::string(1, letter) + ".tif")
                return file;
        return {};
    }

    fs::path WriteJob(const std::string& text)
    {
        const fs::path job = base / "job.ps";
        FILE* file = std::fopen(job.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        return job;
    }

    // Ghostscript's separation device's planes of the job, as ink (0 for none), in the
    // order of `plates`; `maxSpots` as its option when not negative.
    std::vector<Page> Planes(const fs::path& job, int dpi, const std::vector<Plate>& plates, int maxSpots = -1)
    {
        const fs::path out = base / "reference.tif";
        std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffsep",
                                         "-r" + std::to_string(dpi)};
        if (maxSpots >= 0)
            args.push_back("-dMaxSpots=" + std::to_string(maxSpots));
        args.insert(args.end(), {"-o", out.string(), job.string()});
        EXPECT_EQ(run_program(args, log), 0) << read_text(log);
        std::vector<Page> planes;
        for (const Plate& plate : plates) {
            std::vector<Page> plane = ReadPages(base / ("reference(" + std::string(plate.colorant) + ").tif"));
            EXPECT_EQ(plane.size(), 1u) << plate.colorant;
            if (plane.size() != 1 || plane[0].samples != 1 || plane[0].bits != 8)
                return {};
            for (uint8_t& v : plane[0].data)  // the device's planes have 0 for full ink
                v = static_cast<uint8_t>(255 - v);
            planes.push_back(std::move(plane[0]));
        }
        return planes;
    }

    // The stored 8-bit plates equal the planes, plate by plate.
    void ExpectGrayPlates(const std::vector<fs::path>& files, const std::vector<Plate>& plates,
                          const std::vector<Page>& planes)
    {
        ASSERT_EQ(files.size(), plates.size()) << read_text(log);
        ASSERT_EQ(planes.size(), plates.size());
        for (size_t i = 0; i < plates.size(); ++i) {
            SCOPED_TRACE(plates[i].colorant);
            const fs::path file = PlateFile(files, plates[i].letter);
            std::vector<Page> stored = ReadPages(file);
            ASSERT_EQ(stored.size(), 1u) << file;
            // The stored plate is ink, as the reference now is.
            for (uint8_t& v : stored[0].data)
                v = static_cast<uint8_t>(255 - v);
            EXPECT_EQ(FirstDifference(stored[0], planes[i]), -1) << file;
        }
    }
};

TEST_F(SeparatedPageTest, GrayPlatesEqualGhostscriptsSeparations)
{
    const fs::path job = WriteJob(kJob);
    const std::vector<Plate> plates(std::begin(kProcess), std::end(kProcess));
    ExpectGrayPlates(Store(job, 300, {"--color-type", "2"}), plates, Planes(job, 300, plates));
}

// The 1-bit plates are the planes through the shell's screening with the job's screen: its
// spot function as the engine samples it (16 x 16 over the cell, times 1000, rounded). A
// spot colorant in the plate order gets a plate of its own.
TEST_F(SeparatedPageTest, OneBitPlatesAreTheScreenedSeparations)
{
    ScreenSpec screen{60, 45, 16, {}};
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            const double x = (i + 0.5) / 8 - 1, y = (j + 0.5) / 8 - 1;
            screen.spot.push_back(static_cast<float>(std::floor(1000 * (1 - x * x - y * y) + 0.5)));
        }
    const ThresholdTile tile = MakeThresholdTile(screen, 300, 300);
    std::vector<Plate> withSpot(std::begin(kProcess), std::end(kProcess));
    withSpot.push_back({"Gold", '1'});
    const struct {
        const char* job;
        std::vector<Plate> plates;
    } cases[] = {{kJob, {std::begin(kProcess), std::end(kProcess)}}, {kSpotJob, withSpot}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plates.size());
        std::error_code ec;
        fs::remove_all(store, ec);
        fs::create_directories(store);
        const fs::path job = WriteJob(c.job);
        const std::vector<fs::path> files = Store(job, 300);
        const std::vector<Page> planes = Planes(job, 300, c.plates);
        ASSERT_EQ(files.size(), c.plates.size()) << read_text(log);
        ASSERT_EQ(planes.size(), c.plates.size());
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(c.plates[i].colorant);
            const Page& plane = planes[i];
            Page screened{plane.width, plane.height, 1, 1, {}};
            const size_t row = (plane.width + 7) / 8;
            screened.data.resize(row * plane.height);
            // First pixel in the high bit, as the file has it.
            for (uint32_t y = 0; y < plane.height; ++y)
                ScreenLine(tile, y, plane.data.data() + size_t(y) * plane.width, plane.width,
                           screened.data.data() + y * row);
            const fs::path file = PlateFile(files, c.plates[i].letter);
            const std::vector<Page> stored = ReadPages(file);
            ASSERT_EQ(stored.size(), 1u) << file;
            EXPECT_EQ(FirstDifference(stored[0], screened), -1) << file;
        }
    }
}

// Spot colorants take plates up to the job's MaxSpots (and the four planes the engine keeps
// for them); further ones print through their alternate colours on the process plates, as
// Ghostscript's separation device does with the same MaxSpots. Without a plate order the
// process plates come first, then the spot colorants in the order the page used them.
TEST_F(SeparatedPageTest, MaxSpotsCapsTheSpotPlates)
{
    const std::string body =
        "0.2 0.4 0 0.1 setcmykcolor 10 10 150 60 rectfill\n"
        "[/Separation /Gold /DeviceCMYK { 0 exch dup 0.24 mul exch dup 0.8 mul exch 0.2 mul }] setcolorspace\n"
        "0.8 setcolor 60 40 120 90 rectfill\n"
        "[/Separation /Silver /DeviceCMYK { dup 0.5 mul exch 0 exch 0 exch 0.2 mul }] setcolorspace\n"
        "0.5 setcolor 5 80 50 50 rectfill 0.3 setcolor 100 20 40 30 rectfill\n"
        "showpage\n";
    const Plate gold{"Gold", '1'}, silver{"Silver", '2'};
    const struct {
        const char* request;
        int maxSpots;  // Ghostscript's option for the same page
        std::vector<Plate> spots;
    } cases[] = {{"", 4, {gold, silver}}, {"/MaxSpots 1", 1, {gold}}, {"/MaxSpots 0", 0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::error_code ec;
        fs::remove_all(store, ec);
        fs::create_directories(store);
        const fs::path job = WriteJob("%!PS\n<< /PageSize [216 144] /ProcessColorModel /DeviceCMYK /Separations true " +
                                      std::string(c.request) + " >> setpagedevice\n" + body);
        std::vector<Plate> plates = {{"Cyan", 'c'}, {"Magenta", 'm'}, {"Yellow", 'y'}, {"Black", 'k'}};
        plates.insert(plates.end(), c.spots.begin(), c.spots.end());
        ExpectGrayPlates(Store(job, 300, {"--color-type", "2"}), plates, Planes(job, 300, plates, c.maxSpots));
    }
}

// A plate the job lists for the blank check and leaves empty is not stored; one it marks
// is.
TEST_F(SeparatedPageTest, AnEmptyPlateListedForTheBlankCheckIsSkipped)
{
    std::string text = kJob;
    text.insert(text.find("0.2 0.4 0 0.1"), "/devicesetsepdetails << /Yellow << /IgnoreBlank true >> "
                                            "/Cyan << /IgnoreBlank true >> >> qzxExtCall pop pop pop\n");
    // No yellow anywhere: the second fill is cyan and magenta only.
    text.replace(text.find("0.7 0 0.5 0"), 11, "0.7 0.5 0 0");
    const fs::path job = WriteJob(text);
    const std::vector<fs::path> files = Store(job, 300, {"--color-type", "2"});
    ASSERT_EQ(files.size(), 3u) << read_text(log);
    EXPECT_TRUE(PlateFile(files, 'y').empty());
    EXPECT_FALSE(PlateFile(files, 'c').empty());
}

}  // namespace
}  // namespace vq::cpsi::test
