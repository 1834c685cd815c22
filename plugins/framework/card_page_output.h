// The page road of a plug-in that images through a device-access library: the card is
// opened and the page started at D_OPEN, the raster pumped with OutputIdle while the
// module's machines run, and the card closed at D_CLOSE. The pipe messages and the page's
// settings copy are page_output's.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

int16_t CardOpen(PluginContext* context);
int16_t CardOutput(PluginContext* context, uint32_t ringFull);
int16_t CardClose(PluginContext* context);
int16_t CardOpenEndJob(PluginContext* context);
// The SCSI variant's BIFClose, after the device module's close: 0, or -1 with 6/2 reported
// when the library has none.
int CloseScsiRecorder(PluginContext* context);

// Lines of the open page not yet on the card (the device-access library's count; from a
// library without one, the image lines not yet imaged). A module ends the page on the
// recorder only once this is 0.
int32_t CardLinesPending(PluginContext* context);

}  // namespace vq::plugin
