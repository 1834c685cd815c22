#include "codec_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace vq::kz::testing;

namespace {

// The stream of a page coded alone: its lines, then the end.
std::vector<uint8_t> with_end(std::vector<uint8_t> lines)
{
    if (lines.size() % 2)
        lines.push_back(0);
    lines.push_back(0);
    lines.push_back(0);
    return lines;
}

const char* vertical_a(int d)
{
    static const char* codes[7] = {"0011110", "0000", "010", "1", "011", "0001", "0011111"};
    return codes[d + 3];
}

const char* vertical_b(int d)
{
    static const char* codes[7] = {"10010", "10000", "1010", "11", "1011", "10001", "10011"};
    return codes[d + 3];
}

}  // namespace

TEST(SqzGolden, AllWhitePagesAndTheirEnd)
{
    for (int lines : {1, 2, 5, 6}) {
        TestPage page = make_blank_page(1728, lines);
        std::vector<uint8_t> expected(static_cast<size_t>(lines), 0x40);
        EXPECT_EQ(sqz_encode(page), with_end(expected)) << lines << " lines";
    }
}

TEST(SqzGolden, LinesCodeAsTheFormatSays)
{
    struct Case {
        const char* name;
        TestPage page;
        const char* bits;
    };
    const Case cases[] = {
        // A first run of 0, then a second run value 3; two bytes for B = 2 stay coded.
        {"line starting black", line_page(16, {{0, 4}}), "0 0010000 11 0001 1"},
        {"first run 12, table A", line_page(32, {{12, 14}}), "0 0011100 01 1"},
        {"first run 13, table A escape", line_page(32, {{13, 15}}), "0 0011101 0001 01 1"},
        {"second run 10", line_page(32, {{0, 11}}), "0 0010000 11 1111 1"},
        {"second run 11", line_page(32, {{0, 12}}), "0 0010000 11 0000 0011 1"},
        {"first run 15, table B escape", line_page(64, {{1, 2}, {4, 5}, {7, 8}, {24, 25}}),
         "0 0010001 00 0010001 00 0010001 00 01111 0001 00 11"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sqz_encode(c.page), with_end(bits_to_bytes(c.bits))) << c.name;
}

TEST(SqzGolden, VerticalCodesOfBothTables)
{
    for (int d = -3; d <= 3; ++d) {
        // Table A: the second line is the first shifted by d.
        TestPage a = make_blank_page(32, 2);
        for (int x = 8; x < 16; ++x) {
            a.set(x, 0);
            a.set(x + d, 1);
        }
        std::vector<uint8_t> expected = bits_to_bytes("0 0011000 11 1001 1");
        std::vector<uint8_t> second = bits_to_bytes(std::string("0") + vertical_a(d) + vertical_a(d) + "1");
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(sqz_encode(a), with_end(expected)) << "table A, d = " << d;

        // Table B: a vertical code after three horizontal codes in a row.
        TestPage b = make_blank_page(64, 2);
        for (int x = 40; x < 48; ++x) {
            b.set(x, 0);
            b.set(x + d, 1);
        }
        b.set(1, 1);
        b.set(4, 1);
        b.set(7, 1);
        // r = 40 - (-1) - 1 = 40: the escape, then 27; s = 7.
        std::vector<uint8_t> expected_b = bits_to_bytes("0 0011101 0110 0111 11 1001 1");
        second = bits_to_bytes(std::string("0 0010001 00 0010001 00 0010001 00 ") + vertical_b(d) + vertical_a(d) + "1");
        expected_b.insert(expected_b.end(), second.begin(), second.end());
        EXPECT_EQ(sqz_encode(b), with_end(expected_b)) << "table B, d = " << d;
    }
}

TEST(SqzGolden, LongLinesGoRawAndExactlyBBytesStayCoded)
{
    // One black pixel needs 11 bits: more than B = 1, so the line goes raw.
    TestPage raw = line_page(8, {{0, 1}});
    EXPECT_EQ(sqz_encode(raw), with_end({0x80, 0x80}));
    // "line starting black" codes in exactly B = 2 bytes and stays coded.
    EXPECT_EQ(sqz_encode(line_page(16, {{0, 4}})).size(), 4u);

    // A random line is raw: marker and the B bytes as they are, pixels beyond W included.
    TestPage noisy = make_random_page(60, 1, 3);
    noisy.row(0)[7] |= 0x0B;  // pixels 60..63, beyond the width
    std::vector<uint8_t> expected{0x80};
    expected.insert(expected.end(), noisy.row(0), noisy.row(0) + 8);
    EXPECT_EQ(sqz_encode(noisy), with_end(expected));
    TestPage decoded = sqz_decode(sqz_encode(noisy), 60, 1, 8);
    EXPECT_EQ(decoded.bits, noisy.bits);
}

TEST(SqzGolden, CodedLinesDecodeWhiteBeyondTheWidth)
{
    TestPage page = make_blank_page(20, 1, 4);
    page.set(2, 0);
    page.row(0)[3] = 0xFF;  // pixels 24..31, beyond W
    std::vector<uint8_t> stream = sqz_encode(page);
    ASSERT_NE(stream[0], 0x80);  // coded
    TestPage decoded = make_blank_page(20, 1, 4);
    decoded.row(0)[2] = 0xFF;
    decoded.row(0)[3] = 0x5A;
    UNCOMP* u = Unsqz_Open_MMapped(stream.data(), stream.size(), 20, 4, nullptr);
    EXPECT_EQ(Unsqz_Decode(u, 1, decoded.bits.data(), 4), 1);
    Uncomp_Free(u);
    // ceil(20 / 8) = 3 bytes written, pixels 20..23 white; the fourth byte is not touched.
    EXPECT_EQ(decoded.bits, (std::vector<uint8_t>{0x20, 0x00, 0x00, 0x5A}));
}

TEST(Sqz, RoundTripsTheCorpus)
{
    struct Case {
        const char* name;
        TestPage page;
    };
    Case cases[] = {
        {"random 50%, width 1733, data width 1760", make_random_page(1733, 50, 1, 50, 220)},
        {"random 3%, width 1001", make_random_page(1001, 80, 2, 3)},
        {"halftone, width 2400", make_halftone_page(2400, 400)},
        {"halftone, width 3001, data width 3008", make_halftone_page(3001, 300, 376)},
        {"text, width 1729", make_text_page(1729, 300, 4)},
        {"long runs, width 12007", make_long_runs_page(12007, 60, 6)},
        {"long runs, width 16384", make_long_runs_page(16384, 40, 7)},
        {"width 1", make_random_page(1, 30, 8)},
        {"width 7", make_random_page(7, 30, 9)},
    };
    for (Case& c : cases) {
        std::vector<uint8_t> stream = sqz_encode(c.page);
        TestPage decoded = sqz_decode(stream, c.page.width, c.page.height, c.page.stride);
        EXPECT_EQ(first_difference(decoded, c.page), -1) << c.name;
    }
}

TEST(Sqz, LineCountsPerCallDoNotMatter)
{
    TestPage page = make_halftone_page(777, 90);
    std::vector<uint8_t> whole = sqz_encode(page);

    MemoryBlock block;
    SQZ* s = Sqz_Open_Callback(block.cb, page.width, 8 * page.stride, nullptr);
    int y = 0;
    for (int n : {1, 0, 7, 30, 52})
        y += Sqz_Encode(s, n, page.row(y), page.stride);
    ASSERT_EQ(y, page.height);
    EXPECT_EQ(sqz_close(s), 1);
    EXPECT_EQ(block.stream.data, whole);

    TestPage decoded = make_blank_page(page.width, page.height);
    UNCOMP* u = Unsqz_Open_MMapped(whole.data(), whole.size(), page.width, page.stride, nullptr);
    y = 0;
    for (int n : {2, 0, 41, 47})
        y += Unsqz_Decode(u, n, decoded.row(y), decoded.stride);
    Uncomp_Free(u);
    EXPECT_EQ(y, page.height);
    EXPECT_EQ(decoded.bits, page.bits);
}

TEST(Sqz, StreamAndCallbackOpensReadAndWriteTheSameStream)
{
    TestPage page = make_text_page(1200, 120, 12);
    std::vector<uint8_t> expected = sqz_encode(page);

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    SQZ* s = Sqz_Open(f, page.width, 8 * page.stride, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Sqz_Encode(s, page.height, page.bits.data(), page.stride), page.height);
    EXPECT_EQ(sqz_close(s), 1);
    std::fflush(f);
    std::vector<uint8_t> written(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    ASSERT_EQ(std::fread(written.data(), 1, written.size(), f), written.size());
    EXPECT_EQ(written, expected);

    std::rewind(f);
    UNCOMP* u = Unsqz_Open(f, page.width, page.stride, nullptr);
    TestPage decoded = make_blank_page(page.width, page.height);
    EXPECT_EQ(Unsqz_Decode(u, page.height, decoded.bits.data(), decoded.stride), page.height);
    Uncomp_Free(u);
    EXPECT_EQ(decoded.bits, page.bits);

    // Through a block whose reads deliver a few bytes at a time.
    MemoryBlock block;
    block.stream.data = expected;
    block.stream.max_read_chunk = 5;
    u = Unsqz_Open_Callback(block.cb, page.width, page.stride, nullptr);
    TestPage again = make_blank_page(page.width, page.height);
    EXPECT_EQ(Unsqz_Decode(u, page.height, again.bits.data(), again.stride), page.height);
    Uncomp_Free(u);
    EXPECT_EQ(again.bits, page.bits);
    std::fclose(f);
}

TEST(Sqz, TheEncoderNeedsNeitherSeekNorTell)
{
    // A writer that offers only write, as the page store's block does.
    TestPage page = make_random_page(300, 20, 5);
    std::vector<uint8_t> expected = sqz_encode(page);
    callback_block* cb = make_callback_block();
    MemoryStream stream;
    cb->handle = &stream;
    attach_stream(cb, &stream);
    cb->seek = fseek_callback_not_installed;
    cb->tell = ftell_callback_not_installed;
    SQZ* s = Sqz_Open_Callback(cb, page.width, 8 * page.stride, nullptr);
    EXPECT_EQ(Sqz_Encode(s, page.height, page.bits.data(), page.stride), page.height);
    EXPECT_EQ(sqz_close(s), 1);
    EXPECT_EQ(stream.data, expected);
    dispose_callback_block(cb);
}

TEST(Sqz, AReferenceLineIsSharedByBothSidesForAnyWidth)
{
    for (int width : {64, 61}) {
        TestPage reference = make_random_page(width, 1, 21, 50, 8);
        reference.row(0)[7] |= 0x05;  // pixels beyond 61 count for both sides
        TestPage page = make_random_page(width, 10, 22, 10, 8);
        std::vector<uint8_t> stream = sqz_encode(page, reference.row(0));
        EXPECT_NE(stream, sqz_encode(page)) << width;
        int lines = 0;
        TestPage decoded = sqz_decode(stream, width, 10, 8, &lines, reference.row(0));
        EXPECT_EQ(lines, 10);
        EXPECT_EQ(first_difference(decoded, page), -1) << width;
    }
}

TEST(Sqz, WriteFailuresAreReported)
{
    TestPage page = make_random_page(200, 10, 6);
    struct Case {
        const char* name;
        size_t capacity;
        const char* context;
        int encode;
        int close;
    };
    const Case cases[] = {
        {"raw marker", 0, "preparing to write uncompressable line", -1, 0},
        {"raw line", 10, "writing uncompressable line", -1, 0},
        {"end of stream", 26 * 10, "finishing output", 10, 0},
    };
    for (const Case& c : cases) {
        MemoryBlock block;
        block.stream.write_capacity = c.capacity;
        SQZ* s = Sqz_Open_Callback(block.cb, page.width, 8 * page.stride, nullptr);
        EXPECT_EQ(Sqz_Encode(s, page.height, page.bits.data(), page.stride), c.encode) << c.name;
        EXPECT_EQ(sqz_close(s), c.close) << c.name;
        EXPECT_NE(block.log.text.find(c.context), std::string::npos) << c.name << ": " << block.log.text;
    }
    // A coded line that cannot be written.
    MemoryBlock block;
    block.stream.write_capacity = 0;
    SQZ* s = Sqz_Open_Callback(block.cb, 64, 64, nullptr);
    TestPage white = make_blank_page(64, 1);
    EXPECT_EQ(Sqz_Encode(s, 1, white.bits.data(), 8), -1);
    EXPECT_NE(block.log.text.find("flushing buffer"), std::string::npos);
    sqz_close(s);
}

TEST(Sqz, BadDataWidthsAreAssertions)
{
    MemoryBlock block;
    reset_exit_record();
    EXPECT_EQ(Sqz_Open_Callback(block.cb, 10, 12, nullptr), nullptr);
    EXPECT_NE(block.log.text.find("Assertion (datawidth&0x7)==0 failed;\ndatawidth must be multiple of 8"),
              std::string::npos);
    EXPECT_EQ(Sqz_Open_Callback(block.cb, 17, 16, nullptr), nullptr);
    EXPECT_EQ(exit_calls(), 2);
}

TEST(SqzDeathTest, AStreamOpenWithoutAFileEnds)
{
    EXPECT_EXIT(Sqz_Open(nullptr, 8, 8, nullptr), ::testing::ExitedWithCode(1), "a FILE must be supplied");
    EXPECT_EXIT(Unsqz_Open(nullptr, 8, 1, nullptr), ::testing::ExitedWithCode(1), "a FILE must be supplied");
}

TEST(SqzDecoder, CorruptStreamsFailTheLineWithAText)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int width;
        int bytes;
        bool black_reference_start;
        const char* error;
        int good_lines;
    };
    const Case cases[] = {
        {"past the end of the data", {0x40}, 16, 2, false, "eof code not zero", 1},
        {"raw marker with a non-zero remainder", {0x81, 0, 0}, 16, 2, false, "eof code not zero", 0},
        // V-3 against the reference's first entry 0 gives -3.
        {"vertical before the line start", bits_to_bytes("0 0011110"), 16, 2, true, "decoded transition out of order", 0},
        // V+3 against the white reference's end P.
        {"vertical past the end", bits_to_bytes("0 0011111"), 16, 2, false, "decoded run past the end of the line", 0},
        // V-3 twice against the end entries: the second is not to the right of the first.
        {"vertical going back", bits_to_bytes("0 0011110 0011110"), 16, 2, false, "decoded transition out of order", 0},
        {"first run past the end", bits_to_bytes("0 0011100 00 0011100"), 16, 2, false,
         "decoded run past the end of the line", 0},
        {"escape number past the end", bits_to_bytes("0 0011101 1110 1110 1110 1111"), 16, 2, false,
         "decoded run past the end of the line", 0},
        {"endless escape number", bits_to_bytes("0 0011101 1110 1110 1110 1110 1110 1110 1110 1110 1110 1110 1110 "
                                                "1110 1110 1110 1110 1110"),
         1 << 20, 1 << 17, false, "decoded run past the end of the line", 0},
        {"second run past the end", bits_to_bytes("0 0010000 11 1010 0011"), 16, 2, false,
         "decoded run past the end of the line", 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> reference(static_cast<size_t>(c.bytes), 0);
        reference[0] = 0x80;
        TestPage out = make_blank_page(c.width, 2, c.bytes);
        UNCOMP* u = Unsqz_Open_MMapped(c.data.data(), c.data.size(), c.width, c.bytes,
                                       c.black_reference_start ? reference.data() : nullptr);
        EXPECT_EQ(Unsqz_Decode(u, 2, out.bits.data(), c.bytes), c.good_lines) << c.name;
        ASSERT_NE(Uncomp_Error_String(u), nullptr) << c.name;
        EXPECT_STREQ(Uncomp_Error_String(u), c.error) << c.name;
        Uncomp_Free(u);
    }
}

TEST(SqzDecoder, ReadErrorsAreStored)
{
    MemoryBlock block;
    block.stream.data = {0x40, 0x40};
    block.stream.failed = true;  // the error slot reports an error after the short read
    UNCOMP* u = Unsqz_Open_Callback(block.cb, 16, 2, nullptr);
    TestPage out = make_blank_page(16, 3);
    EXPECT_EQ(Unsqz_Decode(u, 3, out.bits.data(), 2), 2);
    EXPECT_NE(block.log.text.find("Error reading file"), std::string::npos);
    Uncomp_Free(u);
}

TEST(SqzDecoder, RowsNarrowerThanTheLineGetOnlyTheirBytes)
{
    TestPage page = make_random_page(64, 4, 31, 40);
    std::vector<uint8_t> stream = sqz_encode(page);
    std::vector<uint8_t> rows(4 * 3 + 1, 0xEE);
    UNCOMP* u = Unsqz_Open_MMapped(stream.data(), stream.size(), 64, 8, nullptr);
    EXPECT_EQ(Unsqz_Decode(u, 4, rows.data(), 3), 4);
    Uncomp_Free(u);
    for (int y = 0; y < 4; ++y)
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(rows[static_cast<size_t>(3 * y + b)], page.row(y)[b]) << y << "," << b;
    EXPECT_EQ(rows.back(), 0xEE);
}
