#include "platform/ini.h"

#include "platform/tests/test_support.h"

#include <cstring>
#include <vector>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vq::platform;
using vq::platform::test::read_text;
using vq::platform::test::run_child;
using vq::platform::test::TempDir;
using vq::platform::test::wait_child;
using namespace std::string_literals;

namespace {

void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string list(const char* buffer, uint32_t length)
{
    return std::string(buffer, length);
}

// Every test has a runtime directory of its own, where the writers' lock lives.
class Ini : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("VQ_RUNTIME_DIR", (run_ / "run").c_str(), 1); }
    TempDir run_;
};

const char kSettings[] =
    "Orphan=before any section\r\n"
    "; plug-in settings\r\n"
    "[General]\r\n"
    "Debug Level = 0x10F \r\n"
    "HW Margins=\"  quoted  \"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "this line is malformed\r\n"
    "=no key\r\n"
    "debug level=shadowed by the first\r\n"
    "[NX5 Board A\r\n"
    "NX5 IO Base=768\r\n"
    "  [ nx5 board a ]  trailing words\r\n"
    "NX5 NX Port=-2\r\n"
    "Hex=0x1F\r\n"
    "Partly=12abc\r\n"
    "Word=abc\r\n"
    "Quoted=\"7\"\r\n"
    "[general]\r\n"
    "Late=the second General is not read\r\n";

TEST_F(Ini, ReadsAsTheProfileFunctions)
{
    TempDir dir;
    auto file = dir / "dorvane33.ini";
    write_text(file, kSettings);
    char buffer[64];
    struct {
        const char* section;
        const char* key;
        const char* fallback;
        const char* expected;
    } cases[] = {
        {"General", "Debug Level", "", "0x10F"},
        {"GENERAL", "DEBUG LEVEL", "", "0x10F"},
        {"General", "HW Margins", "", "  quoted  "},
        {"General", "Single", "", "x"},
        {"General", "Empty", "dflt", ""},
        {"General", "Missing", "dflt  ", "dflt"},
        {"General", "Missing", nullptr, ""},
        {"General", "Late", "none", "none"},
        {"General", "Orphan", "none", "none"},
        {"General", "this line is malformed", "none", "none"},
        {"NX5 Board A", "NX5 NX Port", "", "-2"},
        {"NX5 Board A", "NX5 IO Base", "none", "none"},
        {"General", "NX5 IO Base", "", "768"},
        {"Absent", "Key", "dflt", "dflt"},
    };
    for (const auto& c : cases) {
        uint32_t n = get_private_profile_string(c.section, c.key, c.fallback, buffer, sizeof buffer, file);
        EXPECT_STREQ(buffer, c.expected) << c.section << "/" << c.key;
        EXPECT_EQ(n, std::strlen(c.expected));
    }
    EXPECT_EQ(get_private_profile_string("General", "Key", "dflt", buffer, sizeof buffer, dir / "none.ini"), 4u);
    EXPECT_STREQ(buffer, "dflt");
    EXPECT_EQ(profile_string("general", "hw margins", "", file), "  quoted  ");

    struct {
        const char* key;
        int32_t fallback;
        uint32_t expected;
    } numbers[] = {
        {"NX5 NX Port", 0, static_cast<uint32_t>(-2)},
        {"Hex", 0, 31},
        {"Partly", 0, 12},
        {"Word", 5, 0},
        {"Quoted", 0, 7},
        {"Missing", 26985, 26985},
    };
    for (const auto& c : numbers)
        EXPECT_EQ(get_private_profile_int("nx5 board a", c.key, c.fallback, file), c.expected) << c.key;
    EXPECT_EQ(get_private_profile_int("General", "Empty", 3, file), 3u);
    EXPECT_EQ(get_private_profile_int("General", "Debug Level", 0, file), 0x10Fu);
}

