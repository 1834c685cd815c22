/*
 * Exercises an archive that writes named values into nested groups of PostScript-like text and
 * loads them back by name. Storing builds a tree, and closing the outermost group appends that
 * tree to the caller's string; loading opens the same text, enters a group and searches only
 * there. The tests go from exact layout and single values, through type mismatches and group
 * enumeration, to binary parameter blocks described by a dictionary and a whole configuration
 * database. Text, value trees and parameter blocks all serve as sources for loading.
 */
#include "shell/base/ps_archive.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale>
#include <string>
#include <vector>

#include "harness/page_image.h"
#include "platform/tests/peer_tool.h"
#include "shell/base/tests/config_db_fixture.h"
#include "shell/base/tests/ps_tree_samples.h"

namespace vq::shell {
namespace {

using harness::CAPluginDictionary;
using harness::CAPluginParams;
using test::Dump;

// Stores through `store` into a group "G" and gives the text.
template <typename F>
std::string stored_text(F store)
{
    // The archive writes through this pointer, and the text is only complete once EndGroup has
    // closed the outermost group. The string must therefore outlive the archive's use of it and be
    // read after that call.
    std::string text;
    CPSArchive ar;
    EXPECT_EQ(ar.OpenText(&text, 1, 1), 1);
    EXPECT_EQ(ar.IsStoring(), 1);
    EXPECT_EQ(ar.SubGroup("G"), 1);
    store(ar);
    ar.EndGroup();
    return text;
}

TEST(PSArchive, TheStoredTextAndItsLayout)
{
    const std::string text = stored_text([](CPSArchive& ar) {
        ar.Store("Name", "Drum (2)");
        // A name may be given with or without its leading slash; the text has exactly one either
        // way.
        ar.Store("/Mode", static_cast<uint32_t>(7));
        // A plain int selects the boolean overload, so 5 is written as true. Integers have to be
        // passed as uint32_t.
        ar.Store("On", 5);
        ar.Store("Scale", 0.5f);
        ar.Store("List", std::vector<std::string>{"a", ""});
        // Words are written as signed numbers, so 0xFFFFFFFF appears as -1.
        const uint32_t words[] = {1, 0xFFFFFFFFu, 3};
        ar.Store("Words", words, 3);
        // Bytes are written as a string that ends at the first zero: the newline becomes the octal
        // escape \012, and the x after the zero is lost.
        const uint8_t bytes[] = {'h', 'i', '\n', 0, 'x'};
        ar.Store("Bytes", bytes, sizeof bytes);
        ASSERT_EQ(ar.SubGroup("Inner"), 1);
        ar.Store("Deep", 0);
        ar.EndGroup();
    });
    EXPECT_EQ(text,
              "/G <<\r\n"
              "  /Name (Drum \\(2\\)) \r\n"
              "  /Mode 7 \r\n"
              "  /On true \r\n"
              "  /Scale 0.500 \r\n"
              "  /List [ (a) () ] \r\n"
              "  /Words [ 1 -1 3 ] \r\n"
              "  /Bytes (hi\\012) \r\n"
              "  /Inner <<\r\n"
              "    /Deep false \r\n"
              "  >> \r\n"
              ">> ");
}

// Every kind of value stored, written as text and read back from it.
// A process may run with a comma-decimal locale (a shell started by a German operator):
// stored numbers stay in the C form, so files move between machines unchanged.
class CommaDecimalLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A null locale only queries the current one. The result is copied because a later
        // setlocale call may overwrite the returned text.
        saved_ = std::setlocale(LC_NUMERIC, nullptr);
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
            VQ_PEER_MISSING("the locale de_DE.UTF-8");
        // C++ streams take their format from the global std::locale and not from setlocale, so
        // both are switched. Only the numeric category changes.
        savedGlobal_ = std::locale::global(std::locale(std::locale::classic(), "de_DE.UTF-8", std::locale::numeric));
        // Proves that the comma is really in force; otherwise the tests would pass without testing
        // anything.
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        ASSERT_STREQ(buffer, "1,5") << "the locale has no decimal comma";
    }
    // Both locales belong to the whole process and would change number formatting in later tests
    // if they were left switched.
    void TearDown() override
    {
        std::setlocale(LC_NUMERIC, saved_.c_str());
        std::locale::global(savedGlobal_);
    }

private:
    std::string saved_;
    std::locale savedGlobal_;
};

