// End to end: a separated CMYK job with a spot colorant, rendered by the real engine and
// stored as plates by the real page store (through psrun), opened by the preview's test
// driver with layer letters. Its composite equals, pixel for pixel, numpy's composite of
// Ghostscript's own separations of the job (gs -sDEVICE=tiffsep, planes read by libtiff;
// 1-bit plates screened with the job's screen as the page store screens them).
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "adapters/cpsi/halftone_screen.h"
#include "platform/registry.h"
#include "separation_fixture.h"

namespace vq::tintscope::test {
namespace {

using platform::test::read_text;
using platform::test::run_program;

const fs::path kProgram = VQ_PROGRAM_DIR;

constexpr const char* kSpotJob =
    "%!PS\n<< /PageSize [216 144] /ProcessColorModel /DeviceCMYK /Separations true\n"
    "   /SeparationOrder [/Black /Cyan /Magenta /Yellow /Gold] >> setpagedevice\n"
    "60 45 { dup mul exch dup mul add 1 exch sub } setscreen\n"
    "0.2 0.4 0 0.1 setcmykcolor 10 10 150 60 rectfill\n"
    "[/Separation /Gold /DeviceCMYK { 0 exch dup 0.24 mul exch dup 0.8 mul exch 0.2 mul }] setcolorspace\n"
    "0.8 setcolor 60 40 120 90 rectfill\n"
    "0 0 0 1 setcmykcolor /Helvetica findfont 24 scalefont setfont 20 100 moveto (Plates) show\n"
    "showpage\n";

struct Separation {
    const char* colorant;
    char letter;      // of the page store's file name
    const char* slot; // layer letter
    uint32_t color;   // display colour, 0x00BBGGRR
};
// Gold's spot-colour file holds [0 0.24 0.8 0.2]: 255 - min(255, x * 255 truncated + k).
constexpr uint32_t kGold = 204 | (255 - 61 - 51) << 8 | 0 << 16;
constexpr Separation kPlates[] = {{"Black", 'k', "K", 0x000000},
                                  {"Cyan", 'c', "C", 0xFFFF00},
                                  {"Magenta", 'm', "M", 0xFF00FF},
                                  {"Yellow", 'y', "Y", 0x00FFFF},
                                  {"Gold", '1', "1", kGold}};

// An 8-bit plane of Ghostscript's separation device as ink (0 none).
bool ReadInk(const fs::path& path, Plate& plate)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    bool ok = bits == 8 && samples == 1;
    plate = Plate{int(w), int(h), 8, std::vector<uint8_t>(size_t(w) * h)};
    for (uint32_t y = 0; ok && y < h; ++y)
        ok = TIFFReadScanline(tif, plate.levels.data() + size_t(y) * w, y, 0) >= 0;
    TIFFClose(tif);
    for (auto& v : plate.levels)
        v = uint8_t(255 - v);  // the device's planes have 0 for full ink
    return ok;
}

class PlatesEndToEndTest : public SeparationTest {
protected:
    void SetUp() override
    {
        SeparationTest::SetUp();
        store = dir / "store";
        fs::create_directories(store);
        fs::create_directories(dir / "data" / "rip" / "setups" / "spotcolor");
        std::ofstream(dir / "data" / "rip" / "setups" / "spotcolor" / "Gold") << "<< /DeviceCMYK [0 0.24 0.8 0.2] >>\n";
        setenv("VQ_RUNTIME_DIR", dir.c_str(), 1);
        setenv("VQ_DATA_ROOT", (dir / "data").c_str(), 1);
        std::ofstream(dir / "job.ps") << kSpotJob;
    }
    void TearDown() override
    {
        unsetenv("VQ_RUNTIME_DIR");
        unsetenv("VQ_DATA_ROOT");
        SeparationTest::TearDown();
    }

