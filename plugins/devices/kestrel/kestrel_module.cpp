// The kestrel plug-in: the framework with kestrel's device module over tiderow's card hooks.
#include <array>

#include "plugins/devices/kestrel/kestrel_machines.h"
#include "plugins/devices/kestrel/kestrel_menu.h"
#include "plugins/devices/kestrel/kestrel_settings.h"
#include "plugins/devices/kestrel/kestrel_tables.h"
#include "plugins/devices/kestrel/kestrel_types.h"
#include "plugins/devices/tiderow/tiderow_machines.h"
#include "plugins/framework/card_module.h"

namespace vq::kestrel {

namespace {

using namespace vq::plugin;

// Fifteen bytes are shared and the last tells the identities apart: 0xFF for the plug-in, 0 to 2
// for its types.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x3b, 0xd4, 0x61, 0x0e, 0x7c, 0x52, 0x4a, 0x19, 0x9f, 0x83, 0x26, 0xe5, 0x0a, 0xb7, 0x48, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
// The check below stops the build if two type GUIDs are equal; kPluginGuid is not part of it.
constexpr std::array<PluginGUID, KESTREL_TYPE_COUNT> kTypeGuids = {Guid(0), Guid(1), Guid(2)};
static_assert(GuidsDistinct(kTypeGuids.data(), kTypeGuids.size()));

constexpr uint32_t KESTREL_DEVICE_CODE = 86;

// The tables live as long as the process, so they are emptied first: what an earlier run left
// would otherwise survive where a file is missing. ReadTables comes last, as it fills them and
// builds the option lists from them.
void Initialise(PluginContext* context)
{
    SetBoardNames();
    KestrelTables() = Tables{};
    ReadTables(context);
}

void Shutdown(PluginContext*) {}

// Starts from the card framework's module and replaces single entries, so a hook not assigned here
// keeps the card layer's behaviour. It is built when the plug-in is loaded, before Initialise has
// read any table.
const DeviceModule kModule = [] {
    DeviceModule module = CardDeviceModule();
    module.pluginGuid = kPluginGuid;
    module.pluginName = "kestrel";
    module.deviceCode = KESTREL_DEVICE_CODE;
    module.typeCount = KESTREL_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = TYPE_KESTREL_52;
    module.errors = ErrorTable();
    module.ErrorStatus = ErrorStatus;
    SetCardSettings(module, SettingsItems(), DefaultSettings(), Dialogs(), DialogTemplates(), OptionLists());
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = GetMenuOption;
    module.DoMenuOption = DoMenuOption;
    module.PluginInitialise = Initialise;
    module.CopyCapAndConfig = CopyCapAndConfig;
    module.OpenDevice = tiderow::OpenDevice;
    module.CloseDevice = tiderow::CloseDevice;
    module.ResetDevice = tiderow::ResetDevice;
    module.InitDeviceSetupFSM = InitDeviceSetupFSM;
    module.ServiceDeviceSetupFSM = ServiceDeviceSetupFSM;
    module.ServiceStartPageFSM = ServiceStartPageFSM;
    module.InitAbortFSM = tiderow::InitAbortFSM;
    module.InitEndJobFSM = tiderow::InitEndJobFSM;
    module.ServiceAbortFSM = tiderow::ServiceAbortFSM;
    module.PluginShutdown = Shutdown;
    return module;
}();

}  // namespace

}  // namespace vq::kestrel

// The framework's way in to this plug-in. It is declared in vq::plugin, hence the definition
// outside vq::kestrel, and the module it returns lives as long as the process.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::kestrel::kModule;
}