TEST_F(CommaDecimalLocale, ArchiveFloatsAndValueTreeRealsRoundTrip)
{
    std::string text = stored_text([&](CPSArchive& ar) {
        ar.Store("Real", 1.25f);
        ar.Store("Negative", -1234.5f);
    });
    EXPECT_NE(text.find("1.250"), std::string::npos) << text;
    // The value has four digits before the point, so a thousands separator from the locale would
    // show up here as well.
    EXPECT_NE(text.find("-1234.500"), std::string::npos) << text;
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    CPSArchive ar;
    ASSERT_EQ(ar.OpenText(&text, 0, 1), 1);
    ASSERT_EQ(ar.SubGroup("G"), 1);
    float real = 0;
    EXPECT_EQ(ar.Load("Real", real), 1);
    EXPECT_EQ(real, 1.25f);
    EXPECT_EQ(ar.Load("Negative", real), 1);
    EXPECT_EQ(real, -1234.5f);

    CPSValueTree tree;
    // 0.125 is exact in binary and needs just three decimals, so the round trip can be compared
    // for equality.
    tree.SetReal("Scale", 0.125f);
    const std::string written = tree.ToString();
    EXPECT_NE(written.find("0.125"), std::string::npos) << written;
    CPSValueTree back;
    back.SetText(written.c_str());
    float value = 0;
    EXPECT_EQ(back.GetReal("Scale", value), 1);
    EXPECT_EQ(value, 0.125f);
    // A text written elsewhere in the C form reads the same here.
    back.SetText("/Width 2.5 /Height 0.75");
    EXPECT_EQ(back.GetReal("Width", value), 1);
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(back.GetReal("Height", value), 1);
    EXPECT_EQ(value, 0.75f);
}

