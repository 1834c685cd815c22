// The framework's keys of the shared settings file and the list of interface boards.
// The file is the plug-in's own "Dorvane<name>.ini" when it carries "General"/"Debug
// Level", else "dorvane33.ini"; both relative to the current folder, and device modules
// read their own keys from the same file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "devaccess/output_driver.h"

namespace vq::plugin {

inline constexpr const char* SHARED_SETTINGS_FILE = "dorvane33.ini";
inline constexpr size_t MAX_BOARDS = 4;
inline constexpr uint16_t DEFAULT_IO_BASE = 0x310;
inline constexpr uint16_t MIN_IO_BASE = 0x280;
inline constexpr uint16_t MAX_IO_BASE = 0x358;
inline constexpr uint32_t DEFAULT_DEBUG_LEVEL = 256;
inline constexpr int32_t DEFAULT_LOGFILE_LIMIT_KB = 512;

struct FrameworkSettings {
    std::filesystem::path file;     // the settings file in use
    bool customFile = false;
    uint32_t debugLevel = DEFAULT_DEBUG_LEVEL;
    bool hwMargins = false;
    bool ignoreRightMargin = true;
    bool ignoreBottomMargin = true;
    bool disableClipping = false;
    uint32_t plateBurnout = 0;
    uint32_t enableTranslations = 0;
    uint8_t preRasterColor = 0;
    uint8_t topMarginColor = 0;
    uint8_t leftMarginColor = 0;
    uint8_t rightMarginColor = 0;
    uint8_t bottomMarginColor = 0;
    uint8_t postRasterColor = 0;
    int32_t logfileLimitKb = DEFAULT_LOGFILE_LIMIT_KB;
    int32_t maxPendingOverlaps = 0;
    int32_t maxMarginBuffer = devaccess::DEFAULT_MAX_MARGIN_BUFFER;
};

struct BoardList {
    std::array<devaccess::BoardEntry, MAX_BOARDS> boards{};
    std::array<std::string, MAX_BOARDS> names;
    uint32_t count = 0;
    uint32_t pciCount = 0;
    uint32_t usbCount = 0;
};

// The settings file for a plug-in called `pluginName` (its file name without extension).
std::filesystem::path ChooseSettingsFile(const std::string& pluginName, bool* custom = nullptr);

// Reads and logs the framework keys of the chosen file.
FrameworkSettings ReadFrameworkSettings(const std::string& pluginName);

// Whether a device name ("Birchmont0", "pers1", "BirchmontSB0") opens.
using DeviceProbe = std::function<bool(const std::string& name)>;
// A device counts as present when the device layer has a back end set up for it.
bool DeviceConfigured(const std::string& name);

// The card pairs (only when "Birchmont0" opens: "pers0" to "pers3" until one does not),
// then PCI cards ("BirchmontSB0" to "BirchmontSB3" until one does not) while fewer than
// four boards are listed. Logs the list.
BoardList ReadBoardList(const std::filesystem::path& file, const DeviceProbe& opens);

// An "NX5 IO Base" value as the card takes it: outside 0x280..0x358 it is 0x310.
uint16_t ClampIoBase(uint32_t value);

}  // namespace vq::plugin
