/*
 * Pins down how CPSValueTree reads, writes, searches and edits PostScript-like text. Most tests
 * parse a short literal, act on the tree, and compare a compact dump or the rewritten text with an
 * exact expected string, so a change in token rules or layout shows up as a text difference.
 * Reading is tested as forgiving: at text it cannot take, the parser stops and keeps the nodes
 * read so far. Ownership is tested as well: a tree built from text or filled by Assign has its own
 * nodes, a tree built on a node pointer is a view that frees nothing, and lists from Parse are
 * released with FreeNodes.
 */
#include "shell/psvalue/ps_value_tree.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "shell/base/tests/ps_tree_samples.h"

using namespace vq::shell;
using vq::shell::test::Dump;
using vq::shell::test::DumpText;

namespace {

// Parses and writes back, which shows the writer's normal form of any accepted spelling.
std::string Rewrite(const std::string& text)
{
    CPSValueTree tree(text.c_str());
    return tree.ToString();
}

}  // namespace

TEST(PSValueTree, WritesTheConfigurationExampleByteForByte)
{
    CPSValueTree tree;
    PSValue* shell = tree.GetContainer("Shell", kPSDictionary);
    ASSERT_NE(shell, nullptr);
    tree.SetInt("LogNameMode", 1, shell);
    tree.SetString("LogDirectory", "C:\\Log", shell);
    ASSERT_NE(tree.GetContainer("CPSI", kPSDictionary), nullptr);

    // A scalar is followed by one space and each dictionary entry starts a new line, indented two
    // spaces per level. The single backslash of the value is doubled in the text. CPSI was added
    // without a parent, so it follows Shell at the top level.
    const std::string expected =
        "/Shell <<\r\n  /LogNameMode 1 \r\n  /LogDirectory (C:\\\\Log) \r\n>> /CPSI <<\r\n>> ";
    EXPECT_EQ(tree.ToString(), expected);

    CPSValueTree back(expected.c_str());
    EXPECT_EQ(Dump(back.GetRoot()), "Shell:<<LogNameMode:i1 LogDirectory:\"C:\\Log\">> CPSI:<<>>");
}