TEST(PSArchive, ValuesComeBackFromTheText)
{
    const uint32_t words[] = {10, 0xFFFFFFFEu, 30};
    const uint32_t two[] = {11, 70000};
    const uint32_t one[] = {42};
    const uint8_t bytes[] = {'a', 0xE9, '(', '\\', 1};
    std::string text = stored_text([&](CPSArchive& ar) {
        ar.Store("String", "x y");
        ar.Store("Empty", "");
        ar.Store("Real", 1.23456f);
        ar.Store("Integer", 0x80000000u);
        ar.Store("True", 5);
        ar.Store("False", 0);
        ar.Store("Words", words, 3);
        ar.Store("Two", two, 2);
        ar.Store("One", one, 1);
        ar.Store("Bytes", bytes, sizeof bytes);
        // With a count of 1 the byte's value is not kept: the letter a stored here comes back as 1
        // below.
        ar.Store("Byte", bytes, 1);
        ar.Store("List", std::vector<std::string>{"p", "q"});
        ar.Store("/Slash", "s");
    });

    CPSArchive ar;
    ASSERT_EQ(ar.OpenText(&text, 0, 1), 1);
    EXPECT_EQ(ar.IsStoring(), 0);
    ASSERT_EQ(ar.SubGroup("G"), 1);
    std::string s;
    EXPECT_EQ(ar.Load("String", s), 1);
    EXPECT_EQ(s, "x y");
    EXPECT_EQ(ar.Load("Empty", s), 1);
    EXPECT_EQ(s, "");
    float real = 0;
    EXPECT_EQ(ar.Load("Real", real), 1);
    EXPECT_EQ(real, 1.235f);  // three decimals
    EXPECT_EQ(ar.Load("Integer", real), 1);  // an integer read as a float
    // The integer was written in signed form, so as a float it reads -2147483648, while loading it
    // as a word restores the bits 0x80000000.
    EXPECT_EQ(real, -2147483648.0f);
    uint32_t word = 0;
    EXPECT_EQ(ar.Load("Integer", word), 1);
    EXPECT_EQ(word, 0x80000000u);
    int flag = 9;
    EXPECT_EQ(ar.Load("True", flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(ar.Load("False", flag), 1);
    EXPECT_EQ(flag, 0);

    // The sevens show which elements a load leaves alone. Three words are stored, so the fourth
    // keeps its 7.
    uint32_t loaded[4] = {7, 7, 7, 7};
    EXPECT_EQ(ar.Load("Words", loaded, 4), 1);  // a shorter array leaves the rest
    EXPECT_EQ(std::vector<uint32_t>(loaded, loaded + 4), (std::vector<uint32_t>{10, 0xFFFFFFFEu, 30, 7}));
    // A two-element array reads back as a pair, which still gives its two integers.
    uint32_t pair[2] = {};
    EXPECT_EQ(ar.Load("Two", pair, 2), 1);
    EXPECT_EQ(pair[0], 11u);
    // 70000 does not fit in 16 bits, so this also shows that the pair form does not narrow its
    // integers.
    EXPECT_EQ(pair[1], 70000u);
    uint32_t single = 0;
    EXPECT_EQ(ar.Load("One", &single, 1), 1);
    EXPECT_EQ(single, 42u);
    EXPECT_EQ(ar.Load("One", single), 1);

    uint8_t buffer[8];
    // The fill pattern exposes writes past the requested size. Five bytes were stored and six are
    // asked for, so byte six becomes zero and byte seven must still be 0xAA.
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(ar.Load("Bytes", buffer, 6), 1);
    EXPECT_EQ(std::memcmp(buffer, "a\xE9(\\\x01\0\xAA", 7), 0);  // six bytes zeroed and filled
    // Marks the third byte, which a load of two bytes must leave as it is.
    buffer[2] = '#';
    EXPECT_EQ(ar.Load("Bytes", buffer, 2), 1);  // never past the size given
    EXPECT_EQ(std::memcmp(buffer, "a\xE9#", 3), 0);
    uint8_t byte = 0;
    EXPECT_EQ(ar.Load("Byte", &byte, 1), 1);
    EXPECT_EQ(byte, 1);

    std::vector<std::string> list = {"kept"};
    EXPECT_EQ(ar.Load("List", list), 1);
    // Loading a list appends to what the vector already holds, so a caller wanting only the stored
    // strings starts with an empty one.
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "p", "q"}));
    EXPECT_EQ(ar.Load("Slash", s), 1);
    EXPECT_EQ(s, "s");
    EXPECT_EQ(ar.Load("/String", s), 1);
    EXPECT_EQ(s, "x y");
}

