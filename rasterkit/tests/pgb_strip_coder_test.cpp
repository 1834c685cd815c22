#include "pgb_strip_coder.h"
#include "test_pages.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace vq::rasterkit::pgb;
using namespace vq::kz::testing;

namespace {

struct Coded {
    std::vector<uint8_t> bytes;  // empty when the coding did not fit
};

Coded encode(std::vector<uint8_t> strip, size_t bytes_per_line, bool high_byte_first, size_t budget = 0)
{
    const std::vector<uint8_t> before = strip;
    const size_t lines = strip.size() / bytes_per_line;
    if (budget == 0)
        budget = strip_coder_budget(strip.size());
    std::vector<uint8_t> out(budget + 16, 0xEE);
    const size_t n = encode_strip(strip.data(), lines, bytes_per_line, out.data(), budget, high_byte_first);
    EXPECT_EQ(strip, before) << "the coder must leave the strip as it was";
    for (size_t i = budget; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "written beyond the budget";
    out.resize(n);
    return {out};
}

// The lines of a test page, as many as fit, each bytes_per_line bytes.
std::vector<uint8_t> lines_of(const TestPage& page, size_t bytes_per_line)
{
    std::vector<uint8_t> strip(bytes_per_line * static_cast<size_t>(page.height), 0);
    for (int y = 0; y < page.height; ++y)
        std::copy_n(page.row(y), std::min<size_t>(bytes_per_line, static_cast<size_t>(page.stride)),
                    strip.begin() + static_cast<ptrdiff_t>(y * bytes_per_line));
    return strip;
}

// Runs of 0x00 and 0xFF of every length the codes distinguish, between literal stretches
// that are plain, sparse or short.
std::vector<uint8_t> runs_and_literals(std::mt19937& rng, size_t bytes)
{
    std::vector<uint8_t> s;
    while (s.size() < bytes) {
        switch (rng() % 5) {
        case 0: s.insert(s.end(), rng() % 300 + 1, 0x00); break;
        case 1: s.insert(s.end(), rng() % 70 + 1, 0xFF); break;
        case 2: s.insert(s.end(), 70000 + rng() % 1000, 0x00); break;  // beyond a two-byte count
        case 3:
            for (size_t n = rng() % 60; n--;)
                s.push_back(static_cast<uint8_t>(rng()));
            break;
        default:
            for (size_t n = rng() % 60; n--;)  // mostly zero bytes, no three in a row
                s.push_back(n % 3 == 0 ? 0 : static_cast<uint8_t>(rng() | 1));
        }
    }
    s.resize(bytes);
    return s;
}

TEST(PgbStripCoder, CodedStripsDecodeToTheSameLinesInBothByteOrders)
{
    std::mt19937 rng(21);
    struct Case {
        std::string what;
        std::vector<uint8_t> strip;
        size_t bytes_per_line;
    };
    const size_t line = 628;  // 5000 pixels
    std::vector<Case> cases = {
        {"text", lines_of(make_text_page(5000, 208, 3), line), line},
        {"halftone", lines_of(make_halftone_page(5000, 208), line), line},
        {"long runs", lines_of(make_long_runs_page(10000, 104, 4), 1252), 1252},
        {"screen", lines_of(make_screen_page(5000, 208, 4), line), line},
        {"identical lines", std::vector<uint8_t>(line * 100, 0x5A), line},
        {"black", std::vector<uint8_t>(line * 208, 0xFF), line},
        {"one short line", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x01}, 8},
    };
    for (int n = 0; n < 40; ++n)
        cases.push_back({"runs and literals " + std::to_string(n), runs_and_literals(rng, 4 * 32768), 4});
    for (const Case& c : cases)
        for (bool high : {false, true}) {
            // A budget every strip fits: the round trip is what counts here.
            const Coded coded = encode(c.strip, c.bytes_per_line, high, 2 * c.strip.size() + 64);
            ASSERT_FALSE(coded.bytes.empty()) << c.what;
            EXPECT_EQ(coded.bytes.size() % 2, 0u) << c.what;
            EXPECT_EQ(coded.bytes.front(), kStripStart) << c.what;
            std::vector<uint8_t> out(c.strip.size() + 64, 0xEE);
            const StripDecoded d = decode_strip(coded.bytes.data(), coded.bytes.size(), out.data(), c.strip.size(),
                                                c.bytes_per_line, high);
            ASSERT_EQ(d.error, kStripDecoded) << c.what;
            EXPECT_EQ(d.lines, c.strip.size() / c.bytes_per_line) << c.what;
            EXPECT_EQ(d.consumed, coded.bytes.size()) << c.what;
            out.resize(c.strip.size());
            ASSERT_EQ(out, c.strip) << c.what << (high ? ", high byte first" : "");
        }
}

TEST(PgbStripCoder, WhiteStripsCodeIntoAFewBytes)
{
    // 131072 zero bytes: two runs of 65535, then the last 2 bytes plain, the end and the pad.
    const Coded coded = encode(std::vector<uint8_t>(131072, 0), 4, false);
    EXPECT_EQ(coded.bytes, (std::vector<uint8_t>{7, 252, 0xFF, 0xFF, 252, 0xFF, 0xFF, 202, 0, 0, 255, 163}));
    // A remainder below 256 takes the one-byte count; no pad when the length is even.
    const Coded small = encode(std::vector<uint8_t>(65535 + 200, 0), 5, false);
    EXPECT_EQ(small.bytes, (std::vector<uint8_t>{7, 252, 0xFF, 0xFF, 251, 200, 255, 163}));
    // Two-byte counts go high byte first when the file says so.
    const Coded high = encode(std::vector<uint8_t>(1000, 0), 8, true);
    EXPECT_EQ(high.bytes, (std::vector<uint8_t>{7, 252, 0x03, 0xE8, 255, 163}));
}

TEST(PgbStripCoder, ShortRunsTakeTheirLiteralsAlong)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> strip;
        std::vector<uint8_t> coded;
    };
    const Case cases[] = {
        // 5 zero bytes, then 1, 2 or 3 literals chosen by which of the next bytes are zero.
        {"one literal", {0, 0, 0, 0, 0, 9, 0, 0, 0, 0}, {7, 2, 9, 251, 4, 255}},
        {"two literals", {0, 0, 0, 0, 0, 9, 8, 0, 0, 0, 0, 0}, {7, 40, 9, 8, 251, 5, 255, 163}},
        {"three literals", {0, 0, 0, 0, 0, 9, 0, 7, 0, 0, 0, 0}, {7, 78, 9, 0, 7, 251, 4, 255}},
        // A run of 0xFF takes one literal; without a run the look-ahead goes out but for its
        // last byte, which starts the next.
        {"0xFF run", {0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5}, {7, 114, 1, 203, 2, 3, 4, 201, 5, 255}},
        // Fewer than 4 bytes after the run: a long code.
        {"run near the end", {0, 0, 0, 0, 1, 2, 3}, {7, 251, 4, 202, 1, 2, 201, 3, 255, 163}},
    };
    for (const Case& c : cases) {
        // One line, so the differential form is the strip itself.
        const Coded coded = encode(c.strip, c.strip.size(), false, 64);
        EXPECT_EQ(coded.bytes, c.coded) << c.what;
    }
}