// A bad token ends the read but keeps what came before it. In "/a 1e5" the 1 is stored and the
// read stops at the e; in "/a truex /b 1" true is taken, the x stops the read and b never appears.
// A key whose value could not be read stays with a null, as in "/a .5 /b 1".
TEST(PSValueTree, ReadsTheTokenGrammar)
{
    // Integers keep the low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 turns into
    // the smallest int. Beyond the 64-bit range the largest long has 32 one bits at the low end,
    // hence -1, and the smallest has 32 zero bits, hence 0. A doubled sign still forms a number
    // token, with the value 0.
    struct Case {
        const char* text;
        const char* tree;
    } cases[] = {
        // Names in value position are strings; strings in key position are keys.
        {"/Mode /Fast", "Mode:\"Fast\""},
        {"(My Key) 5", "My Key:i5"},
        {"/a/b /c(x)", "a:\"b\" c:\"x\""},
        {"/1 2", "1:i2"},
        {"/a /b", "a:\"b\""},
        {"/a 1 /b", "a:i1 b:null"},
        {"/a true /b false /c null", "a:b1 b:b0 c:null"},
        // Numbers.
        {"/a 1.5 /b 15 /c -7 /d +7 /e -0.25", "a:r1.500 b:i15 c:i-7 d:i7 e:r-0.250"},
        {"/a +-5 /b --1.5", "a:i0 b:r0.000"},
        {"/a 2147483648 /b -2147483649 /c 4294967297", "a:i-2147483648 b:i2147483647 c:i1"},
        // Beyond a long the conversion saturates before the low 32 bits are taken.
        {"/a 99999999999999999999 /b 18446744073709551617 /c -9223372036854775809 /d 9223372036854775807",
         "a:i-1 b:i-1 c:i0 d:i-1"},
        {"/a 1e5", "a:i1"},
        {"/a 1. /b 2", "a:i1"},
        {"/a .5 /b 1", "a:null"},
        {"/a - /b 1", "a:null"},
        {"/a 123456789012345678901234567890123456789012.5", "a:rinf"},
        // Pairs: arrays of exactly two integers, reals or nulls.
        {"/a [ 1 2 ]", "a:p(1.000,2.000)"},
        {"/a [ null null ] /b [1.5 -2]", "a:p(0.000,0.000) b:p(1.500,-2.000)"},
        {"/a [ 1 2 3 ] /b [ (a) 1 ] /c [ true 1 ]", "a:[i1 i2 i3] b:[\"a\" i1] c:[b1 i1]"},
        {"/a [ [ 1 2 ] 3 ] /b [ /x 4 ] /c [ ]", "a:[p(1.000,2.000) i3] b:[\"x\" i4] c:[]"},
        // Closers, comments, white space, keyless values.
        {"/a [ 1 2 3 >> /b 3", "a:[i1 i2 i3] b:i3"},
        {"/d << /x 1 ] /b 2", "d:<<x:i1>> b:i2"},
        {"/a 1 >> /b 2", "a:i1"},
        {"/a % comment\r\n 5 %last", "a:i5"},
        {"\t/a\f1\r\n/b\n2", "a:i1 b:i2"},
        {"5 6 /k 7", "i6 k:i7"},
        {"/d << /e << >> /f [ << /g 1 >> ] >>", "d:<<e:<<>> f:[<<g:i1>>]>>"},
        {"/a 1 /b { 2 }", "a:i1 b:null"},
        {"/a truex /b 1", "a:b1"},
        // Text that is no token ends the read.
        {"\xEF\xBB\xBF/a 1", ""},
        {"/ /a 1", ""},
        {"/a 1 <x /b 2", "a:i1"},
    };
    // The structure rows show that either closer ends either container, and that a closer at the
    // top level ends the whole read. Of two values in a row without a key, only the last stays: "5
    // 6 /k 7" gives 6 and then k.
    for (const Case& c : cases)
        EXPECT_EQ(DumpText(c.text), c.tree) << c.text;
}

TEST(PSValueTree, ReadsStringEscapes)
{
    // Octal escapes take exactly three digits: \101 is 65, and \501 is 321, which modulo 256 is 65
    // again. An escaped line break is dropped, but only one character of it: after a backslash, CR
    // LF loses the CR and keeps the LF, so the value still contains a line feed.
    struct Case {
        const char* text;
        std::string value;
    } cases[] = {
        {"/s (a\\(b\\)c)", "a(b)c"},
        {"/s (\\101)", "A"},
        {"/s (\\501)", "A"},  // modulo 256
        {"/s (\\12x)", "12x"},  // fewer than three octal digits: the character itself
        {"/s (x\\\r\ny)", "x\ny"},
        {"/s (x\\\ny)", "xy"},
        {"/s (x\\\rz)", "xz"},
        {"/s (\\b\\f\\n\\r\\t\\q\\\\)", "\b\f\n\r\tq\\"},
        {"/s (a(b)", "a(b"},  // parentheses do not nest
        {"/s (ab\\000cd)", "ab"},
        {"/s ()", ""},
        {"/s (\x01\xff\x7f)", "\x01\xff\x7f"},
    };
    for (const Case& c : cases) {
        CPSValueTree tree(c.text);
        const char* value = nullptr;
        ASSERT_EQ(tree.GetString("s", value), 1) << c.text;
        // Both sides are built as C strings, so a value ends at its first 0 byte: ab\000cd
        // compares as "ab".
        EXPECT_EQ(std::string(value), c.value) << c.text;
    }
    // An unterminated string is no token.
    EXPECT_EQ(DumpText("/a 1 /s (abc"), "a:i1 s:null");
    // Here the text ends right after the backslash, so the escape has no character to take and the
    // string still counts as unterminated.
    EXPECT_EQ(DumpText("/a 1 /s (abc\\"), "a:i1 s:null");
    // A string after its 0 byte still ends at its own parenthesis.
    EXPECT_EQ(DumpText("/s (a\\000b) /t 1"), "s:\"a\" t:i1");
}

