// enginedoctor's settings: the "General" keys of "dorvane33.ini" it shares with the output
// plug-ins, read when its document is made and written when it closes, with what it learnt
// of the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vq::enginedoctor {

inline constexpr const char* SETTINGS_FILE = "dorvane33.ini";

struct EngineSettings {
    uint32_t debug_word = 0;  // bits 0-3: the level
    int ignore_right_margin = 0;
    int ignore_bottom_margin = 0;
    int plate_burnout = 1;
    int disable_clipping = 1;
    uint32_t scsi_log_level = 0;
    int scsi_block_size = 64;  // KB
    int scsi_blocks = 4;
};

EngineSettings read_engine_settings(const std::filesystem::path& file);
// Every key; "Product Revision Level" when `revision` is known (not 0) and "Ineffective
// Length te" when `rom2` is. False with errno's reason when the file could not be written.
bool write_engine_settings(const std::filesystem::path& file, const EngineSettings& settings, int revision, int rom2,
                           std::string* error);

}  // namespace vq::enginedoctor
