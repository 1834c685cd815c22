/*
 * Feeds the font filter small hand-built segmented font files and one real font, then checks the
 * unpacked file, the job sent on and the log. A test hands the filter a path as its data; the
 * filter unpacks that font into a temporary file and writes a fixed job to the sink. The sink
 * reads the temporary file at that moment, which ties the order of the two steps down.
 */
#include "shell/interp/cpsi_font_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/tests/peer_tool.h"
#include "shell/interp/tests/filter_log.h"
#include "shell/interp/tests/recording_filter.h"
#include "platform/tests/test_support.h"

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;

// Writes the marker 0x80, the type, the data length as four bytes with the lowest first, and then
// the data. For 65 bytes the length is 41 00 00 00.
std::string Segment(int type, const std::string& data)
{
    std::string s = {'\x80', static_cast<char>(type)};
    for (int b = 0; b < 4; ++b)
        s += static_cast<char>(data.size() >> (8 * b));
    return s + data;
}

// The end segment is only a marker and a type; it carries no length.
const std::string kEnd("\x80\x03", 2);

using platform::test::read_text;

// Checks at the job's arrival that the temporary file is complete and closed.
class TempCheckingSink : public RecordingFilter {
public:
    fs::path temp;
    std::string tempAtJob;
    int Write(const char* data, uint32_t length) override
    {
        // Null data marks the end of the stream, not a job, and must not overwrite what was read
        // when the job came.
        if (data)
            tempAtJob = read_text(temp);
        return RecordingFilter::Write(data, length);
    }
};

class FontFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test processes running side by side out of each other's folder.
        dir = fs::path(::testing::TempDir()) / ("fontfilter_" + std::to_string(getpid()));
        fs::create_directories(dir);
        filter.SetWorkingDirectory(dir);
        sink->temp = dir / "rip" / "tmp" / "tempfont";
        // The log list is shared by the whole process, so lines left by an earlier test are thrown
        // away.
        TakeFilterLog();
    }
    void TearDown() override { fs::remove_all(dir); }

    int Submit(const std::string& contents)
    {
        const std::string path = (dir / "font.pfb").string();
        // The stream is a temporary, so the file is closed at the end of this statement, before
        // the filter opens it.
        std::ofstream(path, std::ios::binary) << contents;
        return filter.Write(path.data(), static_cast<uint32_t>(path.size()));
    }

    fs::path dir;
    TempCheckingSink* sink = new TempCheckingSink;
    CPSIFontFilter filter{sink, KeepFilterLog};
};

TEST_F(FontFilterTest, SegmentsBecomeTextAndHexLines)
{
    std::string binary65;
    // Steps of 37 give 00, 25, 4a, 6f as the first bytes, the digits checked below.
    for (int i = 0; i < 65; ++i)
        binary65 += static_cast<char>(i * 37);
    EXPECT_EQ(Submit(Segment(1, "%!PS-AdobeFont-1.0: Test\n") + Segment(2, binary65) + kEnd), 0);
    std::string hex;
    CPSIFontFilter::AppendHex(hex, reinterpret_cast<const uint8_t*>(binary65.data()), 65);
    EXPECT_EQ(sink->tempAtJob, "%!PS-AdobeFont-1.0: Test\n" + hex);
    EXPECT_EQ(hex.substr(0, 8), "00254a6f");
    // 65 bytes make two lines of 32 bytes and one of a single byte: 64 + 1 + 64 + 1 + 2 + 1 = 133
    // characters.
    EXPECT_EQ(hex.size(), 64 + 1 + 64 + 1 + 2 + 1u);
    EXPECT_EQ(hex[64], '\n');
    EXPECT_EQ(hex[129], '\n');
    EXPECT_EQ(sink->writes, std::vector<std::string>{CPSIFontFilter::kFontJob});
}

