/*
 * Picks a plug-in's ini file, reads the framework's keys from it into one record, and lists the
 * interface boards whose device names open. ReadFrameworkSettings chooses the file and keeps its
 * path in the record; ReadBoardList takes such a path for its per-board sections. A key that is
 * absent yields its fallback, so neither reader has an error to return. What was read is echoed to
 * the debug log, whose level is itself one of the keys.
 */
#include "plugins/framework/framework_settings.h"

#include <string>

#include "platform/device.h"
#include "platform/ini.h"
#include "plugins/framework/debug_log.h"

namespace vq::plugin {

namespace {

// Probe default that no file carries: "Debug Level" is absent.
constexpr int32_t ABSENT_MARKER = 26985;
constexpr const char* GENERAL = "General";

int32_t ReadInt(const std::filesystem::path& file, const char* key, int32_t fallback,
                const char* section = GENERAL)
{
    return static_cast<int32_t>(platform::get_private_profile_int(section, key, fallback, file));
}

const char* TrueFalse(bool value)
{
    return value ? "True" : "False";
}

}  // namespace

std::filesystem::path ChooseSettingsFile(const std::string& pluginName, bool* custom)
{
    const std::filesystem::path own = "Dorvane" + pluginName + ".ini";
    // The marker goes in as the fallback, so getting it back means the key is missing. Any other
    // value, 0 included, selects the plug-in's own file; a file that really said 26985 would count
    // as lacking the key.
    const bool useOwn = ReadInt(own, "Debug Level", ABSENT_MARKER) != ABSENT_MARKER;
    if (custom)
        *custom = useOwn;
    return useOwn ? own : std::filesystem::path(SHARED_SETTINGS_FILE);
}

uint16_t ClampIoBase(uint32_t value)
{
    // Both ends are accepted: 0x280 and 0x358 pass, 0x27F and 0x359 become 0x310. A negative
    // number from the file arrives as a huge unsigned one and falls back too.
    return value < MIN_IO_BASE || value > MAX_IO_BASE ? DEFAULT_IO_BASE : static_cast<uint16_t>(value);
}

FrameworkSettings ReadFrameworkSettings(const std::string& pluginName)
{
    FrameworkSettings s;
    s.file = ChooseSettingsFile(pluginName, &s.customFile);
    const std::filesystem::path& f = s.file;
    s.debugLevel = static_cast<uint32_t>(ReadInt(f, "Debug Level", DEFAULT_DEBUG_LEVEL));
    // Set before the first print below, so that the level just read governs these lines as well.
    SetDebugLevel(s.debugLevel);
    if (s.customFile)
        DebugPrint(0, "Using custom ini file: %s\r\n", f.c_str());
    DebugPrint(1, "--- %s Settings ---\r\n", f.c_str());
    DebugPrint(1, " Debug Level: %d (Drivers 0x%x)\r\n", static_cast<int>(s.debugLevel & DEBUG_LEVEL_THRESHOLD),
               s.debugLevel);

    s.hwMargins = ReadInt(f, "HWMargins", 0) != 0;
    s.ignoreRightMargin = ReadInt(f, "Ignore Right Margin", 1) != 0;
    s.ignoreBottomMargin = ReadInt(f, "Ignore Bottom Margin", 1) != 0;
    s.disableClipping = ReadInt(f, "Disable Clipping", 0) != 0;
    DebugPrint(1, "HW Margins: %s\r\n", TrueFalse(s.hwMargins));
    DebugPrint(1, "Ignore Right Margin: %s\r\n", TrueFalse(s.ignoreRightMargin));
    DebugPrint(1, "Ignore Bottom Margin: %s\r\n", TrueFalse(s.ignoreBottomMargin));
    DebugPrint(1, "Disable Clipping: %s\r\n", TrueFalse(s.disableClipping));

    s.plateBurnout = static_cast<uint32_t>(ReadInt(f, "Plate Burnout", 0));
    s.enableTranslations = static_cast<uint32_t>(ReadInt(f, "Enable Translations", 0));
    DebugPrint(1, "Plate Burnout: %d\r\n", static_cast<int>(s.plateBurnout));
    DebugPrint(1, "Enable Translations: %d\r\n", static_cast<int>(s.enableTranslations));

    // Only the low byte is kept: 300 in the file becomes 44, and -1 becomes 255.
    const auto colour = [&](const char* key) { return static_cast<uint8_t>(ReadInt(f, key, 0) & 0xFF); };
    s.preRasterColor = colour("Pre Raster Color");
    s.topMarginColor = colour("Top Margin Color");
    s.leftMarginColor = colour("Left Margin Color");
    s.rightMarginColor = colour("Right Margin Color");
    s.bottomMarginColor = colour("Bottom Margin Color");
    s.postRasterColor = colour("Post Raster Color");
    DebugPrint(1, "Pre Raster Color: 0x%02x\r\n", s.preRasterColor);
    DebugPrint(1, "Top Margin color: 0x%02x\r\n", s.topMarginColor);
    DebugPrint(1, "Left Margin color: 0x%02x\r\n", s.leftMarginColor);
    DebugPrint(1, "Right Margin color: 0x%02x\r\n", s.rightMarginColor);
    DebugPrint(1, "Bottom Margin color: 0x%02x\r\n", s.bottomMarginColor);
    DebugPrint(1, "Post Raster color: 0x%02x\r\n", s.postRasterColor);

    s.logfileLimitKb = ReadInt(f, "Logfile limit", DEFAULT_LOGFILE_LIMIT_KB);
    s.maxPendingOverlaps = ReadInt(f, "Max Pending Overlaps", 0);
    const int32_t marginBuffer = ReadInt(f, "Max Margin Buffer", 0);
    // Zero, a negative number or no key leaves the default; only a positive value replaces it and
    // is logged.
    s.maxMarginBuffer = marginBuffer > 0 ? marginBuffer : devaccess::DEFAULT_MAX_MARGIN_BUFFER;
    DebugPrint(1, "Logfile size limit: %d KBytes\r\n", s.logfileLimitKb);
    DebugPrint(1, "Max Pending Overlaps: %d\r\n", s.maxPendingOverlaps);
    if (marginBuffer > 0)
        DebugPrint(1, "Max Margin Buffer: %d\r\n", marginBuffer);
    return s;
}

bool DeviceConfigured(const std::string& name)
{
    platform::DeviceConfig config;
    std::string message;
    // Only the result counts; the configuration and the message are dropped.
    return platform::read_device_config(name, &config, &message);
}

BoardList ReadBoardList(const std::filesystem::path& file, const DeviceProbe& opens)
{
    BoardList list;
    // Fills the next free slot without checking for room, so the loops that call it must keep
    // count below MAX_BOARDS.
    const auto add = [&](const std::string& name, uint32_t word, uint16_t ioBase, uint8_t cardPort,
                         uint8_t pciPort) {
        devaccess::BoardEntry& board = list.boards[list.count];
        board = devaccess::BoardEntry{};
        board.ioBase = ioBase;
        board.cardPort = cardPort;
        board.pciPort = pciPort;
        board.boardWord = word;
        list.names[list.count] = name;
        ++list.count;
    };
    if (opens("Birchmont0")) {
        // The list is empty here, so n is also the slot number and its limit bounds the list. For
        // n = 1 the device is "pers1", its section "NX5 Board B" and its listed name "NX5 Card B".
        for (uint32_t n = 0; n < MAX_BOARDS && opens("pers" + std::to_string(n)); ++n) {
            const char letter = static_cast<char>('A' + n);
            const std::string section = std::string("NX5 Board ") + letter;
            // A missing base reads as 0, which ClampIoBase turns into 0x310.
            add(std::string("NX5 Card ") + letter, n,
                ClampIoBase(static_cast<uint32_t>(ReadInt(file, "NX5 IO Base", 0, section.c_str()))),
                static_cast<uint8_t>(ReadInt(file, "NX5 NX Port", 2, section.c_str())),
                static_cast<uint8_t>(ReadInt(file, "PCI NX Port", 2, section.c_str())));
        }
    }
    // Device numbers start again at 0 whatever was found above. After two card pairs, BirchmontSB0
    // takes slot 2 with the word 0 | BOARD_PCI, and at most two such cards fit.
    for (uint32_t n = 0; list.count < MAX_BOARDS && opens("BirchmontSB" + std::to_string(n)); ++n) {
        add("BirchmontSB Card " + std::to_string(n), list.pciCount | devaccess::BOARD_PCI, DEFAULT_IO_BASE, 2, 2);
        ++list.pciCount;
    }
    DebugPrint(1, " NX5 Board Count: %d\r\n", static_cast<int>(list.count));
    for (uint32_t i = 0; i < list.count; ++i) {
        DebugPrint(1, "=== Board %d ===\r\n", static_cast<int>(i));
        DebugPrint(1, " Name: %s\r\n", list.names[i].c_str());
        DebugPrint(1, " PCI/NX5 NX Ports: %d/%d\r\n", list.boards[i].pciPort, list.boards[i].cardPort);
    }
    return list;
}

}  // namespace vq::plugin
