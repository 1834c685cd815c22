/*
 * Runs the cardpump program as a child process against simulated devices and checks its exit code,
 * its printed text and the film and sidecar files it leaves. The fixture writes the input pages
 * and firmware files into the test's folder, and each test sets up its device through the fixture
 * before starting the program. Expected films are computed from the rows the page writer returns,
 * and expected controller steps follow from the addresses of the firmware parts.
 */
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace vq::devsim::test {
namespace {

// The code stays -1 unless the program ran and exited normally, so a crash cannot pass for one of
// the statuses 0, 1 or 2.
struct Outcome {
    int code = -1;
    std::string out;
};

// The command goes through the shell, and 2>&1 merges error output into the same text, so tests
// compare both streams as one.
Outcome run(const std::string& args)
{
    std::string command = VQ_CARDPUMP;
    command += ' ';
    command += args;
    command += " 2>&1";
    Outcome r;
    FILE* p = ::popen(command.c_str(), "r");
    char buffer[512];
    // fgets hands long lines over in pieces of up to 511 characters; appending them restores the
    // line.
    while (p && std::fgets(buffer, sizeof buffer, p))
        r.out += buffer;
    const int status = p ? ::pclose(p) : -1;
    // A failed popen leaves the status at -1, which WIFEXITED does not take for a normal exit.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class CardpumpTest : public SimFixture {
protected:
    // A 1-bit page of width x height with a pattern, written as TIFF; its rows (1 = black).
    std::vector<uint8_t> write_page(const std::string& name, uint32_t width, uint32_t height, bool min_is_black)
    {
        // Rounded up to whole bytes: 300 pixels take 38 bytes, whose last 4 bits are padding.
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
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, min_is_black ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1200.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 600.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint8_t> line(row);
        for (uint32_t y = 0; y < height; ++y) {
            for (size_t i = 0; i < row; ++i)
                line[i] = min_is_black ? static_cast<uint8_t>(~rows[y * row + i]) : rows[y * row + i];
            TIFFWriteScanline(tif, line.data(), y, 0);
        }
        TIFFClose(tif);
        return rows;
    }

    std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const auto path = dir_ / name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path.string();
    }

    // A BIX file of parts {address, size}, each byte from its address, then the end record.
    static std::vector<uint8_t> bix_file(const std::vector<std::pair<uint16_t, uint16_t>>& parts)
    {
        std::vector<uint8_t> bix = {0xC2, 0xB4, 0x04, 0x13, 0x86, 0x01, 0x00, 0x00};
        for (const auto& [address, n] : parts) {
            // Each part starts with its size and then its address, both high byte first.
            bix.insert(bix.end(), {uint8_t(n >> 8), uint8_t(n), uint8_t(address >> 8), uint8_t(address)});
            // Byte i is the low 8 bits of address + 3 * i, so a part at 0x0100 begins 00 03 06.
            for (uint16_t i = 0; i < n; ++i)
                bix.push_back(static_cast<uint8_t>(address + i * 3));
        }
        bix.insert(bix.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});
        return bix;
    }
};

