// kestrel's tables: the recorder's answers decoded, "PunchData.ini" and "MediaData.ini"
// written and read back, and what the readers refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/devices/kestrel/kestrel_tables.h"
#include "plugins/devices/kestrel/tests/test_folder.h"

namespace vq::kestrel::test {
namespace {

// The record starts zeroed and at most 119 characters are copied, so the name always keeps its NUL
// and the bytes behind it are 0, which the bytewise Same relies on.
MediaRecord Medium(int16_t index, const std::string& name, int16_t widthSS = 745)
{
    MediaRecord m{};
    m.index = index;
    std::strncpy(m.name, name.c_str(), MEDIA_NAME_MAX);
    m.widthSS = widthSS;
    m.widthFS = 605;
    m.thickness = -30;
    m.polarity = 1;
    m.restCount = 40;
    m.cassette = 3;
    return m;
}

// Comparing bytes works because the record has no padding: 2 + 120 + 6 x 2 = 134. It also compares
// what lies behind the name's NUL, so a reader must leave zeros there.
bool Same(const MediaRecord& a, const MediaRecord& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compared by member, since the single byte of the shape is followed by padding whose content is
// not defined.
bool Same(const PunchEntry& a, const PunchEntry& b)
{
    return a.fsOffset == b.fsOffset && a.ssOffset == b.ssOffset && a.link == b.link && a.shape == b.shape;
}

TEST(KestrelTables, APunchAnswerOfNineteenRecordsStoresTheFirstNine)
{
    std::vector<uint8_t> answer;
    // Builds 19 x 10 = 190 bytes, each 24-bit value low byte first: -1000 goes in as 18 FC FF and
    // must come back with its sign. 0x7FFFFF is the largest positive offset that fits.
    for (int i = 0; i < 19; ++i) {
        const int32_t fs = -1000 * (i + 1), ss = 0x7FFFFF - i;
        const uint32_t link = 1u << i;
        for (const int32_t v : {fs, ss, static_cast<int32_t>(link)})
            for (int b = 0; b < 3; ++b)
                answer.push_back(static_cast<uint8_t>(v >> (8 * b)));
        answer.push_back(static_cast<uint8_t>(i));
    }
    std::array<PunchEntry, PUNCH_COUNT> punches{};
    ASSERT_TRUE(DecodePunchResponse(answer, punches));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(punches[i].fsOffset, -1000 * (i + 1)) << "signed 24 bits";
        EXPECT_EQ(punches[i].ssOffset, 0x7FFFFF - i);
        EXPECT_EQ(punches[i].link, 1u << i);
        EXPECT_EQ(punches[i].shape, i);
    }
    const std::string text = PunchFileText(punches, "Sun Dec 13 10:00:00 2026\n");
    std::array<PunchEntry, PUNCH_COUNT> back{};
    EXPECT_EQ(ReadPunchText(text, back), 9u);
    for (size_t i = 0; i < PUNCH_COUNT; ++i)
        EXPECT_TRUE(Same(back[i], punches[i])) << i;

    // One byte short of nine records of ten.
    answer.resize(89);
    std::array<PunchEntry, PUNCH_COUNT> untouched{};
    EXPECT_FALSE(DecodePunchResponse(answer, untouched)) << "shorter than nine records";
}

TEST(KestrelTables, TheFilesAreTheirFormatsLineByLine)
{
    std::array<PunchEntry, PUNCH_COUNT> punches{};
    punches[0] = {-12000, 4500, 1, 2};
    const std::string punchText = PunchFileText(punches, "Sun Dec 13 10:00:00 2026\n");
    // The first 61 characters run just into the second line, so they show that the time's own line
    // feed comes out as CR LF and leaves no empty line.
    EXPECT_EQ(punchText.substr(0, 61), "% PunchData.ini, last saved Sun Dec 13 10:00:00 2026\r\n% Lines");
    // An empty line parts the comments from the data. Unused entries are written as zeros, so an
    // entry's place in the file is its place in the table.
    EXPECT_NE(punchText.find("\r\n\r\n-12000;4500;1;2\r\n0;0;0;0\r\n"), std::string::npos) << punchText;

    std::array<MediaRecord, MEDIA_COUNT> media{};
    media[0] = Medium(0, "Thermal 0.15");
    const std::string mediaText = MediaFileText(media, "Sun Dec 13 10:00:00 2026\n");
    EXPECT_NE(mediaText.find("\r\n\r\n0;Thermal 0.15;745;605;-30;1;40;3\r\n0;;0;0;0;0;0;0\r\n"), std::string::npos)
        << mediaText;
}

TEST(KestrelTables, AllTwelveMediaReadBack)
{
    std::array<MediaRecord, MEDIA_COUNT> media{};
    for (int16_t i = 0; i < 12; ++i)
        media[i] = Medium(i, "Plate " + std::to_string(i) + std::string(i == 11 ? 100 : 0, 'x'), 700 + i);
    // An index of -1 does not end the reading of the file; the entry is read and counted like the
    // others.
    media[11].index = -1;
    std::array<MediaRecord, MEDIA_COUNT> back{};
    EXPECT_EQ(ReadMediaText(MediaFileText(media, "now\n"), back), 12u);
    for (size_t i = 0; i < MEDIA_COUNT; ++i)
        EXPECT_TRUE(Same(back[i], media[i])) << i;
}

TEST(KestrelTables, TheReadersRefuseWhatDoesNotFit)
{
    struct Case {
        const char* what;
        std::string line;
    } punchCases[] = {
        {"three fields", "1;2;3"},
        {"a word", "1;two;3;4"},
        {"past 32 bits", "99999999999;2;3;4"},
        {"a negative link", "1;2;-3;4"},
        {"a shape past a byte", "1;2;3;256"},
        {"over 254 characters", "1;2;3;" + std::string(260, '4')},
    };
    for (const Case& c : punchCases) {
        std::array<PunchEntry, PUNCH_COUNT> punches{};
        // A value set beforehand shows that a refused line is not only left out of the count but
        // writes nothing into the entry.
        punches[0].link = 77;
        EXPECT_EQ(ReadPunchText(c.line + "\r\n", punches), 0u) << c.what;
        EXPECT_EQ(punches[0].link, 77u) << c.what;
    }
    // A name of 120 would leave no room for its NUL. The last case gives its length, 19, because a
    // string made from the literal alone would stop at the NUL inside it.
    Case mediaCases[] = {
        {"a name of 120", "1;" + std::string(120, 'n') + ";1;2;3;4;5;6"},
        {"seven fields", "1;name;1;2;3;4;5"},
        {"past 16 bits", "1;name;40000;2;3;4;5;6"},
        {"a NUL in the name", std::string("1;na\0me;1;2;3;4;5;6", 19)},
    };
    for (const Case& c : mediaCases) {
        std::array<MediaRecord, MEDIA_COUNT> media{};
        EXPECT_EQ(ReadMediaText(c.line + "\r\n", media), 0u) << c.what;
    }
    std::array<MediaRecord, MEDIA_COUNT> media{};
    // The comment, the indented line and the empty line are passed over without using up an entry,
    // so the one data line lands in entry 0. Its name is the longest that is accepted.
    EXPECT_EQ(ReadMediaText("% comment\n  indented\n\n1;" + std::string(119, 'n') + ";1;2;3;4;5;6\n", media), 1u);
    EXPECT_EQ(std::strlen(media[0].name), 119u);
}

TEST(KestrelTables, MediaAnswersAreLittleEndianRecords)
{
    std::vector<uint8_t> answer(134, 0);
    answer[0] = 0xFF;
    answer[1] = 0xFF;
    std::memcpy(&answer[2], "Violet", 6);
    answer[122] = 0xE9;
    answer[123] = 0x02;  // 745
    // Fills the name from behind "Violet" to its 120th byte, so the decoder has to end it itself
    // and keeps 119 characters.
    std::fill(answer.begin() + 2 + 6, answer.begin() + 122, 'z');  // no NUL in the name
    MediaRecord m{};
    ASSERT_TRUE(DecodeMediaResponse(answer, &m));
    EXPECT_EQ(m.index, -1);
    EXPECT_EQ(m.widthSS, 745);
    EXPECT_EQ(std::strlen(m.name), MEDIA_NAME_MAX);

    // What the file could not keep is marked; the name ends at its NUL.
    std::memcpy(&answer[2], "A;B\nC\0junk", 11);
    ASSERT_TRUE(DecodeMediaResponse(answer, &m));
    EXPECT_STREQ(m.name, "A?B?C");
    std::array<MediaRecord, MEDIA_COUNT> media{};
    media[0] = m;
    std::array<MediaRecord, MEDIA_COUNT> back{};
    EXPECT_EQ(ReadMediaText(MediaFileText(media, "now\n"), back), 12u);
    // Equal in every byte, so the decoder must have cleared the name behind its NUL; the text file
    // could not have brought the junk back.
    EXPECT_TRUE(Same(back[0], m));
    answer.resize(133);
    EXPECT_FALSE(DecodeMediaResponse(answer, &m));
}

TEST(KestrelTables, SavedFilesReadBackAndAMissingFileChangesNothing)
{
    TestFolder folder;
    std::filesystem::create_directories(folder.path() / "device");
    // A reference to the module's own tables, which the other tests in this program share; they
    // are emptied here and again at the end.
    Tables& t = KestrelTables();
    t = Tables{};
    t.punches[4] = {100, -200, 0x10, 1};
    t.media[0] = Medium(0, "Thermal 0.15");
    t.media[1] = Medium(1, "Thermal (wide) 0.30");
    EXPECT_EQ(SavePunchData(folder.path()), 0);
    EXPECT_EQ(SaveMediaData(folder.path()), 0);
    // A copy, as the next line clears the tables that `t` refers to.
    const Tables saved = t;
    t = Tables{};
    EXPECT_EQ(ReadPunchData(folder.path()), 0);
    EXPECT_EQ(ReadMediaData(folder.path()), 0);
    EXPECT_TRUE(Same(t.punches[4], saved.punches[4]));
    EXPECT_TRUE(Same(t.media[0], saved.media[0]));
    // Only two media were set, but all twelve entries are written, and a line of zeros counts as
    // read.
    EXPECT_EQ(t.mediaCount, 12u);
    EXPECT_TRUE(Same(t.media[1], saved.media[1]));

    TestFolder empty;
    // Values a failed read must leave alone: neither file exists in this folder, so both reads
    // give -1.
    t.punches[4].link = 99;
    t.mediaCount = 5;
    EXPECT_EQ(ReadPunchData(empty.path()), -1);
    EXPECT_EQ(ReadMediaData(empty.path()), -1);
    EXPECT_EQ(t.punches[4].link, 99u);
    EXPECT_EQ(t.mediaCount, 5u);
    t = Tables{};
}

}  // namespace
}  // namespace vq::kestrel::test
