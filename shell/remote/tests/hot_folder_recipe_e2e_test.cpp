// A recipe dropped into a watched folder of the real shell, stand-alone and offscreen, whose
// point takes the components from the input folders (option 0x10): a "Pair" of two G4 TIFF
// pages in a folder that is a point of the shell but not watched, where the Multi-PSet
// distribution's default point sends every file. While a component is missing the recipe
// waits, and the log names the component and where it was looked for; once both are there
// it is taken, its pages are filmed once each, and the recipe leaves the watched folder.
// For a minute after, with output on, nothing more comes: no film, no page in Active, no
// file in Rotate.
//
// Across restarts no component is filmed on its own, whether its recipe was filmed or still
// waits; a recipe whose file cannot be removed is not taken at all, in a watched or in a
// Multi-PSet folder; and a shell killed at each step of a recipe's intake leaves what the
// next start reads right.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "harness/testing/page_files.h"
#include "shell/output/tests/immutable_folder.h"
#include "shell/remote/tests/real_shell_fixture.h"
#include "test_pages.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

class HotFolderRecipeTest : public RealShellTest {
protected:
    void SetUp() override
    {
        RealShellTest::SetUp();
        hot = root / "Hot";
        parts = root / "Parts";
        multi = root / "Multi";
        buffer = root / "PageBuff";
        for (const fs::path& path : {hot, parts, multi})
            fs::create_directories(path);
    }

    // The names of the files a folder holds, its queue list (and the list's temporary copies)
    // aside.
    static std::set<std::string> Names(const fs::path& folder)
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (const std::string name = entry.path().filename().string();
                entry.is_regular_file(ec) && !name.starts_with("Queue.Lst"))
                names.insert(name);
        return names;
    }

    // The components' point first: the start's one scan of every point has passed it by
    // the time the watched folder is scanned. The imager is named on both points: the
    // components take it from theirs. With `fromMulti` the recipes come through a watched
    // Multi-PSet folder whose default point is the components' own (taking them from the
    // input folders), else through "Hot". Stand-alone: no interpreter beside the shell, so
    // the points' options hold.
    void SetUpPoints(bool fromMulti = false)
    {
        const std::string partsOptions = fromMulti ? "16" : "0";
        std::string points = "  /BufferDirectory [ (" + parts.string() + "/\tImager 1\t\t0\t0\t" + partsOptions +
                             "\t0\t\t) (" + hot.string() + "/\tImager 1\t\t0\t0\t16\t1\t\t)";
        if (fromMulti)
            points += " (" + multi.string() + "/\tMulti-PSet\t\t0\t0\t0\t1\t\t)";
        WriteShellConfig(points + " ]\n");
        WriteAll(program / "Multi-PSet.csv", "Default,,,," + parts.string() + "/\n");
        fs::remove(program / "cpsi3011.so");
        fs::remove(program / "psengine");
    }

    // A "Pair" recipe of Parts/one.tif and Parts/two.tif, written aside and renamed whole into `folder`.
    void DropRecipe(const fs::path& folder, const std::string& name)
    {
        WriteAll(root / "job.part", "<?xml version=\"1.0\"?>\n<Image><Property name=\"Operation\" value=\"Pair\"/>"
                                    "<Property name=\"Name\" value=\"Job 7\"/><Page><Property name=\"Filename\" "
                                    "value=\"" + (parts / "one.tif").string() +
                                        "\"/></Page><Page><Property name=\"Filename\" value=\"" +
                                        (parts / "two.tif").string() + "\"/></Page></Image>\n");
        fs::rename(root / "job.part", folder / name);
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

    void WriteComponents()
    {
        WritePage(parts / "one.tif", 400, 1);
        WritePage(parts / "two.tif", 560, 2);
    }

    // The stand-alone shell, stopping itself at the traced step `stopAt` when one is given.
    void Start(const char* stopAt = nullptr)
    {
        if (stopAt)
            ::setenv("VQ_STOP_AT", stopAt, 1);
        shell = Spawn({(program / "shell").string()}, root / ("shell" + std::to_string(++starts) + ".err"), program);
        ::unsetenv("VQ_STOP_AT");
        ASSERT_GT(shell, 0);
    }

    void Kill()
    {
        ASSERT_EQ(::kill(shell, SIGKILL), 0);
        EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
        shell = -1;
    }

    // How many films equal each component: {one.tif, two.tif}.
    std::vector<long> FilmsOfEachComponent()
    {
        std::vector<long> counts;
        const std::vector<fs::path> films = Films();
        for (const char* component : {"one.tif", "two.tif"})
            counts.push_back(std::count_if(films.begin(), films.end(), [&](const fs::path& film) {
                return Compare(film, parts / component).rfind("0 of ", 0) == 0;
            }));
        return counts;
    }

    std::string State()
    {
        std::string text = Log();
        for (const fs::path& folder : {hot, multi, buffer, buffer / "Rotate", buffer / "Active", buffer / "Held"})
            text += folder.filename().string() + ": " + ::testing::PrintToString(Names(folder)) + "\n";
        return text + ReadAll(root / ("shell" + std::to_string(starts) + ".err"));
    }

    fs::path hot, parts, multi, buffer;
    int starts = 0;
};

