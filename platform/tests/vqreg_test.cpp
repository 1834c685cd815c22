/*
 * Tests the text form of registry trees and the command-line program that reads and writes it. The
 * first tests call the export, parse, format and import functions in process and compare whole
 * texts, so any loss on the way shows as a difference. The later ones run the built program
 * through a shell and check its exit code and output. Both sides find the store through
 * VQ_REGISTRY, which the fixture points at a file in a temporary folder and which the child
 * process inherits.
 */
#include "platform/tools/vqreg/reg_text.h"

#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "platform/tests/vqreg_program.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace vq::platform;
using vq::platform::test::TempDir;
using namespace std::string_literals;

namespace {

class Vqreg : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", db_.c_str(), 1);
        // A store already open would keep serving the old file, so it is closed once the variable
        // has changed.
        registry_close_store();
    }
    void TearDown() override { registry_close_store(); }

    // Writes the bytes exactly as given and adds no NUL, so callers spell out the terminator and
    // can also store strings that lack one.
    void set(std::string_view path, std::string_view name, uint32_t type, const std::string& data)
    {
        RegKey key;
        ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        ASSERT_EQ(reg_set_value(key, name, type, data.data(), static_cast<uint32_t>(data.size())), ERROR_SUCCESS);
        reg_close_key(key);
    }
    // Uses EXPECT because ASSERT needs a function that returns void; after a failure the text of
    // whatever was collected is still returned.
    std::string exported(std::string_view path)
    {
        RegText tree;
        EXPECT_EQ(export_key(path, &tree), ERROR_SUCCESS);
        return format_reg_text(tree);
    }

    // Must stay declared before db_, whose initialiser uses it.
    TempDir dir_;
    std::filesystem::path db_ = dir_ / "registry.db";
};

TEST_F(Vqreg, ExportThenImportGivesTheSameTree)
{
    // The values below are ones a text form could easily lose: quotes, control characters, missing
    // or inner NULs, a two-byte dword, empty data and an unknown type. The s suffix keeps NULs, so
    // "a\0b\0"s is four bytes where a plain literal would stop after the first.
    const std::string base = "SOFTWARE\\Veltrane Quenbry\\Shell";
    set(base, "", REG_SZ, "default value\0"s);
    set(base, "Units", REG_SZ, "Inches\0"s);
    set(base, "Quote \"and\" back\\slash", REG_SZ, "line\r\nbreak\ttab \x01 ü\0"s);
    set(base, "No terminator", REG_SZ, "raw"s);
    set(base, "Inner NUL", REG_SZ, "a\0b\0"s);
    set(base, "Count", REG_DWORD, "\x1A\0\0\x80"s);
    set(base, "Short dword", REG_DWORD, "\x01\x02"s);
    set(base, "Engine 1", REG_MULTI_SZ, "Plugin\0Plugin\0\0"s);
    set(base, "Path", REG_EXPAND_SZ, "%HOME%\\x\0"s);
    set(base, "Block", REG_BINARY, std::string(300, '\xC3'));
    set(base, "Nothing", REG_BINARY, "");
    set(base, "Odd type", 0x1234, "?"s);
    set(base + "\\Main\\Config\\Devices\\Imager [1]", "Type", REG_SZ, "Plugin\0"s);
    // A key with no values would vanish if only values were exported.
    RegKey empty;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, base + "\\Main\\Empty key", KEY_READ, &empty), ERROR_SUCCESS);
    reg_close_key(empty);

    const std::string root = "HKEY_LOCAL_MACHINE\\" + base;
    const std::string first = exported(root);
    std::string error;
    auto parsed = parse_reg_text(first, &error);
    ASSERT_TRUE(parsed) << error;
    // Parsing and formatting are compared before the registry is touched again, so a failure here
    // lies in the text code and not in the import.
    EXPECT_EQ(format_reg_text(*parsed), first);

    RegKey software;
    ASSERT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS, &software), ERROR_SUCCESS);
    // Without this removal the comparison below could pass on the old keys even if the import
    // wrote nothing.
    ASSERT_EQ(reg_delete_tree(software, "Veltrane Quenbry"), ERROR_SUCCESS);
    reg_close_key(software);
    ASSERT_EQ(import_reg_text(*parsed, &error), ERROR_SUCCESS) << error;
    EXPECT_EQ(exported(root), first);

    // The same through a fresh store, as another machine would import it.
    ::setenv("VQ_REGISTRY", (dir_ / "other.db").c_str(), 1);
    registry_close_store();
    ASSERT_EQ(import_reg_text(*parsed, &error), ERROR_SUCCESS) << error;
    // The path is typed in lower case with the short root name, yet the text must match: the
    // export uses the stored spelling, not the caller's.
    EXPECT_EQ(exported("hklm\\software\\veltrane quenbry\\shell"), first);
}

