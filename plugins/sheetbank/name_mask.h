// Names of page files and post-process command lines, built from a name mask: a text with
// %-fields filled from the page record, the job, the separation, the settings and the file
// counter. Every value that comes from a job (names, host job id, device texts) is job
// text: it never brings a path separator or a leading dot into what it fills.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugins/framework/plugin_protocol.h"

namespace vq::sheetbank {

struct OutputFile;

inline constexpr size_t NAME_ROOM = 260;
inline constexpr size_t COMMAND_ROOM = 2047;

// `/QZXMajorDevice`, `/QZXMinorDevice`, `/QZXMiscDevice`, `/QZXMiscDevice2`,
// `/QZXMiscDevice3`; a null text is an empty value.
using DeviceTexts = std::array<const char*, 5>;

// One parsed %-field: % [fill] [width] [. skip] [- or +] [[class]] code.
struct MaskField {
    char fill = '_';
    size_t width = 0;  // 0: the value's own length
    size_t skip = 0;
    bool skipGiven = false;
    bool rightJustify = false;
    bool hasClass = false;
    std::bitset<256> characterClass;
    bool upper = false;
    bool jobText = false;  // strip leading dots of what remains of the value
};

// Formats one field into destination, which holds `room` bytes: never more than room - 1
// characters and a NUL. Returns the characters written.
size_t FormatMaskField(char* destination, size_t room, std::string_view value, const MaskField& field);

// Expands `mask` into destination, which holds `room` bytes (NAME_ROOM for names,
// COMMAND_ROOM for command lines): the result is always terminated and never longer than
// room - 1. jobName and colorName are the instance's cleaned names; file may be null (the
// codes that need it are then copied as they stand). Returns the length written.
size_t ExpandNameMask(char* destination, size_t room, const char* mask, const plugin::PluginContext* context,
                      const char* jobName, const char* colorName, const OutputFile* file, const char* hostJobId,
                      const DeviceTexts& deviceTexts);

// The separation letter of the page being stored: k, c, m, y or the last digit of a spot
// counter; '?' after a reset. Process-wide, as the page store runs one call at a time.
void SetSeparationLetter(const char* colorName);
void ResetSeparationLetter();
char SeparationLetter();

// The three characters that replace the extension when colour suffixes are set.
void ColorSuffix(char extension[4], const char* colorName, int separation);

}  // namespace vq::sheetbank
