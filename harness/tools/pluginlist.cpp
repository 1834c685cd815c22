// pluginlist [FOLDER]: loads the plug-ins of FOLDER (relative to the current directory;
// default "plugin/device/" below this program's folder) as the harness does and lists
// what each one reports. Exit code 0 when at least one plug-in loaded, 1 when none did
// (no folder, a folder refused, no module, no module that loads), 2 for a bad command line.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "harness/harness_log.h"
#include "harness/plugin_harness.h"
#include "platform/system_error.h"
#include "platform/system_info.h"

namespace {

using vq::harness::CAPlugin;
using vq::harness::CAPluginHarness;

std::string guid_text(const vq::plugin::PluginGUID& guid)
{
    const uint8_t* b = guid.bytes;
    char text[40];
    // Laid out as a GUID: three little-endian fields, then eight bytes.
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

void describe(const CAPlugin& plugin)
{
    std::printf("  %s (%s), identity %s\n", plugin.GetDevName().c_str(), plugin.GetName().c_str(),
                guid_text(plugin.PluginGUID()).c_str());
    const auto& types = plugin.Capabilities();
    std::printf("    %s, %zu device type%s", plugin.IsMultipleDevice() ? "multi-device" : "single-device",
                types.size(), types.size() == 1 ? "" : "s");
    const char* separator = ": ";
    for (const auto& caps : types) {
        std::printf("%s%.*s", separator, static_cast<int>(strnlen(caps.typeName, sizeof caps.typeName)), caps.typeName);
        separator = ", ";
    }
    std::printf("\n    settings: %d keys, %zu bytes; %zu raster format%s\n", plugin.GetDictionary().GetCount(),
                plugin.GetParams().GetSize(), plugin.RasterFormats().size(),
                plugin.RasterFormats().size() == 1 ? "" : "s");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: pluginlist [FOLDER]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // keep the log lines on stderr in step
    vq::harness::set_harness_log_sink(
        [](std::string_view line) { std::fprintf(stderr, "pluginlist: %.*s\n", static_cast<int>(line.size()), line.data()); });

    // A folder on the command line is the user's, relative to the current directory;
    // without one the harness takes its default below this program's folder.
    std::string folder;
    if (argc == 2) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(argv[1], ec);
        folder = ec ? argv[1] : absolute.string();
    }
    CAPluginHarness harness;
    const int loaded = harness.Create(folder.empty() ? nullptr : folder.c_str());
    const std::string where =
        !harness.GetPluginFolder().empty() ? harness.GetPluginFolder()
        : !folder.empty()                  ? folder
                                           : (vq::platform::program_folder() / vq::harness::DEFAULT_PLUGIN_FOLDER).string();
    // Each way of finding no plug-in has its message; all of them end with 1.
    if (!loaded) {
        const uint32_t error = harness.GetLastError();
        std::error_code ec;
        if (error == vq::platform::ERROR_ACCESS_DENIED)
            std::printf("Plug-in folder %s refused: others may write to it, so nothing is loaded from it.\n",
                        where.c_str());
        else if (!std::filesystem::exists(where, ec))
            std::printf("No plug-in folder %s: it does not exist.\n", where.c_str());
        else if (error == vq::platform::ERROR_FILE_NOT_FOUND)
            std::printf("No plug-in found in %s: it holds no plug-in module.\n", where.c_str());
        else
            std::printf("No plug-in loaded from %s: %s\n", where.c_str(),
                        vq::platform::system_message(error).value_or("error " + std::to_string(error) + ".").c_str());
        return 1;
    }
    if (harness.IsEmpty()) {
        std::printf("No plug-in loaded from %s: none of its modules loaded as a plug-in.\n", where.c_str());
        return 1;
    }

    std::printf("%zu plug-in%s in %s:\n", harness.GetCount(), harness.GetCount() == 1 ? "" : "s", where.c_str());
    std::string name;
    CAPlugin* plugin = nullptr;
    for (auto position = harness.GetStartPluginPosition(); position != 0;) {
        harness.GetNextPluginAssoc(position, name, plugin);
        if (plugin)
            describe(*plugin);
    }
    return 0;
}
