// Version records by kind, and the version note of program files.
#include "shell/base/shell_version.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QTime>

#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/tests/test_support.h"

// This test program carries a note as every program of the system does: version 3.50.0.17.
__asm__(".pushsection .note.vq.version,\"a\",@note\n"
        ".balign 4\n"
        ".long 9\n"          // name size, with its terminator
        ".long 8\n"          // description size
        ".long 1\n"          // type
        ".asciz \"Veltrane\"\n"
        ".balign 4\n"
        ".long 0x00030032\n" // most significant: 3, 50
        ".long 0x00000011\n" // least significant: 0, 17
        ".popsection\n");

namespace vq::shell {
namespace {

time_t local(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(ShellVersion, KindsGiveTheirVersionAndAnyOtherKindTheFirst)
{
    const QLocale locale = QLocale::system();
    const std::string date = locale.toString(QDate(2001, 11, 9), QLocale::ShortFormat).toStdString();
    const std::string time = locale.toString(QTime(17, 13), QLocale::ShortFormat).toStdString();
    struct Case {
        int kind;
        const char* version;
    };
    for (const Case& c : {Case{1, "3.50.00"}, Case{2, "3.70.00"}, Case{3, "3.00.00"}}) {
        CShellVersion v(c.kind);
        EXPECT_EQ(v.m_strVersion, c.version);
        EXPECT_EQ(v.m_strDate, date);
        EXPECT_EQ(v.m_strTime, time);
        EXPECT_EQ(v.m_tRelease, local(2001, 11, 9, 17, 13, 34));
        EXPECT_EQ(v.m_tBuild, local(2001, 11, 9, 17, 13, 34));
    }
    for (int kind : {0, 7, -1}) {
        CShellVersion v(kind);
        EXPECT_EQ(v.m_strVersion, "0.00.00") << kind;
        EXPECT_EQ(v.m_strDate, locale.toString(QDate(1970, 1, 1), QLocale::ShortFormat).toStdString());
        EXPECT_EQ(v.m_strTime, locale.toString(QTime(0, 0), QLocale::ShortFormat).toStdString());
        EXPECT_EQ(v.m_tRelease, local(1970, 1, 1, 0, 0, 0));
        EXPECT_EQ(v.m_tBuild, local(2001, 11, 9, 17, 13, 34));
    }
}

TEST(FileVersion, TheNoteOfAProgramAndNothingForOtherFiles)
{
    EXPECT_EQ(GetFileVersionText("/proc/self/exe"), "3.50.0.17");
    vq::platform::test::TempDir dir;
    const std::string text = (dir.path() / "plain.txt").string();
    std::ofstream(text) << "\x7f" "ELF but no more";
    EXPECT_EQ(GetFileVersionText(text.c_str()), "");
    EXPECT_EQ(GetFileVersionText((dir.path() / "missing").c_str()), "");
    // A program without the note: the shell itself is not required here, the C library is.
    EXPECT_EQ(GetFileVersionText("/bin/true"), "");
}

// A 64-bit ELF file whose last bytes are the note section's `notes`: an empty first section,
// the section names, the note section.
std::string ElfWithNotes(const std::string& notes)
{
    const std::string names = std::string("\0.shstrtab\0.note.vq.version\0", 29);
    std::string file(64 + 3 * 64, '\0');
    const auto put = [&](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + i] = static_cast<char>(value >> (8 * i));
    };
    file.replace(0, 6, "\x7f" "ELF\x02\x01");
    put(40, 64, 8);       // section headers right after the file header
    put(58, 64, 2);       // their size
    put(60, 3, 2);        // three of them
    put(62, 1, 2);        // the names in the second
    const size_t namesAt = file.size();
    file += names;
    put(64 + 64, 1, 4);
    put(64 + 64 + 24, namesAt, 8);
    put(64 + 64 + 32, names.size(), 8);
    put(64 + 128, 11, 4);
    put(64 + 128 + 24, file.size(), 8);
    put(64 + 128 + 32, notes.size(), 8);
    return file + notes;
}

std::string Note(uint32_t type, const std::string& name, const std::string& desc)
{
    std::string note(12, '\0');
    const uint32_t words[] = {static_cast<uint32_t>(name.size()), static_cast<uint32_t>(desc.size()), type};
    std::memcpy(note.data(), words, sizeof words);
    const auto padded = [](std::string s) { return s.append((4 - s.size() % 4) % 4, '\0'); };
    return note + padded(name) + padded(desc);
}

TEST(FileVersion, NotesAreReadInsideTheirSectionOnly)
{
    const std::string version = Note(1, std::string("Veltrane", 9), std::string("\x32\0\x03\0\x11\0\0\0", 8));
    // A description of 10 bytes in a section of 22: its padding runs past the section's end,
    // which is the file's end.
    const std::string cut = Note(7, "", std::string(10, 'd')).substr(0, 22);
    const struct {
        const char* what;
        std::string notes;
        const char* expected;
    } cases[] = {
        {"the note alone", version, "3.50.0.17"},
        {"after a note of another owner", Note(7, std::string("GNU", 4), "abc") + version, "3.50.0.17"},
        {"padding past the section's end", cut, ""},
        {"padding past the end before a note", cut.substr(0, 21) + version.substr(0, 2), ""},
        {"a description past the section's end", version.substr(0, version.size() - 1), ""},
    };
    vq::platform::test::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = (dir.path() / "program").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << ElfWithNotes(c.notes);
        EXPECT_EQ(GetFileVersionText(path.c_str()), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace vq::shell
