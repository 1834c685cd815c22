// The framework's dispatch behind PLUGIN: on the first call the debug log moves to the
// context's folder; selectors 0 to 76 are traced (level 0x800F); numbers above 104 and
// numbers without a handler answer -1.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

int16_t Dispatch(int16_t selector, PluginContext* context, void* param);

}  // namespace vq::plugin
