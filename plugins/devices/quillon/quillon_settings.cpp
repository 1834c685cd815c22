/*
 * Describes quillon's settings to the framework: their ranges, defaults, dialog and board list,
 * and the menu entries a selected type offers. One item numbering ties the item table, the dialog
 * fields and the disabling of controls together. The defaults are writable, because SetBoardNames
 * passes the board choice in them to be refreshed, and PageSettings builds the copy that device
 * set-up reads from them.
 */
#include "plugins/devices/quillon/quillon_settings.h"

#include <array>
#include <bit>
#include <cstring>

#include "plugins/devices/quillon/quillon_types.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/module_settings.h"

namespace vq::quillon {

namespace {

using namespace vq::plugin;

enum Item : uint32_t {
    ITEM_PUNCH_CONTROL = 3,
    ITEM_PUNCH_FILM_FEED = 4,
    ITEM_FILTER = 6,
};

// An item's place here is its number in Item and kFields, so the entries must stay in this order.
// The last three ranges fit the fields CodeExposure packs: filter up to 5 in 3 bits, focus up to
// 700 in 10, bias up to 255 in 8.
const std::array<dictstruction, QUILLON_ITEM_COUNT> kItems = {
    VQ_INT_ITEM(QuillonSettings, VovaMaxPageWidth, 0, 3600),
    VQ_INT_ITEM(QuillonSettings, VovaMaxPageDepth, 0, 10368),
    VQ_TEXT_ITEM(QuillonSettings, VovaMuxString),
    VQ_INT_ITEM(QuillonSettings, VovaPunchControl, 0, 255),
    VQ_INT_ITEM(QuillonSettings, VovaPunchFilmFeed, 0, 65535),
    VQ_TEXT_ITEM(QuillonSettings, VovaNX5CardSelection),
    VQ_INT_ITEM(QuillonSettings, Opegfilter, 0, 5),
    VQ_INT_ITEM(QuillonSettings, Opegfocus, 0, 700),
    VQ_INT_ITEM(QuillonSettings, Opegbias, 0, 255),
};

QuillonSettings gDefaults = [] {
    QuillonSettings s{};
    std::strcpy(s.VovaNX5CardSelection, "NX5 Card A");
    s.Opegfilter = 1;
    s.Opegfocus = 195;
    s.Opegbias = 100;
    return s;
}();

const DialogField kFields[] = {
    {0, "Max. page &width (points):", 0},
    {1, "Max. page &length (points):", 0},
    {2, "&Mux string:", 0},
    {ITEM_PUNCH_CONTROL, "&Punch control:", 0},
    {ITEM_PUNCH_FILM_FEED, "Punch &film feed:", 0},
    {5, "&Interface board:", BOARD_LIST_ID},
    {ITEM_FILTER, "Exposure fil&ter:", 0},
    {7, "Exposure f&ocus:", 0},
    {8, "Exposure &bias:", 0},
};

const ModuleDialog& Dialog()
{
    // Built at the first call and kept, so later calls share one dialog.
    static const ModuleDialog dialog("quillon", kItems, kFields, 5, QUILLON_DIALOG_ID, QUILLON_TEMPLATE_ID);
    return dialog;
}

// Stands before kLists, whose initialiser calls List() on it.
BoardNames gBoards;
const OptionList kLists[] = {
    {BOARD_LIST_ID, gBoards.List()},
};

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const QuillonSettings& DefaultSettings()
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
    if (type.deviceFlags[1] == TYPE_630)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t item = objects[i].item;
        // Items 3, 4, 6, 7 and 8 serve the 630; page size, mux string and board stay usable for
        // the other types.
        if (item == ITEM_PUNCH_CONTROL || item == ITEM_PUNCH_FILM_FEED || item >= ITEM_FILTER)
            objects[i].state |= DOOBRI_DISABLED;
    }
}

void GetMenuOption(PluginMenuOptionQuery* query)
{
    const deviceCapabilities* selected = SelectedDevice();
    if (!selected || !HasMenu(selected->deviceFlags[1]))
        return;
    static const struct {
        const char* text;
        uint32_t kind;
        float inches;
    } kEntries[] = {{"Advance film", 2, 0.1f}, {"Advance and cut", 4, 0.0f}, {"Download 630", 1, 0.0f}};
    // The download entry comes last, so its index is also the number of entries the other types
    // get.
    const size_t entries = selected->deviceFlags[1] == TYPE_630 ? std::size(kEntries) : MENU_DOWNLOAD;
    if (query->index >= entries)
        return;
    std::strcpy(query->text, kEntries[query->index].text);
    query->kind = kEntries[query->index].kind;
    // The float's bits travel in an integer field: 0.1 goes out as 0x3DCCCCCD.
    query->value = std::bit_cast<uint32_t>(kEntries[query->index].inches);
}

QuillonSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::quillon
