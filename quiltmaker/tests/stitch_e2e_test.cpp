// The stitcher on the road: the real shell, stand-alone, with quiltmaker
// registered by its own DllRegisterServer in the test's registry store and a monitored
// folder whose stitch command is a DoubleUp as the Image Stitching dialog writes it. A G4
// TIFF dropped there is stitched by the rotate/stitch worker, queued and imaged through
// halyard on the simulated card; the film is the page stacked twice.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "platform/module.h"
#include "shell/remote/tests/real_shell_fixture.h"
#include "stitch_support.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;
namespace q = vq::quiltmaker::test;

class StitchRoadTest : public RealShellTest {};

TEST_F(StitchRoadTest, ADroppedPageReachesFilmStackedTwice)
{
    {
        std::string error;
        auto module = vq::platform::Module::open(QUILTMAKER_MODULE, &error);
        ASSERT_TRUE(module) << error;
        using Entry = long (*)();
        ASSERT_EQ(module->function<Entry>("DllRegisterServer")(), 0);
        // Kept loaded, as the shell's activation of the class would keep it.
        static vq::platform::Module* const kept = module.release();
        (void)kept;
    }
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
}

}  // namespace
