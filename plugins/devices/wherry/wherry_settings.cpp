/*
 * Describes wherry's settings record to the framework, with its defaults, its dialog and its
 * option lists, and turns the texts picked from those lists into the one-byte codes the recorder
 * is sent. Each fixed list runs in step with a table of codes, and Code matches a text to its code
 * by position. The recorder list and the punch flag are the state that changes at run time:
 * SetRecorderCount refills the one, SetPunchHidden sets the other, and AdjustDoobris applies the
 * flag as it stands at the call.
 */
#include "plugins/devices/wherry/wherry_settings.h"

#include <array>
#include <cstring>
#include <string>
#include <strings.h>

#include "plugins/framework/module_settings.h"
#include "plugins/framework/scsi_variant.h"

namespace vq::wherry {

namespace {

using namespace vq::plugin;

// The positions of these items in kItems, counted from 0. kFields and AdjustDoobris go by such
// numbers, so an item added or moved in kItems means renumbering here and in kFields.
constexpr uint32_t ITEM_PUNCH_MODE = 2;
constexpr uint32_t ITEM_IMAGE_MARGIN = 3;
constexpr uint32_t ITEM_PUNCH_MARGIN = 4;

const std::array<dictstruction, WHERRY_ITEM_COUNT> kItems = {
    VQ_INT_ITEM(WherrySettings, VovaMaxPageWidth, 0, 3600),
    VQ_INT_ITEM(WherrySettings, VovaMaxPageDepth, 0, 6912),
    VQ_TEXT_ITEM(WherrySettings, ScreenPunchMode),
    VQ_REAL_ITEM(WherrySettings, ScreenImageMargin, 0, 999),
    VQ_REAL_ITEM(WherrySettings, ScreenPunchMargin, 50, 999),
    VQ_TEXT_ITEM(WherrySettings, ScreenBurnoutMode),
    VQ_REAL_ITEM(WherrySettings, ScreenbolLeadingEdge, 0, 999),
    VQ_REAL_ITEM(WherrySettings, ScreenbolTrailingEdge, 0, 999),
    VQ_TEXT_ITEM(WherrySettings, ScreenCutlineMode),
    VQ_REAL_ITEM(WherrySettings, ScreenclLength, 0, 99),
    VQ_TEXT_ITEM(WherrySettings, DriverName),
    VQ_TEXT_ITEM(WherrySettings, PosMode),
    VQ_REAL_ITEM(WherrySettings, BlankSize, 10, 99),
    VQ_TEXT_ITEM(WherrySettings, DischargeMode),
    VQ_SWITCH_ITEM(WherrySettings, sdpImageNegate),
    VQ_SWITCH_ITEM(WherrySettings, sdpPlateMode),
    SettingsItem(DICT_TYPE_BYTES, "", offsetof(WherrySettings, setupText), 255, 0, 0),
};

const WherrySettings gDefaults = [] {
    // Zeroed first, so the fields not set below, such as the page limits, the two switches and the
    // tail, default to 0.
    WherrySettings s{};
    std::strcpy(s.ScreenPunchMode, USE_RECORDER_SETTING);
    s.ScreenImageMargin = 10.0f;
    s.ScreenPunchMargin = 50.0f;
    std::strcpy(s.ScreenBurnoutMode, USE_RECORDER_SETTING);
    s.ScreenbolLeadingEdge = 10.0f;
    s.ScreenbolTrailingEdge = 10.0f;
    std::strcpy(s.ScreenCutlineMode, USE_RECORDER_SETTING);
    s.ScreenclLength = 10.0f;
    std::strcpy(s.DriverName, "DorvaneScsiPrinter0");
    std::strcpy(s.PosMode, "Center Alignment");
    s.BlankSize = 10.0f;
    std::strcpy(s.DischargeMode, "Unload");
    std::strcpy(s.setupText, "(%fs%Setup) run");
    return s;
}();

const char* const kPunchModes[] = {USE_RECORDER_SETTING, "Enable with RIP Margins", "Enable with Recorder Margins",
                                   "Disable Punches", ""};
// One code for each text before the closing empty string: entry 1, "Enable with RIP Margins", is
// sent as 1 and entry 3, "Disable Punches", as 255.
constexpr uint8_t kPunchCodes[] = {0, 1, 2, 255};
const char* const kBurnoutModes[] = {USE_RECORDER_SETTING, "Enable with Recorder Lengths", "Enable with RIP Lengths",
                                     "Disable Burn-out", ""};
constexpr uint8_t kBurnoutCodes[] = {0, 3, 35, 255};
const char* const kCutlineModes[] = {USE_RECORDER_SETTING, "Enable with RIP Lengths", "Disable Cut-line", ""};
constexpr uint8_t kCutlineCodes[] = {0, 1, 2};
const char* const kPositions[] = {"Left Alignment", "Center Alignment", "Right Alignment", ""};
constexpr uint8_t kPositionCodes[] = {2, 3, 4};
const char* const kDischarges[] = {"Don't unload", "Unload", "Pre-unload", ""};
constexpr uint8_t kDischargeCodes[] = {0, 1, 2};

// "DorvaneScsiPrinter0" up to the printers found, then "".
struct RecorderNames {
    // Owns the characters that list points to. A copy of the whole struct would have a list that
    // still points into the original's strings.
    std::array<std::string, MAX_SCSI_PRINTERS> names;
    // One slot more than there can be names, so a full list still ends in an empty string.
    std::array<const char*, MAX_SCSI_PRINTERS + 1> list = [] {
        std::array<const char*, MAX_SCSI_PRINTERS + 1> empty{};
        empty.fill("");
        return empty;
    }();
};
RecorderNames gRecorders;
bool gPunchHidden = false;

// Starts at item 2 and ends at 15: the two page limits and the setup text have no field in the
// dialog.
const DialogField kFields[] = {
    {ITEM_PUNCH_MODE, "&Punch mode:", PUNCH_LIST_ID},
    {ITEM_IMAGE_MARGIN, "&Image margin (mm):", 0},
    {ITEM_PUNCH_MARGIN, "P&unch margin (mm):", 0},
    {5, "&Burn-out mode:", BURNOUT_LIST_ID},
    {6, "Burn-out &leading edge (mm):", 0},
    {7, "Burn-out &trailing edge (mm):", 0},
    {8, "&Cut-line mode:", CUTLINE_LIST_ID},
    {9, "Cut-line len&gth (mm):", 0},
    {10, "&Recorder:", RECORDER_LIST_ID},
    {11, "P&ositioning:", POSITION_LIST_ID},
    {12, "Bl&ank size (mm):", 0},
    {13, "&Discharge:", DISCHARGE_LIST_ID},
    {14, "&Negate the image", 0},
    {15, "Plate &mode", 0},
};

const ModuleDialog& Dialog()
{
    // Built at the first call and kept, so Dialogs and DialogTemplates draw on the same object.
    static const ModuleDialog dialog("wherry", kItems, kFields, 7, WHERRY_DIALOG_ID, WHERRY_TEMPLATE_ID);
    return dialog;
}

const OptionList kLists[] = {
    {PUNCH_LIST_ID, kPunchModes},      {BURNOUT_LIST_ID, kBurnoutModes},
    {CUTLINE_LIST_ID, kCutlineModes},  {RECORDER_LIST_ID, gRecorders.list},
    {POSITION_LIST_ID, kPositions},    {DISCHARGE_LIST_ID, kDischarges},
};

// Finds a text in list, ignoring case, and returns the code at the same position, so "pre-unload"
// in kDischarges gives 2. The lengths must agree first: a string_view need not end in a NUL, and a
// prefix such as "Enable" must not match a longer entry. The parameter types hold list to one
// entry more than codes, the closing empty string. The loop stops before that entry, so an empty
// text gets the fallback.
template <size_t N>
uint8_t Code(std::string_view text, const char* const (&list)[N + 1], const uint8_t (&codes)[N], uint8_t fallback)
{
    for (size_t i = 0; i < N; ++i)
        if (text.size() == std::strlen(list[i]) && strncasecmp(text.data(), list[i], text.size()) == 0)
            return codes[i];
    return fallback;
}

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const WherrySettings& DefaultSettings()
{
    return gDefaults;
}

std::span<const DialogDefinition> Dialogs()
{
    return Dialog().Definitions();
}

std::span<const DialogTemplateEntry> DialogTemplates()
{
    return Dialog().Templates();
}

std::span<const OptionList> OptionLists()
{
    return kLists;
}

void SetRecorderCount(int count)
{
    // Cleared first, so that a later call with fewer printers leaves no old names in the list. A
    // count of 0 leaves it empty.
    gRecorders.list.fill("");
    for (int i = 0; i < count && i < MAX_SCSI_PRINTERS; ++i) {
        gRecorders.names[static_cast<size_t>(i)] = ScsiPrinterName(i);
        // Taken after the assignment, which may move the string's characters.
        gRecorders.list[static_cast<size_t>(i)] = gRecorders.names[static_cast<size_t>(i)].c_str();
    }
}

void SetPunchHidden(bool hidden)
{
    gPunchHidden = hidden;
}

// Finds the punch objects by item number, wherever they stand in the array, and overwrites their
// whole state; other objects keep theirs. A flag changed afterwards takes effect at the next call.
void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities&)
{
    for (uint32_t i = 0; i < count; ++i)
        if (objects[i].item == ITEM_PUNCH_MODE || objects[i].item == ITEM_IMAGE_MARGIN ||
            objects[i].item == ITEM_PUNCH_MARGIN)
            objects[i].state = gPunchHidden ? DOOBRI_HIDDEN : 0;
}

uint8_t PunchCode(std::string_view text)
{
    // The fallback is the code of "Disable Punches", so a text that is not recognised turns the
    // punches off and does not leave them to the recorder.
    return Code<4>(text, kPunchModes, kPunchCodes, 255);
}
uint8_t BurnoutCode(std::string_view text)
{
    return Code<4>(text, kBurnoutModes, kBurnoutCodes, 255);
}
uint8_t CutlineCode(std::string_view text)
{
    return Code<3>(text, kCutlineModes, kCutlineCodes, 2);
}
uint8_t PositionCode(std::string_view text)
{
    // A text in no entry is centred.
    return Code<3>(text, kPositions, kPositionCodes, 3);
}
uint8_t DischargeCode(std::string_view text)
{
    // An unknown text becomes 2, "Pre-unload", and not the 1 of the default "Unload".
    return Code<3>(text, kDischarges, kDischargeCodes, 2);
}

WherrySettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::wherry
