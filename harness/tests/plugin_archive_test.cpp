#include "harness/plugin_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/page_image.h"
#include "registry_fixture.h"

namespace vq::harness {
namespace {

namespace p = vq::plugin;
namespace pf = vq::platform;
using namespace std::string_literals;

constexpr const char* kArchiveRoot = "SOFTWARE\\Veltrane Quenbry\\Shell";
constexpr const char* kArchiveGroup = "SOFTWARE\\Veltrane Quenbry\\Shell\\T";

struct TemplateItem {
    uint32_t type;
    std::string name;
    uint32_t offset;
    uint32_t size;
};

// A plug-in's settings template, flattened as a plug-in writes it into the host's buffer.
CAPluginDictionary plugin_dictionary(const std::vector<TemplateItem>& items)
{
    size_t size = sizeof(p::dictstruction) * (items.size() + 1) + 1;
    for (const auto& item : items)
        size += item.name.size() + 1;
    std::vector<uint8_t> block(size, 0);
    char* strings = reinterpret_cast<char*>(block.data() + sizeof(p::dictstruction) * (items.size() + 1));
    char* name = strings + 1;
    for (size_t i = 0; i < items.size(); ++i) {
        p::dictstruction d{};
        d.type = items[i].type;
        d.text1 = d.text2 = strings;
        std::memcpy(name, items[i].name.c_str(), items[i].name.size() + 1);
        d.name = name;
        name += items[i].name.size() + 1;
        d.offset = items[i].offset;
        d.size = items[i].size;
        std::memcpy(block.data() + i * sizeof d, &d, sizeof d);
    }
    CAPluginDictionary dictionary;
    EXPECT_EQ(dictionary.Create(std::move(block)), 1);
    return dictionary;
}

class PluginArchiveTest : public test::RegistryTest {
protected:
    // An archive with the group "T" below the shell's key open.
    void open(CAPluginArchive& ar, int storing, int recursing = 1)
    {
        ASSERT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kArchiveRoot, storing, recursing), 1);
        ASSERT_EQ(ar.SubGroup("T"), 1);
    }
};

