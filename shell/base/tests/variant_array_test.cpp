/*
 * Exercises CVariantArray through its public calls: adding, typed reading, replacing, whole-value
 * copying, searching, and packing into a single VARIANT and back. Objects are watched through the
 * reference count of a Counted instance, which stands at 1 while nothing else holds it, so each
 * expected count is that 1 plus the current holders. Calls that can fail return 1 or 0, and the
 * tests preset output variables to stale values to show that a failed read resets them.
 */
#include "shell/base/variant_array.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/counted_object.h"

using namespace vq::shell;
using namespace vq::platform;

namespace {

// A counted object, to see every reference the array takes and gives back.
using Counted = vq::platform::test::CountedObject<IDispatch>;

}  // namespace

TEST(CVariantArray, AddsAndReadsTypedElements)
{
    // Declared outside the inner block, so the array's destructor has run by the time the count is
    // checked for the last time.
    Counted object;
    {
        CVariantArray array;
        array.AddBool(true);
        array.AddLong(-5);
        array.AddString("name");
        array.AddString(nullptr);
        array.AddDispatch(&object);
        array.AddDispatch(nullptr);
        // One reference is the object's own and one the array's; the null dispatch added none, yet
        // it still takes up an element.
        EXPECT_EQ(object.refs, 2u);
        ASSERT_EQ(array.GetSize(), 6);

        // A null string and a null object are both stored as VT_EMPTY, not as a null BSTR or a
        // null VT_DISPATCH.
        VARTYPE types[] = {VT_BOOL, VT_I4, VT_BSTR, VT_EMPTY, VT_DISPATCH, VT_EMPTY};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(array.GetType(i), types[i]) << i;
        EXPECT_EQ(array.GetType(6), VT_EMPTY);
        EXPECT_EQ(array.GetType(-1), VT_EMPTY);

        bool flag = true;
        EXPECT_EQ(array.GetBool(0, flag), 1);
        EXPECT_TRUE(flag);
        EXPECT_EQ(array.GetBool(1, flag), 0);
        EXPECT_FALSE(flag);  // reset even on failure

        std::string text = "stale";
        EXPECT_EQ(array.GetString(2, text), 1);
        EXPECT_EQ(text, "name");
        EXPECT_EQ(array.GetString(3, text), 1);  // VT_EMPTY reads as the empty text
        EXPECT_EQ(text, "");
        text = "stale";
        EXPECT_EQ(array.GetString(1, text), 0);
        EXPECT_EQ(text, "");
        EXPECT_EQ(array.GetString(9, text), 0);

        // Preset to a non-null pointer, so that the null seen after the failed read of the VT_BOOL
        // element must have been written by GetDispatch.
        IDispatch* out = &object;
        EXPECT_EQ(array.GetDispatch(4, nullptr), 0);
        EXPECT_EQ(array.GetDispatch(0, &out), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(array.GetDispatch(4, &out), 1);
        EXPECT_EQ(out, &object);
        // GetDispatch hands out a reference of its own, which the caller has to release; without
        // that Release the final count would be 2.
        EXPECT_EQ(object.refs, 3u);
        out->Release();
    }
    EXPECT_EQ(object.refs, 1u);  // the array gave its reference back
}

// A setter may change an element's type and drops the old value, but it does not grow the array:
// an index at or past the size, or below zero, gives 0.
TEST(CVariantArray, SetsElementsInPlace)
{
    Counted object;
    CVariantArray array;
    array.AddDispatch(&object);
    array.AddLong(1);
    EXPECT_EQ(array.SetString(0, "replaces the object"), 1);
    // Back to the object's own reference: overwriting the element released the one the array held.
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(array.SetBool(1, false), 1);
    EXPECT_EQ(array.GetType(1), VT_BOOL);
    EXPECT_EQ(array.SetLong(0, 9), 1);
    EXPECT_EQ(array.GetType(0), VT_I4);
    EXPECT_EQ(array.SetString(1, nullptr), 1);
    EXPECT_EQ(array.GetType(1), VT_EMPTY);
    EXPECT_EQ(array.SetLong(2, 1), 0);
    EXPECT_EQ(array.SetBool(-1, true), 0);
    EXPECT_EQ(array.SetString(5, "x"), 0);
    array.RemoveAll();
    EXPECT_EQ(array.GetSize(), 0);
}

// Values of any type are copied in and out whole: texts, objects with their references.
TEST(CVariantArray, CopiesValuesOfAnyType)
{
    Counted object;
    CVariantArray from;
    from.AddString("text");
    from.AddDispatch(&object);
    CVariantArray to;
    VARIANT value;
    // GetVariant clears what the VARIANT held before, as the failing call below shows, so it must
    // be initialised before the first round and can then be reused.
    VariantInit(&value);
    for (int i = 0; i < from.GetSize(); ++i) {
        ASSERT_EQ(from.GetVariant(i, &value), 1);
        to.AddVariant(value);
    }
    EXPECT_EQ(from.GetVariant(2, &value), 0);
    EXPECT_EQ(value.vt, VT_EMPTY);  // cleared, the object's reference given back
    // The object's own reference, one in `from` and one in `to`.
    EXPECT_EQ(object.refs, 3u);
    std::string text;
    EXPECT_TRUE(to.GetString(0, text));
    EXPECT_EQ(text, "text");
    EXPECT_EQ(to.GetType(1), VT_DISPATCH);

    ASSERT_EQ(from.GetVariant(0, &value), 1);
    EXPECT_EQ(to.SetVariant(1, value), 1);  // replaces the object
    EXPECT_EQ(object.refs, 2u);
    EXPECT_EQ(to.SetVariant(2, value), 0);
    // Clearing the source before reading `to` again shows that SetVariant stored a copy of the
    // text.
    VariantClear(&value);
    EXPECT_TRUE(to.GetString(1, text));
    EXPECT_EQ(text, "text");
    EXPECT_EQ(to.GetVariant(0, nullptr), 0);
}

// The search compares case and bytes exactly, looks at string elements only, and gives the index
// or -1. "name" therefore skips "Name" at index 1 and is found at 2, and "1" does not match the
// number 1.
TEST(CVariantArray, FindsStringsExactly)
{
    CVariantArray array;
    EXPECT_EQ(array.FindString("a"), -1);
    array.AddLong(1);
    array.AddString("Name");
    array.AddString("name");
    array.AddString("caf\xC3\xA9");
    EXPECT_EQ(array.FindString("name"), 2);
    EXPECT_EQ(array.FindString("NAME"), -1);
    EXPECT_EQ(array.FindString("caf\xC3\xA9"), 3);
    EXPECT_EQ(array.FindString("1"), -1);
    EXPECT_EQ(array.FindString(nullptr), -1);
}

TEST(CVariantArray, TravelsAsOneVariant)
{
    Counted object;
    CVariantArray array;
    array.AddString("first");
    array.AddLong(2);
    array.AddDispatch(&object);

    VARIANT packed;
    VariantInit(&packed);
    array.ToVariant(&packed);
    ASSERT_EQ(packed.vt, VT_ARRAY | VT_VARIANT);
    // Preset to -1 so that the lower bound of 0 is known to come from the call.
    int32_t lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(packed.parray, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(packed.parray, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    EXPECT_EQ(object.refs, 3u);  // the array's reference and the vector's

    CVariantArray back(packed);
    ASSERT_EQ(back.GetSize(), 3);
    std::string text;
    EXPECT_EQ(back.GetString(0, text), 1);
    EXPECT_EQ(text, "first");
    EXPECT_EQ(back.GetType(1), VT_I4);
    EXPECT_EQ(back.GetType(2), VT_DISPATCH);
    // Held by the object itself, `array`, `packed` and now `back`: unpacking copies the elements
    // and leaves the vector intact.
    EXPECT_EQ(object.refs, 4u);

    // A selection keeps the elements whose entry is VT_BOOL true; missing entries and
    // other types leave an element out.
    CVariantArray selection;
    selection.AddBool(true);
    selection.AddLong(1);
    selection.AddBool(true);
    array.ToVariant(&packed, &selection);  // clears the previous vector first
    CVariantArray chosen(packed);
    // Elements 0 and 2 are kept; the entry for element 1 is the number 1, which does not count as
    // true.
    ASSERT_EQ(chosen.GetSize(), 2);
    EXPECT_EQ(chosen.GetType(0), VT_BSTR);
    EXPECT_EQ(chosen.GetType(1), VT_DISPATCH);

    // Two entries for three elements: element 0 is refused by false, element 1 is taken, and
    // element 2 has no entry and is left out.
    CVariantArray short_selection;
    short_selection.AddBool(false);
    short_selection.AddBool(true);
    array.ToVariant(&packed, &short_selection);
    chosen.FromVariant(packed);
    ASSERT_EQ(chosen.GetSize(), 1);
    EXPECT_EQ(chosen.GetType(0), VT_I4);

    CVariantArray empty;
    empty.ToVariant(&packed);
    ASSERT_EQ(packed.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(SafeArrayGetUBound(packed.parray, 1, &upper), S_OK);
    // An empty array still packs into a real vector; bounds 0 to -1 mean no elements.
    EXPECT_EQ(upper, -1);
    chosen.FromVariant(packed);
    EXPECT_EQ(chosen.GetSize(), 0);
    VariantClear(&packed);

    // Anything but an array of VARIANTs leaves the array empty.
    VARIANT other;
    VariantInit(&other);
    other.vt = VT_I4;
    back.FromVariant(other);
    EXPECT_EQ(back.GetSize(), 0);
    // An array, but of BSTR elements, so the element type must be tested as well as the VT_ARRAY
    // flag.
    other.vt = VT_ARRAY | VT_BSTR;
    other.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    back.FromVariant(other);
    EXPECT_EQ(back.GetSize(), 0);
    VariantClear(&other);
    back.RemoveAll();
    chosen.RemoveAll();
    EXPECT_EQ(object.refs, 2u);  // only `array` still holds the object
}
