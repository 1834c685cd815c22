/*
 * Checks the bytes that DataWriter appends to a caller's vector and what DataReader makes of the
 * same bytes through a pointer and a size. Numbers are big-endian, and texts are modified UTF-8
 * behind a count of encoded bytes. Two rules for bad input run side by side: input that ends early
 * reads as zeros, while a malformed sequence or a long text whose count exceeds the input makes
 * the read return false. The writer refuses a text that its 16-bit count cannot express.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/com/bstr.h"
#include "platform/com/rpc/wire/data_stream.h"
#include "wire_test_support.h"

namespace vq::platform::rpc {
namespace {

using test::Bytes;
using test::hex;

TEST(DataStream, WritesJavaDataOutputLayouts)
{
    Bytes out;
    DataWriter w(out);
    w.write_i32(1);
    w.write_f32(1.0f);
    w.write_f64(1.0);
    w.write_u8(1);
    w.write_i16(-2);
    w.write_i64(-1);
    EXPECT_EQ(out, hex("00000001 3F800000 3FF0000000000000 01 FFFE FFFFFFFFFFFFFFFF"));
    // The six values take 27 bytes, yet the capacity must be a multiple of 1024: the writer grows
    // the vector in whole steps.
    EXPECT_EQ(out.capacity() % 1024, 0u);
}

TEST(DataStream, ReadsWhatItWrites)
{
    Bytes out;
    DataWriter w(out);
    w.write_i32(std::numeric_limits<int32_t>::min());
    w.write_i16(std::numeric_limits<int16_t>::min());
    w.write_i64(std::numeric_limits<int64_t>::max());
    w.write_f32(-0.0f);
    w.write_f64(std::numeric_limits<double>::denorm_min());
    DataReader r(out.data(), out.size());
    EXPECT_EQ(r.read_i32(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(r.read_i16(), std::numeric_limits<int16_t>::min());
    EXPECT_EQ(r.read_i64(), std::numeric_limits<int64_t>::max());
    float f = r.read_f32();
    // -0.0f compares equal to 0.0f, so only signbit shows that the sign bit survived the trip.
    EXPECT_TRUE(f == 0.0f && std::signbit(f));
    EXPECT_EQ(r.read_f64(), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(DataStream, ShortInputReadsAsZeros)
{
    Bytes in = hex("12 34");
    DataReader r(in.data(), in.size());
    // The two bytes present stay at the high end and the missing low ones become zero; the
    // position then stops at 2, the end of the input, not at 4.
    EXPECT_EQ(r.read_i32(), 0x12340000);
    EXPECT_EQ(r.position(), 2u);
    EXPECT_EQ(r.read_i32(), 0);
    EXPECT_EQ(r.read_u8(), 0);
    // A text whose bytes run past the end reads its missing bytes as U+0000.
    Bytes text = hex("0003 41");
    DataReader t(text.data(), text.size());
    std::u16string s;
    ASSERT_TRUE(t.read_utf(&s));
    EXPECT_EQ(s, std::u16string(u"A\0\0", 3));
}

struct TextCase {
    // A u16string rather than a pointer, so that an embedded U+0000 counts as part of the text.
    std::u16string text;
    const char* encoded;  // count and bytes
};

TEST(DataStream, ModifiedUtf8)
{
    // U+0000 takes two bytes, C0 80, so no encoded text contains a zero byte. U+1F600 is encoded
    // as its surrogates D83D and DE00, three bytes each, which gives a count of 6. The boundary
    // row adds up to 1 + 2 + 2 + 3 + 3 = 11, or 000B.
    const TextCase cases[] = {
        {u"", "0000"},
        {u"A", "0001 41"},
        {u"\u00e9", "0002 C3A9"},
        {std::u16string(u"\0", 1), "0002 C080"},
        {std::u16string(u"a\0b", 3), "0004 61 C080 62"},
        {u"\u007f\u0080\u07ff\u0800\uffff", "000B 7F C280 DFBF E0A080 EFBFBF"},
        {u"\U0001F600", "0006 EDA0BD EDB880"},
        {u"\u65e5\u672c", "0006 E697A5 E69CAC"},
        // An unpaired surrogate travels as it stands, as Java writes it.
        {u"\xD800", "0003 EDA080"},
    };
    for (const TextCase& c : cases) {
        Bytes out;
        DataWriter w(out);
        ASSERT_EQ(w.write_utf(c.text), S_OK);
        EXPECT_EQ(out, hex(c.encoded)) << c.encoded;
        DataReader r(out.data(), out.size());
        std::u16string back;
        ASSERT_TRUE(r.read_utf(&back)) << c.encoded;
        EXPECT_EQ(back, c.text) << c.encoded;
    }
}

TEST(DataStream, AnsiTextsAreUtf8InsideTheProcess)
{
    Bytes out;
    DataWriter w(out);
    ASSERT_EQ(w.write_utf(std::string_view("\xC3\xA9")), S_OK);  // é in our ANSI code page
    EXPECT_EQ(out, hex("0002 C3A9"));
    DataReader r(out.data(), out.size());
    std::string back;
    ASSERT_TRUE(r.read_utf(&back));
    EXPECT_EQ(back, "\xC3\xA9");
}

TEST(DataStream, RefusesMalformedModifiedUtf8)
{
    // The count itself is honest in these cases; the sequences inside it are wrong. "0001 C3"
    // fails because the count ends the sequence, unlike a text that outruns the input and is
    // filled up with zeros.
    const char* cases[] = {
        "0001 80",        // a continuation byte first
        "0001 F0",        // four-byte lead
        "0001 FF",        //
        "0002 C341",      // continuation missing
        "0001 C3",        // sequence cut by the count
        "0003 E0A041",    // third byte not a continuation
        "0002 E0A0",      // cut short
        "0004 F09F9880",  // standard UTF-8 for U+1F600 is not modified UTF-8
    };
    for (const char* c : cases) {
        Bytes in = hex(c);
        DataReader r(in.data(), in.size());
        std::u16string text;
        EXPECT_FALSE(r.read_utf(&text)) << c;
    }
}

TEST(DataStream, RefusesTextsLongerThanTheCount)
{
    Bytes out;
    DataWriter w(out);
    // 65535 is the largest value of the 16-bit count, so one more single-byte character is
    // refused.
    EXPECT_EQ(w.write_utf(std::u16string(65535, u'a')), S_OK);
    EXPECT_EQ(w.write_utf(std::u16string(65536, u'a')), E_INVALIDARG);
    // Three bytes each: 21846 of them take 65538 bytes.
    EXPECT_EQ(w.write_utf(std::u16string(21846, u'\u65e5')), E_INVALIDARG);
    // U+0000 takes two bytes, so 32768 of them need 65536, one more than the count can hold.
    EXPECT_EQ(w.write_utf(std::u16string(32768, u'\0')), E_INVALIDARG);
}

TEST(DataStream, LongTextsCarryA32BitCount)
{
    Bytes out;
    DataWriter w(out);
    std::u16string text(70000, u'\u00e9');
    ASSERT_EQ(w.write_long_utf(text), S_OK);
    EXPECT_EQ(out.size(), 4u + 140000u);
    DataReader r(out.data(), out.size());
    std::u16string back;
    ASSERT_TRUE(r.read_long_utf(&back));
    EXPECT_EQ(back, text);

    // The count claims 2147483647 bytes and one follows. The long form fails here instead of
    // supplying zeros, so a few bytes of input cannot call for a huge text.
    Bytes lying = hex("7FFFFFFF 41");
    DataReader l(lying.data(), lying.size());
    EXPECT_FALSE(l.read_long_utf(&back));
    Bytes negative = hex("FFFFFFFF");
    DataReader n(negative.data(), negative.size());
    EXPECT_FALSE(n.read_long_utf(&back));
}

}  // namespace
}  // namespace vq::platform::rpc