TEST_F(FontFilterTest, HexLinesOfEveryLength)
{
    const std::string full(64, '0');
    // A newline follows each full 32 bytes and another closes the text, so sizes 0, 32 and 64 end
    // in an empty line.
    const std::pair<size_t, std::string> cases[] = {
        {0, "\n"},
        {1, "00\n"},
        {32, std::string(full).append("\n\n")},
        {33, std::string(full).append("\n00\n")},
        {64, std::string(full).append("\n").append(full).append("\n\n")},
    };
    for (const auto& [size, expected] : cases) {
        const std::vector<uint8_t> bytes(size, 0);
        std::string out;
        CPSIFontFilter::AppendHex(out, bytes.data(), size);
        EXPECT_EQ(out, expected) << size;
    }
}

TEST_F(FontFilterTest, BrokenFilesAreLoggedAndSendNoJob)
{
    const std::string text = Segment(1, "%!PS\n");
    // The length field claims 0x7fffffff bytes while only three follow.
    std::string huge = text + std::string("\x80\x02\xff\xff\xff\x7f", 6) + "abc";
    // The short segment keeps the 6 header bytes and 2 of its 4 data bytes.
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"no end segment", text},
        {"short segment", text + Segment(2, "abcd").substr(0, 8)},
        {"length past the file", huge},
        {"unknown segment type", text + Segment(4, "x") + kEnd},
        {"no segment marker", "%!PS-AdobeFont"},
    };
    for (const auto& c : cases) {
        sink->writes.clear();
        EXPECT_EQ(Submit(c.contents), FILTER_ABORTED) << c.name;
        EXPECT_TRUE(sink->writes.empty()) << c.name;
        const auto log = TakeFilterLog();
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_TRUE(log[0].starts_with("Error reading font " + (dir / "font.pfb").string() + " [Error:")) << log[0];
    }
}

TEST_F(FontFilterTest, AMissingFontIsLoggedWithResultSeven)
{
    const std::string path = (dir / "none.pfb").string();
    EXPECT_EQ(filter.Write(path.data(), static_cast<uint32_t>(path.size())), FILTER_OPEN_FAILED);
    // Error 2 is the system's code for a file that does not exist.
    EXPECT_EQ(TakeFilterLog(), std::vector<std::string>{"Failed to open font file " + path + " [Error:2]\n"});
    EXPECT_EQ(filter.Write(nullptr, 0), 0);
    // Only the end of the stream was recorded, so the missing font sent no job.
    EXPECT_EQ(sink->writes, std::vector<std::string>{"<end>"});
}

}  // namespace
}  // namespace vq::shell::test

namespace vq::shell::test {
namespace {

// A real Type 1 font unpacked beside t1ascii: the same text and hexadecimal, apart from
// where the lines break.
TEST_F(FontFilterTest, AgreesWithT1asciiOnARealFont)
{
    const fs::path font = "/usr/share/fonts/X11/Type1/NimbusSans-Regular.pfb";
    if (!fs::exists(font) || std::system("command -v t1ascii > /dev/null 2>&1") != 0)
        VQ_PEER_MISSING("t1ascii or the URW fonts");
    const std::string path = font.string();
    ASSERT_EQ(filter.Write(path.data(), static_cast<uint32_t>(path.size())), 0);
    const fs::path reference = dir / "reference.pfa";
    ASSERT_EQ(std::system(("t1ascii '" + path + "' '" + reference.string() + "'").c_str()), 0);
    // Drops white space and letter case, the points in which two correct unpackings may differ.
    auto squeeze = [](std::string text) {
        std::string out;
        for (char c : text)
            if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
                out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string ours = read_text(sink->temp);
    // Keeps the comparison from passing on two empty or very short texts.
    ASSERT_GT(ours.size(), 10000u);
    EXPECT_EQ(squeeze(ours), squeeze(read_text(reference)));
    // Our binary lines are 64 digits each.
    const size_t eexec = ours.find("eexec");
    ASSERT_NE(eexec, std::string::npos);
    // The binary part starts on the line after "eexec".
    const size_t line = ours.find('\n', eexec) + 1;
    EXPECT_EQ(ours.find('\n', line) - line, 64u);
}

}  // namespace
}  // namespace vq::shell::test