TEST_F(HotFolderRecipeTest, ARecipeIsTakenOnceAndItsPagesAreFilmedOnceEach)
{
    SetUpPoints();
    DropRecipe(hot, "job.xml");
    TraceShellSteps();
    shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
    ASSERT_GT(shell, 0);

    // Seen by the watched folder's monitor: the components are not there yet.
    const std::string waiting = "job.xml: one.tif not found in " + parts.string() + "/, left in " + hot.string() + "/";
    ASSERT_TRUE(WaitForLog(waiting, 120s)) << Log() << ReadAll(root / "shell.err");
    EXPECT_TRUE(Films().empty());
    EXPECT_TRUE(fs::exists(hot / "job.xml"));

    WriteComponents();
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
    EXPECT_EQ(FilmsOfEachComponent(), (std::vector<long>{1, 1})) << Log();

    const std::string log = Log();
    EXPECT_EQ(log.find("not a page file"), std::string::npos) << log;
    // The components' point is said to be taken from once, when the recipe has them both.
    EXPECT_EQ(Occurrences(log, "Multi-PSet: one.tif added"), 1u) << log;
}

// A page of a long name is marked as any other (its mark is named by its id) and filmed,
// and the page behind it too: 230 characters, far past the length at which a mark named after
// the page could no longer be written, and its path in Active past the engine's page record,
// which carries it cut beside the page.
TEST_F(HotFolderRecipeTest, APageOfALongNameIsFilmedAndSoIsThePageBehindIt)
{
    SetUpPoints();
    shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
    ASSERT_GT(shell, 0);
    const std::string longName = std::string(226, 'n').append(".tif");
    ASSERT_GT((buffer / "Active" / longName).string().size() + 9, 259u);
    WritePage(root / "long.tif", 400, 1);
    WritePage(root / "behind.tif", 560, 2);
    for (const auto& [from, to] : {std::pair{"long.tif", longName}, std::pair{"behind.tif", std::string("behind.tif")}}) {
        fs::copy_file(root / from, root / "page.part");
        fs::rename(root / "page.part", hot / to);
    }
    ASSERT_TRUE(WaitFor([&] { return Films().size() >= 2; }, 180s)) << State();
    const std::vector<fs::path> films = Films();
    ASSERT_EQ(films.size(), 2u) << State();
    for (const char* page : {"long.tif", "behind.tif"})
        EXPECT_EQ(std::count_if(films.begin(), films.end(),
                                [&](const fs::path& film) { return Compare(film, root / page).rfind("0 of ", 0) == 0; }),
                  1)
            << page << "\n" << State();
    EXPECT_EQ(Log().find("cannot be written"), std::string::npos) << Log();
}

// The components lie in a point that is not watched: no start takes them as pages, neither
// while a recipe waits for one of them nor after a recipe used them. A new recipe after each
// start shows that the start's scan is through.
TEST_F(HotFolderRecipeTest, NoStartFilmsAComponentARecipeWaitsForOrUsed)
{
    SetUpPoints();
    DropRecipe(hot, "job.xml");
    WritePage(parts / "one.tif", 400, 1);
    Start();
    const std::string waiting = "job.xml: two.tif not found in " + parts.string() + "/, left in " + hot.string() + "/";
    ASSERT_TRUE(WaitForLog(waiting, 120s)) << State();
    ASSERT_EQ(CloseShell(), 0);

    Start();
    ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), waiting) == 2; }, 120s)) << State();
    EXPECT_TRUE(Films().empty()) << State();
    WritePage(parts / "two.tif", 560, 2);
    ASSERT_EQ(WaitForFilms(2).size(), 2u) << State();
    EXPECT_EQ(FilmsOfEachComponent(), (std::vector<long>{1, 1})) << State();
    ASSERT_EQ(CloseShell(), 0);

    Start();
    DropRecipe(hot, "again.xml");
    ASSERT_EQ(WaitForFilms(4).size(), 4u) << State();
    EXPECT_EQ(FilmsOfEachComponent(), (std::vector<long>{2, 2})) << State();
    EXPECT_EQ(Names(parts), (std::set<std::string>{"one.tif", "two.tif"}));
}

