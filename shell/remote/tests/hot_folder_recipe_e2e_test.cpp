// A recipe dropped into a watched folder of the real shell, stand-alone and offscreen, whose
// point takes the components from the input folders (option 0x10): a "Pair" of two G4 TIFF
// pages in a folder that is a point of the shell but not watched, where the Multi-PSet
// distribution's default point sends every file. While a component is missing the recipe
// waits, and the log names the component and where it was looked for; once both are there
// it is taken, its pages are filmed once each, and the recipe leaves the watched folder.
// For a minute after, with output on, nothing more comes: no film, no page in Active, no
// file in Rotate.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "harness/testing/page_files.h"
#include "shell/remote/tests/real_shell_fixture.h"
#include "test_pages.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

class HotFolderRecipeTest : public RealShellTest {
protected:
    // The names of the files a folder holds, its queue list aside.
    static std::set<std::string> Names(const fs::path& folder)
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file() && entry.path().filename() != "Queue.Lst")
                names.insert(entry.path().filename().string());
        return names;
    }

    // A G4 page at the imager's resolution, written aside and renamed into place whole.
    void WritePage(const fs::path& path, int height, uint32_t seed)
    {
        vq::harness::testing::TiffImage image =
            vq::harness::testing::tiff_image_from_page(vq::kz::testing::make_text_page(1216, height, seed));
        image.xResolution = image.yResolution = kDpi;
        const fs::path part = root / (path.filename().string() + ".part");
        ASSERT_TRUE(vq::harness::testing::write_tiff_file(part, image, false));
        fs::rename(part, path);
    }
};

TEST_F(HotFolderRecipeTest, ARecipeIsTakenOnceAndItsPagesAreFilmedOnceEach)
{
    const fs::path hot = root / "Hot", parts = root / "Parts";
    fs::create_directories(hot);
    fs::create_directories(parts);
    // The components' point first: the start's one scan of every point has passed it by the
    // time the watched folder is scanned.
    // The imager is named on both points: the components take it from theirs.
    WriteShellConfig("  /BufferDirectory [ (" + parts.string() + "/\tImager 1\t\t0\t0\t0\t0\t\t) (" + hot.string() +
                     "/\tImager 1\t\t0\t0\t16\t1\t\t) ]\n");
    WriteAll(program / "Multi-PSet.csv", "Default,,,," + parts.string() + "/\n");
    // Stand-alone: no interpreter beside the shell, so the point's options hold.
    fs::remove(program / "cpsi3011.so");
    fs::remove(program / "psengine");
    WriteAll(root / "job.part", "<?xml version=\"1.0\"?>\n<Image><Property name=\"Operation\" value=\"Pair\"/>"
                                "<Property name=\"Name\" value=\"Job 7\"/><Page><Property name=\"Filename\" value=\"" +
                                    (parts / "one.tif").string() +
                                    "\"/></Page><Page><Property name=\"Filename\" value=\"" +
                                    (parts / "two.tif").string() + "\"/></Page></Image>\n");
    fs::rename(root / "job.part", hot / "job.xml");
    TraceShellSteps();
    shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
    ASSERT_GT(shell, 0);

    // Seen by the watched folder's monitor: the components are not there yet.
    const std::string waiting = "job.xml: one.tif not found in " + parts.string() + "/, left in " + hot.string() + "/";
    ASSERT_TRUE(WaitForLog(waiting, 120s)) << Log() << ReadAll(root / "shell.err");
    EXPECT_TRUE(Films().empty());
    EXPECT_TRUE(fs::exists(hot / "job.xml"));

    WritePage(parts / "one.tif", 400, 1);
    WritePage(parts / "two.tif", 560, 2);
    const fs::path buffer = root / "PageBuff";
    ASSERT_TRUE(WaitFor([&] { return Films().size() >= 2; }, 180s))
        << Log() << "Active " << ::testing::PrintToString(Names(buffer / "Active")) << "\nRotate "
        << ::testing::PrintToString(Names(buffer / "Rotate")) << "\n" << ReadAll(buffer / "Active" / "Queue.Lst")
        << ReadAll(root / "shell.err");
    ASSERT_TRUE(WaitFor([&] { return Names(buffer / "Active").empty() && Names(hot).empty(); }, 60s))
        << Log() << ::testing::PrintToString(Names(buffer / "Active")) << ::testing::PrintToString(Names(hot));

    // A minute with output on in which the shell would take the recipe five times over if
    // it took it again: nothing may come.
    const std::set<std::string> rotate = Names(buffer / "Rotate");
    const bool more = WaitFor(
        [&] {
            return Films().size() > 2 || !Names(buffer / "Active").empty() || Names(buffer / "Rotate") != rotate ||
                   !Names(hot).empty();
        },
        60s);
    EXPECT_FALSE(more) << Log() << ::testing::PrintToString(Names(buffer / "Rotate"));
    const std::vector<fs::path> films = Films();
    ASSERT_EQ(films.size(), 2u) << Log();
    EXPECT_EQ(rotate.size(), 2u) << ::testing::PrintToString(rotate);  // the copies of the components
    EXPECT_TRUE(Names(hot).empty());
    // Copies were filmed: the components stay where they were.
    EXPECT_EQ(Names(parts), (std::set<std::string>{"one.tif", "two.tif"}));

    // Each component on film once.
    for (const char* component : {"one.tif", "two.tif"}) {
        const auto equal = std::count_if(films.begin(), films.end(), [&](const fs::path& film) {
            return Compare(film, parts / component).rfind("0 of ", 0) == 0;
        });
        EXPECT_EQ(equal, 1) << component << "\n" << Compare(films[0], parts / component) << "\n"
                            << Compare(films[1], parts / component);
    }
    const std::string log = Log();
    EXPECT_EQ(log.find("not a page file"), std::string::npos) << log;
}

}  // namespace
