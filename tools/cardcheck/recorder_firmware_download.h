// CRecorderFirmwareDownload: new firmware into a SCSI recorder's application, diagnostic or
// boot store (chosen by the file's name), as an S-record file in 64 KiB pieces inside WRITE
// BUFFER (mode 5) commands, after the recorder's status page 0x27 allowed it.
#pragma once

#include "tools/cardcheck/firmware_download_hooks.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vq::cardcheck {

inline constexpr int STORE_APPLICATION = 0;
inline constexpr int STORE_DIAGNOSTIC = 1;
inline constexpr int STORE_BOOT = 4;
inline constexpr size_t RECORDER_BLOCK = 65536;
inline constexpr uint8_t RECORDER_STATUS_PAGE = 0x27;

// The store a file name asks for ("app" 0, "boo" 4, "dia" 1 at its start, any case), -1
// when it names none.
int firmware_store(std::string_view file_name);

// The WRITE BUFFER command of one block: mode 5 (download and save), the store's buffer id
// (0x08 for the application store, else the store code) with 0xC0 on the last block, the
// block counter and the data length, both 3 bytes big-endian.
std::array<uint8_t, 10> write_buffer_cdb(int store, uint32_t block, uint32_t length, bool last);

class CRecorderFirmwareDownload {
public:
    explicit CRecorderFirmwareDownload(FirmwareDownloadHooks hooks, std::string device = "DorvaneScsiPrinter0");

    // The whole command after the file dialog: `path` null when no file was chosen.
    void Download(const std::string* path);

private:
    bool Send(const std::string& path);

    FirmwareDownloadHooks hooks_;
    std::string device_;
    int store_ = -1;
};

}  // namespace vq::cardcheck
