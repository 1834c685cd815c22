/*
 * Keeps one default settings record and the static tables that describe it to the framework.
 * kItems ties each setting to its field and range, and kFields gives each item its dialog label.
 * The accessors return views of these tables, which the device module collects while the plug-in
 * loads. SetBoardNames runs later and works on the default record itself, so gDefaults is not
 * const, while PageSettings returns a record by value.
 */
#include "plugins/devices/bollard/bollard_settings.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "plugins/framework/card_machine.h"
#include "plugins/framework/module_settings.h"

namespace vq::bollard {

namespace {

using namespace vq::plugin;

// The order is a numbering: the first member of each kFields row is a position in this array, so
// row 4, the mux string label, means VovaMuxString. Moving an item means renumbering kFields.
const std::array<dictstruction, BOLLARD_ITEM_COUNT> kItems = {
    VQ_SWITCH_ITEM(BollardSettings, VovaSelPset),
    VQ_INT_ITEM(BollardSettings, VovaPsetNum, 0, 255),
    VQ_INT_ITEM(BollardSettings, VovaMaxPageWidth, 0, 3600),
    VQ_INT_ITEM(BollardSettings, VovaMaxPageDepth, 0, 10368),
    VQ_TEXT_ITEM(BollardSettings, VovaMuxString),
    VQ_SWITCH_ITEM(BollardSettings, VovaPunchSel),
    VQ_TEXT_ITEM(BollardSettings, VovaHeadPunchStation),
    VQ_REAL_ITEM(BollardSettings, VovaHeadPunchOffset, 0, 120),
    VQ_TEXT_ITEM(BollardSettings, VovaTailPunch1Station),
    VQ_REAL_ITEM(BollardSettings, VovaTailPunch1Offset, 0, 120),
    VQ_TEXT_ITEM(BollardSettings, VovaTailPunch2Station),
    VQ_REAL_ITEM(BollardSettings, VovaTailPunch2Offset, 0, 120),
    VQ_TEXT_ITEM(BollardSettings, VovaNX5CardSelection),
};

// The empty braces zero the whole record first, so the switches start off and the page limits and
// punch offsets start at 0.
BollardSettings gDefaults = [] {
    BollardSettings s{};
    s.VovaPsetNum = 1;
    std::strcpy(s.VovaMuxString, "NX5 Card A");
    std::strcpy(s.VovaHeadPunchStation, "none");
    std::strcpy(s.VovaTailPunch1Station, "none");
    std::strcpy(s.VovaTailPunch2Station, "none");
    return s;
}();

// "none" stands first so that a station's position equals its number: "2" is found at position 2.
const char* const kStations[] = {"none", "1", "2", "3", ""};

const DialogField kFields[] = {
    {0, "Send recorder &parameter set", 0},
    {1, "Parameter set:", 0},
    {2, "Max. page &width (points):", 0},
    {3, "Max. page &length (points):", 0},
    {4, "&Mux string:", 0},
    {5, "&Punches", 0},
    {6, "&Head punch station:", HEAD_STATION_LIST_ID},
    {7, "Head punch offset:", 0},
    {8, "Tail punch &1 station:", TAIL1_STATION_LIST_ID},
    {9, "Tail punch 1 offset:", 0},
    {10, "Tail punch &2 station:", TAIL2_STATION_LIST_ID},
    {11, "Tail punch 2 offset:", 0},
    {12, "&Interface board:", BOARD_LIST_ID},
};

const ModuleDialog& Dialog()
{
    // Built on the first call, which comes from the initialiser of kModule in another file.
    static const ModuleDialog dialog("bollard", kItems, kFields, 7, BOLLARD_DIALOG_ID, BOLLARD_TEMPLATE_ID);
    return dialog;
}

// Must stay above kLists, whose initialiser calls List() on it.
BoardNames gBoards;
const OptionList kLists[] = {
    {HEAD_STATION_LIST_ID, kStations},
    {TAIL1_STATION_LIST_ID, kStations},
    {TAIL2_STATION_LIST_ID, kStations},
    {BOARD_LIST_ID, gBoards.List()},
};

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const BollardSettings& DefaultSettings()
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

int32_t StationPosition(std::string_view station)
{
    // A station that is not listed counts as "none": "7" gives 0, just as "none" does.
    return std::max(0, ListPosition(station, kStations));
}

BollardSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::bollard
