// The stitch command: keywords, strict integers and the interpretation's messages.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>

#include "quiltmaker/merge_job.h"
#include "quiltmaker/stitch_command.h"
#include "stitch_support.h"

namespace vq::quiltmaker {
namespace {

using namespace test;

// Words of different groups go through the same lookup: XOR, a raster operation, gives 1 and
// TemplateDoubleUp, an operation, gives 13. Nothing tells the caller which group matched, so a
// later test can pass a word where another group's word belongs. The match is exact: a lower-case
// spelling or a leading blank is refused.
TEST(StitchKeywords, EveryGroupAnsweredInEveryAttributeAndCaseCounts)
{
    int32_t n = -1;
    EXPECT_TRUE(LookupStitchKeyword("XOR", n));
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(LookupStitchKeyword("TemplateDoubleUp", n));
    EXPECT_EQ(n, 13);
    EXPECT_FALSE(LookupStitchKeyword("doubleup", n));
    EXPECT_FALSE(LookupStitchKeyword(" G4", n));
}

// The whole text must be one decimal number. Blanks around it and leading zeros are accepted, so "
// 0042 " gives 42, and so is a minus sign. A plus sign, a blank inside, trailing letters, blank
// text and a number beyond 32 bits are refused.
TEST(ParseStrictInteger, Table)
{
    struct Case {
        const char* text;
        bool ok;
        // Compared only when ok is true; the 0 in a refused row is filler.
        int32_t value;
    } cases[] = {
        {"0", true, 0},      {"000", true, 0},     {" 0042 ", true, 42}, {"-5", true, -5},
        {"+5", false, 0},    {"5x", false, 0},     {"1e3", false, 0},    {"", false, 0},
        {"  ", false, 0},    {"99999999999", false, 0}, {"2147483647", true, 2147483647}, {"4 2", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a parse that reports success without storing a value fails, even
        // in the rows that expect 0.
        int32_t value = -1;
        EXPECT_EQ(ParseStrictInteger(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// Each test gets its own folder with two real pages on disk, because a component's file is looked
// up while the command is interpreted.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = TempFolder();
        page_ = (dir_ / "page.tif").string();
        other_ = (dir_ / "other.tif").string();
        // The two pages agree in size and compression and differ only in their pattern, so a
        // different placement of the second comes from its being another file.
        WritePage(page_, PatternPage(40, 30), COMPRESSION_CCITTFAX4);
        WritePage(other_, PatternPage(40, 30, 2), COMPRESSION_CCITTFAX4);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The message of a command, or "" when it was taken.
    std::string Interpret(const std::string& body, const std::string& operation = "DoubleUp")
    {
        // Each call replaces the job, so nothing carries over between commands. Read what you need
        // from job_ before calling Interpret again.
        job_ = std::make_unique<CMergeJob>();
        std::string message;
        const std::string text = "<stitch Operation=\"" + operation + "\">" + body + "</stitch>";
        if (InterpretStitchCommand(text, *job_, message))
            return "";
        // Keeps a refusal without a message apart from an accepted command, which also gives an
        // empty string.
        return message.empty() ? "(empty)" : message;
    }
    std::string Result() const { return "<Result Path=\"" + (dir_ / "out.tif").string() + "\"/>"; }
    // The extra attributes are pasted into the tag as they stand, so they must bring their own
    // quotes and must not repeat Path.
    std::string Component(const std::string& attributes = "") const
    {
        return "<Component Path=\"" + page_ + "\" " + attributes + "/>";
    }

    std::filesystem::path dir_;
    std::string page_;
    std::string other_;
    std::unique_ptr<CMergeJob> job_;
};

// Several rows have only one component, which is itself a reason for refusal, yet they expect the
// message about that component's attribute. They therefore fix the order: component faults are
// reported before a shortage of components.
TEST_F(CommandTest, MessagesInTheirOrder)
{
    struct Case {
        std::string operation;
        std::string body;
        // The full expected text, except that a trailing blank marks a message of which only the
        // beginning is checked.
        std::string message;
    };
    // The second component has no path and is still accepted, since it then stands for the first
    // one's image. A first component without a path is refused.
    const std::string two = Component() + "<Component/>";
    // A rotation of "ninety" is refused although the message prints 0. A missing file gets one
    // message as the first component and another as the second.
    const std::vector<Case> cases = {
        {"doubleup", two + Result(), "Command does not contain a valid operation request."},
        {"PagePair", two + Result(), "The requested operation is not supported yet."},
        {"DoubleUp", "<Component/>" + Result(), "Component doesn't have a path attribute."},
        {"DoubleUp", Component("Polarity=\"negative\"") + Result(), "Invalid polarity specified for component #1"},
        {"DoubleUp", Component("XOffset=\"3\"") + Result(), "Only one offset is specified for component #1."},
        {"DoubleUp", Component("XOffset=\"-3\" YOffset=\"4\"") + Result(),
         "Invalid offset(s) for component #1: x=-3, y=4."},
        {"DoubleUp", Component("Rotation=\"45\"") + Result(),
         "Invalid rotation angle specified for component #1: 45."},
        {"DoubleUp", Component("Rotation=\"ninety\"") + Result(),
         "Invalid rotation angle specified for component #1: 0."},
        {"DoubleUp", Component("Operation=\"NAND\"") + Result(), "Component #1 specifies an invalid ROP."},
        {"DoubleUp", "<Component Path=\"" + (dir_ / "missing.tif").string() + "\"/>" + Result(),
         "Component #1 could not be found in the specified location."},
        {"DoubleUp", two + "<Result/>", "No output path speicified."},
        {"DoubleUp", two + "<Result Path=\"x\" Height=\"4\"/>", "Output specifies height, but does not specify width."},
        {"DoubleUp", two + "<Result Path=\"x\" Width=\"+4\" Height=\"4\"/>", "Invalid width specified for the output page."},
        {"DoubleUp", two + "<Result Path=\"x\" Width=\"4\"/>", "Output specifies width, but does not specify height."},
        {"DoubleUp", two + "<Result Path=\"x\" Width=\"4\" Height=\"4y\"/>",
         "Invalid height specified for the output page."},
        {"DoubleUp", two + "<Result Path=\"x\" Width=\"-4\" Height=\"4\"/>",
         "Output page contains negative values for width and/or height."},
        {"DoubleUp", two + "<Result Path=\"x\" Compression=\" G4\"/>",
         "Invalid compression type specified for output file."},
        {"DoubleUp", two + "<Result Path=\"x\" Rotation=\"45\"/>", "Invalid rotation angle specified for output file."},
        {"DoubleUp", Component() + Result(),
         "Command does not contain enough information to perform the requested operation."},
        {"DoubleUp", two, "Command does not contain enough information to perform the requested operation."},
        {"DoubleUp", Component() + "<Component Path=\"" + (dir_ / "gone.tif").string() + "\"/>" + Result(),
         "\"" + page_ + "\" could not be opened for reading: " },
    };
    for (const Case& c : cases) {
        const std::string message = Interpret(c.body, c.operation);
        if (c.message.back() == ' ') {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The prefix is built here from gone.tif, and the reason that follows it is left
            // open.
            EXPECT_EQ(message.rfind("\"" + (dir_ / "gone.tif").string() + "\" could not be opened for reading: ", 0), 0u)
                << message;
        } else {
            EXPECT_EQ(message, c.message) << c.body;
        }
    }
}

TEST_F(CommandTest, AcceptedFormsAndWhatTheyGive)
{
    // Result after the components, a second Result with a bad rotation ignored, blanks around
    // a polarity, an XOffset that is no number read as 0, a raster-operation word as compression.
    EXPECT_EQ(Interpret(Component("Polarity=\" Negative \" XOffset=\"abc\" YOffset=\"5\"") + "<Component/>" +
                        "<Result Path=\"" + (dir_ / "out.tif").string() + "  \" Width=\" 007 \" Height=\"0\" "
                        "Compression=\"XOR\"/><Result Rotation=\"45\"/>"),
              "");
    // Stops the test here on a wrong count, before the components are read by index.
    ASSERT_EQ(job_->ComponentCount(), 2u);
    EXPECT_EQ(job_->Component(0).m_nX, 0);
    EXPECT_EQ(job_->Component(0).m_nY, 5);
    EXPECT_EQ(job_->Component(0).m_nPolarity, 1);
    // No path and no offsets: the same image, placed below.
    EXPECT_EQ(job_->Component(1).m_nX, -1);
    // The pair -1, -1 stands for placement below the first image, while an offset of -3 written in
    // a command is refused.
    EXPECT_EQ(job_->Component(1).m_nY, -1);
    EXPECT_EQ(job_->Component(1).m_strPath, page_);
    // Read from " 007 ", so blanks and leading zeros are accepted here too.
    EXPECT_EQ(job_->m_nWidth, 7);
    // XOR's number from the keyword lookup, stored as the compression.
    EXPECT_EQ(job_->m_nCompression, 1);
    // The command had two blanks after the name; they are gone from the stored path.
    EXPECT_EQ(job_->m_strPath, (dir_ / "out.tif").string());

    // The second component naming the first one's file (through another name) is that image.
    const auto link = dir_ / "link.tif";
    // A hard link gives the same file a second name, so comparing the path texts would not find
    // the match.
    std::filesystem::create_hard_link(page_, link);
    EXPECT_EQ(Interpret(Component() + "<Component Path=\"" + link.string() + "\"/>" + Result()), "");
    EXPECT_EQ(job_->Component(1).m_nY, -1);
    EXPECT_EQ(Interpret(Component() + "<Component Path=\"" + other_ + "\"/>" + Result()), "");
    // Another file without offsets gets 0 here, not the -1 that marks a repeat of the first image.
    EXPECT_EQ(job_->Component(1).m_nY, 0);

    // A fourth component of TemplateDoubleUp is skipped unread, even without a path.
    EXPECT_EQ(Interpret("<Component Path=\"" + other_ + "\" Polarity=\"Negative\" XOffset=\"-9\"/>" + Component() +
                            "<Component/><Component Rotation=\"45\"/><Result Path=\"o\" Width=\"-1\"/>",
                        "TemplateDoubleUp"),
              "");
    ASSERT_EQ(job_->ComponentCount(), 3u);
    EXPECT_EQ(job_->Component(0).m_nX, 0);  // a template's offsets are never read
    // A width of -1 without a height is accepted for this operation and leaves 0, whereas DoubleUp
    // refuses a width that comes alone.
    EXPECT_EQ(job_->m_nWidth, 0);

    // A component operation of another group passes the check.
    EXPECT_EQ(Interpret(Component("Operation=\"DoubleUp\"") + "<Component/>" + Result()), "");
    EXPECT_EQ(job_->Component(0).m_nRop, 10);
}

// Calls the interpreter directly because Interpret would wrap the text in a well-formed stitch
// element.
TEST_F(CommandTest, UnparsableTextNamesWhere)
{
    job_ = std::make_unique<CMergeJob>();
    std::string message;
    EXPECT_FALSE(InterpretStitchCommand("", *job_, message));
    EXPECT_EQ(message.rfind("Unable to parse XML at line ", 0), 0u) << message;
    // The line breaks matter: Result is still open when the closing stitch tag arrives on the
    // third line, which is the line the message must name.
    EXPECT_FALSE(InterpretStitchCommand("<stitch Operation=\"DoubleUp\">\n<Result>\n</stitch>", *job_, message));
    EXPECT_NE(message.find("Error 0x8004"), std::string::npos) << message;
    EXPECT_NE(message.find("line 3"), std::string::npos) << message;
}

}  // namespace
}  // namespace vq::quiltmaker