// A recipe dropped with its components into the watched folder itself: the components are
// pages of their own there, and the recipe's line says so.
TEST_F(HotFolderRecipeTest, ARecipeWhoseComponentsLieInTheWatchedFolderSaysTheyAreFilmedAlone)
{
    SetUpPoints();
    WriteAll(root / "job.part", "<?xml version=\"1.0\"?>\n<Image><Property name=\"Operation\" value=\"Image\"/>"
                                "<Page><Property name=\"Filename\" value=\"" + (hot / "one.tif").string() +
                                    "\"/></Page></Image>\n");
    Start();
    WritePage(hot / "one.tif", 400, 1);
    ASSERT_EQ(WaitForFilms(1).size(), 1u) << State();
    fs::rename(root / "job.part", hot / "job.xml");
    ASSERT_TRUE(WaitForLog("job.xml: one.tif not found in " + hot.string() +
                               "/, a watched folder: its files are filmed as pages of their own, left in " +
                               hot.string() + "/",
                           120s))
        << State();
    EXPECT_EQ(Occurrences(Log(), "job.xml: one.tif not found in " + hot.string() + "/, left in"), 0u) << State();
}

// The recipe's file cannot be removed (an immutable file: tests run as root): it is not
// taken, in this run or the next, and the log says why once in each. Another recipe of the
// same folder is filmed meanwhile, so the scans that passed it are known to have come.
class UnremovableRecipe : public HotFolderRecipeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnremovableRecipe, IsNotTakenAndTheLogSaysWhyOnceEachRun)
{
    const bool fromMulti = GetParam();
    const fs::path folder = fromMulti ? multi : hot;
    SetUpPoints(fromMulti);
    WriteComponents();
    DropRecipe(folder, "stuck.xml");
    Immutable stuck(folder / "stuck.xml");
    if (!stuck.IsSet()) {
        if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
            FAIL() << "cannot make " << folder / "stuck.xml" << " immutable";
        GTEST_SKIP() << "the file system cannot make a file immutable";
    }
    const std::string refused = "stuck.xml: not taken: it cannot be removed from " + folder.string() + "/: ";
    for (size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Start();
        ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), refused) == run; }, 120s)) << State();
        DropRecipe(folder, "job" + std::to_string(run) + ".xml");
        ASSERT_EQ(WaitForFilms(2 * run).size(), 2 * run) << State();
        EXPECT_EQ(FilmsOfEachComponent(), (std::vector<long>{long(run), long(run)})) << State();
        EXPECT_EQ(Occurrences(Log(), refused), run) << State();
        EXPECT_TRUE(fs::exists(folder / "stuck.xml"));
        ASSERT_EQ(CloseShell(), 0);
    }
    // The refused recipe's copies went with it: those of the two filmed ones are left.
    EXPECT_EQ(Names(buffer / "Rotate").size(), 4u) << State();
}

INSTANTIATE_TEST_SUITE_P(HotFolderRecipe, UnremovableRecipe, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("InAMultiPSetFolder") : std::string("InAWatchedFolder");
                         });

