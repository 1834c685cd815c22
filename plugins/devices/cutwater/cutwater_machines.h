// cutwater's card machines (device setup, start page, abort and end of job), one step per
// call over the card command layer: the card firmware check against the selected type, the
// punches, the wait between jobs, recorder warnings marked in the recorder's text, and the
// severity rule of its errors.
#pragma once

#include <cstdint>
#include <filesystem>

#include "plugins/devices/cutwater/cutwater_settings.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::cutwater {

struct ModuleSettings {
    int32_t startPageSettleMs = 250;  // "StartPageSettle"
};

struct MachineState : plugin::CardMachine {
    uint32_t firmware = 0;          // the card's firmware revision (Get device type's low byte)
    uint64_t jobEndMs = 0;          // when the last job's End Job went out
};

MachineState& Machines();
ModuleSettings& IniSettings();
void ReadModuleSettings(const std::filesystem::path& file);

// Centre punching needs this card firmware revision.
inline constexpr uint32_t CENTRE_PUNCH_FIRMWARE = 27;
// The recorder's text marks a warning with this prefix (classes 15 and 18).
inline constexpr const char* WARNING_PREFIX = "[W]";

// Answers 2 when the card's firmware fits the selected type, else -1 after reporting 0/1
// (no typed response) or 0/5; keeps the firmware revision.
int CheckFirmware(plugin::PluginContext* context, uint32_t type, bool usb);
// For a recorder text of classes 15 and 18: the text without its three-character prefix
// (when it starts with "[") is what the RIP is told.
void TakeRecorderText(plugin::CardMachine& machine);
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);

int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);

}  // namespace vq::cutwater
