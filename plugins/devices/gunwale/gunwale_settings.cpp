/*
 * Describes the plug-in's settings to the framework as a table of template items, a record of
 * defaults, a dialog and the option lists behind its drop-down fields. Dialog fields refer to
 * template items by index, and to option lists by ID, so the three tables have to be changed
 * together. The defaults are mutable shared state: the board list is refreshed against their card
 * selection, and page settings are copied with them as the base.
 */
#include "plugins/devices/gunwale/gunwale_settings.h"

#include <array>
#include <cstring>

#include "plugins/framework/framework_state.h"
#include "plugins/framework/module_settings.h"

namespace vq::gunwale {

namespace {

using namespace vq::plugin;

// Index of NX5CardSelection in kItems. The dialog field and AdjustDoobris both use it, so it has
// to move if an item is inserted before the board.
constexpr uint32_t ITEM_BOARD = 6;

// The order is a contract, because kFields names items by position. The last three, the setup text
// and the two page limits, have no dialog field. The text item's limit of 255 leaves one byte of
// the 256-byte buffer for the terminator.
const std::array<dictstruction, GUNWALE_ITEM_COUNT> kItems = {
    VQ_TEXT_ITEM(GunwaleSettings, ScreenPunchMode),
    VQ_REAL_ITEM(GunwaleSettings, ScreenImageMargin, 0, 999),
    VQ_REAL_ITEM(GunwaleSettings, ScreenPunchMargin, 50, 999),
    VQ_TEXT_ITEM(GunwaleSettings, ScreenBurnoutMode),
    VQ_REAL_ITEM(GunwaleSettings, ScreenbolLeadingEdge, 0, 999),
    VQ_REAL_ITEM(GunwaleSettings, ScreenbolTrailingEdge, 0, 999),
    VQ_TEXT_ITEM(GunwaleSettings, NX5CardSelection),
    VQ_TEXT_ITEM(GunwaleSettings, DischargeMode),
    VQ_SWITCH_ITEM(GunwaleSettings, sdpImageNegate),
    VQ_SWITCH_ITEM(GunwaleSettings, sdpPlateMode),
    VQ_TEXT_ITEM(GunwaleSettings, ScreenTailPunchMode),
    VQ_REAL_ITEM(GunwaleSettings, ScreenTailImageMargin, 0, 999),
    VQ_REAL_ITEM(GunwaleSettings, ScreenTailPunchMargin, 50, 999),
    SettingsItem(DICT_TYPE_BYTES, "", offsetof(GunwaleSettings, setupText), 255, 0, 0),
    VQ_INT_ITEM(GunwaleSettings, VovaMaxPageWidth, 0, 3600),
    VQ_INT_ITEM(GunwaleSettings, VovaMaxPageDepth, 0, 6912),
};

// Value initialisation zeroes what is not set below, so the card selection starts empty, both page
// limits start at 0 and the two switches are off.
GunwaleSettings gDefaults = [] {
    GunwaleSettings s{};
    std::strcpy(s.ScreenPunchMode, USE_RECORDER_SETTING);
    s.ScreenImageMargin = 10.0f;
    s.ScreenPunchMargin = 50.0f;
    std::strcpy(s.ScreenBurnoutMode, USE_RECORDER_SETTING);
    s.ScreenbolLeadingEdge = 10.0f;
    s.ScreenbolTrailingEdge = 10.0f;
    // Unlike the other modes, discharge does not default to the recorder's own setting, so a page
    // with default settings still sends a discharge command.
    std::strcpy(s.DischargeMode, "Standard Mode");
    std::strcpy(s.ScreenTailPunchMode, USE_RECORDER_SETTING);
    s.ScreenTailImageMargin = 10.0f;
    s.ScreenTailPunchMargin = 50.0f;
    std::strcpy(s.setupText, "(%fs%Setup) run");
    return s;
}();

const char* const kPunchModes[] = {USE_RECORDER_SETTING, "Enable with RIP Margins", "Enable with Recorder Margins",
                                   "Disable Punches", ""};
const char* const kBurnoutModes[] = {USE_RECORDER_SETTING, "Enable with Recorder Lengths", "Enable with RIP Lengths",
                                     "Disable Burn-out", ""};
const char* const kDischargeModes[] = {USE_RECORDER_SETTING, "Standard Mode", "Immediate", ""};

// Each row gives an item index, a label and an option list ID, with 0 for fields that have no
// list.
const DialogField kFields[] = {
    {0, "Head &punch mode:", PUNCH_MODE_LIST_ID},
    {1, "Head image margin:", 0},
    {2, "Head punch margin:", 0},
    {3, "&Burn-out mode:", BURNOUT_MODE_LIST_ID},
    {4, "Burn-out leading edge:", 0},
    {5, "Burn-out trailing edge:", 0},
    {ITEM_BOARD, "&Interface board:", BOARD_LIST_ID},
    {7, "&Discharge mode:", DISCHARGE_MODE_LIST_ID},
    {8, "&Negate the image", 0},
    {9, "P&late mode", 0},
    {10, "&Tail punch mode:", TAIL_PUNCH_MODE_LIST_ID},
    {11, "Tail image margin:", 0},
    {12, "Tail punch margin:", 0},
};

// Built on the first call and kept, so the spans returned by Dialogs and DialogTemplates stay
// valid.
const ModuleDialog& Dialog()
{
    static const ModuleDialog dialog("gunwale", kItems, kFields, 7, GUNWALE_DIALOG_ID, GUNWALE_TEMPLATE_ID);
    return dialog;
}

// Must stay above kLists, whose initialiser calls gBoards.List(); objects in one source file are
// initialised in order of definition.
BoardNames gBoards;
const OptionList kLists[] = {
    {PUNCH_MODE_LIST_ID, kPunchModes},
    {BURNOUT_MODE_LIST_ID, kBurnoutModes},
    {BOARD_LIST_ID, gBoards.List()},
    {DISCHARGE_MODE_LIST_ID, kDischargeModes},
    {TAIL_PUNCH_MODE_LIST_ID, kPunchModes},
};

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const GunwaleSettings& DefaultSettings()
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

void SetBoardNames()
{
    gBoards.Refresh(gDefaults.NX5CardSelection, sizeof gDefaults.NX5CardSelection);
}

void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities&)
{
    // With zero or one board there is nothing to choose between. The flag is only ever added here,
    // never removed, so the caller must pass objects in their original state.
    if (Framework().boards.count >= 2)
        return;
    for (uint32_t i = 0; i < count; ++i)
        if (objects[i].item == ITEM_BOARD)
            objects[i].state |= DOOBRI_DISABLED;
}

GunwaleSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::gunwale
