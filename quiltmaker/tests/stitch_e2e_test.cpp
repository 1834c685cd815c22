// The in-process servers on the road, set up as a user sets the system up: a fresh registry
// store, "shell /RegServer" from the program folder (which registers the stitcher and the
// preview control beside the shell), then the real shell, stand-alone, with a monitored folder
// whose stitch command is a DoubleUp as the Image Stitching dialog writes it. A G4 TIFF
// dropped there is stitched by the rotate/stitch worker, queued and imaged through halyard on
// the simulated card; the film is the page stacked twice. An outside container makes the
// preview control by its ProgID from the same registry and shows the page.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <QImage>

#include <cstdio>
#include <string>

#include "shell/remote/tests/real_shell_fixture.h"
#include "stitch_support.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;
namespace q = vq::quiltmaker::test;

class StitchRoadTest : public RealShellTest {};

TEST_F(StitchRoadTest, ADroppedPageReachesFilmStackedTwice)
{
    // The fixture's set-up registered the shell; that registered both servers by their ProgIDs.
    for (const char* progId : {"quiltmaker.Stitcher", "TINTSCOPE.tintscopeCtrl.1"})
        EXPECT_EQ(Finish(Spawn({(kProgramDir / "vqreg").string(), "query", std::string("HKCR\\") + progId},
                               root / "vqreg.out"),
                         60s),
                  0)
            << progId << "\n" << ReadAll(root / "vqreg.out");
    const fs::path hot = root / "hot";
    fs::create_directories(hot);
    const int w = 1216;
    const int h = 700;
    const q::Page page = q::PatternPage(w, h, 9);
    const std::string command = "<?xml version=\"1.0\"?>\n<stitch Operation=\"DoubleUp\">\n  <Result\n"
                                "    Width=\"0\"\n    Height=\"0\"\n  />\n  <Component\n    XOffset=\"0\"\n"
                                "    YOffset=\"0\"\n    Rotation=\"0\"\n    Polarity=\"Positive\"\n  />\n"
                                "  <Component\n    XOffset=\"0\"\n    YOffset=\"" + std::to_string(h) +
                                "\"\n    Polarity=\"Positive\"\n    Rotation=\"0\"\n  />\n</stitch>\n";
    WriteShellConfig("  /BufferDirectory [ (" + hot.string() + "/\t\t\t0\t0\t0\t1\t" + command + "\t) ]\n");
    // Stand-alone: no interpreter beside the shell, so the folder's stitch command holds.
    fs::remove(program / "cpsi3011.so");
    fs::remove(program / "psengine");
    shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
    ASSERT_GT(shell, 0);

    q::WritePage(root / "page.tif", page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, kDpi, kDpi);
    fs::rename(root / "page.tif", hot / "page.tif");
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log() << ReadAll(root / "shell.err");

    q::Page stacked = q::Blank(w, 2 * h);
    q::Paste(stacked, page, 0, 0);
    q::Paste(stacked, page, 0, h);
    q::WritePage(root / "expected.tif", stacked, COMPRESSION_NONE);
    const std::string compared = Compare(films[0], root / "expected.tif");
    EXPECT_EQ(compared.rfind("0 of ", 0), 0u) << compared << "\n" << Log();

    // The page as the black layer of the preview control in an outside container.
    q::WritePage(root / "plate.tif", page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, kDpi, kDpi);
    const fs::path grab = root / "grab.png";
    const int code = Finish(Spawn({(program / "tintscope_container").string(), grab.string(),
                                   (root / "plate.tif").string(), "K"},
                                  root / "container.out", program),
                            120s);
    const std::string log = ReadText(root / "container.out");
    ASSERT_EQ(code, 0) << log;
    EXPECT_NE(log.find("view=1 width=" + std::to_string(w) + " height=" + std::to_string(h)), std::string::npos) << log;
    const QImage shown(QString::fromStdString(grab.string()));
    ASSERT_FALSE(shown.isNull()) << log;
    int x0 = 0, y0 = 0, pw = 0, ph = 0;
    const size_t at = log.find("pane 1: ");
    ASSERT_NE(at, std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + at + 8, "%d %d %d %d", &x0, &y0, &pw, &ph), 4) << log;
    // The detail at 1:1: page pixel (x, y) at (x + 1, y + 1) of the pane.
    int differ = 0;
    for (int y = 0; y < std::min(h, ph - 4); ++y)
        for (int x = 0; x < std::min(w, pw - 4); ++x)
            differ += ((shown.pixel(x0 + 1 + x, y0 + 1 + y) & 0xFFFFFF) == 0) != (page[size_t(y)][size_t(x)] != 0);
    EXPECT_EQ(differ, 0);
}

}  // namespace
