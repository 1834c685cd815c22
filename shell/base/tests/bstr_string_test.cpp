/*
 * Tests the BSTR-backed string class CBStr and the system error texts. The CBStr cases go from
 * construction and conversion through sharing, cutting, comparing and formatting to out-parameters
 * and use by several threads. Many checks compare BSTR pointers, not text, because sharing and
 * ownership are part of what the class promises. The error-text tests use codes with fixed
 * wording, and one of them depends on the order of its calls.
 */
#include "shell/base/bstr_string.h"

#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vq::shell;
using namespace vq::platform;

TEST(CBStr, ConstructsFromEachSource)
{
    EXPECT_STREQ(CBStr(), "");
    EXPECT_NE(CBStr().GetBSTR(), nullptr);
    EXPECT_STREQ(CBStr("text"), "text");
    // A null source keeps a null BSTR but still reads as "", while a default-constructed string
    // holds a real, empty BSTR.
    EXPECT_EQ(CBStr(static_cast<const char*>(nullptr)).GetBSTR(), nullptr);
    EXPECT_STREQ(CBStr(static_cast<const char*>(nullptr)), "");
    EXPECT_STREQ(CBStr(u"wide"), "wide");
    EXPECT_STREQ(CBStr('x', 3), "xxx");
    EXPECT_STREQ(CBStr('x', 0), "");

    // Non-ASCII text goes through UTF-8: five characters, six bytes.
    CBStr accented("caf\xC3\xA9s");
    EXPECT_EQ(accented.GetLength(), 5);
    EXPECT_EQ(std::u16string(accented.GetBSTR()), u"caf\u00E9s");

    // A copied BSTR keeps every byte, an attached one is owned.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    // The flag chooses between copying and taking over. The copy leaves odd with the test; the
    // attached string below then owns it, so the test never frees it itself.
    CBStr copy(odd, true);
    EXPECT_NE(copy.GetBSTR(), odd);
    EXPECT_EQ(SysStringByteLen(copy.GetBSTR()), 3u);
    CBStr attached(odd, false);
    EXPECT_EQ(attached.GetBSTR(), odd);
}

TEST(CBStr, ConvertsVariants)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"from variant");
    EXPECT_STREQ(CBStr(v), "from variant");
    // Frees the string the variant owns. The types set by hand below hold plain values and need no
    // clearing.
    VariantClear(&v);

    v.vt = VT_NULL;
    EXPECT_STREQ(CBStr(v), "");
    v.vt = VT_I4;
    v.lVal = -42;
    EXPECT_STREQ(CBStr(v), "-42");
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    // VARIANT_TRUE is -1, and the conversion prints that number, not a word.
    EXPECT_STREQ(CBStr(v), "-1");

    v.vt = VT_ERROR;
    v.scode = E_FAIL;
    try {
        CBStr s(v);
        FAIL() << "no error raised";
    } catch (const ComError& e) {
        // The error is about the failed conversion and does not pass on the E_FAIL stored in the
        // variant.
        EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
    }
}

TEST(CBStr, CopiesShareTheText)
{
    CBStr a("shared");
    CBStr b(a);
    EXPECT_EQ(a.GetBSTR(), b.GetBSTR());
    EXPECT_EQ(a.Left(6).GetBSTR(), a.GetBSTR());  // the whole string is shared, not copied
    // Left limits a count past the end to the whole string, whereas Mid below gives "" when start
    // plus count runs past it.
    EXPECT_EQ(a.Left(10).GetBSTR(), a.GetBSTR());
    b.TrimLeft();  // nothing to trim
    EXPECT_EQ(a.GetBSTR(), b.GetBSTR());
    CBStr c;
    c = a;
    // Giving a new text must detach it from the shared one, so c keeps "shared".
    a = CBStr("other");
    EXPECT_STREQ(c, "shared");
    EXPECT_STREQ(a, "other");
}

TEST(CBStr, CutsSubstrings)
{
    CBStr s("abcde");
    struct Case {
        int start;
        int count;
        const char* result;
    } mids[] = {{2, 3, "cde"}, {2, 4, ""}, {0, 5, "abcde"}, {-1, 2, ""}, {1, 0, ""}, {4, 1, "e"}};
    // From start 2 of five characters, 3 fit and 4 do not: the result is empty, not shortened.
    for (const Case& c : mids)
        EXPECT_STREQ(s.Mid(c.start, c.count), c.result) << c.start << "," << c.count;
    EXPECT_STREQ(s.Mid(3), "de");
    EXPECT_STREQ(s.Mid(5), "");
    EXPECT_STREQ(s.Mid(-1), "");
    EXPECT_STREQ(s.Left(2), "ab");
    EXPECT_STREQ(s.Left(0), "");
    EXPECT_STREQ(CBStr("key=value").SpanExcluding("=;"), "key");
    EXPECT_STREQ(CBStr("novalue").SpanExcluding("="), "novalue");

    // A cut never ends inside a multi-byte character.
    CBStr wide("a\xC3\xA9z\xC3\xA9!");  // 5 characters, 7 bytes
    // Counts are in UTF-8 bytes: two bytes cover the "a" and half of the next character, and that
    // half is dropped. Mid(3, 2) drops the half after "z" in the same way.
    EXPECT_STREQ(wide.Left(2), "a");
    EXPECT_STREQ(wide.Mid(0, 3), "a\xC3\xA9");
    EXPECT_STREQ(wide.Mid(3, 2), "z");

    CBStr padded(" \t text \r\n");
    padded.TrimLeft();
    EXPECT_STREQ(padded, "text \r\n");
    padded.TrimRight();
    EXPECT_STREQ(padded, "text");
    CBStr blank("   ");
    blank.TrimRight();
    EXPECT_STREQ(blank, "");
}

