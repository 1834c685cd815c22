// tiderow's device hooks over the card command layer: opening, closing and resetting the
// card, the device-setup, start-page and abort/end-of-job machines one step per call,
// and the recorder's virtual magazine names. ballast
// and kestrel open, close and reset the card with these hooks and end their jobs with
// these abort machines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/devices/tiderow/tiderow_settings.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::devaccess {
struct BoardEntry;
}

namespace vq::tiderow {

plugin::CardMachine& Machines();

// The card hooks the family shares.
int OpenDevice(void* library, plugin::PluginContext* context, const devaccess::BoardEntry* board);
void CloseDevice(plugin::PluginContext* context);
void ResetDevice();

int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);

// The engine-specific command record {command, 1, 20, value}, sent.
uint8_t SendEngine(uint8_t command, uint8_t value);
// Asks the open card's recorder for its virtual magazine names (engine query 19).
std::vector<std::string> QueryMagazineNames();

}  // namespace vq::tiderow