// The PCI card and the USB interface (blocks in 16-bit halves) give the same film.
TEST_F(CardpumpTest, APageIsFilmedWithItsMargins)
{
    set_device("BirchmontUSB0", "Model", "usb/PIF");
    for (const std::string device : {"BirchmontSB0", "BirchmontUSB0"})
    for (bool min_is_black : {false, true}) {
        SCOPED_TRACE(device + (min_is_black ? " min-is-black" : ""));
        // Each round expects its film under number 000001, so films of the round before are
        // removed first.
        std::filesystem::remove_all(film_folder());
        const auto rows = write_page("page.tif", 300, 150, min_is_black);
        // The 300 pixels count as a data width of 320, which gives 64 + 320 + 32 = 416 across and
        // 10 + 150 + 5 = 165 lines.
        const Outcome r = run("--device " + device + " --margins 64,32,10,5 " + (dir_ / "page.tif").string());
        ASSERT_EQ(r.code, 0) << r.out;
        const auto film_path = film_folder() / (device + "-000001.tif");
        EXPECT_EQ(r.out, "cardpump: page imaged on " + device + ": 416 x 165; film " + film_path.string() + "\n");
        TiffPage film;
        ASSERT_TRUE(read_tiff(film_path, &film));
        ASSERT_EQ(film.width, 416u);
        ASSERT_EQ(film.height, 165u);
        EXPECT_EQ(film.xres, 1200.0f);
        EXPECT_EQ(film.yres, 600.0f);
        // The page at (64, 10), unexposed margins around it.
        std::vector<uint8_t> expected(52 * 165, 0);
        // Moves each black pixel by the margins into rows of 416 / 8 = 52 bytes: pixel (0, 0)
        // lands in byte 10 * 52 + 8 = 528, bit 0x80. Pixels beyond the 300th stay 0, so padding
        // that reached the film would fail the comparison.
        for (uint32_t y = 0; y < 150; ++y)
            for (uint32_t x = 0; x < 300; ++x)
                if (rows[y * 38 + x / 8] & (0x80 >> (x % 8)))
                    expected[(y + 10) * 52 + (x + 64) / 8] |= static_cast<uint8_t>(0x80 >> ((x + 64) % 8));
        EXPECT_EQ(film.rows, expected);
        EXPECT_EQ(read_text(film_folder() / (device + "-000001.txt")),
                  "job=page.tif\npage=1\npw=416\nph=165\nwindow=64,32,10,5\n"
                  "fills=top:0x00,left:0x00,right:0x00,bottom:0x00\nstatus=ok\n");
    }
}

// Covers failures at three stages: while the raster is sent, at the first setup command and at the
// open. Each must exit with 1 and name its stage in the output.
TEST_F(CardpumpTest, AFailedPageExitsNonZeroWithoutFilm)
{
    write_page("page.tif", 256, 200, false);
    set_device("Birchmont1", "Faults", "io-error line=100");
    Outcome r = run("--device Birchmont1 " + (dir_ / "page.tif").string());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "cardpump: page failed on Birchmont1: OutputIdle: 13 (Couldn't write video data to the PCI "
                     "driver); card: failed: I/O error at line 100; sidecar " +
                         (film_folder() / "Birchmont1-000001.txt").string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(film_folder() / "Birchmont1-000001.tif"));

    set_device("Birchmont1", "Faults", "media-out");
    r = run("--device Birchmont1 " + (dir_ / "page.tif").string());
    EXPECT_EQ(r.code, 1);
    // The text in brackets comes from the query the program sends after a status 4, so this checks
    // that exchange as well.
    EXPECT_NE(r.out.find("Set Resolution: card status 4 (Media out)"), std::string::npos) << r.out;

    set_device("", "Backend", "");
    r = run("--device Birchmont2 " + (dir_ / "page.tif").string());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "cardpump: Birchmont2 does not open: 5 (Imaging start failed because of memory/driver "
                     "problems); VQ_DEBUG=1 shows why\n");
}

TEST_F(CardpumpTest, RefusesWhatItCannotImage)
{
    write_page("page.tif", 256, 20, false);
    const std::string page = (dir_ / "page.tif").string();
    // A left margin of 10 is no multiple of 32, and in the next line a top margin of -20 would
    // leave nothing of a 20-line page.
    EXPECT_EQ(run("--margins 10,0,0,0 " + page).code, 2);
    EXPECT_EQ(run("--margins 0,0,-20,0 " + page).code, 2);
    EXPECT_EQ(run("--device pers9 " + page).code, 2);
    EXPECT_EQ(run(page + " extra").code, 2);
    EXPECT_EQ(run((dir_ / "missing.tif").string()).code, 2);
    // The firmware file need not exist: the device name is refused before the file is used. The
    // next line fails because a page and a firmware file exclude each other.
    EXPECT_EQ(run("--firmware f.bix --device BirchmontSB0").code, 2);
    EXPECT_EQ(run("--firmware f.bix " + page).code, 2);
}