TEST_F(PluginArchiveTest, EachKindHasItsStoredForm)
{
    {
        CAPluginArchive ar;
        open(ar, 1);
        const uint32_t one[] = {0x01020304};
        const uint32_t three[] = {1, 0x01020304, 0xFFFFFFFF};
        const uint8_t bytes[] = {9, 0, 7};
        EXPECT_EQ(ar.Store("dword", 0x11223344u), 1);
        EXPECT_EQ(ar.Store("int", -2), 1);
        EXPECT_EQ(ar.Store("half", 0.5f), 1);
        EXPECT_EQ(ar.Store("negative", -1234.5678f), 1);
        EXPECT_EQ(ar.Store("text", "abc"), 1);
        EXPECT_EQ(ar.Store("bytes", bytes, 3), 1);
        EXPECT_EQ(ar.Store("nobytes", bytes, 0), 1);
        EXPECT_EQ(ar.Store("one", one, 1), 1);
        EXPECT_EQ(ar.Store("none", one, 0), 1);
        EXPECT_EQ(ar.Store("three", three, 3), 1);
        EXPECT_EQ(ar.Store("list", std::vector<std::string>{"a", "", "bc"}), 1);
        EXPECT_EQ(ar.Store("empty", std::vector<std::string>{}), 1);
    }
    struct Case {
        const char* name;
        uint32_t type;
        std::string data;
    };
    const Case cases[] = {
        {"dword", pf::REG_DWORD, "\x44\x33\x22\x11"s},
        {"int", pf::REG_DWORD, "\xFE\xFF\xFF\xFF"s},
        {"half", pf::REG_SZ, "0.500000\0"s},
        {"negative", pf::REG_SZ, "-1234.567749\0"s},
        {"text", pf::REG_SZ, "abc\0"s},
        {"bytes", pf::REG_BINARY, "\x09\x00\x07"s},
        {"nobytes", pf::REG_BINARY, "\x09"s},
        {"one", pf::REG_DWORD, "\x04\x03\x02\x01"s},
        {"none", pf::REG_DWORD, "\x04\x03\x02\x01"s},
        {"three", pf::REG_BINARY, "\x01\0\0\0\x04\x03\x02\x01\xFF\xFF\xFF\xFF"s},
        {"list", pf::REG_MULTI_SZ, "a\0 \0bc\0\0"s},
        {"empty", pf::REG_MULTI_SZ, "\0"s},
    };
    for (const Case& c : cases) {
        uint32_t type = 0;
        EXPECT_EQ(get(kArchiveGroup, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
}

TEST_F(PluginArchiveTest, ValuesComeBackAsStored)
{
    {
        CAPluginArchive ar;
        open(ar, 1);
        const uint32_t two[] = {7, 8};
        ar.Store("list", std::vector<std::string>{"", "x", ""});
        ar.Store("empty", std::vector<std::string>{});
        ar.Store("one", two, 1);
        ar.Store("two", two, 2);
        ar.Store("quarter", 0.25f);
        ar.Store("Name", "first");
    }
    CAPluginArchive ar;
    open(ar, 0);

    std::vector<std::string> list{"old"};
    EXPECT_EQ(ar.Load("list", list), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"", "x", ""}));
    EXPECT_EQ(ar.Load("empty", list), 1);
    EXPECT_TRUE(list.empty());

    // A one-element array is a plain unsigned integer, read by both loads; a longer one
    // is not.
    uint32_t values[2] = {0, 0};
    uint32_t single = 0;
    EXPECT_EQ(ar.Load("one", values, 1), 1);
    EXPECT_EQ(values[0], 7u);
    EXPECT_EQ(ar.Load("one", single), 1);
    EXPECT_EQ(single, 7u);
    single = 99;
    EXPECT_EQ(ar.Load("two", single), 0);
    EXPECT_EQ(single, 99u);
    EXPECT_EQ(ar.Load("two", values, 2), 1);
    EXPECT_EQ(values[1], 8u);

    float quarter = 0;
    EXPECT_EQ(ar.Load("quarter", quarter), 1);
    EXPECT_EQ(quarter, 0.25f);

    // Names are the registry's: case does not matter.
    std::string name;
    EXPECT_EQ(ar.Load("NAME", name), 1);
    EXPECT_EQ(name, "first");
}

TEST_F(PluginArchiveTest, LoadsRefuseWhatTheyCannotTake)
{
    const std::string s199(199, 'x');
    const std::string s200(200, 'y');
    set(kArchiveGroup, "s199", pf::REG_SZ, s199 + '\0');
    set(kArchiveGroup, "s200", pf::REG_SZ, s200 + '\0');
    set(kArchiveGroup, "expand", pf::REG_EXPAND_SZ, "2.75\0"s);
    set(kArchiveGroup, "spaced", pf::REG_SZ, "  -3.5 units\0"s);
    set(kArchiveGroup, "word", pf::REG_SZ, "abc\0"s);
    set(kArchiveGroup, "long", pf::REG_SZ, "12345678901234567.50\0"s);  // 20 characters
    set(kArchiveGroup, "short", pf::REG_DWORD, "\x01\x02\x03"s);
    set(kArchiveGroup, "wide", pf::REG_BINARY, "\x01\x02\x03\x04"s);
    set(kArchiveGroup, "hugelist", pf::REG_MULTI_SZ, std::string(2049, 'a'));
    set(kArchiveGroup, "unended", pf::REG_MULTI_SZ, "ab\0cd"s);
    set(kArchiveGroup, "bare", pf::REG_SZ, "");  // no bytes at all, not even the NUL

    CAPluginArchive ar;
    open(ar, 0);
    std::string text = "kept";
    EXPECT_EQ(ar.Load("s199", text), 1);
    EXPECT_EQ(text, s199);
    text = "kept";
    EXPECT_EQ(ar.Load("s200", text), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(ar.Load("absent", text), 0);
    EXPECT_EQ(ar.Load("wide", text), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(ar.Load("bare", text), 1);
    EXPECT_EQ(text, "");

    float value = 1;
    EXPECT_EQ(ar.Load("expand", value), 1);
    EXPECT_EQ(value, 2.75f);
    EXPECT_EQ(ar.Load("spaced", value), 1);
    EXPECT_EQ(value, -3.5f);
    value = 1;
    EXPECT_EQ(ar.Load("word", value), 0);
    EXPECT_EQ(ar.Load("long", value), 0);
    EXPECT_EQ(ar.Load("short", value), 0);
    EXPECT_EQ(ar.Load("bare", value), 0);
    EXPECT_EQ(value, 1.0f);

    uint32_t word = 5;
    int number = 6;
    EXPECT_EQ(ar.Load("short", word), 0);
    EXPECT_EQ(ar.Load("wide", word), 0);
    EXPECT_EQ(ar.Load("expand", number), 0);
    EXPECT_EQ(word, 5u);
    EXPECT_EQ(number, 6);

    std::vector<std::string> list{"kept"};
    EXPECT_EQ(ar.Load("hugelist", list), 0);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
    EXPECT_EQ(ar.Load("unended", list), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"ab", "cd"}));
}

TEST_F(PluginArchiveTest, ByteBlocksCopyWhatFits)
{
    set(kArchiveGroup, "six", pf::REG_BINARY, "ABCDEF"s);
    set(kArchiveGroup, "word", pf::REG_DWORD, "\x01\x00\x00\x00"s);
    CAPluginArchive ar;
    open(ar, 0);

    // A longer stored block gives its first bytes; a shorter one fills its own length.
    char small[4] = {'.', '.', '.', '.'};
    EXPECT_EQ(ar.Load("six", reinterpret_cast<uint8_t*>(small), 3), 1);
    EXPECT_EQ(std::string(small, 4), "ABC.");
    char large[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
    EXPECT_EQ(ar.Load("six", reinterpret_cast<uint8_t*>(large), 8), 1);
    EXPECT_EQ(std::string(large, 8), "ABCDEF..");
    EXPECT_EQ(ar.Load("word", reinterpret_cast<uint8_t*>(large), 8), 0);

    // Integer arrays follow the same rule, by whole stored bytes.
    uint32_t values[3] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
    EXPECT_EQ(ar.Load("six", values, 3), 1);
    EXPECT_EQ(values[0], 0x44434241u);
    EXPECT_EQ(values[1], 0xAAAA4645u);
    EXPECT_EQ(values[2], 0xAAAAAAAAu);
    EXPECT_EQ(ar.Load("word", values, 3), 0);
    EXPECT_EQ(ar.Load("word", values, 0), 1);
    EXPECT_EQ(values[0], 1u);
}

TEST_F(PluginArchiveTest, TheRootIsOpenedForWritingOnly)
{
    {
        CAPluginArchive ar;
        ASSERT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kArchiveRoot, 1, 1), 1);
        EXPECT_EQ(ar.Store("AtRoot", 1u), 1);
        EXPECT_EQ(ar.SubGroup("Child"), 1);
        ar.EndGroup();
    }
    CAPluginArchive ar;
    ASSERT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kArchiveRoot, 0, 1), 1);
    EXPECT_EQ(ar.IsStoring(), 0);
    uint32_t value = 0;
    std::string name;
    EXPECT_EQ(ar.Load("AtRoot", value), 0);
    EXPECT_EQ(ar.EnumSubGroup(0, name), 0);
    // Clients open a group first; then values read.
    set(std::string(kArchiveRoot) + "\\Child", "v", pf::REG_DWORD, "\x05\0\0\0"s);
    ASSERT_EQ(ar.SubGroup("Child"), 1);
    EXPECT_EQ(ar.Load("v", value), 1);
    EXPECT_EQ(value, 5u);
}

