// What a device module gives the framework: its hooks, called at fixed points of the
// selector protocol, and its tables (device types and their identities, errors, the
// settings template and record, dialogs, option lists, menu). Each plug-in module
// defines ThisDeviceModule() once; the framework's PLUGIN does the rest.
//
// Threads: every hook runs inside a PLUGIN call, one call at a time, and never blocks
// for long (a wait is a deadline checked on the next D_OUTPUT or D_IDLE). A module that
// needs a thread of its own (a timer, a firmware download) starts it from a hook, stops
// it cooperatively (a flag or an event it checks) and joins it, at the latest in
// PluginShutdown; a thread is never killed. While a PLUGIN call may use the card (from
// D_OPEN to the end of D_WAIT_ON_CLOSE, and from D_OPEN_ENDJOB to D_CLOSE_ENDJOB), a
// module thread does not touch the card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/framework/plugin_protocol.h"

namespace vq::devaccess {
struct BoardEntry;
struct PageImageParams;
}

namespace vq::plugin {

// The output state the framework's page machine is in.
enum OutputState : int32_t {
    OUTPUT_IDLE = 0,
    OUTPUT_FILLING = 1,
    OUTPUT_STARTED = 2,
    OUTPUT_DONE = 3,
    OUTPUT_CUTTING = 4,
    OUTPUT_ADVANCING = 5,
    OUTPUT_ENDING_JOB = 6,
    // Nothing to image and nothing to feed: the next D_OUTPUT or D_IDLE ends the page
    // without a device command.
    OUTPUT_WEIRD_FEED_STATE = 7,
};
// Printed for a value outside 0 to 7.
inline constexpr int32_t OUTPUT_ILLEGAL = 8;
const char* OutputStateName(int32_t state);

// The status byte every card command answers.
inline constexpr uint8_t CARD_BUSY = 1;
inline constexpr uint8_t CARD_DONE = 2;
inline constexpr uint8_t CARD_RESPONSE_WAITING = 3;
inline constexpr uint8_t CARD_NOT_SUPPORTED = 4;
inline constexpr uint8_t CARD_TIMEOUT = 0xFD;
inline constexpr uint8_t CARD_ERROR = 0xFE;
inline constexpr uint8_t CARD_DEVICE_ERROR = 0xFF;

// What a machine step does with a status byte: the same for all card machines.
enum class CardStep {
    Poll,           // 1: read the status again on a later call
    Continue,       // 2: go on with the recorded step
    ReadResponse,   // 3: read the response, then go on
    Unsupported,    // 4: logged; each device's machine decides how to go on
    DeviceError,    // 0xFF: ask the device for its error and report what it gives
    Failed,         // 0xFD, 0xFE and anything else: reported (class 0, 1 to 3)
};

// Error origins of ReportPluginError.
inline constexpr int ORIGIN_DEVICE_SETUP = 1;
inline constexpr int ORIGIN_START_PAGE = 2;
inline constexpr int ORIGIN_ABORT = 3;
inline constexpr int ORIGIN_FRAMEWORK = 4;

// Acts on one status byte of the machine at `origin`: logs a not-supported command, and
// reports 0/1 (time-out), 0/2 (command error) and 0/3 (any other byte) itself.
CardStep DispatchCardStatus(PluginContext* context, uint8_t status, int origin);

struct ErrorTableEntry {
    uint32_t errorClass;
    uint32_t number;
    const char* shortText;          // pipe messages and D_ERROR_TEXT
    const char* longText;           // the log
};

// End entries of the error tables.
inline constexpr uint32_t ERROR_CLASS_CARD_END = 0x1C;
inline constexpr uint32_t ERROR_CLASS_SCSI_END = 0xC1;

struct DialogDefinition {
    uint32_t dialogId;              // asked with D_GETDLGDEFN
    uint32_t templateId;            // the template PLUGIN_DIALOG_TEMPLATE gives
    std::span<const Doobri> objects;
};

struct DialogTemplateEntry {
    uint32_t templateId;
    const PluginDialogTemplate* dialog;
};

// A string list for D_GETSTRING; its last string is "".
struct OptionList {
    uint32_t listId;
    std::span<const char* const> strings;
};

struct DeviceModule {
    // Identity: fixed for every release. All GUIDs distinct (GuidsDistinct).
    PluginGUID pluginGuid;
    const char* pluginName;         // class 0x100 code 7
    uint32_t deviceCode;
    uint32_t typeCount;             // the enumeration stops past the last index
    const PluginGUID* typeGuids;    // typeCount entries
    uint32_t defaultType;           // used at D_OPEN when no type was selected

    // The module's own errors, ending with its end entry (class 0x1C or 0xC1); the
    // framework's common entries are searched first.
    std::span<const ErrorTableEntry> errors;
    // The status word for an error, or 0 for the framework's common rules.
    uint32_t (*ErrorStatus)(uint32_t errorClass, uint32_t number, int origin);

    // Settings: the device's own template items (the common tail is added behind
    // them), the default record and where its common tail sits.
    std::span<const dictstruction> settingsItems;
    const void* defaultSettings;
    uint32_t settingsSize;
    uint32_t tailOffset;

    std::span<const DialogDefinition> dialogs;
    std::span<const DialogTemplateEntry> dialogTemplates;
    std::span<const OptionList> optionLists;
    // Adjusts the state bits of a dialog's objects to a device type (may be null).
    void (*AdjustDoobris)(Doobri* objects, uint32_t count, const deviceCapabilities& type);

