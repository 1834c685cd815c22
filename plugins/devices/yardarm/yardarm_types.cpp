/*
 * Fills the framework's capability and configuration records for the F9000 from the constants
 * below. A valid index goes through FillDeviceType, with a few fields set afterwards; an index out
 * of range gets the common defaults instead.
 */
#include "plugins/devices/yardarm/yardarm_types.h"

#include <array>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::yardarm {

namespace {

constexpr uint32_t KIND_WORD = 0x1440;
constexpr uint32_t FLAGS = 0x400;
constexpr uint32_t SIZES_WORD = 2;
// Both sizes are in inches: 930 / 25.4 = 36.614 and 1122 / 25.4 = 44.173.
constexpr float MAX_WIDTH = 36.614174f;   // 930 mm
constexpr float MAX_LENGTH = 44.173229f;  // 1122 mm
constexpr int32_t DEFAULT_EXPOSURE = 100;

constexpr std::array<int32_t, 8> kResolutions = {1200, 1219, 1800, 1829, 2400, 2438, 2540, 3658};
constexpr std::array<uint32_t, 8> kValues = {10000000, 13300000, 13300000, 13300000,
                                             15000000, 15000000, 17500000, 17500000};

}  // namespace

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    // With a count of 1, index 0 alone passes.
    if (typeIndex >= YARDARM_TYPE_COUNT) {
        plugin::DebugPrint(1, "UnKnown Device Type(%d)\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    const plugin::DeviceTypeRecord type{YARDARM_TYPE_NAME, KIND_WORD, FLAGS, kResolutions, kResolutions,
                                        SIZES_WORD, MAX_WIDTH, MAX_LENGTH, kValues, 1200, 1200};
    plugin::FillDeviceType(type, typeIndex, capabilities, config);
    // These fields are set after FillDeviceType, so the values here win over any it wrote. A null
    // record is skipped.
    if (capabilities) {
        capabilities->flagWordA = 1024;
        capabilities->flagWordB = 1094;
        plugin::DebugPrint(1, "yardarm deviceFlags[0]: %x\n", capabilities->deviceFlags[0]);
    }
    if (config)
        config->defaultExposure = DEFAULT_EXPOSURE;
}

}  // namespace vq::yardarm