// The watched folder cannot be written (an immutable folder: tests run as root): a recipe
// and a plain page in it are not taken, and the log says why once each, however many scans
// pass. Once the folder can be written again while the shell runs, both are taken within a
// scan, and the recipe's components are said added once, when it is taken. A second fault
// over a restart goes the same way.
class RecipeInAReadOnlyFolder : public HotFolderRecipeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RecipeInAReadOnlyFolder, IsTakenOnceTheFolderCanBeWrittenAgain)
{
    const bool fromMulti = GetParam();
    const fs::path folder = fromMulti ? multi : hot;
    SetUpPoints(fromMulti);
    WriteComponents();
    TraceShellSteps();
    const std::string from = folder.string() + "/: ";
    size_t films = 0;
    for (const std::string recipe : {"job.xml", "again.xml"}) {
        SCOPED_TRACE(recipe);
        const std::string page = recipe == "job.xml" ? "plain.tif" : "plain2.tif";
        DropRecipe(folder, recipe);
        WritePage(folder / page, 300, recipe == "job.xml" ? 3 : 4);
        Immutable readOnly(folder);
        if (!readOnly.IsSet()) {
            if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
                FAIL() << "cannot make " << folder << " immutable";
            GTEST_SKIP() << "the file system cannot make a folder immutable";
        }
        Start();
        const std::string refused = recipe + ": not taken: it cannot be removed from " + from;
        const std::string unmoved = page + ": not taken: it cannot be moved from " + from;
        ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), refused) == 1 && Occurrences(Log(), unmoved) == 1; },
                            120s))
            << State();
        // The plain page is offered at every scan: one more passes.
        const fs::path err = root / ("shell" + std::to_string(starts) + ".err");
        const std::string found = "step intake found: " + (folder / page).string() + "\n";
        ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadAll(err), found) >= 2; }, 120s)) << State();
        EXPECT_EQ(Occurrences(Log(), refused), 1u) << State();
        EXPECT_EQ(Occurrences(Log(), unmoved), 1u) << State();
        EXPECT_EQ(Films().size(), films) << State();

        readOnly.Clear();
        films += 3;
        ASSERT_EQ(WaitForFilms(films).size(), films) << State();
        ASSERT_TRUE(WaitFor([&] { return Names(folder).empty(); }, 60s)) << State();
        const long each = recipe == "job.xml" ? 1 : 2;
        EXPECT_EQ(FilmsOfEachComponent(), (std::vector<long>{each, each})) << State();
        const std::string log = Log();
        EXPECT_EQ(Occurrences(log, refused), 1u) << State();
        EXPECT_EQ(Occurrences(log, unmoved), 1u) << State();
        // Said of the components when the recipe was taken, not when it was refused.
        EXPECT_EQ(Occurrences(log, "Multi-PSet: one.tif added"), static_cast<size_t>(each)) << State();
        if (fromMulti) {
            EXPECT_EQ(Occurrences(log, "Multi-PSet: " + recipe + " added"), 1u) << State();
        }
        ASSERT_EQ(CloseShell(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(HotFolderRecipe, RecipeInAReadOnlyFolder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("InAMultiPSetFolder") : std::string("InAWatchedFolder");
                         });

// Killed at each step of a recipe's intake and started again: no component is filmed twice
// or alone. Cut before the recipe leaves its folder, the next start takes it afresh; once it
// has left, it waits in Held for the operator (a recipe stays with the operator when its
// intake was cut short). A second recipe after the start is filmed as usual.
struct IntakeStep {
    const char* step;
    const char* logged;  // the next start's line
    bool filmedAgain;    // the recipe caught is filmed by the next start
    int held;            // pages in Held afterwards
};

void PrintTo(const IntakeStep& at, std::ostream* out)
{
    *out << at.step;
}

class RecipeIntakeKilled : public HotFolderRecipeTest, public ::testing::WithParamInterface<IntakeStep> {};

TEST_P(RecipeIntakeKilled, LeavesAStateTheNextStartReadsRight)
{
    const IntakeStep at = GetParam();
    SetUpPoints();
    WriteComponents();
    DropRecipe(hot, "job.xml");
    Start(at.step);
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 120s)) << State();
    Kill();
    EXPECT_TRUE(Films().empty());

    Start();
    if (at.logged) {
        EXPECT_TRUE(WaitForLog(at.logged, 120s)) << State();
    }
    DropRecipe(hot, "next.xml");
    const size_t films = at.filmedAgain ? 4 : 2;
    ASSERT_EQ(WaitForFilms(films).size(), films) << State();
    const long each = at.filmedAgain ? 2 : 1;
    EXPECT_EQ(FilmsOfEachComponent(), (std::vector<long>{each, each})) << State();
    EXPECT_TRUE(Names(hot).empty()) << State();
    std::set<std::string> held = Names(buffer / "Held");
    EXPECT_EQ(held.size(), static_cast<size_t>(at.held)) << State();
    // Every copy left in Rotate belongs to a recipe.
    const size_t recipes = (at.filmedAgain ? 2 : 1) + static_cast<size_t>(at.held);
    EXPECT_EQ(Names(buffer / "Rotate").size(), 2 * recipes) << State();
}

INSTANTIATE_TEST_SUITE_P(
    HotFolderRecipe, RecipeIntakeKilled,
    ::testing::Values(IntakeStep{"recipe component copied", "is a copy no page names; removed", true, 0},
                      IntakeStep{"intake recipe written", "was not queued when the shell stopped", true, 1},
                      IntakeStep{"intake recipe taken", "was not queued when the shell stopped", false, 1},
                      IntakeStep{"page queued", nullptr, true, 0}),
    [](const ::testing::TestParamInfo<IntakeStep>& info) {
        std::string name;
        for (const char* c = info.param.step; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

}  // namespace