TEST_F(Ini, ListsFollowTheBufferRules)
{
    TempDir dir;
    auto file = dir / "lists.ini";
    write_text(file, kSettings);
    char buffer[128];
    uint32_t n = get_private_profile_string(nullptr, nullptr, nullptr, buffer, sizeof buffer, file);
    // The malformed "[NX5 Board A" opens no section; the first spelling of a name is kept.
    EXPECT_EQ(list(buffer, n + 1), "General\0nx5 board a\0\0"s);
    n = get_private_profile_string("General", nullptr, nullptr, buffer, sizeof buffer, file);
    EXPECT_EQ(list(buffer, n + 1), "Debug Level\0HW Margins\0Single\0Empty\0NX5 IO Base\0\0"s);
    n = get_private_profile_section("nx5 board a", buffer, sizeof buffer, file);
    EXPECT_EQ(list(buffer, n + 1), "NX5 NX Port=-2\0Hex=0x1F\0Partly=12abc\0Word=abc\0Quoted=\"7\"\0\0"s);

    // Too small: a value keeps size - 1 characters, a list size - 2 and two NULs.
    char small[6];
    EXPECT_EQ(get_private_profile_string("General", "Debug Level", "", small, sizeof small, file), 5u);
    EXPECT_STREQ(small, "0x10F");
    EXPECT_EQ(get_private_profile_string("General", "HW Margins", "", small, sizeof small, file), 5u);
    EXPECT_STREQ(small, "  quo");
    EXPECT_EQ(get_private_profile_string(nullptr, nullptr, nullptr, small, sizeof small, file), 4u);
    EXPECT_EQ(list(small, 6), "Gene\0\0"s);
    EXPECT_EQ(get_private_profile_section("Absent", buffer, sizeof buffer, file), 0u);
    EXPECT_EQ(list(buffer, 2), "\0\0"s);
}

TEST_F(Ini, WritingKeepsCommentsOrderAndLineEnds)
{
    TempDir dir;
    auto file = dir / "device.ini";
    write_text(file,
               "; header comment\r\n"
               "[General]\r\n"
               "Debug Level = 3\r\n"
               "odd line kept\r\n"
               "\r\n"
               "; about the boards\r\n"
               "[NX5 Board A]\r\n"
               "NX5 IO Base=768\r\n"
               "Gone=1\r\n"
               "[Old]\r\n"
               "x=1\r\n"
               "; old comment\r\n"
               "[Last]\r\n"
               "k=v");
    EXPECT_TRUE(write_private_profile_string("general", "DEBUG LEVEL", "15", file));
    EXPECT_TRUE(write_private_profile_string("General", "Logfile limit", "512", file));
    EXPECT_TRUE(write_private_profile_string("NX5 Board A", "Gone", nullptr, file));
    EXPECT_TRUE(write_private_profile_string("Old", nullptr, nullptr, file));
    EXPECT_TRUE(write_private_profile_string("Last", "added", "yes", file));
    EXPECT_TRUE(write_private_profile_string("New Section", "Key", "  spaced value ", file));
    EXPECT_TRUE(write_private_profile_string("Absent", "Key", nullptr, file)) << "removing nothing is no error";
    EXPECT_EQ(read_text(file),
              "; header comment\r\n"
              "[General]\r\n"
              "Debug Level = 15\r\n"
              "odd line kept\r\n"
              "Logfile limit=512\r\n"
              "\r\n"
              "; about the boards\r\n"
              "[NX5 Board A]\r\n"
              "NX5 IO Base=768\r\n"
              "[Last]\r\n"
              "k=v\r\n"
              "added=yes\r\n"
              "\r\n"
              "[New Section]\r\n"
              "Key=  spaced value \r\n");
    EXPECT_EQ(profile_string("New Section", "Key", "", file), "spaced value");

    // What could not be read back as written is refused, and the file stays as it was.
    const std::string before = read_text(file);
    struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"General", "Key", "two\nlines"},  {"General", "a=b", "v"},  {"Gen]eral", "Key", "v"},
        {"General", ";comment", "v"},      {"General", "", "v"},     {"", "Key", "v"},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(write_private_profile_string(r.section, r.key, r.value, file)) << r.section << "/" << r.key;
    EXPECT_EQ(read_text(file), before);

    // A new file gets the line ends of the profile functions.
    auto fresh = dir / "fresh.ini";
    EXPECT_TRUE(write_private_profile_string("S", "K", "V", fresh));
    EXPECT_EQ(read_text(fresh), "[S]\r\nK=V\r\n");
}

