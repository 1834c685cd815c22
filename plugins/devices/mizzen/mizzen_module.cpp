// The mizzen plug-in: the framework's SCSI variant with mizzen's device module.
#include <array>

#include "plugins/devices/mizzen/mizzen_errors.h"
#include "plugins/devices/mizzen/mizzen_machines.h"
#include "plugins/devices/mizzen/mizzen_settings.h"
#include "plugins/devices/mizzen/mizzen_types.h"
#include "plugins/framework/device_module.h"

namespace vq::mizzen {

namespace {

using namespace vq::plugin;

// Joins fifteen fixed bytes with the given last one. It is constexpr so that the tables below can
// be compared while compiling.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x8e, 0x24, 0xd7, 0x61, 0x0f, 0x3c, 0x4b, 0x95, 0xa1, 0x58, 0x6c, 0x2e, 0x93, 0xb0, 0x47, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
// The module passes this on as a bare pointer with typeCount beside it, so the length has to stay
// MIZZEN_TYPE_COUNT. Raising that count without adding an entry still compiles and leaves a
// default-filled GUID at the end.
constexpr std::array<PluginGUID, MIZZEN_TYPE_COUNT> kTypeGuids = {Guid(0), Guid(1), Guid(2), Guid(3),
                                                                  Guid(4), Guid(5), Guid(6), Guid(7)};
constexpr std::array<PluginGUID, MIZZEN_TYPE_COUNT + 1> kAllGuids = {Guid(0), Guid(1), Guid(2), Guid(3), Guid(4),
                                                                     Guid(5), Guid(6), Guid(7), kPluginGuid};
// Two equal last bytes would give two types, or a type and the plug-in, one identity; this stops
// the build instead.
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr uint32_t MIZZEN_DEVICE_CODE = 142;

// The lambda runs once, while the plug-in's globals are set up, so ErrorTable, SettingsItems,
// Dialogs and the other functions it calls must not depend on globals of other files that may not
// be constructed yet. Fields it does not assign keep the value from module{}.
const DeviceModule kModule = [] {
    DeviceModule module{};
    module.pluginGuid = kPluginGuid;
    module.pluginName = "mizzen";
    module.deviceCode = MIZZEN_DEVICE_CODE;
    module.typeCount = MIZZEN_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = 0;
    module.errors = ErrorTable();
    module.ErrorStatus = ErrorStatus;
    module.settingsItems = SettingsItems();
    module.defaultSettings = &DefaultSettings();
    module.settingsSize = sizeof(MizzenSettings);
    // Taken from MizzenSettings itself, so the offset follows when its fields move.
    module.tailOffset = offsetof(MizzenSettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.DialogFor = DialogFor;
    module.optionLists = OptionLists();
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = GetMenuOption;
    module.DoMenuOption = DoMenuOption;
    module.accessLibrary = "cdbport";
    module.cardSelectionOffset = offsetof(MizzenSettings, DriverName);
    module.scsi = true;
    // A recorder warming up at the open is waited for as long as a not-ready one at the page.
    module.openReadyWaitMs = static_cast<uint32_t>(NOT_READY_LIMIT_MS);
    module.libraryMinimum[0] = 5;
    module.libraryMinimum[1] = 7;
    module.ProbeRecorder = ProbeRecorder;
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

}  // namespace vq::mizzen

// The reference stays valid for as long as the plug-in is loaded.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::mizzen::kModule;
}
