/*
 * Holds the punch and media tables in memory and moves them between the recorder's binary
 * responses and two text files. The decoders turn little-endian bytes into records; the FileText
 * functions write these as semicolon-separated lines, which the ReadText functions check and parse
 * back. The Save and Read functions join this to the disk and work on the one shared KestrelTables
 * object. At the end, reference point names are turned into the codes the punch command takes, and
 * back.
 */
#include "plugins/devices/kestrel/kestrel_tables.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/shell_files.h"

namespace vq::kestrel {

namespace fs = std::filesystem;
using plugin::DebugPrint;

namespace {

constexpr const char* kHeaderIgnored = "% Lines that start with the \"percent\" character are ignored\r\n";

// Moves the 24 bits to the top so that bit 23 becomes the sign, then shifts back down with the
// sign kept. Bytes 10 27 00 (hex) give 10000, and FE FF FF give 0x00FFFFFE, then 0xFFFFFE00, then
// -2.
int32_t Signed24(const uint8_t* p)
{
    const uint32_t v = p[0] | p[1] << 8 | p[2] << 16;
    return static_cast<int32_t>(v << 8) >> 8;
}

int16_t Le16(const uint8_t* p)
{
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

// The data lines of a file's text: comment, blank and over-long lines left out.
std::vector<std::string_view> DataLines(std::string_view text)
{
    // The views point into `text`, which the caller must keep alive and unchanged while using
    // them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Done before any test, so a `continue` below cannot meet the same line again. A last line
        // without a line end empties the text.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() > TABLE_LINE_MAX) {
            DebugPrint(1, "Line over %d characters refused\r\n", static_cast<int>(TABLE_LINE_MAX));
            continue;
        }
        // The blank line of a CR LF file arrives here as "\r" and is dropped as white space. A
        // data line must therefore start in its first column.
        if (line.empty() || line[0] == '%' || std::isspace(static_cast<unsigned char>(line[0])))
            continue;
        // Without this a CR would stick to the last field and Number would refuse it.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// The fields of a line between semicolons.
std::vector<std::string_view> Fields(std::string_view line)
{
    // Empty fields count: "a;;b" gives three, "a;" gives two, and an empty line gives one empty
    // field. The callers check the exact count.
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t end = line.find(';');
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos)
            return fields;
        line.remove_prefix(end + 1);
    }
}

// Parses in 64 bits and then checks the range of T, so nothing wraps. from_chars takes neither
// leading spaces nor a plus sign, hence the two steps before it. " +12" gives 12; an empty field,
// "12x", 70000 for int16_t or -1 for an unsigned T give nothing.
template <class T>
std::optional<T> Number(std::string_view field)
{
    while (!field.empty() && field.front() == ' ')
        field.remove_prefix(1);
    if (!field.empty() && field.front() == '+')
        field.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc{} || end != field.data() + field.size() || value < std::numeric_limits<T>::min() ||
        value > std::numeric_limits<T>::max())
        return std::nullopt;
    return static_cast<T>(value);
}

// A name the file can hold: no control character (a NUL would cut it, a line end split it).
bool Printable(std::string_view name)
{
    return std::none_of(name.begin(), name.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); });
}

std::string LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    // Stands if the local time cannot be had, so that the header line it goes into still ends.
    char text[64] = "\n";
    std::tm local{};
    if (localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", &local);
    return text;
}

// Replaced whole: a reader sees the old table or the new one.
int WriteWhole(const fs::path& file, const std::string& text)
{
    std::error_code ec;
    // The error is not looked at here: a folder that could not be made shows as a failed open
    // below.
    fs::create_directories(file.parent_path(), ec);
    // Kept in the same folder, so the rename stays within one file system and can replace the old
    // file in one go.
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return -1;
        out << text;
        // Forces the buffered text out, so that a full disk is seen by the test below and not
        // after the rename. The block then closes the file before it is renamed.
        out.flush();
        if (!out) {
            fs::remove(temporary, ec);
            return -1;
        }
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return -1;
    }
    return 0;
}

