// The ballast plug-in: the framework with ballast's device module on tiderow's card hooks.
#include <array>
#include <utility>

#include "plugins/devices/ballast/ballast_machines.h"
#include "plugins/devices/ballast/ballast_settings.h"
#include "plugins/devices/ballast/ballast_types.h"
#include "plugins/devices/tiderow/tiderow_machines.h"
#include "plugins/framework/card_module.h"

namespace vq::ballast {

namespace {

using namespace vq::plugin;

// All identifiers of this plug-in share their first 15 bytes and differ in the last one alone.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x8a, 0x24, 0xd1, 0x6e, 0x0f, 0x53, 0x47, 0x9b, 0x92, 0xc8, 0x3e, 0x71, 0xb5, 0x0d, 0x6a, last}};
}

// Expands the indices 0, 1, 2 and so on into one identifier each, so a type's last byte is its
// index. Inserting a type in the middle would shift the identifiers of those after it; a new type
// at the end leaves them as they are.
template <size_t... I>
constexpr std::array<PluginGUID, sizeof...(I)> Guids(std::index_sequence<I...>)
{
    return {Guid(static_cast<uint8_t>(I))...};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
constexpr auto kTypeGuids = Guids(std::make_index_sequence<BALLAST_TYPE_COUNT>{});
static_assert(GuidsDistinct(kTypeGuids.data(), kTypeGuids.size()));
// Comparing the last type is enough, as the last bytes count up from 0: with 256 types the final
// one would reach 0xFF, the plug-in's own, and the build would stop.
static_assert(kTypeGuids.back().bytes[15] != kPluginGuid.bytes[15]);

constexpr uint32_t BALLAST_DEVICE_CODE = 73;

// The PIE interface's codes; the framework carries the common classes.
const ErrorTableEntry kErrors[] = {
    {22, 1, "out of paper", "The recorder is out of paper"},
    {22, 2, "no takeup", "No output cassette is installed"},
    {22, 3, "Command Error", "There is an error in the command formatting or transmission"},
    {22, 4, "cutter pos.", "The cutter is not in the parked position"},
    {22, 5, "bad value", "A non-numeric value was used in a command that accepts only numeric"},
    {22, 6, "out of range", "The parameter's value is out of range for the specified command"},
    {22, 7, "read only", "The parameter cannot be set because it is read-only"},
    {22, 8, "cover open", "The cover is open on the recorder"},
    {22, 16, "punch pos.", "The punch is not in the parked position."},
    {22, 32, "flush media", "There is exposed media in the transport, please flush it."},
    {22, 64, "transport pos.", "The film transport mechanism is not in the parked position."},
    {22, 254, "not ready", "The recorder's RRDY signal is not asserted. Recorder is OFFLINE"},
    {22, 255, "pie unknown", "The error code could not be cross-referenced to a message"},
    {ERROR_CLASS_CARD_END, 0, "", ""},
};

// Fills the list of interface cards when the plug-in is initialised, rather than while the static
// tables are being built.
void Initialise(PluginContext*)
{
    SetBoardNames();
}

// Starts from the common card module and replaces what differs, so a hook not assigned below keeps
// the value CardDeviceModule gave it. The module is built once, when the library's static objects
// are initialised, and is constant afterwards.
const DeviceModule kModule = [] {
    DeviceModule module = CardDeviceModule();
    module.pluginGuid = kPluginGuid;
    module.pluginName = "ballast PIE Recorders";
    module.deviceCode = BALLAST_DEVICE_CODE;
    module.typeCount = BALLAST_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = TYPE_MAKO_36;
    // ErrorStatus grades numbers 2 and 254 of this table's class 22. New codes belong above the
    // closing ERROR_CLASS_CARD_END row.
    module.errors = kErrors;
    module.ErrorStatus = ErrorStatus;
    SetCardSettings(module, SettingsItems(), DefaultSettings(), Dialogs(), DialogTemplates(), OptionLists());
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = GetMenuOption;
    module.DoMenuOption = DoMenuOption;
    module.PluginInitialise = Initialise;
    module.CopyCapAndConfig = CopyCapAndConfig;
    // Opening, closing and resetting the device are tiderow's functions unchanged, so a change to
    // them there reaches this plug-in as well.
    module.OpenDevice = tiderow::OpenDevice;
    module.CloseDevice = tiderow::CloseDevice;
    module.ResetDevice = tiderow::ResetDevice;
    module.InitDeviceSetupFSM = InitDeviceSetupFSM;
    module.ServiceDeviceSetupFSM = ServiceDeviceSetupFSM;
    module.ServiceStartPageFSM = ServiceStartPageFSM;
    module.InitAbortFSM = InitAbortFSM;
    module.InitEndJobFSM = InitEndJobFSM;
    module.ServiceAbortFSM = ServiceAbortFSM;
    return module;
}();

}  // namespace

}  // namespace vq::ballast

// The framework's one way to this plug-in's module. It is defined outside the ballast namespace
// because the name belongs to vq::plugin, and the reference stays valid as long as the library is
// loaded.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::ballast::kModule;
}