TEST_F(PluginArchiveTest, AFailedSubGroupLeavesTheCurrentGroup)
{
    set(kArchiveGroup, "here", pf::REG_DWORD, "\x07\0\0\0"s);
    CAPluginArchive ar;
    open(ar, 0);
    EXPECT_EQ(ar.SubGroup("Missing"), 0);
    EXPECT_FALSE(exists(std::string(kArchiveGroup) + "\\Missing"));
    uint32_t value = 0;
    EXPECT_EQ(ar.Load("here", value), 1);
    EXPECT_EQ(value, 7u);
}

TEST_F(PluginArchiveTest, SubgroupNamesOfAnyLengthEnumerate)
{
    const std::string names[] = {"a", std::string(32, 'b'), std::string(33, 'c'), std::string(255, 'd')};
    for (const auto& name : names)  // appended: GCC 12 under ThreadSanitizer warns falsely on +
        key(std::string(kArchiveGroup).append("\\").append(name));
    CAPluginArchive ar;
    open(ar, 0);
    std::vector<std::string> found;
    std::string name;
    for (uint32_t i = 0; ar.EnumSubGroup(i, name); ++i)
        found.push_back(name);
    EXPECT_EQ(found, std::vector<std::string>(std::begin(names), std::end(names)));

    // The buffer form reports the length a name needs.
    char buffer[34];
    uint32_t size = sizeof buffer;
    EXPECT_EQ(ar.EnumSubGroup(2, buffer, &size), 1);
    EXPECT_EQ(size, 33u);
    size = sizeof buffer;
    EXPECT_EQ(ar.EnumSubGroup(3, buffer, &size), 0);
    EXPECT_EQ(size, 255u);
    size = sizeof buffer;
    EXPECT_EQ(ar.EnumSubGroup(4, buffer, &size), 0);
}