TEST(PSValueTree, BoundsNestingAndTokenLength)
{
    const int depth = CPSValueTree::kMaxDepth;
    // Ten more brackets than allowed. The arrays opened before the limit stay in the tree, which
    // is why the count below is exactly kMaxDepth and not 0.
    std::string deep = "/a " + std::string(static_cast<size_t>(depth) + 10, '[') + " 1" +
                       std::string(static_cast<size_t>(depth) + 10, ']') + " /b 2";
    CPSValueTree tree(deep.c_str());
    int levels = 0;
    for (const PSValue* v = tree.GetRoot(); v && v->kind == kPSArray; v = v->value.children)
        ++levels;
    EXPECT_EQ(levels, depth);
    int32_t b = 0;
    EXPECT_EQ(tree.GetInt("b", b), 0);  // the read ended at the first "[" too deep

    // The limit is inclusive: a string of exactly kMaxTokenBytes is read whole, and finding b
    // after it shows that the read went on.
    std::string at_limit = "/s (" + std::string(CPSValueTree::kMaxTokenBytes, 'x') + ") /b 2";
    CPSValueTree fits(at_limit.c_str());
    const char* s = nullptr;
    ASSERT_EQ(fits.GetString("s", s), 1);
    EXPECT_EQ(std::strlen(s), CPSValueTree::kMaxTokenBytes);
    EXPECT_EQ(fits.GetInt("b", b), 1);

    std::string over = "/a 1 /s (" + std::string(CPSValueTree::kMaxTokenBytes + 1, 'x') + ") /b 2";
    EXPECT_EQ(DumpText(over.c_str()), "a:i1 s:null");
    // One byte too many in a key leaves no node at all, while the overlong string above leaves its
    // key with a null, because that key had already been read.
    std::string long_name = "/a 1 /" + std::string(CPSValueTree::kMaxTokenBytes + 1, 'n') + " 2 /b 3";
    EXPECT_EQ(DumpText(long_name.c_str()), "a:i1");
}

TEST(PSValueTree, ParseReportsCountNumbersAndPosition)
{
    const char* text = "1 2.5 null ] /rest";
    const char* pos = text;
    int count = 0;
    bool numeric = false;
    // Parse moves pos behind the closer that ended the list, so the caller can go on from there.
    // It reports three numeric elements, with the null counted as a number; count and numeric
    // together are what tells a pair from an array. The returned list belongs to the caller.
    PSValue* list = CPSValueTree::Parse(pos, kPSArrayContext, &count, &numeric);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(numeric);
    EXPECT_STREQ(pos, " /rest");
    CPSValueTree::FreeNodes(list);

    pos = "(a) 1";
    // Without a closer the list ends at the terminating 0, and pos stays on it. numeric is still
    // true from the first call, so the check below shows that Parse also resets it.
    list = CPSValueTree::Parse(pos, kPSArrayContext, &count, &numeric);
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(numeric);
    EXPECT_EQ(*pos, '\0');
    CPSValueTree::FreeNodes(list);
}

