/*
 * Checks the filter that turns chosen PostScript comments into a string followed by the qzxcomment
 * operator and passes other bytes through. A Chain parses a filtercomment call, applies it to the
 * filter, then writes input in blocks and reads back what the recording sink received. An empty
 * write has to end the input, since the filter may still hold back bytes of an unfinished line.
 * The last test lets Ghostscript read the converted comments and compares them with the originals.
 */
#include "shell/interp/cpsi_comment_filter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/tests/peer_tool.h"
#include "shell/interp/tests/recording_filter.h"

namespace vq::shell::test {
namespace {

// Runs the input through a comment filter set up by the call, in blocks of that size.
struct Chain {
    // Has to stay ahead of filter: members are initialised in declaration order, and the filter's
    // constructor takes this pointer.
    RecordingFilter* sink = new RecordingFilter;
    CPSICommentFilter filter{sink, nullptr};

    explicit Chain(const char* call)
    {
        CPSValueTree tree(call);
        uint32_t n = 0;
        if (tree.GetRoot()) {
            EXPECT_EQ(filter.Execute(tree.GetRoot(), nullptr, n), 1);
        }
    }

    // Writes the input in pieces of at most block bytes, the last one shorter if need be. The
    // closing null write signals the end, so bytes still held back reach the sink before its
    // content is returned.
    std::string Feed(const std::string& input, size_t block)
    {
        for (size_t at = 0; at < input.size(); at += block)
            filter.Write(input.data() + at, static_cast<uint32_t>(std::min(block, input.size() - at)));
        filter.Write(nullptr, 0);
        return sink->bytes;
    }
};

constexpr char kTitle[] = "/filtercomment << /Enable true /Names [(%%Title:)] >>";
constexpr char kAll[] = "/filtercomment << /Enable true /Names [(*)] >>";

struct Case {
    const char* name;
    const char* call;
    std::string input;
    std::string output;
};

// A converted comment keeps its line end after the operator. With a continuation, the line break
// stays inside the string and only the %%+ is dropped, so "a", "%%+ b" becomes "a", line break, "
// b". A comment that no line end closes is passed on unconverted.
const Case kCases[] = {
    {"named comment converted, others pass", kTitle, "%!PS\r\n%%Title: Report\r\n%%Creator: me\r\nshowpage\n",
     "%!PS\r\n(%%Title: Report) qzxcomment\r\n%%Creator: me\r\nshowpage\n"},
    {"continuation joins the lines", kTitle, "%%Title: a\r\n%%+ b\r\nx\n",
     "(%%Title: a\r\n b) qzxcomment\r\nx\n"},
    {"parentheses and backslash escaped", kTitle, "%%Title: f(x) \\ y)\n1\n",
     "(%%Title: f\\(x\\) \\\\ y\\)) qzxcomment\n1\n"},
    {"comment at the end without a line end passes", kTitle, "1\n%%Title: end", "1\n%%Title: end"},
    {"a converted comment before the end", kTitle, "%%Title: t\n", "(%%Title: t) qzxcomment\n"},
    {"a following comment line right after", kTitle, "%%Title: a\n%%Title: b\n",
     "(%%Title: a) qzxcomment\n(%%Title: b) qzxcomment\n"},
    {"a lone percent after a converted comment is kept", kTitle, "%%Title: a\n%", "(%%Title: a) qzxcomment\n%"},
    {"empty names list converts nothing", "/filtercomment << /Enable true /Names [] >>", "%%Title: a\n",
     "%%Title: a\n"},
    {"not a line start", kTitle, "x %%Title: a\n", "x %%Title: a\n"},
    {"match all takes DSC comments", kAll, "%%Page: 1 1\n%abc\n", "(%%Page: 1 1) qzxcomment\n(%abc) qzxcomment\n"},
    {"match all leaves binary-looking lines", kAll, "%\x01\x02\x03xx\n1\n", "%\x01\x02\x03xx\n1\n"},
    {"binary section: only DSC comments inside", kAll,
     "%%BeginBinary: 10\n%\x01bin\n%%EndBinary\n%x\n",
     "(%%BeginBinary: 10) qzxcomment\n%\x01bin\n(%%EndBinary) qzxcomment\n(%x) qzxcomment\n"},
    {"disabled passes everything", "/filtercomment false", "%%Title: a\r\n%%+ b\r\n", "%%Title: a\r\n%%+ b\r\n"},
};

TEST(CommentFilter, ConvertsTheAskedCommentsWhateverTheBlockSplit)
{
    for (const Case& c : kCases) {
        // Blocks of 1 split each CR LF pair and each %% marker, so the filter must carry its state
        // across writes. A block of 65536 is larger than these inputs and delivers them in one
        // write.
        for (size_t block : {size_t{1}, size_t{2}, size_t{7}, size_t{65536}}) {
            Chain run(c.call);
            EXPECT_EQ(run.Feed(c.input, block), c.output) << c.name << " in blocks of " << block;
            // The end signal must reach the sink once, neither swallowed nor repeated.
            EXPECT_EQ(run.sink->ends, 1);
        }
    }
}

TEST(CommentFilter, DataOutsideCommentsGoesInOneWritePerRun)
{
    Chain run(kTitle);
    // The 23 bytes are 8 before the comment, 11 for the comment line and 4 after it. Plain lines
    // next to each other must arrive as one write, not one per line.
    run.filter.Write("abc\ndef\n%%Title: x\nghi\n", 23);
    run.filter.Write(nullptr, 0);
    EXPECT_EQ(run.sink->writes,
              (std::vector<std::string>{"abc\ndef\n", "(%%Title: x) qzxcomment\n", "ghi\n", "<end>"}));
}

TEST(CommentFilter, TheLastByteOfABlockStartingTheNextLineIsDelivered)
{
    Chain run(kTitle);
    // After a comment line the filter needs the start of the next line to rule out a %%+
    // continuation. Here that byte, A, is the last of the 13, so it must still come out ahead of
    // the BC of the next write.
    run.filter.Write("%%Title: x\r\nA", 13);
    run.filter.Write("BC\n", 3);
    run.filter.Write(nullptr, 0);
    EXPECT_EQ(run.sink->bytes, "(%%Title: x) qzxcomment\r\nABC\n");
}

TEST(CommentFilter, ALongCommentIsCutAndTheRestFlowsOn)
{
    Chain run(kAll);
    // The line is kMaxComment + 100 bytes long with its percent sign, which counts towards the
    // limit. So 100 letters are left over and follow the operator as plain data.
    const std::string line = "%" + std::string(CPSICommentFilter::kMaxComment + 99, 'a');
    const std::string out = run.Feed(line + "\n", 4096);
    const std::string first = line.substr(0, CPSICommentFilter::kMaxComment);
    EXPECT_EQ(out, "(" + first + ") qzxcomment" + line.substr(first.size()) + "\n");
}

TEST(CommentFilter, ResetEmptiesTheNamesAndEnableResets)
{
    Chain run(kTitle);
    EXPECT_TRUE(run.filter.IsEnabled());
    EXPECT_EQ(run.filter.GetNames(), std::vector<std::string>{"%%Title:"});
    // Reset clears the names but leaves the filter switched on.
    run.filter.Reset();
    EXPECT_TRUE(run.filter.GetNames().empty());
    EXPECT_TRUE(run.filter.IsEnabled());
    char reply[32];
    uint32_t n = sizeof reply;
    // The command name is matched without regard to case. The names list is read up to the first
    // entry that is not a string, so the 3 ends it and %%C is not taken.
    CPSValueTree other("/FilterComment << /Names [(%%A) (%%B) 3 (%%C)] >>");
    EXPECT_EQ(run.filter.Execute(other.GetRoot(), reply, n), 1);
    EXPECT_STREQ(reply, "/ok null");
    EXPECT_EQ(run.filter.GetNames(), (std::vector<std::string>{"%%A", "%%B"}));
    // A call with another name is turned down with -1, where a handled one gives 1.
    CPSValueTree foreign("/filtercapture true");
    EXPECT_EQ(run.filter.Execute(foreign.GetRoot(), reply, n), -1);
}

}  // namespace
}  // namespace vq::shell::test

