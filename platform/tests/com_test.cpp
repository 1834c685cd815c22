#include "platform/com.h"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(succeeded(S_FALSE));
    EXPECT_TRUE(failed(E_FAIL));
    EXPECT_EQ(hresult_from_win32(0), S_OK);
    EXPECT_EQ(hresult_from_win32(14), E_OUTOFMEMORY);
    EXPECT_EQ(hresult_from_win32(87), E_INVALIDARG);
    EXPECT_EQ(hresult_from_win32(0x80004005), E_FAIL);  // already an HRESULT
    try {
        com_issue_error(E_ABORT);
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_ABORT);
    }
}

TEST(ComGuid, TextFormRoundTrips)
{
    const char* text = "{F4BAD938-F4BF-11D1-A225-0060973AEA19}";
    auto guid = guid_from_string(text);
    ASSERT_TRUE(guid.has_value());
    EXPECT_EQ(guid->Data1, 0xF4BAD938u);
    EXPECT_EQ(guid->Data2, 0xF4BF);
    EXPECT_EQ(guid->Data3, 0x11D1);
    EXPECT_EQ(guid->Data4[0], 0xA2);
    EXPECT_EQ(guid->Data4[7], 0x19);
    EXPECT_EQ(guid_to_string(*guid), text);
    EXPECT_EQ(guid_from_string("{f4bad938-f4bf-11d1-a225-0060973aea19}"), guid);
    EXPECT_EQ(guid_to_string(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
    for (const char* bad : {"", "F4BAD938-F4BF-11D1-A225-0060973AEA19", "{F4BAD938-F4BF-11D1-A225-0060973AEA1G}",
                            "{F4BAD938F-4BF-11D1-A225-0060973AEA19}", "{F4BAD938-F4BF-11D1-A225-0060973AEA19"})
        EXPECT_FALSE(guid_from_string(bad).has_value()) << bad;
}

TEST(ComBstr, AllocatesWithLengthPrefix)
{
    BSTR s = SysAllocString(u"hello");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(SysStringByteLen(s), 10u);
    EXPECT_EQ(s[5], u'\0');
    SysFreeString(s);

    BSTR with_nul = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(bstr_view(with_nul), std::u16string_view(u"a\0b", 3));
    SysFreeString(with_nul);

    BSTR zeroed = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(bstr_view(zeroed), std::u16string(4, u'\0'));
    SysFreeString(zeroed);

    BSTR odd = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(std::memcmp(odd, "xyz\0\0", 5), 0);
    SysFreeString(odd);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_TRUE(bstr_view(nullptr).empty());
    SysFreeString(nullptr);
}

TEST(ComBstr, ConvertsAnsiAsUtf8)
{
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
    for (const Bad& c : bad)
        EXPECT_EQ(ansi_to_wide(c.ansi), c.wide);
    EXPECT_EQ(wide_to_ansi(u"\xD800x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(wide_to_ansi(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");

    BSTR s = bstr_from_ansi("caf\xC3\xA9");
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
    object.AddRef();
    EXPECT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(object.refs, 3u);
    EXPECT_EQ(VariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(object.refs, 2u);

    a.vt = VT_BSTR;
    a.bstrVal = SysAllocString(u"text");
    EXPECT_EQ(VariantCopy(&b, &a), S_OK);  // releases the object b held
    EXPECT_EQ(object.refs, 1u);
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(bstr_view(b.bstrVal), u"text");
    VariantClear(&a);
    VariantClear(&b);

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
    auto make = [](VARTYPE vt, auto setter) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        setter(v);
        return v;
    };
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
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(bstr_view(v.bstrVal), u"12");
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);  // same type: a copy
    EXPECT_EQ(bstr_view(v.bstrVal), u"12");
    VariantClear(&v);

    VARIANT out;
    VariantInit(&out);
    VARIANT null_value = make(VT_NULL, [](VARIANT&) {});
    EXPECT_EQ(VariantChangeType(&out, &null_value, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    VARIANT number = make(VT_I4, [](VARIANT& x) { x.lVal = 1; });
    EXPECT_EQ(VariantChangeType(&out, &number, 0, VT_R8), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(out.vt, VT_EMPTY);
}

TEST(ComSafeArray, VectorsOfVariantsAndBstrs)
{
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
    EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);

    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"element");
    int32_t index = 6;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &text), S_OK);
    VariantClear(&text);  // the array holds its own copy
    index = 8;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &text), DISP_E_BADINDEX);
    index = 4;
    VARIANT out;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &out), DISP_E_BADINDEX);

    SAFEARRAY* copy = nullptr;
    EXPECT_EQ(SafeArrayCopy(array, &copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    index = 6;
    ASSERT_EQ(SafeArrayGetElement(copy, &index, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(bstr_view(out.bstrVal), u"element");
    VariantClear(&out);
    index = 5;
    ASSERT_EQ(SafeArrayGetElement(copy, &index, &out), S_OK);
    EXPECT_EQ(out.vt, VT_EMPTY);

    // A locked array is not destroyed.
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(copy, &data), S_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(SafeArrayDestroy(copy), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(copy), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(copy), E_UNEXPECTED);

    // A VARIANT owns its array.
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_VARIANT;
    holder.parray = copy;
    VARIANT second;
    VariantInit(&second);
    EXPECT_EQ(VariantCopy(&second, &holder), S_OK);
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
    EXPECT_EQ(SafeArrayGetElement(strings, &index, &got), S_OK);
    EXPECT_EQ(bstr_view(got), u"own copy");
    SysFreeString(got);
    SafeArrayDestroy(strings);

    Counted object;
    SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    EXPECT_EQ(SafeArrayPutElement(objects, &index, &object), S_OK);
    EXPECT_EQ(object.refs, 2u);
    SafeArrayDestroy(objects);
    EXPECT_EQ(object.refs, 1u);

    SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 0);
    ASSERT_NE(numbers, nullptr);
    EXPECT_EQ(SafeArrayGetUBound(numbers, 1, &upper), S_OK);
    EXPECT_EQ(upper, -1);
    SafeArrayDestroy(numbers);
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}
