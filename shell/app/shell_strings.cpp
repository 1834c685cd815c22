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
    {IDS_DEVICE_CONFIG_INVALID, "Device Configuration Invalid or Does Not Exist\n"},
    {IDS_NO_PLUGINS, "Initialization error: There are no output device plugins installed !"},
    {IDS_HARNESS_CREATE_FAILED, "Harness create Failed !"},
    {IDS_SAVE_REGISTRY_FAILED, "%1\\%2: Save confiuration registry failed!"},
    {IDS_CONFIG_FILE_HEADER, "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n"},
    {IDS_CONFIG_GROUP, "Config"},
    {IDS_NO_CONFIG_DB_NAME, "No configuration database name!"},
    {IDS_CONFIG_SERVER_LOAD_FAILED, "Error loading ConfigDB from Configuration Server: %1 [0x%2!x!]\r\n"},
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
