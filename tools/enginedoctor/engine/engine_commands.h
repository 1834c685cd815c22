// The engine's commands over the recorder port: READ and WRITE BUFFER as the SCSI standard
// lays them out, the download's start and complete parameters, RESERVE UNIT with retries,
// the hex dump and the protect codes of the settings file, shared by the engine's reads
// and its downloads.
#pragma once

#include "tools/devif/recorder_port.h"
#include "tools/enginedoctor/engine/engine_file_header.h"
#include "tools/enginedoctor/engine/engine_log.h"
#include "tools/enginedoctor/engine/engine_type.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace vq::enginedoctor {

// Progress of a long operation: the position and the range.
using EngineProgress = std::function<void(int pos, int range)>;

inline constexpr uint8_t READ_BUFFER = 0x3C;
inline constexpr uint8_t WRITE_BUFFER = 0x3B;
inline constexpr uint8_t BUFFER_MODE_DATA = 2;
inline constexpr uint8_t BUFFER_MODE_DESCRIPTOR = 3;
inline constexpr uint8_t BUFFER_MODE_VENDOR = 1;    // the engine's start and complete download
inline constexpr uint8_t BUFFER_MODE_DOWNLOAD = 5;  // download and save
inline constexpr uint8_t DOWNLOAD_START = 0;
inline constexpr uint8_t DOWNLOAD_COMPLETE = 1;

// A 10-byte READ or WRITE BUFFER: mode, buffer id, 3-byte offset, 3-byte length.
std::array<uint8_t, 10> buffer_cdb(uint8_t opcode, uint8_t mode, uint8_t buffer_id, uint32_t offset,
                                   uint32_t length);
// The 32 parameter bytes of a start or complete download: function, two zero bytes,
// vendor (8), product (16), protect code (5).
std::array<uint8_t, 32> download_parameters(uint8_t function, const std::array<char, 8>& vendor,
                                            const std::array<char, 16>& product,
                                            const std::array<char, 5>& protect_code);

// RESERVE UNIT, up to `tries` attempts; 0 or the last status.
uint32_t reserve_unit(devif::RecorderPort& port, int tries);
inline uint32_t release_unit(devif::RecorderPort& port) { return port.control(devif::SCSI_RELEASE); }

// "Addr: ..." header lines and one line per complete 16-byte row.
void hex_dump(EngineLog& log, std::span<const uint8_t> data);

// printf into a log line.
std::string log_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A field as "%.Ns" shows it: up to N bytes, ending at the first NUL.
std::string c_text(const void* data, size_t max);

// The engine type's protect code: "Protect Code <type>" in the settings file's "General"
// section, types 0-2; type 3 has none and sends blanks. False with the log line why when
// a type 0-2 code is not set or is longer than five characters.
bool engine_protect_code(EngineType type, const std::filesystem::path& settings, std::array<char, 5>* code,
                         std::string* why);

}  // namespace vq::enginedoctor