// A whole download onto the simulated FX2: the built-in loader written with 0xA0 while the
// CPU is held, the external parts with 0xA3 while the loader runs, the internal parts last
// with the CPU held again; a file that is no BIX file is refused before any transfer.
TEST_F(CardpumpTest, AFirmwareDownloadGoesThroughTheLoader)
{
    set_device("BirchmontUSB2", "Model", "usb/FX2");
    // Segments at 0x0100 (100 bytes), 0x1F00 (512, across the internal memory's end) and
    // 0x3000 (130), then the end record.
    const std::vector<uint8_t> bix = bix_file({{0x0100, 100}, {0x1F00, 512}, {0x3000, 130}});
    std::vector<uint8_t> not_bix = bix;
    // Changing the first byte alone is enough for the refusal; the expected output then has no
    // controller lines, which shows that nothing was transferred.
    not_bix[0] = 0xC0;
    struct Case {
        const char* name;
        std::string file;
        int code;
        std::string out;
    } cases[] = {
        {"BIX file", write_file("firmware.bix", bix), 0,
         "cardpump: firmware " + (dir_ / "firmware.bix").string() + " downloaded to BirchmontUSB2\n"
         "controller: CPU held\n"
         "controller: 0xA0 0x0000-0x0D7F (3456 bytes) with the CPU held\n"
         "controller: CPU runs the loader\n"
         "controller: 0xA3 0x2000-0x20FF (256 bytes) with the loader running\n"
         "controller: 0xA3 0x3000-0x3081 (130 bytes) with the loader running\n"
         "controller: CPU held\n"
         "controller: 0xA0 0x0100-0x0163 (100 bytes) with the CPU held\n"
         "controller: 0xA0 0x1F00-0x1FFF (256 bytes) with the CPU held\n"
         "controller: CPU runs the new firmware\n"},
        {"no BIX file", write_file("other.bix", not_bix), 1,
         "cardpump: firmware download to BirchmontUSB2 failed: \n"
         "ReadBixFile: Input not BIX file (No C2 record!)\n\a\n"},
    };
    // Both runs use the same interface, and the case name in each check tells which of them
    // failed.
    for (const Case& c : cases) {
        const Outcome r = run("--firmware " + c.file + " --device BirchmontUSB2");
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

// The same road onto the simulated EZ-USB: its program memory ends at 0x1B3F, and the parts
// from 0x2000 on, below and above its registers at 0x7B40-0x7FFF, go to its external memory
// through the loader.
TEST_F(CardpumpTest, AnEzUsbFirmwareDownloadPutsItsExternalPartsThroughTheLoader)
{
    set_device("BirchmontUSB2", "Model", "usb/EZ-USB");
    const std::string file =
        write_file("ezusb.bix", bix_file({{0x0100, 100}, {0x1A00, 0x140}, {0x3000, 130}, {0x8000, 200}}));
    const Outcome r = run("--firmware " + file + " --device BirchmontUSB2");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "cardpump: firmware " + file + " downloaded to BirchmontUSB2\n"
                     "controller: CPU held\n"
                     "controller: 0xA0 0x0000-0x0D7F (3456 bytes) with the CPU held\n"
                     "controller: CPU runs the loader\n"
                     "controller: 0xA3 0x3000-0x3081 (130 bytes) with the loader running\n"
                     "controller: 0xA3 0x8000-0x80C7 (200 bytes) with the loader running\n"
                     "controller: CPU held\n"
                     "controller: 0xA0 0x0100-0x0163 (100 bytes) with the CPU held\n"
                     "controller: 0xA0 0x1A00-0x1B3F (320 bytes) with the CPU held\n"
                     "controller: CPU runs the new firmware\n");
}

}  // namespace
}  // namespace vq::devsim::test
