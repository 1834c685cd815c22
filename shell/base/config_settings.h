// The keys of "Shell.cfg" with their sections, kinds, defaults and registry fallbacks, and
// the one way every reader and writer of the shell handles a group of them:
//   reading: every variable gets its default; when "Shell.cfg" loads, the keys come from
//   its dictionary "Shell" (and "CPSI" inside it) where they stand with their kind; when
//   it does not, the keys that have a registry fallback are read from there instead.
//   writing: when "Shell.cfg" loads, its keys are set (sections made when missing, other
//   keys and their order kept) and the file is saved whole; when it does not, the file is
//   left alone (the shell never creates it) and the keys with a registry fallback are
//   written there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vq::shell {

enum class ConfigSection { kShell, kCPSI };
enum class ConfigKind { kBoolean, kInteger, kString, kStringList };

enum ShellConfigKey {
    CFG_LOG_DIRECTORY,
    CFG_LOG_FILENAME,
    CFG_LOG_NAME_MODE,
    CFG_LOG_FILE_MAX_SIZE,
    CFG_LOG_MAX_MEM,
    CFG_LOG_FONT,
    CFG_LOG_FONT_SIZE,
    CFG_LOG_FONT_WEIGHT,
    CFG_LOG_FONT_ITALIC,
    CFG_LOG_STANDARD_OUT,
    CFG_CONFIGURATION_SERVER,
    CFG_STAT_MGR_HOST_NAME,
    CFG_ROP,
    CFG_OUTPUT_ENABLED,
    CFG_BUFFER_PURGE_POLICY,
    CFG_BUFFER_RESERVE_DISK,
    CFG_BUFFER_MAX_HELD_FILES,
    CFG_BUFFER_MAX_ACTIVE_FILES,
    CFG_EXCLUDE_FILES,
    CFG_BUFFER_DIRECTORY,
    CFG_BUFFER_QUEUE_DIRECTORY,
    CFG_RESERVED_MEMORY,
    CFG_IO_MEMORY_SIZE,
    CFG_IO_BUFFER_SIZE,
    CFG_IO_TIMEOUT,
    CFG_NUM_RENDERERS,
    CFG_CAPTURE_DIRECTORY,
    CFG_BUFFERED_MODE,
    CFG_BUFFER_DEVICE,
    CFG_PROCESS_PRIORITY,
    CFG_KEY_COUNT
};

struct ConfigKeyInfo {
    const char* key;
    ConfigSection section;
    ConfigKind kind;
    int32_t number;  // the default of booleans and integers
    const char* text;  // the default of a string
    std::vector<std::string> list;  // the default of a string list
    const char* registrySection;  // the fallback's section ("" the base key); null: none
    const char* registryValue;
    bool registryInverted;  // the fallback holds the opposite boolean ("Disable")
};

const ConfigKeyInfo& config_key_info(ShellConfigKey key);

// A key bound to the caller's variable: an int32_t for booleans (0 or 1) and integers, a
// std::string for strings, a list for string lists.
struct ConfigSetting {
    ShellConfigKey key;
    std::variant<int32_t*, std::string*, std::vector<std::string>*> target;
};

// Reads a group as described above. True when the values came from the file.
bool read_config_settings(std::span<const ConfigSetting> group, const char* path = "Shell.cfg");
// Writes a group as described above. True when the file was written.
bool write_config_settings(std::span<const ConfigSetting> group, const char* path = "Shell.cfg");

}  // namespace vq::shell
