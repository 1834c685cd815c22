/*
 * Holds the tables behind ballast's settings and turns stored texts into the numbers the card
 * machines send. The item table, the dialog fields and the hidden-object range all use the same
 * item positions, so they have to change together. The option lists do double duty: the dialog
 * offers their texts, and a text's position in its list is the code used for the punches. The
 * module collects the tables through the accessors, and SetBoardNames refreshes the interface card
 * list and its default.
 */
#include "plugins/devices/ballast/ballast_settings.h"

#include <array>
#include <cstring>
#include <strings.h>

#include "plugins/devices/ballast/ballast_types.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/module_settings.h"

namespace vq::ballast {

namespace {

using namespace vq::plugin;

// The template items the punch objects show.
constexpr uint32_t FIRST_PUNCH_ITEM = 6;
// Items 6 to 11 run from "Control Punch from Rip" to "Tail station". Image spacing is item 5, so
// it stays visible for types without punches.
constexpr uint32_t LAST_PUNCH_ITEM = 11;

// An entry's position is its item number, which kFields and the punch range refer to. The numbers
// after an integer field are its limits.
const std::array<dictstruction, BALLAST_ITEM_COUNT> kItems = {
    VQ_INT_ITEM(BallastSettings, VovaMaxPageWidth, 0, 3600),
    VQ_INT_ITEM(BallastSettings, VovaMaxPageDepth, 0, 7920),
    VQ_TEXT_ITEM(BallastSettings, VovaMuxString),
    VQ_TEXT_ITEM(BallastSettings, VovaNX5CardSelection),
    VQ_SWITCH_ITEM(BallastSettings, OpegbOverScan),
    VQ_INT_ITEM(BallastSettings, OpegimageSpacing, 0, 2540),
    VQ_SWITCH_ITEM(BallastSettings, OpegbControlPunch),
    VQ_TEXT_ITEM(BallastSettings, OpegszPunch),
    VQ_INT_ITEM(BallastSettings, OpegheadOffset, 0, 100000),
    VQ_TEXT_ITEM(BallastSettings, OpegszHeadStation),
    VQ_INT_ITEM(BallastSettings, OpegtailOffset, 0, 1500000),
    VQ_TEXT_ITEM(BallastSettings, OpegszTailStation),
};

// The position is sent as the punch mode, so "Head&Tail punch" is 2 and the order can't be changed
// freely. The empty text ends the search in Position.
const char* const kPunchModes[] = {"Not punched", "Head punch", "Head&Tail punch", "Yes", "No", ""};
const char* const kHeadStations[] = {"Outside image", "Inside image", ""};
const char* const kTailStations[] = {"Inside image", "Outside image", "Head Relative", ""};

// Everything not set here is zero. The stations default to outside the image at both ends, which
// CodePunches turns into mode 0, flags 1 and zero offsets. The record isn't const because
// SetBoardNames hands its card selection out for writing.
BallastSettings gDefaults = [] {
    BallastSettings s{};
    std::strcpy(s.OpegszPunch, kPunchModes[0]);
    std::strcpy(s.OpegszHeadStation, kHeadStations[0]);
    std::strcpy(s.OpegszTailStation, kTailStations[1]);
    return s;
}();

const DialogField kFields[] = {
    {0, "Max Page &Width (points)", 0},
    {1, "Max Page &Depth (points)", 0},
    {2, "&Mux String", 0},
    {3, "&NX5 Interface Card", BOARD_LIST_ID},
    {4, "Over Scan Image", 0},
    {5, "&Image Spacing (mm)", 0},
    {6, "Control Punch from Rip", 0},
    {7, "P&unch ", PUNCH_LIST_ID},
    {8, "Head offset (micrometers)", 0},
    {9, "Head station", HEAD_STATION_LIST_ID},
    {10, "Tail offset (micrometers)", 0},
    {11, "Tail station", TAIL_STATION_LIST_ID},
};
// Below the two columns of six rows.
const PluginDialogItem kPicture[] = {
    {PICTURE_CONTROL_ID, DIALOG_STATIC_TEXT, "", 7, 112, 312, 64, 0, 0},
};

const ModuleDialog& Dialog()
{
    // Built on the first call and kept, so the definitions and templates handed out below come
    // from one and the same dialog.
    static const ModuleDialog dialog("Configure ballast (Pelbox Interface Enhanced) Plugin", kItems, kFields, 6,
                                     BALLAST_DIALOG_ID, BALLAST_TEMPLATE_ID, kPicture);
    return dialog;
}

// Must stand before kLists, whose initialiser calls List() on it; objects in one source file are
// initialised in the order they are written.
BoardNames gBoards;
const OptionList kLists[] = {
    {BOARD_LIST_ID, gBoards.List()},
    {PUNCH_LIST_ID, kPunchModes},
    {HEAD_STATION_LIST_ID, kHeadStations},
    {TAIL_STATION_LIST_ID, kTailStations},
};

int32_t Position(std::string_view text, std::span<const char* const> list)
{
    // The lengths are compared first because the view need not end in a zero and a mere beginning
    // must not match: "Head" isn't "Head punch", while "HEAD PUNCH" gives 1. An empty or unlisted
    // text gives 0, the list's first entry.
    for (size_t i = 0; i < list.size() && *list[i]; ++i)
        if (text.size() == std::strlen(list[i]) && strncasecmp(text.data(), list[i], text.size()) == 0)
            return static_cast<int32_t>(i);
    return 0;
}

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const BallastSettings& DefaultSettings()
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

void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities& type)
{
    // The second device flag is used as the type index here. The hidden bit is cleared as well as
    // set, so punch objects come back when the user changes from a type without punches to one
    // with them.
    const bool punches = HasPunches(type.deviceFlags[1]);
    for (uint32_t i = 0; i < count; ++i) {
        Doobri& object = objects[i];
        if (object.item < FIRST_PUNCH_ITEM || object.item > LAST_PUNCH_ITEM)
            continue;
        if (punches)
            object.state &= ~DOOBRI_HIDDEN;
        else
            object.state |= DOOBRI_HIDDEN;
    }
}

void GetMenuOption(PluginMenuOptionQuery* query)
{
    switch (query->index) {
    case 0: {
        std::strcpy(query->text, "Advance film");
        query->kind = 2;
        // The entry's value is the float 0.1, copied byte by byte into a field that need not be a
        // float. The second entry sets no value, and an index beyond 1 leaves the query untouched.
        const float tenth = 0.1f;
        std::memcpy(&query->value, &tenth, sizeof tenth);
        break;
    }
    case 1:
        std::strcpy(query->text, "Advance and cut");
        query->kind = 4;
        break;
    default:
        break;
    }
}

int16_t DoMenuOption(PluginContext*, const PluginMenuOption*)
{
    return 0;
}

int32_t PunchModeIndex(std::string_view text)
{
    return Position(text, kPunchModes);
}

int32_t HeadStationIndex(std::string_view text)
{
    return Position(text, kHeadStations);
}

int32_t TailStationIndex(std::string_view text)
{
    return Position(text, kTailStations);
}

BallastSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::ballast
