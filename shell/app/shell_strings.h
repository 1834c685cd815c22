// The shell's string table: message texts and formats, by resource id.
#pragma once

namespace vq::shell {

inline constexpr unsigned IDS_REGISTRY_BASE = 32771;  // "SOFTWARE\Veltrane Quenbry\Shell"
inline constexpr unsigned IDS_CONFIG_DB_NAME = 32774;  // "Plugin"
inline constexpr unsigned IDS_PLUGIN_FOLDER = 32783;  // "Plugin\Device"
inline constexpr unsigned IDS_EVENT_SOURCE = 32782;  // "KRT VAV3"
inline constexpr unsigned IDS_DEVICE_CONFIG_INVALID = 32795;
inline constexpr unsigned IDS_NO_PLUGINS = 32797;
inline constexpr unsigned IDS_HARNESS_CREATE_FAILED = 32798;
inline constexpr unsigned IDS_SAVE_REGISTRY_FAILED = 32804;  // "%1\%2: ..."
inline constexpr unsigned IDS_CONFIG_FILE_HEADER = 32820;
inline constexpr unsigned IDS_RESTART_REQUIRED = 32821;
inline constexpr unsigned IDS_CONFIG_GROUP = 32822;  // "Config"
inline constexpr unsigned IDS_NO_CONFIG_DB_NAME = 32831;
inline constexpr unsigned IDS_CONFIG_SERVER_LOAD_FAILED = 32863;  // "...: %1 [0x%2!x!]\r\n"
inline constexpr unsigned IDS_SELECT_CONFIG_SERVER = 32844;
inline constexpr unsigned IDS_CURRENT_CONFIG_SERVER = 32862;  // "...: %1"
inline constexpr unsigned IDS_NEW_FOLDER = 32864;
inline constexpr unsigned IDS_CREATE_FOLDER_FAILED = 32865;  // "Unable to create %1: %2"
inline constexpr unsigned IDS_SELECT_LOG_FOLDER = 32880;
inline constexpr unsigned IDS_CAPTURE_DIRECTORY = 32936;  // ".\Capture\"
inline constexpr unsigned IDS_UNKNOWN_SYSTEM_ERROR = 32973;  // "Unknown System Error 0x%1!08x!"
inline constexpr unsigned IDS_SYSTEM_ERROR = 32974;  // "%1 [0x%2!08x!]"
inline constexpr unsigned IDS_NO_CONFIG_SERVER = 33064;
inline constexpr unsigned IDS_RESERVED_BELOW_IO_MEMORY = 61550;
inline constexpr unsigned IDS_IO_MEMORY_TOO_SMALL = 61551;
inline constexpr unsigned IDS_CONFIG_INPUT_NOT_AVAILABLE = 61660;

// The text of a string of the table; null when the table has no such string.
const char* shell_string(unsigned id);

}  // namespace vq::shell