TEST(PSArchive, LoadsTakeOnlyTheirKind)
{
    std::string text = "/G << /S (t) /I 4 /R 2.5 /B true /A [ (a) (b) 3 (c) ] /P [ 1.5 2 ] /N null /D << >> "
                       "/Mixed [ 1 (x) 2.5 ] >>";
    CPSArchive ar;
    ASSERT_EQ(ar.OpenText(&text, 0, 1), 1);
    ASSERT_EQ(ar.SubGroup("G"), 1);
    // Each number is the return value expected from the load of that kind, in the order string,
    // list, words, bytes, real, boolean, integer.
    struct Case {
        const char* name;
        int string, list, words, bytes, real, boolean, integer;
    };
    const Case cases[] = {
        {"S", 1, 0, 0, 1, 0, 0, 0}, {"I", 0, 0, 1, 0, 1, 0, 1}, {"R", 0, 0, 0, 0, 1, 0, 0},
        {"B", 0, 0, 0, 1, 0, 1, 0}, {"A", 0, 1, 1, 0, 0, 0, 0}, {"P", 0, 0, 1, 0, 0, 0, 0},
        {"N", 0, 0, 0, 0, 0, 0, 0}, {"D", 0, 0, 0, 0, 0, 0, 0}, {"Missing", 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Fresh marker values for each case, so that a failed string, real or integer load can be
        // seen to leave its target untouched.
        std::string s = "u";
        std::vector<std::string> list;
        uint32_t word = 99;
        uint8_t byte = 99;
        float real = -1;
        int boolean = -1;
        uint32_t integer = 99;
        EXPECT_EQ(ar.Load(c.name, s), c.string) << c.name;
        EXPECT_EQ(ar.Load(c.name, list), c.list) << c.name;
        EXPECT_EQ(ar.Load(c.name, &word, 1), c.words) << c.name;
        EXPECT_EQ(ar.Load(c.name, &byte, 1), c.bytes) << c.name;
        EXPECT_EQ(ar.Load(c.name, real), c.real) << c.name;
        EXPECT_EQ(ar.Load(c.name, boolean), c.boolean) << c.name;
        EXPECT_EQ(ar.Load(c.name, integer), c.integer) << c.name;
        if (!c.string) {
            EXPECT_EQ(s, "u") << c.name;
        }
        if (!c.real) {
            EXPECT_EQ(real, -1) << c.name;
        }
        if (!c.integer) {
            EXPECT_EQ(integer, 99u) << c.name;
        }
    }
    std::vector<std::string> list;
    ar.Load("A", list);
    // The list in A stops at its first element that is not a string: the 3 ends it, and the c
    // after it is not taken.
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
    uint32_t words[3] = {9, 9, 9};
    EXPECT_EQ(ar.Load("Mixed", words, 3), 1);  // elements of another kind give 0
    // In this three-element array the real 2.5 gives 0 and is not cut to 2, unlike the pair below.
    EXPECT_EQ(std::vector<uint32_t>(words, words + 3), (std::vector<uint32_t>{1, 0, 0}));
    uint32_t pair[2] = {};
    EXPECT_EQ(ar.Load("P", pair, 2), 1);
    // A two-element array of numbers is cut to integers, so 1.5 gives 1.
    EXPECT_EQ(pair[0], 1u);
    EXPECT_EQ(pair[1], 2u);
    uint32_t four[2] = {};
    EXPECT_EQ(ar.Load("I", four, 2), 0);  // a single integer only for a count of 1
    EXPECT_EQ(ar.Load(nullptr, four, 2), 0);
}

TEST(PSArchive, GroupsAndTheirEnumeration)
{
    std::string text = "/Top 1 /G << /B 1 /C << >> /An-extraordinarily-long-group-name << >> >> /S (x)";
    CPSArchive ar;
    ASSERT_EQ(ar.OpenText(&text, 0, 1), 1);
    std::string name;
    EXPECT_EQ(ar.EnumSubGroup(0, name), 0);  // nothing open
    EXPECT_EQ(ar.SubGroup("Missing"), 0);
    EXPECT_EQ(ar.SubGroup("S"), 0);  // no dictionary
    uint32_t top = 0;
    EXPECT_EQ(ar.Load("Top", top), 1);  // values at the top level before any group
    ASSERT_EQ(ar.SubGroup("G"), 1);
    std::vector<std::string> names;
    // Enumeration runs from index 0 until the call returns 0. It gives the names of plain values
    // too, so B appears although it is no group.
    for (uint32_t i = 0; ar.EnumSubGroup(i, name); ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "An-extraordinarily-long-group-name"}));
    char buffer[6];
    // The size is the buffer's capacity going in and the name's length coming out, so it is set
    // again before the next name is read.
    uint32_t size = sizeof buffer;
    EXPECT_EQ(ar.EnumSubGroup(2, buffer, &size), 1);
    // A name that fills the buffer is cut to six characters with no room for a terminator, so the
    // string is built from the returned size.
    EXPECT_EQ(std::string(buffer, size), "An-ext");
    size = sizeof buffer;
    EXPECT_EQ(ar.EnumSubGroup(1, buffer, &size), 1);
    EXPECT_STREQ(buffer, "C");
    EXPECT_EQ(ar.EnumSubGroup(3, buffer, &size), 0);
    EXPECT_EQ(ar.Load("Top", top), 0);  // only the current group is searched
    // Deletes the contents of the group that is open. The group still needs its EndGroup before
    // the top level can be searched again.
    EXPECT_EQ(ar.DeleteGroup(), 1);
    ar.EndGroup();
    EXPECT_EQ(ar.Load("Top", top), 1);
    ar.EndGroup();  // nothing open: nothing happens

    // Reopened for storing, the text is emptied; the tree can be opened from nodes too.
    CPSValueTree tree("/G << /V 3 >>");
    CPSArchive fromTree;
    ASSERT_EQ(fromTree.OpenTree(tree.GetRoot(), 0, 1), 1);
    ASSERT_EQ(fromTree.SubGroup("G"), 1);
    EXPECT_EQ(fromTree.Load("V", top), 1);
    EXPECT_EQ(top, 3u);
    ASSERT_EQ(ar.OpenText(&text, 1, 1), 1);
    // The text is emptied on opening, before anything is stored.
    EXPECT_EQ(text, "");
    EXPECT_EQ(ar.OpenText(nullptr, 0, 1), 0);
}