TEST_F(PluginArchiveTest, DeleteGroupRemovesSubgroupsAndKeepsValues)
{
    const std::string group = kArchiveGroup;
    set(group, "own", pf::REG_SZ, "kept\0"s);
    set(group + "\\A\\A1\\A11", "x", pf::REG_DWORD, "\x01\0\0\0"s);
    set(group + "\\A", "y", pf::REG_DWORD, "\x01\0\0\0"s);
    key(group + "\\" + std::string(40, 'L') + "\\deep");
    key(group + "\\Z");

    CAPluginArchive ar;
    open(ar, 1);
    EXPECT_EQ(ar.DeleteGroup(), 1);
    EXPECT_TRUE(subkeys(group).empty());
    EXPECT_EQ(get(group, "own"), "kept\0"s);
    // Nothing left to delete: 1 and nothing changes.
    EXPECT_EQ(ar.DeleteGroup(), 1);
    EXPECT_EQ(ar.Store("after", 1u), 1);
    ar.EndGroup();
    EXPECT_EQ(get(group, "after"), "\x01\0\0\0"s);
}

TEST_F(PluginArchiveTest, DictionaryBlocksFollowTheirEntries)
{
    // The page dictionary is a system dictionary: only flagged keys are stored, every
    // key is tried when loading.
    CAPageImage page;
    page.SetXResolution(2400);
    page.SetJobNumber(77);
    page.SetColorBits(1, 2, 3, 4);
    page.GetRecord().XResFrac = 0.5f;
    auto& record = page.GetRecord();
    {
        CAPluginArchive ar;
        open(ar, 1);
        ar.Store(CAPageImage::Dictionary(), reinterpret_cast<const uint8_t*>(&record), sizeof record);
    }
    uint32_t type = 0;
    EXPECT_EQ(get(kArchiveGroup, "XResolution", &type), "\x60\x09\0\0"s);
    EXPECT_EQ(type, pf::REG_DWORD);
    EXPECT_EQ(get(kArchiveGroup, "ColorBits", &type), "\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0"s);
    EXPECT_EQ(type, pf::REG_BINARY);
    EXPECT_EQ(get(kArchiveGroup, "XResFrac"), "0.500000\0"s);
    get(kArchiveGroup, "JobNumber", &type);
    EXPECT_EQ(type, pf::REG_NONE);

    set(kArchiveGroup, "JobNumber", pf::REG_DWORD, "\x2A\0\0\0"s);
    CAPageImage loaded;
    loaded.SetPageNumber(1234);  // not in the group: keeps its value
    {
        CAPluginArchive ar;
        open(ar, 0);
        ar.Load(CAPageImage::Dictionary(), reinterpret_cast<uint8_t*>(&loaded.GetRecord()), sizeof record);
    }
    EXPECT_EQ(loaded.GetXResolution(), 2400);
    EXPECT_EQ(loaded.GetPageNumber(), 1234);
    EXPECT_EQ(loaded.GetJobNumber(), 42);
    EXPECT_EQ(loaded.GetColorBits()[3], 4);
    EXPECT_EQ(loaded.GetXResFrac(), 0.5f);
}

