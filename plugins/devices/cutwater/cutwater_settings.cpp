/*
 * Describes the settings record to the framework and turns its text choices into the numbers the
 * card machines use. One defaults record, gDefaults, stands behind DefaultSettings, PageSettings
 * and SetBoardNames. The item table, the dialog fields and the Item constants all refer to a
 * setting by its position in kItems, so they have to change together. Choices are stored as the
 * list text itself, and the lookup functions near the end search the same lists the dialog offers.
 * Greying of dialog objects and the advance menu depend on the device type index, read from the
 * capabilities' deviceFlags[1].
 */
#include "plugins/devices/cutwater/cutwater_settings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "plugins/devices/cutwater/cutwater_types.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/module_settings.h"

namespace vq::cutwater {

namespace {

using namespace vq::plugin;

// Positions in kItems, counted from 0. AdjustDoobris takes 4 to 10 as one range of punch items, so
// an item inserted there is greyed with the punches, and one inserted earlier shifts these
// numbers.
enum Item : uint32_t {
    ITEM_PUNCH_ENABLE = 4,
    ITEM_PUNCH_CENTRE = 10,
    ITEM_CASSETTE = 11,
    ITEM_SPINNER = 13,
};

const std::array<dictstruction, CUTWATER_ITEM_COUNT> kItems = {
    VQ_INT_ITEM(CutwaterSettings, VovaMaxPageWidth, 0, 3600),
    VQ_INT_ITEM(CutwaterSettings, VovaMaxPageDepth, 0, 3600),
    VQ_TEXT_ITEM(CutwaterSettings, VovaMuxString),
    VQ_TEXT_ITEM(CutwaterSettings, VovaNX5CardSelection),
    VQ_SWITCH_ITEM(CutwaterSettings, OpegbPunchEnable),
    VQ_TEXT_ITEM(CutwaterSettings, VovaPunchSelection),
    VQ_TEXT_ITEM(CutwaterSettings, VovaPunchSide),
    VQ_INT_ITEM(CutwaterSettings, OpegminFilmFeed, 0, 1200),
    VQ_INT_ITEM(CutwaterSettings, OpegfsPunchPosition, 0, 1200000),
    VQ_INT_ITEM(CutwaterSettings, OpegssPunchPosition, 0, 1200000),
    VQ_SWITCH_ITEM(CutwaterSettings, OpegbPunchCenterEnable),
    VQ_TEXT_ITEM(CutwaterSettings, VovaCassetteSelection),
    VQ_INT_ITEM(CutwaterSettings, OpegdelayBetweenJobs, 0, 120),
    VQ_INT_ITEM(CutwaterSettings, OpegspinnerSpeed, 0, 65535),
};

const char* const kPunchSystems[] = {"Punch System #1", "Punch System #2", "Punch System #3", "Punch System #4",
                                     "Punch System #5", ""};
const char* const kPunchSides[] = {"Top of image", "Left of image", "Right of image", "Bottom of image", ""};
const char* const kCassettes[] = {"Automatic selection", "Large Cassette (lower)", "Medium Cassette",
                                  "Small Cassette", "Upper Cassette (large)", ""};

// The record starts zeroed, so anything not set here, such as the punch switches and the delay
// between jobs, defaults to off or 0. Texts are copied from the lists so that ListPosition finds
// them. It is not const because SetBoardNames passes its board field on as a writable buffer.
CutwaterSettings gDefaults = [] {
    CutwaterSettings s{};
    s.word76 = 1;
    std::strcpy(s.VovaPunchSelection, kPunchSystems[0]);
    std::strcpy(s.VovaPunchSide, kPunchSides[0]);
    s.OpegminFilmFeed = 585;
    std::strcpy(s.VovaCassetteSelection, kCassettes[0]);
    return s;
}();

const DialogField kFields[] = {
    {0, "Max. page &width (points):", 0},
    {1, "Max. page &length (points):", 0},
    {2, "&Mux string:", 0},
    {3, "&Interface board:", BOARD_LIST_ID},
    {ITEM_PUNCH_ENABLE, "&Punches", 0},
    {5, "Punch &system:", PUNCH_SYSTEM_LIST_ID},
    {6, "Punch si&de:", PUNCH_SIDE_LIST_ID},
    {7, "Min. film feed:", 0},
    {8, "Fast-scan punch position:", 0},
    {9, "Slow-scan punch position:", 0},
    {ITEM_PUNCH_CENTRE, "&Centre punching", 0},
    {ITEM_CASSETTE, "Supply &cassette:", CASSETTE_LIST_ID},
    {12, "Delay between &jobs (s):", 0},
    {ITEM_SPINNER, "Spinner speed:", 0},
};

// Built on the first call and kept to the end of the program, so Dialogs and DialogTemplates give
// out views of the same object.
const ModuleDialog& Dialog()
{
    static const ModuleDialog dialog("cutwater", kItems, kFields, 7, CUTWATER_DIALOG_ID, CUTWATER_TEMPLATE_ID);
    return dialog;
}

// Must stay above kLists, whose initialiser calls List() on it.
BoardNames gBoards;
const OptionList kLists[] = {
    {BOARD_LIST_ID, gBoards.List()},
    {PUNCH_SYSTEM_LIST_ID, kPunchSystems},
    {PUNCH_SIDE_LIST_ID, kPunchSides},
    {CASSETTE_LIST_ID, kCassettes},
};

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const CutwaterSettings& DefaultSettings()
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

// Only adds the disabled flag and never clears it, so objects used again for another type must
// start from fresh copies. Type 0 greys items 4 to 11 and 13, type 4 only item 11, and type 8
// none.
void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities& type)
{
    const uint32_t index = type.deviceFlags[1];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t item = objects[i].item;
        const bool punchOrSpinner = (item >= ITEM_PUNCH_ENABLE && item <= ITEM_PUNCH_CENTRE) || item == ITEM_SPINNER;
        if ((punchOrSpinner && IsSmallFormat(index)) || (item == ITEM_CASSETTE && !HasCassettes(index)))
            objects[i].state |= DOOBRI_DISABLED;
    }
}

