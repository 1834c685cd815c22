/*
 * Fills in the capabilities and configuration of a recorder chosen by its type index. Both types
 * are built from one template and differ only in name and maximum width, so a shared trait is
 * changed in one place. An index outside the table gets the framework's common defaults instead.
 */
#include "plugins/devices/gunwale/gunwale_types.h"

#include <array>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::gunwale {

namespace {

using plugin::DeviceTypeRecord;

// Passed twice in Type, so both axes offer the same six resolutions.
constexpr int32_t kResolutions[] = {1000, 1200, 1500, 1800, 2400, 3000};
// The sixth resolution has no value of its own.
constexpr uint32_t kValues[] = {8500000, 10000000, 20000000, 12000000, 15000000};

constexpr uint32_t KIND_WORD = 0x8220;
constexpr uint32_t SIZES_WORD = 2;
constexpr int32_t DEFAULT_EXPOSURE = 100;
constexpr uint32_t CAPABILITY_WORD_A = 550;
constexpr uint32_t CAPABILITY_WORD_B = 1143;

constexpr DeviceTypeRecord Type(const char* name, float width)
{
    return DeviceTypeRecord{name, KIND_WORD, 1024, kResolutions, kResolutions, SIZES_WORD, width, 45.0f, kValues,
                            0, 0};
}

const std::array<DeviceTypeRecord, GUNWALE_TYPE_COUNT> kTypes = {
    Type("Screen FT-R 5040 (PIF)", 15.6f),
    Type("Screen FT-R 5055 (PIF)", 22.6378f),
};

}  // namespace

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    plugin::DebugPrint(4, "CopyCapAndConfig\r\n");
    // Checked before kTypes is indexed; with two types, index 2 is already out of range.
    if (typeIndex >= GUNWALE_TYPE_COUNT) {
        plugin::DebugPrint(34, "UnKnown Device Type(%d)\r\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    plugin::FillDeviceType(kTypes[typeIndex], typeIndex, capabilities, config);
    // Set after the shared fill so that these values stand whatever it wrote. Either pointer may
    // be null here, and that half is then skipped.
    if (capabilities) {
        capabilities->flagWordA = CAPABILITY_WORD_A;
        capabilities->flagWordB = CAPABILITY_WORD_B;
    }
    if (config)
        config->defaultExposure = DEFAULT_EXPOSURE;
    plugin::DebugPrint(4, "Returned: %s\r\n", kTypes[typeIndex].name);
}

}  // namespace vq::gunwale
