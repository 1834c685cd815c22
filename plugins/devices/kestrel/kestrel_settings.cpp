/*
 * Describes kestrel's settings to the framework: where each item lies in KestrelSettings, its
 * limits and default, its dialog field and the choices offered for it. An item is known by its
 * position in kItems, and kFields and AdjustDoobris count on the same order. The choices for
 * boards, reference points and media are kept in file-level arrays that SetBoardNames and
 * RefreshTableLists refill, and the option lists are spans over them.
 */
#include "plugins/devices/kestrel/kestrel_settings.h"

#include <array>
#include <cstring>
#include <string>

#include "plugins/devices/kestrel/kestrel_tables.h"
#include "plugins/framework/module_settings.h"

namespace vq::kestrel {

namespace {

using namespace vq::plugin;

#define INT_ITEM(field, minimum, maximum) VQ_INT_ITEM(KestrelSettings, field, minimum, maximum)
#define TEXT_ITEM(field) VQ_TEXT_ITEM(KestrelSettings, field)
// Builds name and offset from the digit: PUNCH_ITEM(3) is "/bPunchEnable3" at 40 + 4 * 3 = 52. `n`
// must be a bare digit, as it is also turned into text.
#define PUNCH_ITEM(n)                                                                                     \
    SettingsItem(DICT_TYPE_BOOLEAN, "/bPunchEnable" #n, offsetof(KestrelSettings, bPunchEnable) + 4 * (n), 0, \
                 0, 1)

// Position of PUNCH_ITEM(0) in kItems, so punch p is item 3 + p, items 3 to 11. An item put in
// before the punches must raise it.
constexpr uint32_t ITEM_PUNCH_0 = 3;

// A new item needs KESTREL_ITEM_COUNT raised, a field in KestrelSettings and a matching position
// in kFields.
const std::array<dictstruction, KESTREL_ITEM_COUNT> kItems = {
    INT_ITEM(VovaMaxPageWidth, 0, 3600),
    INT_ITEM(VovaMaxPageDepth, 0, 6912),
    TEXT_ITEM(VovaNX5CardSelection),
    PUNCH_ITEM(0), PUNCH_ITEM(1), PUNCH_ITEM(2), PUNCH_ITEM(3), PUNCH_ITEM(4),
    PUNCH_ITEM(5), PUNCH_ITEM(6), PUNCH_ITEM(7), PUNCH_ITEM(8),
    TEXT_ITEM(szReferencePoint),
    VQ_SWITCH_ITEM(KestrelSettings, bCenterOnReferencePoint),
    INT_ITEM(fsImageOffset, -1000000, 1000000),
    INT_ITEM(ssImageOffset, -1000000, 1000000),
    INT_ITEM(Opegfilter, 0, 5000000),
    INT_ITEM(Opegfocus, 0, 480),
    INT_ITEM(Opegbias, 0, 5000000),
    TEXT_ITEM(szMediaSelection),
};

// Not const, because SetBoardNames passes its card field on to gBoards.Refresh. "Drum origin" has
// to stay a name that ReferencePointName knows.
KestrelSettings gDefaults = [] {
    KestrelSettings s{};
    std::strcpy(s.szReferencePoint, "Drum origin");
    std::strcpy(s.szMediaSelection, "None");
    s.Opegfocus = DEFAULT_FOCUS;
    return s;
}();

// The first number is the item's position in kItems, the last the option list it offers, 0 for
// none.
const DialogField kFields[] = {
    {0, "Max Page &Width (points)", 0},
    {1, "Max Page &Depth (points)", 0},
    {2, "&NX5 Interface Card", BOARD_LIST_ID},
    {3, "Enable Punch &0", 0},
    {4, "Enable Punch 1", 0},
    {5, "Enable Punch 2", 0},
    {6, "Enable Punch 3", 0},
    {7, "Enable Punch 4", 0},
    {8, "Enable Punch 5", 0},
    {9, "Enable Punch 6", 0},
    {10, "Enable Punch 7", 0},
    {11, "Enable Punch 8", 0},
    {12, "Image Reference Point:", REFERENCE_LIST_ID},
    {13, "Center Image on the Reference Point", 0},
    {14, "Fast Scan Punch Position (micro-m)", 0},
    {15, "Slow Scan Punch Position (micro-m)", 0},
    {16, "Base Intensity (0-5,000,000):", 0},
    {17, "Focus (0-450):", 0},
    {18, "Fine Intensity (0-5,000,000):", 0},
    {19, "Media Selection", MEDIA_LIST_ID},
};

// Built on first use and kept, so the spans that Dialogs and DialogTemplates return stay valid.
const ModuleDialog& Dialog()
{
    static const ModuleDialog dialog("Configure kestrel Plugin", kItems, kFields, 10, KESTREL_DIALOG_ID,
                                     KESTREL_TEMPLATE_ID);
    return dialog;
}

BoardNames gBoards;
// List 13: the two drum points, the punches present, then "".
std::array<const char*, 2 + PUNCH_COUNT + 1> gReferences = {"Drum origin", "Drum mid point", ""};
// List 20: the valid media names, then "".
std::array<std::string, MEDIA_COUNT> gMediaNames;
// Points into the strings of gMediaNames; a name must not change without its pointer being taken
// again.
std::array<const char*, MEDIA_COUNT + 1> gMedia = {""};
// The order is fixed: other functions here reach the boards as 0, the reference points as 1 and
// the media as 2.
std::array<OptionList, 3> gLists = {{{BOARD_LIST_ID, {}}, {REFERENCE_LIST_ID, gReferences}, {MEDIA_LIST_ID, {}}}};

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const KestrelSettings& DefaultSettings()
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
    gLists[0].strings = gBoards.List();
    return gLists;
}

void SetBoardNames()
{
    gBoards.Refresh(gDefaults.VovaNX5CardSelection, sizeof gDefaults.VovaNX5CardSelection);
    gLists[0].strings = gBoards.List();
}

// Packs the present punches together after the two drum points. With punches 1 and 4 present the
// list is "Drum origin", "Drum mid point", "Punch 1", "Punch 4" and "", a span of 5. With all
// nine, n ends at 11 and the twelfth place still holds the closing "".
void RefreshTableLists()
{
    const Tables& tables = KestrelTables();
    size_t n = 2;
    for (size_t p = 0; p < PUNCH_COUNT; ++p)
        if (tables.punches[p].link != 0)
            gReferences[n++] = ReferencePointName(static_cast<int32_t>(10 + p));
    const size_t references = n;
    for (; n < gReferences.size(); ++n)
        gReferences[n] = "";
    size_t m = 0;
    for (; m < tables.mediaCount && m < MEDIA_COUNT; ++m) {
        // The name is assigned before its pointer is taken, since assigning can move the string's
        // text.
        gMediaNames[m] = tables.media[m].name;
        gMedia[m] = gMediaNames[m].c_str();
    }
    const size_t count = m;
    for (; m < gMedia.size(); ++m)
        gMedia[m] = "";
    // The extra one takes in the closing "".
    gLists[1].strings = std::span<const char* const>(gReferences.data(), references + 1);
    gLists[2].strings = std::span<const char* const>(gMedia.data(), count + 1);
}

// Punch items have their hidden bit set or cleared by the table's link; their other state bits and
// all other items stay as they are.
void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities&)
{
    const Tables& tables = KestrelTables();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t item = objects[i].item;
        if (item < ITEM_PUNCH_0 || item >= ITEM_PUNCH_0 + PUNCH_COUNT)
            continue;
        if (tables.punches[item - ITEM_PUNCH_0].link != 0)
            objects[i].state &= ~DOOBRI_HIDDEN;
        else
            objects[i].state |= DOOBRI_HIDDEN;
    }
}

// The order of the texts must follow MenuEntry, whose values DoMenuOption switches on. For an
// index of 6 or more the query is left untouched.
void GetMenuOption(PluginMenuOptionQuery* query)
{
    static const char* const kEntries[] = {"Get Punch Data",
                                           "Get Material Data",
                                           "Save Material and Punch Data",
                                           "Read Material and Punch Data",
                                           "Base Intensity Test",
                                           "Focus Test"};
    if (query->index >= std::size(kEntries))
        return;
    std::strcpy(query->text, kEntries[query->index]);
    query->kind = 1;
}

KestrelSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::kestrel