std::optional<std::string> ReadWhole(const fs::path& file)
{
    std::string text;
    if (plugin::ReadShellFile(file, &text) != plugin::ShellFileRead::Ok)
        return std::nullopt;
    return text;
}

// The CR LF ends of the file, whatever a format line ends with.
std::string Line(const char* format, auto... values)
{
    char text[TABLE_LINE_MAX + 64];
    // snprintf returns the length it would have needed, so the next line limits it to what the
    // buffer holds. A negative result leaves just the line end.
    const int n = std::snprintf(text, sizeof text, format, values...);
    return std::string(text, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof text - 1)) + "\r\n";
}

}  // namespace

// Built at the first call, which makes it usable from other files' static initialisers too. Every
// caller gets the same object.
Tables& KestrelTables()
{
    static Tables tables;
    return tables;
}

// Each record holds the FS offset, the SS offset and the link in three bytes each, then the shape
// in one. The length is checked before anything is written, so a short response leaves `punches`
// as it was; extra bytes are ignored.
bool DecodePunchResponse(std::span<const uint8_t> data, std::array<PunchEntry, PUNCH_COUNT>& punches)
{
    if (data.size() < PUNCH_COUNT * PUNCH_RECORD_SIZE)
        return false;
    for (size_t i = 0; i < PUNCH_COUNT; ++i) {
        const uint8_t* r = data.data() + i * PUNCH_RECORD_SIZE;
        punches[i].fsOffset = Signed24(r);
        punches[i].ssOffset = Signed24(r + 3);
        // No sign here: the link is a bit mask, and its 24 bits are joined as they stand.
        punches[i].link = static_cast<uint32_t>(r[6] | r[7] << 8 | r[8] << 16);
        punches[i].shape = r[9];
    }
    return true;
}

bool DecodeMediaResponse(std::span<const uint8_t> data, MediaRecord* record)
{
    if (data.size() < sizeof(MediaRecord))
        return false;
    const uint8_t* p = data.data();
    // Filled apart and copied at the end; a short response returns earlier and leaves *record
    // alone.
    MediaRecord r{};
    r.index = Le16(p);
    // The recorder's name up to its NUL; what the file could not keep back is marked.
    for (size_t i = 0; i < MEDIA_NAME_MAX && p[2 + i]; ++i) {
        // A semicolon would add a ninth field and ReadMediaText would refuse the line, so "A;B" is
        // kept as "A?B".
        const char c = static_cast<char>(p[2 + i]);
        r.name[i] = std::iscntrl(static_cast<unsigned char>(c)) || c == ';' ? '?' : c;
    }
    // The six numbers follow the name as 16-bit values in this order, so the loop reads them two
    // bytes apart from the offset of widthSS.
    int16_t* const tail[] = {&r.widthSS, &r.widthFS, &r.thickness, &r.polarity, &r.restCount, &r.cassette};
    for (size_t i = 0; i < std::size(tail); ++i)
        *tail[i] = Le16(p + offsetof(MediaRecord, widthSS) + 2 * i);
    *record = r;
    return true;
}

std::string PunchFileText(const std::array<PunchEntry, PUNCH_COUNT>& punches, std::string_view savedAt)
{
    std::string text = "% ";
    text += PUNCH_FILE_NAME;
    text += ", last saved ";
    text += savedAt;
    // Turns the line end that LocalTimeText supplies into CR LF. `savedAt` has to end with one, or
    // the next header line would join this one.
    if (text.back() == '\n')
        text.insert(text.size() - 1, 1, '\r');
    text += kHeaderIgnored;
    text += "% This file stores the punch parameters last retried from the kestrel\r\n";
    text += "% The format is 4 signed integers separated by semicolons:\r\n";
    text += "% Punch FS offset, Punch SS offset (in um), Punch link, Punch shape\r\n\r\n";
    // Punches that are absent are written as well, because a line's position is the punch's
    // number.
    for (const PunchEntry& p : punches)
        text += Line("%ld;%ld;%ld;%d", static_cast<long>(p.fsOffset), static_cast<long>(p.ssOffset),
                     static_cast<long>(p.link), static_cast<int>(p.shape));
    return text;
}