    // The job's plates through psrun: the ";"-lists of their files and layer letters.
    std::pair<std::string, std::string> StorePlates(const std::vector<std::string>& options)
    {
        std::vector<std::string> args = {(kProgram / "psrun").string(), "--store", store.string(), "--resolution", "300"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back((dir / "job.ps").string());
        EXPECT_EQ(run_program(args, dir / "psrun.log"), 0) << read_text(dir / "psrun.log");
        std::string files, letters;
        for (const Separation& s : kPlates) {
            const fs::path plate = store / ("j000001p01s" + std::string(1, s.letter) + ".tif");
            EXPECT_TRUE(fs::exists(plate)) << plate;
            files += (files.empty() ? "" : ";") + plate.string();
            letters += (letters.empty() ? "" : ";") + std::string(s.slot);
        }
        return {files, letters};
    }

    // The driver's composite of the job's plates.
    QImage Composite(const std::vector<std::string>& options)
    {
        const auto [files, letters] = StorePlates(options);
        const fs::path out = dir / "composite.ppm";
        const int code = run_program({(kProgram / "tintscope_compose").string(), out.string(), files, letters},
                                     dir / "compose.log");
        const std::string log = read_text(dir / "compose.log");
        EXPECT_EQ(code, 0) << log;
        // Each plate in its slot; the spot by its letter, named as the page store named it.
        for (const char* line : {"slot 0: ", "slot 1: ", "slot 2: ", "slot 3: ", "slot 4: "})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_NE(log.find("(Gold)"), std::string::npos) << log;
        return testing::read_ppm(out);
    }

    // Ghostscript's planes of the job, in the order of kPlates.
    std::vector<Plate> Planes()
    {
        const fs::path out = dir / "reference.tif";
        EXPECT_EQ(run_program({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffsep", "-r300", "-o",
                               out.string(), (dir / "job.ps").string()},
                              dir / "gs.log"),
                  0)
            << read_text(dir / "gs.log");
        std::vector<Plate> planes;
        for (const Separation& s : kPlates) {
            Plate p;
            EXPECT_TRUE(ReadInk(dir / ("reference(" + std::string(s.colorant) + ").tif"), p)) << s.colorant;
            planes.push_back(std::move(p));
        }
        return planes;
    }

    QImage NumpyComposite(const std::vector<Plate>& planes)
    {
        std::vector<std::pair<uint32_t, const Plate*>> layers;
        for (size_t i = 0; i < planes.size(); ++i)
            layers.emplace_back(kPlates[i].color, &planes[i]);
        return Reference(layers);
    }

    // Ghostscript's planes screened by the job's screen (its spot function as the engine
    // samples it: 16 x 16 over the cell, times 1000, rounded), as the page store screens.
    std::vector<Plate> ScreenedPlanes()
    {
        cpsi::ScreenSpec screen{60, 45, 16, {}};
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) {
                const double x = (i + 0.5) / 8 - 1, y = (j + 0.5) / 8 - 1;
                screen.spot.push_back(static_cast<float>(std::floor(1000 * (1 - x * x - y * y) + 0.5)));
            }
        const cpsi::ThresholdTile tile = cpsi::MakeThresholdTile(screen, 300, 300);
        std::vector<Plate> planes = Planes();
        for (Plate& p : planes) {
            std::vector<uint8_t> bits((size_t(p.width) + 7) / 8);
            std::vector<uint8_t> screened(p.levels.size());
            for (int y = 0; y < p.height; ++y) {
                cpsi::ScreenLine(tile, uint32_t(y), p.levels.data() + size_t(y) * p.width, uint32_t(p.width), bits.data());
                for (int x = 0; x < p.width; ++x)
                    screened[size_t(y) * p.width + x] = ((bits[size_t(x) / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
            }
            p.levels = std::move(screened);
        }
        return planes;
    }

    void RequirePeers()
    {
        if (std::system("gs --version >/dev/null 2>&1") != 0)
            VQ_PEER_MISSING("Ghostscript");
    }

    fs::path store;
};

TEST_F(PlatesEndToEndTest, GrayPlatesCompositeAsGhostscriptsSeparations)
{
    VQ_REQUIRE_NUMPY();
    RequirePeers();
    const QImage composite = Composite({"--color-type", "2"});
    ASSERT_FALSE(composite.isNull());
    const QImage expected = NumpyComposite(Planes());
    EXPECT_EQ(composite.size(), QSize(900, 600));
    EXPECT_EQ(FirstDifference(composite, expected), "");
    // Not blank: the page's inks are there.
    EXPECT_NE(composite.pixel(450, 300) & 0xFFFFFF, 0xFFFFFFu);
}

// The 1-bit plates are the planes screened by the job's screen.
TEST_F(PlatesEndToEndTest, BilevelPlatesCompositeAsScreenedSeparations)
{
    VQ_REQUIRE_NUMPY();
    RequirePeers();
    const QImage composite = Composite({});
    ASSERT_FALSE(composite.isNull());
    EXPECT_EQ(FirstDifference(composite, NumpyComposite(ScreenedPlanes())), "");
}

// The control in an outside container, made through the class registry after the system
// was registered as its set-up registers it ("shell /RegServer", which registers the
// in-process servers beside the shell): the detail at 1:1 shows Ghostscript's separations
// composited, the overview marks the detail's area in red, and UpdateJobInfo reports the
// stored page.
TEST_F(PlatesEndToEndTest, ContainerShowsTheJobThroughTheClassRegistry)
{
    VQ_REQUIRE_NUMPY();
    RequirePeers();
    setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::registry_close_store();
    const int registered = run_program({(kProgram / "shell").string(), "/RegServer"}, dir / "regserver.log");
    ASSERT_EQ(registered, 0) << read_text(dir / "regserver.log");

    const auto [files, letters] = StorePlates({});
    const fs::path grab = dir / "grab.png";
    const int code = run_program({(kProgram / "tintscope_container").string(), grab.string(), files, letters},
                                 dir / "container.log");
    const std::string log = read_text(dir / "container.log");
    unsetenv("VQ_REGISTRY");
    ASSERT_EQ(code, 0) << log;
    const QImage shown(QString::fromStdString(grab.string()));
    ASSERT_FALSE(shown.isNull()) << log;

    auto paneRect = [&](int n) {
        const std::string key = "pane " + std::to_string(n) + ": ";
        const size_t at = log.find(key);
        EXPECT_NE(at, std::string::npos) << log;
        int x = 0, y = 0, w = 0, h = 0;
        if (at != std::string::npos)
            std::sscanf(log.c_str() + at + key.size(), "%d %d %d %d", &x, &y, &w, &h);
        return QRect(x, y, w, h);
    };
    const QRect detail = paneRect(1);
    ASSERT_GE(detail.width(), 904) << log;
    ASSERT_GE(detail.height(), 604) << log;
    // Image pixel (x, y) is drawn at (x + 1, y + 1) of the pane.
    const QImage detailImage = shown.copy(detail.left() + 1, detail.top() + 1, 900, 600).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(FirstDifference(detailImage, NumpyComposite(ScreenedPlanes())), "");

    const QRect overview = paneRect(0);
    int red = 0;
    for (int y = overview.top(); y <= overview.bottom(); ++y)
        for (int x = overview.left(); x <= overview.right(); ++x)
            red += (shown.pixel(x, y) & 0xFFFFFF) == 0xFF0000u;
    EXPECT_GT(red, 100) << "the overview shows no red marker";

    // The job's name (psrun names it after its file), its size and resolution as stored.
    EXPECT_NE(log.find("UpdateJobInfo name=\"job\" view=1 width=900 height=600 xres=300.00 yres=300.00"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace vq::tintscope::test