TEST(CBStr, ComparesAndFinds)
{
    CBStr s("Hello");
    EXPECT_EQ(s.Compare("Hello"), 0);
    // Case counts: "H" (0x48) sorts before "h" (0x68). The results are exactly -1, 0 and 1.
    EXPECT_EQ(s.Compare("hello"), -1);
    EXPECT_EQ(s.Compare("Hell"), 1);
    EXPECT_EQ(s.Compare("Hello\xC3\xA9"), -1);
    EXPECT_EQ(s.CompareNoCase("hELLO"), 0);
    EXPECT_EQ(s.CompareNoCase("help"), -1);
    EXPECT_EQ(s.CompareNoCase("HELL"), 1);
    EXPECT_EQ(s.Find('l'), 2);
    EXPECT_EQ(s.Find('z'), -1);
    // The terminating NUL does not count as part of the text, unlike with strchr.
    EXPECT_EQ(s.Find('\0'), -1);
}

TEST(CBStr, Formats)
{
    CBStr s;
    s.Format("%s=%d [0x%08X]", "code", 42, 0xBEEFu);
    EXPECT_STREQ(s, "code=42 [0x0000BEEF]");

    // Longer than the first buffer of 5120 bytes: the buffer grows until it fits.
    for (size_t length : {5119u, 5120u, 20000u}) {
        // With its NUL, 5119 characters just fill the first buffer, 5120 are one byte too many,
        // and 20000 need far more.
        std::string big(length, 'y');
        s.Format("%s", big.c_str());
        EXPECT_EQ(std::string(s), big) << length;
    }

    CBStr loaded("unchanged");
    loaded.FormatLoad(1, 5);  // no such string
    EXPECT_STREQ(loaded, "unchanged");
}

TEST(CBStr, TakesOutParameters)
{
    CBStr s("before");
    // The callee fills a separate slot that starts out null; the string itself changes when
    // TakeOutParam moves the text in.
    BSTR* slot = s.GetOutParam();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, nullptr);
    *slot = SysAllocString(u"filled by callee");
    s.TakeOutParam();
    EXPECT_STREQ(s, "filled by callee");

    s.GetOutParam();
    s.TakeOutParam(false);  // nothing in the slot: unchanged
    EXPECT_STREQ(s, "filled by callee");
    // With true, an empty slot clears the string instead of leaving it unchanged.
    s.TakeOutParam(true);
    EXPECT_STREQ(s, "");

    // A slot that is filled and then filled again frees its first text.
    *s.GetOutParam() = SysAllocString(u"first");
    *s.GetOutParam() = SysAllocString(u"second");
    s.TakeOutParam();
    EXPECT_STREQ(s, "second");
    *s.GetOutParam() = SysAllocString(u"left in the slot");  // freed by the destructor
}

TEST(CBStr, ErrorTexts)
{
    // Dispatch numbers count from 0x80040200: 0x8004FFFF gives 0xFFFF - 0x200 = 65023. The base
    // itself would be number 0 and is reported as unknown, with its hex digits not padded.
    struct Case {
        HRESULT hr;
        const char* text;
    } cases[] = {
        {E_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
        {E_FAIL, "Unspecified error"},
        {make_hresult(0x80040201), "IDispatch error #1"},
        {make_hresult(0x8004FFFF), "IDispatch error #65023"},
        {make_hresult(0x80040200), "Unknown error 0x80040200"},
        {make_hresult(0x80050000), "Unknown error 0x80050000"},
        {make_hresult(0x12345), "Unknown error 0x12345"},
    };
    for (const Case& c : cases) {
        CBStr s;
        s.SetErrorText(c.hr);
        EXPECT_STREQ(s, c.text) << std::hex << c.hr;
    }
}

TEST(GetSystemErrorText, GivesTheTextAndTheCode)
{
    EXPECT_EQ(GetSystemErrorText(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified. [0x00000002]");
    EXPECT_EQ(GetSystemErrorText(0x8007000E),
              "Not enough storage is available to complete this operation. [0x8007000e]");
    EXPECT_EQ(GetSystemErrorText(0x1234567), "Unknown System Error 0x01234567");
}

// A code made from an errno it shares with others: the system's words for that errno, the code kept.
TEST(GetSystemErrorText, SaysTheSystemsWordsForTheErrnoBehindTheCode)
{
    ASSERT_EQ(vq::platform::win32_error_from_errno(EROFS), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetSystemErrorText(ERROR_ACCESS_DENIED), "Read-only file system [0x00000005]");
    // Converting EACCES replaces the remembered EROFS, so the same code goes back to its usual
    // text. The order of the two halves matters.
    vq::platform::win32_error_from_errno(EACCES);
    EXPECT_EQ(GetSystemErrorText(ERROR_ACCESS_DENIED), "Access is denied. [0x00000005]");
}

TEST(CBStr, MakesTheAnsiCopyOnceForAllThreads)
{
    // A race may not show up in a single run, so the test repeats it with a fresh string each
    // time.
    for (int round = 0; round < 20; ++round) {
        CBStr shared(u"a text shared by several threads \u00E9");
        std::vector<const char*> seen(8);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&shared, &seen, i] {
                // Each thread converts through its own copy, yet they share one text. The pointers
                // stay valid after the copies are gone because shared outlives the threads.
                CBStr mine(shared);
                seen[i] = mine.GetAnsi();
            });
        for (auto& t : threads)
            t.join();
        // Eight equal pointers mean that one conversion served all threads; the joins above make
        // seen ready to read.
        std::set<const char*> distinct(seen.begin(), seen.end());
        ASSERT_EQ(distinct.size(), 1u);
        EXPECT_STREQ(*distinct.begin(), "a text shared by several threads \xC3\xA9");
    }
}
