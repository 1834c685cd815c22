// Version records by kind, and the version note of program files.
#include "shell/base/shell_version.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QTime>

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

}  // namespace
}  // namespace vq::shell
