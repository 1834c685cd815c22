// The page and end-of-job selectors: the page's settings and record are copied, the RIP
// is told about the job and the page, and the module's machines are stepped on D_OUTPUT
// and D_IDLE. A module with a device-access library takes the card page road
// (card_page_output) from there; one without runs its machines alone.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

// An aborted page's abort machine gets at most this long in D_WAIT_ON_CLOSE from D_CLOSE; a
// hurried abort (ABORT_HURRIED) only the time to reach the recorder.
inline constexpr uint64_t ABORT_WAIT_MS = 60000;
inline constexpr uint64_t HURRIED_ABORT_WAIT_MS = 2000;

int16_t OPOpen(PluginContext* context);
// D_OUTPUT and D_IDLE: one step of the output state machine.
int16_t OPOutput(PluginContext* context, uint32_t ringFull);
int16_t OPClose(PluginContext* context, const CloseParams* params);
int16_t OPWaitOnClose(PluginContext* context, WaitOnCloseParams* params);
int16_t OPOpenEndJob(PluginContext* context);
int16_t OPCloseEndJob(PluginContext* context);

// The separation number of the colour message: 1 to 3 for the first colour value of
// at least 1, 4 for a colour named "Black" (any case), else 0.
uint32_t SeparationOf(const PageRecord& page);

}  // namespace vq::plugin
