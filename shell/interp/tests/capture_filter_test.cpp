/*
 * Drives the capture filter with PostScript-like commands and data, then compares what reached the
 * next filter with what was left on disk. A command sets the options, Write carries the data, and
 * Write with a null pointer ends the stream, which the recording sink notes as <end>. When
 * enabled, mode 1 passes the data on and captures it, mode 0 only captures it, and mode 2 passes
 * on the finished file's path in place of the data. Each test has a capture folder of its own.
 */
#include "shell/interp/cpsi_capture_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/interp/tests/recording_filter.h"
#include "platform/tests/test_support.h"

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;

using platform::test::read_text;

class CaptureFilterTest : public ::testing::Test {
protected:
    // The root is named but not created: the filter makes it when it first captures, which the
    // test of the disabled filter relies on.
    void SetUp() override
    {
        root = fs::path(::testing::TempDir()) / ("capture_" + std::to_string(getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        filter.SetCaptureRoot(root);
    }
    void TearDown() override { fs::remove_all(root); }

    int Command(const char* text, std::string* answer = nullptr)
    {
        CPSValueTree tree(text);
        char reply[256] = {};
        uint32_t n = sizeof reply;
        const int result = filter.Execute(tree.GetRoot(), reply, n);
        if (answer)
            *answer = std::string(reply, n);
        return result;
    }

    fs::path root;
    RecordingFilter* sink = new RecordingFilter;
    CPSICaptureFilter filter{sink, nullptr};
};

TEST_F(CaptureFilterTest, ModeOnePassesEverythingAndCapturesTheSameBytes)
{
    std::string reply;
    EXPECT_EQ(Command("/filtercapture << /Enable true /Mode 1 >>", &reply), 1);
    EXPECT_EQ(reply, "/ok null");
    EXPECT_EQ(filter.Write("abc", 3), 0);
    EXPECT_EQ(filter.Write("defg", 4), 0);
    EXPECT_EQ(filter.Write(nullptr, 0), 0);
    EXPECT_EQ(sink->writes, (std::vector<std::string>{"abc", "defg", "<end>"}));
    EXPECT_EQ(read_text(root / "in0.ps"), "abcdefg");
}

TEST_F(CaptureFilterTest, ModeZeroPassesNothingNotEvenTheEnd)
{
    Command("/FILTERCAPTURE << /Enable true /Mode 0 >>");
    filter.Write("abc", 3);
    filter.Write(nullptr, 0);
    EXPECT_TRUE(sink->writes.empty());
    EXPECT_EQ(read_text(root / "in0.ps"), "abc");
}

TEST_F(CaptureFilterTest, TheFirstFreeNameIsTakenInFileModeOne)
{
    fs::create_directories(root);
    std::ofstream(root / "in0.ps") << "old0";
    std::ofstream(root / "in1.ps") << "old1";
    Command("/filtercapture true");
    filter.Write("new", 3);
    EXPECT_EQ(filter.GetCaptureFile(), root / "in2.ps");
    filter.Write(nullptr, 0);
    EXPECT_EQ(read_text(root / "in2.ps"), "new");
    EXPECT_EQ(read_text(root / "in0.ps"), "old0");
}

TEST_F(CaptureFilterTest, APatternWithoutNumberKeepsAnExistingFile)
{
    fs::create_directories(root / "jobs");
    std::ofstream(root / "jobs" / "fixed.ps") << "keep";
    // Two rounds of unescaping, C++ then PostScript, leave %s\fixed.ps. Path fills the %s and the
    // backslash acts as a separator, giving jobs/fixed.ps. Without a number there is no other name
    // to try, so nothing is captured while the data still passes.
    Command("/filtercapture << /Enable true /Path (jobs) /FileName (%s\\\\fixed.ps) >>");
    EXPECT_EQ(filter.Write("x", 1), 0);
    EXPECT_EQ(filter.Write("y", 1), 0);
    filter.Write(nullptr, 0);
    EXPECT_EQ(read_text(root / "jobs" / "fixed.ps"), "keep");
    EXPECT_EQ(sink->bytes, "xy");
    filter.Reset();
    EXPECT_EQ(read_text(root / "jobs" / "fixed.ps"), "keep");
}

TEST_F(CaptureFilterTest, OutOfRangeValuesLeaveTheOldOnes)
{
    Command("/filtercapture << /FileMode 4 /FileType 1 /Mode 0 >>");
    // 7, 3 and 5 are out of range and ignored, and /Enable takes a boolean, so the number 1 does
    // not switch the filter on.
    Command("/filtercapture << /FileMode 7 /FileType 3 /Mode 5 /Enable 1 >>");
    EXPECT_EQ(filter.GetFileMode(), 4);
    EXPECT_EQ(filter.GetFileType(), 1);
    EXPECT_EQ(filter.GetMode(), 0);
    EXPECT_FALSE(filter.IsEnabled());
    // Reset puts file mode and file type back to 1 and 0, but the mode stays as it was set.
    filter.Reset();
    EXPECT_EQ(filter.GetFileMode(), 1);
    EXPECT_EQ(filter.GetFileType(), 0);
    EXPECT_EQ(filter.GetMode(), 0);
}

TEST_F(CaptureFilterTest, PathsOutsideTheCaptureFolderAreRefused)
{
    for (const char* call : {"/filtercapture << /Path (/etc) >>", "/filtercapture << /Path (..\\\\up) >>",
                             "/filtercapture << /Path (C:\\\\RIP) >>", "/filtercapture << /FileName (../%d) >>",
                             "/filtercapture << /FileName (a/../../b) >>"}) {
        std::string reply;
        EXPECT_EQ(Command(call, &reply), 0) << call;
        EXPECT_TRUE(reply.starts_with("/error (")) << reply;
    }
    EXPECT_EQ(filter.GetPath(), "");
    EXPECT_EQ(filter.GetPattern(), CPSICaptureFilter::kDefaultPattern);
}

TEST_F(CaptureFilterTest, JobTextIsNeverAFormat)
{
    EXPECT_EQ(CPSICaptureFilter::FormatName("%s\\in%d.ps", "p", 3), "p\\in3.ps");
    // Only the first %s and the first %d are filled in; repeats and other specifiers are copied as
    // text, and %% becomes a single %.
    EXPECT_EQ(CPSICaptureFilter::FormatName("%s%s%d%d%n%x%%", "p", 3), "p%s3%d%n%x%");
}

TEST_F(CaptureFilterTest, AnEmptyCaptureFileIsDeletedOnlyWhenTheFilterMadeIt)
{
    Command("/filtercapture << /Enable true /FileName (%s\\\\empty.ps) >>");
    // An empty write with a non-null pointer is not the end: it opens the file and adds nothing.
    filter.Write("", 0);
    ASSERT_TRUE(fs::exists(root / "empty.ps"));
    filter.Reset();
    EXPECT_FALSE(fs::exists(root / "empty.ps"));

    std::ofstream(root / "other.ps") << "";
    Command("/filtercapture << /Enable true /FileName (%s\\\\other.ps) /FileMode 3 >>");
    filter.Write("", 0);
    filter.Reset();
    EXPECT_TRUE(fs::exists(root / "other.ps"));
}

TEST_F(CaptureFilterTest, EpsFilesGetTheirHeaderWithTheLengthFilledIn)
{
    Command("/filtercapture << /Enable true /FileType 1 >>");
    filter.Write("%!PS\n", 5);
    filter.Write("1 2\n", 4);
    filter.Write(nullptr, 0);
    const std::string file = read_text(root / "in0.ps");
    // 32 header bytes and 9 bytes of data make 41. The total of 9 is known only once the stream
    // ends, so the file is read after the final Write.
    ASSERT_EQ(file.size(), 41u);
    // The size 32 must be given, since the literal holds zero bytes that would otherwise end the
    // string early.
    const std::string header("\xC5\xD0\xD3\xC6\x20\0\0\0\x09\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF\0\0", 32);
    EXPECT_EQ(file.substr(0, 32), header);
    EXPECT_EQ(file.substr(32), "%!PS\n1 2\n");
}

TEST_F(CaptureFilterTest, ModeTwoHandsTheFileOnAndDeletesIt)
{
    Command("/filtercapture << /Enable true /Mode 2 >>");
    filter.Write("%PDF-1.4", 8);
    // The path is fetched before the end of the stream, as the file is deleted during the last
    // Write.
    const fs::path file = filter.GetCaptureFile();
    EXPECT_TRUE(sink->writes.empty());
    filter.Write(nullptr, 0);
    EXPECT_EQ(sink->writes, (std::vector<std::string>{file.string(), "<end>"}));
    EXPECT_FALSE(fs::exists(file));

    // An aborted job's file, cut short, is deleted without being handed on.
    sink->writes.clear();
    // Reset keeps the filter enabled in mode 2, so the next Write opens a file again.
    filter.Reset();
    filter.Write("%PDF-1.4", 8);
    const fs::path cut = filter.GetCaptureFile();
    ASSERT_TRUE(fs::exists(cut));
    filter.Abort();
    filter.Write(nullptr, 0);
    EXPECT_EQ(sink->writes, std::vector<std::string>{"<end>"});
    EXPECT_FALSE(fs::exists(cut));
}

TEST_F(CaptureFilterTest, ModeTwoWithoutAFileHandsOnOnlyTheEnd)
{
    fs::create_directories(root);
    std::ofstream(root / "taken.ps") << "keep";
    Command("/filtercapture << /Enable true /Mode 2 /FileName (taken.ps) >>");
    filter.Write("x", 1);
    filter.Write(nullptr, 0);
    EXPECT_EQ(sink->writes, std::vector<std::string>{"<end>"});
    EXPECT_EQ(read_text(root / "taken.ps"), "keep");
}

TEST_F(CaptureFilterTest, DisabledModeOnePassesAndOtherModesDrop)
{
    filter.Write("a", 1);
    Command("/filtercapture << /Mode 0 >>");
    filter.Write("b", 1);
    filter.Write(nullptr, 0);
    // The "b" is lost because mode 0 passes no data even when the filter is disabled, yet the end
    // still goes through, unlike in an enabled mode 0.
    EXPECT_EQ(sink->writes, (std::vector<std::string>{"a", "<end>"}));
    EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace vq::shell::test
