// The yardarm plug-in: the framework's SCSI variant with yardarm's device module.
#include <array>

#include "plugins/devices/yardarm/yardarm_errors.h"
#include "plugins/devices/yardarm/yardarm_machines.h"
#include "plugins/devices/yardarm/yardarm_settings.h"
#include "plugins/devices/yardarm/yardarm_types.h"
#include "plugins/framework/device_module.h"

namespace vq::yardarm {

namespace {

using namespace vq::plugin;

// Ids made here differ only in their last byte, so each caller must pass a value not used before:
// the single type has 0 and the plug-in itself 0xFF.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x7a, 0x91, 0x3c, 0x52, 0xe4, 0x0d, 0x46, 0xb8, 0xa1, 0x6f, 0x28, 0xd3, 0x95, 0x4e, 0x0b, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
// Sized by YARDARM_TYPE_COUNT. A further type needs its own Guid here and in kAllGuids, as an
// initialiser that is too short still compiles and leaves the rest value-initialised.
constexpr std::array<PluginGUID, YARDARM_TYPE_COUNT> kTypeGuids = {Guid(0)};
constexpr std::array<PluginGUID, YARDARM_TYPE_COUNT + 1> kAllGuids = {Guid(0), kPluginGuid};
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr uint32_t YARDARM_DEVICE_CODE = 143;

// Built once during static initialisation; a member not assigned below keeps its value-initialised
// state. The Dialogs() call already constructs the dialog at this point, so the tables it is built
// from must be usable that early.
const DeviceModule kModule = [] {
    DeviceModule module{};
    module.pluginGuid = kPluginGuid;
    module.pluginName = "yardarm";
    module.deviceCode = YARDARM_DEVICE_CODE;
    module.typeCount = YARDARM_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = 0;
    module.errors = ErrorTable();
    module.ErrorStatus = ErrorStatus;
    module.settingsItems = SettingsItems();
    // Only the address is taken, so the defaults need not be filled in yet; they live as long as
    // the program.
    module.defaultSettings = &DefaultSettings();
    module.settingsSize = sizeof(YardarmSettings);
    module.tailOffset = offsetof(YardarmSettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.optionLists = OptionLists();
    module.DoMenuOption = DoMenuOption;
    module.accessLibrary = "cdbport";
    module.scsi = true;
    module.libraryMinimum[0] = 5;
    module.libraryMinimum[1] = 8;
    // Offset 56 in the record; VovaMaxPageDepth follows directly at 60, so the two must stay
    // adjacent and in this order.
    module.pageLimitOffset = offsetof(YardarmSettings, VovaMaxPageWidth);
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

}  // namespace vq::yardarm

// Refers to a namespace-scope object, so a static initialiser in another source file must not rely
// on its contents.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::yardarm::kModule;
}