    // Menu: GetMenuOption fills the entry of an index or leaves the text empty (null:
    // no entries); DoMenuOption null means D_DOMENUOPTION is not answered.
    void (*GetMenuOption)(PluginMenuOptionQuery* query);
    int16_t (*DoMenuOption)(PluginContext* context, const PluginMenuOption* option);
    // D_GET_FLAGS answered (flag word 1).
    bool answersGetFlags;
    // The device-access library D_INITIALISE binds ("cardport"); null for a module that
    // images without one.
    const char* accessLibrary;
    // Where the settings record holds the 32-character name of the board to use when
    // several are listed (compared without regard to case); 0: the first board.
    uint32_t cardSelectionOffset;

    // Hooks, in the order the framework first calls them; every one must be set (a
    // module without a card supplies them over its own output).
    void (*PluginInitialise)(PluginContext* context);
    // Fills both records of a type; past the table: "UnKnown Device Type(%d)" and the
    // common defaults.
    void (*CopyCapAndConfig)(deviceCapabilities* capabilities, deviceConfig* config, uint32_t typeIndex);
    // -1 when the board cannot be opened.
    int (*OpenDevice)(void* library, PluginContext* context, const devaccess::BoardEntry* board);
    void (*ResetDevice)();
    int (*InitDeviceSetupFSM)(PluginContext* context);
    // 0 working, > 0 ready for image data, < 0 after a reported error.
    int (*ServiceDeviceSetupFSM)(PluginContext* context);
    // 0 working, 1 page or feed finished, < 0 after a reported error. The page
    // parameters are the device-access library's (null until it is bound).
    int (*ServiceStartPageFSM)(PluginContext* context, void* pageParams);
    void (*InitAbortFSM)();
    void (*InitEndJobFSM)(PluginContext* context);
    // 0 working, non-zero finished or failed.
    int (*ServiceAbortFSM)(PluginContext* context);
    void (*CloseDevice)(PluginContext* context);
    void (*PluginShutdown)(PluginContext* context);

    // A module without a device-access library that writes the page itself (may be null):
    // the page's output is opened at the end of the page set-up and fed on every output
    // tick while the page is started. Both answer 0 or an error number of class
    // `outputErrorClass`; a failed open fails the set-up, a failed write ends the page.
    int (*OpenOutputFile)(PluginContext* context, devaccess::PageImageParams* params);
    int (*WriteOutputBands)(PluginContext* context, uint32_t* deviceError);
    uint32_t outputErrorClass;
    // The default record of a device type, when it depends on the type (may be null).
    const void* (*DefaultSettingsFor)(uint32_t typeIndex);
    // The dialog of a kind for a device type, when it depends on the type (may be null).
    const DialogDefinition* (*DialogFor)(uint32_t dialogKind, const deviceCapabilities& type);
    // Places the page on the media before its parameters are computed (may be null): may set
    // the page record's margins; answers POSITION_* bits.
    uint32_t (*PositionPage)(PageRecord* page);

    // The SCSI variant (over "cdbport"): the SCSI printers are probed instead of the USB
    // interfaces, and the page opens the printer named at `cardSelectionOffset` when
    // several were found.
    bool scsi;
    // The oldest library version the module images with ({0, 0}: the card plug-ins' 5.3).
    uint16_t libraryMinimum[2];
    // Where the settings record holds a gripper margin (float, millimetres); 0: none.
    uint32_t gripperOffset;
    // Where the settings record holds its width and length limits (two int32 points);
    // 0: at its start, as in the framework's record.
    uint32_t pageLimitOffset;
    // SCSI: how long the page's open waits for a recorder whose INQUIRY answers that it is
    // warming up, the family's own wait for a recorder not ready; 0: 60 s, as for a busy one.
    uint32_t openReadyWaitMs;
    // SCSI: each printer found at D_INITIALISE, before PluginInitialise (may be null).
    void (*ProbeRecorder)(void* library, PluginContext* context, int number);
    // SCSI: the page height and its imaged lines on every imaging step (may be null).
    void (*ImagingProgress)(PluginContext* context, int32_t height, int32_t imaged);
    // Whether D_ERROR_TEXT logs the long text of the error word (may be null: once per report).
    bool (*LogsErrorText)(uint32_t errorWord);
    // Changes the media status D_GETMEDIASTATUS answers (may be null).
    void (*AdjustMediaStatus)(MediaStatusParams* params);
    // D_CLEAR_ERROR has cleared the error, its hold over (may be null).
    void (*ErrorCleared)(PluginContext* context);
    // Answers D_GETMEDIASTATUS from the host's record instead of the framework (may be null).
    void (*AnswerMediaStatus)(MediaStatusParams* params);
};

// PositionPage's answer: the settings' "Ignore Right Margin" and "Ignore Bottom Margin" are
// not applied to the page; its margins replace the centring margins too.
inline constexpr uint32_t POSITION_KEEP_MARGINS = 0x1;
inline constexpr uint32_t POSITION_PLACED = 0x2;

// Defined once by every plug-in module.
const DeviceModule& ThisDeviceModule();

// For a static_assert over a module's identity table.
constexpr bool GuidsDistinct(const PluginGUID* guids, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        for (size_t j = i + 1; j < count; ++j) {
            bool same = true;
            for (size_t k = 0; k < 16; ++k)
                same = same && guids[i].bytes[k] == guids[j].bytes[k];
            if (same)
                return false;
        }
    return true;
}

}  // namespace vq::plugin
