/*
 * Turns VARIANTs into bytes and back through RemoteValue and checks both directions under the
 * gateway and the internal profile. The helpers write and read each carry one value; tests compare
 * the bytes with hand-written hex, or the value read back with same_value. A value starts with a
 * null flag, and a non-null one goes on with a length-prefixed type name and a big-endian payload.
 * Objects need a WireContext with an object table, and under the gateway profile an object must be
 * in that table before it is written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/com/rpc/wire/remote_value.h"
#include "wire_test_support.h"

namespace vq::platform::rpc {
namespace {

using namespace test;

// Checks the result itself, so a test of a refusal passes the expected code and ignores the
// returned bytes. Calls without a context get the gateway's rules.
Bytes write(const Var& value, const WireContext& context = {}, HRESULT expected = S_OK)
{
    Bytes out;
    DataWriter w(out);
    EXPECT_EQ(RemoteValue::write(w, value.v, context), expected);
    return out;
}

// Clears the target first, because tests reuse one Var for several reads. Bytes left over after
// the value are not reported.
HRESULT read(const Bytes& in, Var* value, const WireContext& context = {})
{
    DataReader r(in.data(), in.size());
    VariantClear(&value->v);
    return RemoteValue::read(r, &value->v, context);
}

struct Golden {
    const char* what;
    Var value;
    const char* bytes;
};

// Null, empty, a null interface and a null array all become the single byte 01, so the gateway's
// form does not keep them apart. Inside an array a null string is written the same way.
TEST(RemoteValue, GoldenEncodings)
{
    const Golden cases[] = {
        {"integer 1", i4(1), "00 0007 496E7465676572 00000001"},
        {"float 1.0", r4(1.0f), "00 0005 466C6F6174 3F800000"},
        {"double 1.0", r8(1.0), "00 0006 446F75626C65 3FF0000000000000"},
        {"true", boolean(true), "00 0007 426F6F6C65616E 01"},
        {"false", boolean(false), "00 0007 426F6F6C65616E 00"},
        {"e acute", str("\xC3\xA9"), "00 0006 537472696E67 0002C3A9"},
        {"null", null_value(), "01"},
        {"empty", Var(), "01"},
        {"null dispatch", object(nullptr), "01"},
        {"null array", [] { Var v; v.v.vt = VT_ARRAY | VT_VARIANT; return v; }(), "01"},
        {"string array", string_array({"a", nullptr}), "00 0006 566563746F72 00000002 00 0006 537472696E67 000161 01"},
    };
    for (const Golden& c : cases) {
        EXPECT_EQ(write(c.value), hex(c.bytes)) << c.what;
    }
}

// Includes encodings that the writer does not produce: 7F for true, FF as the null flag, and a
// vector count of -1, which reads as a null array. The integer FFFFFFF9 is -7 in two's complement.
TEST(RemoteValue, ReadsTheVariantTypesOfTheTable)
{
    const Golden cases[] = {
        {"integer", i4(-7), "00 0007 496E7465676572 FFFFFFF9"},
        {"float", r4(-2.5f), "00 0005 466C6F6174 C0200000"},
        {"double", r8(0.5), "00 0006 446F75626C65 3FE0000000000000"},
        {"any non-zero is true", boolean(true), "00 0007 426F6F6C65616E 7F"},
        {"text", str("ok"), "00 0006 537472696E67 00026F6B"},
        {"null flag of any value", Var(), "FF"},
        {"negative vector count", [] { Var v; v.v.vt = VT_ARRAY | VT_VARIANT; return v; }(),
         "00 0006 566563746F72 FFFFFFFF"},
    };
    for (const Golden& c : cases) {
        Var got;
        ASSERT_EQ(read(hex(c.bytes), &got), S_OK) << c.what;
        EXPECT_TRUE(same_value(got.v, c.value.v)) << c.what;
    }
}

TEST(RemoteValue, StringArrayReadsBackAsVariantsOfStrings)
{
    Var got;
    ASSERT_EQ(read(write(string_array({"first", "second"})), &got), S_OK);
    ASSERT_EQ(got.v.vt, VT_ARRAY | VT_VARIANT);
    // Starting from -1 keeps a bound that was not filled in from passing as the expected 0 or 1.
    int32_t low = -1, high = -1;
    SafeArrayGetLBound(got.v.parray, 1, &low);
    SafeArrayGetUBound(got.v.parray, 1, &high);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 1);
    // The elements can be taken as VARIANTs because the type was asserted above. The pointer is
    // good as long as `got` keeps its array.
    auto* e = static_cast<VARIANT*>(got.v.parray->pvData);
    EXPECT_TRUE(same_value(e[0], str("first").v));
    EXPECT_TRUE(same_value(e[1], str("second").v));
}

TEST(RemoteValue, RoundTripsBothProfiles)
{
    TableObjects objects;
    ComPtr<IUnknown> thing(static_cast<IRemoteObject*>(new RemoteThing("CRipConfig")));
    objects.add("clsid:X:!RipConfig", thing.get());
    // Covers a vector inside a vector, an empty element and an object. The object goes in as
    // VT_UNKNOWN and is compared with the form that object() builds by default.
    Var nested = vector({i4(1), vector({r8(2.0), Var(), str("x")}), boolean(false), object(thing.get(), VT_UNKNOWN)});
    for (WireProfile profile : {WireProfile::Gateway, WireProfile::Internal}) {
        // The 4 is the connection id. The table records it when it is asked about an object, which
        // shows that the context reaches the lookup.
        WireContext context{profile, &objects, 4};
        Var got;
        ASSERT_EQ(read(write(nested, context), &got, context), S_OK);
        EXPECT_TRUE(same_value(got.v, vector({i4(1), vector({r8(2.0), Var(), str("x")}),
                                              boolean(false), object(thing.get())})
                                           .v));
        EXPECT_EQ(objects.last_connection, 4);
    }
}

TEST(RemoteValue, GatewayObjectsTravelByClassAndName)
{
    TableObjects objects;
    ComPtr<IUnknown> thing(static_cast<IRemoteObject*>(new RemoteThing("CRipConfig")));
    objects.add("cfg", thing.get());
    WireContext context{WireProfile::Gateway, &objects, 9};
    // After the null flag, 000A is the length of the ten-character class name "CRipConfig" and
    // 0003 that of the table name "cfg". The class name sits where other values have their type
    // name.
    EXPECT_EQ(write(object(thing.get()), context), hex("00 000A 43526970436F6E666967 0003 636667"));

    // An object without IRemoteObject travels as null; one that cannot be named fails.
    class Plain final : public ObjectBase<Plain, IUnknown> {};
    ComPtr<IUnknown> plain(new Plain);
    EXPECT_EQ(write(object(plain.get()), context), hex("01"));
    ComPtr<IUnknown> stranger(static_cast<IRemoteObject*>(new RemoteThing("CRipConfig")));
    write(object(stranger.get()), context, STG_E_FILENOTFOUND);
    // A class name that would read back as a value type is refused.
    ComPtr<IUnknown> liar(static_cast<IRemoteObject*>(new RemoteThing("Integer")));
    // The object is given a name so that the refusal comes from its class name and not from a
    // failed lookup.
    objects.add("liar", liar.get());
    write(object(liar.get()), context, E_INVALIDARG);

    // Reading: the lookup's failure is the read's, and the value is left empty.
    Var got;
    EXPECT_EQ(read(hex("00 000A 43526970436F6E666967 0004 6E6F6E65"), &got, context), STG_E_FILENOTFOUND);
    EXPECT_EQ(got.v.vt, VT_EMPTY);
}

TEST(RemoteValue, RefusesWhatTheGatewayDoesNotCarry)
{
    Var i2;
    i2.v.vt = VT_I2;
    Var date;
    date.v.vt = VT_DATE;
    Var byref;
    byref.v.vt = VT_BYREF | VT_I4;
    Var error;
    error.v.vt = VT_ERROR;
    Var i4_array;
    i4_array.v.vt = VT_ARRAY | VT_I4;
    // A real array is needed here: a null one could be written as a bare null flag, as the golden
    // VARIANT array is, and its element type would not be tested.
    i4_array.v.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    for (const Var* v : {&i2, &date, &byref, &error, &i4_array})
        write(*v, {}, E_INVALIDARG);
    // Texts over 65535 bytes only fit the internal profile's long form.
    write(wide(std::u16string(65536, u'a')), {}, E_INVALIDARG);
}

TEST(RemoteValue, GatewayReaderRefusesInternalTypes)
{
    const char* names[] = {"Empty", "Short", "Byte", "Error", "Date", "Bytes", "String32", "Ref"};
    for (const char* name : names) {
        // Null flag 0, then the two-byte length. Its high byte can stay 0 because the names are
        // far shorter than 256.
        Bytes in = {0, 0, static_cast<uint8_t>(std::strlen(name))};
        in.insert(in.end(), name, name + std::strlen(name));
        // The 32 zero bytes give a payload to read, so the refusal is about the type name and not
        // about missing input.
        in.resize(in.size() + 32);
        Var got;
        EXPECT_EQ(read(in, &got), E_INVALIDARG) << name;
    }
}

TEST(RemoteValue, InternalProfileCarriesMoreTypes)
{
    TableObjects objects;
    WireContext context{WireProfile::Internal, &objects, 1};
    Var i2;
    i2.v.vt = VT_I2;
    i2.v.iVal = -3;
    Var ui1;
    ui1.v.vt = VT_UI1;
    ui1.v.bVal = 200;
    Var error;
    error.v.vt = VT_ERROR;
    error.v.scode = E_FAIL;
    Var date;
    date.v.vt = VT_DATE;
    date.v.date = 45000.25;
    Var bytes;
    bytes.v.vt = VT_ARRAY | VT_UI1;
    bytes.v.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    // The length is explicit because the data contains a zero byte.
    std::memcpy(bytes.v.parray->pvData, "\x00\xFF\x10", 3);
    // Each U+00E9 takes two bytes, so 70000 of them make 140000, well over the 65535 that a
    // two-byte length can count.
    Var long_text = wide(std::u16string(70000, u'\u00e9'));
    ComPtr<IUnknown> thing(static_cast<IRemoteObject*>(new RemoteThing("X")));
    for (const Var* v : {&i2, &ui1, &error, &date, &bytes, &long_text}) {
        Var got;
        ASSERT_EQ(read(write(*v, context), &got, context), S_OK);
        EXPECT_TRUE(same_value(got.v, v->v)) << v->v.vt;
    }
    EXPECT_EQ(write(Var(), context), hex("00 0005 456D707479"));
    EXPECT_EQ(write(null_value(), context), hex("01"));
    // Null and empty stay apart, and a null interface keeps its type.
    Var null_read;
    ASSERT_EQ(read(hex("01"), &null_read, context), S_OK);
    EXPECT_EQ(null_read.v.vt, VT_NULL);
    Bytes null_dispatch = write(object(nullptr), context);
    EXPECT_EQ(null_dispatch, hex("00 0003 526566 0000000000000000 00020400 0000 0000 C000000000000046 00"));
    ASSERT_EQ(read(null_dispatch, &null_read, context), S_OK);
    EXPECT_EQ(null_read.v.vt, VT_DISPATCH);
    EXPECT_EQ(null_read.v.pdispVal, nullptr);
    // Differs from the null interface above in the eight bytes after the type name alone. `thing`
    // was not added to the table, which the gateway's form would have required.
    EXPECT_EQ(write(object(thing.get()), context),
              hex("00 0003 526566 0000000100000000 00020400 0000 0000 C000000000000046 00"));
    Var got;
    ASSERT_EQ(read(write(object(thing.get()), context), &got, context), S_OK);
    EXPECT_EQ(got.v.vt, VT_DISPATCH);
    EXPECT_TRUE(same_value(got.v, object(thing.get()).v));
    // Objects by name belong to the gateway.
    Var named;
    EXPECT_EQ(read(hex("00 0001 43 0001 6E"), &named, context), E_INVALIDARG);
}

TEST(RemoteValue, BoundsVectorsByTheBytesLeftAndTheirDepth)
{
    Var got;
    // A count larger than the bytes left cannot be honest.
    EXPECT_EQ(read(hex("00 0006 566563746F72 7FFFFFFF 01 01"), &got), E_INVALIDARG);
    // An element takes at least its one-byte null flag, so three cannot fit into the two bytes
    // left. The count of 2 below fits exactly.
    EXPECT_EQ(read(hex("00 0006 566563746F72 00000003 01 01"), &got), E_INVALIDARG);
    EXPECT_EQ(read(hex("00 0006 566563746F72 00000002 01 01"), &got), S_OK);

    // Wraps an integer in `depth` vectors of one element: nest(2) is a vector holding a vector
    // holding 0.
    auto nest = [](int depth) {
        Var v = i4(0);
        for (int i = 0; i < depth; ++i) {
            Var outer = vector({v});
            VariantClear(&v.v);
            VariantCopy(&v.v, &outer.v);
        }
        return v;
    };
    Bytes deepest = write(nest(RemoteValue::kMaxDepth));
    ASSERT_EQ(read(deepest, &got), S_OK);
    write(nest(RemoteValue::kMaxDepth + 1), {}, E_INVALIDARG);
    // The same nesting built by hand is refused by the reader.
    Bytes too_deep;
    // The <= makes kMaxDepth + 1 levels, one more than the reader accepts.
    for (int i = 0; i <= RemoteValue::kMaxDepth; ++i) {
        Bytes level = hex("00 0006 566563746F72 00000001");
        too_deep.insert(too_deep.end(), level.begin(), level.end());
    }
    // A null flag as the innermost element completes the input, so that depth is the one reason
    // left to refuse it.
    too_deep.push_back(1);
    Var deep;
    EXPECT_EQ(read(too_deep, &deep), E_INVALIDARG);
    EXPECT_EQ(deep.v.vt, VT_EMPTY);
}

TEST(RemoteValue, MalformedTextFailsTheRead)
{
    Var got;
    // 80 is a UTF-8 continuation byte without a lead byte. The next case puts the bad sequence in
    // the type name: C3 announces a second byte, but 41 is not a continuation.
    EXPECT_EQ(read(hex("00 0006 537472696E67 0001 80"), &got), E_INVALIDARG);
    EXPECT_EQ(read(hex("00 0002 C341"), &got), E_INVALIDARG);
}

}  // namespace
}  // namespace vq::platform::rpc
