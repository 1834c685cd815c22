// CEngineFirmwareDownload: an engine file (ENGINE_FILE_HEADER and its image: firmware, or
// system data saved by CEnginePrinter) into the engine's buffer the header names, in
// 4096-byte pieces between a start and a complete download. The file is checked whole
// before the engine is opened: a file whose length or XOR differs from its header is
// refused and nothing is sent.
#pragma once

#include <array>

#include "tools/enginedoctor/engine/engine_commands.h"
#include "tools/enginedoctor/engine/engine_log.h"
#include "tools/enginedoctor/engine/engine_type.h"

#include <filesystem>
#include <string>

namespace vq::enginedoctor {

inline constexpr uint32_t ENGINE_DOWNLOAD_PIECE = 4096;
inline constexpr const char* ENGINE_DOWNLOAD_DEVICE = "DorvaneScsiPrinter0";

enum class EngineDownloadKind { Firmware, SystemData };

class CEngineFirmwareDownload {
public:
    CEngineFirmwareDownload(EngineLog& log, EngineType type, std::filesystem::path settings = "dorvane33.ini",
                            std::string device = ENGINE_DOWNLOAD_DEVICE);
    // `path` null: no file was chosen. True when the engine took the whole image. Without
    // the engine type's protect code nothing is sent, whatever the file.
    bool Run(EngineDownloadKind kind, const std::string* path, const EngineProgress& progress = {});
    // Whether the engine type's protect code is set, so a file is worth asking for.
    bool HasProtectCode() const;

private:
    bool download(const std::string& path, const std::array<char, 5>& protect_code, const EngineProgress& progress);

    EngineLog& log_;
    EngineType type_;
    std::filesystem::path settings_;
    std::string device_;
};

}  // namespace vq::enginedoctor
