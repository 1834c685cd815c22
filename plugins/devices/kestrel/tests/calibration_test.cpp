// kestrel's calibration tests: the values the dialogs accept, and the job built from the
// base file on OK.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "plugins/devices/kestrel/kestrel_calibration.h"
#include "plugins/devices/kestrel/kestrel_menu.h"
#include "plugins/devices/kestrel/tests/test_folder.h"

namespace vq::kestrel::test {
namespace {

namespace fs = std::filesystem;

// The accepted focus case ends exactly on the limit: 50 + 50 x 8 = 450. With nine steps the end is
// 500, and the count is blamed because start and step each pass alone. A single value of 451 is
// refused even when the other two are 0, so each value has its own range check besides the one on
// the sum.
TEST(KestrelCalibration, ValuesAreCheckedAgainstTheKindsLimitInTurn)
{
    struct Case {
        int kind;
        TestValues values;
        int edit;  // 0: accepted
        const char* message;
    } cases[] = {
        {KIND_FOCUS, {50, 50, 8}, 0, nullptr},
        {KIND_FOCUS, {50, 50, 9}, EDIT_COUNT, "Too many steps.\nLast step(s) will be outside valid range"},
        {KIND_FOCUS, {451, 0, 0}, EDIT_START, "Start value outside valid range"},
        {KIND_FOCUS, {0, 451, 0}, EDIT_STEP, "Step increment outside valid range"},
        {KIND_FOCUS, {0, 0, 451}, EDIT_COUNT, "Step count outside valid range"},
        {KIND_BASE_INTENSITY, {11200, 1500, 5}, 0, nullptr},
        {KIND_BASE_INTENSITY, {5000000, 0, 5000000}, 0, nullptr},
        {KIND_BASE_INTENSITY, {5000001, 0, 0}, EDIT_START, "Start value outside valid range"},
        // 5,000,000 x 5,000,000 wraps in 32 bits to well below the limit.
        {KIND_BASE_INTENSITY, {0, 5000000, 5000000}, EDIT_COUNT,
         "Too many steps.\nLast step(s) will be outside valid range"},
        {KIND_BASE_INTENSITY, {0, UINT64_MAX, 1}, EDIT_STEP, "Step increment outside valid range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << ": " << c.values.start << " " << c.values.step << " "
                                        << c.values.count);
        const auto refusal = CheckTestValues(c.kind, c.values);
        // Fatal on a mismatch, so below this line a refusal is present exactly when the case names
        // an edit; the null message of an accepted case is never compared.
        ASSERT_EQ(refusal.has_value(), c.edit != 0);
        if (refusal) {
            EXPECT_EQ(refusal->edit, c.edit);
            EXPECT_STREQ(refusal->message, c.message);
        }
    }
}

TEST(KestrelCalibration, FoldersBecomePostScriptStringsWithTheirSpecialCharactersEscaped)
{
    EXPECT_EQ(PostScriptString("/srv/rip/Usr/DvCalibrationTest/"), "(/srv/rip/Usr/DvCalibrationTest/)");
    // In PostScript an unbalanced parenthesis would change where the string ends, and a backslash
    // starts an escape, so each of the three characters gets a backslash before it.
    EXPECT_EQ(PostScriptString("/a (b)/c\\d/"), "(/a \\(b\\)/c\\\\d/)");
    EXPECT_EQ(CalibrationTail(KIND_FOCUS, {50, 50, 8}, "/x)/"), "\n2 50 50 8 (/x\\)/) DvCalibrationTest\n%%EOF\n");
}

// Gives each test a base folder whose name holds a space, parentheses and a backslash, so every
// job built here has to escape its folder.
class CalibrationJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = folder.path() / "odd (name)\\";
        fs::create_directories(CalibrationFolder(base));
        // The stream is a temporary, closed at the end of this statement, so the base file is
        // complete on disk before a test builds from it.
        std::ofstream(CalibrationFolder(base) / CALIBRATION_BASE_FILE) << kBase;
    }
    void TearDown() override { SetTestDialog(nullptr); }

    // The procedure pops five operands, as many as the test line pushes: the kind's number, start,
    // step, count and the folder string.
    static constexpr const char* kBase = "%!PS\n/DvCalibrationTest { pop pop pop pop pop } def\n";
    TestFolder folder;
    fs::path base;
};

