/*
 * Holds the settings marram offers and the dialog that edits them: an item table, a default
 * record, the option lists and the dialog built from these. An item's position in kItems is its
 * number in this code, so the dialog fields and AdjustDoobris depend on that order. The default
 * record is shared state: SetBoardNames hands its board name to gBoards, and DefaultSettings and
 * PageSettings read the same record. List texts turn into numbers by position, so the order of the
 * spindle and profile lists matters too.
 */
#include "plugins/devices/marram/marram_settings.h"

#include <array>
#include <cstring>

#include "platform/ascii.h"
#include "plugins/devices/marram/marram_types.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/module_settings.h"

namespace vq::marram {

namespace {

using namespace vq::plugin;

// Positions in kItems; an item inserted before one of these means renumbering here and in kFields.
enum Item : uint32_t {
    ITEM_SIDE_PUNCH = 6,
    ITEM_SPINDLE_MODE = 9,
    ITEM_SINGLE_BEAM = 10,
    ITEM_PUNCH_PROFILE = 12,
};

const std::array<dictstruction, MARRAM_ITEM_COUNT> kItems = {
    VQ_INT_ITEM(MarramSettings, VovaMaxPageWidth, 0, 3600),
    VQ_INT_ITEM(MarramSettings, VovaMaxPageDepth, 0, 6912),
    VQ_TEXT_ITEM(MarramSettings, VovaMuxString),
    VQ_SWITCH_ITEM(MarramSettings, VovaPunchControl),
    VQ_SWITCH_ITEM(MarramSettings, VovaHeadPunch),
    VQ_SWITCH_ITEM(MarramSettings, VovaTailPunch),
    VQ_SWITCH_ITEM(MarramSettings, VovaSidePunch),
    VQ_SWITCH_ITEM(MarramSettings, VovaWrongReading),
    VQ_TEXT_ITEM(MarramSettings, VovaNX5CardSelection),
    VQ_TEXT_ITEM(MarramSettings, VovaSpindleSelectMode),
    VQ_SWITCH_ITEM(MarramSettings, VovaSingleBeamMode),
    VQ_SWITCH_ITEM(MarramSettings, VovaPlateMode),
    VQ_TEXT_ITEM(MarramSettings, VovaPunchProfileSelection),
};

// Value-initialised, so the switches start off and both page limits start at 0. Not const, because
// SetBoardNames passes the board name's buffer to Refresh.
MarramSettings gDefaults = [] {
    MarramSettings s{};
    std::strcpy(s.VovaNX5CardSelection, "NX5 Card A");
    std::strcpy(s.VovaSpindleSelectMode, "Disabled");
    std::strcpy(s.VovaPunchProfileSelection, "not controlled");
    return s;
}();

// In SpindleMode order.
const char* const kSpindleModes[] = {"Disabled", "Page Setup", "Flip-flop", "Spindle A", "Spindle B", ""};
// PunchProfilePosition returns the place in this list: Profile 1 to 5 are 1 to 5 and Media Profile
// n is n + 5, so Media Profile 3 is 8.
const char* const kProfiles[] = {"not controlled",   "Profile 1",        "Profile 2",        "Profile 3",
                                 "Profile 4",        "Profile 5",        "Media Profile 1",  "Media Profile 2",
                                 "Media Profile 3",  "Media Profile 4",  "Media Profile 5",  "Media Profile 6",
                                 "Media Profile 7",  "Media Profile 8",  "Media Profile 9",  "Media Profile 10",
                                 ""};

const DialogField kFields[] = {
    {0, "Max. page &width (points):", 0},
    {1, "Max. page &length (points):", 0},
    {2, "&Mux string:", 0},
    {3, "&Punches", 0},
    {4, "&Head punch", 0},
    {5, "&Tail punch", 0},
    {ITEM_SIDE_PUNCH, "&Side punch", 0},
    {7, "&Wrong reading", 0},
    {8, "&Interface board:", BOARD_LIST_ID},
    {ITEM_SPINDLE_MODE, "Spin&dle selection:", SPINDLE_LIST_ID},
    {ITEM_SINGLE_BEAM, "Single &beam", 0},
    {11, "Pl&ate mode", 0},
    {ITEM_PUNCH_PROFILE, "Punch p&rofile:", PROFILE_LIST_ID},
};

const ModuleDialog& Dialog()
{
    static const ModuleDialog dialog("marram", kItems, kFields, 7, MARRAM_DIALOG_ID, MARRAM_TEMPLATE_ID);
    return dialog;
}

BoardNames gBoards;
// Filled from gBoards.List(), so gBoards has to stay defined above this table.
const OptionList kLists[] = {
    {BOARD_LIST_ID, gBoards.List()},
    {SPINDLE_LIST_ID, kSpindleModes},
    {PROFILE_LIST_ID, kProfiles},
};

// The position of `text` in `list` (its closing "" left out), case ignored; -1 when absent.
int32_t PositionIgnoringCase(std::string_view text, std::span<const char* const> list)
{
    // Comparing i + 1 with the size, not i with size - 1, keeps an empty list from wrapping round.
    // Of the six spindle entries, 0 to 4 are compared.
    for (size_t i = 0; i + 1 < list.size(); ++i)
        if (platform::equal_no_case(text, list[i]))
            return static_cast<int32_t>(i);
    return -1;
}

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const MarramSettings& DefaultSettings()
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
    gBoards.Refresh(gDefaults.VovaNX5CardSelection, sizeof gDefaults.VovaNX5CardSelection);
}

// Sets the disabled bit but never clears it, so a caller that changes type has to start from
// unmarked objects. For type 15, items 9 and 10 are marked while 6 and 12 stay as they were.
void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities& type)
{
    const uint32_t index = type.deviceFlags[1];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t item = objects[i].item;
        bool disable = false;
        if (item == ITEM_SIDE_PUNCH || item == ITEM_PUNCH_PROFILE)
            disable = !IsPunchProfileFamily(index);
        else if (item == ITEM_SPINDLE_MODE)
            disable = !IsSpindleFamily(index);
        else if (item == ITEM_SINGLE_BEAM)
            disable = !IsSingleBeamFamily(index);
        if (disable)
            objects[i].state |= DOOBRI_DISABLED;
    }
}

int32_t PunchProfilePosition(std::string_view profile)
{
    return PositionIgnoringCase(profile, kProfiles);
}

SpindleMode SpindleModeOf(const MarramSettings& settings)
{
    const int32_t position = PositionIgnoringCase(FieldText(settings.VovaSpindleSelectMode), kSpindleModes);
    // Unlisted text counts as Disabled. The cast relies on kSpindleModes following the enum:
    // "Spindle B" is position 4, which is SpindleB.
    return position < 0 ? SpindleMode::Disabled : static_cast<SpindleMode>(position);
}

MarramSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

uint32_t PlateModePosition(PageRecord*)
{
    return PageSettings().VovaPlateMode ? POSITION_KEEP_MARGINS : 0;
}

}  // namespace vq::marram
