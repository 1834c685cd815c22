/*
 * Checks how CRecipePage reads an XML recipe and looks after the component pages it names. A new
 * recipe asks a lookup function for its pages, moves them to the rotation folder and writes itself
 * there with an id and their paths; a recipe that already has an id opens its components directly.
 * The tests write small recipes, open them through the fixture with a lookup that records what it
 * was asked, and compare state, files and debugger output. Failures are covered by error code,
 * text and status, whether they come from the XML, the lookup, an exception or a folder that is
 * not allowed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <sstream>

#include "output_fixture.h"
#include "shell/output/recipe_page.h"
#include "xml_test_support.h"

namespace vq::shell::test {
namespace {

// Binary, so that the text is compared with the exact bytes of the file.
std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The type attribute is left out when empty, which is how the tests make untyped properties. The
// value is not escaped, so callers must pass text that can stand in an XML attribute.
std::string prop(const std::string& name, const std::string& value, const std::string& type = "")
{
    return "<Property name=\"" + name + "\" value=\"" + value + "\"" + (type.empty() ? "" : " type=\"" + type + "\"") +
           "/>";
}

std::string page_element(const std::string& body)
{
    return "<Page>" + body + "</Page>";
}

// Steers lookup() and records what it was asked. A nonzero `result` makes it fail before it
// creates a page; `make` limits the pages it gives while it still reports success.
struct LookupLog {
    int calls = 0;
    int flags = 0;
    std::vector<RecipeEntry> entries;
    uint32_t result = 0;
    size_t make = 99;  // how many of the entries get a page
};

// The lookup that open() uses by default; `context` is the fixture's log. It makes a page for each
// entry in the entry's own folder, so any move to the rotation folder seen later is the work of
// CRecipePage.
uint32_t lookup(const std::vector<RecipeEntry>& entries, int flags, void* context, RecipeComponents& components,
                const std::string&)
{
    auto* log = static_cast<LookupLog*>(context);
    ++log->calls;
    log->flags = flags;
    log->entries = entries;
    if (log->result)
        return log->result;
    for (size_t i = 0; i < entries.size() && i < log->make; ++i) {
        const RecipeEntry& e = entries[i];
        components.push_back(std::make_unique<Page>(e.fileName, e.folder, PAGE_STATUS_NEW, 0, e.device, e.setup, 0,
                                                    -1, nullptr, ""));
        // A job number of 0 means the recipe named none, and the page is then left as it was made.
        if (e.jobNumber)
            components.back()->SetImageJobNumber(e.jobNumber);
    }
    return 0;
}

// For recipes that must not need a lookup: being called fails the test, and the returned error
// also keeps the page from becoming ready.
uint32_t refuse(const std::vector<RecipeEntry>&, int, void*, RecipeComponents&, const std::string&)
{
    ADD_FAILURE() << "a recipe with an id must not ask for its pages";
    return 5;
}

class RecipeTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        input = mkdir("Input");
        // Only the input folder is allowed here. The list is shared by the whole process, so
        // TearDown() empties it again.
        SetRecipeComponentFolders({input.string()});
        pageA = write("Input/a.tif", make_tiff_file(make_marked_page(64, 40, 1), "A"));
        pageB = write("Input/b.tif", make_tiff_file(make_marked_page(80, 30, 2), "B"));
    }
    void TearDown() override
    {
        SetRecipeComponentFolders({});
        OutputTest::TearDown();
    }
    // Puts the XML header and the root element around the body, so the tests supply just
    // properties and Page elements.
    fs::path recipe(const std::string& name, const std::string& body)
    {
        const fs::path path = input / name;
        write_text(path, "<?xml version=\"1.0\"?>\n<Image>" + body + "</Image>\n");
        return path;
    }
    // By default opens a new recipe: id 0 and flag 0x10. The log is passed as the lookup's
    // context, so it must outlive the call.
    std::unique_ptr<CRecipePage> open(const fs::path& path, RecipePageLookup find = lookup, int flags = 0x10,
                                      uint32_t id = 0)
    {
        return std::make_unique<CRecipePage>(path.filename().string(), path.parent_path().string(), PAGE_STATUS_NEW,
                                             id, flags, -1, find, &log, nullptr);
    }
    // A Pair needs two Page elements. Just the second names a device and a job number, which shows
    // where the recipe's own values come from.
    std::string pair_body(const std::string& extra = "")
    {
        return prop("Operation", "Pair") + prop("Name", "Job 7") + prop("Copies", "2", "integer") + extra +
               page_element(prop("Filename", pageA.string())) +
               page_element(prop("Filename", pageB.string()) + prop("Device", "Imager") + prop("JobId", "12", "integer"));
    }

    fs::path input;
    fs::path pageA;
    fs::path pageB;
    // Shared by the lookups of one test; tests that open several recipes reset it in between.
    LookupLog log;
};

TEST_F(RecipeTest, DocumentCountsOnlyPageElements)
{
    CRecipeDocument document;
    // The property between the two Page elements must not count, so index 1 is the second of them.
    // Its file name is typed as an integer and is still read as the text "42".
    ASSERT_TRUE(document.ParseText(("<Image>" + page_element(prop("Filename", "one")) + prop("X", "y") +
                                    page_element(prop("Filename", "42", "integer") + prop("ID", "x")) + "</Image>")
                                       .c_str()));
    RecipePageDesc desc;
    ASSERT_TRUE(document.ReadPageDesc(1, desc));
    EXPECT_EQ(desc.Filename, "42");
    EXPECT_EQ(desc.ID, 0);  // not an integer
    // Indexes start at 0, so 2 is one past the last page.
    EXPECT_FALSE(document.ReadPageDesc(2, desc));

    RecipePageDesc written;
    written.Filename = "c.tif";
    CAXMLNode node;
    // Writing at index 2, just past the end, appends a Page element, which is then found there.
    document.WritePageDesc(node, 2, written);
    EXPECT_TRUE(document.FindPageNode(2, node));
    std::vector<std::string> keys;
    // Children that are not elements carry no name and are passed over.
    for (const CAXMLNode& child : node.GetChildren())
        if (child.GetType() == kXmlElement) {
            CBStr name;
            child.GetAttribute("name", name);
            keys.push_back(name.GetAnsi());
        }
    // Fields left empty are not written, but JobId is, even though it was never set.
    EXPECT_EQ(keys, (std::vector<std::string>{"Filename", "JobId"}));
}

TEST_F(RecipeTest, NewPairIsRewrittenIntoTheRotationFolderAndReadAgainById)
{
    const fs::path path = recipe("job.xml", pair_body());
    auto page = open(path);
    ASSERT_TRUE(page->IsReady()) << page->GetErrorText();
    EXPECT_EQ(log.calls, 1);
    // The lookup gets the given 0x10 together with 0x20, which makes 0x30. Once the recipe is
    // read, 0x10 is gone and 0x20 stays.
    EXPECT_EQ(log.flags, 0x30);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].folder, input.string());
    EXPECT_EQ(log.entries[0].fileName, "a.tif");
    EXPECT_EQ(log.entries[1].device, "Imager");
    EXPECT_EQ(log.entries[1].jobNumber, 12);
    EXPECT_EQ(page->GetFileType(), PAGE_TYPE_RECIPE);
    EXPECT_EQ(page->GetFlags(), 0x20);
    // Opened with id 0, so the page had to give itself a new one.
    EXPECT_NE(page->GetId(), 0u);
    EXPECT_EQ(page->GetName(), "Job 7");
    EXPECT_EQ(page->GetImage().GetNoCopies(), 2);
    EXPECT_EQ(page->GetDevice(), "Imager");  // from the second component
    EXPECT_EQ(page->m_nImageWidth, -1);
    EXPECT_EQ(page->GetCreator(), "Unknown");
    ASSERT_EQ(page->SubPageCount(), 2);
    // Components are moved, not copied: the file has left the input folder.
    EXPECT_FALSE(fs::exists(pageA));
    EXPECT_TRUE(fs::exists(path));  // the file that was read stays
    Page sub;
    page->GetSubPage(&sub, 0);
    EXPECT_EQ(sub.GetFolder(), rotateFolder.string());
    EXPECT_TRUE(fs::exists(sub.GetPath()));

    const fs::path rewritten = rotateFolder / "job.xml";
    ASSERT_EQ(page->GetPath(), rewritten.string());
    const std::string text = read_text(rewritten);
    // The id and the folder of the components are what the second reading needs to do without a
    // lookup.
    EXPECT_NE(text.find("name=\"ID\""), std::string::npos);
    EXPECT_NE(text.find("name=\"Filepath\" value=\"" + rotateFolder.string() + "\""), std::string::npos);

    const auto before = fs::last_write_time(rewritten);
    // refuse() fails the test if it is called, so the components must come from the paths in the
    // rewritten recipe.
    auto again = open(rewritten, refuse, 0);
    ASSERT_TRUE(again->IsReady()) << again->GetErrorText();
    EXPECT_EQ(again->GetId(), page->GetId());
    ASSERT_EQ(again->SubPageCount(), 2);
    Page second;
    again->GetSubPage(&second, 1);
    // The job number survives because it is written into the recipe, not just set on the page in
    // memory.
    EXPECT_EQ(second.GetImage().GetJobNumber(), 12);
    EXPECT_EQ(fs::last_write_time(rewritten), before);  // nothing to fill in: not rewritten
}

TEST_F(RecipeTest, DefaultsApplyToMissingOrMistypedKeys)
{
    const std::string longColor(40, 'C');
    // Copies has no type and ForceEject has the wrong one, so both fall back to their defaults, 1
    // and 0. The operation is accepted in lower case, and with no Name the file name is used.
    const fs::path path = recipe("plain.rcp", prop("Operation", "image") + prop("Copies", "3") +
                                                  prop("ForceEject", "1", "integer") + prop("Color", longColor) +
                                                  page_element(prop("Filename", pageA.string())));
    auto page = open(path);
    ASSERT_TRUE(page->IsReady()) << page->GetErrorText();
    EXPECT_EQ(page->SubPageCount(), 1);
    EXPECT_EQ(page->GetName(), "plain.rcp");
    EXPECT_EQ(page->GetImage().GetJobName(), "plain.rcp");
    EXPECT_EQ(page->GetImage().GetNoCopies(), 1);
    EXPECT_EQ(page->GetForceEject(), 0);
    // Color names are cut to 31 characters; the recipe gave 40.
    EXPECT_EQ(page->GetImage().GetColorName(), longColor.substr(0, 31));

    // Here ForceEject has the right type and is taken, and the missing Color becomes "Black".
    auto black = open(recipe("black.rcp", prop("Operation", "Image") + prop("ForceEject", "true", "boolean") +
                                              page_element(prop("Filename", pageB.string()))));
    ASSERT_TRUE(black->IsReady());
    EXPECT_EQ(black->GetImage().GetColorName(), "Black");
    EXPECT_EQ(black->GetForceEject(), 1);
}

TEST_F(RecipeTest, CopiesOwnTheirComponentsAndDeleteFileRemovesAll)
{
    auto page = open(recipe("job.xml", pair_body()));
    ASSERT_TRUE(page->IsReady());
    std::unique_ptr<Page> copy(page->Clone());
    // Clone() returns a Page pointer, so the class name shows that the copy is still a recipe.
    EXPECT_STREQ(copy->GetRuntimeClass()->className, "CRecipePage");
    ASSERT_EQ(copy->SubPageCount(), 2);
    Page sub;
    // The nearest indexes outside the valid 0 and 1: both leave the page without a path.
    for (int index : {-1, 2}) {
        page->GetSubPage(&sub, index);
        EXPECT_TRUE(sub.GetPath().empty()) << index;
    }
    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        page->GetSubPage(&sub, i);
        files.push_back(sub.GetPath());
    }
    // The original goes first, so everything after this works on components the copy holds itself.
    page.reset();  // destroying keeps the files
    for (const auto& f : files)
        EXPECT_TRUE(fs::exists(f));
    // Read beforehand, so that the check does not depend on what DeleteFile() leaves in the page.
    const std::string recipePath = copy->GetPath();
    EXPECT_EQ(copy->DeleteFile(), 1);
    EXPECT_EQ(copy->SubPageCount(), 0);
    for (const auto& f : files)
        EXPECT_FALSE(fs::exists(f));
    EXPECT_FALSE(fs::exists(recipePath));
}

// Each of the lines appears in the debugger output, whole and in this order.
void expect_lines_in_order(const std::string& captured, const std::vector<std::string>& lines, const char* name)
{
    // The search goes on behind the line just found, so a line that comes too early counts as
    // missing.
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = captured.find(line, at);
        // ASSERT leaves just this function; the calling loop goes on with its next case.
        ASSERT_NE(found, std::string::npos) << name << ": missing\n" << line << "in\n" << captured;
        at = found + line.size();
    }
}

// One recipe that must fail, with the state and debugger lines expected of it.
struct FailureCase {
    const char* name;
    std::string body;  // empty: no recipe file
    uint32_t code;
    const char* text;  // null: the system's text of the code
    int status;
    std::vector<std::string> debug;  // after the opening line; "%s" stands for the error text
};

TEST_F(RecipeTest, FailuresLeaveThePageNotReadyAndSayWhyInOneDebugLine)
{
    const std::string a = page_element(prop("Filename", pageA.string()));
    // Status 1001 goes with a recipe that could not be loaded or converted, 1000 with one that was
    // read but has unusable content. The same missing file name is reported by FindPages for a new
    // recipe and by AddPage for one with an ID, as these take different paths. Page numbers in the
    // messages start at 1, so a Pair with a single page lacks page 2.
    const FailureCase cases[] = {
        {"missing file", "", 2, nullptr, 1001, {"InitFromFile: Error openning recipe missing file.xml: %s\n"}},
        {"not xml", "<Image", 13, "Error parsing start element tag", 1001, {"InitFromFile: Error loading recipe not xml.xml: %s\n"}},
        {"operation", prop("Operation", "Triple") + a, 13, "Unsupported operation", 1000,
         {"InitFromFile: Error unknown operation in recipe operation.xml: %s\n"}},
        {"pair of one", prop("Operation", "Pair") + a, 13, "Page element not found", 1000,
         {"InitFromFile: Error page 2 missing from recipe pair of one.xml: %s\n"}},
        {"no filename", prop("Operation", "Image") + page_element(prop("Device", "x")), 13, "Missing filename", 1000,
         {"FindPages: Error %s\n"}},
        {"no filename by id", prop("Operation", "Image") + prop("ID", "9", "integer") + page_element(prop("ID", "3")),
         13, "Missing filename", 1000, {"AddPage: Error %s\n"}},
        {"id page missing", prop("Operation", "Pair") + prop("ID", "9", "integer") + a, 13, "Page element not found",
         1000, {"InitFromFile: Error page 2 missing from recipe id page missing.xml: %s\n"}},
        // A value the XML classes cannot convert is their COM error: its code and text, and
        // only their own trace line.
        {"com error", prop("Operation", "Image") + prop("Color", "teal", "real") + a, 0x80020005u, nullptr, 1001,
         {" : COM Error 0x80020005 (%s) Exception _com_error thrown.\n"}},
    };
    for (const FailureCase& c : cases) {
        fs::path path = input / (std::string(c.name) + ".xml");
        // Written as it is, because recipe() would put the header and root element around it. An
        // empty body writes no file at all.
        if (std::string(c.name) == "not xml")
            write_text(path, c.body);
        else if (!c.body.empty())
            path = recipe(path.filename().string(), c.body);
        // Started before the page is opened, since all the lines are written during construction.
        DebugCapture capture;
        auto page = open(path);
        const std::string captured = capture.take();
        EXPECT_FALSE(page->IsReady()) << c.name;
        EXPECT_EQ(page->GetFileType(), 0) << c.name;
        EXPECT_EQ(page->GetLastErrorCode(), c.code) << c.name;
        // With no text given, the top bit of the code decides: 0x80020005 has it set and is looked
        // up as an HRESULT, while 2 is a plain system error.
        const std::string text = c.text ? std::string(c.text)
                                        : (c.code & 0x80000000u ? platform::hresult_text(static_cast<int32_t>(c.code))
                                                                : GetSystemErrorText(c.code));
        EXPECT_EQ(page->GetErrorText(), text) << c.name;
        EXPECT_EQ(page->GetStatus(), c.status) << c.name;

        std::vector<std::string> lines = {"CRecipePage::InitfromFile: " + path.string() + "\n"};
        // `line` is a copy because replace() changes it. Each expected line must contain "%s", or
        // find() gives npos and replace() throws.
        for (std::string line : c.debug)
            lines.push_back(line.replace(line.find("%s"), 2, text));
        expect_lines_in_order(captured, lines, c.name);
        // After the last expected line no further "Error" may follow, so a failure is not reported
        // twice.
        EXPECT_EQ(captured.find("Error", captured.find(lines.back()) + lines.back().size()), std::string::npos)
            << c.name;
    }
}

TEST_F(RecipeTest, ReadingShowsTheRecipeToTheDebugger)
{
    const fs::path path = recipe("job.xml", pair_body());
    // The parser supplies the expected XML text, since the debugger is shown the parsed document
    // and not the raw file. It runs before the capture starts, so nothing it might write gets in.
    CAXMLParser parser;
    ASSERT_TRUE(parser.LoadFile(path.c_str()));
    DebugCapture capture;
    auto page = open(path);
    EXPECT_EQ(capture.take(), "CRecipePage::InitfromFile: " + path.string() + "\nCRecipePage::InitFromFile: Recipe = \n" +
                                  parser.GetXml().GetAnsi() + "\n");
    EXPECT_TRUE(page->IsReady());

    // A failing lookup writes no line of its own.
    log = {};
    log.result = 32;
    DebugCapture failing;
    auto refused = open(path);
    EXPECT_EQ(failing.take().find("Error"), std::string::npos);
    // The lookup's code still reaches the page, although nothing is written about it.
    EXPECT_EQ(refused->GetLastErrorCode(), 32u);
}

// What the lookup throws ends the reading as the kind of exception says.
TEST_F(RecipeTest, ExceptionsEndTheReading)
{
    // Static, so that the lambda can read it without a capture; the loop below sets it before each
    // reading.
    static int kind;
    const RecipePageLookup throwing = [](const std::vector<RecipeEntry>&, int, void*, RecipeComponents&,
                                         const std::string&) -> uint32_t {
        switch (kind) {
        // Longer than the error text may be: 300 characters go in and 255 are kept.
        case 0: throw std::runtime_error(std::string(300, 'x'));
        // The number in the expected text is the distance from 0x80040200, here 5.
        case 1: throw platform::ComError(platform::make_hresult(0x80040205));
        // An int belongs to no exception class, so it can only end as the unspecified error.
        default: throw 42;
        }
    };
    const struct {
        uint32_t code;
        std::string text;
    } cases[] = {
        {14, std::string(255, 'x')},
        {0x80040205u, "IDispatch error #5"},
        {0xFFFFFFFFu, "Unspecified error"},
    };
    const fs::path path = recipe("job.xml", pair_body());
    // The same recipe file serves all three rounds, because a failed reading leaves it and its
    // components in place.
    for (kind = 0; kind < 3; ++kind) {
        auto page = open(path, throwing);
        EXPECT_FALSE(page->IsReady()) << kind;
        EXPECT_EQ(page->GetLastErrorCode(), cases[kind].code) << kind;
        EXPECT_EQ(page->GetErrorText(), cases[kind].text) << kind;
        EXPECT_EQ(page->GetStatus(), 1001) << kind;
        EXPECT_TRUE(fs::exists(pageA));
    }
}

TEST_F(RecipeTest, LookupFailuresAndShortAnswers)
{
    const fs::path path = recipe("job.xml", pair_body());
    // The code is passed on unchanged, but only 13, the code also used for unusable content, sets
    // status 1000.
    for (uint32_t code : {13u, 32u}) {
        log = {};
        log.result = code;
        auto page = open(path);
        EXPECT_FALSE(page->IsReady());
        EXPECT_EQ(page->GetLastErrorCode(), code);
        EXPECT_EQ(page->GetStatus(), code == 13 ? 1000 : 0);
    }
    log = {};
    // The lookup reports success but gives one page for a Pair. The recipe must count what it got:
    // it is not ready, though the error code stays 0.
    log.make = 1;
    auto page = open(path);
    EXPECT_FALSE(page->IsReady());
    EXPECT_EQ(page->GetLastErrorCode(), 0u);
    EXPECT_TRUE(fs::exists(pageA));  // nothing moved
}

TEST_F(RecipeTest, RecipesWithIdsOnlyReachAllowedReadyComponents)
{
    const fs::path outside = mkdir("Elsewhere");
    const fs::path victim = outside / "victim.tif";
    // A real page file, so that a refusal can only be due to its folder.
    fs::copy_file(pageA, victim);
    DebugCapture capture;
    // The ID makes the recipe open its component from Filepath without asking the lookup, so the
    // check of the allowed folders has to happen on this path as well.
    auto page = open(recipe("evil.xml", prop("Operation", "Image") + prop("ID", "77", "integer") +
                                            page_element(prop("Filename", "victim.tif") +
                                                         prop("Filepath", outside.string()))));
    EXPECT_NE(capture.take().find("AddPage: Error page victim.tif not valid in " + outside.string() + ": " +
                                  GetSystemErrorText(5) + "\n"),
              std::string::npos);
    EXPECT_FALSE(page->IsReady());
    EXPECT_EQ(page->GetLastErrorCode(), 5u);
    EXPECT_EQ(page->GetStatus(), 0);
    // The refused page never became a component, so deleting the recipe must not reach its file.
    EXPECT_EQ(page->DeleteFile(), 1);
    EXPECT_TRUE(fs::exists(victim));

    // A way out through "..": refused the same.
    auto dotted = open(recipe("dots.xml", prop("Operation", "Image") + prop("ID", "78", "integer") +
                                              page_element(prop("Filename", "victim.tif") +
                                                           prop("Filepath", (input / ".." / "Elsewhere").string()))));
    // The path begins with the allowed input folder but leads to Elsewhere, so comparing the
    // beginning of the text would not be enough.
    EXPECT_EQ(dotted->GetLastErrorCode(), 5u);

    // An allowed but missing component gives the component's own error.
    auto missing = open(recipe("gone.xml", prop("Operation", "Image") + prop("ID", "79", "integer") +
                                               page_element(prop("Filename", "gone.tif") +
                                                            prop("Filepath", rotateFolder.string()))));
    EXPECT_FALSE(missing->IsReady());
    // The rotation folder is not in the list set by SetUp(), yet the error is 2 for a missing file
    // and not 5: that folder is allowed without being listed.
    EXPECT_EQ(missing->GetLastErrorCode(), 2u);
    EXPECT_EQ(missing->GetStatus(), 0);
}

}  // namespace
}  // namespace vq::shell::test
