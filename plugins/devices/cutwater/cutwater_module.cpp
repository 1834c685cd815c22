// The cutwater plug-in: the framework with cutwater's device module.
#include <array>

#include "plugins/devices/cutwater/cutwater_machines.h"
#include "plugins/devices/cutwater/cutwater_settings.h"
#include "plugins/devices/cutwater/cutwater_types.h"
#include "plugins/framework/card_module.h"
#include "plugins/framework/framework_state.h"

namespace vq::cutwater {

namespace {

using namespace vq::plugin;

// Fifteen bytes are shared, so the last byte alone tells one GUID from another: 0 to 9 for the
// device types, in type index order, and 0xFF for the plug-in.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0xc4, 0x28, 0x7f, 0x31, 0x0d, 0x5e, 0x49, 0x93, 0x86, 0xa7, 0x52, 0x1b, 0xe9, 0x40, 0x6c, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
constexpr std::array<PluginGUID, CUTWATER_TYPE_COUNT> kTypeGuids = {Guid(0), Guid(1), Guid(2), Guid(3), Guid(4),
                                                                    Guid(5), Guid(6), Guid(7), Guid(8), Guid(9)};
// An entry left out of this array or of kTypeGuids is filled with zeros and not refused, so both
// must grow with CUTWATER_TYPE_COUNT.
constexpr std::array<PluginGUID, CUTWATER_TYPE_COUNT + 1> kAllGuids = {
    Guid(0), Guid(1), Guid(2), Guid(3), Guid(4), Guid(5), Guid(6), Guid(7), Guid(8), Guid(9), kPluginGuid};
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr uint32_t CUTWATER_DEVICE_CODE = 77;

const ErrorTableEntry kErrors[] = {
    {ERROR_CLASS_CARD_END, 0, "", ""},
};

// Installed as PluginInitialise, so the settings file is read and the board list refreshed when
// that hook runs, not during static initialisation.
void Initialise(PluginContext*)
{
    ReadModuleSettings(Framework().frameworkSettings.file);
    SetBoardNames();
}

// Starts from the card framework's module and replaces members one by one; a member not assigned
// here keeps the value CardDeviceModule gave it.
const DeviceModule kModule = [] {
    DeviceModule module = CardDeviceModule();
    module.pluginGuid = kPluginGuid;
    module.pluginName = "cutwater";
    module.deviceCode = CUTWATER_DEVICE_CODE;
    module.typeCount = CUTWATER_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = TYPE_200;
    module.errors = kErrors;
    module.ErrorStatus = ErrorStatus;
    module.settingsItems = SettingsItems();
    // This is a pointer to the live defaults record, not a copy, so a later change to that record
    // shows through it.
    module.defaultSettings = &DefaultSettings();
    module.settingsSize = sizeof(CutwaterSettings);
    module.tailOffset = offsetof(CutwaterSettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.optionLists = OptionLists();
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = GetMenuOption;
    // The board name is found by its byte offset, 4 + 4 + 32 = 40, so moving the field in the
    // record moves this with it.
    module.cardSelectionOffset = offsetof(CutwaterSettings, VovaNX5CardSelection);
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

}  // namespace vq::cutwater

const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::cutwater::kModule;
}
