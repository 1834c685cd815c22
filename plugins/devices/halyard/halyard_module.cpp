// The halyard plug-in: the framework with halyard's device module.
#include <array>

#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_state.h"
#include "plugins/devices/halyard/halyard_machines.h"
#include "plugins/devices/halyard/halyard_settings.h"
#include "plugins/devices/halyard/halyard_types.h"

namespace vq::halyard {

namespace {

using namespace vq::plugin;

// The first fifteen bytes are fixed and only the last varies, so two identifiers differ exactly
// when their last bytes do.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x8e, 0x21, 0x4b, 0x07, 0x3c, 0xd9, 0x45, 0x6a, 0x91, 0x5f, 0x0b, 0x72, 0xe4, 0x18, 0xa3, last}};
}

// 0xFF lies far above the nine type indexes used as last bytes, which keeps the plug-in's own
// identifier from meeting a type's.
constexpr PluginGUID kPluginGuid = Guid(0xFF);
// Position is the type index: entry 4, Guid(4), stands for TYPE_3020. Reordering the entries would
// give a recorder another one's identifier.
constexpr std::array<PluginGUID, HALYARD_TYPE_COUNT> kTypeGuids = {Guid(0), Guid(1), Guid(2), Guid(3), Guid(4),
                                                                   Guid(5), Guid(6), Guid(7), Guid(8)};
// Joins the type identifiers and the plug-in's own in one array so that the check below also
// catches a clash between the two groups. A type added to kTypeGuids has to be added here as well.
constexpr std::array<PluginGUID, HALYARD_TYPE_COUNT + 1> kAllGuids = {
    Guid(0), Guid(1), Guid(2), Guid(3), Guid(4), Guid(5), Guid(6), Guid(7), Guid(8), kPluginGuid};
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr uint32_t HALYARD_DEVICE_CODE = 84;

// The ERROR_CLASS_CARD_END row closes the table, so new texts belong above it.
const ErrorTableEntry kErrors[] = {
    {HALYARD_ERROR_CLASS, 1, "online", "The halyard recorder is ready"},
    {HALYARD_ERROR_CLASS, 2, "offline/busy", "The halyard recorder is offline or busy"},
    {HALYARD_ERROR_CLASS, 3, "change takeup", "The takeup cassette needs to be emptied/changed"},
    {HALYARD_ERROR_CLASS, 17, "-- BUSY --", "Another RIP is using the recorder (lock is asserted on the other port)"},
    {ERROR_CLASS_CARD_END, 0, "", ""},
};

// The keep-alive command to every board's recorder of the family.
void TickleEveryBoard(PluginContext* context, int on, int enable, int time)
{
    const FrameworkState& state = Framework();
    for (uint32_t i = 0; i < state.boards.count; ++i) {
        // A board that does not open is skipped, so one failure does not keep the command from the
        // boards after it.
        if (OpenCard(state.library.get(), context, &state.boards.boards[i]) != 0)
            continue;
        // The type probe has to come first: a board may have a recorder of another family, and
        // that one must not get the command.
        if (ProbeCardDeviceType(context))
            SendTickle(on, enable, time);
        // Pairs with the successful open above, whatever the probe said, so the next board starts
        // with no card held.
        CloseCard(context);
    }
}

void Initialise(PluginContext* context)
{
    // The settings must be read before the tickle test below, which would otherwise see the
    // built-in 0 and send nothing.
    ReadModuleSettings(Framework().frameworkSettings.file);
    SetBoardNames();
    const ModuleSettings& s = IniSettings();
    // Any non-zero value sends here and in Shutdown, but CloseDevice asks for exactly 1. With
    // HerkulesTickle=2 the command goes out at start and at shutdown, and not after each device
    // close.
    if (s.tickle != 0)
        TickleEveryBoard(context, 1, 1, s.tickleTime);
}

int OpenDevice(void* library, PluginContext* context, const devaccess::BoardEntry* board)
{
    return OpenCard(static_cast<const DeviceLibrary*>(library), context, board) == 0 ? 0 : -1;
}

void ResetDevice() {}

void CloseDevice(PluginContext* context)
{
    const ModuleSettings& s = IniSettings();
    // SendTickle takes no board or context and works on the card that is open, so it has to run
    // before CloseCard.
    if (s.tickle == 1)
        SendTickle(1, 1, s.tickleTime);
    CloseCard(context);
}

void Shutdown(PluginContext* context)
{
    // Takes back what Initialise switched on, under the same condition, with on, enable and time
    // all 0.
    if (IniSettings().tickle != 0)
        TickleEveryBoard(context, 0, 0, 0);
}

const DeviceModule kModule = [] {
    DeviceModule module{};
    module.pluginGuid = kPluginGuid;
    module.pluginName = "halyard";
    module.deviceCode = HALYARD_DEVICE_CODE;
    module.typeCount = HALYARD_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = TYPE_QUASAR;
    module.errors = kErrors;
    module.ErrorStatus = ErrorStatus;
    module.settingsItems = SettingsItems();
    // This is the address of the live record, so the board name that SetBoardNames writes during
    // Initialise shows through it later.
    module.defaultSettings = &DefaultSettings();
    module.settingsSize = sizeof(HalyardSettings);
    module.tailOffset = offsetof(HalyardSettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.optionLists = OptionLists();
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = GetMenuOption;
    module.DoMenuOption = nullptr;
    module.answersGetFlags = false;
    module.accessLibrary = "cardport";
    module.cardSelectionOffset = offsetof(HalyardSettings, VovaNX5CardSelection);
    module.PluginInitialise = Initialise;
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
    module.PluginShutdown = Shutdown;
    return module;
}();

}  // namespace

}  // namespace vq::halyard

const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::halyard::kModule;
}
