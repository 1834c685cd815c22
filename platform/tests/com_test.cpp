/*
 * Checks the value types that callers of the COM layer exchange: result codes, GUIDs, BSTRs,
 * VARIANTs and SAFEARRAYs, along with error texts and moniker names. Conversions and texts are run
 * from tables of cases, with text_variant and text_of packing and reading the strings in VARIANTs.
 * Ownership is followed by watching the reference count of a Counted object and by freeing a
 * source before its copy is read. There is no fixture, so strings, VARIANTs and arrays are freed
 * by hand within the test that made them, and often before a variable is used again.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/tests/counted_object.h"

using namespace vq::platform;

namespace {

using Counted = vq::platform::test::CountedObject<IUnknown>;

}  // namespace

TEST(ComResults, CodesAndWin32Mapping)
{
    EXPECT_TRUE(succeeded(S_OK));
    // Success is decided by the sign of the code, so S_FALSE counts as success although it is not
    // S_OK.
    EXPECT_TRUE(succeeded(S_FALSE));
    EXPECT_TRUE(failed(E_FAIL));
    EXPECT_EQ(hresult_from_win32(0), S_OK);
    // Win32 codes are placed in the low word of 0x80070000: 14 is 0x0E and gives 0x8007000E,
    // E_OUTOFMEMORY; 87 is 0x57 and gives 0x80070057, E_INVALIDARG.
    EXPECT_EQ(hresult_from_win32(14), E_OUTOFMEMORY);
    EXPECT_EQ(hresult_from_win32(87), E_INVALIDARG);
    EXPECT_EQ(hresult_from_win32(0x80004005), E_FAIL);  // already an HRESULT
    // Starts as success, so a call that does not throw fails the comparison below.
    HRESULT thrown = S_OK;
    try {
        com_issue_error(E_ABORT);
    } catch (const ComError& e) {
        thrown = e.Error();
    }
    EXPECT_EQ(thrown, E_ABORT);
}

TEST(ComGuid, TextFormRoundTrips)
{
    const char* text = "{F4BAD938-F4BF-11D1-A225-0060973AEA19}";
    auto guid = guid_from_string(text);
    ASSERT_TRUE(guid.has_value());
    EXPECT_EQ(guid->Data1, 0xF4BAD938u);
    EXPECT_EQ(guid->Data2, 0xF4BF);
    EXPECT_EQ(guid->Data3, 0x11D1);
    // The first three groups are read as numbers, the last two as bytes in the order written: A2
    // 25 fill Data4[0] and [1], and the final group fills [2] to [7].
    EXPECT_EQ(guid->Data4[0], 0xA2);
    EXPECT_EQ(guid->Data4[7], 0x19);
    EXPECT_EQ(guid_to_string(*guid), text);
    // Input may be in either case, while output is always upper case with braces.
    EXPECT_EQ(guid_from_string("{f4bad938-f4bf-11d1-a225-0060973aea19}"), guid);
    EXPECT_EQ(guid_to_string(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    // In turn: empty, no braces, a digit that is not hexadecimal, the first hyphen one place late,
    // and no closing brace.
    for (const char* bad : {"", "F4BAD938-F4BF-11D1-A225-0060973AEA19", "{F4BAD938-F4BF-11D1-A225-0060973AEA1G}",
                            "{F4BAD938F-4BF-11D1-A225-0060973AEA19}", "{F4BAD938-F4BF-11D1-A225-0060973AEA19"})
        EXPECT_FALSE(guid_from_string(bad).has_value()) << bad;
}

TEST(ComBstr, AllocatesWithLengthPrefix)
{
    BSTR s = SysAllocString(u"hello");
    ASSERT_NE(s, nullptr);
    // Lengths leave out the terminator: five units, ten bytes, and a zero unit after them at s[5].
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(SysStringByteLen(s), 10u);
    EXPECT_EQ(s[5], u'\0');
    SysFreeString(s);

    // The length comes from the prefix, not from a search for the terminator, so a NUL inside the
    // string survives.
    BSTR with_nul = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(bstr_view(with_nul), std::u16string_view(u"a\0b", 3));
    SysFreeString(with_nul);

    // With no source text the string still gets its full length, filled with zeros.
    BSTR zeroed = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(bstr_view(zeroed), std::u16string(4, u'\0'));
    SysFreeString(zeroed);

    // Byte strings may have an odd length. SysStringLen divides by two and drops the rest, 3 / 2 =
    // 1, and the five bytes compared below show a two-byte terminator after the third byte.
    BSTR odd = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(std::memcmp(odd, "xyz\0\0", 5), 0);
    SysFreeString(odd);

    // A null BSTR stands for the empty string, and each of these functions accepts it.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_TRUE(bstr_view(nullptr).empty());
    SysFreeString(nullptr);
}

TEST(ComBstr, ConvertsAnsiAsUtf8)
{
    // Rows cover UTF-8 sequences of one to four bytes, the last becoming a surrogate pair, and a
    // NUL inside the text. The NUL row passes its length, since a plain literal would end at the
    // NUL.
    struct Case {
        std::string ansi;
        std::u16string wide;
    } cases[] = {
        {"plain", u"plain"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ansi_to_wide(c.ansi), c.wide) << c.ansi;
        EXPECT_EQ(wide_to_ansi(c.wide), c.ansi) << c.ansi;
    }
    // Malformed input becomes U+FFFD and never fails.
    struct Bad {
        // A sequence that starts well and is then cut short gives one U+FFFD for all its bytes, as
        // E2 82 before z does. Bytes that cannot belong to a valid sequence are replaced one by
        // one, so ED A0 80 gives three.
        std::string ansi;
        std::u16string wide;
    } bad[] = {
        {"\xFF", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE2\x82z", u"\uFFFDz"},
    };
    // Checked in one direction only, because the replacement character no longer tells which bytes
    // it replaced.
    for (const Bad& c : bad)
        EXPECT_EQ(ansi_to_wide(c.ansi), c.wide);
    // Half a surrogate pair has no UTF-8 form, so it becomes U+FFFD, written as EF BF BD.
    EXPECT_EQ(wide_to_ansi(u"\xD800x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(wide_to_ansi(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");

    BSTR s = bstr_from_ansi("caf\xC3\xA9");
    // Five bytes of UTF-8 become four units, since the accented letter takes two bytes but one
    // unit.
    EXPECT_EQ(SysStringLen(s), 4u);
    SysFreeString(s);
}

TEST(ComVariant, CopyAndClearOwnWhatTheyHold)
{
    Counted object;
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_UNKNOWN;
    a.punkVal = &object;
    // Filling punkVal by hand does not count, so the reference that VariantClear will release is
    // added here.
    object.AddRef();
    EXPECT_EQ(VariantCopy(&b, &a), S_OK);
    // One reference belongs to the object's own start, one to a and one to b.
    EXPECT_EQ(object.refs, 3u);
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(object.refs, 2u);

    // Assigning the fields directly is correct only because a was just cleared; a held value would
    // be lost.
    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"text");
    EXPECT_EQ(VariantCopy(&b, &a), S_OK);  // releases the object b held
    EXPECT_EQ(object.refs, 1u);
    // Strings are duplicated, unlike interface pointers, so each VARIANT frees its own.
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(bstr_view(b.bstrVal), u"text");
    VariantClear(&a);
    VariantClear(&b);

    // A type number that is not known is refused by both clear and copy, so neither guesses what
    // the value might own.
    a.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&a), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&b, &a), DISP_E_BADVARTYPE);
}

TEST(ComVariant, ChangesTypeToText)
{
    struct Case {
        VARIANT v;
        uint16_t flags;
        const char16_t* text;
    };
    // Sets vt first and lets the setter write the matching union member, so that a table row can
    // hold any kind of value.
    auto make = [](VARTYPE vt, auto setter) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        setter(v);
        return v;
    };
    // The smallest int is written as -2147483647 - 1 because 2147483648 is not an int literal. An
    // R4 gets the shortest text that fits its own precision, "0.1" and not the longer digits of
    // the same value as a double. VARIANT_TRUE is -1 and prints so; words appear only with
    // VARIANT_ALPHABOOL.
    Case cases[] = {
        {make(VT_EMPTY, [](VARIANT&) {}), 0, u""},
        {make(VT_I4, [](VARIANT& v) { v.lVal = -2147483647 - 1; }), 0, u"-2147483648"},
        {make(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), 0, u"4000000000"},
        {make(VT_I2, [](VARIANT& v) { v.iVal = -7; }), 0, u"-7"},
        {make(VT_UI1, [](VARIANT& v) { v.bVal = 200; }), 0, u"200"},
        {make(VT_I8, [](VARIANT& v) { v.llVal = -9000000000LL; }), 0, u"-9000000000"},
        {make(VT_R8, [](VARIANT& v) { v.dblVal = 1.5; }), 0, u"1.5"},
        {make(VT_R8, [](VARIANT& v) { v.dblVal = 1e20; }), 0, u"1E+20"},
        {make(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }), 0, u"0.1"},
        {make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), 0, u"-1"},
        {make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), VARIANT_ALPHABOOL, u"False"},
    };
    for (Case& c : cases) {
        VARIANT out;
        VariantInit(&out);
        ASSERT_EQ(VariantChangeType(&out, &c.v, c.flags, VT_BSTR), S_OK);
        ASSERT_EQ(out.vt, VT_BSTR);
        EXPECT_EQ(bstr_view(out.bstrVal), c.text);
        VariantClear(&out);
    }

    // In place: the source is replaced by its text.
    VARIANT v = make(VT_I4, [](VARIANT& x) { x.lVal = 12; });
    // Source and destination are one VARIANT, so the number must be read before the text takes its
    // place.
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(bstr_view(v.bstrVal), u"12");
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);  // same type: a copy
    EXPECT_EQ(bstr_view(v.bstrVal), u"12");
    VariantClear(&v);

    VARIANT out;
    VariantInit(&out);
    VARIANT null_value = make(VT_NULL, [](VARIANT&) {});
    // Neither a null nor an error code has a text form. A refused conversion leaves the
    // destination empty and does not hand out a partial result.
    EXPECT_EQ(VariantChangeType(&out, &null_value, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    VARIANT code = make(VT_ERROR, [](VARIANT& x) { x.scode = E_FAIL; });
    EXPECT_EQ(VariantChangeType(&out, &code, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(out.vt, VT_EMPTY);
}

TEST(ComSafeArray, VectorsOfVariantsAndBstrs)
{
    // The second argument is the lower bound and the third the count: three elements from 5 have
    // the indices 5, 6 and 7.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 5, 3);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(array), sizeof(VARIANT));
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_VARIANT);
    int32_t lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 7);
    // Dimensions are counted from 1, so a vector has no second one.
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);

    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"element");
    // Indices count from the lower bound, which makes 6 the middle element.
    int32_t index = 6;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &text), S_OK);
    VariantClear(&text);  // the array holds its own copy
    // 8 is one past the upper bound and 4, below, is one short of the lower.
    index = 8;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &text), DISP_E_BADINDEX);
    index = 4;
    // Left uninitialised, so a get that succeeds has to write over it and cannot release what it
    // held. That is why it is cleared below before it is used again.
    VARIANT out;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &out), DISP_E_BADINDEX);

    SAFEARRAY* copy = nullptr;
    EXPECT_EQ(SafeArrayCopy(array, &copy), S_OK);
    // The original goes before the copy is read, which shows that the copy has strings of its own.
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    index = 6;
    ASSERT_EQ(SafeArrayGetElement(copy, &index, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(bstr_view(out.bstrVal), u"element");
    VariantClear(&out);
    index = 5;
    ASSERT_EQ(SafeArrayGetElement(copy, &index, &out), S_OK);
    // An element that was never written is an empty VARIANT, since a new vector starts zeroed.
    EXPECT_EQ(out.vt, VT_EMPTY);

    // A locked array is not destroyed.
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(copy, &data), S_OK);
    EXPECT_NE(data, nullptr);
    // The refused destroy leaves the array intact, so it can be unlocked and used further.
    EXPECT_EQ(SafeArrayDestroy(copy), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(copy), S_OK);
    // Every unlock needs its own lock; one too many is reported and does not push the count below
    // zero.
    EXPECT_EQ(SafeArrayUnaccessData(copy), E_UNEXPECTED);

    // A VARIANT owns its array.
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_VARIANT;
    // Ownership of copy moves to holder here, so VariantClear(&holder) takes the place of
    // SafeArrayDestroy.
    holder.parray = copy;
    VARIANT second;
    VariantInit(&second);
    EXPECT_EQ(VariantCopy(&second, &holder), S_OK);
    // Copying a VARIANT that holds an array copies the array too, so both can be cleared.
    EXPECT_NE(second.parray, holder.parray);
    VariantClear(&holder);
    VariantClear(&second);

    // BSTR and interface vectors take the value itself, not a pointer to it.
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 1);
    BSTR s = SysAllocString(u"own copy");
    index = 0;
    EXPECT_EQ(SafeArrayPutElement(strings, &index, s), S_OK);
    SysFreeString(s);
    BSTR got = nullptr;
    // A get is given the address of the variable although the put above took the BSTR itself. The
    // string received is a new one and is freed by the caller.
    EXPECT_EQ(SafeArrayGetElement(strings, &index, &got), S_OK);
    EXPECT_EQ(bstr_view(got), u"own copy");
    SysFreeString(got);
    SafeArrayDestroy(strings);

    Counted object;
    SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    // index is still 0 from the string case. The array adds its own reference, and destroying the
    // array gives it back.
    EXPECT_EQ(SafeArrayPutElement(objects, &index, &object), S_OK);
    EXPECT_EQ(object.refs, 2u);
    SafeArrayDestroy(objects);
    EXPECT_EQ(object.refs, 1u);

    SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 0);
    ASSERT_NE(numbers, nullptr);
    EXPECT_EQ(SafeArrayGetUBound(numbers, 1, &upper), S_OK);
    // An array without elements is valid; its upper bound is one less than its lower, 0 + 0 - 1 =
    // -1.
    EXPECT_EQ(upper, -1);
    SafeArrayDestroy(numbers);
    // VT_EMPTY has no element size, so no vector can be made of it.
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

// Large arrays come and go with calls: one made after another was freed still starts as
// its kind says (zeroed, or holding the copy), whatever block it is given.
TEST(ComSafeArray, LargeArraysStartAsTheirCallerExpects)
{
    struct Case {
        VARTYPE vt;
        uint32_t count;
    } cases[] = {
        {VT_UI1, 1u << 20}, {VT_UI1, 300 * 1024}, {VT_I4, 1u << 18}, {VT_VARIANT, 20000}, {VT_UI1, 8u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vt " << c.vt << ", " << c.count << " elements");
        // Made only to ask for the element size, which gives the byte count used for every kind of
        // array below.
        SAFEARRAY* empty = SafeArrayCreateVector(c.vt, 0, 0);
        const size_t bytes = static_cast<size_t>(c.count) * SafeArrayGetElemsize(empty);
        SafeArrayDestroy(empty);
        for (int round = 0; round < 3; ++round) {
            // Several at once and freed in turn, so later rounds are given kept blocks.
            SAFEARRAY* dirty[3];
            for (SAFEARRAY*& array : dirty) {
                // The content of an array made to be filled is the caller's business. All its
                // bytes are overwritten with 0xA5, so memory that is handed out again without
                // being zeroed would show.
                array = safe_array_to_fill(VT_UI1, 0, static_cast<uint32_t>(bytes));
                ASSERT_NE(array, nullptr);
                std::memset(array->pvData, 0xA5, bytes);
            }
            for (SAFEARRAY* array : dirty)
                SafeArrayDestroy(array);
            SAFEARRAY* zeroed = SafeArrayCreateVector(c.vt, 0, c.count);
            ASSERT_NE(zeroed, nullptr);
            const auto* at = static_cast<const uint8_t*>(zeroed->pvData);
            // Zero bytes are also right for VARIANT elements, where a vt of 0 is VT_EMPTY.
            EXPECT_TRUE(std::all_of(at, at + bytes, [](uint8_t b) { return b == 0; }));
            // Filled by a copy: every element the source's, a VARIANT one's empty ones empty.
            if (c.vt != VT_VARIANT)
                std::memset(zeroed->pvData, 0x3C, bytes);
            // The fill above leaves VARIANTs alone because copy and destroy would read its bytes
            // as a type and a value to own.
            SAFEARRAY* copy = nullptr;
            ASSERT_EQ(SafeArrayCopy(zeroed, &copy), S_OK);
            // Comparing raw bytes works for VARIANTs too, since all of them are empty and hold no
            // pointers that a copy would change.
            EXPECT_EQ(std::memcmp(copy->pvData, zeroed->pvData, bytes), 0);
            EXPECT_EQ(SafeArrayDestroy(zeroed), S_OK);
            EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
        }
    }
}

namespace {

// The caller owns the BSTR inside and has to clear the VARIANT.
VARIANT text_variant(const char* text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = bstr_from_ansi(text);
    return v;
}

// Reads bstrVal without looking at vt, so it may only be given a VT_BSTR. The VARIANT keeps its
// string.
std::string text_of(const VARIANT& v)
{
    return wide_to_ansi(bstr_view(v.bstrVal));
}

}  // namespace

TEST(ComVariant, TextsConvertToEveryTypeAndBack)
{
    struct Case {
        const char* text;
        VARTYPE vt;
        // Dates count days from 1899-12-30, with the time as a fraction: 06:00:00 alone is 0.25.
        // Before that day the sign applies to the day only and the fraction still runs forward, so
        // 1899-12-29 06:00:00 is -1.25 and not -0.75.
        double value;  // as R8 reads it
        // May differ from the input: spaces and a plus sign go, exponents are written as E, and
        // booleans come back as -1 or 0.
        const char* back;  // the text the value converts to
    } cases[] = {
        {"42", VT_I2, 42, "42"},
        {" -32768 ", VT_I2, -32768, "-32768"},
        {"2.5", VT_I4, 2, "2"},  // half to even
        {"3.5", VT_I4, 4, "4"},
        {"-2147483648", VT_I4, -2147483648.0, "-2147483648"},
        {"+7", VT_I4, 7, "7"},
        {"0.1", VT_R4, 0.1f, "0.1"},
        {"3.4028235E+38", VT_R4, 3.4028235e38f, "3.4028235E+38"},
        {"0.30000000000000004", VT_R8, 0.30000000000000004, "0.30000000000000004"},
        {"1e-300", VT_R8, 1e-300, "1E-300"},
        {".5", VT_R8, 0.5, "0.5"},
        {"true", VT_BOOL, -1, "-1"},
        {"False", VT_BOOL, 0, "0"},
        {"2", VT_BOOL, -1, "-1"},
        {"2026-12-12 19:30:05", VT_DATE, 46368 + (19 * 3600 + 30 * 60 + 5) / 86400.0, "2026-12-12 19:30:05"},
        {"2026-12-12", VT_DATE, 46368, "2026-12-12"},
        {"06:00:00", VT_DATE, 0.25, "06:00:00"},
        {"1899-12-29 06:00:00", VT_DATE, -1.25, "1899-12-29 06:00:00"},
        {"0100-01-01", VT_DATE, -657434, "0100-01-01"},
        {"9999-12-31 23:59:59", VT_DATE, 2958465 + 86399 / 86400.0, "9999-12-31 23:59:59"},
        {"2000-02-29", VT_DATE, 36585, "2000-02-29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VARIANT text = text_variant(c.text);
        VARIANT typed;
        VariantInit(&typed);
        ASSERT_EQ(VariantChangeType(&typed, &text, 0, c.vt), S_OK);
        EXPECT_EQ(typed.vt, c.vt);
        VARIANT real;
        VariantInit(&real);
        ASSERT_EQ(VariantChangeType(&real, &typed, 0, VT_R8), S_OK);
        // An R4 is compared in its own precision, without counting digits that only a double can
        // hold.
        if (c.vt == VT_R4)
            EXPECT_EQ(static_cast<float>(real.dblVal), static_cast<float>(c.value));
        else
            EXPECT_DOUBLE_EQ(real.dblVal, c.value);
        VARIANT back;
        VariantInit(&back);
        ASSERT_EQ(VariantChangeType(&back, &typed, 0, VT_BSTR), S_OK);
        EXPECT_EQ(text_of(back), c.back);
        VARIANT again;
        VariantInit(&again);
        ASSERT_EQ(VariantChangeType(&again, &back, 0, c.vt), S_OK);
        // Compares all eight bytes of the value, not just those the type uses. For doubles and
        // dates this demands the same bits, so the text must have lost nothing.
        EXPECT_EQ(std::memcmp(&again.llVal, &typed.llVal, sizeof typed.llVal), 0);
        // The other VARIANTs hold plain numbers, booleans or dates and own nothing that needs
        // clearing.
        VariantClear(&text);
        VariantClear(&back);
    }
}

TEST(ComVariant, ConversionsRefuseWhatTheTypeCannotHold)
{
    struct Case {
        const char* text;
        VARTYPE vt;
        // Text that cannot be read as the type is a mismatch; text that reads well but lies out of
        // range is an overflow. 2147483647.5 overflows an I4 because rounding half to even takes
        // it to 2147483648. 0099-12-31 is refused as a mismatch, one day before the earliest date
        // in the test above.
        HRESULT expected;
    } cases[] = {
        {"", VT_I4, DISP_E_TYPEMISMATCH},
        {"12abc", VT_I4, DISP_E_TYPEMISMATCH},
        {"1,5", VT_R8, DISP_E_TYPEMISMATCH},  // no locale's decimal comma
        {"--1", VT_I4, DISP_E_TYPEMISMATCH},
        {"inf", VT_R8, DISP_E_TYPEMISMATCH},
        {"nan", VT_R4, DISP_E_TYPEMISMATCH},
        {"32768", VT_I2, DISP_E_OVERFLOW},
        {"2147483647.5", VT_I4, DISP_E_OVERFLOW},
        {"1e39", VT_R4, DISP_E_OVERFLOW},
        {"1e999", VT_R8, DISP_E_OVERFLOW},
        {"yes", VT_BOOL, DISP_E_TYPEMISMATCH},
        {"2026-02-29", VT_DATE, DISP_E_TYPEMISMATCH},
        {"2026-13-01", VT_DATE, DISP_E_TYPEMISMATCH},
        {"2026-1-01", VT_DATE, DISP_E_TYPEMISMATCH},
        {"24:00:00", VT_DATE, DISP_E_TYPEMISMATCH},
        {"0099-12-31", VT_DATE, DISP_E_TYPEMISMATCH},
        {"2026-12-12T10:00:00", VT_DATE, DISP_E_TYPEMISMATCH},
        {"5", VT_ERROR, DISP_E_TYPEMISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VARIANT text = text_variant(c.text);
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(VariantChangeType(&out, &text, 0, c.vt), c.expected);
        // A refusal must not leave a partly converted value behind.
        EXPECT_EQ(out.vt, VT_EMPTY);
        VariantClear(&text);
    }
    VARIANT date;
    VariantInit(&date);
    date.vt = VT_R8;
    // Lies beyond 2958465, the day number of 9999-12-31.
    date.dblVal = 3e6;
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &date, 0, VT_DATE), DISP_E_OVERFLOW);
    // Relabels the number as a date without a conversion, so the range is tested again on the way
    // to text.
    date.vt = VT_DATE;
    EXPECT_EQ(VariantChangeType(&out, &date, 0, VT_BSTR), DISP_E_OVERFLOW);

    // Numbers, booleans and error codes among themselves.
    VARIANT code;
    VariantInit(&code);
    code.vt = VT_ERROR;
    code.scode = E_FAIL;
    // An error code and an I4 are both 32 bits wide, so the code passes through unchanged and back
    // again. An R8 is refused as a target.
    ASSERT_EQ(VariantChangeType(&out, &code, 0, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, E_FAIL);
    ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_ERROR), S_OK);
    EXPECT_EQ(out.scode, E_FAIL);
    EXPECT_EQ(VariantChangeType(&out, &code, 0, VT_R8), DISP_E_TYPEMISMATCH);
    VARIANT empty;
    VariantInit(&empty);
    // An empty VARIANT converts as zero, hence false, and that false then converts to 0.
    ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_BOOL), S_OK);
    EXPECT_EQ(out.boolVal, VARIANT_FALSE);
    ASSERT_EQ(VariantChangeType(&out, &out, 0, VT_I2), S_OK);
    EXPECT_EQ(out.iVal, 0);

    // A by-reference value converts as the value it points to.
    int32_t number = 12;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.byref = &number;
    // The result is a new string of its own and does not refer to number.
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(text_of(out), "12");
    VariantClear(&out);
}

TEST(ComResults, TextsOfResults)
{
    struct Case {
        HRESULT hr;
        // Codes from 0x80040201 to 0x8004FFFF are numbered from 0x0200 in their low word: 0x0201
        // gives #1 and 0xFFFF gives 65535 - 512 = 65023. 0x80040200 itself would be #0 and falls
        // through to the unknown text, which prints the code in hexadecimal.
        const char* text;
    } cases[] = {
        {E_NOINTERFACE, "No such interface supported"},
        {REGDB_E_CLASSNOTREG, "Class not registered"},
        {DISP_E_UNKNOWNNAME, "Unknown name."},
        {E_ACCESSDENIED, "Access is denied."},
        {CO_E_SERVER_EXEC_FAILURE, "Server execution failed"},
        {make_hresult(0x80040201), "IDispatch error #1"},
        {make_hresult(0x8004FFFF), "IDispatch error #65023"},
        {make_hresult(0x80040200), "Unknown error 0x80040200"},
        {make_hresult(0x80050000), "Unknown error 0x80050000"},
        {make_hresult(0x1234), "Unknown error 0x1234"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hresult_text(c.hr), c.text);

    EXPECT_EQ(com_error_line(E_POINTER, "stitch.cpp", 120),
              "stitch.cpp(120) : COM Error 0x80004003 (Invalid pointer) Exception _com_error thrown.\n");
    // The line ends with its only line feed.
    std::string line = com_error_line(make_hresult(0x80070002), "a.cpp", 1);
    // The first line feed being the last character proves that there is exactly one and that
    // nothing follows it.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    HRESULT thrown = S_OK;
    try {
        throw_com_error(E_PENDING, __FILE__, __LINE__);
    } catch (const ComError& e) {
        thrown = e.Error();
    }
    EXPECT_EQ(thrown, E_PENDING);

    set_error_info(ErrorInfo{"Source", "what went wrong"});
    // Taking the information also removes it, so a second take finds nothing and an old error
    // cannot be reported with a later failure.
    std::optional<ErrorInfo> info = take_error_info();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->description, "what went wrong");
    EXPECT_FALSE(take_error_info().has_value());
}

TEST(ComGuid, PlainFormAndNewGuids)
{
    auto guid = guid_from_string("{4cd65235-3396-11d1-acd8-00a024c8b4b4}");
    ASSERT_TRUE(guid.has_value());
    // Same digits as the braced form, in upper case but without the braces.
    EXPECT_EQ(guid_to_plain_string(*guid), "4CD65235-3396-11D1-ACD8-00A024C8B4B4");
    GUID a = new_guid();
    GUID b = new_guid();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.Data3 >> 12, 4);  // a random GUID says so
    // The two top bits must be 1 and 0, which marks the standard GUID layout; the other six bits
    // are random.
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
    EXPECT_TRUE(guid_from_string(guid_to_string(a)).has_value());
}

TEST(ComMoniker, DisplayNames)
{
    // Dereferenced without a test because the text is a well-formed constant.
    const CLSID config = *guid_from_string("{4CD65235-3396-11D1-ACD8-00A024C8B4B4}");
    const CLSID controller = *guid_from_string("{D4078B0F-2470-11D1-8AD7-00C04FD7C077}");
    const CLSID registry = *guid_from_string("{D4078B05-2470-11D1-8AD7-00C04FD7C077}");
    EXPECT_EQ(moniker_display_name("PRESS1", config, "RipConfig"),
              "clsid:4CD65235-3396-11D1-ACD8-00A024C8B4B4:!@PRESS1!RipConfig");
    EXPECT_EQ(moniker_display_name("press1", controller, "RipControllerShell"),
              "clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@press1!RipControllerShell");
    EXPECT_EQ(moniker_display_name("press1", *guid_from_string("{D4078B1E-2470-11D1-8AD7-00C04FD7C077}"), "RipQueue!1"),
              "clsid:D4078B1E-2470-11D1-8AD7-00C04FD7C077:!@press1!RipQueue!1");
    // With an empty first argument the whole "@...!" part disappears and the item follows ":!"
    // directly. Otherwise that argument is copied in the case given, as PRESS1 and press1 show,
    // and an item may itself contain an exclamation mark.
    EXPECT_EQ(moniker_display_name("", registry, "NamingRegistry"),
              "clsid:D4078B05-2470-11D1-8AD7-00C04FD7C077:!NamingRegistry");

    // Without an item a new braced GUID names the object, different each time.
    const std::string prefix = "clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!";
    std::string first = moniker_display_name("", controller);
    std::string second = moniker_display_name("", controller);
    ASSERT_EQ(first.substr(0, prefix.size()), prefix);
    // Parsing everything after the prefix shows that the name is one braced GUID with nothing
    // behind it.
    EXPECT_TRUE(guid_from_string(first.substr(prefix.size())).has_value()) << first;
    EXPECT_NE(first, second);
}
