// quillon's card machines (device setup, start page, abort and end of job) over marram's
// pattern: the card's firmware and target checks, the serial rate, the quillon 630's
// software download and exposure coding.
#pragma once

#include <cstdint>

#include "plugins/devices/quillon/download_progress.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::quillon {

// The firmware from which the quillon 630 is driven.
inline constexpr uint32_t MIN_630_FIRMWARE = 29;

struct QuillonState : plugin::CardMachine {
    uint32_t firmware = 0;        // of the card's last device type reply
    bool downloadLogged = false;  // the page's wait for the download was logged
};

QuillonState& Machines();

// The card's answer to Get device type: 2 for targets 'A' and 'C', else -1 after
// reporting 0/1 (no typed response) or 0/5 (another card family).
int CheckCardDeviceType(plugin::PluginContext* context);
// The quillon 630's Set exposure value: exposure (at most 255, stored back in the page),
// bias, focus and filter in one word.
int32_t CodeExposure(plugin::PageRecord& page, int32_t filter, int32_t focus, int32_t bias);

// The DENSY recorders report one footage, the film taken up: no supply.
void AdjustMediaStatus(plugin::MediaStatusParams* params);

int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);
// The device menu: its download entry downloads the quillon 630's software on the first
// board and returns when the download has ended.
int16_t DoMenuOption(plugin::PluginContext* context, const plugin::PluginMenuOption* option);
// A page's abort, the end of the job and closing the card stop a download first: the card
// has one user at a time.
void StopRunningDownload();
void CloseDevice(plugin::PluginContext* context);
void PluginShutdown(plugin::PluginContext* context);

}  // namespace vq::quillon