TEST_F(Ini, TheFileIsReplacedWhole)
{
    TempDir dir;
    auto real = dir / "real.ini";
    write_text(real, "[S]\nK=1\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    std::filesystem::create_symlink(real, dir / "link.ini");
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);

    EXPECT_TRUE(write_private_profile_string("S", "K", "2", dir / "link.ini"));
    struct stat after {};
    ASSERT_EQ(::stat(real.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one";
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
    EXPECT_EQ(read_text(real), "[S]\nK=2\n");
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "no temporary file is left";
}

TEST_F(Ini, WritersInTwoProcessesLoseNothing)
{
    TempDir dir;
    auto file = dir / "shared.ini";
    constexpr int kKeys = 40;
    auto writer = [&](int id) {
        for (int i = 0; i < kKeys; ++i) {
            std::string key = "k" + std::to_string(id) + "_" + std::to_string(i);
            if (!write_private_profile_string("Shared", key.c_str(), std::to_string(i).c_str(), file))
                return 1;
        }
        return 0;
    };
    pid_t a = run_child([&] { return writer(1); });
    pid_t b = run_child([&] { return writer(2); });
    EXPECT_EQ(wait_child(a), 0);
    EXPECT_EQ(wait_child(b), 0);
    auto doc = IniDocument::parse(read_text(file));
    EXPECT_EQ(doc.key_names("Shared").size(), 2u * kKeys);
}

TEST_F(Ini, ParsedTextIsKeptByteForByte)
{
    const std::string texts[] = {
        "",
        "\xEF\xBB\xBF[S]\nk=v",
        "no end of line",
        "[a]\r\nmixed=1\nends\r\n\r\n",
        "[nul]\nk=a\0b\n"s,
    };
    for (const auto& t : texts)
        EXPECT_EQ(IniDocument::parse(t).text(), t);
    auto doc = IniDocument::parse("\xEF\xBB\xBF[S]\nk=v");
    EXPECT_EQ(doc.value("s", "K"), "v");
    EXPECT_TRUE(doc.set_value("S", "j", "w"));
    EXPECT_EQ(doc.text(), "\xEF\xBB\xBF[S]\nk=v\nj=w\n");
}

}  // namespace

namespace {

// Writes that fail for real, each in a child: a file-size limit (a full disk) and a file or
// folder the writer may not change. The result and errno say so, the old file stays whole
// and no temporary file is left beside it.
TEST_F(Ini, FailedWritesLeaveTheFileAsItWas)
{
    using vq::platform::test::become_other_user;
    using vq::platform::test::limit_file_size;
    using vq::platform::test::other_user;
    struct Case {
        const char* name;
        mode_t fileMode;
        bool folderWritable;  // by the writer
        bool otherUser;
        bool sizeLimit;
        int error;
    };
    const Case cases[] = {
        {"a file-size limit", 0644, true, false, true, EFBIG},
        {"a read-only file", 0444, true, true, false, EACCES},
        {"a read-only folder", 0644, false, true, false, EACCES},
    };
    const std::string before = "; kept\r\n[General]\r\nKey=old\r\n";
    for (const Case& c : cases) {
        TempDir dir;
        const std::filesystem::path file = dir / "settings.ini";
        write_text(file, before);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), c.folderWritable ? 0777 : 0755), 0);
        if (c.folderWritable && c.otherUser) {
            ASSERT_EQ(::chown(dir.path().c_str(), other_user(), static_cast<gid_t>(-1)), 0);
        }
        if (!c.folderWritable && ::geteuid() != 0) {
            ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        }
        const int result = wait_child(run_child([&] {
            if (c.otherUser && !become_other_user())
                return 90;
            if (c.sizeLimit)
                limit_file_size(before.size());
            const std::string big(4096, 'v');
            if (write_private_profile_string("General", "Key", big.c_str(), file))
                return 91;
            return errno == c.error ? 0 : 92;
        }));
        EXPECT_EQ(result, 0) << c.name << " (91: written, 92: another errno)";
        EXPECT_EQ(read_text(file), before) << c.name;
        ::chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(test::folder_entries(dir.path()), std::vector<std::string>{"settings.ini"}) << c.name;
    }
}

}  // namespace