TEST(PgbStripCoder, SparseStretchesCarryAMaskPerEightBytes)
{
    // Nine bytes, four of them zero: more zeros than a plain stretch allows; the tenth byte
    // starts the next look-ahead.
    const std::vector<uint8_t> strip{5, 0, 6, 0, 7, 0, 8, 0, 9, 10};
    const Coded coded = encode(strip, strip.size(), false, 64);
    EXPECT_EQ(coded.bytes, (std::vector<uint8_t>{7, 160, 0x55, 5, 6, 7, 8, 0x01, 9, 201, 10, 255}));
}

TEST(PgbStripCoder, AStripThatDoesNotShrinkIsLeftToBeStoredRaw)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> noise(131072);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(rng());
    EXPECT_TRUE(encode(noise, 628, false).bytes.empty());
    EXPECT_EQ(strip_coder_budget(131072), 87373u);
    EXPECT_EQ(strip_coder_budget(10), 0u);
}

TEST(PgbStripCoder, DamagedStripsAreRefused)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> coded;
        size_t capacity;
        size_t bytes_per_line;
        bool high;
        int error;
    };
    const Case cases[] = {
        {"empty", {}, 64, 4, false, kStripBadStart},
        {"first byte", {8, 251, 4, 255, 163}, 64, 4, false, kStripBadStart},
        {"no pad", {7, 202, 0, 0, 255, 0}, 64, 2, false, kStripMissingPad},
        {"pad missing at the end", {7, 202, 0, 0, 255}, 64, 2, false, kStripMissingPad},
        {"partial line", {7, 251, 6, 255, 163}, 64, 4, false, kStripPartialLine},
        {"no end byte", {7, 251, 4}, 64, 4, false, kStripTruncated},
        {"count cut off", {7, 252, 4}, 64, 4, false, kStripTruncated},
        {"literals cut off", {7, 205, 1, 2}, 64, 4, false, kStripTruncated},
        {"sparse cut off", {7, 159, 0xFF, 1, 2}, 64, 4, false, kStripTruncated},
        {"beyond the buffer", {7, 251, 68, 255, 163}, 64, 4, false, kStripOverflow},
        {"sparse beyond the buffer", {7, 160, 0, 0, 255}, 8, 4, false, kStripOverflow},
        // 256 zero bytes high byte first; low byte first the count is 1.
        {"count low byte first", {7, 252, 1, 0, 255, 163}, 512, 256, false, kStripPartialLine},
        {"count high byte first", {7, 252, 1, 0, 255, 163}, 512, 256, true, kStripDecoded},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.capacity + 8, 0xEE);
        const StripDecoded d = decode_strip(c.coded.data(), c.coded.size(), out.data(), c.capacity, c.bytes_per_line,
                                            c.high);
        EXPECT_EQ(d.error, c.error) << c.what;
        for (size_t i = c.capacity; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << c.what << ": written beyond the buffer";
    }
}

TEST(PgbStripCoder, DecodingUndoesTheDifferentialForm)
{
    // Line 0 is 1 2 3 4; line 1 is stored as its difference 0 0 0 1, so it reads 1 2 3 5.
    const std::vector<uint8_t> coded{7, 204, 1, 2, 3, 4, 0, 1, 255, 163};
    std::vector<uint8_t> out(8);
    const StripDecoded d = decode_strip(coded.data(), coded.size(), out.data(), out.size(), 4, false);
    ASSERT_EQ(d.error, kStripDecoded);
    EXPECT_EQ(d.lines, 2u);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 5}));
}

}  // namespace