namespace vq::shell::test {
namespace {

// The converted comments read back by Ghostscript's tokenizer give the comments again.
TEST(CommentFilterGhostscript, EscapedCommentsReadBackAsTheyWere)
{
    if (std::system("command -v gs > /dev/null 2>&1") != 0)
        VQ_PEER_MISSING("Ghostscript");
    // PostScript strings accept balanced parentheses without escapes, so these samples have
    // unbalanced ones, runs of backslashes, and bytes above ASCII.
    const std::string comments[] = {"%%Title: (a) b\\c ((d", "%%Title: )))", "%%Title: \\\\\\(", "%%Title: \x7f\xc3\xa4 x"};
    std::string input;
    std::string expected;
    for (const std::string& c : comments) {
        input += c + "\n";
        expected += c + "|";
    }
    Chain run(kTitle);
    // Here qzxcomment prints the string it receives and then a bar, matching the bar added to
    // expected after each comment. Blocks of 3 bytes make escaping work across write boundaries.
    const std::string program = "/qzxcomment { print (|) print } def\n" + run.Feed(input, 3) + "flush\n";
    const std::string file = ::testing::TempDir() + "comments_" + std::to_string(getpid()) + ".ps";
    // The temporary stream is closed at the end of this statement, so the program is fully on disk
    // before Ghostscript opens it.
    std::ofstream(file, std::ios::binary) << program;
    FILE* gs = popen(("gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dSAFER " + file).c_str(), "r");
    ASSERT_NE(gs, nullptr);
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, gs))
        out.append(buffer, n);
    EXPECT_EQ(pclose(gs), 0);
    std::remove(file.c_str());
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace vq::shell::test