TEST(PSValueTree, WritesEveryKind)
{
    // Reals lose precision twice: 16777217 has no exact float and becomes 16777216, and -0.0001 is
    // cut to three decimals but keeps its sign. In strings, line feed, byte 1 and byte 200 become
    // octal escapes, while byte 127 is written as it is.
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {"/a 1 /b -2", "/a 1 /b -2 "},
        {"/a 1.5 /b -0.0001 /c 16777217.0", "/a 1.500 /b -0.000 /c 16777216.000 "},
        {"/a true /b false /c null", "/a true /b false /c null "},
        {"/a [1 2] /b [] /c [1 (x) [2 3 4]]", "/a [ 1.000 2.000 ] /b [ ] /c [ 1 (x) [ 2 3 4 ] ] "},
        {"/d << /e << >> >>", "/d <<\r\n  /e <<\r\n  >> \r\n>> "},
        {"/a [ << /x 1 >> ]", "/a [ <<\r\n  /x 1 \r\n>> ] "},
        {"/d << /e [ 1 2 3 ] /f << /g (h) >> >>",
         "/d <<\r\n  /e [ 1 2 3 ] \r\n  /f <<\r\n    /g (h) \r\n  >> \r\n>> "},
        {"/s (\\012\\310\x7f\\(\\)\\\\ \x01)", "/s (\\012\\310\x7f\\(\\)\\\\ \\001) "},
        // Keys that would end a name are written in parentheses.
        {"(a b) 1 (a/b) 2 (a%b) 3", "(a b) 1 (a/b) 2 (a%b) 3 "},
        {"(a[b]<c>{d}\\(e\\)) 1", "(a\\[b\\]\\<c\\>\\{d\\}\\(e\\)) 1 "},
        {"(a\\bb) 1 (x\\ty) 2", "(a\bb) 1 (x\ty) 2 "},
        {"/a\\b 1", "/a\\b 1 "},
        {"5", "5 "},
        {"() 5", "5 "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rewrite(c.text), c.written) << c.text;

    // Keys with a character that ends a name, or empty, read back unchanged.
    for (const char* key : {"My Key", "a/b", "50%", "x\\y(z)", "[<{", "\b", ""}) {
        std::string text;
        CPSValueTree::WriteKey(text, key);
        text += " 1";
        CPSValueTree tree(text.c_str());
        int32_t value = 0;
        EXPECT_EQ(tree.GetInt(key, value), 1) << text;
    }
}

// Text such as "inf" is no token and would end the read, losing every later value. Infinities are
// therefore written as the largest finite floats and NaN as 0; the integer added last shows that
// the reader gets past all three.
TEST(PSValueTree, WritesNonFiniteRealsAsReadableNumbers)
{
    CPSValueTree tree;
    tree.SetReal("inf", std::numeric_limits<float>::infinity());
    tree.SetReal("ninf", -std::numeric_limits<float>::infinity());
    tree.SetReal("nan", std::numeric_limits<float>::quiet_NaN());
    tree.SetInt("after", 3);
    // The string from ToString is gone after this statement, yet the tree is queried below, so its
    // keys and values must be its own copies and not pointers into the text.
    CPSValueTree back(tree.ToString().c_str());
    float value = 0;
    ASSERT_EQ(back.GetReal("inf", value), 1);
    EXPECT_EQ(value, FLT_MAX);
    ASSERT_EQ(back.GetReal("ninf", value), 1);
    EXPECT_EQ(value, -FLT_MAX);
    ASSERT_EQ(back.GetReal("nan", value), 1);
    EXPECT_EQ(value, 0.0f);
    int32_t after = 0;
    EXPECT_EQ(back.GetInt("after", after), 1);
}

TEST(PSValueTree, RandomTreesSurviveTheirText)
{
    // Fixed seeds make a failure repeatable with the same standard library, and the seed in each
    // message tells which tree to rebuild.
    for (unsigned seed = 1; seed <= 200; ++seed) {
        vq::shell::test::TreeGenerator generator(seed);
        CPSValueTree tree;
        generator.Fill(tree, nullptr, 0);
        std::string text = tree.ToString();
        const char* pos = text.c_str();
        PSValue* list = CPSValueTree::Parse(pos, kPSDictionaryContext);
        EXPECT_EQ(*pos, '\0') << "seed " << seed;  // the whole text is read
        // back is only a view of list. It is destroyed after FreeNodes has released the nodes,
        // which works because a view does not touch them when it goes away.
        CPSValueTree back(list);
        // Reals come back rounded to three decimals; everything else unchanged.
        EXPECT_EQ(Dump(back.GetRoot()), Dump(tree.GetRoot())) << "seed " << seed;
        std::string again;
        // Writing the reread list must give the same text again, since the rounding to three
        // decimals has already happened: -0.0004 is written as -0.000, reads as negative zero and
        // is written as -0.000 once more.
        CPSValueTree::Write(again, list, 0);
        EXPECT_EQ(again, text) << "seed " << seed;
        CPSValueTree::FreeNodes(list);
    }
}

