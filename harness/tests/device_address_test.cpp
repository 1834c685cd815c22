/*
 * Checks how a device address, a text of segments separated by colons, is split, edited and read
 * back. The first tests compare insertOption, removeOption, insertAddress and fetchAddress with
 * tables of expected results, where the leading segment holds port and multiplexer and the others
 * hold options. The later ones compare address_segments with fixed lists and with the pattern
 * matcher run on OPTION_PATTERN, and put long addresses through a rebuild.
 */
#include "harness/device_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/pattern_match.h"

namespace vq::harness {
namespace {

struct OptionCase {
    const char* address;
    const char* key;
    const char* value;
    const char* expected;
};

TEST(DeviceAddress, InsertOptionRebuildsTheText)
{
    // A key finds segments by first letter, so sy replaces sx1, and each match is rewritten, the
    // leading one included: key a with value 9 turns ad:a5 into a9:a9. With no match the option
    // goes at the end. A null value drops the matching segment, while an empty one leaves the bare
    // key. A null key stands for the leading segment.
    const OptionCase cases[] = {
        {"ad:s1", "s", "9", "ad:s9"},
        {"ad:s1", "t", "5", "ad:s1:t5"},
        {"ad:s1:t2", "s", nullptr, "ad:t2"},
        {"ad:s1:t2", nullptr, nullptr, ":s1:t2"},
        {"", "t", "5", ":t5"},
        {"ad:s1", "a", "X", "aX:s1"},
        {"ad:a5", "a", "9", "a9:a9"},
        {"ad:sx1", "sy", "7", "ad:sy7"},
        {"ad:s1", nullptr, "b3", "b3:s1"},
        {"ad", "s", nullptr, "ad"},
        // Separators: ';' reads as ':', runs of them end one segment, trailing ones go.
        {"ad;s1;;t2:", "u", "1", "ad:s1:t2:u1"},
        {":s1", "s", "2", ":s2"},
        // Values keep every character but the separators.
        {"ad:f/tmp/out file", "g", "1", "ad:f/tmp/out file:g1"},
        {"ad:s9", "s", "", "ad:s"},
    };
    for (const OptionCase& c : cases) {
        std::string address = c.address;
        insertOption(address, c.key, c.value);
        EXPECT_EQ(address, c.expected) << c.address << " key " << (c.key ? c.key : "(null)") << " value "
                                       << (c.value ? c.value : "(null)");
    }
}

TEST(DeviceAddress, RemoveAndInsertAddress)
{
    std::string address = "ad:s1:t2";
    removeOption(address, "s");
    EXPECT_EQ(address, "ad:t2");
    // A null key empties the leading segment but keeps the colon after it, so t2 does not move
    // into the address position.
    removeOption(address, nullptr);
    EXPECT_EQ(address, ":t2");

    // A null or empty port or multiplexer becomes a or d, not what the address held before: b3:t1
    // with two empty strings gives ad:t1. Letters are written in lower case and the options stay.
    const OptionCase cases[] = {
        {"ad:s1", "b", nullptr, "bd:s1"},
        {"ad:s1", "B", "7", "b7:s1"},
        {"", nullptr, nullptr, "ad"},
        {"b3:t1", "", "", "ad:t1"},
        {":t1", "a", "D", "ad:t1"},
    };
    for (const OptionCase& c : cases) {
        address = c.address;
        insertAddress(address, c.key, c.value);
        EXPECT_EQ(address, c.expected) << c.address;
    }
}

TEST(DeviceAddress, FetchAddressReadsPortAndMultiplexer)
{
    struct Case {
        const char* address;
        const char* port;
        const char* mux;
    };
    // Letters come back in upper case. A leading segment that is empty or does not read as an
    // address gives A and D, while a lone multiplexer such as 7 leaves the port empty.
    const Case cases[] = {
        {"b3", "B", "3"},
        {"BD", "B", "D"},
        {"", "A", "D"},
        {"7:x", "", "7"},
        {"ad:s1", "A", "D"},
        {"a12:s1", "A", "12"},
        {"a3b4", "B", "4"},
        {"ad3", "", "3"},   // the last capture of each name wins
        {"a3x", "A", "D"},  // not an address
        {"ab3", "A", "D"},
        {"s1", "A", "D"},
        {"b123456789012345:t", "B", "123456789012345"},  // longer than the old 11 digits
    };
    for (const Case& c : cases) {
        // The question marks show that both strings are overwritten, even when the port read is
        // empty.
        std::string port = "?";
        std::string mux = "?";
        fetchAddress(c.address, port, mux);
        EXPECT_EQ(port, c.port) << c.address;
        EXPECT_EQ(mux, c.mux) << c.address;
    }
}

TEST(DeviceAddress, SegmentsReadOptAndVal)
{
    using S = std::vector<AddressSegment>;
    // The split is not simply at the first digit: s9 gives s and 9, but s12 is all name. Empty
    // text and a run of colons both give one empty segment.
    EXPECT_EQ(address_segments("s12"), (S{{"s12", ""}}));
    EXPECT_EQ(address_segments("s9"), (S{{"s", "9"}}));
    EXPECT_EQ(address_segments(""), (S{{"", ""}}));
    EXPECT_EQ(address_segments(":::"), (S{{"", ""}}));
    EXPECT_EQ(address_segments("ab-c:9x"), (S{{"ab", "-c"}, {"", "9x"}}));
}

TEST(DeviceAddress, LongSegmentsAndManyOptionsSurviveARebuild)
{
    // More segments than a 50-entry capture table holds, and option names and values
    // longer than the old 11 and 35 characters.
    std::string address = "b2";
    std::string expected = "b2";
    for (int i = 0; i < 60; ++i) {
        std::string segment(1, static_cast<char>('a' + i % 26));
        segment.append(14, 'q');
        segment += '=';
        segment.append(40, static_cast<char>('A' + i % 26));
        segment += std::to_string(i);
        address += ":" + segment;
        // Letters repeat every 26 segments, so z comes up at 25 and 51; those two are replaced and
        // the other 58 must come back unchanged.
        expected += i % 26 == 25 ? std::string(":z1") : ":" + segment;
    }
    insertOption(address, "z", "1");
    EXPECT_EQ(address, expected);
}

TEST(DeviceAddress, AnAddressPastTheMatchersStepBoundKeepsItsTail)
{
    std::string address = "ad";
    // Only the letters a to t occur, so key z below finds no match and is appended.
    for (int i = 0; i < 800; ++i)
        address += ":" + std::string(1, static_cast<char>('a' + i % 20)) + std::to_string(i);
    // The matcher stops at its bound and reports success with the segments it had.
    MatchCapturesPtr table(newMatchCaptures(2000));
    const char* pattern = OPTION_PATTERN;
    const char* at = address.c_str();
    ASSERT_EQ(matchPattern(table.get(), &pattern, &at), 1);
    // With an opt and a val for each of the 801 segments a full match would give 1602 captures;
    // fewer show that the matcher stopped early.
    EXPECT_LT(table->count, 2 * 801);

    std::string rebuilt = address;
    insertOption(rebuilt, "z", "9");
    EXPECT_EQ(rebuilt, address + ":z9");
    EXPECT_EQ(address_segments(address).size(), 801u);
}

TEST(DeviceAddress, SegmentsAgreeWithThePatternMatcher)
{
    const char* texts[] = {
        "ad", "ad:s1:t2", ":s1:t2", "", "ad::s1", "ad:", "s12", "s9", "ad:sx1", "a b:c d", "ad;s1;;t2:",
        "ab-c:9x", ":::", "s12x9:t", "\x80\xff:x8", "89:a8b9",
    };
    for (const char* text : texts) {
        MatchCapturesPtr table(newMatchCaptures(200));
        const char* pattern = OPTION_PATTERN;
        const char* at = text;
        ASSERT_EQ(matchPattern(table.get(), &pattern, &at), 1) << text;
        std::vector<AddressSegment> matched;
        std::string name;
        std::string capture;
        // An opt capture opens a segment and the val after it fills that segment, so the order of
        // the captures matters here.
        for (int i = 0; getMatchCapture(&name, &capture, table.get(), i); ++i) {
            if (name == "opt")
                matched.push_back({capture, ""});
            else
                matched.back().val = capture;
        }
        EXPECT_EQ(address_segments(text), matched) << text;
    }
}

}  // namespace
}  // namespace vq::harness
