/*
 * Sends PostScript and EPS files through a filter in chunks of 65536 bytes and compares what
 * reaches the sink byte for byte. As with the PDF filter, the name of the file is written, and a
 * null write then ends the job. Commands set options beforehand or, from the sink's callback,
 * answer a summary in mid-job.
 */
#include "shell/interp/cpsi_ps_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "shell/interp/tests/filter_log.h"
#include "shell/interp/tests/recording_filter.h"

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The i / 251 term shifts the letters by one after each 251 bytes, so the plain 26-byte cycle is
// broken and a chunk sent twice or out of place shows up.
std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Each word is stored low byte first: an offset of 70000 becomes 70 11 01 00 (hex). The offset
// goes to byte 4 and the length to byte 8.
std::string EpsHeader(uint32_t offset, uint32_t length)
{
    std::string h(32, '\0');
    const uint32_t words[6] = {offset, length, 0, 0, 0, 0};
    h[0] = '\xC5';
    h[1] = '\xD0';
    h[2] = '\xD3';
    h[3] = '\xC6';
    for (int w = 0; w < 6; ++w)
        for (int b = 0; b < 4; ++b)
            h[4 + 4 * w + b] = static_cast<char>(words[w] >> (8 * b));
    h[28] = h[29] = '\xFF';
    return h;
}

class PostScriptFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(::testing::TempDir()) / ("psfilter_" + std::to_string(getpid()));
        fs::create_directories(dir);
        TakeFilterLog();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Make(const std::string& name, const std::string& contents)
    {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    // Takes no reply, so it passes a null buffer with length 0.
    int Command(const char* text)
    {
        CPSValueTree tree(text);
        uint32_t n = 0;
        return filter.Execute(tree.GetRoot(), nullptr, n);
    }

    // The null write puts "<end>" into the sink's list of writes. The result returned is that of
    // the first write, which does the work.
    int Submit(const std::string& path)
    {
        const int result = filter.Write(path.data(), static_cast<uint32_t>(path.size()));
        filter.Write(nullptr, 0);
        return result;
    }

    fs::path dir;
    AnsweringSink* sink = new AnsweringSink;
    // Declared after sink, because members are initialised in this order and the filter needs the
    // pointer. The 200 ms bound each wait for an answer.
    CPSIPostScriptFilter filter{sink, KeepFilterLog, 200ms};
};

TEST_F(PostScriptFilterTest, AFileOfOneChunkIsSentWhole)
{
    const std::string data = Pattern(65536);
    EXPECT_EQ(Submit(Make("one.ps", data)), 0);
    // Exactly one full chunk must not be followed by an empty one: one write of data, then the
    // end.
    ASSERT_EQ(sink->writes.size(), 2u);
    EXPECT_EQ(sink->writes[0], data);
    EXPECT_EQ(sink->writes[1], "<end>");
    EXPECT_EQ(filter.GetDisposition(), 3);
}

TEST_F(PostScriptFilterTest, FilesOfEverySizeArriveByteForByte)
{
    // The sizes lie on both sides of the chunk boundary, with an empty file and one of several
    // chunks.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65537}, size_t{3 * 65536 + 11}}) {
        sink->bytes.clear();
        filter.Reset();
        const std::string data = Pattern(size);
        EXPECT_EQ(Submit(Make("f.ps", data)), 0) << size;
        EXPECT_EQ(sink->bytes, data) << size;
    }
}

TEST_F(PostScriptFilterTest, OnlyTheEpsSectionIsSentAcrossChunks)
{
    const std::string body = Pattern(200000);
    // The header replaces the first 32 bytes of the body, so the file keeps its 200000 bytes. The
    // section from 70000 to 150000 starts in the second chunk and ends in the third.
    const std::string file = EpsHeader(70000, 80000) + body.substr(32);
    for (int summary = 0; summary < 2; ++summary) {
        sink->bytes.clear();
        filter.Reset();
        if (summary)
            Command("/filterps << /emitDocSummary true /emitDocEnd true >>");
        const std::string path = Make("e.eps", file);
        EXPECT_EQ(Submit(path), 0);
        std::string expected = file.substr(70000, 80000);
        if (summary)
            expected = "\n%%PSDocSummary: <</File (" + path + ") /Size [70000 80000 0 0 0 0 ]>>\n \n" + expected +
                       CPSIPostScriptFilter::kDocEnd;
        EXPECT_EQ(sink->bytes, expected) << summary;
    }
}

