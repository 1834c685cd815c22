/*
 * Turns the table entry for a run mode into display text and time stamps, and formats the version
 * stored in a program file. The CShellVersion constructor works in one pass: it picks an entry,
 * parses its date and time strings, formats them for the system locale, then converts them to
 * seconds. The same parsers and local variables then serve the build stamp, so the release values
 * must be used before that step. GetFileVersionText shares no state with the class.
 */
#include "shell/base/shell_version.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/version_note.h"

namespace vq::shell {

namespace {

struct VersionEntry {
    const char* version;
    const char* date;
    const char* time;
};

// Indexed directly by the kind, so the order must match ShellVersionKind: entry 2,
// VERSION_STANDALONE_ROP, is "3.70.00".
constexpr VersionEntry kVersions[] = {
    {"0.00.00", "1/1/1970", "00:00:00"},
    {"3.50.00", "Nov  9 2001", "17:13:34"},
    {"3.70.00", "Nov  9 2001", "17:13:34"},
    {"3.00.00", "Nov  9 2001", "17:13:34"},
};

int full_year(int year)
{
    // Two-digit years split at 70: 69 becomes 2069 and 70 becomes 1970.
    if (year < 70)
        return 2000 + year;
    if (year < 100)
        return 1900 + year;
    return year;
}

// Month name, day and year ("Nov  9 2001"), or month / day / year ("1/1/1970").
bool parse_date(const char* text, int& year, int& month, int& day)
{
    static constexpr char kMonths[] = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    if (std::isalpha(static_cast<unsigned char>(text[0]))) {
        char name[16] = {};
        if (std::sscanf(text, " %15s %d %d", name, &day, &year) != 3 || std::strlen(name) != 3)
            return false;
        const char* found = std::strstr(kMonths, name);
        if (!found || (found - kMonths) % 4 != 0)
            return false;
        // Names start at multiples of 4: "Nov" is at offset 40, and 40 / 4 + 1 gives month 11.
        month = static_cast<int>(found - kMonths) / 4 + 1;
    } else if (std::sscanf(text, " %d / %d / %d", &month, &day, &year) != 3) {
        return false;
    }
    year = full_year(year);
    return QDate(year, month, day).isValid();
}

bool parse_time(const char* text, int& hour, int& minute, int& second)
{
    return std::sscanf(text, " %d : %d : %d", &hour, &minute, &second) == 3 && QTime(hour, minute, second).isValid();
}

time_t local_time(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
    // mktime reports failure as -1, which becomes 0, the value both time members start with.
    return t == static_cast<time_t>(-1) ? 0 : t;
}

}  // namespace

CShellVersion::CShellVersion(int kind)
{
    if (kind < 0 || kind > VERSION_STANDALONE)
        kind = VERSION_NONE;
    const VersionEntry& entry = kVersions[kind];
    m_strVersion = entry.version;

    const QLocale locale = QLocale::system();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const bool date = parse_date(entry.date, year, month, day);
    m_strDate = date ? locale.toString(QDate(year, month, day), QLocale::ShortFormat).toStdString() : "Date Unknown";
    const bool time = parse_time(entry.time, hour, minute, second);
    m_strTime = time ? locale.toString(QTime(hour, minute), QLocale::ShortFormat).toStdString() : "Time Unknown";
    if (date && time)
        m_tRelease = local_time(year, month, day, hour, minute, second);

    // m_tBuild keeps its initial 0 if either string fails to parse.
    if (parse_date(SHELL_BUILD_DATE, year, month, day) && parse_time(SHELL_BUILD_TIME, hour, minute, second))
        m_tBuild = local_time(year, month, day, hour, minute, second);
}

std::string GetFileVersionText(const char* path)
{
    platform::FileVersion version;
    if (!platform::read_version_note(path, &version))
        return {};
    char text[64];
    // The high word comes first in each half: a most value of 0x00030032 gives "3.50".
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(version.most >> 16),
                  static_cast<int>(version.most & 0xFFFF), static_cast<int>(version.least >> 16),
                  static_cast<int>(version.least & 0xFFFF));
    return text;
}

}  // namespace vq::shell
