// bollard's card machines (device setup, start page, abort and end of job), one step per
// call over the card command layer, its punch coding and the severity rule of its errors.
#pragma once

#include <cstdint>
#include <filesystem>

#include "plugins/devices/bollard/bollard_settings.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::bollard {

struct ModuleSettings {
    int32_t makeFilm = 1;            // "Make Film"
    int32_t startPageSettleMs = 250; // "StartPageSettle"
};

plugin::CardMachine& Machines();
ModuleSettings& IniSettings();
// Reads the section "bollard" of the framework's settings file.
void ReadModuleSettings(const std::filesystem::path& file);

struct PunchCommand {
    int32_t stations;   // bits 0-7 head, 8-15 tail 1, 16-23 tail 2
    int32_t head, tail1, tail2;  // offsets x 100, truncated
};
PunchCommand CodePunches(const BollardSettings& settings);

uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);

int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);

}  // namespace vq::bollard
