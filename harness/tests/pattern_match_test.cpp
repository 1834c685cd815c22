#include "harness/pattern_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vq::harness {
namespace {

struct Match {
    bool matched = false;
    std::string consumed;
    std::vector<std::pair<std::string, std::string>> captures;  // name, text
};

Match run(const char* pattern, const char* text, int capacity = 10)
{
    MatchCapturesPtr table(newMatchCaptures(capacity));
    const char* p = pattern;
    const char* t = text;
    Match m;
    m.matched = matchPattern(table.get(), &p, &t) == 1;
    m.consumed.assign(text, static_cast<size_t>(t - text));
    std::string name, value;
    for (int i = 0; getMatchCapture(&name, &value, table.get(), i); ++i)
        m.captures.emplace_back(name, value);
    return m;
}

struct Case {
    const char* pattern;
    const char* text;
    bool matched;
    const char* consumed;
};

TEST(PatternMatch, TableOfPatterns)
{
    const Case cases[] = {
        {"a*b", "axxbyb", true, "axxb"},  // shortest while something follows
        {"{x:*}", "abc", true, "abc"},    // greedy at the end of a capture
        {"a#3", "aaaa", true, "aaa"},
        {"a#3", "aa", false, ""},
        {"a+2b", "aaab", false, ""},
        {"a+2b", "aab", true, "aab"},
        {"a@b", "b", true, "b"},
        {"a@b", "aaab", true, "aaab"},
        {"[~a-c]", "d", true, "d"},
        {"[~a-c]", "", true, ""},  // a negated class matches the end, consuming nothing
        {"[~:;\\s]", "", false, ""},
        {"\\s", "", true, ""},
        {"\\s", "a", false, ""},
        {"{:[a-z]+}", "abc", true, "abc"},
        {"a#", "aaa", false, ""},  // 2^31 - 1 repetitions asked
        {"a@1b", "ab", true, "ab"},
        {"a@1b", "b", true, "b"},
        {"(ab)|c", "cd", true, "c"},  // an alternative after a failed first attempt
        {"x#0", "xxxxxxxxxxxx", true, "xxxxxxxxxx"},  // the digit 0 means 10
        {"\\n\\t\\*", "\n\t*", true, "\n\t*"},
        {"[a\\]]", "]", true, "]"},
        {"?", "", false, ""},
        {"abc", "abd", false, ""},
        {"ab", "abcd", true, "ab"},  // the text need not be consumed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on '" + c.text + "'");
        const Match m = run(c.pattern, c.text);
        EXPECT_EQ(m.matched, c.matched);
        if (c.matched) {
            EXPECT_EQ(m.consumed, c.consumed);
        }
    }
}

TEST(PatternMatch, CapturesTheirText)
{
    Match m = run("{x:*}", "abc");
    ASSERT_EQ(m.captures.size(), 1u);
    EXPECT_EQ(m.captures[0], std::make_pair(std::string("x"), std::string("abc")));

    m = run("{:[a-z]+}", "abc");
    ASSERT_EQ(m.captures.size(), 1u);
    EXPECT_EQ(m.captures[0], std::make_pair(std::string(""), std::string("abc")));
}

TEST(PatternMatch, FindsCapturesByNameFromAnIndex)
{
    MatchCapturesPtr table(newMatchCaptures(5));
    const char* p = "{n:a}{n:b}";
    const char* t = "ab";
    ASSERT_EQ(matchPattern(table.get(), &p, &t), 1);
    EXPECT_EQ(table->count, 2);
    std::string text;
    EXPECT_EQ(findMatchCapture("n", &text, table.get(), 0), 1);
    EXPECT_EQ(text, "a");
    EXPECT_EQ(findMatchCapture("n", &text, table.get(), 1), 2);
    EXPECT_EQ(text, "b");
    EXPECT_EQ(findMatchCapture("n", &text, table.get(), 2), 0);
    EXPECT_EQ(findMatchCapture("m", &text, table.get(), 0), 0);
}

TEST(PatternMatch, DeviceAddressPattern)
{
    const char* address = "({port:[aAbB]@1}({mux:[dD]})|({mux:[0-9]+}))+[:\\s]";
    Match m = run(address, "ad", 50);
    ASSERT_TRUE(m.matched);
    ASSERT_EQ(m.captures.size(), 2u);
    EXPECT_EQ(m.captures[0], std::make_pair(std::string("port"), std::string("a")));
    EXPECT_EQ(m.captures[1], std::make_pair(std::string("mux"), std::string("d")));

    m = run(address, "7", 50);
    ASSERT_TRUE(m.matched);
    ASSERT_EQ(m.captures.size(), 2u);
    EXPECT_EQ(m.captures[0], std::make_pair(std::string("port"), std::string("")));
    EXPECT_EQ(m.captures[1], std::make_pair(std::string("mux"), std::string("7")));

    EXPECT_FALSE(run(address, "a", 50).matched);
}

TEST(PatternMatch, OptionSegmentsPattern)
{
    const char* options = "({opt:[a-zA-Z0-7]@}{val:[~:;\\s]@}[:;]@)+\\s";
    const Match m = run(options, "ad:s12;s9", 50);
    ASSERT_TRUE(m.matched);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"opt", "ad"}, {"val", ""}, {"opt", "s12"}, {"val", ""}, {"opt", "s"}, {"val", "9"}};
    EXPECT_EQ(m.captures, expected);

    // The empty text is one empty segment.
    const Match empty = run(options, "", 50);
    ASSERT_TRUE(empty.matched);
    EXPECT_EQ(empty.captures.size(), 2u);
}