TEST_F(Vqreg, MalformedTextIsRefusedWithItsLine)
{
    struct {
        std::string text;
        const char* where;
    } cases[] = {
        {"", "line 0"},
        {"REGEDIT4\n[HKLM\\A]\n", "line 1"},
        {"VQREG 1\n\"v\"=dword:1\n", "line 2"},
        {"VQREG 1\n[HKEY_USERS\\A]\n", "line 2"},
        {"VQREG 1\n[HKLM\\A\n", "line 2"},
        {"VQREG 1\n[HKLM\\A]\n\"v\"=dword:123456789\n", "line 3"},
        {"VQREG 1\n[HKLM\\A]\n\"v\"=hex:1,02\n", "line 3"},
        {"VQREG 1\n[HKLM\\A]\n\"v\"=hex(zz):01\n", "line 3"},
        {"VQREG 1\n[HKLM\\A]\n\"bad \\q escape\"=\"x\"\n", "line 3"},
        {"VQREG 1\n[HKLM\\A]\n\"unterminated=\"x\"\n", "line 3"},
        {"VQREG 1\n[HKLM\\A]\n\"\"=\"x\"\n", "line 3"},
        {"VQREG 1\n[HKLM\\A]\n\"v\"=\"x\" trailing\n", "line 3"},
        {"VQREG 1\n[-HKLM\\A]\n\"v\"=\"x\"\n", "line 3"},
        {"VQREG 1\n; comment\n[HKLM\\A]\n\"v\"=hex:01,\\\n  zz\n", "line 4"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_reg_text(c.text, &error)) << c.text;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.text << " gave: " << error;
    }

    // Text that parses but fails half way imports nothing.
    auto parsed = parse_reg_text("VQREG 1\n[HKLM\\Good]\n\"v\"=\"x\"\n[HKLM\\Bad\\Tab\tName]\n", nullptr);
    // The parser accepts the tab in the key name; it is the import that refuses it.
    ASSERT_TRUE(parsed);
    std::string error;
    EXPECT_EQ(import_reg_text(*parsed, &error), ERROR_INVALID_PARAMETER);
    EXPECT_NE(error.find("Tab\tName"), std::string::npos) << error;
    RegKey good;
    // Good comes before the failing key in the text, so its absence shows that the earlier part
    // was not kept.
    EXPECT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "Good", KEY_READ, &good), ERROR_FILE_NOT_FOUND);

    // Removals of keys and values.
    set("Keep\\Sub", "v", REG_SZ, "x\0"s);
    set("Keep", "old", REG_SZ, "x\0"s);
    // Removing a value or key that does not exist, here "absent" and Nope, counts as success.
    parsed = parse_reg_text("VQREG 1\n[-HKLM\\Keep\\Sub]\n[HKLM\\Keep]\n\"old\"=-\n\"absent\"=-\n[-HKLM\\Nope]\n",
                            &error);
    ASSERT_TRUE(parsed) << error;
    ASSERT_EQ(import_reg_text(*parsed, &error), ERROR_SUCCESS) << error;
    // Keep itself remains, as a heading without values.
    EXPECT_EQ(exported("HKLM\\Keep"), "VQREG 1\n\n[HKEY_LOCAL_MACHINE\\Keep]\n");
}