TEST(PSArchive, EveryOutermostCloseAppendsTheWholeTree)
{
    std::string text;
    CPSArchive ar;
    ar.OpenText(&text, 1, 1);
    ar.SubGroup("A");
    // The suffix matters: 1u selects the integer overload, while a plain 1 would be stored as
    // true.
    ar.Store("V", 1u);
    ar.EndGroup();
    ar.SubGroup("B");
    ar.Store("V", 2u);
    ar.EndGroup();
    // The tree is kept between groups. The first close appends A, the second appends A and B, so A
    // stands twice in the text and loading still finds B.
    EXPECT_EQ(text, "/A <<\r\n  /V 1 \r\n>> /A <<\r\n  /V 1 \r\n>> /B <<\r\n  /V 2 \r\n>> ");
    CPSArchive in;
    in.OpenText(&text, 0, 1);
    uint32_t v = 0;
    ASSERT_EQ(in.SubGroup("B"), 1);
    EXPECT_EQ(in.Load("V", v), 1);
    EXPECT_EQ(v, 2u);
}

// A plug-in-like template at odd offsets and sizes, with a text field filled to its end.
const plugin::dictstruction kTemplate[] = {
    {1, nullptr, nullptr, "/Count", 0, 4, 0, 0, 0, 0, {}},
    {2, nullptr, nullptr, "/Scale", 4, 4, 0, 0, 0, 0, {}},
    {3, nullptr, nullptr, "/On", 8, 4, 0, 0, 0, 0, {}},
    {8, nullptr, nullptr, "/Label", 12, 6, 0, 0, 0, 0, {}},
    {1, nullptr, nullptr, "/Pair", 18, 8, 0, 0, 0, 0, {}},
    {8, nullptr, nullptr, "/Past", 24, 8, 0, 0, 0, 1, {}},
    {7, nullptr, nullptr, "/Other", 0, 4, 0, 0, 0, 1, {}},
    {},
};