TEST_F(PluginArchiveTest, PluginSettingsStoreEveryEntryInsideTheBlock)
{
    // Unaligned offsets, a number of size 0 (one value), a text, and entries that lie
    // past the block or are of a type that is not archived.
    const CAPluginDictionary dictionary = plugin_dictionary({
        {p::DICT_TYPE_INTEGER, "/Count", 1, 4},
        {p::DICT_TYPE_INTEGER, "/Zero", 5, 0},
        {p::DICT_TYPE_FLOAT, "/Scale", 9, 4},
        {p::DICT_TYPE_BOOLEAN, "/On", 13, 4},
        {p::DICT_TYPE_BYTES, "/Name", 17, 6},
        {p::DICT_TYPE_INTEGER, "/Pair", 23, 8},
        {p::DICT_TYPE_INTEGER, "/Outside", 29, 8},
        {p::DICT_TYPE_BYTES, "/Far", 0xFFFFFFF0u, 64},
        {5, "/Other", 0, 4},
    });
    std::vector<uint8_t> block(32, 0);
    const uint32_t count = 300;
    const uint32_t zero = 12;
    const float scale = 1.5f;
    const int on = 1;
    const uint32_t pair[2] = {5, 6};
    std::memcpy(&block[1], &count, 4);
    std::memcpy(&block[5], &zero, 4);
    std::memcpy(&block[9], &scale, 4);
    std::memcpy(&block[13], &on, 4);
    std::memcpy(&block[17], "plate", 6);
    std::memcpy(&block[23], pair, 8);
    CAPluginParams params;
    params.Create(block.data(), block.size());
    {
        CAPluginArchive ar;
        open(ar, 1);
        EXPECT_EQ(ar.Store(dictionary, params), 1);
    }
    uint32_t type = 0;
    EXPECT_EQ(get(kArchiveGroup, "/Count"), "\x2C\x01\0\0"s);
    EXPECT_EQ(get(kArchiveGroup, "/Zero", &type), "\x0C\0\0\0"s);
    EXPECT_EQ(type, pf::REG_DWORD);
    EXPECT_EQ(get(kArchiveGroup, "/Scale"), "1.500000\0"s);
    EXPECT_EQ(get(kArchiveGroup, "/On"), "\x01\0\0\0"s);
    EXPECT_EQ(get(kArchiveGroup, "/Name"), "plate\0"s);
    EXPECT_EQ(get(kArchiveGroup, "/Pair"), "\x05\0\0\0\x06\0\0\0"s);
    for (const char* absent : {"/Outside", "/Far", "/Other"}) {
        get(kArchiveGroup, absent, &type);
        EXPECT_EQ(type, pf::REG_NONE) << absent;
    }

    // Loading writes each value back at its offset; absent values keep their bytes.
    set(kArchiveGroup, "/Outside", pf::REG_BINARY, "\x01\x02\x03\x04\x05\x06\x07\x08"s);
    CAPluginParams loaded;
    std::vector<uint8_t> ones(32, 0xEE);
    loaded.Create(ones.data(), ones.size());
    {
        CAPluginArchive ar;
        open(ar, 0);
        EXPECT_EQ(ar.Load(dictionary, loaded), 1);
    }
    std::vector<uint8_t> expected = block;
    expected[0] = 0xEE;
    expected[31] = 0xEE;
    EXPECT_EQ(std::vector<uint8_t>(loaded.GetData(), loaded.GetData() + 32), expected);
}

