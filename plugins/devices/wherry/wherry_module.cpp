// The wherry plug-in: the framework's SCSI variant with wherry's device module.
#include <array>

#include "plugins/devices/wherry/wherry_errors.h"
#include "plugins/devices/wherry/wherry_machines.h"
#include "plugins/devices/wherry/wherry_settings.h"
#include "plugins/devices/wherry/wherry_types.h"
#include "plugins/framework/device_module.h"

namespace vq::wherry {

namespace {

using namespace vq::plugin;

// Builds a GUID that differs from its siblings in the last byte alone: the device types use 0 to 5
// and the plug-in itself 0xFF.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x3b, 0x91, 0x6e, 0x0d, 0x52, 0xa7, 0x4c, 0x18, 0xb6, 0x2f, 0x84, 0xd1, 0x39, 0xe5, 0x7a, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
// Entry n ends in byte n. Raising WHERRY_TYPE_COUNT needs a new entry here and in the list below,
// since a short initialiser still compiles and leaves an all-zero GUID.
constexpr std::array<PluginGUID, WHERRY_TYPE_COUNT> kTypeGuids = {Guid(0), Guid(1), Guid(2), Guid(3), Guid(4), Guid(5)};
constexpr std::array<PluginGUID, WHERRY_TYPE_COUNT + 1> kAllGuids = {Guid(0), Guid(1), Guid(2), Guid(3),
                                                                     Guid(4), Guid(5), kPluginGuid};
// Stops the build if two GUIDs match, the plug-in's own included. It sees kAllGuids, not
// kTypeGuids, so keep the two lists in step.
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr uint32_t WHERRY_DEVICE_CODE = 140;

// Filled by a lambda that runs once, after which the table is const. The calls inside it, such as
// ErrorTable(), run during static initialisation, so they must not rely on another source file's
// globals being constructed already.
const DeviceModule kModule = [] {
    DeviceModule module{};
    module.pluginGuid = kPluginGuid;
    module.pluginName = "wherry";
    module.deviceCode = WHERRY_DEVICE_CODE;
    module.typeCount = WHERRY_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = 0;
    module.errors = ErrorTable();
    module.ErrorStatus = ErrorStatus;
    module.settingsItems = SettingsItems();
    module.defaultSettings = &DefaultSettings();
    // Size and offsets are taken from WherrySettings itself, so they follow any change to its
    // layout.
    module.settingsSize = sizeof(WherrySettings);
    module.tailOffset = offsetof(WherrySettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.optionLists = OptionLists();
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = GetMenuOption;
    module.DoMenuOption = DoMenuOption;
    module.accessLibrary = "cdbport";
    module.cardSelectionOffset = offsetof(WherrySettings, DriverName);
    module.scsi = true;
    module.libraryMinimum[0] = 4;
    module.libraryMinimum[1] = 5;
    module.ProbeRecorder = ProbeRecorder;
    module.ErrorCleared = ErrorCleared;
    module.PluginInitialise = PluginInitialise;
    module.CopyCapAndConfig = CopyCapAndConfig;
    module.OpenDevice = OpenDevice;
    module.ResetDevice = ResetDevice;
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

}  // namespace vq::wherry

// Returns a reference to the one static table, so callers may keep it; a static initialiser in
// another file could call this before the table is filled.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::wherry::kModule;
}
