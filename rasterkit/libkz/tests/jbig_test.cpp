#include "codec_helpers.h"
#include "jbigcode.h"
#include "jbigdecode.h"
#include "jbigkit_peer.h"
#include "test_pages.h"

extern "C" {
#include <jbig.h>
}

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace vq::kz::testing;
using ::testing::HasSubstr;

namespace {

std::vector<uint8_t> encode(const TestPage& page, uint32_t l0)
{
    MemoryBlock block;
    jbig_data* encoder = Jbig_Open_Output_Callback(block.cb, page.width, page.height, l0);
    EXPECT_NE(encoder, nullptr);
    if (!encoder)
        return {};
    EXPECT_EQ(Jbig_Encode(encoder, page.height, page.bits.data(), page.stride), page.height);
    EXPECT_EQ(Jbig_Close_Output(encoder), 1);
    EXPECT_EQ(block.log.text, "");
    return block.stream.data;
}

// Decodes every line of a BIE held in memory, in place.
TestPage decode_mapped(const std::vector<uint8_t>& bie, int width, int height)
{
    TestPage page = make_blank_page(width, height);
    jbig_data* decoder = Jbig_Open_Input_MMapped(bie.data(), bie.size());
    EXPECT_NE(decoder, nullptr);
    if (!decoder)
        return page;
    EXPECT_EQ(Jbig_Decode(decoder, height, page.bits.data(), page.stride), height);
    EXPECT_EQ(Jbig_Error_String(decoder), nullptr);
    EXPECT_EQ(Jbig_Close_Input(decoder), 1);
    return page;
}

// The same through a callback block over a stream, in calls of `chunk` lines.
TestPage decode_stream(const std::vector<uint8_t>& bie, int width, int height, int chunk)
{
    TestPage page = make_blank_page(width, height);
    MemoryBlock block;
    block.stream.data = bie;
    jbig_data* decoder = Jbig_Open_Input_Callback(block.cb);
    EXPECT_NE(decoder, nullptr);
    if (!decoder)
        return page;
    for (int y = 0; y < height; y += chunk) {
        int want = std::min(chunk, height - y);
        EXPECT_EQ(Jbig_Decode(decoder, want, page.row(y), page.stride), want);
    }
    EXPECT_EQ(Jbig_Close_Input(decoder), 1);
    EXPECT_EQ(block.log.text, "");
    return page;
}

// Drops the trailing 0x00 bytes of a stripe's coded data, keeping one that follows 0xFF.
std::vector<uint8_t> without_trailing_zeros(std::vector<uint8_t> pscd)
{
    while (!pscd.empty() && pscd.back() == 0x00 && !(pscd.size() >= 2 && pscd[pscd.size() - 2] == 0xFF))
        pscd.pop_back();
    return pscd;
}

std::vector<uint8_t> bih_of(uint32_t xd, uint32_t yd, uint32_t l0)
{
    std::vector<uint8_t> bih = {0, 0, 1, 0};
    for (uint32_t v : {xd, yd, l0})
        for (int shift = 24; shift >= 0; shift -= 8)
            bih.push_back(static_cast<uint8_t>(v >> shift));
    bih.insert(bih.end(), {0, 0, 0, 0});
    return bih;
}

// --- agreement with jbigkit ---------------------------------------------------------------

struct PageCase {
    const char* name;
    std::function<TestPage()> make;
    uint32_t l0;
};

void PrintTo(const PageCase& c, std::ostream* out)
{
    *out << c.name;
}

class JbigAgainstJbigkit : public ::testing::TestWithParam<PageCase> {};

// Same parameters as ours: the stripes' coded data are equal. Where a stripe's coded data
// ends in 0x00 bytes jbigkit may keep one; our rule (trailing 0x00 bytes dropped, a 0x00
// after 0xFF kept) is the authority, so jbigkit's stripes are compared with that rule
// applied to them.
TEST_P(JbigAgainstJbigkit, EncodesAsJbigkitDoesAndBothDecodeEachOther)
{
    const PageCase& c = GetParam();
    TestPage page = c.make();
    std::vector<uint8_t> ours = encode(page, c.l0);
    std::vector<uint8_t> theirs = jbigkit_encode(page, c.l0);

    ASSERT_GE(ours.size(), 20u);
    ASSERT_GE(theirs.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(ours.begin(), ours.begin() + 20), bih_of(page.width, page.height, c.l0));
    EXPECT_EQ(std::vector<uint8_t>(theirs.begin(), theirs.begin() + 20), bih_of(page.width, page.height, c.l0));

    Stripes our_stripes = split_stripes(ours);
    Stripes their_stripes = split_stripes(theirs);
    uint32_t expected_stripes = (static_cast<uint32_t>(page.height) + c.l0 - 1) / c.l0;
    ASSERT_EQ(our_stripes.pscd.size(), expected_stripes);
    ASSERT_EQ(their_stripes.pscd.size(), expected_stripes);
    for (uint32_t s = 0; s < expected_stripes; ++s) {
        SCOPED_TRACE("stripe " + std::to_string(s));
        EXPECT_EQ(our_stripes.markers[s], 0x02);
        EXPECT_EQ(our_stripes.pscd[s], without_trailing_zeros(our_stripes.pscd[s]));
        EXPECT_EQ(our_stripes.pscd[s], without_trailing_zeros(their_stripes.pscd[s]));
    }

    std::optional<TestPage> by_jbigkit = jbigkit_decode(ours);
    ASSERT_TRUE(by_jbigkit.has_value());
    EXPECT_EQ(by_jbigkit->bits, page.bits);
    EXPECT_EQ(decode_mapped(ours, page.width, page.height).bits, page.bits);
    EXPECT_EQ(decode_mapped(theirs, page.width, page.height).bits, page.bits);
    EXPECT_EQ(decode_stream(theirs, page.width, page.height, 37).bits, page.bits);
}

INSTANTIATE_TEST_SUITE_P(
    GeneratedPages, JbigAgainstJbigkit,
    ::testing::Values(
        PageCase{"random_half", [] { return make_random_page(203, 150, 1, 50); }, 64},
        PageCase{"random_sparse", [] { return make_random_page(640, 300, 2, 2); }, 256},
        PageCase{"random_dense", [] { return make_random_page(97, 260, 3, 90); }, 256},
        PageCase{"random_tenth", [] { return make_random_page(1001, 130, 4, 10); }, 32},
        PageCase{"halftone_8", [] { return make_screen_page(733, 511, 8); }, 256},
        PageCase{"halftone_16", [] { return make_screen_page(1200, 300, 16); }, 128},
        PageCase{"text", [] { return make_text_page(1703, 600, 5); }, 256},
        PageCase{"text_narrow_stripes", [] { return make_text_page(333, 101, 6); }, 3},
        PageCase{"one_line_stripes", [] { return make_random_page(50, 20, 10, 30); }, 1},
        PageCase{"one_line_stripes_halftone", [] { return make_screen_page(67, 9, 6); }, 1},
        PageCase{"one_pixel_wide", [] { return make_random_page(1, 300, 7, 30); }, 256},
        PageCase{"seven_pixels_wide", [] { return make_random_page(7, 77, 8, 40); }, 16},
        PageCase{"single_line", [] { return make_random_page(999, 1, 9, 50); }, 256},
        PageCase{"blank", [] { return make_blank_page(2000, 700); }, 256},
        PageCase{"black", [] {
                     TestPage p = make_blank_page(2000, 300);
                     std::fill(p.bits.begin(), p.bits.end(), 0xFF);
                     for (int y = 0; y < p.height; ++y)
                         p.row(y)[p.stride - 1] = 0x00;  // 2000 % 8 == 0: a white last byte
                     return p;
                 }, 256}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// After ESC SDRST the next stripe is coded as the first stripe of a page is: fresh states
// and white lines above it, so that each stripe can be decoded on its own.
TEST(Jbig, DecodesJbigkitStripesEndedWithSdrstWithFreshStates)
{
    TestPage page = make_screen_page(500, 700, 12);
    std::vector<uint8_t> reset = jbigkit_encode(page, 128, JBG_SDRST);
    std::vector<uint8_t> normal = jbigkit_encode(page, 128);
    Stripes stripes = split_stripes(reset);
    ASSERT_EQ(stripes.markers.size(), 6u);
    for (uint8_t m : stripes.markers)
        EXPECT_EQ(m, 0x03);
    // The reset changes the coded data of every later stripe, so a decoder that kept
    // the states or the lines above would decode them wrongly.
    EXPECT_NE(split_stripes(normal).pscd[1], stripes.pscd[1]);
    TestPage second = make_blank_page(500, 128);
    std::copy(page.row(128), page.row(256), second.bits.begin());
    EXPECT_EQ(stripes.pscd[1], split_stripes(jbigkit_encode(second, 128)).pscd[0]);

    EXPECT_EQ(decode_mapped(reset, page.width, page.height).bits, page.bits);
    EXPECT_EQ(decode_stream(reset, page.width, page.height, 100).bits, page.bits);
}

// --- stripes and lines --------------------------------------------------------------------

TEST(JbigEncoder, TenLinesMakeOneStripeCodedAtClose)
{
    TestPage page = make_random_page(100, 10, 11, 30);
    MemoryBlock block;
    jbig_data* encoder = Jbig_Open_Output_Callback(block.cb, 100, 10, 256);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(block.stream.data, bih_of(100, 10, 256));
    EXPECT_EQ(Jbig_Encode(encoder, 10, page.bits.data(), page.stride), 10);
    EXPECT_EQ(block.stream.data.size(), 20u);  // nothing coded before the stripe is complete
    EXPECT_EQ(Jbig_Close_Output(encoder), 1);
    Stripes stripes = split_stripes(block.stream.data);
    EXPECT_EQ(stripes.markers, std::vector<uint8_t>{0x02});
    EXPECT_EQ(decode_mapped(block.stream.data, 100, 10).bits, page.bits);
}

TEST(JbigEncoder, SixHundredLinesMakeStripesOf256_256And88)
{
    TestPage page = make_text_page(300, 600, 12);
    MemoryBlock block;
    jbig_data* encoder = Jbig_Open_Output_Callback(block.cb, 300, 600, 256);
    ASSERT_NE(encoder, nullptr);
    // Lines arrive in pieces that do not match the stripes.
    for (int y = 0; y < 600; y += 100)
        ASSERT_EQ(Jbig_Encode(encoder, 100, page.row(y), page.stride), 100);
    EXPECT_EQ(split_stripes(block.stream.data).markers.size(), 2u);  // the third waits for close
    EXPECT_EQ(Jbig_Close_Output(encoder), 1);
    EXPECT_EQ(split_stripes(block.stream.data).markers.size(), 3u);
    // jbigkit cuts the same stripes from the same lines.
    EXPECT_EQ(jbigkit_decode(block.stream.data)->bits, page.bits);
}

TEST(JbigEncoder, TakesNoLinesBeyondTheHeight)
{
    TestPage page = make_random_page(64, 12, 13, 50);
    MemoryBlock block;
    jbig_data* encoder = Jbig_Open_Output_Callback(block.cb, 64, 10, 4);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(Jbig_Encode(encoder, 12, page.bits.data(), 8), 10);
    EXPECT_EQ(Jbig_Encode(encoder, 1, page.bits.data(), 8), 0);
    EXPECT_EQ(Jbig_Close_Output(encoder), 1);
    page.height = 10;
    page.bits.resize(80);
    EXPECT_EQ(jbigkit_decode(block.stream.data)->bits, page.bits);
}

TEST(JbigEncoder, PixelsBeyondTheWidthAreCodedWhiteWhateverTheLineHolds)
{
    TestPage clean = make_random_page(61, 40, 14, 50);
    TestPage dirty = clean;
    for (int y = 0; y < dirty.height; ++y)
        dirty.row(y)[7] |= 0x07;  // the three bits after pixel 60
    // Lines wider than the image: only the image's bytes are taken.
    std::vector<uint8_t> wide(40 * 11, 0xFF);
    for (int y = 0; y < 40; ++y)
        std::memcpy(&wide[static_cast<size_t>(y) * 11], dirty.row(y), 8);

    MemoryBlock block;
    jbig_data* encoder = Jbig_Open_Output_Callback(block.cb, 61, 40, 16);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(Jbig_Encode(encoder, 40, wide.data(), 11), 40);
    EXPECT_EQ(Jbig_Close_Output(encoder), 1);
    EXPECT_EQ(block.stream.data, encode(clean, 16));
}

TEST(JbigDecoder, DeliversExactlyTheLinesAskedAcrossStripes)
{
    TestPage page = make_screen_page(210, 600, 10);
    std::vector<uint8_t> bie = encode(page, 256);
    jbig_data* decoder = Jbig_Open_Input_MMapped(bie.data(), bie.size());
    ASSERT_NE(decoder, nullptr);
    TestPage out = make_blank_page(210, 600);
    const int bpl = page.stride;
    EXPECT_EQ(Jbig_Decode(decoder, 1, out.row(0), bpl), 1);
    EXPECT_EQ(Jbig_Decode_Discard(decoder, 299), 299);
    EXPECT_EQ(Jbig_Decode(decoder, 250, out.row(300), bpl), 250);
    EXPECT_EQ(Jbig_Decode(decoder, 1000, out.row(550), bpl), 50);  // only 50 are left
    EXPECT_EQ(Jbig_Decode(decoder, 1, out.row(0), bpl), 0);
    EXPECT_EQ(Jbig_Error_String(decoder), nullptr);
    Jbig_Close_Input(decoder);
    EXPECT_EQ(std::vector<uint8_t>(out.bits.begin(), out.bits.begin() + bpl),
              std::vector<uint8_t>(page.bits.begin(), page.bits.begin() + bpl));
    EXPECT_EQ(std::vector<uint8_t>(out.bits.begin() + 300 * bpl, out.bits.end()),
              std::vector<uint8_t>(page.bits.begin() + 300 * bpl, page.bits.end()));
}

TEST(JbigDecoder, AWiderStrideGetsAtMostTwoZeroBytesAfterTheLine)
{
    TestPage page = make_random_page(20, 3, 15, 50);  // 3 bytes a line
    std::vector<uint8_t> bie = encode(page, 256);
    struct Case {
        int stride;
        std::vector<uint8_t> tail;  // what follows the line's 3 bytes, 0xAA untouched
    };
    for (const Case& c : {Case{3, {}}, Case{4, {0}}, Case{5, {0, 0}}, Case{8, {0, 0, 0xAA, 0xAA, 0xAA}}}) {
        SCOPED_TRACE(c.stride);
        std::vector<uint8_t> out(size_t(c.stride) * 3, 0xAA);
        jbig_data* decoder = Jbig_Open_Input_MMapped(bie.data(), bie.size());
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(Jbig_Decode(decoder, 3, out.data(), c.stride), 3);
        Jbig_Close_Input(decoder);
        for (int y = 0; y < 3; ++y) {
            const uint8_t* line = &out[static_cast<size_t>(y * c.stride)];
            EXPECT_EQ(std::vector<uint8_t>(line, line + 3), std::vector<uint8_t>(page.row(y), page.row(y) + 3));
            EXPECT_EQ(std::vector<uint8_t>(line + 3, line + c.stride), c.tail);
        }
    }
}

TEST(JbigDecoder, ReadsABieThatStartsInsideTheStreamInBlocksOfAtMost4096)
{
    TestPage page = make_random_page(800, 300, 16, 50);  // some 30 kB of coded data
    std::vector<uint8_t> bie = encode(page, 64);
    ASSERT_GT(bie.size(), 3u * 4096);
    MemoryBlock block;
    block.stream.data.assign(4096, ' ');  // a page-file header before the BIE
    block.stream.data.insert(block.stream.data.end(), bie.begin(), bie.end());
    block.stream.position = 4096;
    std::vector<size_t> reads;
    static std::vector<size_t>* log_reads;
    log_reads = &reads;
    static callback_read_fn memory_read;
    memory_read = block.cb->read;
    block.cb->read = [](void* buffer, size_t size, size_t count, void* handle) {
        log_reads->push_back(size * count);
        return memory_read(buffer, size, count, handle);
    };

    jbig_data* decoder = Jbig_Open_Input_Callback(block.cb);
    ASSERT_NE(decoder, nullptr);
    TestPage out = make_blank_page(800, 300);
    EXPECT_EQ(Jbig_Decode(decoder, 300, out.bits.data(), 100), 300);
    Jbig_Close_Input(decoder);
    EXPECT_EQ(out.bits, page.bits);
    size_t coded = 0;
    for (size_t i = 0; i < reads.size(); ++i)
        if (reads[i] > 20) {
            EXPECT_LE(reads[i], 4096u);
            coded += reads[i];
        }
    EXPECT_EQ(coded, bie.size() - 20);  // the whole BIE after the BIH, nothing past it
    EXPECT_EQ(block.log.text, "");
}

// --- errors -------------------------------------------------------------------------------

TEST(JbigDecoder, RefusesEveryBihFieldOutsideTheParameterSet)
{
    std::vector<uint8_t> good = encode(make_random_page(40, 20, 17, 50), 256);
    struct Case {
        size_t byte;
        uint8_t value;
        const char* text;
    };
    const Case cases[] = {
        {0, 1, "BIE Byte 0 (initial resolution) /= 0"},
        {1, 1, "BIE Byte 1 (final resolution) /= 0"},
        {2, 3, "BIE Byte 2 (number of bitplanes) /= 1"},
        {3, 1, "BIE Byte 3 (spare) /=0"},
        {16, 8, "BIE Byte 16 ( MX ) /= 0"},
        {17, 1, "BIE Byte 17 ( MY ) /= 0"},
        {18, 3, "BIE Byte 18 ( BIH spec ) /= 0"},
        {19, 0x08, "BIE Byte 19 ( options ) /= 0"},  // typical prediction
        {19, 0x40, "BIE Byte 19 ( options ) /= 0"},  // two-line template
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> bie = good;
        bie[c.byte] = c.value;
        MemoryBlock block;
        block.stream.data = bie;
        EXPECT_EQ(Jbig_Open_Input_Callback(block.cb), nullptr);
        EXPECT_THAT(block.log.text, HasSubstr(std::string(" ") + c.text + "\n"));
        EXPECT_THAT(block.log.text, ::testing::EndsWith("not a .jbg file\n"));
        EXPECT_EQ(Jbig_Open_Input_MMapped(bie.data(), bie.size()), nullptr);
    }
}

TEST(JbigDecoder, ReportsEachBadBihFieldBeforeRefusing)
{
    std::vector<uint8_t> bie = encode(make_random_page(40, 20, 18, 50), 256);
    bie[0] = 2;
    bie[19] = 1;
    MemoryBlock block;
    block.stream.data = bie;
    EXPECT_EQ(Jbig_Open_Input_Callback(block.cb), nullptr);
    EXPECT_THAT(block.log.text, HasSubstr("initial resolution"));
    EXPECT_THAT(block.log.text, HasSubstr("( options )"));
}

TEST(JbigDecoder, RefusesSizesThatWouldSizeNoBufferOrTooLargeABuffer)
{
    struct Case {
        uint32_t xd, yd, l0;
        const char* text;
    };
    const Case cases[] = {
        {0, 10, 256, "BIE Bytes 4-7 ( XD ) = 0"},
        {10, 0, 256, "BIE Bytes 8-11 ( YD ) = 0"},
        {10, 10, 0, "BIE Bytes 12-15 ( L0 ) = 0"},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "Stripe buffer too large (XD x L0 over 256 MiB)"},
        {1u << 24, 1000, 1000, "Stripe buffer too large (XD x L0 over 256 MiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> bie = bih_of(c.xd, c.yd, c.l0);
        bie.insert(bie.end(), {0x12, 0x34, 0xFF, 0x02});
        MemoryBlock block;
        block.stream.data = bie;
        EXPECT_EQ(Jbig_Open_Input_Callback(block.cb), nullptr);
        EXPECT_THAT(block.log.text, HasSubstr(std::string(" ") + c.text + "\n"));
        EXPECT_EQ(Jbig_Open_Input_MMapped(bie.data(), bie.size()), nullptr);
    }
    // A large stripe height on a short image needs only the image's lines.
    TestPage page = make_random_page(30000, 3, 19, 50);
    std::vector<uint8_t> bie = encode(page, 0xFFFFFFFF);
    EXPECT_EQ(decode_mapped(bie, 30000, 3).bits, page.bits);
}

TEST(JbigDecoder, RefusesAStreamThatDoesNotEndInAMarker)
{
    std::vector<uint8_t> bie = encode(make_screen_page(300, 300, 9), 128);
    for (size_t cut : {size_t(1), size_t(2), bie.size() / 2}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> truncated(bie.begin(), bie.end() - cut);
        if (truncated.back() == 0x02 && truncated[truncated.size() - 2] == 0xFF)
            continue;  // cut exactly at the end of a stripe: still a BIE
        MemoryBlock block;
        block.stream.data = truncated;
        EXPECT_EQ(Jbig_Open_Input_Callback(block.cb), nullptr);
        EXPECT_THAT(block.log.text, HasSubstr(" End of file not in JBIG format\n"));
        EXPECT_EQ(Jbig_Open_Input_MMapped(truncated.data(), truncated.size()), nullptr);
    }
}

TEST(JbigDecoder, ASeekThatFailsAtOpenRefusesTheStream)
{
    std::vector<uint8_t> bie = encode(make_random_page(40, 20, 27, 50), 256);
    static int seeks_that_work;
    static callback_seek_fn memory_seek;
    struct Case {
        int working_seeks;
        const char* context;
    };
    for (const Case& c : {Case{0, "seeking EOF -2"}, Case{1, "Seek failed"}}) {
        SCOPED_TRACE(c.context);
        MemoryBlock block;
        block.stream.data = bie;
        seeks_that_work = c.working_seeks;
        memory_seek = block.cb->seek;
        block.cb->seek = [](void* handle, long offset, int whence) {
            return seeks_that_work-- > 0 ? memory_seek(handle, offset, whence) : -1;
        };
        EXPECT_EQ(Jbig_Open_Input_Callback(block.cb), nullptr);
        EXPECT_THAT(block.log.text, HasSubstr(std::string("\n") + c.context + "\n"));
    }
}

TEST(JbigDecoder, RefusesBuffersTooShortForABihAndAMarker)
{
    std::vector<uint8_t> bie = bih_of(8, 1, 1);
    bie.insert(bie.end(), {0xFF, 0x02});
    ASSERT_EQ(bie.size(), 22u);
    // The shortest BIE: one line from no coded data at all.
    EXPECT_EQ(decode_mapped(bie, 8, 1).bits, jbigkit_decode(bie)->bits);
    for (size_t length = 0; length < 22; ++length) {
        SCOPED_TRACE(length);
        // Each short buffer on the heap on its own, so that a read outside it is caught.
        std::vector<uint8_t> tail(bie.end() - static_cast<long>(length), bie.end());
        EXPECT_EQ(Jbig_Open_Input_MMapped(tail.empty() ? nullptr : tail.data(), length), nullptr);
        MemoryBlock block;
        block.stream.data = tail;
        EXPECT_EQ(Jbig_Open_Input_Callback(block.cb), nullptr);
    }
}

TEST(JbigDecoder, ACutPscdEndedWithAMarkerGivesAJbigErrorAndAShortCount)
{
    TestPage page = make_random_page(400, 600, 20, 50);
    std::vector<uint8_t> bie = encode(page, 256);
    Stripes stripes = split_stripes(bie);
    ASSERT_EQ(stripes.pscd.size(), 3u);
    // Keep the first stripe and half of the second, then end with a marker.
    size_t first = 20 + stripes.pscd[0].size() + 2;
    size_t keep = stripes.pscd[1].size() / 2;
    while (stripes.pscd[1][keep - 1] == 0xFF)
        ++keep;  // an 0xFF before the marker would make it no marker
    std::vector<uint8_t> cut(bie.begin(), bie.begin() + static_cast<long>(first + keep));
    cut.insert(cut.end(), {0xFF, 0x02});

    MemoryBlock block;
    block.stream.data = cut;
    jbig_data* decoder = Jbig_Open_Input_Callback(block.cb);
    ASSERT_NE(decoder, nullptr);
    TestPage out = make_blank_page(400, 600);
    int got = Jbig_Decode(decoder, 600, out.bits.data(), out.stride);
    EXPECT_EQ(got, 512);  // the cut stripe decodes to something; the third has no data
    EXPECT_STREQ(Jbig_Error_String(decoder), "Ran out of JBIG data");
    EXPECT_EQ(Jbig_Decode(decoder, 1, out.bits.data(), 50), 0);
    EXPECT_EQ(Jbig_Decode_Discard(decoder, 1), 0);
    Jbig_Close_Input(decoder);
    EXPECT_EQ(std::vector<uint8_t>(out.bits.begin(), out.bits.begin() + 256 * 50),
              std::vector<uint8_t>(page.bits.begin(), page.bits.begin() + 256 * 50));
    EXPECT_THAT(block.log.text, ::testing::ContainsRegex("\nJbig error, at line [0-9]+ in file qdecoder.cpp:\n "
                                                         "Ran out of JBIG data\n"
                                                         "stripe 2, line 512 in file \\(0 in stripe\\), column 0\n"
                                                         "file position [0-9]+  buffer position [0-9]+\n"));
}

TEST(JbigDecoder, AnUnstuffedFFInThePscdIsAnError)
{
    TestPage page = make_random_page(400, 300, 21, 50);
    std::vector<uint8_t> bie = encode(page, 256);
    // Make a byte well inside the first stripe a marker that is not ours.
    size_t at = 20 + 1000;
    while (bie[at] == 0xFF || bie[at - 1] == 0xFF)
        ++at;
    bie[at] = 0xFF;
    bie.insert(bie.begin() + static_cast<long>(at) + 1, 0x05);
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped);
        MemoryBlock block;
        block.stream.data = bie;
        jbig_data* decoder = mapped ? Jbig_Open_Input_MMapped(bie.data(), bie.size()) : Jbig_Open_Input_Callback(block.cb);
        ASSERT_NE(decoder, nullptr);
        TestPage out = make_blank_page(400, 300);
        EXPECT_EQ(Jbig_Decode(decoder, 300, out.bits.data(), 50), 0);  // the whole first stripe is lost
        EXPECT_STREQ(Jbig_Error_String(decoder), "Non-stuffed FF found in PSCD\n");
        Jbig_Close_Input(decoder);
        // The position report points at the byte after the 0xFF.
        std::string report = "file position " + std::to_string(at + 1) + "  buffer position " +
                             std::to_string(mapped ? at + 1 : at + 1 - 20) + "\n";
        if (!mapped)
            EXPECT_THAT(block.log.text, HasSubstr(report));
        else
            EXPECT_EQ(block.log.text, "");  // a mapped decoder's messages go to its own block
    }
}

TEST(JbigDecoder, AShortReadIsAJbigErrorWithTheSystemsText)
{
    std::vector<uint8_t> bie = encode(make_random_page(800, 100, 22, 50), 256);
    MemoryBlock block;
    block.stream.data = bie;
    jbig_data* decoder = Jbig_Open_Input_Callback(block.cb);
    ASSERT_NE(decoder, nullptr);
    block.stream.max_read_chunk = 1000;  // the stream now delivers less than asked
    errno = 0;
    std::vector<uint8_t> out(100 * 100);
    EXPECT_EQ(Jbig_Decode(decoder, 100, out.data(), 100), 0);
    EXPECT_NE(Jbig_Error_String(decoder), nullptr);
    EXPECT_STRNE(Jbig_Error_String(decoder), "Ran out of JBIG data");
    Jbig_Close_Input(decoder);
}

TEST(JbigEncoder, AWriteFailureStopsTheEncoderWithAJbigError)
{
    TestPage page = make_random_page(1000, 600, 23, 50);
    MemoryBlock block;
    block.stream.write_capacity = 5000;
    jbig_data* encoder = Jbig_Open_Output_Callback(block.cb, 1000, 600, 128);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(Jbig_Encode(encoder, 100, page.bits.data(), 125), 100);
    EXPECT_EQ(Jbig_Encode(encoder, 100, page.row(100), 125), -1);  // the first stripe cannot be written
    EXPECT_STREQ(Jbig_Error_String(encoder), "writing JBIG data");
    EXPECT_EQ(Jbig_Encode(encoder, 100, page.row(200), 125), -1);
    EXPECT_THAT(block.log.text, HasSubstr(" in file jbigcode.cpp:\n writing JBIG data\nstripe 0, "));
    EXPECT_EQ(Jbig_Close_Output(encoder), 0);
}

TEST(JbigEncoder, RefusesAGeometryThatSizesNoBuffer)
{
    struct Case {
        uint32_t xd, yd, l0;
        const char* text;
    };
    for (const Case& c : {Case{0, 10, 256, "Width (XD) of 0"}, Case{10, 0, 256, "Height (YD) of 0"},
                          Case{10, 10, 0, "Lines per stripe (L0) of 0"},
                          Case{0xFFFFFFFF, 1000, 256, "Stripe buffer too large (XD x L0 over 256 MiB)"}}) {
        SCOPED_TRACE(c.text);
        MemoryBlock block;
        EXPECT_EQ(Jbig_Open_Output_Callback(block.cb, c.xd, c.yd, c.l0), nullptr);
        EXPECT_THAT(block.log.text, HasSubstr(c.text));
        EXPECT_TRUE(block.stream.data.empty());
    }
}

TEST(JbigEncoder, AFailedBihWriteRefusesTheOpen)
{
    MemoryBlock block;
    block.stream.write_capacity = 10;
    EXPECT_EQ(Jbig_Open_Output_Callback(block.cb, 100, 100, 256), nullptr);
    EXPECT_THAT(block.log.text, HasSubstr("writing a long"));
}

// --- buffering, streams and memory ---------------------------------------------------------

TEST(JbigEncoder, WritesCodedDataInBlocksOf3996AndAtEveryStripeEnd)
{
    TestPage page = make_random_page(1000, 300, 24, 50);
    MemoryBlock block;
    static std::vector<size_t>* log_writes;
    std::vector<size_t> writes;
    log_writes = &writes;
    static callback_write_fn memory_write;
    memory_write = block.cb->write;
    block.cb->write = [](const void* buffer, size_t size, size_t count, void* handle) {
        log_writes->push_back(size * count);
        return memory_write(buffer, size, count, handle);
    };
    jbig_data* encoder = Jbig_Open_Output_Callback(block.cb, 1000, 300, 100);
    ASSERT_NE(encoder, nullptr);
    writes.clear();  // the BIH's byte and long writes
    EXPECT_EQ(Jbig_Encode(encoder, 300, page.bits.data(), 125), 300);
    EXPECT_EQ(Jbig_Close_Output(encoder), 1);

    Stripes stripes = split_stripes(block.stream.data);
    ASSERT_EQ(stripes.pscd.size(), 3u);
    // Each stripe: whole 3996-byte blocks, then the rest with the marker.
    std::vector<size_t> expected;
    size_t stripe_start = 20;
    for (size_t s = 0; s < 3; ++s) {
        size_t stripe_end = stripe_start + stripes.pscd[s].size() + 2;
        size_t at = stripe_start;
        // The buffer is emptied at each stripe's end, so blocks run from the stripe's start.
        for (; stripe_end - at > 3996; at += 3996)
            expected.push_back(3996);
        expected.push_back(stripe_end - at);
        stripe_start = stripe_end;
    }
    EXPECT_EQ(writes, expected);
}

TEST(Jbig, CodesOverStandardStreams)
{
    TestPage page = make_text_page(500, 300, 25);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("header", file);
    jbig_data* encoder = Jbig_Open_Output(file, 500, 300, 256);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(Jbig_Encode(encoder, 300, page.bits.data(), page.stride), 300);
    EXPECT_EQ(Jbig_Close_Output(encoder), 1);
    std::fflush(file);

    std::fseek(file, 6, SEEK_SET);
    jbig_data* decoder = Jbig_Open_Input(file);
    ASSERT_NE(decoder, nullptr);
    TestPage out = make_blank_page(500, 300);
    EXPECT_EQ(Jbig_Decode(decoder, 300, out.bits.data(), out.stride), 300);
    EXPECT_EQ(Jbig_Close_Input(decoder), 1);
    EXPECT_EQ(out.bits, page.bits);
    std::fclose(file);
}

TEST(Jbig, ReleasesEverythingItAllocatesThroughTheBlock)
{
    TestPage page = make_random_page(100, 50, 26, 50);
    MemoryBlock block;
    set_callback_debug_memory(block.cb, 1);
    jbig_data* encoder = Jbig_Open_Output_Callback(block.cb, 100, 50, 16);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(block.cb->allocations, 4);  // object, I/O buffer, context table, stripe buffer
    Jbig_Encode(encoder, 50, page.bits.data(), 13);
    Jbig_Close_Output(encoder);
    EXPECT_EQ(block.cb->live, nullptr);

    block.stream.position = 0;
    jbig_data* decoder = Jbig_Open_Input_Callback(block.cb);
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> out(13 * 50);
    EXPECT_EQ(Jbig_Decode(decoder, 50, out.data(), 13), 50);
    Jbig_Close_Input(decoder);
    EXPECT_EQ(block.cb->live, nullptr);
    EXPECT_EQ(block.cb->allocations, block.cb->releases);
    EXPECT_EQ(out, page.bits);

    block.stream.data.resize(30);  // no marker at the end: refused, nothing kept
    block.stream.data[29] = 0x00;
    block.stream.position = 0;
    EXPECT_EQ(Jbig_Open_Input_Callback(block.cb), nullptr);
    EXPECT_EQ(block.cb->live, nullptr);
}

}  // namespace
