/*
 * Describes the plug-in's settings record to the framework: its template items, default values,
 * dialog, lists and device menu. The item table is the base, and captions, dialog fields and the
 * disabling rule refer to it by index, so their order must agree. SetBoardNames refreshes the
 * board list and writes the default board into the shared default record, which DefaultSettings
 * hands out and PageSettings falls back on. AdjustDoobris and GetMenuOption then fit the dialog
 * and the menu to the recorder type.
 */
#include "plugins/devices/halyard/halyard_settings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "plugins/framework/device_types.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/module_settings.h"
#include "plugins/framework/settings_template.h"
#include "plugins/devices/halyard/halyard_types.h"

namespace vq::halyard {

namespace {

using namespace vq::plugin;

// These wrappers fix the record type, so a table row names just the field and its limits.
#define INT_ITEM(field, minimum, maximum) VQ_INT_ITEM(HalyardSettings, field, minimum, maximum)
#define SWITCH_ITEM(field) VQ_SWITCH_ITEM(HalyardSettings, field)
#define TEXT_ITEM(field) VQ_TEXT_ITEM(HalyardSettings, field)

// The position in this table is the item number used by kCaptions, by the Index values and by the
// board list test in Dialog(). Inserting a row in the middle shifts them all, so those places have
// to change with it.
const std::array<dictstruction, HALYARD_ITEM_COUNT> kItems = {
    INT_ITEM(VovaMaxPageWidth, 0, 3600),
    INT_ITEM(VovaMaxPageDepth, 0, 6912),
    TEXT_ITEM(VovaMuxString),
    TEXT_ITEM(VovaNX5CardSelection),
    SWITCH_ITEM(OpegbFilmSaveMode),
    INT_ITEM(OpegssMargin, 0, 100),
    INT_ITEM(OpegfsMargin, 0, 100),
    SWITCH_ITEM(OpegbPunchControl),
    SWITCH_ITEM(OpegbPunchCenter),
    SWITCH_ITEM(OpegbPunchEnable1),
    SWITCH_ITEM(OpegbPunchEnable2),
    SWITCH_ITEM(OpegbPunchEnable3),
    SWITCH_ITEM(OpegbFeedPunchEnable),
    SWITCH_ITEM(OpegbHeadPunchEnable),
    INT_ITEM(OpegminFilmFeed, -1100, 1100),
    INT_ITEM(OpegfsPunchPos, -1000000, 1000000),
    INT_ITEM(OpegssPunchPos, -1000000, 1000000),
    INT_ITEM(Opegfilter, 0, 9),
    INT_ITEM(Opegfocus, 0, 700),
    INT_ITEM(Opegbias, 0, 20000),
};

// Not const, because SetBoardNames stores a board name in it. Fields not set here stay zero, which
// means empty texts and switches that are off.
HalyardSettings gDefaults = [] {
    HalyardSettings s{};
    s.Opegfilter = 1;
    s.Opegfocus = 195;
    s.Opegbias = 100;
    return s;
}();

// Template items by index, for the dialog objects and the disabling rule.
enum Index : uint32_t {
    // Counted from 0 in kItems: OpegbFilmSaveMode is the fifth row, hence 4.
    ITEM_FILM_SAVE_MODE = 4,
    ITEM_PUNCH_ENABLE_1 = 9,
    ITEM_FEED_PUNCH = 12,
    ITEM_FILTER = 17,
    ITEM_FOCUS = 18,
    ITEM_BIAS = 19,
};

const char* const kCaptions[HALYARD_ITEM_COUNT] = {
    "Max. page &width (points):", "Max. page &length (points):", "&Mux string:", "&Interface board:",
    "&Film save mode", "Slow-scan margin:", "Fast-scan margin:", "Punches controlled by the &RIP",
    "&Centre punch", "Punch &1", "Punch &2", "Punch &3", "&Feed punch", "&Head punch",
    "Min. film feed:", "Fast-scan punch position:", "Slow-scan punch position:", "Exposure filter:",
    "Exposure focus:", "Exposure bias:"};

// Two columns of ten rows, one object per item.
const ModuleDialog& Dialog()
{
    static const ModuleDialog dialog = [] {
        std::array<DialogField, HALYARD_ITEM_COUNT> fields{};
        // Item 3, VovaNX5CardSelection, is the one field tied to a list, so the user picks among
        // board names; the others get list id 0.
        for (uint32_t i = 0; i < HALYARD_ITEM_COUNT; ++i)
            fields[i] = {i, kCaptions[i], i == 3 ? BOARD_LIST_ID : 0};
        return ModuleDialog("halyard", kItems, fields, 10, HALYARD_DIALOG_ID, HALYARD_TEMPLATE_ID);
    }();
    return dialog;
}

// Board names for list 4: the framework's, then "" up to the list's end.
BoardNames gBoards;
// Must stay below gBoards, since objects in one file are initialised in the order they are
// declared.
const OptionList kLists[] = {{BOARD_LIST_ID, gBoards.List()}};

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const HalyardSettings& DefaultSettings()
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
    // Passes the default record's own field with its size of 32 bytes, so the chosen name lands
    // straight in the defaults.
    gBoards.Refresh(gDefaults.VovaNX5CardSelection, sizeof gDefaults.VovaNX5CardSelection);
}

void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities& type)
{
    // This flag word is compared with HalyardType values, so it has to hold the type index.
    const uint32_t index = type.deviceFlags[1];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t item = objects[i].item;
        bool disable = false;
        // Quasar loses items 9 to 12 and 17 to 19, while the head punch, item 13, stays usable.
        // The 3020 and 3030 keep just items 0 to 3, and the Primesetters lose the filter alone.
        // Herkules types and the Signasetter match no branch and keep everything.
        if (index == TYPE_QUASAR)
            disable = (item >= ITEM_PUNCH_ENABLE_1 && item <= ITEM_FEED_PUNCH) || item >= ITEM_FILTER;
        else if (Is30x0(index))
            disable = item >= ITEM_FILM_SAVE_MODE;
        else if (IsPrimesetter(index))
            disable = item == ITEM_FILTER;
        // The flag is only ever added, so an object that arrives disabled stays disabled.
        if (disable)
            objects[i].state |= DOOBRI_DISABLED;
    }
}

void GetMenuOption(PluginMenuOptionQuery* query)
{
    // For a 3020 or 3030 the query is left untouched. With no device selected the entries are
    // still offered.
    const deviceCapabilities* selected = SelectedDevice();
    if (selected && Is30x0(selected->deviceFlags[1]))
        return;
    static const struct {
        const char* text;
        uint32_t kind;
    } kEntries[] = {{"Cut and collect", 4}, {"Separator", 0}, {"Discharge to Online Processor", 2}};
    // An index of 3 or more also leaves the query as it came.
    if (query->index >= std::size(kEntries))
        return;
    // The longest text has 29 characters, so the query's buffer needs room for at least 30 bytes.
    std::strcpy(query->text, kEntries[query->index].text);
    query->kind = kEntries[query->index].kind;
}

HalyardSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::halyard
