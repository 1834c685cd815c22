/*
 * Keeps the virtual magazine names on disk and decides whether the next queued page lets the
 * recorder preload. WriteMagazineFile saves the names, and ReadMagazineFile loads them and hands
 * the text to ParseMagazineText; the header that is written starts with '%' so that the parser
 * passes over it. PreloadMode stands apart: it goes from the shell's queue list to the next page's
 * device, and from the device backup to that device's magazine. No state is held between calls.
 */
#include "plugins/devices/tiderow/tiderow_files.h"

#include <cctype>
#include <ctime>
#include <fstream>
#include <system_error>

#include "plugins/devices/tiderow/tiderow_settings.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/shell_files.h"

namespace vq::tiderow {

namespace fs = std::filesystem;
using namespace vq::plugin;

namespace {

constexpr const char* kDeviceBackupFile = "DeviceBackup";
constexpr const char* kSelectionKey = "VovaVirtualSelection";

std::string_view TrimRight(std::string_view text)
{
    // The cast is needed because std::isspace is undefined for negative values, which plain char
    // can give for bytes above 127.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

}  // namespace

fs::path MagazineFile(const fs::path& baseFolder)
{
    return PluginDeviceFolder(baseFolder) / MAGAZINE_FILE_NAME;
}

// Only kept names take a place in the result, so "% note\nA\n\nB\n" gives A at index 0 and B at
// index 1. The limit likewise counts kept names, not lines read.
std::vector<std::string> ParseMagazineText(std::string_view text)
{
    std::vector<std::string> names;
    while (!text.empty() && names.size() < MAX_MAGAZINES) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Taking end + 1 drops the newline too; a last line without one uses up the rest. For
        // "A\nB" the first pass removes 2 characters and the second removes 1, which ends the
        // loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Measured before trimming, so trailing blanks and the '\r' of a CRLF file count towards
        // the limit.
        if (line.size() > MAGAZINE_LINE_MAX) {
            DebugPrint(1, "Line over %d characters refused\r\n", static_cast<int>(MAGAZINE_LINE_MAX));
            continue;
        }
        // The empty test has to come first, since line[0] of an empty view must not be read. A
        // bare "\r" line goes out here as white space.
        if (line.empty() || line[0] == '%' || std::isspace(static_cast<unsigned char>(line[0])))
            continue;
        DebugPrint(4, "Read string[%.*s]\r\n", static_cast<int>(line.size()), line.data());
        const std::string_view name = TrimRight(line);
        DebugPrint(4, "String is now[%.*s]\r\n", static_cast<int>(name.size()), name.data());
        if (!name.empty())
            names.emplace_back(name);
    }
    return names;
}

// No value means only that the file is missing. A file that cannot be used for its size gives an
// empty list instead, so Initialise takes it as present and does not ask the recorder.
std::optional<std::vector<std::string>> ReadMagazineFile(const fs::path& file)
{
    DebugPrint(3, "Disk locations for reading Virtual Magazine Data: %s\r\n", file.c_str());
    std::string text;
    switch (ReadShellFile(file, &text)) {
    case ShellFileRead::Ok:
        return ParseMagazineText(text);
    case ShellFileRead::Missing:
        DebugPrint(3, "File does not exist\r\n");
        return std::nullopt;
    default:
        DebugPrint(1, "%s is too large to be read\r\n", file.c_str());
        return std::vector<std::string>{};
    }
}

bool WriteMagazineFile(const fs::path& file, const std::vector<std::string>& names)
{
    DebugPrint(3, "Disk locations for saving Virtual Magazine Data: %s\r\n", file.c_str());
    std::error_code ec;
    // The error code is not looked at here: if the folder could not be made, opening the stream
    // below fails and reports it.
    fs::create_directories(file.parent_path(), ec);
    // The temporary sits in the target's own folder, so the rename stays within one file system.
    const fs::path temporary = file.string() + ".new";
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            DebugPrint(1, "Failed to create file\r\n");
            return false;
        }
        const std::time_t now = std::time(nullptr);
        char date[64] = "";
        std::tm local{};
        // If the local time cannot be had, date stays empty and brings no newline; the next header
        // line then joins this one, which still starts with '%'.
        if (localtime_r(&now, &local))
            std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y\n", &local);
        out << "% " << file.filename().string() << ", last saved " << date;
        out << "% Lines that start with the \"percent\" character are ignored\n";
        out << "% This file stores the Virtual Magazine Data last retried from the PT-R\n";
        for (size_t i = 0; i < names.size(); ++i) {
            DebugPrint(4, "Storing vmgz[%d] = %s\r\n", static_cast<int>(i + 1), names[i].c_str());
            out << names[i] << '\n';
        }
        // Flushing first brings errors of buffered writes into the stream state, so that a short
        // file is never renamed over the good one.
        out.flush();
        if (!out) {
            DebugPrint(1, "Failed to create file\r\n");
            fs::remove(temporary, ec);
            return false;
        }
    }
    // Replaced whole: a reader sees the old list or the new one.
    fs::rename(temporary, file, ec);
    if (ec) {
        DebugPrint(1, "Failed to create file\r\n");
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

// Preloading needs each check in turn to succeed: a readable queue list, the same device for the
// next page, and the same magazine in that device's backup. The first check that fails returns
// auto-discharge, so a missing file costs the preload but not the page.
int32_t PreloadMode(const fs::path& baseFolder, std::string_view selection)
{
    DebugPrint(2, "Checking for preload continuity\r\n");
    const fs::path list = ActiveQueueListFile(ShellPageBufferFolder(ShellProgramFolder(baseFolder)));
    QueueListDevices devices;
    switch (ReadNextPageDevice(list, &devices)) {
    case ShellFileRead::Ok:
        break;
    case ShellFileRead::Missing:
        DebugPrint(2, "Couldn't find Queue list file\r\n");
        return EXPOSURE_DISCHARGE;
    case ShellFileRead::Empty:
        DebugPrint(2, "Queue.lst is empty\r\n");
        DebugPrint(2, "Cant Preload, setting for JUST auto-discharge\r\n");
        return EXPOSURE_DISCHARGE;
    default:
        DebugPrint(2, "Queue.lst has data, couldn't be parsed\r\n");
        DebugPrint(2, "Cant Preload, setting for JUST auto-discharge\r\n");
        return EXPOSURE_DISCHARGE;
    }
    DebugPrint(2, "Device used in next tiff is %s\r\n", devices.next.c_str());
    if (devices.next != devices.current) {
        DebugPrint(2, "Cant Preload, setting for JUST auto-discharge\r\n");
        return EXPOSURE_DISCHARGE;
    }
    std::string nextSelection;
    switch (ReadDeviceSetting(PluginDeviceFolder(baseFolder) / kDeviceBackupFile, devices.next, kSelectionKey,
                              &nextSelection)) {
    case ShellFileRead::Ok:
        break;
    case ShellFileRead::NotFound:
        DebugPrint(2, "Never found devName in DeviceBackup\r\n");
        DebugPrint(2, "Cant Preload, setting for JUST auto-discharge\r\n");
        return EXPOSURE_DISCHARGE;
    default:
        DebugPrint(2, "Couldn't open DeviceBackup\r\n");
        DebugPrint(2, "Cant Preload, setting for JUST auto-discharge\r\n");
        return EXPOSURE_DISCHARGE;
    }
    // An exact comparison: "Virtual Magazine #2" matches only the same text, with case and spaces
    // counting.
    if (nextSelection != selection) {
        DebugPrint(2, "Next magazine is different\r\n");
        DebugPrint(2, "Cant Preload, setting for JUST auto-discharge\r\n");
        return EXPOSURE_DISCHARGE;
    }
    DebugPrint(2, "Next magazine selection is the same\r\n");
    DebugPrint(2, "Found Queue list Name [%s]\r\n", list.c_str());
    return EXPOSURE_PRELOAD;
}

}  // namespace vq::tiderow
