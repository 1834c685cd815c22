// kestrel's punch and media tables: the recorder's answers to the punch and media queries
// decoded, and the tables kept in "PunchData.ini" and "MediaData.ini" in the plug-in
// folder below the base folder. Both files and both answers are outside input: every
// reader is bounded and refuses what does not fit rather than cutting it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vq::kestrel {

inline constexpr size_t PUNCH_COUNT = 9;
inline constexpr size_t MEDIA_COUNT = 12;
inline constexpr size_t MEDIA_NAME_MAX = 119;
// A longer line of either file is refused.
inline constexpr size_t TABLE_LINE_MAX = 254;
inline constexpr const char* PUNCH_FILE_NAME = "PunchData.ini";
inline constexpr const char* MEDIA_FILE_NAME = "MediaData.ini";

struct PunchEntry {
    int32_t fsOffset;  // micrometres
    int32_t ssOffset;
    uint32_t link;     // 0: the recorder has no such punch
    uint8_t shape;
};

// The recorder's record, little-endian, as it comes in the media query's answer.
struct MediaRecord {
    int16_t index;  // -1 ends the recorder's list
    char name[MEDIA_NAME_MAX + 1];
    int16_t widthSS;  // millimetres
    int16_t widthFS;
    int16_t thickness;
    int16_t polarity;
    int16_t restCount;
    int16_t cassette;
};
static_assert(offsetof(MediaRecord, name) == 2);
static_assert(offsetof(MediaRecord, widthSS) == 122);
static_assert(sizeof(MediaRecord) == 134);

struct Tables {
    std::array<PunchEntry, PUNCH_COUNT> punches{};
    std::array<MediaRecord, MEDIA_COUNT> media{};
    // Valid media entries; set only when "MediaData.ini" is read.
    size_t mediaCount = 0;
};
// The module's tables, from D_INITIALISE to unload.
Tables& KestrelTables();

// The punch query's answer: 19 records of 10 bytes (24-bit offsets and link, a shape);
// the first nine become the punches. False, nothing changed, when it is shorter than nine.
inline constexpr size_t PUNCH_RECORD_SIZE = 10;
inline constexpr size_t PUNCH_RECORDS = 19;
bool DecodePunchResponse(std::span<const uint8_t> data, std::array<PunchEntry, PUNCH_COUNT>& punches);
// The media query's answer: its first 134 bytes; false when shorter. The name ends at its
// NUL; a control character or ';' in it, which the file could not keep, becomes '?'.
bool DecodeMediaResponse(std::span<const uint8_t> data, MediaRecord* record);

// The files' texts; `savedAt` is the local time's text ending in a line feed.
std::string PunchFileText(const std::array<PunchEntry, PUNCH_COUNT>& punches, std::string_view savedAt);
std::string MediaFileText(const std::array<MediaRecord, MEDIA_COUNT>& media, std::string_view savedAt);
// Reads the data lines of a text into the table from entry 0 on; the number read. Lines
// starting with '%' or white space are skipped, malformed or over-long ones refused.
// The punch table is not cleared first.
size_t ReadPunchText(std::string_view text, std::array<PunchEntry, PUNCH_COUNT>& punches);
size_t ReadMediaText(std::string_view text, std::array<MediaRecord, MEDIA_COUNT>& media);

std::filesystem::path PunchFile(const std::filesystem::path& baseFolder);
std::filesystem::path MediaFile(const std::filesystem::path& baseFolder);
// The files of the module's tables: 0, or -1 (nothing changed) when a file cannot be
// opened. Reading the media file sets the media count.
int SavePunchData(const std::filesystem::path& baseFolder);
int SaveMediaData(const std::filesystem::path& baseFolder);
int ReadPunchData(const std::filesystem::path& baseFolder);
int ReadMediaData(const std::filesystem::path& baseFolder);

// The punch command's reference code of a reference point name (case does not count; an
// unknown name is the drum origin), 0x80 added for centring.
int32_t ReferenceCode(std::string_view name, bool centre);
// The name of a reference code 0, 1 or 10 to 18.
const char* ReferencePointName(int32_t code);

}  // namespace vq::kestrel