TEST_F(Vqreg, TheProgramAddsQueriesExportsAndImports)
{
    std::string out;
    // With no -t the type is REG_SZ, as the query below shows.
    ASSERT_EQ(test::vqreg("add 'HKLM\\SOFTWARE\\Maker' -v Units -d Inches", &out), 0) << out;
    ASSERT_EQ(test::vqreg("add 'HKLM\\SOFTWARE\\Maker' -v Count -t REG_DWORD -d 0x1a", &out), 0) << out;
    // The single quotes stop the shell from touching the backslash, so the program receives the
    // characters a\0b and splits them into two strings.
    ASSERT_EQ(test::vqreg("add 'HKLM\\SOFTWARE\\Maker' -v List -t REG_MULTI_SZ -d 'a\\0b'", &out), 0) << out;
    ASSERT_EQ(test::vqreg("add 'HKLM\\SOFTWARE\\Maker\\Sub' -ve -t REG_BINARY -d 01ff", &out), 0) << out;
    ASSERT_EQ(test::vqreg("query 'HKLM\\SOFTWARE\\Maker'", &out), 0) << out;
    // Values appear in the order they were added, not sorted by name, and a subkey is listed by
    // its path alone.
    EXPECT_EQ(out,
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\n"
              "    Units    REG_SZ    Inches\n"
              "    Count    REG_DWORD    0x1a\n"
              "    List    REG_MULTI_SZ    a\\0b\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Sub\n");
    ASSERT_EQ(test::vqreg("query 'HKLM\\SOFTWARE\\Maker\\Sub' -ve", &out), 0) << out;
    // Asked for a single value, the program repeats the path as typed, with HKLM left short.
    EXPECT_EQ(out, "HKLM\\SOFTWARE\\Maker\\Sub\n    (Default)    REG_BINARY    01FF\n");

    const auto text = dir_ / "maker.txt";
    ASSERT_EQ(test::vqreg("export 'HKLM\\SOFTWARE\\Maker' " + text.string(), &out), 0) << out;
    ASSERT_EQ(test::vqreg("delete 'HKLM\\SOFTWARE\\Maker'", &out), 0) << out;
    EXPECT_EQ(test::vqreg("query 'HKLM\\SOFTWARE\\Maker'", &out), 1);
    EXPECT_NE(out.find("The system cannot find the file specified."), std::string::npos) << out;
    ASSERT_EQ(test::vqreg("import " + text.string(), &out), 0) << out;
    std::string again;
    // Without a file name the export goes to standard output, which must equal the file written
    // earlier byte for byte.
    ASSERT_EQ(test::vqreg("export 'HKLM\\SOFTWARE\\Maker'", &again), 0) << again;
    std::ifstream in(text, std::ios::binary);
    EXPECT_EQ(again, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));

    // 4294967296 is 2 to the power 32, one more than a dword can hold.
    EXPECT_EQ(test::vqreg("add 'HKLM\\X' -v n -t REG_DWORD -d 4294967296", &out), 1);
    // Exit code 2 marks a wrong command line, while 1 marks a command that failed.
    EXPECT_EQ(test::vqreg("frobnicate", &out), 2);
    EXPECT_NE(out.find("usage: vqreg"), std::string::npos);

    // A damaged file is named, and left alone.
    const auto bad = dir_ / "bad.db";
    std::ofstream(bad, std::ios::binary) << std::string(4096, 'Z');
    // The variable still names the fixture's own store, so finding this path in the message shows
    // that --file takes precedence.
    EXPECT_EQ(test::vqreg("--file " + bad.string() + " query HKLM", &out), 1);
    EXPECT_NE(out.find(bad.string()), std::string::npos) << out;
    // An unchanged size shows that the file was not replaced by a new, empty store.
    EXPECT_EQ(std::filesystem::file_size(bad), 4096u);
}

}  // namespace

namespace {

// The program ends with a message and exit code 1, never an abort.
TEST_F(Vqreg, TheProgramRefusesAFolderToImportAndAStoreInAMissingFolder)
{
    std::string out;
    EXPECT_EQ(test::vqreg("import " + dir_.path().string(), &out), 1) << out;
    EXPECT_EQ(out, "vqreg: cannot read " + dir_.path().string() + ": it is a folder, not a file\n");

    const std::filesystem::path missing = dir_ / "nowhere" / "registry.db";
    EXPECT_EQ(test::vqreg("--file " + missing.string() + " query HKLM", &out), 1) << out;
    EXPECT_NE(out.find("\"" + (dir_ / "nowhere").string() + "\" of the registry file"), std::string::npos) << out;
    ::setenv("VQ_REGISTRY", missing.c_str(), 1);
    // This time the missing folder is reached through the variable, without --file.
    EXPECT_EQ(test::vqreg("add 'HKLM\\X' -v v -d d", &out), 1) << out;
    EXPECT_NE(out.find("does not exist"), std::string::npos) << out;
    // Neither the query nor the add may create the folder.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "nowhere"));
}

}  // namespace
