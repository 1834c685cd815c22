/*
 * Exercises a dictionary that maps key names to typed fields at byte offsets in a plain record.
 * Create takes either a static table or a block of bytes holding the items and their names, and
 * IsSystemDict tells the two apart. GetValue and SetValue find a key, check type, size and record
 * bounds, then copy; on refusal they report the reason through the size argument. CAPluginParams
 * supplies the record bytes when a block-based dictionary is read.
 */
#include "harness/plugin_dictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness/page_image.h"

namespace vq::harness {
namespace {

namespace p = vq::plugin;

// A small record and its table.
struct Sample {
    int32_t count;
    float scale;
    int32_t flag;
    char name[8];
    int32_t pair[2];
};

// Offsets and sizes are in bytes and must follow Sample; /Pair covers two integers, hence 8. The
// last number in each row is the flag that EnumValue hands back. The empty row ends the table,
// since Create is given no count.
const p::dictstruction kSampleTable[] = {
    {p::DICT_TYPE_INTEGER, nullptr, nullptr, "/Count", offsetof(Sample, count), 4, 0, 0, 0, 1, {}},
    {p::DICT_TYPE_FLOAT, nullptr, nullptr, "/Scale", offsetof(Sample, scale), 4, 0, 0, 0, 0, {}},
    {p::DICT_TYPE_BOOLEAN, nullptr, nullptr, "/Flag", offsetof(Sample, flag), 4, 0, 0, 0, 1, {}},
    {p::DICT_TYPE_BYTES, nullptr, nullptr, "/Name", offsetof(Sample, name), 8, 0, 0, 0, 0, {}},
    {p::DICT_TYPE_INTEGER, nullptr, nullptr, "/Pair", offsetof(Sample, pair), 8, 0, 0, 0, 0, {}},
    {},
};

CAPluginDictionary sample_dictionary()
{
    CAPluginDictionary d;
    d.Create(kSampleTable);
    return d;
}

// A flattened template as a plug-in writes it into the host's buffer.
std::vector<uint8_t> flatten(const std::vector<std::pair<std::string, uint32_t>>& items)
{
    // One extra item for the end marker and one extra byte for a shared empty text. For /Alpha and
    // /Beta that is three items plus 1 + 7 + 6 = 14 bytes of text.
    size_t size = sizeof(p::dictstruction) * (items.size() + 1) + 1;
    for (const auto& item : items)
        size += item.first.size() + 1;
    // The zero fill does real work: the item slot after the last one written stays zero and serves
    // as the end item, and the first text byte is already an empty string.
    std::vector<uint8_t> block(size, 0);
    char* strings = reinterpret_cast<char*>(block.data() + sizeof(p::dictstruction) * (items.size() + 1));
    char* name = strings + 1;
    for (size_t i = 0; i < items.size(); ++i) {
        p::dictstruction d{};
        d.type = p::DICT_TYPE_INTEGER;
        d.text1 = d.text2 = strings;
        std::memcpy(name, items[i].first.c_str(), items[i].first.size() + 1);
        // The stored pointer is an absolute address inside the block, so it holds as long as the
        // vector keeps this buffer, which moving the vector does.
        d.name = name;
        name += items[i].first.size() + 1;
        d.offset = items[i].second;
        // Copied bytewise because the buffer is a vector of bytes, not an array of items. The
        // item's size field stays zero.
        std::memcpy(block.data() + i * sizeof d, &d, sizeof d);
    }
    return block;
}

TEST(PluginDictionary, ReadingAWideNumberNeedsItsWholeSize)
{
    const auto& dictionary = CAPageImage::Dictionary();
    CAPageImage page;
    page.SetColorBits(8, 2, 3, 4);

    uint32_t type = p::DICT_TYPE_INTEGER;
    int32_t size = 4;
    int32_t value = 0;
    // Four bytes are offered for a 16-byte entry, so the read fails and size returns the amount
    // needed. A caller can retry with that size, as the next call does.
    EXPECT_EQ(dictionary.GetValue("ColorBits", &page.GetRecord(), sizeof(p::PageRecord), &type, &size, &value), 0);
    EXPECT_EQ(size, 16);

    int32_t values[4] = {};
    size = 16;
    EXPECT_EQ(dictionary.GetValue("ColorBits", &page.GetRecord(), sizeof(p::PageRecord), &type, &size, values), 1);
    EXPECT_EQ(values[0], 8);
}

TEST(PluginDictionary, WrongTypeReportsSizeZero)
{
    const CAPluginDictionary d = sample_dictionary();
    Sample record{};
    uint32_t type = p::DICT_TYPE_FLOAT;
    int32_t size = 4;
    int32_t value = 0;
    // Type and size are both in and out: a mismatch sets size to 0 and replaces type with the
    // entry's own, so both are set afresh before the next attempt.
    EXPECT_EQ(d.GetValue("/Count", &record, sizeof record, &type, &size, &value), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(type, p::DICT_TYPE_INTEGER);
    type = p::DICT_TYPE_BYTES;
    size = 8;
    EXPECT_EQ(d.SetValue("/Count", &record, sizeof record, &type, &size, "x"), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(d.GetValue("/Missing", &record, sizeof record, &type, &size, &value), 0);
}

TEST(PluginDictionary, NumbersAndTextsRoundTrip)
{
    const CAPluginDictionary d = sample_dictionary();
    Sample record{};
    uint32_t type = p::DICT_TYPE_FLOAT;
    int32_t size = 4;
    const float scale = 2.5f;
    ASSERT_EQ(d.SetValue("/Scale", &record, sizeof record, &type, &size, &scale), 1);
    EXPECT_EQ(record.scale, 2.5f);

    type = p::DICT_TYPE_INTEGER;
    const int32_t pair[2] = {7, 9};
    size = 4;  // one value of a wider entry: the first element
    ASSERT_EQ(d.SetValue("/Pair", &record, sizeof record, &type, &size, pair), 1);
    EXPECT_EQ(record.pair[0], 7);
    EXPECT_EQ(record.pair[1], 0);
    // Twelve bytes exceed the 8 of /Pair, so nothing is accepted and size comes back as the
    // entry's width.
    size = 12;
    EXPECT_EQ(d.SetValue("/Pair", &record, sizeof record, &type, &size, pair), 0);
    EXPECT_EQ(size, 8);
}

TEST(PluginDictionary, WritingAShortTextClearsTheRestOfItsField)
{
    const CAPluginDictionary d = sample_dictionary();
    Sample record{};
    // Fills the field with old letters, so any byte the shorter write failed to clear would show
    // up.
    std::memcpy(record.name, "ABCDEFG", 8);
    uint32_t type = p::DICT_TYPE_BYTES;
    int32_t size = 2;
    ASSERT_EQ(d.SetValue("/Name", &record, sizeof record, &type, &size, "xy"), 1);
    // The explicit length of 8 makes the comparison cover the zero bytes after the text, where a
    // plain C string would stop at the first.
    EXPECT_EQ(std::string(record.name, 8), std::string("xy\0\0\0\0\0\0", 8));

    char out[16];
    size = sizeof out;
    ASSERT_EQ(d.GetValue("/Name", &record, sizeof record, &type, &size, out), 1);
    // The size is lowered from the 16 offered to the field's full 8, not to the length of the
    // text.
    EXPECT_EQ(size, 8);
    EXPECT_STREQ(out, "xy");
}

TEST(PluginDictionary, ValueOutsideTheRecordIsRefused)
{
    const CAPluginDictionary d = sample_dictionary();
    Sample record{};
    uint32_t type = p::DICT_TYPE_INTEGER;
    int32_t size = 8;
    int32_t values[2];
    // The record is declared 4 bytes too short: /Pair starts at 20 and ends at 28, but the stated
    // size is 24. Size -1 marks this case, distinct from 0 for a wrong type.
    EXPECT_EQ(d.GetValue("/Pair", &record, offsetof(Sample, pair) + 4, &type, &size, values), 0);
    EXPECT_EQ(size, -1);
    size = 4;
    EXPECT_EQ(d.SetValue("/Count", nullptr, 0, &type, &size, values), 0);
    EXPECT_EQ(size, -1);
}

TEST(PluginDictionary, TableStartingWithTheEndIsEmpty)
{
    // The real entry behind the end item must not be reached. An empty table is still a successful
    // Create.
    const p::dictstruction empty[] = {{}, kSampleTable[0], {}};
    CAPluginDictionary d;
    EXPECT_EQ(d.Create(empty), 1);
    EXPECT_EQ(d.GetCount(), 0);
    EXPECT_TRUE(d.IsSystemDict());
    EXPECT_EQ(d.FindKey("/Count"), nullptr);
}

TEST(PluginDictionary, EnumeratesKeysInOrder)
{
    const CAPluginDictionary d = sample_dictionary();
    char key[4];
    uint32_t type = 0, offset = 0, flag = 0;
    int32_t size = 0;
    // Index 2 is the third row. Its name does not fit the 4-byte buffer, so it is cut to three
    // characters and a terminator, while the call still succeeds.
    ASSERT_EQ(d.EnumValue(2, key, sizeof key, &type, &size, &offset, &flag), 1);
    EXPECT_STREQ(key, "/Fl");
    EXPECT_EQ(type, p::DICT_TYPE_BOOLEAN);
    EXPECT_EQ(offset, offsetof(Sample, flag));
    EXPECT_EQ(flag, 1u);
    std::string name;
    ASSERT_EQ(d.EnumValue(4, name, &type, &size, &offset), 1);
    EXPECT_EQ(name, "/Pair");
    EXPECT_EQ(size, 8);
    // Valid indexes run from 0 to 4 for the five entries, so 5 is the first one past the end.
    EXPECT_EQ(d.EnumValue(5, name, &type, &size, &offset), 0);
    EXPECT_EQ(d.EnumValue(-1, name, &type, &size, &offset), 0);
}

TEST(PluginDictionary, PluginTemplateIsKeptAndCopiedWithItsNames)
{
    // Held by pointer so that the original can be destroyed before the copy is used.
    auto original = std::make_unique<CAPluginDictionary>();
    ASSERT_EQ(original->Create(flatten({{"/Alpha", 0}, {"/Beta", 4}})), 1);
    EXPECT_FALSE(original->IsSystemDict());
    EXPECT_EQ(original->GetCount(), 2);

    const CAPluginDictionary copy = *original;
    original.reset();  // the copy's names live in its own block
    const p::dictstruction* beta = copy.FindKey("/Beta");
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->offset, 4u);
    EXPECT_STREQ(beta->name, "/Beta");

    CAPluginParams params;
    // /Beta sits at offset 4, so reading it picks the second integer, 22; reading from offset 0
    // would give 11.
    const int32_t defaults[2] = {11, 22};
    ASSERT_EQ(params.Create(defaults, sizeof defaults), 1);
    uint32_t type = p::DICT_TYPE_INTEGER;
    int32_t size = 4;
    int32_t value = 0;
    ASSERT_EQ(params.GetValue(copy, "/Beta", &type, &size, &value), 1);
    EXPECT_EQ(value, 22);
}

TEST(PluginDictionary, BrokenTemplatesAreRefused)
{
    const auto good = flatten({{"/Alpha", 0}});

    struct Broken {
        const char* what;
        std::vector<uint8_t> block;
    };
    std::vector<Broken> cases;

    // No end item inside the block.
    cases.push_back({"no end item", std::vector<uint8_t>(good.begin(), good.begin() + sizeof(p::dictstruction))});

    // A name pointing outside the block.
    {
        auto block = good;
        p::dictstruction d;
        std::memcpy(&d, block.data(), sizeof d);
        // The literal lives in static storage, so this pointer leads out of the block although the
        // text itself is well formed.
        d.name = "/Elsewhere";
        std::memcpy(block.data(), &d, sizeof d);
        cases.push_back({"name outside", block});
    }
    // A name without its terminator inside the block.
    {
        auto block = good;
        // Not back(): GCC 12 under ThreadSanitizer takes the copy for empty (-Wstringop-overflow).
        block[good.size() - 1] = 'x';
        cases.push_back({"name not terminated", block});
    }
    cases.push_back({"empty block", {}});

    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        CAPluginDictionary d;
        // Starts from a working five-entry table, so the checks below show that a refused block
        // leaves the previous dictionary in place.
        d.Create(kSampleTable);
        EXPECT_EQ(d.Create(std::move(c.block)), 0);
        EXPECT_EQ(d.GetCount(), 5);
        EXPECT_TRUE(d.IsSystemDict());
    }
}

TEST(PluginParams, EmptyAndCopies)
{
    CAPluginParams params;
    // A length of zero is refused even with a valid pointer, leaving no data behind.
    EXPECT_EQ(params.Create("abc", 0), 0);
    EXPECT_EQ(params.GetSize(), 0u);
    EXPECT_EQ(params.GetData(), nullptr);

    ASSERT_EQ(params.Create("abc", 3), 1);
    CAPluginParams other;
    ASSERT_EQ(other.Create(params), 1);
    // Overwrites the source after the copy; the other object must still hold its own bytes.
    params.Create("xyz", 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.GetData()), other.GetSize()), "abc");
}

}  // namespace
}  // namespace vq::harness
