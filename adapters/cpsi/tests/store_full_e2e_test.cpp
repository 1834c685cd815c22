// A page store whose disk is full, through psrun: the page fails with the store's error,
// the engine goes on, and once there is room again the next job's page is stored.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/cpsi/tests/store_e2e_paths.h"
#include "platform/tests/small_file_system.h"
#include "platform/tests/test_support.h"

namespace vq::cpsi::test {
namespace {

namespace fs = std::filesystem;
using vq::platform::test::read_text;
using vq::platform::test::run_program;
using vq::platform::test::SmallFileSystem;
using vq::platform::test::TempDir;

// A letter page of noise, which no compression makes small.
constexpr const char* kNoisePage = "gsave 612 792 scale /s 150 string def 1 srand\n"
                                   "1200 1600 1 [1200 0 0 -1600 0 1600]\n"
                                   "{ 0 1 149 { s exch rand 255 and put } for s } image grestore\n";

void Write(const fs::path& path, const std::string& text)
{
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

// Pages that do not fit fail their job with "Disk Full", whether the disk fills in the
// middle of the page or at its end, and also when the job catches the failed showpage and
// draws on; the engine is never restarted (it ended on every such page before), no page
// file is left behind, and the small page of the last job is stored whole.
TEST(FullPageStore, PagesThatDoNotFitFailTheirJobAndTheEngineGoesOn)
{
    TempDir base;
    SmallFileSystem store(base / "store", 64 * 1024);
    if (!store.mounted())
        VQ_MOUNT_REFUSED(store.error());
    const fs::path caught = base / "caught.ps", small = base / "small.ps", log = base / "psrun.log";
    std::string caughtJob = "%!PS\n{ ";
    caughtJob += kNoisePage;
    caughtJob += " showpage } stopped pop\n"
                 "0 0 moveto 300 300 lineto stroke 100 100 200 200 rectfill showpage\n";
    Write(caught, caughtJob);
    Write(small, "%!PS\n<< /PageSize [288 144] >> setpagedevice 72 36 144 72 rectfill showpage\n");
    const fs::path sample = kSamples / "sample.ps";

    const int code = run_program({(kProgram / "psrun").string(), "--store", (base / "store").string(), "--resolution",
                                  "300", sample.string(), caught.string(), small.string()},
                                 log);
    const std::string output = read_text(log);
    EXPECT_EQ(code, 1) << output;
    // Each failed job names the store's error before it ends.
    for (const fs::path& job : {sample, caught}) {
        const size_t failed = output.find("[failed] " + job.string());
        ASSERT_NE(failed, std::string::npos) << output;
        const size_t started = output.rfind("[job] " + job.string(), failed);
        EXPECT_NE(output.find("%%[ PrinterError: Disk Full ]%%", started), std::string::npos) << output;
        EXPECT_LT(output.find("%%[ PrinterError: Disk Full ]%%", started), failed) << output;
    }
    EXPECT_EQ(output.find("[failed] " + small.string()), std::string::npos) << output;
    EXPECT_EQ(output.find("interpreter stopped"), std::string::npos) << output;

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(base / "store"))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << output;
    EXPECT_EQ(files[0].filename(), "j000003p01sk.tif");
    TIFF* tiff = TIFFOpen(files[0].c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tiff)));
    bool whole = true;
    for (uint32_t y = 0; y < height && whole; ++y)
        whole = TIFFReadScanline(tiff, line.data(), y, 0) >= 0;
    TIFFClose(tiff);
    EXPECT_EQ(width, 1200u);
    EXPECT_EQ(height, 600u);
    EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace vq::cpsi::test
