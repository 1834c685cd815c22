// The gunwale plug-in: the framework with gunwale's device module.
#include <array>

#include "plugins/devices/gunwale/gunwale_errors.h"
#include "plugins/devices/gunwale/gunwale_machines.h"
#include "plugins/devices/gunwale/gunwale_settings.h"
#include "plugins/devices/gunwale/gunwale_types.h"
#include "plugins/framework/card_module.h"
#include "plugins/framework/framework_state.h"

namespace vq::gunwale {

namespace {

using namespace vq::plugin;

// The first fifteen bytes are fixed and only the last varies, so the plug-in and its device types
// share one family of GUIDs.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x5a, 0x17, 0xc2, 0x6e, 0x91, 0x0b, 0x47, 0xd8, 0xb3, 0x2c, 0x64, 0xf0, 0x1e, 0x89, 0x3d, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
constexpr std::array<PluginGUID, GUNWALE_TYPE_COUNT> kTypeGuids = {Guid(0), Guid(1)};
// The device types take last bytes 0 and 1 and the plug-in takes 0xFF. The assertion below stops
// the build if a new type reuses one of these bytes.
constexpr std::array<PluginGUID, GUNWALE_TYPE_COUNT + 1> kAllGuids = {Guid(0), Guid(1), kPluginGuid};
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr uint32_t GUNWALE_DEVICE_CODE = 85;

void Initialise(PluginContext*)
{
    // The path comes from the framework's own settings, so those must be filled in before this
    // runs.
    ReadModuleSettings(Framework().frameworkSettings.file);
    SetBoardNames();
}

// Starts from the shared card module, so a field not assigned here keeps the card's value. The
// tables are held by pointer or span and must live as long as the module.
const DeviceModule kModule = [] {
    DeviceModule module = CardDeviceModule();
    module.pluginGuid = kPluginGuid;
    module.pluginName = "gunwale";
    module.deviceCode = GUNWALE_DEVICE_CODE;
    module.typeCount = GUNWALE_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = 0;
    module.errors = ErrorTable();
    module.ErrorStatus = ErrorStatus;
    module.settingsItems = SettingsItems();
    // Points at the live defaults, not a copy, so a later change to that record also shows through
    // the module.
    module.defaultSettings = &DefaultSettings();
    module.settingsSize = sizeof(GunwaleSettings);
    module.tailOffset = offsetof(GunwaleSettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.optionLists = OptionLists();
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = nullptr;
    module.cardSelectionOffset = offsetof(GunwaleSettings, NX5CardSelection);
    module.PluginInitialise = Initialise;
    module.CopyCapAndConfig = CopyCapAndConfig;
    module.InitDeviceSetupFSM = InitDeviceSetupFSM;
    module.ServiceDeviceSetupFSM = ServiceDeviceSetupFSM;
    module.ServiceStartPageFSM = ServiceStartPageFSM;
    module.InitAbortFSM = InitAbortFSM;
    module.InitEndJobFSM = InitEndJobFSM;
    module.ServiceAbortFSM = ServiceAbortFSM;
    return module;
}();

}  // namespace

}  // namespace vq::gunwale

// Defines the framework's accessor, which hands out this plug-in's one constant module.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::gunwale::kModule;
}
