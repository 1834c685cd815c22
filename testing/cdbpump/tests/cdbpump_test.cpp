/*
 * Runs the cdbpump program as a child process and checks its exit status, its printed text and the
 * film files left by the simulated recorder. The fixture writes a patterned TIFF into the test's
 * folder, runs the command there and lists the films afterwards. One test compares the film with
 * the source rows bit for bit, the other sets recorder faults or bad input and expects a reason
 * and no film. Pages and device settings must be in place before the run, since the child reads
 * them itself.
 */
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace vq::devsim::test {
namespace {

struct Outcome {
    int code = -1;
    std::string out;
};

class CdbpumpTest : public SimFixture {
protected:
    // The shell changes into the test folder first, so page names can be relative, and stderr is
    // merged so that messages from both streams can be searched. The code stays -1 if the pipe
    // cannot be opened or the child ends by a signal.
    Outcome run(const std::string& args)
    {
        Outcome r;
        const std::string command = "cd " + dir_.string() + " && " + VQ_CDBPUMP + " " + args + " 2>&1";
        FILE* p = ::popen(command.c_str(), "r");
        char buffer[512];
        while (p && std::fgets(buffer, sizeof buffer, p))
            r.out += buffer;
        const int status = p ? ::pclose(p) : -1;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    // A 1-bit page with a pattern, written as a G4 TIFF at `dpi`; its rows (1 = black).
    std::vector<uint8_t> write_page(const std::string& name, uint32_t width, uint32_t height, float dpi)
    {
        const size_t row = (width + 7) / 8;
        std::vector<uint8_t> rows(row * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if ((x / 3 + y / 5) % 4 == 0 || x == y)
                    rows[y * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        TIFF* tif = TIFFOpen((dir_ / name).c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        for (uint32_t y = 0; y < height; ++y)
            TIFFWriteScanline(tif, rows.data() + y * row, y, 0);
        TIFFClose(tif);
        return rows;
    }
    std::vector<std::filesystem::path> films(const char* extension) const
    {
        std::vector<std::filesystem::path> out;
        // With the error code a film folder that does not exist gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(film_folder(), ec))
            if (e.path().extension() == extension)
                out.push_back(e.path());
        return out;
    }
};

TEST_F(CdbpumpTest, APageReachesFilmEqualToItsSource)
{
    // A width of 1000 is no multiple of 32, so the page is padded to 1024, and 700 lines need 11
    // bands, which makes the ring of 8 wrap.
    const auto rows = write_page("page.tif", 1000, 700, 2438);
    const Outcome r = run("page.tif");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("cdbpump: page imaged on DorvaneScsiPrinter0: 1024 x 700; film "), std::string::npos) << r.out;
    const auto tifs = films(".tif");
    ASSERT_EQ(tifs.size(), 1u);
    TiffPage film;
    ASSERT_TRUE(read_tiff(tifs[0], &film));
    ASSERT_EQ(film.width, 1024u);
    ASSERT_EQ(film.height, 700u);
    // Source rows are 125 bytes and film rows 128; only the 125 that came from the page are
    // compared.
    for (uint32_t y = 0; y < 700; ++y)
        ASSERT_TRUE(std::equal(rows.begin() + y * 125, rows.begin() + (y + 1) * 125, film.rows.begin() + y * 128)) << y;
}

TEST_F(CdbpumpTest, FailuresSayWhyAndLeaveNoFilm)
{
    write_page("page.tif", 512, 400, 2438);
    write_page("2540.tif", 512, 40, 2540);
    const struct {
        const char* faults;
        const char* args;
        int code;
        const char* says;
    } cases[] = {
        {"media-out block=1", "page.tif", 1, "OutputIdle: -536724992 (0xE0023A00); recorder: failed: media out"},
        {"sense=3/0x0C/0 block=1", "page.tif", 1, "recorder: failed: sense 3/0C/00 at write 1"},
        {"", "2540.tif", 1, "IssueLineworkImageDetails: 0x000057 (resolution 2540 x 2540 dpi)"},
        {"", "--device DorvaneScsiPrinter9 page.tif", 2, "is no SCSI printer"},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so none runs with the faults of the one before.
        set_device("DorvaneScsiPrinter0", "Faults", c.faults);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.faults << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.faults << ": " << r.out;
    }
    // The cases share one film folder, so a single look at the end covers all four runs.
    EXPECT_TRUE(films(".tif").empty());
}

}  // namespace
}  // namespace vq::devsim::test
