// The tiderow plug-in: the framework with tiderow's device module.
#include <array>
#include <utility>

#include "plugins/devices/tiderow/tiderow_files.h"
#include "plugins/devices/tiderow/tiderow_machines.h"
#include "plugins/devices/tiderow/tiderow_position.h"
#include "plugins/devices/tiderow/tiderow_settings.h"
#include "plugins/devices/tiderow/tiderow_types.h"
#include "plugins/framework/card_module.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/framework_state.h"

namespace vq::tiderow {

namespace {

using namespace vq::plugin;

// All GUIDs of the plug-in share their first 15 bytes and differ only in the last one.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x5e, 0x71, 0x0c, 0xa4, 0x93, 0x2b, 0x4f, 0x68, 0xb1, 0x57, 0x8d, 0x06, 0xe2, 0x39, 0xc4, last}};
}

// Expands the index sequence at compile time, so the type at index 3 gets the GUID ending in 0x03.
// A type's GUID thus follows from its place in the type list, and reordering the types would
// change it.
template <size_t... I>
constexpr std::array<PluginGUID, sizeof...(I)> Guids(std::index_sequence<I...>)
{
    return {Guid(static_cast<uint8_t>(I))...};
}

// 0xFF is kept for the plug-in itself, as the types count up from 0.
constexpr PluginGUID kPluginGuid = Guid(0xFF);
constexpr auto kTypeGuids = Guids(std::make_index_sequence<TIDEROW_TYPE_COUNT>{});
static_assert(GuidsDistinct(kTypeGuids.data(), kTypeGuids.size()));
// Checking the last type is enough, since the final bytes rise by one: a 256th type would end in
// 0xFF, and the build would stop here.
static_assert(kTypeGuids.back().bytes[15] != kPluginGuid.bytes[15]);

constexpr uint32_t TIDEROW_DEVICE_CODE = 64;

// The recorder's own status codes; the framework carries the common classes.
const ErrorTableEntry kErrors[] = {
    {20, 1, "Not Supported 1", "The recorder does not support the command"},
    {20, 2, "Busy (aborted) 2", "The recorder was busy: the command was aborted"},
    {20, 3, "Not Supported 3", "The recorder does not support the command"},
    {20, 4, "Bad value", "A value of the command is out of range"},
    {20, 10, "Offline", "The recorder is offline"},
    {20, 11, "error on recorder", "The recorder reports an error"},
    {20, 12, "Abort by user", "The job was aborted at the recorder"},
    {20, 13, "Abort by host", "The job was aborted by the host"},
    {20, 14, "Busy (aborted) 14", "The recorder was busy: the command was aborted"},
    {20, 15, "Standby TMO", "The recorder timed out in standby"},
    {20, 16, "OLP Jam", "The online processor is jammed"},
    {20, 20, "Video underrun", "The image data did not arrive in time"},
    {20, 21, "No image data", "The recorder received no image data"},
    {20, 69, "Error on Recorder (E)", "The recorder has an error.  Please service it."},
    {20, 83, "Imager busy", "The recorder is busy servicing another rip"},
    {ERROR_CLASS_CARD_END, 0, "", ""},
};

// The magazine names: the plug-in folder's file, else the recorder's (then kept in the
// file), else the defaults. The file needs no card.
void Initialise(PluginContext* context)
{
    DebugPrint(3, "PluginInitialise(): -->\r\n");
    SetBoardNames();
    const std::filesystem::path file = MagazineFile(context && context->baseFolder ? context->baseFolder : ".");
    // A file that exists settles the matter even if it yields no names; the recorder is then not
    // asked.
    if (auto names = ReadMagazineFile(file)) {
        SetMagazineNames(*names);
    } else {
        const FrameworkState& state = Framework();
        // The query uses the first board of the table, or a null entry when the table is empty.
        const devaccess::BoardEntry* board = state.boards.count ? &state.boards.boards[0] : nullptr;
        if (OpenDevice(state.library.get(), context, board) != 0) {
            DebugPrint(1, "Failed to open device - %d\r\n", -1);
            // Leaves the magazine names as they were, and nothing has to be closed.
            return;
        }
        const std::vector<std::string> recorder = QueryMagazineNames();
        // The names are already copied into the vector, so the card is released before they are
        // stored and written.
        CloseDevice(context);
        SetMagazineNames(recorder);
        // An empty answer is not written: a file without names would count as present at the next
        // start and keep the recorder from being asked again.
        if (!recorder.empty())
            WriteMagazineFile(file, recorder);
    }
    DebugPrint(3, "PluginInitialise(): <--\r\n");
}

// Starts from the framework's card module and replaces what is tiderow's own, so a hook not set
// here keeps the value from CardDeviceModule. The pointers put in must stay valid as long as the
// module; the GUID and error tables are static for that reason.
const DeviceModule kModule = [] {
    DeviceModule module = CardDeviceModule();
    module.pluginGuid = kPluginGuid;
    module.pluginName = "tiderow";
    module.deviceCode = TIDEROW_DEVICE_CODE;
    // The count and the GUID array both come from TIDEROW_TYPE_COUNT, so the length always fits
    // the array handed over two lines below.
    module.typeCount = TIDEROW_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = TYPE_PTR_4000;
    module.errors = kErrors;
    // Null is set outright, over whatever CardDeviceModule supplies.
    module.ErrorStatus = nullptr;
    module.settingsItems = SettingsItems();
    module.defaultSettings = &DefaultSettings();
    // Size and offsets describe TiderowSettings as a plain block of memory. They are taken from
    // the struct itself, so they follow when fields are added, and settingsItems must describe the
    // same struct.
    module.settingsSize = sizeof(TiderowSettings);
    module.tailOffset = offsetof(TiderowSettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.optionLists = OptionLists();
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = GetMenuOption;
    module.cardSelectionOffset = offsetof(TiderowSettings, VovaNX5CardSelection);
    module.PluginInitialise = Initialise;
    module.CopyCapAndConfig = CopyCapAndConfig;
    module.OpenDevice = OpenDevice;
    module.CloseDevice = CloseDevice;
    module.ResetDevice = ResetDevice;
    // Sets up the start-page machine as well, so it has to run before ServiceStartPageFSM for each
    // page.
    module.InitDeviceSetupFSM = InitDeviceSetupFSM;
    module.ServiceDeviceSetupFSM = ServiceDeviceSetupFSM;
    module.ServiceStartPageFSM = ServiceStartPageFSM;
    module.InitAbortFSM = InitAbortFSM;
    module.InitEndJobFSM = InitEndJobFSM;
    module.ServiceAbortFSM = ServiceAbortFSM;
    module.PositionPage = PositionPage;
    return module;
}();

}  // namespace

}  // namespace vq::tiderow

// Declared by the framework and defined here, which ties the framework to tiderow when the plug-in
// is linked; a second definition in the same plug-in would fail to link. The reference is to a
// constant that lives as long as the plug-in, so the caller must not free it.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::tiderow::kModule;
}
