// CInterfaceFirmwareDownload: new firmware (S-records, text, JEDEC or VME files) into a
// single-board PCI card through its debug console. The card's monitor is brought into its
// boot block, told from the end of what it answers to a CR; the file then goes to the
// console 128 bytes at a time without its LF characters, and "GO 400" starts the result.
// cardcheck's form waits 250 ms after each console write and can be aborted; enginedoctor's
// waits once, gives each write 15 s instead of 30 s, and cannot be aborted.
#pragma once

#include "tools/cardcheck/firmware_download_hooks.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::cardcheck {

inline constexpr size_t INTERFACE_BLOCK = 128;
inline constexpr size_t MONITOR_READ = 1023;

enum class DownloadVariant { Cardcheck, Enginedoctor };

enum class MonitorState { NoResponse, FaultRecovery, BootHigh, Main, BootBlock, Unknown };

// The monitor's state from the end of its answer to a CR; the rows are tried in order.
MonitorState monitor_state(std::string_view answer);

// The open-file dialog's filters: (label, patterns separated by ';').
std::vector<std::pair<std::string, std::string>> interface_firmware_filters(DownloadVariant variant);

// enginedoctor's progress text.
inline constexpr const char* ENGINE_DOWNLOAD_TEXT =
    "The firmware is downloading to the interface card.  Please do not interrupt this process. This may take "
    "several minutes. Please be patient.";

class CInterfaceFirmwareDownload {
public:
    CInterfaceFirmwareDownload(FirmwareDownloadHooks hooks, int card, DownloadVariant variant,
                               std::chrono::milliseconds wait = std::chrono::milliseconds(250),
                               std::chrono::milliseconds write_step = std::chrono::milliseconds(1000));

    // The whole command after the file dialog: `path` null when it was cancelled.
    void Download(const std::string* path);

private:
    void Send(const std::string& path);

    FirmwareDownloadHooks hooks_;
    int card_;
    DownloadVariant variant_;
    std::chrono::milliseconds wait_, write_step_;
};

}  // namespace vq::cardcheck
