// CAPluginHarness finds the plug-in modules of one folder, loads each as a CAPlugin and
// keeps them by their lower-cased device name; CAPluginEnumerate walks the loaded
// plug-ins and their device types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "harness/plugin.h"

namespace vq::harness {

// The default plug-in folder, below the program's folder.
inline constexpr const char* DEFAULT_PLUGIN_FOLDER = "plugin/device/";
inline constexpr const char* PLUGIN_MODULE_SUFFIX = ".so";

// A position in the plug-in map; 0 is the end.
using PluginPosition = size_t;

class CAPluginHarness {
public:
    CAPluginHarness() = default;
    CAPluginHarness(const CAPluginHarness&) = delete;
    CAPluginHarness& operator=(const CAPluginHarness&) = delete;
    // Destroys every plug-in (each unloads its module).
    virtual ~CAPluginHarness();

    // Loads the plug-ins of `folder` (default DEFAULT_PLUGIN_FOLDER), or the one module
    // it names; a relative folder is taken below the program's folder. Plug-ins get
    // `baseFolder`, by default the folder above the plug-in folder. 1 on success; 0 when
    // the folder or file does not exist, holds no module, or other users can write it
    // (GetLastError gives the system error). A module file that other users can write
    // is refused with a log line; of two plug-ins with the same device name, the one
    // found later (in name order) is kept and the earlier one released.
    int Create(const char* folder = nullptr, const char* baseFolder = nullptr);

    // The plug-in whose device name equals `name` without regard to case; null if none.
    CAPlugin* GetPlugin(const std::string& name) const;
    PluginPosition GetStartPluginPosition() const;
    // Gives the plug-in at `position` and its own device name, and steps on.
    void GetNextPluginAssoc(PluginPosition& position, std::string& name, CAPlugin*& plugin) const;
    bool IsEmpty() const { return plugins_.empty(); }
    size_t GetCount() const { return plugins_.size(); }
    uint32_t GetLastError() const { return lastError_; }

    // The absolute folder that was searched (ending with '/') and the plug-ins' base folder.
    const std::string& GetPluginFolder() const { return pluginFolder_; }
    const std::string& GetBaseFolder() const { return baseFolder_; }

protected:
    // Makes the object for one plug-in module; an application may make its own kind.
    virtual std::unique_ptr<CAPlugin> NewPlugin();

private:
    friend class CAPluginEnumerate;

    std::string pluginFolder_;
    std::string baseFolder_;
    std::map<std::string, std::unique_ptr<CAPlugin>> plugins_;  // by lower-cased device name
    uint32_t lastError_ = 0;
};

class CAPluginEnumerate {
public:
    explicit CAPluginEnumerate(const CAPluginHarness* harness);
    explicit CAPluginEnumerate(CAPlugin* plugin);
    // The plug-in of that name (looked up lower-cased), or none.
    CAPluginEnumerate(const CAPluginHarness* harness, const std::string& pluginName);

    void Reset();
    // 0 when the plug-ins are exhausted; else steps to the next plug-in, gives its
    // device name and takes its first device type (zeroed records when it has none).
    int NextPlugin(std::string& name);
    // 0 without a current plug-in, for a single-device plug-in or past the last type;
    // else takes the next device type.
    int NextDeviceType();

    CAPlugin* CurrentPlugin() const { return plugin_; }
    const plugin::deviceCapabilities& Capabilities() const { return capabilities_; }
    const plugin::deviceConfig& Config() const { return config_; }

private:
    void TakeType(size_t index);

    plugin::deviceCapabilities capabilities_{};
    plugin::deviceConfig config_{};
    PluginPosition position_ = 0;
    size_t nextType_ = 0;
    CAPlugin* plugin_ = nullptr;
    const CAPluginHarness* harness_ = nullptr;
};

}  // namespace vq::harness
