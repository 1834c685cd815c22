// oriel's parts on their own: job names and file names with the registry store, the file
// header, the thumbnail scale, bias curves, the ink-key bytes and the timer thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/oriel/oriel_curves.h"
#include "plugins/devices/oriel/oriel_job.h"
#include "plugins/devices/oriel/oriel_naming.h"
#include "plugins/devices/oriel/oriel_output.h"
#include "plugins/devices/oriel/oriel_settings.h"
#include "plugins/devices/oriel/oriel_types.h"

namespace vq::oriel::test {
namespace {

namespace fs = std::filesystem;

// Gives each test a new folder with a registry store of its own, so a job root stored by one test
// can't reach the next.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "vq-oriel-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so folder may be set only after
        // this call.
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        folder = name;
        ::setenv("VQ_REGISTRY", (folder / "registry.db").c_str(), 1);
        // Closed after VQ_REGISTRY is set, so that a store still open from before isn't used in
        // place of the new one.
        platform::registry_close_store();
    }
    void TearDown() override
    {
        // The store's file lies in the folder, so it is closed before the folder goes.
        platform::registry_close_store();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed on return.
    void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // A file that can't be opened reads as an empty string, so a search in the result fails the
    // test in the ordinary way.
    std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path folder;
};

// The base comes back with '.', '/' and ':' turned into '_' and ends in one '_': "Flyer_" gains no
// second one, and the empty name stays empty. The extension is matched in either case, as the
// ".TIF" row shows.
TEST(SplitJobName, SplitsTifNamesAtTheLastUnderscoreOthersOnlyAtAColourAndCleansTheBase)
{
    struct Case {
        const char* name;
        const char* base;
        const char* colour;
    };
    const Case cases[] = {
        {"Brochure_Cyan.tif", "Brochure_", "Cyan"},
        {"My.Job_2_PANTONE 185.TIF", "My_Job_2_", "PANTONE 185"},
        {"Flyer.pdf", "Flyer_pdf_", ""},
        {"a/b:c_Black.tif", "a_b_c_", "Black"},
        {"NoUnderscore.tif", "NoUnderscore_tif_", ""},
        {"Brochure_Magenta", "Brochure_", "Magenta"},
        {"Brochure_black", "Brochure_", "black"},
        {"Brochure_PANTONE 185 C", "Brochure_", "PANTONE 185 C"},
        {"Brochure", "Brochure_", ""},
        // Without an extension only a colour is split off: other text is the job's own.
        {"Flyer_A", "Flyer_A_", ""},
        {"report_2024", "report_2024_", ""},
        {"Flyer_Blackboard", "Flyer_Blackboard_", ""},
        {"Flyer_", "Flyer_", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const JobName split = SplitJobName(c.name);
        EXPECT_EQ(split.base, c.base) << c.name;
        EXPECT_EQ(split.colour, c.colour) << c.name;
    }
}

// The number is taken off only when it is the given page's: "7. Seven" on page 1 stays whole. A
// bracketed group goes only from the very end, nested brackets included, so "Flyer (v2) copy"
// keeps its own. The last three rows lack the page's number and stay unchanged.
TEST(JobOwnName, TheShellsPageNumberAndColourAreTakenOff)
{
    struct Case {
        const char* record;
        int page;
        const char* job;
    };
    const Case cases[] = {
        {"1. Brochure_Cyan(Gray)", 1, "Brochure_Cyan"},
        {"3. Brochure (C)", 3, "Brochure"},
        {"2. Flyer_Black", 2, "Flyer_Black"},
        {"2. Flyer (v2) copy", 2, "Flyer (v2) copy"},
        {"12. Job(a(b))", 12, "Job"},
        {"Brochure_Cyan.tif", 1, "Brochure_Cyan.tif"},
        {"7. Seven", 1, "7. Seven"},
        {"(Gray)", 1, "(Gray)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JobOwnName(c.record, c.page), c.job) << c.record;
}

// Black is 0, cyan 1, magenta 2 and yellow 3; -1 means no process ink. Letter case and punctuation
// around the name don't matter, but the whole name must match, so "Pantone Cyan" is no cyan.
TEST(Separations, ColoursNameProcessInksOrSpots)
{
    const std::pair<const char*, int> cases[] = {{"Cyan", 1},       {"(M)", 2},   {"yellow", 3}, {"Black", 0},
                                                 {"K.", 0},         {"Orange", -1}, {"Pantone Cyan", -1},
                                                 {"", -1}};
    for (const auto& [colour, separation] : cases)
        EXPECT_EQ(ProcessSeparation(colour), separation) << colour;
    // Spots start at separation 4, so 5 is the second spot, S02. The second argument is the device
    // type: for type 3, the QuickMaster, the same separation is ZZZ.
    EXPECT_STREQ(Extension(5, 0), "S02");
    EXPECT_STREQ(Extension(5, 3), "ZZZ");
    EXPECT_STREQ(Extension(7, 3), "UUU");
    EXPECT_STREQ(InkKeyName(5, 0), "YYY");
    EXPECT_STREQ(InkKeyName(7, 0), "WWW");
    EXPECT_STREQ(InkKeyName(6, 3), "VVV");
}

// Runs BuildOutputFilename without touching any output files: the callback that asks whether a
// path exists looks it up in taken. The job root is kept in the registry store, so consecutive
// Build calls in one test act as consecutive pages.
class Naming : public TempFolder {
protected:
    OutputName Build(const std::string& job, bool shortNames = false, uint32_t type = 0)
    {
        return BuildOutputFilename(fs::path("/images"), job, 1, shortNames, type,
                                   [this](const fs::path& p) { return taken.count(p.string()) > 0; });
    }
    // Full paths that count as existing; Build adds nothing here, so a test must insert a file it
    // wants treated as written.
    std::set<std::string> taken;
};

TEST_F(Naming, APageOfANewJobTakesNumberZeroAndStoresTheJobRoot)
{
    const OutputName name = Build("Brochure_Cyan.tif");
    EXPECT_EQ(name.file, "/images/Brochure_0.CYN");
    EXPECT_EQ(name.jobRoot, "/images/Brochure_0");
    EXPECT_EQ(name.separation, 1);
    // The store is new, so there is no earlier job to close.
    EXPECT_TRUE(name.closesJob.empty());
    EXPECT_EQ(StoredJobRoot(), "/images/Brochure_0");

    const OutputName magenta = Build("Brochure_Magenta.tif");
    EXPECT_EQ(magenta.file, "/images/Brochure_0.MAG");
    EXPECT_TRUE(magenta.closesJob.empty()) << "same job";

    const OutputName next = Build("Leaflet_Cyan.tif");
    EXPECT_EQ(next.file, "/images/Leaflet_0.CYN");
    // closesJob is the earlier job's root, with its number but without an extension.
    EXPECT_EQ(next.closesJob, "/images/Brochure_0");
}

// Jobs named by the shell after files without an extension: one whose name ends in a
// colour goes on, any other "_" name is a job of its own that closes the one before.
TEST_F(Naming, JobsWithoutAnExtensionStayApartUnlessTheyEndInAColour)
{
    const struct {
        const char* job;
        const char* file;
        const char* closes;
    } pages[] = {
        {"Flyer_A", "/images/Flyer_A_0.S01", ""},
        {"Flyer_B", "/images/Flyer_B_0.S01", "/images/Flyer_A_0"},
        {"report_2024", "/images/report_2024_0.S01", "/images/Flyer_B_0"},
        {"report_2025", "/images/report_2025_0.S01", "/images/report_2024_0"},
        {"Brochure_Cyan", "/images/Brochure_0.CYN", "/images/report_2025_0"},
        {"Brochure_Black", "/images/Brochure_0.BLK", ""},
    };
    // The order of the rows matters: each page is judged against the root the one before it
    // stored. Brochure_Black closes nothing because Brochure_Cyan has just opened the same root.
    for (const auto& page : pages) {
        const OutputName name = Build(page.job);
        EXPECT_EQ(name.file, page.file) << page.job;
        EXPECT_EQ(name.closesJob, page.closes) << page.job;
    }
}

TEST_F(Naming, ShortNamesKeepSixCharacters)
{
    // "Brochure_" is cut to "Brochu" and the number follows without an underscore: seven
    // characters, within the eight of an 8.3 name.
    EXPECT_EQ(Build("Brochure_Cyan.tif", true).file, "/images/Brochu0.CYN");
}

// Pages without a colour take separations 4 to 11 in turn, and the ninth starts again at 4.
TEST_F(Naming, SpotPagesCountUpAndWrapAfterEight)
{
    std::vector<int> got;
    for (int i = 0; i < 9; ++i)
        got.push_back(Build("Flyer.pdf").separation);
    EXPECT_EQ(got, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 4}));
    // The tenth page gets separation 5, hence S02. The number stays 0 because taken is empty, so
    // the wrap alone doesn't start a new job.
    EXPECT_EQ(Build("Flyer.pdf").file, "/images/Flyer_pdf_0.S02");
}

TEST_F(Naming, ANameWhoseFilesExistTakesTheNextFreeNumber)
{
    // Any of a job's files blocks its number: 0 has a page and a thumbnail, 1 only an .ink file,
    // so 2 is the first free.
    taken = {"/images/Brochure_0.CYN", "/images/Brochure_0.BMP", "/images/Brochure_1.ink"};
    EXPECT_EQ(Build("Brochure_Cyan.tif").file, "/images/Brochure_2.CYN");
    // Marks the page just named as written, which is what makes the next Build see a clash.
    taken.insert("/images/Brochure_2.CYN");
    // The same separation again cannot be the same job's: a new job with a new number.
    const OutputName again = Build("Brochure_Cyan.tif");
    EXPECT_EQ(again.file, "/images/Brochure_3.CYN");
    EXPECT_EQ(again.closesJob, "/images/Brochure_2");
}

TEST(Settings, TheQuickMasterTakesRecordBAndTheInkKeyDialog)
{
    struct Case {
        uint32_t type;
        const char* folder;
        int32_t thumbnails, shortNames;
        uint32_t dialog;
        size_t objects;
    };
    const Case cases[] = {
        {0, "D:\\Images", 1, 0, DIALOG_PLAIN, 9},
        {TYPE_QUICKMASTER, "D:\\Output\\Unskewed", 0, 1, DIALOG_INK_KEYS, 20},
        {7, "D:\\Images", 1, 0, DIALOG_PLAIN, 9},
    };
    for (const Case& c : cases) {
        const auto* record = static_cast<const OrielSettings*>(DefaultSettingsFor(c.type));
        EXPECT_STREQ(record->VovaDestinationFolder, c.folder) << c.type;
        EXPECT_EQ(record->OpegbmpMake, c.thumbnails) << c.type;
        EXPECT_EQ(record->OpegbForce8Dot3, c.shortNames) << c.type;
        EXPECT_EQ(record->OpegbmpMakeTimeout, 60);
        EXPECT_STREQ(record->OpegnumZones, "8");
        // The last of the eight curve names, so the default must have reached the spots as well.
        EXPECT_STREQ(record->BiasCurve[7], "Linear");
        plugin::deviceCapabilities capabilities{};
        // A null configuration is accepted. The call is needed first because DialogFor reads the
        // type from the capabilities filled here.
        CopyCapAndConfig(&capabilities, nullptr, c.type);
        const plugin::DialogDefinition* dialog = DialogFor(1, capabilities);
        EXPECT_EQ(dialog->templateId, c.dialog) << c.type;
        EXPECT_EQ(dialog->objects.size(), c.objects) << c.type;
    }
}

TEST(OutputHeader, HoldsItsFieldsAtTheirOffsets)
{
    // 4016 pixels are 502 bytes, which round up to the next multiple of 4, the 504 expected at
    // offset 39.
    const auto header = OutputHeader(4016, 6000, 2540, 2540);
    // Fields end in a NUL, so the string built at an offset holds that one field with its trailing
    // blanks. The six characters at 32 and their NUL, for example, lead to the next field at 39.
    auto at = [&](size_t offset) { return std::string(header.data() + offset); };
    EXPECT_EQ(at(0), "ORIEL, INC.                    ");
    EXPECT_EQ(at(32), "002048");
    EXPECT_EQ(at(39), "000504");  // lines padded to 32 bits
    EXPECT_EQ(at(46), "6000        ");
    EXPECT_EQ(at(59), "3.00");
    EXPECT_EQ(at(64), "1000");
    EXPECT_EQ(at(69), "1000");
    EXPECT_EQ(at(74), "100 ");
    EXPECT_EQ(at(79), "100 ");
    // The 1964 bytes after the last field must be zero; ASSERT stops at the first that isn't.
    for (size_t i = 84; i < header.size(); ++i)
        ASSERT_EQ(header[i], 0) << i;
}

TEST(ThumbnailScale, IsAMultipleOfEightAtMostSixHundredPixels)
{
    // The longer side decides: a factor of 8 would give 6000 / 8 = 750 rows, over 600, so the next
    // multiple, 16, is taken and gives 375.
    const ThumbnailScale scale = ScaleFor(4000, 6000);
    EXPECT_EQ(scale.factor, 16);
    EXPECT_EQ(scale.rows, 375);
    EXPECT_EQ(scale.rows / 8 * 8, 368);
    // Columns count bytes of eight pixels and keep their fraction: 4000 / 8 / 16 = 31.25, or 250
    // thumbnail pixels.
    EXPECT_DOUBLE_EQ(scale.columns, 31.25);
}

class Curves : public TempFolder {};

TEST_F(Curves, InterpolateBetweenTheirPoints)
{
    Write(folder / "Soft.CRV", "0,0\n0.5,0.8\n1,1\n");
    LoadCurves(folder);
    // 0.25 lies halfway from 0 to 0.5, so the result is halfway from 0 to 0.8. The name is found
    // in any letter case, and a name not loaded returns its input unchanged.
    EXPECT_NEAR(ApplyCurve("soft", 0.25f), 0.4f, 1e-6);
    EXPECT_NEAR(ApplyCurve("SOFT", 0.75f), 0.9f, 1e-6);
    EXPECT_FLOAT_EQ(ApplyCurve("Unknown", 0.3f), 0.3f);
    // One curve and the closing empty string, the form SetCurveNames expects.
    ASSERT_EQ(CurveNames().size(), 2u);
    EXPECT_STREQ(CurveNames()[0], "Soft");
    EXPECT_STREQ(CurveNames()[1], "");
}

TEST_F(Curves, FilesInErrorAreLeftOutAndEndTheReading)
{
    struct Case {
        const char* text;
        size_t kept;  // of "A.CRV" (good) and this one as "B.CRV"
    };
    const Case cases[] = {
        {"0,0\n1,1\n", 2},
        {"0,0\n", 1},                    // one point
        {"0,0\n0.6,0.5\n0.4,0.7\n", 1},  // falling inputs
        {"0,0\n0.5,0.5\n0.5,0.6\n", 1},  // equal inputs
        {"0,0\n1,1.5\n", 1},             // out of range
        {"0,0\n0.5 0.5\n1,1\n", 1},      // no comma
        {"0,0\nx,0.5\n1,1\n", 1},        // not a number
    };
    for (const Case& c : cases) {
        // All three files are written anew for each case. Names must be read in order, since the
        // outcome depends on A coming before B and B before C.
        Write(folder / "A.CRV", "0,0\n1,0.5\n");
        Write(folder / "B.CRV", c.text);
        Write(folder / "C.CRV", "0,0\n1,1\n");  // after a file in error: not read
        const auto curves = ReadCurveFiles(folder);
        // A good B keeps all three curves; a bad one leaves only A, as C is never reached.
        EXPECT_EQ(curves.size(), c.kept == 2 ? 3u : 1u) << c.text;
        EXPECT_STREQ(curves[0].name, "A") << c.text;
    }
    // Now the very first file is in error, so no curve is read and the built-in Linear is returned
    // instead.
    fs::remove(folder / "A.CRV");
    Write(folder / "B.CRV", "1,1\n");
    const auto curves = ReadCurveFiles(folder);
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_STREQ(curves[0].name, "Linear");
}

// Both limits are passed on purpose: 25 files of 121 points each. Extra files and extra points are
// dropped without making the file an error. The lower-case .crv extension is accepted too.
TEST_F(Curves, AtMostTwentyTwoCurvesOfAHundredPoints)
{
    std::string many;
    for (int i = 0; i <= 120; ++i)
        many += std::to_string(i / 120.0) + "," + std::to_string(i / 120.0) + "\n";
    for (int i = 0; i < 25; ++i)
        Write(folder / ("c" + std::to_string(100 + i) + ".crv"), many);
    const auto curves = ReadCurveFiles(folder);
    ASSERT_EQ(curves.size(), MAX_CURVES);
    EXPECT_EQ(curves[0].count, 100);
}

// Only a separation with a page gets a line, here cyan at index 1. Zones are numbered from 1 and
// written in percent with one decimal: 0.125 in the fifth zone becomes "5,12.5". The carriage
// returns are part of the exact text.
TEST(InkKeys, OneCyanPageWithEightZones)
{
    Coverage coverage;
    coverage.pages[1] = 1;
    coverage.zones[1] = {0.25f, 0.5f, 0.0f, 1.0f, 0.125f, 0.0f, 0.0f, 0.75f};
    JobOptions options;
    options.zones = 8;
    options.type = 0;
    // With Linear the coverage passes through unchanged, so the expected numbers come straight
    // from the zones above.
    for (auto& curve : options.curves)
        curve = "Linear";
    EXPECT_EQ(InkKeyText(coverage, options),
              "[AREA_COVER_HEADER]\r\r1.0;470.0;66.2\r\r\n[AREA_COVER_VAL_INFO]\r\r\n"
              "$;CYN;8:1,25.0;2,50.0;3,0.0;4,100.0;5,12.5;6,0.0;7,0.0;8,75.0\r\r");
}

class Timer : public TempFolder {};

// Ten ticks make a second. 5 seconds are raised to 60, giving 600, while 999 give 9990.
TEST(CountdownTicks, AtLeastSixtySecondsOfTicks)
{
    EXPECT_EQ(CountdownTicks(5), 600);
    EXPECT_EQ(CountdownTicks(60), 600);
    EXPECT_EQ(CountdownTicks(999), 9990);
}

// The timer thread stops within a tick, joined, and closes the open job on the way.
TEST_F(Timer, StopsAtOnceAndClosesTheJob)
{
    // The one Job instance is shared by the whole test program, so a test that starts its timer
    // must also stop it.
    Job& job = Job::Instance();
    job.StartTimer();
    JobOptions options;
    options.inkKeys = true;
    const std::string root = (folder / "Job_0").string();
    job.PageOpened(root, options);
    std::array<float, MAX_ZONES> zones{};
    zones[0] = 0.5f;
    // Separation 3 is yellow, so zone 0 at 0.5 must turn up in the file as "YEL" with "1,50.0". A
    // countdown of 60 seconds can't run out during the test: only StopTimer can close the job.
    job.PageClosed(3, zones, CountdownTicks(60));
    EXPECT_EQ(job.Countdown(), 600);
    const auto start = std::chrono::steady_clock::now();
    job.StopTimer();
    // Half the countdown, so a StopTimer that waited for the job to time out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(job.Countdown(), 0);
    EXPECT_NE(Read(root + ".ink").find("$;YEL;8:1,50.0;"), std::string::npos);
    job.StopTimer();  // a second stop does nothing
}

// The countdown runs out on the timer thread while the calling thread goes on with the
// next jobs' pages: each job's ink keys are written once, from its own pages.
TEST_F(Timer, ClosesAJobWhenItsCountdownRunsOut)
{
    Job& job = Job::Instance();
    job.StartTimer();
    JobOptions options;
    options.inkKeys = true;
    for (int n = 0; n < 3; ++n) {
        const std::string root = (folder / ("Job_" + std::to_string(n))).string();
        job.PageOpened(root, options);
        std::array<float, MAX_ZONES> zones{};
        // 25, 50 and 75 percent for the three jobs, so values left over from an earlier job would
        // show.
        zones[1] = 0.25f * static_cast<float>(n + 1);
        // Two ticks, about a fifth of a second, so the timer thread closes the job by itself.
        job.PageClosed(1, zones, 2);
        // Waits for both signs, the file and a countdown back at 0, before the next job is opened.
        ASSERT_TRUE(platform::test::wait_until(
            [&] { return fs::exists(root + ".ink") && job.Countdown() == 0; }, std::chrono::seconds(60)))
            << root;
        const std::string ink = Read(root + ".ink");
        char zone[32];
        // For n = 1 this is ";2,50.0;": zones[1] is written as zone 2.
        std::snprintf(zone, sizeof zone, ";2,%.1f;", 25.0 * (n + 1));
        EXPECT_NE(ink.find(zone), std::string::npos) << ink;
    }
    // The thread must be gone before TearDown removes the folder it writes to.
    job.StopTimer();
}

}  // namespace
}  // namespace vq::oriel::test
