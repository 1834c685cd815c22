/*
 * Checks the typed registry helpers against the raw stored bytes: values written by the helpers
 * are read back raw, and raw values of chosen types and lengths are fed to the getters. The
 * helpers take a section below the base key, while the raw calls take the full key. Value getters
 * and setters return 1 or 0, the calls that open keys return platform error codes, and the
 * rectangle calls return a mask of the edges they handled.
 */
#include "shell/base/registry_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "registry_fixture.h"

namespace vq::shell {
namespace {

namespace pf = vq::platform;
using std::string_literals::operator""s;

// Spelled out here rather than taken from ShellRegBaseKey, so that a change to the base key fails
// the first test.
constexpr const char* kBase = "SOFTWARE\\Veltrane Quenbry\\Shell";

// The key of `section` below the base key.
std::string section_key(std::string_view section)
{
    std::string key = kBase;
    key += '\\';
    key += section;
    return key;
}

// The four raw bytes of a stored number in the machine's own order, for comparison with what the
// store returns. The string has a fixed length of 4, so zero bytes inside it count.
std::string dword(uint32_t value)
{
    std::string data(4, '\0');
    std::memcpy(data.data(), &value, 4);
    return data;
}

class RegistrySettingsTest : public harness::test::RegistryTest {};

TEST_F(RegistrySettingsTest, TheBaseKeyAndItsSections)
{
    EXPECT_EQ(ShellRegBaseKey(), kBase);
    // No section and the empty section both address the base key itself.
    EXPECT_EQ(ShellRegSetString(nullptr, "Configuration Server", "rip-host"), 1);
    EXPECT_EQ(ShellRegSetDWord("", "Max Held Pages", 12), 1);
    EXPECT_EQ(ShellRegSetString("Log", "Log Directory", "/var/log/rip"), 1);
    // A backslash in the section name leads to a nested key, here MainFrame below window.
    EXPECT_EQ(ShellRegSetDWord("window\\MainFrame", "Left", 5), 1);
    uint32_t type = 0;
    // The terminator is part of the stored data: nine bytes for "rip-host". The s suffix keeps
    // that NUL in the expected string, where a plain literal would end before it.
    EXPECT_EQ(get(kBase, "Configuration Server", &type), "rip-host\0"s);
    EXPECT_EQ(type, pf::REG_SZ);
    EXPECT_EQ(get(kBase, "Max Held Pages", &type), dword(12));
    EXPECT_EQ(type, pf::REG_DWORD);
    EXPECT_EQ(get(section_key("Log"), "Log Directory"), "/var/log/rip\0"s);
    EXPECT_EQ(get(section_key("window\\MainFrame"), "Left"), dword(5));

    std::string text;
    EXPECT_EQ(ShellRegGetString("", "Configuration Server", text), 1);
    EXPECT_EQ(text, "rip-host");

    pf::RegKey key;
    uint32_t disposition = 0;
    // Opening a section creates it if absent, and the disposition tells the two apart: new on this
    // call, existing on the next. Each key opened has to be closed again.
    ASSERT_EQ(ShellRegOpenKey("Alarm", &key, &disposition), pf::ERROR_SUCCESS);
    EXPECT_EQ(disposition, pf::REG_CREATED_NEW_KEY);
    pf::reg_close_key(key);
    ASSERT_EQ(ShellRegOpenKey("Alarm", &key, &disposition, true), pf::ERROR_SUCCESS);
    EXPECT_EQ(disposition, pf::REG_OPENED_EXISTING_KEY);
    pf::reg_close_key(key);
    ASSERT_EQ(ShellRegCreateSubKey("window", "Output Monitor", &key, &disposition), pf::ERROR_SUCCESS);
    EXPECT_EQ(disposition, pf::REG_CREATED_NEW_KEY);
    pf::reg_close_key(key);
    ASSERT_EQ(ShellRegOpenSubKey("window", "Output Monitor", &key), pf::ERROR_SUCCESS);
    pf::reg_close_key(key);
    // Unlike ShellRegCreateSubKey, this call does not create the key, so an absent name is an
    // error.
    EXPECT_EQ(ShellRegOpenSubKey("window", "Copy Progress", &key), pf::ERROR_FILE_NOT_FOUND);

    // This key ends in a backslash, unlike the base key, so a name can be appended directly.
    EXPECT_EQ(CRegistryRoot("Shell", ".cfg").GetCompanyKey(), "SOFTWARE\\Veltrane\\");
}

// Values of every stored type read by each getter: only the expected type counts.
TEST_F(RegistrySettingsTest, GettersTakeOnlyTheirTypeElseTheDefault)
{
    set(kBase, "Text", pf::REG_SZ, "hello\0"s);
    set(kBase, "Unterminated", pf::REG_SZ, "abc"s);
    set(kBase, "Empty", pf::REG_SZ, ""s);
    set(kBase, "Expand", pf::REG_EXPAND_SZ, "%HOME%\0"s);
    set(kBase, "Number", pf::REG_DWORD, dword(2));
    set(kBase, "Short", pf::REG_DWORD, "\x01\x02"s);
    set(kBase, "Binary", pf::REG_BINARY, dword(9));

    struct Case {
        const char* value;
        int textRead;
        std::string text;
        int numberRead;
        uint32_t number;
    };
    // Type and length both matter. Text without its NUL is still read, but zero bytes of text
    // count as no value; a REG_DWORD of two bytes is refused, and so are four bytes stored as
    // REG_BINARY.
    const Case cases[] = {
        {"Text", 1, "hello", 0, 77},
        {"Unterminated", 1, "abc", 0, 77},
        {"Empty", 0, "fallback", 0, 77},
        {"Expand", 0, "fallback", 0, 77},
        {"Number", 0, "fallback", 1, 2},
        {"Short", 0, "fallback", 0, 77},
        {"Binary", 0, "fallback", 0, 77},
        {"Missing", 0, "fallback", 0, 77},
    };
    for (const Case& c : cases) {
        // Neither "old" nor the 1 below is a stored value or a default, so a getter that left its
        // output untouched would be noticed.
        std::string text = "old";
        EXPECT_EQ(ShellRegGetString(nullptr, c.value, text, "fallback"), c.textRead) << c.value;
        EXPECT_EQ(text, c.text) << c.value;
        uint32_t number = 1;
        EXPECT_EQ(ShellRegGetDWord(nullptr, c.value, number, 77), c.numberRead) << c.value;
        EXPECT_EQ(number, c.number) << c.value;
    }

    std::string text = "old";
    EXPECT_EQ(ShellRegGetString(nullptr, "Missing", text), 0);
    EXPECT_EQ(text, "");
    int flag = 0;
    // Any flag read is reduced to 0 or 1, so callers may compare it with 1.
    EXPECT_EQ(ShellRegGetBool(nullptr, "Number", flag, 0), 1);
    EXPECT_EQ(flag, 1);  // a stored 2
    EXPECT_EQ(ShellRegGetBool(nullptr, "Missing", flag, 0), 0);
    EXPECT_EQ(flag, 0);
    // The return value tells whether a value was found, not what it is: 0 here, though the flag
    // becomes 1 from the default.
    EXPECT_EQ(ShellRegGetBool("Alarm", "Audible Alarm", flag, 1), 0);
    EXPECT_EQ(flag, 1);
    uint32_t kept = 41;
    // This getter has no default argument: the variable's own content serves as one and survives a
    // failed read.
    EXPECT_EQ(ShellRegGetDWordV(nullptr, "Missing", kept), 0);
    EXPECT_EQ(kept, 41u);
    EXPECT_EQ(ShellRegGetDWordV(nullptr, "Number", kept), 1);
    EXPECT_EQ(kept, 2u);

    // No value name: the default, and nothing written.
    EXPECT_EQ(ShellRegGetString(nullptr, nullptr, text, "d"), 0);
    EXPECT_EQ(text, "d");
    EXPECT_EQ(ShellRegSetString(nullptr, nullptr, "x"), 0);
    EXPECT_EQ(ShellRegSetDWord(nullptr, nullptr, 1), 0);
}

TEST_F(RegistrySettingsTest, StringsIntoABufferNeverOverrunIt)
{
    ASSERT_EQ(ShellRegSetString("Log", "Font Name", "Courier"), 1);
    // Exactly enough for "Courier": seven letters and the NUL.
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ShellRegGetStringBuf("Log", "Font Name", buffer, sizeof buffer, "Arial"), 1);
    EXPECT_STREQ(buffer, "Courier");
    // One byte short for the NUL: not read; the default, cut to fit.
    EXPECT_EQ(ShellRegGetStringBuf("Log", "Font Name", buffer, 7, "Helvetica"), 0);
    EXPECT_STREQ(buffer, "Helvet");
    // A single byte has room for the NUL alone, so even the default becomes an empty string.
    EXPECT_EQ(ShellRegGetStringBuf("Log", "Missing", buffer, 1, "Arial"), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(ShellRegGetStringBuf("Log", "Font Name", buffer, 0, "Arial"), 0);
}

TEST_F(RegistrySettingsTest, StringLists)
{
    const std::vector<std::string> dirs = {"/srv/pages/a", "/srv/pages/b"};
    ASSERT_EQ(ShellRegSetStringList(nullptr, "Buffer Directory", dirs), 1);
    // Each string ends with a NUL, and one more NUL closes the list.
    EXPECT_EQ(get(kBase, "Buffer Directory"), "/srv/pages/a\0/srv/pages/b\0\0"s);
    std::vector<std::string> list = {"stale"};
    EXPECT_EQ(ShellRegGetStringList(nullptr, "Buffer Directory", list), 1);
    EXPECT_EQ(list, dirs);

    ASSERT_EQ(ShellRegSetStringList(nullptr, "Exclude Files", {}), 1);
    EXPECT_EQ(get(kBase, "Exclude Files"), "\0"s);
    list = {"stale"};
    // A stored empty list is a successful read, whereas a missing value returns 0 further down.
    // Both clear the old content of the output.
    EXPECT_EQ(ShellRegGetStringList(nullptr, "Exclude Files", list), 1);
    EXPECT_TRUE(list.empty());

    set(kBase, "Zero Bytes", pf::REG_MULTI_SZ, ""s);
    list = {"stale"};
    EXPECT_EQ(ShellRegGetStringList(nullptr, "Zero Bytes", list), 1);
    EXPECT_TRUE(list.empty());

    // The list ends at the first empty string; data without a final NUL is not overrun.
    ASSERT_EQ(ShellRegSetMultiString(nullptr, "Raw", "one\0\0two\0\0", 10), 1);
    EXPECT_EQ(ShellRegGetStringList(nullptr, "Raw", list), 1);
    EXPECT_EQ(list, std::vector<std::string>{"one"});
    set(kBase, "Cut", pf::REG_MULTI_SZ, "one\0tw"s);
    EXPECT_EQ(ShellRegGetStringList(nullptr, "Cut", list), 1);
    EXPECT_EQ(list, (std::vector<std::string>{"one", "tw"}));

    list = {"stale"};
    EXPECT_EQ(ShellRegGetStringList(nullptr, "Missing", list), 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(RegistrySettingsTest, WindowRectangles)
{
    const int32_t left = -20;
    const int32_t top = 40;
    // The result has one bit for each edge: left 8, top 4, right 2, bottom 1. Left and top alone
    // give 12, all four give 15.
    EXPECT_EQ(ShellRegSaveRect("window", "Output Monitor", &left, &top, nullptr, nullptr), 12);
    const std::string key = section_key("window\\Output Monitor");
    // A negative position is stored as its unsigned 32-bit pattern, 0xFFFFFFEC for -20, and must
    // come back as -20.
    EXPECT_EQ(get(key, "Left"), dword(static_cast<uint32_t>(-20)));
    uint32_t type = 0;
    get(key, "Right", &type);
    // An edge passed as null is not written at all, so the value does not exist.
    EXPECT_EQ(type, pf::REG_NONE);

    // The 99s show that edges without a stored value keep what the caller put there, so callers
    // can preset them.
    int32_t l = 0, t = 0, r = 99, b = 99;
    EXPECT_EQ(ShellRegLoadPlacement("window", "Output Monitor", &l, &t, &r, &b), 12);
    EXPECT_EQ(l, -20);
    EXPECT_EQ(t, 40);
    EXPECT_EQ(r, 99);
    EXPECT_EQ(b, 99);

    const int32_t right = 800, bottom = 600;
    EXPECT_EQ(ShellRegSaveRect("window", "MainFrame", &left, &top, &right, &bottom), 15);
    EXPECT_EQ(ShellRegLoadPlacement("window", "MainFrame", &l, &t, &r, &b), 15);
    EXPECT_EQ(r, 800);
    EXPECT_EQ(b, 600);
    // Only the outputs given are read; a value of another type is not.
    set(section_key("window\\MainFrame"), "Top", pf::REG_SZ, "40\0"s);
    // Top now holds text and right is not asked for, which leaves left 8 + bottom 1 = 9.
    EXPECT_EQ(ShellRegLoadPlacement("window", "MainFrame", &l, &t, nullptr, &b), 9);
    EXPECT_EQ(ShellRegLoadPlacement("window", "Server Disconnected", &l, &t, &r, &b), 0);
}

}  // namespace
}  // namespace vq::shell
