#include "shell/base/shell_version.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace vq::shell {

namespace {

struct VersionEntry {
    const char* version;
    const char* date;
    const char* time;
};

constexpr VersionEntry kVersions[] = {
    {"0.00.00", "1/1/1970", "00:00:00"},
    {"3.50.00", "Nov  9 2001", "17:13:34"},
    {"3.70.00", "Nov  9 2001", "17:13:34"},
    {"3.00.00", "Nov  9 2001", "17:13:34"},
};

int full_year(int year)
{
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
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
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

    if (parse_date(SHELL_BUILD_DATE, year, month, day) && parse_time(SHELL_BUILD_TIME, hour, minute, second))
        m_tBuild = local_time(year, month, day, hour, minute, second);
}

namespace {

uint64_t get(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The contents of the named section of a little-endian ELF image; empty when absent.
bool find_section(const std::vector<uint8_t>& image, const char* wanted, uint64_t& offset, uint64_t& size)
{
    const uint64_t n = image.size();
    if (n < 52 || std::memcmp(image.data(), "\x7f" "ELF", 4) != 0 || image[5] != 1)
        return false;
    const bool wide = image[4] == 2;
    if (!wide && image[4] != 1)
        return false;
    const uint8_t* p = image.data();
    const int word = wide ? 8 : 4;
    if (wide && n < 64)
        return false;
    const uint64_t shoff = get(p + (wide ? 40 : 32), word);
    const uint64_t shentsize = get(p + (wide ? 58 : 46), 2);
    const uint64_t shnum = get(p + (wide ? 60 : 48), 2);
    const uint64_t shstrndx = get(p + (wide ? 62 : 50), 2);
    const uint64_t minEntry = wide ? 64 : 40;
    if (shentsize < minEntry || shnum == 0 || shstrndx >= shnum || shoff > n || shnum * shentsize > n - shoff)
        return false;
    const auto section = [&](uint64_t index, uint64_t& name, uint64_t& off, uint64_t& sz) {
        const uint8_t* s = p + shoff + index * shentsize;
        name = get(s, 4);
        off = get(s + (wide ? 24 : 16), word);
        sz = get(s + (wide ? 32 : 20), word);
    };
    uint64_t strName, strOff, strSize;
    section(shstrndx, strName, strOff, strSize);
    if (strOff > n || strSize > n - strOff)
        return false;
    const size_t wantedLength = std::strlen(wanted);
    for (uint64_t i = 0; i < shnum; ++i) {
        uint64_t name, off, sz;
        section(i, name, off, sz);
        if (name >= strSize || strSize - name < wantedLength + 1)
            continue;
        if (std::memcmp(p + strOff + name, wanted, wantedLength + 1) != 0)
            continue;
        if (off > n || sz > n - off)
            return false;
        offset = off;
        size = sz;
        return true;
    }
    return false;
}

}  // namespace

std::string GetFileVersionText(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    // One read of the whole file: a program is tens of megabytes, too many for a byte loop.
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (length <= 0)
        return {};
    std::vector<uint8_t> image(static_cast<size_t>(length));
    file.seekg(0, std::ios::beg);
    if (!file.read(reinterpret_cast<char*>(image.data()), length))
        return {};
    uint64_t offset = 0, size = 0;
    if (!find_section(image, VERSION_NOTE_SECTION, offset, size))
        return {};
    // Notes: name size, description size, type, then the name and description, each
    // padded to 4 bytes.
    const uint8_t* p = image.data() + offset;
    const uint64_t nameLength = std::strlen(VERSION_NOTE_NAME) + 1;
    // A note's padding may run past the section's end: the next one would start outside it.
    for (uint64_t at = 0; at <= size && size - at >= 12;) {
        const uint64_t namesz = get(p + at, 4), descsz = get(p + at + 4, 4), type = get(p + at + 8, 4);
        const uint64_t name = at + 12, desc = name + (namesz + 3) / 4 * 4;
        if (desc > size || descsz > size - desc)
            return {};
        if (type == VERSION_NOTE_TYPE && namesz == nameLength && std::memcmp(p + name, VERSION_NOTE_NAME, namesz) == 0) {
            if (descsz < 8)
                return {};
            const uint32_t ms = static_cast<uint32_t>(get(p + desc, 4));
            const uint32_t ls = static_cast<uint32_t>(get(p + desc + 4, 4));
            char text[64];
            std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                          static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
            return text;
        }
        at = desc + (descsz + 3) / 4 * 4;
    }
    return {};
}

}  // namespace vq::shell