// Answers one entry per call. The query is left untouched when no device is selected, when the
// type has no such menu, or when the index is 5 or more, so the caller must clear it beforehand to
// recognise the end.
void GetMenuOption(PluginMenuOptionQuery* query)
{
    const deviceCapabilities* selected = SelectedDevice();
    if (!selected || !HasAdvanceMenu(selected->deviceFlags[1]))
        return;
    static const struct {
        const char* text;
        uint32_t kind;
        float inches;
    } kEntries[] = {{"Advance film 1 inch", 2, 1.0f},
                    {"Advance film 3 inches", 2, 3.0f},
                    {"Advance film 6 inches", 2, 6.0f},
                    {"Separator", 0, 0.0f},
                    {"Cut and Collect", 4, 1.0f}};
    if (query->index >= std::size(kEntries))
        return;
    // The longest entry, "Advance film 3 inches", needs 22 bytes with its terminator.
    std::strcpy(query->text, kEntries[query->index].text);
    query->kind = kEntries[query->index].kind;
    // The length travels as the bits of a float, not as a converted integer: 3.0f becomes
    // 0x40400000.
    query->value = std::bit_cast<uint32_t>(kEntries[query->index].inches);
}

// "Punch System #3" is at position 2 and gives 3; an unlisted text gives -1 + 1 = 0.
int32_t PunchSystemNumber(const CutwaterSettings& s)
{
    return ListPosition(FieldText(s.VovaPunchSelection), kPunchSystems) + 1;
}

int32_t PunchSideIndex(const CutwaterSettings& s)
{
    return std::max(0, ListPosition(FieldText(s.VovaPunchSide), kPunchSides));
}

// Position 0 is the automatic entry, so it shares -1 with an unlisted text, while "Medium
// Cassette" gives tray 2.
int32_t CassetteTray(const CutwaterSettings& s)
{
    const int position = ListPosition(FieldText(s.VovaCassetteSelection), kCassettes);
    return position <= 0 ? -1 : position;
}

CutwaterSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::cutwater