// A plug-in's flattened template: the entries, then their names, which the entries point
// to inside the block (its heap buffer moves with the vector).
std::vector<uint8_t> template_block()
{
    // The count includes the empty entry that ends the template, so the copied block is terminated
    // as well.
    const size_t entries = std::size(kTemplate);
    std::string names;
    std::vector<size_t> at;
    for (const auto& e : kTemplate) {
        // Each name's offset is noted before the name is appended. The first name takes 7 bytes
        // with its terminator, so the second starts at 7.
        at.push_back(names.size());
        if (e.name)
            names += std::string(e.name) + '\0';
    }
    const size_t namesAt = entries * sizeof(plugin::dictstruction);
    std::vector<uint8_t> block(namesAt + names.size());
    std::memcpy(block.data() + namesAt, names.data(), names.size());
    for (size_t i = 0; i < entries; ++i) {
        plugin::dictstruction e = kTemplate[i];
        e.name = e.name ? reinterpret_cast<const char*>(block.data() + namesAt + at[i]) : nullptr;
        // Copied as bytes because the block is a plain byte vector. Only the name pointer differs
        // from the original entry.
        std::memcpy(block.data() + i * sizeof e, &e, sizeof e);
    }
    return block;
}

TEST(PSArchive, ParameterBlocksByTheirDictionary)
{
    CAPluginDictionary system;
    ASSERT_EQ(system.Create(kTemplate), 1);
    ASSERT_TRUE(system.IsSystemDict());

    // The entries cover bytes 0 to 25 of the 28. The one named Past would run from 24 to 32 and is
    // left out of both texts; Other, of type 7, leaves nothing in them either.
    uint8_t block[28] = {};
    const int32_t count = 99;
    const float scale = 2.5f;
    const int32_t on = 3;
    const int32_t pair[2] = {-3, 70000};
    std::memcpy(block, &count, 4);
    std::memcpy(block + 4, &scale, 4);
    std::memcpy(block + 8, &on, 4);
    std::memcpy(block + 12, "Fuji!!", 6);  // no terminator: the field is full
    // The pair starts at offset 18, which is not aligned for an int32_t, so it is copied and not
    // assigned through a pointer.
    std::memcpy(block + 18, pair, 8);

    // A system dictionary stores only the entries with their flag, unless asked for all;
    // an entry reaching past the block is never read.
    std::string text;
    CPSArchive ar;
    ar.OpenText(&text, 1, 1);
    ar.SubGroup("G");
    ar.Store(system, block, sizeof block);
    ar.EndGroup();
    EXPECT_EQ(text, "/G <<\r\n>> ");
    // The fourth argument asks for all entries. Opening the text again also drops the empty group
    // written before.
    ar.OpenText(&text, 1, 1, 1);
    ar.SubGroup("G");
    ar.Store(system, block, sizeof block);
    ar.EndGroup();
    EXPECT_EQ(text,
              "/G <<\r\n  /Count 99 \r\n  /Scale 2.500 \r\n  /On true \r\n  /Label (Fuji!!) \r\n"
              "  /Pair [ -3 70000 ] \r\n>> ");

    uint8_t loaded[28];
    // The pattern shows which bytes the load does not write, here the last two of the block.
    std::memset(loaded, 0x55, sizeof loaded);
    CPSArchive in;
    in.OpenText(&text, 0, 1);
    ASSERT_EQ(in.SubGroup("G"), 1);
    EXPECT_EQ(in.Load(system, loaded, sizeof loaded), 1);
    uint8_t expected[28];
    // The expected block is the original with two changes: the boolean 3 becomes 1, and bytes 26
    // and 27 keep the fill pattern.
    std::memcpy(expected, block, sizeof block);
    const int32_t one = 1;
    std::memcpy(expected + 8, &one, 4);  // a boolean comes back as 0 or 1
    std::memset(expected + 26, 0x55, 2);  // not in any entry
    EXPECT_EQ(std::memcmp(loaded, expected, sizeof loaded), 0);

    // A plug-in's own template is no system dictionary: every entry is stored.
    CAPluginDictionary plugin;
    ASSERT_EQ(plugin.Create(template_block()), 1);
    ASSERT_FALSE(plugin.IsSystemDict());
    CAPluginParams params;
    ASSERT_EQ(params.Create(block, sizeof block), 1);
    // Opened on the block, the archive reads its values back by name.
    CPSArchive fromParams;
    ASSERT_EQ(fromParams.OpenFromParams(plugin, params), 1);
    EXPECT_EQ(fromParams.IsStoring(), 0);
    uint32_t value = 0;
    EXPECT_EQ(fromParams.Load("/Count", value), 1);
    EXPECT_EQ(value, 99u);
    std::string label;
    EXPECT_EQ(fromParams.Load("Label", label), 1);
    // The label ends at its field size of 6. The bytes right after it belong to the pair and must
    // not run into the text.
    EXPECT_EQ(label, "Fuji!!");
    CAPluginParams back;
    // The target gets a zeroed block of the same size first, which the load then fills entry by
    // entry.
    std::vector<uint8_t> zero(sizeof block, 0);
    back.Create(zero.data(), zero.size());
    EXPECT_EQ(fromParams.Load(plugin, back), 1);
    // Only 26 bytes are compared, because the last two belong to no entry and hold the fill
    // pattern in the expected block.
    EXPECT_EQ(std::memcmp(back.GetData(), expected, 26), 0);
}

