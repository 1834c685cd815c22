// The marram plug-in: the framework with marram's device module.
#include <array>

#include "plugins/devices/marram/marram_errors.h"
#include "plugins/devices/marram/marram_machines.h"
#include "plugins/devices/marram/marram_settings.h"
#include "plugins/devices/marram/marram_types.h"
#include "plugins/framework/card_module.h"
#include "plugins/framework/framework_state.h"

namespace vq::marram {

namespace {

using namespace vq::plugin;

// All GUIDs of the plug-in share fifteen bytes and differ only in the last one.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x6d, 0x41, 0x0e, 0x93, 0x2c, 0x5b, 0x47, 0x18, 0x9f, 0x30, 0xa4, 0x7e, 0x1b, 0xd2, 0x58, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
// Built at compile time with the type index as last byte, so type 3 ends in 0x03. Reordering the
// types would therefore change the GUID that each one carries.
constexpr auto kTypeGuids = [] {
    std::array<PluginGUID, MARRAM_TYPE_COUNT> guids{};
    for (uint32_t i = 0; i < MARRAM_TYPE_COUNT; ++i)
        guids[i] = Guid(static_cast<uint8_t>(i));
    return guids;
}();
static_assert(GuidsDistinct(kTypeGuids.data(), kTypeGuids.size()));
// Type bytes run from 0 to MARRAM_TYPE_COUNT - 1, so this keeps the plug-in's own 0xFF out of
// their range.
static_assert(kPluginGuid.bytes[15] >= MARRAM_TYPE_COUNT);

constexpr uint32_t MARRAM_DEVICE_CODE = 66;

void Initialise(PluginContext*)
{
    // The path comes from the framework's state, which must be filled in before this runs.
    ReadModuleSettings(Framework().frameworkSettings.file);
    SetBoardNames();
}

// Starts from the framework's card module and replaces entries, so CardDeviceModule() has to come
// first or it would undo the assignments.
const DeviceModule kModule = [] {
    DeviceModule module = CardDeviceModule();
    module.pluginGuid = kPluginGuid;
    module.pluginName = "marram";
    module.deviceCode = MARRAM_DEVICE_CODE;
    module.typeCount = MARRAM_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = TYPE_SELECTSET_5000;
    module.errors = ErrorTable();
    module.ErrorStatus = ErrorStatus;
    module.LogsErrorText = LogsErrorText;
    SetCardSettings(module, SettingsItems(), DefaultSettings(), Dialogs(), DialogTemplates(), OptionLists());
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = nullptr;
    module.PluginInitialise = Initialise;
    module.CopyCapAndConfig = CopyCapAndConfig;
    module.InitDeviceSetupFSM = InitDeviceSetupFSM;
    module.ServiceDeviceSetupFSM = ServiceDeviceSetupFSM;
    module.ServiceStartPageFSM = ServiceStartPageFSM;
    module.InitAbortFSM = InitAbortFSM;
    module.InitEndJobFSM = InitEndJobFSM;
    module.ServiceAbortFSM = ServiceAbortFSM;
    module.PositionPage = PlateModePosition;
    return module;
}();

}  // namespace

}  // namespace vq::marram

// Defines a function that the framework declares, so a program can link only one such device
// module.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::marram::kModule;
}
