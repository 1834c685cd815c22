/*
 * Moves the engine settings between an EngineSettings and the "General" section of an INI file.
 * Reading gives each missing key its default; writing first builds the full list of keys and
 * texts, then stores them one by one. Two more keys are derived from the revision and ROM 2
 * version when these are known.
 */
#include "tools/enginedoctor/engine_settings.h"

#include "platform/ini.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vq::enginedoctor {

namespace p = vq::platform;

namespace {

constexpr const char* SECTION = "General";

int read_int(const std::filesystem::path& file, const char* key, int fallback)
{
    return static_cast<int>(p::get_private_profile_int(SECTION, key, fallback, file));
}

std::string text(const char* pattern, uint32_t value)
{
    // Room enough for any 32-bit value: "-2147483648" takes 11 characters and "0xffffffff" takes
    // 10.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

}  // namespace

EngineSettings read_engine_settings(const std::filesystem::path& file)
{
    EngineSettings s;
    s.debug_word = static_cast<uint32_t>(read_int(file, "Debug Level", 0));
    s.ignore_right_margin = read_int(file, "Ignore Right Margin", 0);
    s.ignore_bottom_margin = read_int(file, "Ignore Bottom Margin", 0);
    s.plate_burnout = read_int(file, "Plate Burnout", 1);
    s.disable_clipping = read_int(file, "Disable Clipping", 1);
    s.scsi_log_level = static_cast<uint32_t>(read_int(file, "SCSI Log Level", 0));
    s.scsi_block_size = read_int(file, "Scsi Block Size", 64);
    s.scsi_blocks = read_int(file, "Scsi Blocks", 4);
    return s;
}

bool write_engine_settings(const std::filesystem::path& file, const EngineSettings& s, int revision, int rom2,
                           std::string* error)
{
    std::vector<std::pair<const char*, std::string>> keys = {
        {"Debug Level", text("0x%02x", s.debug_word)},
        {"Ignore Right Margin", text("%d", static_cast<uint32_t>(s.ignore_right_margin))},
        {"Ignore Bottom Margin", text("%d", static_cast<uint32_t>(s.ignore_bottom_margin))},
        {"Plate Burnout", text("%d", static_cast<uint32_t>(s.plate_burnout))},
        {"Disable Clipping", text("%d", static_cast<uint32_t>(s.disable_clipping))},
        {"Scsi Log Level", text("0x%02X", s.scsi_log_level)},
        {"Scsi Block Size", text("%d", static_cast<uint32_t>(s.scsi_block_size))},
        {"Scsi Blocks", text("%d", static_cast<uint32_t>(s.scsi_blocks))},
    };
    // An unknown revision (0) adds no key, so a value already in the file stays. Revision 123 is
    // written as "0123".
    if (revision != 0)
        keys.emplace_back("Product Revision Level", text("%04d", static_cast<uint32_t>(revision)));
    // ROM 2 version 110 gives "5"; 205 gives "8", as does 200 itself.
    if (rom2 != 0)
        keys.emplace_back("Ineffective Length te", rom2 < 200 ? "5" : "8");
    // Writing stops at the first key that fails, and the keys before it remain written. The caller
    // may pass a null error.
    for (const auto& [key, value] : keys)
        if (!p::write_private_profile_string(SECTION, key, value.c_str(), file)) {
            if (error)
                *error = std::strerror(errno);
            return false;
        }
    return true;
}

}  // namespace vq::enginedoctor
