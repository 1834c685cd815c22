/*
 * Wraps the card layer's open and close as DeviceModule hooks and hands out a module prefilled
 * with them.
 */
#include "plugins/framework/card_module.h"

#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_library.h"

namespace vq::plugin {

namespace {

// The page start calls ResetDevice without a null check, so this hook must exist.
void NoReset() {}
void NoShutdown(PluginContext*) {}

}  // namespace

int OpenCardDevice(void* library, PluginContext* context, const devaccess::BoardEntry* board)
{
    // Callers fail only on results below 0, so a positive code from OpenCard becomes -1 here.
    return OpenCard(static_cast<const DeviceLibrary*>(library), context, board) == 0 ? 0 : -1;
}

int OpenCardWithoutPorts(void* library, PluginContext* context, const devaccess::BoardEntry* board)
{
    if (OpenCardDevice(library, context, board) != 0)
        return -1;
    // A card whose ports stay on still images; the layer has logged the warning.
    DisableCardPorts();
    return 0;
}

void CloseCardDevice(PluginContext* context)
{
    CloseCard(context);
}

DeviceModule CardDeviceModule()
{
    DeviceModule module{};
    module.accessLibrary = "cardport";
    module.answersGetFlags = false;
    module.DoMenuOption = nullptr;
    // Runs again when the job's end opens the device, so the ports are disabled then too.
    module.OpenDevice = OpenCardWithoutPorts;
    module.ResetDevice = NoReset;
    module.CloseDevice = CloseCardDevice;
    module.PluginShutdown = NoShutdown;
    return module;
}

}  // namespace vq::plugin
