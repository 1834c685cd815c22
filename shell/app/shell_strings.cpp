#include "shell/app/shell_strings.h"

namespace vq::shell {

namespace {

struct StringEntry {
    unsigned id;
    const char* text;
};

constexpr StringEntry kStrings[] = {
    {IDS_REGISTRY_BASE, "SOFTWARE\\Veltrane Quenbry\\Shell"},
    {IDS_CONFIG_DB_NAME, "Plugin"},
    {IDS_PLUGIN_FOLDER, "Plugin\\Device"},
    {IDS_EVENT_SOURCE, "KRT VAV3"},
    {IDS_DEVICE_CONFIG_INVALID, "Device Configuration Invalid or Does Not Exist\n"},
    {IDS_NO_PLUGINS, "Initialization error: There are no output device plugins installed !"},
    {IDS_HARNESS_CREATE_FAILED, "Harness create Failed !"},
    {IDS_SAVE_REGISTRY_FAILED, "%1\\%2: Save confiuration registry failed!"},
    {IDS_CONFIG_FILE_HEADER, "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n"},
    {IDS_RESTART_REQUIRED, "KRT VAV3 must be restarted for these changes to take effect!"},
    {IDS_CONFIG_GROUP, "Config"},
    {IDS_NO_CONFIG_DB_NAME, "No configuration database name!"},
    {IDS_CONFIG_SERVER_LOAD_FAILED, "Error loading ConfigDB from Configuration Server: %1 [0x%2!x!]\r\n"},
    {IDS_SELECT_CONFIG_SERVER, "Select Configuration server:"},
    {IDS_CURRENT_CONFIG_SERVER, "Current Configuration Server: %1"},
    {IDS_NEW_FOLDER, "New Folder"},
    {IDS_CREATE_FOLDER_FAILED, "Unable to create %1: %2"},
    {IDS_SELECT_LOG_FOLDER, "Select Log Folder:"},
    {IDS_NO_CONFIG_SERVER, "Must specify a configuration server."},
    {IDS_RESERVED_BELOW_IO_MEMORY, "The Reserved Memory size must be greater than I/O Memory size"},
    {IDS_IO_MEMORY_TOO_SMALL, "The I/O Memory size must be large enough to hold at least four I/O buffers"},
    {IDS_CAPTURE_DIRECTORY, ".\\Capture\\"},
    {IDS_CONFIG_INPUT_NOT_AVAILABLE, "RIP Config Input not available"},
    {IDS_UNKNOWN_SYSTEM_ERROR, "Unknown System Error 0x%1!08x!"},
    {IDS_SYSTEM_ERROR, "%1 [0x%2!08x!]"},
};

}  // namespace

const char* shell_string(unsigned id)
{
    for (const StringEntry& e : kStrings)
        if (e.id == id)
            return e.text;
    return nullptr;
}

}  // namespace vq::shell
