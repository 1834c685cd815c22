// ballast's card machines (device setup, start page, abort and end of job) one step per
// call, over tiderow's card hooks: the target check, overscan, image spacing and punches
// in set-up, the page's advance, footage and cut after it, and the severity of its errors.
#pragma once

#include <cstdint>

#include "plugins/devices/ballast/ballast_settings.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::ballast {

plugin::CardMachine& Machines();
// The machines' state as a new process has it: no footage read yet.
void ResetMachines();

struct PunchCommand {
    int32_t mode;
    int32_t head;    // thousandths of an inch
    int32_t tail;
    int32_t flags;
};
// The punches of a page `ph` lines long at `yResolution`.
PunchCommand CodePunches(const BallastSettings& settings, int32_t ph, int32_t yResolution);
// The image spacing in millimetres as the recorder takes it.
uint16_t SpacingValue(int32_t millimetres);
// The advance of `lines` feed lines on a device type.
int32_t AdvanceLength(int32_t lines, int32_t yResolution, uint32_t typeIndex);

uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);

int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);

}  // namespace vq::ballast
