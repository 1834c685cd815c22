// cardcheck's settings: the "General" keys of "dorvane33.ini" that the output plug-ins read
// too, with their defaults and the forms they are written in; the listing the log shows;
// the card driver's debug-flag word in the registry store.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vq::cardcheck {

inline constexpr const char* SETTINGS_FILE = "dorvane33.ini";
inline constexpr const char* SETTINGS_SECTION = "General";
// cardcheck's own values in the registry store (HKLM).
inline constexpr const char* CARDCHECK_KEY = "SOFTWARE\\Veltrane Quenbry\\cardcheck";

struct CardSettings {
    uint16_t debug_word = 256;  // bits 0-3 level, bit 8 log to "DbgOut.log"
    int ignore_right_margin = 1;
    int ignore_bottom_margin = 1;
    uint32_t scsi_log_level = 0;
    int scsi_block_size = 64;
    int scsi_blocks = 8;
    int fast_scan_max = 0;
    int slow_scan_max = 0;
    int feed_fudge = 72;
    int fast_scan_offset = 0;
    int slow_scan_offset = 0;
    int disable_clipping = 0;
    uint8_t top_margin_colour = 0, left_margin_colour = 0, right_margin_colour = 0, bottom_margin_colour = 0;
    uint8_t pre_raster_colour = 0, post_raster_colour = 0;
};

// The board ports the settings file names for each board ("NX5 Board A"...).
struct BoardPorts {
    uint16_t pci_port = 0;
    uint16_t nx5_port = 0;
};

CardSettings read_settings(const std::filesystem::path& file);
// Every key, "BoardType", "NX5 Board Count" and one section per board. False with errno's
// reason when the file could not be written.
bool write_settings(const std::filesystem::path& file, const CardSettings& settings, bool isa,
                    const std::vector<BoardPorts>& boards, std::string* error);
// "------ Dorvane33.ini Settings ------\r\n" and its lines.
std::vector<std::string> settings_listing(const CardSettings& settings);

// The card driver's debug flags (HKLM, value "BirchmontDebugLevel"); 0 when the key or
// value is missing.
inline constexpr const char* FLAG_WORD_KEY = "SYSTEM\\CurrentControlSet\\Services\\BirchmontSB\\Parameters";
inline constexpr const char* FLAG_WORD_VALUE = "BirchmontDebugLevel";
struct FlagBit {
    uint32_t bit;
    const char* label;
};
// The sixteen bits the flags page edits, in its order (bits 0-7, then 24-31).
const std::array<FlagBit, 16>& flag_bits();
uint32_t read_flag_word();
bool write_flag_word(uint32_t word);
// The word the flags page writes back: bits 8-23 of the word read now, the rest from its boxes.
uint32_t merge_flag_word(uint32_t current, uint32_t boxes);

}  // namespace vq::cardcheck
