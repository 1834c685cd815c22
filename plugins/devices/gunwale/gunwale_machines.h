// gunwale's card machines (device setup, start page, abort and end of job), one step per
// call over the card command layer, the recorder modes it sends as engine commands and the
// severity rule of its errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "plugins/devices/gunwale/gunwale_settings.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::gunwale {

struct ModuleSettings {
    int32_t startPageSettleMs = 250;  // "StartPageSettle"
};

plugin::CardMachine& Machines();
ModuleSettings& IniSettings();
// Reads the section "gunwale" of the framework's settings file.
void ReadModuleSettings(const std::filesystem::path& file);

// Engine command kinds of the recorder modes.
inline constexpr uint8_t KIND_BURNOUT = 2;
inline constexpr uint8_t KIND_HEAD_PUNCH = 5;
inline constexpr uint8_t KIND_TAIL_PUNCH = 6;

// The engine command record of a burn-out or punch mode; empty when one of its two values
// does not fit the command's value byte (0 to 255).
std::vector<uint8_t> ModeCommand(uint8_t kind, uint8_t mode, int count, float first, float second);
std::vector<uint8_t> BurnoutCommand(const GunwaleSettings& settings);
std::vector<uint8_t> PunchCommand(uint8_t kind, const char* mode, float punchMargin, float imageMargin);

uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);

int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);

}  // namespace vq::gunwale