// Records the calls that reach a few slots, so that routing through them shows.
class RecordingArchive : public CAPluginArchive {
public:
    std::vector<std::string> calls;

    int SubGroup(const char* name) override
    {
        calls.push_back("SubGroup " + std::string(name));
        return CAPluginArchive::SubGroup(name);
    }
    int EnumSubGroup(uint32_t index, char* name, uint32_t* size) override
    {
        calls.push_back("Enum " + std::to_string(index));
        return CAPluginArchive::EnumSubGroup(index, name, size);
    }
    int DeleteGroup() override
    {
        calls.push_back("Delete");
        return CAPluginArchive::DeleteGroup();
    }
    int Store(const char* name, uint32_t value) override
    {
        calls.push_back("StoreDWORD " + std::string(name) + "=" + std::to_string(value));
        return CAPluginArchive::Store(name, value);
    }
    int Load(const char* name, float& value) override
    {
        calls.push_back("LoadFloat " + std::string(name));
        return CAPluginArchive::Load(name, value);
    }
    using CAPluginArchive::Load;
    using CAPluginArchive::Store;
    using CAPluginArchive::EnumSubGroup;
};

TEST_F(PluginArchiveTest, OperationsCallOthersThroughTheirSlots)
{
    key(std::string(kArchiveGroup) + "\\Child\\Grand");
    RecordingArchive ar;
    open(ar, 1);
    ar.calls.clear();

    const uint32_t one = 9;
    ar.Store("array", &one, 1);
    CAPageImage page;
    page.SetXResolution(600);
    ar.Store(CAPageImage::Dictionary(), reinterpret_cast<const uint8_t*>(&page.GetRecord()), sizeof(p::PageRecord));
    ASSERT_GE(ar.calls.size(), 2u);
    EXPECT_EQ(ar.calls[0], "StoreDWORD array=9");
    EXPECT_EQ(ar.calls[1], "StoreDWORD XResolution=600");

    ar.calls.clear();
    std::string name;
    EXPECT_EQ(ar.EnumSubGroup(0, name), 1);
    EXPECT_EQ(ar.calls, std::vector<std::string>{"Enum 0"});

    ar.calls.clear();
    EXPECT_EQ(ar.DeleteGroup(), 1);
    EXPECT_EQ(ar.calls, (std::vector<std::string>{"Delete", "Enum 0", "SubGroup Child", "Delete", "Enum 0",
                                                   "SubGroup Grand", "Delete"}));

    ar.calls.clear();
    CAPluginArchive& base = ar;
    base.Load(CAPageImage::Dictionary(), reinterpret_cast<uint8_t*>(&page.GetRecord()), sizeof(p::PageRecord));
    EXPECT_EQ(ar.calls, (std::vector<std::string>{"LoadFloat XResFrac", "LoadFloat YResFrac"}));
}

TEST_F(PluginArchiveTest, ATransactionCarriesEveryGroupOpenedBelowItsRoot)
{
    const std::string group = kArchiveGroup;
    set(group + "\\Old", "v", pf::REG_SZ, "stale\0"s);
    for (bool commit : {false, true}) {
        pf::RegTransaction transaction;
        ASSERT_EQ(transaction.begin(), pf::ERROR_SUCCESS);
        {
            CAPluginArchive ar;
            ASSERT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kArchiveRoot, 1, 1, transaction), 1);
            ASSERT_EQ(ar.SubGroup("T"), 1);
            EXPECT_EQ(ar.DeleteGroup(), 1);
            ASSERT_EQ(ar.SubGroup("New"), 1);
            EXPECT_EQ(ar.Store("v", "fresh"), 1);
        }
        EXPECT_EQ(commit ? transaction.commit() : transaction.rollback(), pf::ERROR_SUCCESS);
        // Either the whole old tree or the whole new one.
        EXPECT_EQ(exists(group + "\\Old"), !commit);
        EXPECT_EQ(exists(group + "\\New"), commit);
    }
    EXPECT_EQ(get(group + "\\New", "v"), "fresh\0"s);
}

}  // namespace
}  // namespace vq::harness
