// halyard's card machines (device setup, start page, abort and end of job), one step per
// call over the card command layer, and the pieces they share: the device type check,
// exposure coding, punches, the keep-alive command and the severity rule of its errors.
#pragma once

#include <cstdint>
#include <filesystem>

#include "plugins/framework/card_machine.h"
#include "plugins/framework/plugin_protocol.h"
#include "plugins/devices/halyard/halyard_settings.h"

namespace vq::halyard {

// The keys of the plug-in's own section of the settings file.
struct ModuleSettings {
    int32_t tickle = 0;             // "HerkulesTickle"
    int32_t tickleTime = 30;        // "HerkulesTickleTime"
    int32_t signasetterDelay = 0;   // "SignasetterDelay", seconds, 0 to 255
    // "StartPageSettle": what the recorder is given to settle after Start Page before the
    // page's margins go to it; 0 where no recorder needs it (the simulated card's tests).
    int32_t startPageSettleMs = 175;
};

struct MachineState : plugin::CardMachine {
    bool abortFinished = false;
    uint64_t abortFinishedMs = 0;   // steady clock: a wall clock jump cannot shorten the delay
    uint32_t delayCalls = 0;
};

MachineState& Machines();
ModuleSettings& IniSettings();
// Reads the section "halyard" of the framework's settings file.
void ReadModuleSettings(const std::filesystem::path& file);

inline constexpr uint32_t HALYARD_ERROR_CLASS = 19;

// Answers 2 for a recorder of this family, else -1 after reporting 0/1 (no typed
// response) or 0/5 (another target type).
int CheckCardDeviceType(plugin::PluginContext* context);
bool ProbeCardDeviceType(plugin::PluginContext* context);
uint8_t SendTickle(int on, int enable, int time);

struct ExposureCommand {
    int32_t exposure;
    int32_t second;
};
// What Set exposure sends for a page exposure on a type; an out-of-range value is logged
// and replaced.
ExposureCommand CodeExposure(uint32_t type, int32_t exposure, const HalyardSettings& settings);
int32_t PunchFlags(const HalyardSettings& settings);

uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);

int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);

}  // namespace vq::halyard
