// The dinghy plug-in: the framework's SCSI variant with dinghy's device module.
#include <array>

#include "plugins/devices/dinghy/dinghy_machines.h"
#include "plugins/devices/dinghy/dinghy_settings.h"
#include "plugins/devices/dinghy/dinghy_types.h"
#include "plugins/devices/yardarm/yardarm_errors.h"
#include "plugins/devices/yardarm/yardarm_machines.h"
#include "plugins/framework/device_module.h"

namespace vq::dinghy {

namespace {

using namespace vq::plugin;

// The plug-in and its types share the first 15 bytes and differ only in the last.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x3e, 0x58, 0xd1, 0x07, 0x9b, 0x26, 0x4f, 0x4a, 0x8c, 0x15, 0x6a, 0xe2, 0x40, 0xb7, 0x1d, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
// A new type needs its own entry here and in kAllGuids, since an array with too few initialisers
// is filled up with zeros without an error.
constexpr std::array<PluginGUID, DINGHY_TYPE_COUNT> kTypeGuids = {Guid(0), Guid(1), Guid(2), Guid(3)};
constexpr std::array<PluginGUID, DINGHY_TYPE_COUNT + 1> kAllGuids = {Guid(0), Guid(1), Guid(2), Guid(3),
                                                                     kPluginGuid};
// Stops the build when two of the ids are equal.
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr uint32_t DINGHY_DEVICE_CODE = 144;

// Filled in once by a lambda so that the table can be const. It may be built during static
// initialisation, so static initialisers in other source files must not count on it.
const DeviceModule kModule = [] {
    DeviceModule module{};
    module.pluginGuid = kPluginGuid;
    module.pluginName = "dinghy";
    module.deviceCode = DINGHY_DEVICE_CODE;
    module.typeCount = DINGHY_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = 0;
    module.errors = yardarm::SharedErrorTable("dinghy", false);
    module.ErrorStatus = yardarm::ErrorStatus;
    module.settingsItems = SettingsItems();
    // Only the address is kept, so the defaults have to live as long as the module.
    module.defaultSettings = &DefaultSettings();
    module.settingsSize = sizeof(DinghySettings);
    // Size and offsets are taken from the struct itself, so they follow when its fields change.
    module.tailOffset = offsetof(DinghySettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.optionLists = OptionLists();
    module.GetMenuOption = GetMenuOption;
    module.DoMenuOption = DoMenuOption;
    module.accessLibrary = "cdbport";
    module.scsi = true;
    module.libraryMinimum[0] = 4;
    module.libraryMinimum[1] = 5;
    module.pageLimitOffset = offsetof(DinghySettings, maxPageWidth);
    // The probe, like the error table and ErrorStatus above, is yardarm's, so a change there
    // reaches this plug-in as well.
    module.ProbeRecorder = yardarm::ProbeRecorder;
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
    module.AnswerMediaStatus = AnswerMediaStatus;
    return module;
}();

}  // namespace

}  // namespace vq::dinghy

// Defined in the framework's namespace, which is how the framework finds its device. A second
// definition in the same binary would break the one-definition rule.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::dinghy::kModule;
}