// Positions count from 0 over all nodes of a list, whatever their keys. When both key and position
// are given, the node at that position must also have that key; with a null key and a position,
// the position alone picks the element.
TEST(PSValueTree, FindsByKeyAndPosition)
{
    CPSValueTree tree("/a 1 /b 2 /a 3 0 7 /c [ 10 20 30 ]");
    int32_t value = 0;
    EXPECT_EQ(tree.GetInt("a", value), 1);
    EXPECT_EQ(value, 1);  // the first of duplicate keys
    EXPECT_EQ(tree.GetInt(nullptr, value), 1);
    EXPECT_EQ(value, 7);  // the first node without key
    EXPECT_EQ(tree.GetInt("a", value, nullptr, 2), 1);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(tree.GetInt("b", value, nullptr, 2), 0);  // the node at 2 has another key
    EXPECT_EQ(tree.GetInt("A", value), 0);  // keys are case-sensitive

    PSValue* c = tree.Find("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(tree.GetInt(nullptr, value, c, 1), 1);
    EXPECT_EQ(value, 20);
    // An array of three ends at position 2, so position 3 fails instead of wrapping or returning
    // the last element.
    EXPECT_EQ(tree.GetInt(nullptr, value, c, 3), 0);
    EXPECT_EQ(tree.Find("x", c), nullptr);
    PSValue* a = tree.Find("a");
    EXPECT_EQ(tree.Find(nullptr, a), nullptr);  // a parent that is no container
}

TEST(PSValueTree, GettersTakeOnlyTheirKind)
{
    // One value of each main kind. The variables below start with values that differ from the
    // stored ones, so a getter that wrote its output before failing would be noticed.
    CPSValueTree tree("/b true /i 5 /r 2.5 /s (text) /n null /d << >>");
    int flag = 7;
    int32_t i = 7;
    float r = 7;
    const char* s = "untouched";
    EXPECT_EQ(tree.GetBool("i", flag), 0);
    // A real is refused rather than rounded to an integer; the conversion works only the other
    // way, from integer to real.
    EXPECT_EQ(tree.GetInt("r", i), 0);
    EXPECT_EQ(tree.GetReal("s", r), 0);
    EXPECT_EQ(tree.GetString("n", s), 0);
    EXPECT_EQ(tree.GetInt("missing", i), 0);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(r, 7);
    EXPECT_STREQ(s, "untouched");

    EXPECT_EQ(tree.GetBool("b", flag), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(tree.GetReal("i", r), 1);  // an integer is taken as a real
    EXPECT_EQ(r, 5.0f);
    EXPECT_EQ(tree.GetReal("r", r), 1);
    EXPECT_EQ(r, 2.5f);
    EXPECT_EQ(tree.GetString("s", s), 1);
    EXPECT_STREQ(s, "text");
}

TEST(PSValueTree, SettersReplaceOrInsert)
{
    CPSValueTree tree("/keep 1 /d << /x 1 >> /s (same) /arr [ 1 2 ]");
    // A new key goes to the end; known keys keep their place and take the new kind.
    tree.SetReal("new", 1.25f);
    // Changing the kind drops the old content: the dictionary's child x is gone, while the node
    // keeps its place between keep and s.
    tree.SetString("d", "was a dictionary");
    tree.SetBool("keep", 1);
    EXPECT_EQ(Dump(tree.GetRoot()),
              "keep:b1 d:\"was a dictionary\" s:\"same\" arr:p(1.000,2.000) new:r1.250");

    const char* before = nullptr;
    // The pointer belongs to the tree, so comparing addresses before and after tells whether the
    // string was allocated anew, not just whether the text is equal.
    tree.GetString("s", before);
    tree.SetString("s", "same");
    const char* after = nullptr;
    tree.GetString("s", after);
    EXPECT_EQ(before, after);  // an equal string stays untouched
    // A null string is stored as an empty one.
    tree.SetString("s", nullptr);
    tree.GetString("s", after);
    EXPECT_STREQ(after, "");

    // Elements by position: an index inside replaces, the index past the end appends,
    // a key inside an array inserts a keyless element before that position.
    CPSValueTree list("/c [ 1 2 ]");
    // "[ 1 2 ]" was read as a pair, which is not a container and could not take elements. NewArray
    // puts an empty array in its place, and that array stays an array even while it holds exactly
    // two integers.
    PSValue* c = list.NewArray("c");
    list.SetInt(nullptr, 1, c, 0);
    list.SetInt(nullptr, 2, c, 1);
    list.SetInt(nullptr, 3, c, 2);
    EXPECT_EQ(Dump(list.GetRoot()), "c:[i1 i2 i3]");
    list.SetInt(nullptr, 10, c, 0);
    EXPECT_EQ(Dump(list.GetRoot()), "c:[i10 i2 i3]");
    // At position 1, in front of i2, the 9 goes in and the later elements move up. The key "k" is
    // dropped, since array elements have none.
    list.SetInt("k", 9, c, 1);
    EXPECT_EQ(Dump(list.GetRoot()), "c:[i10 i9 i2 i3]");
    list.SetInt("k", 8, c, 0);
    EXPECT_EQ(Dump(list.GetRoot()), "c:[i8 i10 i9 i2 i3]");

    // After the insertion at position 0 this is the integer 8, so it cannot take children.
    PSValue* leaf = list.Find(nullptr, c, 0);
    EXPECT_EQ(list.SetInt("x", 1, leaf), 0);  // a parent that is no container
}

TEST(PSValueTree, RemovesAndAppends)
{
    CPSValueTree tree("/a 1 /b 2 /c 3 /b 4");
    // Only the first node of a repeated key goes, so b:i4 remains until the second call.
    EXPECT_EQ(tree.Remove("b"), 1);
    EXPECT_EQ(Dump(tree.GetRoot()), "a:i1 c:i3 b:i4");
    EXPECT_EQ(tree.Remove("a"), 1);
    EXPECT_EQ(tree.Remove("b"), 1);
    EXPECT_EQ(tree.Remove("zz"), 0);
    EXPECT_EQ(Dump(tree.GetRoot()), "c:i3");

    CPSValueTree other("/x << /y 1 >> /z (q)");
    PSValue* d = tree.GetContainer("d", kPSDictionary);
    // Appending to d and then to the root copies the same source list twice. Keys are not matched
    // against existing ones, and a parent that is not a container is refused with 0.
    EXPECT_EQ(tree.AppendNodes(d, other.GetRoot()), 1);
    EXPECT_EQ(tree.AppendNodes(nullptr, other.GetRoot()), 1);
    EXPECT_EQ(tree.AppendNodes(tree.Find("c"), other.GetRoot()), 0);
    other.Clear();  // the appended nodes are copies
    EXPECT_EQ(Dump(tree.GetRoot()), "c:i3 d:<<x:<<y:i1>> z:\"q\">> x:<<y:i1>> z:\"q\"");

    PSValue* node = tree.AddValue("n", nullptr, kPSString);
    ASSERT_NE(node, nullptr);
    // A new string node starts with an empty string and not a null pointer, so code that reads
    // value.string, such as Dump, works on it at once.
    EXPECT_STREQ(node->value.string, "");
    EXPECT_EQ(tree.AddValue("n", tree.Find("c"), kPSInteger), nullptr);

    // NewArray replaces every value of its key.
    CPSValueTree arrays("/l 1 /m 2 /l (x)");
    arrays.NewArray("l");
    EXPECT_EQ(Dump(arrays.GetRoot()), "m:i2 l:[]");
}

TEST(PSValueTree, FindsContainersByPath)
{
    // Keys repeat on purpose. The integer under Shell is passed over because a path step accepts
    // containers only, and of the two CPSI containers the first, an empty array, is taken.
    CPSValueTree tree("/Shell 5 /Shell << /Log 1 /CPSI [ ] /CPSI << /BufferParams << /x 1 >> >> >>");
    PSValue* params = tree.FindPath("Shell\\CPSI");
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->kind, kPSArray);  // the first container of that key
    EXPECT_EQ(tree.FindPath("Shell\\Log"), nullptr);  // not a container
    // The search does not go back to try the second CPSI, which does hold BufferParams: the first
    // match decides each step.
    EXPECT_EQ(tree.FindPath("Shell\\CPSI\\BufferParams"), nullptr);
    EXPECT_EQ(tree.FindPath("Nothing"), nullptr);
    EXPECT_EQ(tree.FindPath(""), nullptr);
    PSValue* shell = tree.FindPath("Shell");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->kind, kPSDictionary);

    // SplitPath advances the pointer it is given by one part per call. After the last part it
    // returns no value rather than an empty string, so a loop over the parts can tell the end from
    // an empty part.
    const char* path = "a\\b\\c";
    EXPECT_EQ(CPSValueTree::SplitPath(path), "a");
    EXPECT_EQ(CPSValueTree::SplitPath(path), "b");
    EXPECT_EQ(CPSValueTree::SplitPath(path), "c");
    EXPECT_EQ(CPSValueTree::SplitPath(path), std::nullopt);
}

