// Every card device module end to end through the real programs: the main road's set-up on
// one of the module's device types at the lowest resolution it lists from 300 dpi on, a
// small job that sets its own size sent by eripsend, its film equal to Ghostscript's
// render at that resolution. One row per module (one CTest entry each).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tiffio.h>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace vq::shell::test;

struct ModuleRow {
    const char* module;
    const char* type;
    const char* model;
    int dpi;
    std::vector<std::string> settings;
};

std::ostream& operator<<(std::ostream& out, const ModuleRow& row)
{
    return out << row.module;
}

const ModuleRow kRows[] = {
    {"halyard", "Primesetter 74", "halyard/Primesetter 74", 1200, {}},
    {"gunwale", "Screen FT-R 5055 (PIF)", "gunwale/Screen FT-R 5055 (PIF)", 1000,
     {"/ScreenPunchMode=Enable with RIP Margins", "/ScreenPunchMargin=62.7", "/DischargeMode=Immediate"}},
    {"cutwater", "cutwater 200", "cutwater/cutwater 200", 1016, {"/OpegdelayBetweenJobs=1"}},
    {"bollard", "6294", "bollard/6294", 300, {"/VovaSelPset=1", "/VovaPsetNum=3"}},
    {"tiderow", "DT-R 3100", "tiderow/DT-R 3100", 1200, {"/VovaCassetteSelection=Cassette #2"}},
    {"kestrel", "kestrel 74", "kestrel/kestrel 74", 2032, {"/szReferencePoint=Drum mid point", "/Opegfocus=300"}},
    {"marram", "Avantra 20", "marram/Avantra 20", 1200, {"/VovaSpindleSelectMode=Spindle B"}},
    {"quillon", "quillon 300", "quillon/quillon 300", 423, {}},
};

class DeviceModuleRoad : public RealShellTest, public ::testing::WithParamInterface<ModuleRow> {
protected:
    ShellImager Imager() const override
    {
        const ModuleRow& row = GetParam();
        return {row.module, row.type, row.model, row.dpi, row.settings};
    }
};

// About 3 x 4 inches: a whole number of 32-pixel words across at the resolution, as the
// recorder takes its lines, and text, rules and a box in black.
std::string SmallJob(int dpi, int width, int height)
{
    const double w = width * 72.0 / dpi, h = height * 72.0 / dpi;
    char size[96];
    std::snprintf(size, sizeof size, "<< /PageSize [%.6f %.6f] >> setpagedevice\n", w, h);
    return std::string("%!PS-Adobe-3.0\n") + size +
           "/Helvetica-Bold findfont 24 scalefont setfont\n"
           "18 220 moveto (Device module) show\n"
           "18 190 moveto (road 0123456789) show\n"
           "4 setlinewidth 18 170 moveto 190 170 lineto stroke\n"
           "30 40 120 100 rectfill\n"
           "1 setgray 50 60 80 60 rectfill 0 setgray\n"
           "showpage\n";
}

TEST_P(DeviceModuleRoad, AJobReachesFilmEqualToGhostscriptsRender)
{
    const int dpi = GetParam().dpi;
    const int width = 32 * static_cast<int>(std::lround(3.0 * dpi / 32));
    const int height = 4 * dpi;
    WriteAll(root / "jobs" / "small.ps", SmallJob(dpi, width, height));
    ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(dpi), "-o", (root / "small-gs.tif").string(),
                           (root / "jobs" / "small.ps").string()}),
              0)
        << ReadAll(root / "gs.out");
    StartShell();
    ASSERT_EQ(Send({"small.ps"}), 0) << ReadAll(sent);

    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "small-gs.tif"), Equal(static_cast<uint64_t>(width) * height)) << Log();
    fs::path sidecar = films[0];
    sidecar.replace_extension(".txt");
    // The whole film is the image window: no margins (or, for a module that sets none, no window).
    const std::string lines = ReadAll(sidecar);
    EXPECT_TRUE(lines.find("window=0,0,0,0") != std::string::npos || lines.find("window=-") != std::string::npos)
        << lines;
    EXPECT_EQ(FilmResolution(films[0]), dpi);
}

INSTANTIATE_TEST_SUITE_P(Modules, DeviceModuleRoad, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.module); });

// The modules whose "device" is a folder: the page is a raster file there (a 2048-byte
// header, then its lines) and the job's ink keys a file beside it.
const ModuleRow kFileRows[] = {
    {"oriel", "Dimension 200", "", 1270, {"/OpegbMakeInkKeys=1"}},
};

// Ghostscript's render's lines, most significant bit first, 1 = black.
std::vector<uint8_t> RenderRows(const fs::path& tif, uint32_t* width, uint32_t* height)
{
    std::vector<uint8_t> rows;
    TIFF* tiff = TIFFOpen(tif.c_str(), "r");
    if (!tiff)
        return rows;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, height);
    const auto line = static_cast<size_t>(TIFFScanlineSize(tiff));
    rows.resize(line * *height);
    for (uint32_t y = 0; y < *height; ++y)
        if (TIFFReadScanline(tiff, rows.data() + y * line, y) != 1)
            rows.clear();
    TIFFClose(tiff);
    return rows;
}

class FileModuleRoad : public DeviceModuleRoad {};

TEST_P(FileModuleRoad, AJobReachesAFileEqualToGhostscriptsRender)
{
    const int dpi = GetParam().dpi;
    const int width = 32 * static_cast<int>(std::lround(3.0 * dpi / 32));
    const int height = 4 * dpi;
    WriteAll(root / "jobs" / "small.ps", SmallJob(dpi, width, height));
    ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(dpi), "-o", (root / "small-gs.tif").string(),
                           (root / "jobs" / "small.ps").string()}),
              0)
        << ReadAll(root / "gs.out");
    StartShell();
    ASSERT_EQ(Send({"small.ps"}), 0) << ReadAll(sent);

    // The default destination, "D:\Images", lies below the data root.
    const fs::path images = root / "Images";
    fs::path raster;
    const auto found = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(images, ec))
            if (entry.path().extension() != ".ink" && entry.path().extension() != ".BMP")
                raster = entry.path();
        return !raster.empty() && BufferQuiet();
    };
    ASSERT_TRUE(WaitFor(found, std::chrono::seconds(240))) << Log();
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> render = RenderRows(root / "small-gs.tif", &w, &h);
    ASSERT_EQ(w, static_cast<uint32_t>(width));
    ASSERT_EQ(h, static_cast<uint32_t>(height));
    ASSERT_TRUE(WaitFor([&] { return fs::file_size(raster) == 2048 + render.size(); }, std::chrono::seconds(60)))
        << raster << " " << fs::file_size(raster);
    const std::string file = ReadAll(raster);
    EXPECT_EQ(std::string(file.c_str()), "ORIEL, INC.                    ");
    const size_t line = w / 8;
    for (uint32_t y = 0; y < h; ++y)
        ASSERT_EQ(file.compare(2048 + y * line, line, reinterpret_cast<const char*>(render.data() + y * line), line), 0)
            << "line " << y;

    // The job ends with the shell: its ink keys are written then.
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    fs::path ink = raster;
    ink.replace_extension(".ink");
    EXPECT_TRUE(fs::exists(ink)) << ink;
    EXPECT_EQ(ReadAll(ink).rfind("[AREA_COVER_HEADER]\r\r", 0), 0u) << ReadAll(ink);
}

INSTANTIATE_TEST_SUITE_P(Modules, FileModuleRoad, ::testing::ValuesIn(kFileRows),
                         [](const auto& info) { return std::string(info.param.module); });

}  // namespace