// The whole configuration database through text: what comes back stores the same
// registry tree as the original.
class PSArchiveDatabaseTest : public test::ConfigFixture {};

TEST_F(PSArchiveDatabaseTest, AWholeDatabaseRoundTripsThroughText)
{
    harness::CAPluginHarness harness;
    ASSERT_EQ(harness.Create(plugins.c_str()), 1);
    harness::CAPluginConfigDB db(&harness);
    test::fill_database(db);
    std::string text = test::backup_text(db);
    // Searching backwards from position 0 can only match at the start, so this tests the beginning
    // of the text without scanning the rest.
    EXPECT_EQ(text.rfind("/Config <<\r\n  /Units (Millimeters) \r\n  /MediaWidthUnits (Centimeters) \r\n", 0), 0u)
        << text.substr(0, 200);

    harness::CAPluginConfigDB loaded(&harness);
    CPSArchive ar;
    ASSERT_EQ(ar.OpenText(&text, 0, 1), 1);
    // The group has to be open first, since loads search only the current group.
    ASSERT_EQ(ar.SubGroup("Config"), 1);
    ASSERT_EQ(loaded.Archive(ar), 1);
    ar.EndGroup();
    EXPECT_EQ(test::device_names(loaded), test::device_names(db));
    const harness::CAImagerConfig* drum = loaded.FindDevice("Imager (One)");
    ASSERT_NE(drum, nullptr);
    EXPECT_EQ(drum->deviceLocation, "Room 2\\East");
    // A value above the signed range survives, although the text form of such a word is negative,
    // here -16.
    EXPECT_EQ(drum->pagesSinceCut, 0xFFFFFFF0u);
    // Reals keep three decimals in the text, which is just enough for -0.125.
    EXPECT_EQ(drum->feedPageAdjust, -0.125f);
    EXPECT_EQ(std::memcmp(drum->GetParams().GetData(), db.FindDevice("Imager (One)")->GetParams().GetData(), 28), 0);
    EXPECT_EQ(drum->LookupSetup("PSet  1", 0)->page.GetColorValues()[3], 4);
    // Storing the loaded database must give the identical text, which also covers the fields not
    // checked one by one above.
    EXPECT_EQ(test::backup_text(loaded), text);

    store_in_registry(db, "Original");
    store_in_registry(loaded, "FromText");
    const auto original = dump(std::string(test::kBase) + "\\Original");
    // Guards the comparison below, which two empty or nearly empty dumps would pass as well.
    EXPECT_GT(original.size(), 200u);
    EXPECT_EQ(dump(std::string(test::kBase) + "\\FromText"), original);
}

}  // namespace
}  // namespace vq::shell
