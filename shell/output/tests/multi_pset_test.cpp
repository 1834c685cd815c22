/*
 * Checks the router that sends incoming files to target points by a TIFF tag: the rules for
 * parsing its text, where files go, which points survive validation, and the transfer of one file.
 * The parser is tested alone on literal text. The other tests share a fixture that is also the
 * router's host, so its log lines, its requests for local pages and its error folder all come back
 * to fixture members that the tests compare. Points must be loaded, together with the list of
 * monitor folders, before a dispatch has anything to match. Files are real ones in folders of the
 * test, so results are checked on disk as well as in the log.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "output_fixture.h"
#include "page_files.h"
#include "shell/output/multi_pset.h"

namespace vq::shell::test {
namespace {

// A line has five comma-separated fields: the name, one these cases never look at, the tag, the
// value and the folder. Blanks around a field are cut, but those inside "Press A Software" stay.
// In "pairs follow their point" the nameless lines add 259 and 270 to P, and "/second" is dropped
// because P already has its folder. The bare "Q,,,," opens no point, so the 259 line after it
// still goes to P.
TEST(MultiPSetTextTest, FieldRules)
{
    const struct {
        const char* name;
        const char* text;
        std::vector<std::tuple<std::string, std::vector<TagValue>, std::string>> points;
    } cases[] = {
        {"one point", "Press A, ,305, Press A Software ,/out/a\n", {{"Press A", {{305, "Press A Software"}}, "/out/a"}}},
        {"comments and blanks", "# note\n\n   # indented\r\nP,,305,v,/f\r\n", {{"P", {{305, "v"}}, "/f"}}},
        {"pairs follow their point", "P,,305,v,/f\n,,259,4,\n,,270,d,/second\nQ,,305,w,/g\n",
         {{"P", {{305, "v"}, {259, "4"}, {270, "d"}}, "/f"}, {"Q", {{305, "w"}}, "/g"}}},
        {"tag with a letter ignores the line", "P,,305,v,/f\nQ,,305x,w,/g\n", {{"P", {{305, "v"}}, "/f"}}},
        {"tag beyond 16 bits ignores the line", "P,,65536,v,/f\n", {}},
        {"no tag and no folder ignores even a name", "P,,305,v,/f\nQ,,,,\n,,259,4,\n",
         {{"P", {{305, "v"}, {259, "4"}}, "/f"}}},
        {"default point", "Default,,,,/def\n", {{"Default", {}, "/def"}}},
        {"short lines", "P\nP,x\nP,,305\n", {{"P", {{305, ""}}, ""}}},
        {"negative tag", "P,,-1,v,/f\n", {}},
    };
    for (const auto& c : cases) {
        const std::vector<TargetPoint> points = ParseMultiPSetText(c.text);
        // Has to stop the test, since the loop below indexes the expected points by the parsed
        // count.
        ASSERT_EQ(points.size(), c.points.size()) << c.name;
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].name, std::get<0>(c.points[i])) << c.name;
            EXPECT_EQ(points[i].pairs, std::get<1>(c.points[i])) << c.name;
            EXPECT_EQ(points[i].folder, std::get<2>(c.points[i])) << c.name;
        }
    }
}

class MultiPSetTest : public OutputTest, public MultiPSetHost {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        in = mkdir("In").string() + "/";
        // The folders end in a slash because the tests join them to file names by plain
        // concatenation.
        monitored = mkdir("Monitored").string() + "/";
        error = mkdir("Error").string() + "/";
        // The tests use these by index: 0 is the input folder itself, 1 a folder watched for the
        // Laser device.
        monitors.resize(2);
        monitors[0].Directory = in;
        monitors[0].Device = "Multi-PSet";
        monitors[1].Directory = monitored;
        monitors[1].Device = "Laser";
        monitors[1].Setup = "A4";
    }

    void Log(const std::string& line) override { log.push_back(line); }
    // Leaves the code argument alone and notes the device, which shows whose monitor settings the
    // router passed in. The page is a heap object that the receiver must free.
    Page* MakeLocalPage(const std::string& folder, const std::string& name, const CMonitorFolder& settings,
                        uint32_t*) override
    {
        local.push_back(folder + name + " for " + settings.Device);
        return new Page(name, folder, PAGE_STATUS_NEW, 0, settings.Device, settings.Setup, 0, -1, nullptr, "");
    }
    std::string GetErrorFolder() override { return error; }

    // Tag 305 is TIFF's Software tag, so `software` is the value that the 305 pairs of the loaded
    // points are compared with.
    void tiff(const std::string& name, const std::string& software)
    {
        harness::testing::TiffImage image = harness::testing::tiff_image_from_page(make_marked_page(32, 16, 1), 0);
        image.software = software;
        ASSERT_TRUE(harness::testing::write_tiff_file(in + name, image, false));
    }

    std::string in;
    std::string monitored;
    std::string error;
    std::vector<CMonitorFolder> monitors;
    std::vector<std::string> log;
    std::vector<std::string> local;
};

TEST_F(MultiPSetTest, FilesGoWhereTheirSoftwareTagSays)
{
    const std::string press = mkdir("Press").string();
    // A copy of the Laser entry, so the Press monitor keeps the setup "A4" and differs in folder
    // and device.
    monitors.push_back(monitors[1]);
    monitors[2].Directory = press + "/";
    monitors[2].Device = "Press";
    CMultiPSet multi(*this);
    multi.LoadText("# targets\nPress,,305,Press RIP," + press + "\nLocal,,305,Local RIP," + monitored + "\n", monitors);
    const auto points = multi.GetPoints();
    ASSERT_EQ(points.size(), 2u);
    // The text gave this folder without its closing slash; loading adds it.
    EXPECT_EQ(points[0].folder, press + "/");
    // A point is local when its folder is one of the monitored ones, and it then carries that
    // monitor's settings.
    EXPECT_TRUE(points[0].local);
    EXPECT_EQ(points[0].monitor.Device, "Press");
    EXPECT_TRUE(points[1].local);
    EXPECT_EQ(log, std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(monitored));  // the probe files are gone
    EXPECT_TRUE(fs::is_empty(press));

    tiff("a.tif", "Press RIP");
    tiff("b.tif", "Local RIP");
    // Begins with the Press value but is not equal to it, and so must match no point.
    tiff("c.tif", "Press RIP 2");
    std::ofstream(in + "d.txt") << "not a TIFF file";
    // Three bytes, fewer than the eight of a TIFF header.
    std::ofstream(in + "e.tif") << "II*";
    uint32_t code = 99;
    std::unique_ptr<Page> a(multi.Dispatch(in, "a.tif", MULTI_PSET_MOVE, &code));
    std::unique_ptr<Page> b(multi.Dispatch(in, "b.tif", MULTI_PSET_MOVE, &code));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The log names the point ("Local") while the page gets the device of the point's monitor
    // ("Laser").
    EXPECT_EQ(local, (std::vector<std::string>{in + "a.tif for Press", in + "b.tif for Laser"}));
    // No default point was ever defined: the Error folder, whatever the file holds.
    EXPECT_EQ(multi.Dispatch(in, "c.tif", MULTI_PSET_MOVE, &code), nullptr);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(fs::exists(error + "c.tif"));
    EXPECT_EQ(multi.Dispatch(in, "d.txt", MULTI_PSET_MOVE, &code), nullptr);
    EXPECT_TRUE(fs::exists(error + "d.txt"));
    // Too short to tell: stays for the next scan.
    EXPECT_EQ(multi.Dispatch(in, "e.tif", MULTI_PSET_MOVE, &code), nullptr);
    EXPECT_EQ(code, 2u);
    EXPECT_TRUE(fs::exists(in + "e.tif"));
    // Four lines for five files: the one left for the next scan is not logged.
    const std::vector<std::string> expected = {
        "Multi-PSet: a.tif added to Press\r\n",
        "Multi-PSet: b.tif added to Local\r\n",
        "Multi-PSet: c.tif moved to Error as " + error + "c.tif\r\n",
        "Multi-PSet: d.txt moved to Error as " + error + "d.txt\r\n",
    };
    EXPECT_EQ(log, expected);

    // A default point takes what matches no pair.
    const std::string other = mkdir("Other").string();
    multi.LoadText("Default,,,," + other + "\n", monitors);
    tiff("f.tif", "Nobody");
    EXPECT_EQ(multi.Dispatch(in, "f.tif", MULTI_PSET_MOVE, &code), nullptr);
    EXPECT_TRUE(fs::exists(other + "/f.tif"));
}

TEST_F(MultiPSetTest, ValidationKeepsDefaultsAndDropsUnmonitoredPairs)
{
    const std::string nowhere = (dir / "Nowhere").string();
    const std::string plain = (dir / "Plain").string();
    CMultiPSet multi(*this);
    // What makes D the default point is that it has no pair, not its name. An unmonitored folder
    // costs P its place, while D is kept with a warning.
    multi.LoadText("P,,305,x," + nowhere + "\nD,,,," + plain + "\n", monitors);
    EXPECT_TRUE(multi.GetPoints().empty());
    EXPECT_FALSE(fs::exists(nowhere));  // made for the probe, removed again
    ASSERT_TRUE(multi.GetDefaultPoint());
    EXPECT_EQ(multi.GetDefaultPoint()->folder, plain + "/");
    const std::vector<std::string> expected = {
        "Multi-PSet: Discarded invalid target monitor point for P: " + nowhere + "/\r\n",
        "Warning! Multi-PSet D at " + plain + "/: Folder is not monitored\r\n",
    };
    EXPECT_EQ(log, expected);

    // A later file without a default keeps it; a file that cannot be read defines nothing else.
    multi.LoadText("P,,305,x," + monitored + "\n", monitors);
    EXPECT_EQ(multi.GetPoints().size(), 1u);
    EXPECT_TRUE(multi.GetDefaultPoint());
    multi.Load((dir / "no-such.csv").string(), monitors);
    // The point loaded just before is gone too: a failed load does not keep the old pairs.
    EXPECT_TRUE(multi.GetPoints().empty());
    EXPECT_TRUE(multi.GetDefaultPoint());
}

TEST_F(MultiPSetTest, MoveCopyAndIgnore)
{
    const std::string target = mkdir("Target").string() + "/";
    // Handed straight to the transfer without being loaded, so its folder must already end in a
    // slash.
    TargetPoint point{"T", {}, target, {}, false};
    CMultiPSet multi(*this);
    struct Case {
        int mode;
        bool existing;
        int result;
        uint32_t code;
        bool sourceStays;
        const char* log;
    };
    // An existing target stops a move with EEXIST and leaves the source, but does not stop a copy.
    const Case cases[] = {
        {MULTI_PSET_MOVE, false, 1, 0, false, "Multi-PSet: f moved to T as %D\r\n"},
        {MULTI_PSET_MOVE, true, 0, EEXIST, true, "Multi-PSet: Move of f to %D failed: "},
        {MULTI_PSET_COPY, true, 1, 0, true, "Multi-PSet: f copied to T as %D\r\n"},
        {MULTI_PSET_IGNORE, false, 0, MULTI_PSET_IGNORED, true, "Multi-PSet: f at T ignored\r\n"},
    };
    for (const Case& c : cases) {
        std::ofstream(in + "f") << "new";
        // Clears what an earlier case left, so that `existing` alone decides whether the target is
        // there.
        fs::remove(target + "f");
        if (c.existing)
            std::ofstream(target + "f") << "old";
        log.clear();
        uint32_t code = 99;
        EXPECT_EQ(multi.MoveFileToPoint(in, "f", &point, c.mode, &code), c.result) << c.log;
        EXPECT_EQ(code, c.code) << c.log;
        EXPECT_EQ(fs::exists(in + "f"), c.sourceStays) << c.log;
        std::string expected = c.log;
        // The ignore line names no target path, so it has no mark to replace.
        if (const size_t at = expected.find("%D"); at != std::string::npos)
            expected.replace(at, 2, target + "f");
        ASSERT_EQ(log.size(), 1u);
        // Only the beginning is compared, because the line of the failed move goes on after the
        // colon.
        EXPECT_TRUE(log[0].starts_with(expected)) << log[0];
        if (c.mode == MULTI_PSET_MOVE && c.existing) {
            std::ifstream kept(target + "f");
            std::string text;
            kept >> text;
            EXPECT_EQ(text, "old");
        }
    }
}

}  // namespace
}  // namespace vq::shell::test
