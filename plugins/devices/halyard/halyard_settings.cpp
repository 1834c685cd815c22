#include "plugins/devices/halyard/halyard_settings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "plugins/framework/device_types.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/settings_template.h"
#include "plugins/devices/halyard/halyard_types.h"

namespace vq::halyard {

namespace {

using namespace vq::plugin;

constexpr dictstruction Item(uint32_t type, const char* name, uint32_t offset, uint32_t size, int32_t minimum,
                             int32_t maximum)
{
    dictstruction item{};
    item.type = type;
    item.text1 = "";
    item.text2 = "";
    item.name = name;
    item.offset = offset;
    item.size = size;
    item.minimum = minimum;
    item.maximum = maximum;
    return item;
}

#define INT_ITEM(field, minimum, maximum) \
    Item(DICT_TYPE_INTEGER, "/" #field, offsetof(HalyardSettings, field), 0, minimum, maximum)
#define SWITCH_ITEM(field) Item(DICT_TYPE_BOOLEAN, "/" #field, offsetof(HalyardSettings, field), 0, 0, 1)
#define TEXT_ITEM(field) Item(DICT_TYPE_BYTES, "/" #field, offsetof(HalyardSettings, field), 32, 0, 0)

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

HalyardSettings gDefaults = [] {
    HalyardSettings s{};
    s.Opegfilter = 1;
    s.Opegfocus = 195;
    s.Opegbias = 100;
    return s;
}();

// Template items by index, for the dialog objects and the disabling rule.
enum Index : uint32_t {
    ITEM_FILM_SAVE_MODE = 4,
    ITEM_PUNCH_ENABLE_1 = 9,
    ITEM_FEED_PUNCH = 12,
    ITEM_FILTER = 17,
    ITEM_FOCUS = 18,
    ITEM_BIAS = 19,
};

// Controls: the value control of item i is 1000 + 2i, its label 1001 + 2i.
constexpr uint32_t ValueControl(uint32_t item) { return 1000 + 2 * item; }
constexpr int32_t LabelControl(uint32_t item) { return static_cast<int32_t>(1001 + 2 * item); }

bool IsSwitch(uint32_t item) { return kItems[item].type == DICT_TYPE_BOOLEAN; }

const std::array<Doobri, HALYARD_ITEM_COUNT> kObjects = [] {
    std::array<Doobri, HALYARD_ITEM_COUNT> objects{};
    for (uint32_t i = 0; i < HALYARD_ITEM_COUNT; ++i) {
        Doobri& o = objects[i];
        o.item = i;
        o.controlId = ValueControl(i);
        if (i == 3) {
            o.listId = BOARD_LIST_ID;
            o.doobriClass = DOOBRI_LIST;
            o.labelId = LabelControl(i);
        } else if (kItems[i].type == DICT_TYPE_BOOLEAN) {
            o.doobriClass = 3;
        } else {
            o.doobriClass = 1;
            o.labelId = LabelControl(i);
        }
    }
    return objects;
}();

const char* const kCaptions[HALYARD_ITEM_COUNT] = {
    "Max. page &width (points):", "Max. page &length (points):", "&Mux string:", "&Interface board:",
    "&Film save mode", "Slow-scan margin:", "Fast-scan margin:", "Punches controlled by the &RIP",
    "&Centre punch", "Punch &1", "Punch &2", "Punch &3", "&Feed punch", "&Head punch",
    "Min. film feed:", "Fast-scan punch position:", "Slow-scan punch position:", "Exposure filter:",
    "Exposure focus:", "Exposure bias:"};

// Two columns of ten rows; a switch is one check box, anything else a label and a control.
const std::array<PluginDialogItem, 2 + 2 * HALYARD_ITEM_COUNT> kDialogItems = [] {
    std::array<PluginDialogItem, 2 + 2 * HALYARD_ITEM_COUNT> items{};
    items[0] = {DIALOG_ID_OK, DIALOG_PUSH_BUTTON, "OK", 330, 7, 50, 14, 0, 0};
    items[1] = {DIALOG_ID_CANCEL, DIALOG_PUSH_BUTTON, "Cancel", 330, 24, 50, 14, 0, 0};
    size_t n = 2;
    for (uint32_t i = 0; i < HALYARD_ITEM_COUNT; ++i) {
        const auto x = static_cast<int16_t>(7 + 160 * (i / 10));
        const auto y = static_cast<int16_t>(7 + 17 * (i % 10));
        const auto controlId = ValueControl(i);
        if (IsSwitch(i)) {
            items[n++] = {controlId, DIALOG_CHECK_BOX, kCaptions[i], x, y, 150, 10, 0, 0};
            items[n++] = {static_cast<uint32_t>(LabelControl(i)), DIALOG_STATIC_TEXT, "", x, y, 0, 0,
                          DIALOG_STYLE_HIDDEN, 0};
            continue;
        }
        items[n++] = {static_cast<uint32_t>(LabelControl(i)), DIALOG_STATIC_TEXT, kCaptions[i], x, y, 95, 8, 0, 0};
        const uint32_t kind = i == 3 ? DIALOG_DROP_DOWN_LIST : DIALOG_EDIT;
        const uint32_t style = kItems[i].type == DICT_TYPE_INTEGER ? DIALOG_STYLE_NUMBER : 0;
        items[n++] = {controlId, kind, "", static_cast<int16_t>(x + 97), static_cast<int16_t>(y - 2), 55,
                      static_cast<int16_t>(i == 3 ? 60 : 12), style, 0};
    }
    return items;
}();

const PluginDialogTemplate kDialog = {"halyard",           387, 180, 8, "Sans Serif",
                                      kDialogItems.size(), kDialogItems.data()};
const DialogTemplateEntry kTemplates[] = {{HALYARD_TEMPLATE_ID, &kDialog}};
const DialogDefinition kDialogs[] = {{HALYARD_DIALOG_ID, HALYARD_TEMPLATE_ID, kObjects}};

// Board names for list 4: the framework's, then "" up to the list's end.
std::array<std::string, MAX_BOARDS> gBoardNames;
std::array<const char*, MAX_BOARDS + 1> gBoardList = {"", "", "", "", ""};
const OptionList kLists[] = {{BOARD_LIST_ID, gBoardList}};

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
    return kDialogs;
}

std::span<const DialogTemplateEntry> DialogTemplates()
{
    return kTemplates;
}

std::span<const OptionList> OptionLists()
{
    return kLists;
}

void SetBoardNames()
{
    const BoardList& boards = Framework().boards;
    for (size_t i = 0; i < MAX_BOARDS; ++i) {
        gBoardNames[i] = i < boards.count ? boards.names[i] : std::string();
        gBoardList[i] = gBoardNames[i].c_str();
    }
    std::memset(gDefaults.VovaNX5CardSelection, 0, sizeof gDefaults.VovaNX5CardSelection);
    if (boards.count > 0) {
        const std::string& last = boards.names[boards.count - 1];
        std::memcpy(gDefaults.VovaNX5CardSelection, last.data(),
                    std::min(last.size(), sizeof gDefaults.VovaNX5CardSelection - 1));
    }
}

void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities& type)
{
    const uint32_t index = type.deviceFlags[1];
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t item = objects[i].item;
        bool disable = false;
        if (index == TYPE_QUASAR)
            disable = (item >= ITEM_PUNCH_ENABLE_1 && item <= ITEM_FEED_PUNCH) || item >= ITEM_FILTER;
        else if (Is30x0(index))
            disable = item >= ITEM_FILM_SAVE_MODE;
        else if (IsPrimesetter(index))
            disable = item == ITEM_FILTER;
        if (disable)
            objects[i].state |= DOOBRI_DISABLED;
    }
}

void GetMenuOption(PluginMenuOptionQuery* query)
{
    const deviceCapabilities* selected = SelectedDevice();
    if (selected && Is30x0(selected->deviceFlags[1]))
        return;
    static const struct {
        const char* text;
        uint32_t kind;
    } kEntries[] = {{"Cut and collect", 4}, {"Separator", 0}, {"Discharge to Online Processor", 2}};
    if (query->index >= std::size(kEntries))
        return;
    std::strcpy(query->text, kEntries[query->index].text);
    query->kind = kEntries[query->index].kind;
}

HalyardSettings PageSettings()
{
    HalyardSettings s = gDefaults;
    const std::vector<uint8_t>& copy = Framework().settings;
    std::memcpy(&s, copy.data(), std::min(copy.size(), sizeof s));
    return s;
}

}  // namespace vq::halyard