TEST_F(PostScriptFilterTest, AnEpsSectionPastTheEndEndsTheJobWithAnError)
{
    // The header claims 1000 bytes from offset 32, but the file is only 37 bytes long. The job
    // stops before any data is sent.
    const std::string path = Make("bad.eps", EpsHeader(32, 1000) + "%!PS\n");
    EXPECT_EQ(Submit(path), FILTER_ABORTED);
    EXPECT_EQ(sink->writes, std::vector<std::string>{"<end>"});
    EXPECT_EQ(TakeFilterLog(), std::vector<std::string>{"PostScript section of " + path +
                                                         " lies beyond the end of the file\n"});
}

TEST_F(PostScriptFilterTest, AMissingFileIsLoggedWithResultSeven)
{
    const std::string path = (dir / "none.ps").string();
    EXPECT_EQ(filter.Write(path.data(), static_cast<uint32_t>(path.size())), FILTER_OPEN_FAILED);
    EXPECT_EQ(TakeFilterLog(), std::vector<std::string>{"Failed to open " + path + " [Error:2]\n"});
}

TEST_F(PostScriptFilterTest, ANameWithParenthesesIsEscapedAndCut)
{
    EXPECT_EQ(CPSIPostScriptFilter::SummaryName("a(b)\\c"), "a\\(b\\)\\\\c");
    // After 299 characters the escaped parenthesis would need two more. It is left out whole, so
    // that no lone backslash ends the name.
    std::string name(299, 'x');
    name += "(y";
    const std::string cut = CPSIPostScriptFilter::SummaryName(name);
    EXPECT_EQ(cut, std::string(299, 'x'));
}

TEST_F(PostScriptFilterTest, SynchronizeWithoutAnswerWarnsAfterEachComment)
{
    Command("/filterps << /emitDocSummary true /emitDocEnd true /Synchronize true >>");
    const std::string path = Make("s.ps", "%!PS\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Submit(path), 0);
    // Two comments go unanswered at 200 ms each, and the job still succeeds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(sink->bytes, "\n%%PSDocSummary: <</File (" + path + ") /Size 5 >>\n \n"
                           "(\\n%%[ Warning: PS/EPS Synchronize error; EmitDocSummary ]%%) = flush\n"
                           "%!PS\n%%PSDocEnd\n \n\n"
                           "(\\n%%[ Warning: PS/EPS Synchronize error; EmitDocEnd ]%%) = flush\n");
}

TEST_F(PostScriptFilterTest, ADispositionAnsweredAtTheSummaryStopsBeforeAnyData)
{
    Command("/filterps << /emitDocSummary true /Synchronize true >>");
    sink->onWrite = [&](const std::string& text) {
        // The " \n" write closes the comment, so the answer comes once the summary is complete.
        if (text == " \n")
            Command("/filterps << /Disposition 2 >>");
    };
    const std::string path = Make("d.ps", Pattern(1000));
    EXPECT_EQ(Submit(path), 0);
    EXPECT_EQ(sink->bytes, "\n%%PSDocSummary: <</File (" + path + ") /Size 1000 >>\n \n");
}

TEST_F(PostScriptFilterTest, ACurrentOffsetBeyondTheChunkSkipsToItsBlock)
{
    const std::string data = Pattern(300000);
    Command("/filterps << /emitDocSummary true /Synchronize true >>");
    sink->onWrite = [&](const std::string& text) {
        // Offset 200000 lies 3392 bytes into the fourth chunk, which begins at 196608. The end
        // offset is exclusive, so 50000 bytes are sent.
        if (text == " \n")
            Command("/filterps << /CurOffset 200000 /EndOffset 250000 >>");
    };
    const std::string path = Make("c.ps", data);
    EXPECT_EQ(Submit(path), 0);
    EXPECT_EQ(sink->bytes, "\n%%PSDocSummary: <</File (" + path + ") /Size 300000 >>\n \n" + data.substr(200000, 50000));
    EXPECT_EQ(filter.GetEndOffset(), 250000u);
}

}  // namespace
}  // namespace vq::shell::test