std::string MediaFileText(const std::array<MediaRecord, MEDIA_COUNT>& media, std::string_view savedAt)
{
    std::string text = "% ";
    text += MEDIA_FILE_NAME;
    text += ", last saved ";
    text += savedAt;
    if (text.back() == '\n')
        text.insert(text.size() - 1, 1, '\r');
    text += kHeaderIgnored;
    text += "% This file stores the media parameters last retried from the kestrel\r\n";
    text += "% The format is 1 signed int, a string, then 6 signed ints, separated by semicolons\r\n";
    text += "% index,name,widthSS,widthFS,thickness,polarity,restcount,cassetteno\r\n\r\n";
    for (const MediaRecord& m : media) {
        char name[MEDIA_NAME_MAX + 1];
        std::memcpy(name, m.name, sizeof name);
        // Makes sure that %s stops within the copy even when the record's name fills its whole
        // array.
        name[MEDIA_NAME_MAX] = '\0';
        text += Line("%d;%s;%d;%d;%d;%d;%d;%d", m.index, name, m.widthSS, m.widthFS, m.thickness, m.polarity,
                     m.restCount, m.cassette);
    }
    return text;
}

// The nth accepted line becomes entry n; a refused line takes no entry. Entries past the returned
// count keep what they held, and lines after the ninth good one are not read.
size_t ReadPunchText(std::string_view text, std::array<PunchEntry, PUNCH_COUNT>& punches)
{
    size_t count = 0;
    for (std::string_view line : DataLines(text)) {
        if (count == PUNCH_COUNT)
            break;
        const auto f = Fields(line);
        // The count is tested in each of the four, so a line with too few fields gives no values
        // instead of indexing past the end.
        const auto fs = f.size() == 4 ? Number<int32_t>(f[0]) : std::nullopt;
        const auto ss = f.size() == 4 ? Number<int32_t>(f[1]) : std::nullopt;
        const auto link = f.size() == 4 ? Number<uint32_t>(f[2]) : std::nullopt;
        const auto shape = f.size() == 4 ? Number<uint8_t>(f[3]) : std::nullopt;
        if (!fs || !ss || !link || !shape) {
            DebugPrint(1, "Punch line refused: %.*s\r\n", static_cast<int>(line.size()), line.data());
            continue;
        }
        punches[count] = {*fs, *ss, *link, *shape};
        DebugPrint(3, "Punch %d is %ld,%ld, link: %ld, shape %d\r\n", static_cast<int>(count), static_cast<long>(*fs),
                   static_cast<long>(*ss), static_cast<long>(*link), static_cast<int>(*shape));
        ++count;
    }
    return count;
}

// A line needs eight fields, a name that fits and seven numbers in the int16_t range; one bad
// field refuses the whole line. Entries past the returned count are left alone.
size_t ReadMediaText(std::string_view text, std::array<MediaRecord, MEDIA_COUNT>& media)
{
    size_t count = 0;
    for (std::string_view line : DataLines(text)) {
        if (count == MEDIA_COUNT)
            break;
        const auto f = Fields(line);
        if (f.size() != 8 || f[1].size() > MEDIA_NAME_MAX || !Printable(f[1])) {
            DebugPrint(1, "Media line refused: %.*s\r\n", static_cast<int>(line.size()), line.data());
            continue;
        }
        std::array<std::optional<int16_t>, 7> n{};
        bool ok = true;
        // Seven numbers come from eight fields, as field 1 is the name: i = 0 reads field 0, i = 1
        // reads field 2, and i = 6 reads field 7.
        for (size_t i = 0, field = 0; i < n.size(); ++i, ++field) {
            if (field == 1)
                ++field;
            n[i] = Number<int16_t>(f[field]);
            ok = ok && n[i];
        }
        if (!ok) {
            DebugPrint(1, "Media line refused: %.*s\r\n", static_cast<int>(line.size()), line.data());
            continue;
        }
        // Starts zeroed, so the name stays ended by a NUL after the copy of at most MEDIA_NAME_MAX
        // bytes.
        MediaRecord r{};
        r.index = *n[0];
        std::memcpy(r.name, f[1].data(), f[1].size());
        r.widthSS = *n[1];
        r.widthFS = *n[2];
        r.thickness = *n[3];
        r.polarity = *n[4];
        r.restCount = *n[5];
        r.cassette = *n[6];
        media[count] = r;
        DebugPrint(3, "Media %d is %d;%s;%d;%d;%d;%d;%d;%d\r\n", static_cast<int>(count), r.index, r.name, r.widthSS,
                   r.widthFS, r.thickness, r.polarity, r.restCount, r.cassette);
        ++count;
    }
    return count;
}

