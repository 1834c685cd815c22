// The quillon plug-in: the framework with quillon's device module.
#include <array>

#include "plugins/devices/quillon/quillon_errors.h"
#include "plugins/devices/quillon/quillon_machines.h"
#include "plugins/devices/quillon/quillon_settings.h"
#include "plugins/devices/quillon/quillon_types.h"
#include "plugins/framework/card_module.h"

namespace vq::quillon {

namespace {

using namespace vq::plugin;

// The GUIDs of this plug-in differ in their last byte alone, which `last` supplies.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x9a, 0x27, 0xc4, 0x5e, 0x31, 0x0d, 0x4b, 0x66, 0x8e, 0x52, 0x7f, 0x19, 0xa3, 0x60, 0xd4, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
// Type i gets the GUID ending in i, so type 3 ends in 0x03. Renumbering the types would hand
// existing GUIDs to other types.
constexpr auto kTypeGuids = [] {
    std::array<PluginGUID, QUILLON_TYPE_COUNT> guids{};
    for (uint32_t i = 0; i < QUILLON_TYPE_COUNT; ++i)
        guids[i] = Guid(static_cast<uint8_t>(i));
    return guids;
}();
static_assert(GuidsDistinct(kTypeGuids.data(), kTypeGuids.size()));
// Type bytes run from 0 to QUILLON_TYPE_COUNT - 1 and the plug-in's own is 255, so the build fails
// before a type could take the plug-in's GUID.
static_assert(kPluginGuid.bytes[15] >= QUILLON_TYPE_COUNT);

constexpr uint32_t QUILLON_DEVICE_CODE = 67;

void Initialise(PluginContext*)
{
    SetBoardNames();
}

const DeviceModule kModule = [] {
    // Starts from the card framework's module and replaces what differs, so an entry not assigned
    // below keeps the framework's value.
    DeviceModule module = CardDeviceModule();
    module.pluginGuid = kPluginGuid;
    module.pluginName = "quillon";
    module.deviceCode = QUILLON_DEVICE_CODE;
    module.typeCount = QUILLON_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = TYPE_300;
    module.errors = ErrorTable();
    module.ErrorStatus = ErrorStatus;
    module.AdjustMediaStatus = AdjustMediaStatus;
    SetCardSettings(module, SettingsItems(), DefaultSettings(), Dialogs(), DialogTemplates(), OptionLists());
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = GetMenuOption;
    module.DoMenuOption = DoMenuOption;
    module.PluginInitialise = Initialise;
    module.CopyCapAndConfig = CopyCapAndConfig;
    module.InitDeviceSetupFSM = InitDeviceSetupFSM;
    module.ServiceDeviceSetupFSM = ServiceDeviceSetupFSM;
    module.ServiceStartPageFSM = ServiceStartPageFSM;
    module.InitAbortFSM = InitAbortFSM;
    module.InitEndJobFSM = InitEndJobFSM;
    module.ServiceAbortFSM = ServiceAbortFSM;
    module.CloseDevice = CloseDevice;
    module.PluginShutdown = PluginShutdown;
    return module;
}();

}  // namespace

}  // namespace vq::quillon

// The framework's declaration gets its body here, so code asking for the device module, as
// DoMenuOption does to open the card, receives quillon's constant table.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::quillon::kModule;
}
