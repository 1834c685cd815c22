// The bollard plug-in: the framework with bollard's device module.
#include <array>

#include "plugins/devices/bollard/bollard_machines.h"
#include "plugins/devices/bollard/bollard_settings.h"
#include "plugins/devices/bollard/bollard_types.h"
#include "plugins/framework/card_module.h"
#include "plugins/framework/framework_state.h"

namespace vq::bollard {

namespace {

using namespace vq::plugin;

// The first fifteen bytes are shared and only the last one varies, so Guid(2) and Guid(3) differ
// in a single byte.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x3b, 0x90, 0x5d, 0x12, 0x7e, 0x44, 0x4c, 0x0a, 0xa8, 0x61, 0x2f, 0xd3, 0x09, 0xbe, 0x75, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
// Indexed by BollardType. If BOLLARD_TYPE_COUNT grows, add a Guid both here and in kAllGuids: a
// missing initialiser still compiles and leaves a zeroed entry.
constexpr std::array<PluginGUID, BOLLARD_TYPE_COUNT> kTypeGuids = {Guid(0), Guid(1), Guid(2), Guid(3)};
constexpr std::array<PluginGUID, BOLLARD_TYPE_COUNT + 1> kAllGuids = {Guid(0), Guid(1), Guid(2), Guid(3),
                                                                      kPluginGuid};
// A last byte used twice stops the build here.
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr uint32_t BOLLARD_DEVICE_CODE = 65;

const ErrorTableEntry kErrors[] = {
    {ERROR_CLASS_CARD_END, 0, "", ""},
};

void Initialise(PluginContext*)
{
    // The framework must already have its settings file path when this runs.
    ReadModuleSettings(Framework().frameworkSettings.file);
    SetBoardNames();
}

// Built once while the plug-in loads, before Initialise can run. CardDeviceModule gives the
// starting values, so a member not set below keeps the card default.
const DeviceModule kModule = [] {
    DeviceModule module = CardDeviceModule();
    module.pluginGuid = kPluginGuid;
    module.pluginName = "bollard";
    module.deviceCode = BOLLARD_DEVICE_CODE;
    module.typeCount = BOLLARD_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = TYPE_6294;
    module.errors = kErrors;
    module.ErrorStatus = ErrorStatus;
    module.settingsItems = SettingsItems();
    module.defaultSettings = &DefaultSettings();
    module.settingsSize = sizeof(BollardSettings);
    // The framework reaches into the record by offset: the common tail lies at 192 and the board
    // choice at 160 of 340 bytes, as the asserts beside BollardSettings fix them.
    module.tailOffset = offsetof(BollardSettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.optionLists = OptionLists();
    module.AdjustDoobris = nullptr;
    module.GetMenuOption = nullptr;
    module.cardSelectionOffset = offsetof(BollardSettings, VovaNX5CardSelection);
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

}  // namespace vq::bollard

// The qualified name defines the framework's own function, so a plug-in can link only one such
// definition.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::bollard::kModule;
}
