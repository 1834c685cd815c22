/*
 * Checks the log document: how text becomes entries, what reaches the log file, and what save
 * writes. AddLogText cuts text at line ends and keeps an unfinished line as a partial entry until
 * its channel sends the rest. Complete lines also go to a stamped file in the folder given to the
 * constructor. Each test makes its own document in the fixture's folder.
 */
#include "tools/cardcheck/tests/cardcheck_fixture.h"

#include <regex>

namespace vq::cardcheck::test {
namespace {

using CardcheckLog = CardcheckFixture;

TEST_F(CardcheckLog, LinesPartialLinesAndBlankLines)
{
    CCardDiagDoc doc(dir_);
    int hints = 0;
    doc.update_views = [&](int hint) { hints += hint == UPDATE_HINT_LOG; };
    doc.AddLogText(0, "first\r\nsecond\r\n", "src", 7);
    ASSERT_EQ(doc.count(), 2);
    EXPECT_EQ(doc.entries()[0].text, "first");
    EXPECT_EQ(doc.entries()[1].text, "second");
    EXPECT_EQ(doc.entries()[1].line, 7);
    EXPECT_EQ(doc.entries()[1].partial, 0);

    doc.AddLogText(2, "  half ", "src", 7);
    doc.AddLogText(0, "other\n", "src", 7);
    ASSERT_EQ(doc.count(), 4);
    EXPECT_EQ(doc.entries()[2].partial, 1);
    EXPECT_EQ(doc.entries()[2].source, "");
    // The partial entry leaves its place and returns complete at the end, behind "other", so the
    // count stays 4. The spaces around "half" are gone.
    doc.AddLogText(2, "done\r\n", "src", 9);
    ASSERT_EQ(doc.count(), 4);
    EXPECT_EQ(doc.entries()[3].text, "halfdone");
    EXPECT_EQ(doc.entries()[3].channel, 2);
    EXPECT_EQ(doc.entries()[3].partial, 0);

    doc.AddLogText(0, "   \r\n\t\r\n\r", "src", 1);
    EXPECT_EQ(doc.count(), 4);
    // One hint for each of the five calls, including the last, which added no entry.
    EXPECT_EQ(hints, 5);
}

TEST_F(CardcheckLog, OperationsCarryTheirChannelAndSourceLine)
{
    CCardDiagDoc doc(dir_);
    int channel = 3;
    // LogLine and LogText take their channel from here; the other two use the one they are given.
    doc.session_channel = [&] { return channel; };
    doc.LogLine("a\r\n");
    doc.LogText("b\r\n");
    doc.LogOnChannel(LOG_ERROR, "c\r\n");
    doc.AddLogText(-2, "d\r\n", "collect", 118);
    const struct {
        int channel, line;
        const char* text;
    } expected[] = {{3, 121, "a"}, {3, 120, "b"}, {-99, 119, "c"}, {-2, 118, "d"}};
    ASSERT_EQ(doc.count(), 4);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(doc.entries()[i].channel, expected[i].channel);
        EXPECT_EQ(doc.entries()[i].line, expected[i].line);
        EXPECT_EQ(doc.entries()[i].text, expected[i].text);
    }
    EXPECT_EQ(doc.entries()[0].source, "nx5didoc");
}

TEST_F(CardcheckLog, TheLogFileHoldsEachCompleteLineWithItsStamp)
{
    {
        CCardDiagDoc doc(dir_);
        doc.LogOnChannel(0, "Found and opened Birchmont0\r\n");
        // Never finished, so it must not reach the file. The inner block destroys the document
        // before the file is read.
        doc.LogOnChannel(0, "open line");
    }
    const std::string file = read_text(dir_ / "NX5DebugOut.log");
    const std::regex line(R"(\[!\*\*!\]\d\d:\d\d:\d\d\.\d\d\d 0x[0-9a-f]{4,}\(0x[0-9a-f]{4,}\) 0 )"
                          R"(Found and opened Birchmont0\[!&&!\] nx5didoc\(119\)\r\n)");
    // regex_match must cover the whole file, so a second line would fail.
    EXPECT_TRUE(std::regex_match(file, line)) << file;
    EXPECT_EQ(log_file_line(1, 2, 3, 4, 0x1f, 0x2a, "text", "src", 5),
              "[!**!]01:02:03.004 0x001f(0x002a) 0 text[!&&!] src(5)\r\n");
}

TEST_F(CardcheckLog, WithoutItsFileTheLogStillFillsAndTheUserIsTold)
{
    // A folder of that name blocks the file whatever rights the user has.
    std::filesystem::create_directory(dir_ / "NX5DebugOut.log");  // cannot be opened as a file
    std::string box;
    CCardDiagDoc doc(dir_, [&](const std::string& text) { box = text; });
    EXPECT_FALSE(doc.log_file_open());
    EXPECT_EQ(box.rfind("Failed to open log file: ", 0), 0u) << box;
    doc.LogOnChannel(0, "still here\r\n");
    EXPECT_EQ(doc.count(), 1);
}

TEST_F(CardcheckLog, SavingWritesEveryEntryWithCrLfAndClearEmptiesTheLog)
{
    CCardDiagDoc doc(dir_);
    doc.LogOnChannel(0, "one\r\ntwo\r\nthree");
    std::string error;
    ASSERT_TRUE(doc.save(dir_ / "saved.txt", &error)) << error;
    // The unfinished "three" is saved as a full line too.
    EXPECT_EQ(read_text(dir_ / "saved.txt"), "one\r\ntwo\r\nthree\r\n");
    EXPECT_FALSE(doc.save(dir_ / "missing" / "saved.txt", &error));
    doc.clear();
    EXPECT_EQ(doc.count(), 0);
}

TEST(CardcheckChannelColour, EachChannelHasItsColour)
{
    // Channels 1 and -1 share a colour, as do 4 and -4.
    const std::pair<int, uint32_t> cases[] = {{-99, 0x0000FF}, {-98, 0x00A5FF}, {0, 0}, {1, 0xFF0000}, {-1, 0xFF0000},
                                              {2, 0xFF0080}, {-3, 0xFF8000}, {4, 0x00FF00}, {-4, 0x00FF00}};
    for (const auto& [channel, colour] : cases)
        EXPECT_EQ(channel_colour(channel), colour) << channel;
}

}  // namespace
}  // namespace vq::cardcheck::test