TEST(PatternMatch, FullTableEndsTheSequenceAtTheNextCapture)
{
    const Match m = run("{a:x}{b:y}{c:z}", "xyz", 3);
    EXPECT_TRUE(m.matched);
    EXPECT_EQ(m.consumed, "xy");
    ASSERT_EQ(m.captures.size(), 2u);
    EXPECT_EQ(m.captures[1].first, "b");
}

TEST(PatternMatch, FailureDropsCapturesAndKeepsPointers)
{
    MatchCapturesPtr table(newMatchCaptures(5));
    const char* pattern = "{a:x}{b:y}q";
    const char* text = "xyz";
    const char* p = pattern;
    const char* t = text;
    EXPECT_EQ(matchPattern(table.get(), &p, &t), 0);
    EXPECT_EQ(p, pattern);
    EXPECT_EQ(t, text);
    EXPECT_EQ(table->count, 0);

    p = "ab|c";
    t = "abz";
    const char* const start = p;
    ASSERT_EQ(matchPattern(table.get(), &p, &t), 1);
    EXPECT_EQ(std::string(t), "z");
    EXPECT_EQ(p, start + std::strlen(start));
}

TEST(PatternMatch, StepLimitBoundsAMatchThatNeverAdvances)
{
    MatchCapturesPtr table(newMatchCaptures(5));
    const char* p = "(\\s)+x";
    const char* t = "";
    matchPattern(table.get(), &p, &t);  // must come back, whatever its answer
    EXPECT_GT(table->steps, 9999);
    EXPECT_LT(table->steps, 10100);
    EXPECT_STREQ(t, "");
}

TEST(PatternMatch, CopiesAreBoundedByTheCallersBuffers)
{
    MatchCapturesPtr table(newMatchCaptures(5));
    const char* p = "{longname:*}";
    const char* t = "0123456789abcdef";
    ASSERT_EQ(matchPattern(table.get(), &p, &t), 1);

    char name[5];
    char text[8];
    std::memset(text, 'X', sizeof text);
    EXPECT_EQ(getMatchCapture(name, sizeof name, text, sizeof text, table.get(), 0), 1);
    EXPECT_STREQ(name, "long");
    EXPECT_STREQ(text, "0123456");
    EXPECT_EQ(findMatchCapture("longname", text, 4, table.get(), 0), 1);
    EXPECT_STREQ(text, "012");
    EXPECT_EQ(getMatchCapture(nullptr, 0, nullptr, 0, table.get(), 0), 1);
    EXPECT_EQ(getMatchCapture(name, sizeof name, text, sizeof text, table.get(), 1), 0);
    EXPECT_EQ(getMatchCapture(name, sizeof name, text, sizeof text, nullptr, 0), 0);
}

TEST(PatternMatch, IntegerCaptures)
{
    MatchCapturesPtr table(newMatchCaptures(5));
    const char* p = "{n:[0-9]+}-{w:*}";
    const char* t = "0042-abc";
    ASSERT_EQ(matchPattern(table.get(), &p, &t), 1);
    int value = -1;
    char name[8];
    EXPECT_EQ(getMatchCaptureInt(name, sizeof name, &value, table.get(), 0), 1);
    EXPECT_EQ(value, 42);
    EXPECT_STREQ(name, "n");
    EXPECT_EQ(findMatchCaptureInt("w", &value, table.get(), 0), 2);
    EXPECT_EQ(value, 0);  // no leading digits

    // At most 19 characters of the text take part.
    MatchCapturesPtr big(newMatchCaptures(5));
    p = "{n:*}";
    t = "000000000000000000123";
    ASSERT_EQ(matchPattern(big.get(), &p, &t), 1);
    EXPECT_EQ(findMatchCaptureInt("n", &value, big.get(), 0), 1);
    EXPECT_EQ(value, 1);
}

TEST(PatternMatch, NullTableNeverMatches)
{
    const char* p = "a";
    const char* t = "a";
    EXPECT_EQ(matchPattern(nullptr, &p, &t), 0);
    EXPECT_EQ(findMatchCapture("a", static_cast<std::string*>(nullptr), nullptr, 0), 0);
}

}  // namespace
}  // namespace vq::harness
