// What an output plug-in reads of the shell's own files, where the shell keeps them: the
// page buffer folder ("Shell.cfg"'s BufferQueueDirectory, else the registry store's value,
// else "<data root>/PageBuff/"), the Active queue's list "Queue.Lst" and the device
// backup "DeviceBackup" of the plug-in folder. The shell lays its program folder out as
// "<program>/Plugin/Device/" with the plug-ins' base folder "<program>/Plugin/": the
// folders here are found from a plug-in's base folder. Every read is bounded; a missing,
// over-long or malformed file is an answer of its own, never an overrun.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vq::plugin {

// The longest line the readers take; a longer one makes its file malformed.
inline constexpr size_t SHELL_FILE_LINE_MAX = 4096;
inline constexpr size_t SHELL_FILE_BYTES_MAX = size_t{64} << 20;

enum class ShellFileRead { Ok, Missing, Empty, Malformed, NotFound };

// The shell's program folder for a plug-in whose base folder is `baseFolder`.
std::filesystem::path ShellProgramFolder(const std::filesystem::path& baseFolder);
// The plug-in folder below the base folder ("device", in whatever case it exists).
std::filesystem::path PluginDeviceFolder(const std::filesystem::path& baseFolder);

// The page buffer folder the shell in `programFolder` uses, absolute.
std::filesystem::path ShellPageBufferFolder(const std::filesystem::path& programFolder);
// The same from the texts: "Shell.cfg"'s text when the file loaded (else null) and the
// registry's value.
std::filesystem::path PageBufferFolderFrom(const std::string* shellConfig, const std::string& registryValue,
                                           const std::filesystem::path& programFolder);
// The Active queue's list file below a page buffer folder.
std::filesystem::path ActiveQueueListFile(const std::filesystem::path& pageBufferFolder);

// The devices of the first two pages of a queue list file's text (the fourth field of
// each line; the Active queue's list starts with the page being imaged): Ok with both,
// or Empty (fewer than two lines) or Malformed.
struct QueueListDevices {
    std::string current;
    std::string next;
};
ShellFileRead NextPageDeviceIn(std::string_view listText, QueueListDevices* devices);
ShellFileRead ReadNextPageDevice(const std::filesystem::path& listFile, QueueListDevices* devices);

// A text setting ("VovaVirtualSelection") of a device in the device backup's text: Ok
// with `value`, NotFound without the device or the key, or Malformed.
ShellFileRead DeviceSettingIn(std::string_view backupText, std::string_view device, std::string_view key,
                              std::string* value);
ShellFileRead ReadDeviceSetting(const std::filesystem::path& backupFile, std::string_view device,
                                std::string_view key, std::string* value);

// A whole file of at most SHELL_FILE_BYTES_MAX bytes: Ok, Missing or Malformed (too big).
ShellFileRead ReadShellFile(const std::filesystem::path& file, std::string* text);

}  // namespace vq::plugin