fs::path PunchFile(const fs::path& baseFolder)
{
    return plugin::PluginDeviceFolder(baseFolder) / PUNCH_FILE_NAME;
}

fs::path MediaFile(const fs::path& baseFolder)
{
    return plugin::PluginDeviceFolder(baseFolder) / MEDIA_FILE_NAME;
}

int SavePunchData(const fs::path& baseFolder)
{
    const fs::path file = PunchFile(baseFolder);
    DebugPrint(3, "Disk locations for SavePunchData: %s\r\n", file.c_str());
    return WriteWhole(file, PunchFileText(KestrelTables().punches, LocalTimeText()));
}

int SaveMediaData(const fs::path& baseFolder)
{
    const fs::path file = MediaFile(baseFolder);
    DebugPrint(3, "Disk locations for SaveMediaData: %s\r\n", file.c_str());
    return WriteWhole(file, MediaFileText(KestrelTables().media, LocalTimeText()));
}

// Answers -1 with the table untouched when the file cannot be read. A file that reads but has no
// good line still answers 0.
int ReadPunchData(const fs::path& baseFolder)
{
    const fs::path file = PunchFile(baseFolder);
    DebugPrint(3, "Disk locations for ReadPunchData: %s\r\n", file.c_str());
    const auto text = ReadWhole(file);
    if (!text)
        return -1;
    ReadPunchText(*text, KestrelTables().punches);
    return 0;
}

int ReadMediaData(const fs::path& baseFolder)
{
    const fs::path file = MediaFile(baseFolder);
    DebugPrint(3, "Disk locations for ReadMediaData: %s\r\n", file.c_str());
    const auto text = ReadWhole(file);
    if (!text)
        return -1;
    Tables& tables = KestrelTables();
    // This count is the limit for MediaIndex and the media list; entries beyond it may hold older
    // records but are not offered.
    tables.mediaCount = ReadMediaText(*text, tables.media);
    return 0;
}

// Tries each known code's name without regard to case and keeps 0, the drum origin, when none
// fits. Centring adds 0x80: "punch 2" gives 12, and 12 + 128 = 140 when centred.
int32_t ReferenceCode(std::string_view name, bool centre)
{
    int32_t code = 0;
    for (int32_t candidate : {0, 1, 10, 11, 12, 13, 14, 15, 16, 17, 18}) {
        const std::string_view known = ReferencePointName(candidate);
        // The lengths are compared first because std::equal reads as many characters from `name`
        // as `known` has.
        if (known.size() == name.size() &&
            std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            code = candidate;
            break;
        }
    }
    return centre ? code + 0x80 : code;
}

// Gives string literals, so RefreshTableLists can store the pointers. Codes other than 0, 1 and 10
// to 18 give "", and so does a code that still carries the centring 0x80.
const char* ReferencePointName(int32_t code)
{
    static const char* const kPunches[] = {"Punch 0", "Punch 1", "Punch 2", "Punch 3", "Punch 4",
                                           "Punch 5", "Punch 6", "Punch 7", "Punch 8"};
    if (code == 0)
        return "Drum origin";
    if (code == 1)
        return "Drum mid point";
    if (code >= 10 && code <= 18)
        return kPunches[code - 10];
    return "";
}

}  // namespace vq::kestrel