TEST_F(CalibrationJob, TheBaseFileWithTheTestsLineLandsInTheJobFolder)
{
    const fs::path job = BuildCalibrationJob(base, KIND_BASE_INTENSITY, {11200, 1500, 5});
    const fs::path tests = CalibrationFolder(base);
    EXPECT_EQ(job, tests / CALIBRATION_JOB_FOLDER / "DvCalibrationFilterTest.ps");
    // The job is the base file's text unchanged, followed by the line that calls its procedure.
    std::string expected = kBase;
    expected += "\n1 11200 1500 5 ";
    expected += PostScriptString(tests.string());
    expected += " DvCalibrationTest\n%%EOF\n";
    EXPECT_EQ(ReadText(job), expected);
    // The expected text above is built with PostScriptString itself; this check spells out the
    // escaped folder, so a fault in that function cannot cancel itself out.
    EXPECT_NE(ReadText(job).find("\\(name\\)\\\\/Usr/DvCalibrationTest/)"), std::string::npos) << ReadText(job);
    EXPECT_FALSE(fs::exists(tests / "DvCalibrationFilterTest.ps")) << "moved, not copied";
    EXPECT_EQ(ReadText(tests / CALIBRATION_BASE_FILE), kBase) << "the base file stays as it was";

    // A second test replaces the first.
    EXPECT_EQ(BuildCalibrationJob(base, KIND_BASE_INTENSITY, {100, 10, 2}), job);
    EXPECT_NE(ReadText(job).find("\n1 100 10 2 "), std::string::npos);
}

TEST_F(CalibrationJob, WithoutTheBaseFileNoJobIsMade)
{
    fs::remove(CalibrationFolder(base) / CALIBRATION_BASE_FILE);
    EXPECT_TRUE(BuildCalibrationJob(base, KIND_FOCUS, {50, 50, 5}).empty());
    EXPECT_FALSE(fs::exists(CalibrationFolder(base) / CALIBRATION_JOB_FOLDER / "DvCalibrationFocusTest.ps"));
}

TEST_F(CalibrationJob, AJobFolderThatCannotBeMadeLeavesNoTestFileBehind)
{
    // A plain file under the job folder's name makes creating the folder fail.
    std::ofstream(CalibrationFolder(base) / CALIBRATION_JOB_FOLDER) << "a file in the way";
    EXPECT_TRUE(BuildCalibrationJob(base, KIND_FOCUS, {50, 50, 5}).empty());
    EXPECT_FALSE(fs::exists(CalibrationFolder(base) / "DvCalibrationFocusTest.ps"));
}

TEST_F(CalibrationJob, TheMenuBuildsTheJobOnOkAndKeepsTheAcceptedValues)
{
    // Static, so that the lambda below can reach them without a capture.
    static int answer;
    static TestValues shown;
    // Stands in for the dialog: it notes the values it was opened with and, for OK (1), puts in
    // new ones that just fit the focus limit, 100 + 50 x 7 = 450.
    SetTestDialog([](int, TestValues* values) {
        shown = *values;
        if (answer == 1)
            *values = {100, 50, 7};
        return answer;
    });
    // The context holds only a pointer into this string, so the string must outlive both.
    const std::string baseText = base.string();
    plugin::PluginContext context{};
    context.baseFolder = baseText.c_str();
    const fs::path job = CalibrationFolder(base) / CALIBRATION_JOB_FOLDER / "DvCalibrationFocusTest.ps";
    const plugin::PluginMenuOption focus{MENU_FOCUS_TEST};

    // Cancel also returns 0 from DoMenuOption, so only the absent job file tells it from OK.
    answer = 2;
    EXPECT_EQ(DoMenuOption(&context, &focus), 0);
    EXPECT_FALSE(fs::exists(job)) << "cancelled";
    EXPECT_EQ(shown.start, 50u);

    answer = 1;
    EXPECT_EQ(DoMenuOption(&context, &focus), 0);
    EXPECT_NE(ReadText(job).find("\n2 100 50 7 "), std::string::npos);
    EXPECT_EQ(LastTestValues(KIND_FOCUS).count, 7u);
    EXPECT_EQ(DoMenuOption(&context, &focus), 0);
    EXPECT_EQ(shown.count, 7u) << "the dialog opens with the values last accepted";
    EXPECT_EQ(LastTestValues(KIND_BASE_INTENSITY).start, 11200u) << "each kind keeps its own";
    // LastTestValues hands out a reference to values that outlive the test. Without this reset a
    // repeated run would open with 100 and fail the check for 50 above.
    LastTestValues(KIND_FOCUS) = FirstTestValues(KIND_FOCUS);
}

}  // namespace
}  // namespace vq::kestrel::test