TEST(PSValueTree, GetContainerAddsOrConverts)
{
    CPSValueTree tree("/Shell << /CPSI [ 1 2 3 ] /x 1 >>");
    PSValue* shell = tree.GetContainer("Shell", kPSDictionary);
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell, tree.FindPath("Shell"));
    // An existing array under the requested key is converted where it stands: it stays in front of
    // x and loses its elements. A missing key, such as List below, is added at the end.
    PSValue* cpsi = tree.GetContainer("CPSI", kPSDictionary, shell);
    ASSERT_NE(cpsi, nullptr);
    EXPECT_EQ(cpsi->kind, kPSDictionary);
    EXPECT_EQ(cpsi->value.children, nullptr);  // the array's elements are gone
    PSValue* list = tree.GetContainer("List", kPSArray, shell);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Dump(tree.GetRoot()), "Shell:<<CPSI:<<>> x:i1 List:[]>>");
    // Only container kinds are accepted. The request fails and leaves the integer x as it was.
    EXPECT_EQ(tree.GetContainer("x", kPSString, shell), nullptr);
}

TEST(PSValueTree, CopiesAndViews)
{
    CPSValueTree original("/a << /b [ (c) 1 2 ] >> /d 1.5");
    CPSValueTree copy;
    copy.Assign(original);
    // Replacing the source afterwards shows that Assign copied the nodes at every level, including
    // the string inside the nested array.
    original.SetText("/other 1");
    EXPECT_EQ(Dump(copy.GetRoot()), "a:<<b:[\"c\" i1 i2]>> d:r1.500");
    // Assigning a tree to itself must leave it intact; clearing the target before copying would
    // lose every node.
    copy.Assign(copy);
    EXPECT_EQ(Dump(copy.GetRoot()), "a:<<b:[\"c\" i1 i2]>> d:r1.500");

    {
        CPSValueTree view(copy.GetRoot());
        view.SetInt("d", 2);  // edits reach the viewed nodes
    }  // the view frees nothing
    int32_t d = 0;
    EXPECT_EQ(copy.GetInt("d", d), 1);
    EXPECT_EQ(d, 2);

    CPSValueTree from_view;
    CPSValueTree view(copy.GetRoot());
    // Assigning from a view makes copies that from_view owns, so they survive when the real owner
    // is cleared. From then on view points at released nodes and must not be used, though its
    // destruction is harmless.
    from_view.Assign(view);
    copy.Clear();
    EXPECT_EQ(copy.GetRoot(), nullptr);
    EXPECT_EQ(Dump(from_view.GetRoot()), "a:<<b:[\"c\" i1 i2]>> d:i2");

    // The cast selects the constructor that takes text; a bare nullptr would fit the one taking a
    // node pointer just as well. A null text gives an empty tree, both here and in SetText.
    CPSValueTree empty(static_cast<const char*>(nullptr));
    EXPECT_EQ(empty.ToString(), "");
    empty.SetText(nullptr);
    EXPECT_EQ(empty.GetRoot(), nullptr);
}
