// kestrel's device-setup and start-page machines over the card command layer, one step
// per call: the type check, revisions, exposure, the medium chosen by name and the punches
// fired relative to the reference point. Opening, closing, resetting and the abort and
// end-of-job machines are tiderow's, on tiderow's machine state.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "plugins/devices/kestrel/kestrel_settings.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::kestrel {

// The recorder's own states.
inline constexpr uint32_t KESTREL_ERROR_CLASS = 27;

enum EngineCommand : uint8_t {
    ENGINE_PUNCH_TABLE = 31,
    ENGINE_MEDIA_QUERY = 32,
    ENGINE_MEDIA_SELECT = 33,
    ENGINE_SWITCH = 34,
};
// The engine-specific record {command, L, 27, L data bytes}, sent.
uint8_t SendEngine(uint8_t command, std::span<const uint8_t> data);

std::span<const plugin::ErrorTableEntry> ErrorTable();
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);

// The punch mask of the enabled punches the recorder has.
uint32_t PunchMask(const KestrelSettings& settings);
// The position of the medium named `selection` among the valid media, exactly; -1 when none.
int MediaIndex(std::string_view selection);

int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);

}  // namespace vq::kestrel
