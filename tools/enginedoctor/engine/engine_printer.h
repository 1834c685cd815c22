// CEnginePrinter: one RUZ engine behind "DorvaneScsiPrinter<n>": its identity (inquiry
// data, product revision, ROM versions, SCSI id), its error log, its system data to the
// log or to a file, and its inquiry pages. Everything is logged through the EngineLog.
#pragma once

#include "tools/devif/recorder_port.h"
#include "tools/enginedoctor/engine/engine_commands.h"
#include "tools/enginedoctor/engine/engine_log.h"
#include "tools/enginedoctor/engine/engine_type.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vq::enginedoctor {

inline constexpr size_t ENGINE_INQUIRY_SIZE = 96;
inline constexpr uint32_t ENGINE_LOG_BLOCK = 640;
inline constexpr uint32_t ENGINE_LOG_ENTRY_COUNT = 100;
inline constexpr uint8_t ENGINE_LOG_BUFFER_ID = 0x20;
inline constexpr uint8_t ENGINE_SYSTEM_BUFFER_ID = 2;
inline constexpr const char* ENGINE_SETTINGS_FILE = "dorvane33.ini";

// The protect code the saved system data carries; false, with the reason logged, when the
// engine type's code is not set.
bool system_data_protect_code(EngineLog& log, EngineType type, const std::filesystem::path& settings,
                              std::array<char, 5>* code);

class CEnginePrinter {
public:
    // Opens the device and reads its standard inquiry data; `settings` holds the protect
    // codes.
    CEnginePrinter(EngineLog& log, std::string device_name,
                   std::filesystem::path settings = ENGINE_SETTINGS_FILE);

    bool IsOpen() const { return port_.is_open(); }
    EngineType Type() const;
    // "Product Revision Level: %04d"; 0 when unknown.
    int ReadProductRevisionLevel();
    // "ROM n Version: %04d" for each above 0; returns ROM 2's (0 when unknown).
    int ReadRomVersions();
    // The driver's SCSI id of the engine; -1 when the driver cannot tell.
    int ScsiId();
    const uint8_t* InquiryData() const { return inquiry_.data(); }

    // The error log, progress over its 640-byte blocks.
    void DumpErrorLog(const EngineProgress& progress = {});
    // The system data: dumped to the log when `dump`; saved when `!dump` or a path is given,
    // to *save_path (null: the user cancelled the file choice).
    void ReadSystemData(bool dump, const std::string* save_path);
    // Page 0: the stored standard inquiry data; else that EVPD page (0xC0, 0xC1, 0xC7).
    void DumpInquiry(int page);

private:
    uint32_t system_data_length() const;
    bool write_system_file(const std::string& path, std::span<const uint8_t> data,
                           const std::array<char, 5>& protect_code);

    EngineLog& log_;
    std::string device_;
    std::filesystem::path settings_;
    std::array<uint8_t, ENGINE_INQUIRY_SIZE> inquiry_{};
    devif::RecorderPort port_;
};

}  // namespace vq::enginedoctor
