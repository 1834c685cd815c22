// The lanyard plug-in: the framework's SCSI variant with lanyard's device module.
#include <array>

#include "plugins/devices/lanyard/lanyard_errors.h"
#include "plugins/devices/lanyard/lanyard_machines.h"
#include "plugins/devices/lanyard/lanyard_settings.h"
#include "plugins/devices/lanyard/lanyard_types.h"
#include "plugins/framework/device_module.h"

namespace vq::lanyard {

namespace {

using namespace vq::plugin;

// Builds GUIDs that share their first fifteen bytes and differ in the last: Guid(3) ends in 0x03.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x5e, 0x27, 0xc1, 0x94, 0x0b, 0x6a, 0x4f, 0x31, 0x9d, 0x42, 0x7a, 0xe8, 0x13, 0xc6, 0x50, last}};
}

// The last byte 0xFF keeps the plug-in's own GUID apart from the type GUIDs, which count up from
// 0.
constexpr PluginGUID kPluginGuid = Guid(0xFF);
// Needs one entry per type: if LANYARD_TYPE_COUNT grows beyond 7, this still compiles and the
// added entries are left value-initialised.
constexpr std::array<PluginGUID, LANYARD_TYPE_COUNT> kTypeGuids = {Guid(0), Guid(1), Guid(2), Guid(3),
                                                                   Guid(4), Guid(5), Guid(6)};
// Repeats the type GUIDs and adds the plug-in's own, so that the check below also catches a clash
// between the two kinds.
constexpr std::array<PluginGUID, LANYARD_TYPE_COUNT + 1> kAllGuids = {Guid(0), Guid(1), Guid(2), Guid(3),
                                                                      Guid(4), Guid(5), Guid(6), kPluginGuid};
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr uint32_t LANYARD_DEVICE_CODE = 141;

// The lambda runs once, during static initialisation, so the table functions it calls must not
// depend on globals of other source files being constructed already. The address of
// DefaultSettings() is kept, so that object has to outlive the module.
const DeviceModule kModule = [] {
    DeviceModule module{};
    module.pluginGuid = kPluginGuid;
    module.pluginName = "lanyard";
    module.deviceCode = LANYARD_DEVICE_CODE;
    module.typeCount = LANYARD_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = 0;
    module.errors = ErrorTable();
    module.ErrorStatus = ErrorStatus;
    module.settingsItems = SettingsItems();
    module.defaultSettings = &DefaultSettings();
    module.settingsSize = sizeof(LanyardSettings);
    // Byte offsets let code that does not know LanyardSettings find a field in it; offsetof keeps
    // them right when the layout changes.
    module.tailOffset = offsetof(LanyardSettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.optionLists = OptionLists();
    module.GetMenuOption = GetMenuOption;
    module.DoMenuOption = DoMenuOption;
    module.accessLibrary = "cdbport";
    module.cardSelectionOffset = offsetof(LanyardSettings, DriverName);
    module.scsi = true;
    // A recorder warming up at the open is waited for as long as the set-up's TEST UNIT READY.
    module.openReadyWaitMs = static_cast<uint32_t>(TEST_UNIT_READY_TRIES * TEST_UNIT_READY_INTERVAL_MS);
    module.libraryMinimum[0] = 5;
    module.libraryMinimum[1] = 6;
    module.gripperOffset = offsetof(LanyardSettings, GripperMargin);
    module.ProbeRecorder = ProbeRecorder;
    module.ImagingProgress = ImagingProgress;
    module.PluginInitialise = PluginInitialise;
    module.CopyCapAndConfig = CopyCapAndConfig;
    module.OpenDevice = OpenDevice;
    module.ResetDevice = ResetDevice;
    module.InitDeviceSetupFSM = InitDeviceSetupFSM;
    module.ServiceDeviceSetupFSM = ServiceDeviceSetupFSM;
    module.ServiceStartPageFSM = ServiceStartPageFSM;
    // InitAbortFSM takes no context, so it can only work on module-wide state such as Machines().
    module.InitAbortFSM = InitAbortFSM;
    module.InitEndJobFSM = InitEndJobFSM;
    module.ServiceAbortFSM = ServiceAbortFSM;
    module.CloseDevice = CloseDevice;
    module.PluginShutdown = PluginShutdown;
    return module;
}();

}  // namespace

}  // namespace vq::lanyard

// Defined by its qualified name outside vq::lanyard because the framework declares it; a binary
// can hold only one such definition, hence one device module.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::lanyard::kModule;
}
