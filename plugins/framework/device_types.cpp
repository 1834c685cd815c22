/*
 * Answers the host's calls about device types from the module's type table and keeps the outcome
 * in the shared framework state. FindDeviceType hands out one type a call, moving the cursor
 * nextType and leaving the type just given in currentType, which GetDeviceGUID reads. A type found
 * with a capabilities record also becomes the selected one, until a later find or SelectDevice
 * replaces it. SelectedDevice lends out that stored record.
 */
#include "plugins/framework/device_types.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_state.h"

namespace vq::plugin {

namespace {

constexpr uint32_t CAPABILITIES_VERSION = 3;
constexpr uint32_t CONFIG_VERSION = 1;
constexpr size_t RESOLUTION_MAX = 32;
constexpr uint32_t LOG_SELECT = 1;

// Entries past RESOLUTION_MAX are dropped without a word: a list of 40 gives 32 and returns 32.
// The target's size is not checked, so it must have room for that many.
template <typename T>
uint32_t CopyList(std::span<const T> from, T* to)
{
    const size_t n = std::min(from.size(), RESOLUTION_MAX);
    std::copy_n(from.begin(), n, to);
    return static_cast<uint32_t>(n);
}

}  // namespace

// Either record may be null and is then skipped. Fields not set here keep what the caller had in
// them.
void SetCommonDefaults(deviceCapabilities* capabilities, deviceConfig* config)
{
    if (capabilities) {
        capabilities->version = CAPABILITIES_VERSION;
        capabilities->word316 = 1;
        capabilities->largeBuffer = 1;
    }
    if (config) {
        config->version = CONFIG_VERSION;
        config->defaultXResolution = UNSET_RESOLUTION;
        config->defaultYResolution = UNSET_RESOLUTION;
        config->defaultExposure = 0;
        config->word144 = 0;
        config->outputAttributes = 0;
    }
}

void FillDeviceType(const DeviceTypeRecord& type, uint32_t typeIndex, deviceCapabilities* capabilities,
                    deviceConfig* config)
{
    SetCommonDefaults(capabilities, config);
    if (capabilities) {
        // Clearing the whole field and copying at most one byte less than its size keeps the name
        // terminated, however long it is.
        std::memset(capabilities->typeName, 0, sizeof capabilities->typeName);
        if (type.name)
            std::memcpy(capabilities->typeName, type.name,
                        strnlen(type.name, sizeof capabilities->typeName - 1));
        capabilities->kindWord = type.kindWord;
        capabilities->xCount = CopyList(type.xResolutions, capabilities->xResolutions);
        capabilities->yCount = CopyList(type.yResolutions, capabilities->yResolutions);
        capabilities->sizesWord = type.sizesWord;
        capabilities->maxWidth = type.maxWidth;
        capabilities->maxLength = type.maxLength;
        capabilities->deviceFlags[0] = type.flags;
        capabilities->deviceFlags[1] = typeIndex;
        // Whole inches only, 72 points each: 13.9 becomes 13 and gives 936. A negative width is
        // raised to 0 first, as converting it to unsigned would be undefined.
        capabilities->maxWidthPoints = static_cast<uint32_t>(std::max(0.0f, std::floor(type.maxWidth))) * 72;
    }
    if (config) {
        // The row's own default wins, then the first entry of its list; with neither,
        // UNSET_RESOLUTION stands from SetCommonDefaults.
        if (type.defaultXResolution)
            config->defaultXResolution = type.defaultXResolution;
        else if (!type.xResolutions.empty())
            config->defaultXResolution = type.xResolutions.front();
        if (type.defaultYResolution)
            config->defaultYResolution = type.defaultYResolution;
        else if (!type.yResolutions.empty())
            config->defaultYResolution = type.yResolutions.front();
        CopyList(type.perResolution, config->perResolution);
    }
}

// With two types the calls give index 0, then 1, then found = 0. The end of the list is still a
// handled call, not a refusal.
int16_t FindDeviceType(FindDeviceTypeParams* params)
{
    if (!params)
        return PLUGIN_NOT_HANDLED;
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    if (params->first)
        state.nextType = 0;
    if (state.nextType >= module.typeCount) {
        params->found = 0;
        return PLUGIN_HANDLED;
    }
    params->found = 1;
    module.CopyCapAndConfig(params->capabilities, params->config, state.nextType);
    if (params->capabilities) {
        state.selected = *params->capabilities;
        state.deviceSelected = true;
    }
    // Set before the cursor moves on, so it names the type just returned. It stays on the last
    // type once the list has ended.
    state.currentType = static_cast<int32_t>(state.nextType);
    ++state.nextType;
    return PLUGIN_HANDLED;
}

int16_t SelectDevice(DeviceDescription* params)
{
    if (!params || params->level == 0 || !params->capabilities)
        return PLUGIN_NOT_HANDLED;
    FrameworkState& state = Framework();
    state.selected = *params->capabilities;
    state.deviceSelected = true;
    DebugPrint(LOG_SELECT, "SelectDevice: deviceFlags[1]: 0x%02x\r\n", state.selected.deviceFlags[1]);
    return PLUGIN_HANDLED;
}

int16_t GetPluginGUID(PluginGUID* guid)
{
    if (!guid)
        return PLUGIN_NOT_HANDLED;
    *guid = ThisDeviceModule().pluginGuid;
    return PLUGIN_HANDLED;
}

int16_t GetDeviceGUID(PluginGUID* guid)
{
    const FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    if (!guid || state.currentType < 0 || static_cast<uint32_t>(state.currentType) >= module.typeCount)
        return PLUGIN_NOT_HANDLED;
    *guid = module.typeGuids[state.currentType];
    return PLUGIN_HANDLED;
}

int16_t GetMenuOption(PluginMenuOptionQuery* query)
{
    if (!query)
        return PLUGIN_NOT_HANDLED;
    std::memset(query->text, 0, sizeof query->text);
    query->kind = 0;
    query->value = 0;
    if (const auto fill = ThisDeviceModule().GetMenuOption)
        fill(query);
    // Ends the text whatever the module's function wrote into it.
    query->text[sizeof query->text - 1] = '\0';
    return PLUGIN_HANDLED;
}

// The pointer is into the shared state, so a later selection changes the record under its holder.
const deviceCapabilities* SelectedDevice()
{
    const FrameworkState& state = Framework();
    return state.deviceSelected ? &state.selected : nullptr;
}

}  // namespace vq::plugin
