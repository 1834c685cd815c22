/*
 * Builds oriel's settings tables at start-up and hands them out through small accessors. The
 * tables are tied together by numbers: a dialog object names its settings item by position in
 * kItems, its controls by their ids in the dialog templates, and its choices by an option list id.
 * An order or id changed in one table must be changed in the others too. After start-up only the
 * option lists change, when SetCurveNames gives them new curve names.
 */
#include "plugins/devices/oriel/oriel_settings.h"

#include <array>
#include <cstring>
#include <vector>

#include "plugins/devices/oriel/oriel_types.h"
#include "plugins/framework/module_settings.h"

namespace vq::oriel {

namespace {

using namespace vq::plugin;

// 2^27 - 1, so a spot colour value takes at most 27 bits.
constexpr uint32_t SPOT_MAX = 134217727;

dictstruction Text(const char* name, size_t offset, uint32_t size)
{
    return SettingsItem(DICT_TYPE_BYTES, name, static_cast<uint32_t>(offset), size, 0, 0);
}

// Both limits travel with the item; the size stays 0, as only the byte items made by Text carry
// one.
dictstruction Integer(const char* name, size_t offset, int32_t minimum, int32_t maximum)
{
    return SettingsItem(DICT_TYPE_INTEGER, name, static_cast<uint32_t>(offset), 0, minimum, maximum);
}

// A switch fills a whole int32_t of the record and is limited to 0 and 1.
dictstruction Switch(const char* name, size_t offset)
{
    return SettingsItem(DICT_TYPE_BOOLEAN, name, static_cast<uint32_t>(offset), 0, 0, 1);
}

// The elements are int32_t, 4 bytes apart: SpotAt(3) is 272 + 12 = 284, the last one before
// OpegbMakeInkKeys at 288.
constexpr size_t SpotAt(size_t i)
{
    return offsetof(OrielSettings, VovaSpotColor) + 4 * i;
}

// Each curve name has 32 bytes: CurveAt(7) is 324 + 224 = 548, and its end at 580 is where
// OpegbForce8Dot3 begins.
constexpr size_t CurveAt(size_t i)
{
    return offsetof(OrielSettings, BiasCurve) + 32 * i;
}

// Positions count here: the first argument of each kObjects entry is an index into this array, so
// an item put in the middle shifts the index of those after it.
const std::array<dictstruction, 20> kItems = {
    Integer("/VovaMaxPageWidth", offsetof(OrielSettings, VovaMaxPageWidth), 0, 3600),
    Integer("/VovaMaxPageDepth", offsetof(OrielSettings, VovaMaxPageDepth), 0, 2448),
    Text("/VovaDestinationFolder", offsetof(OrielSettings, VovaDestinationFolder), 255),
    Switch("/OpegbmpMake", offsetof(OrielSettings, OpegbmpMake)),
    Integer("/OpegbmpMakeTimeout", offsetof(OrielSettings, OpegbmpMakeTimeout), 60, 999),
    Integer("/VovaSpotColor1", SpotAt(0), 0, SPOT_MAX),
    Integer("/VovaSpotColor2", SpotAt(1), 0, SPOT_MAX),
    Integer("/VovaSpotColor3", SpotAt(2), 0, SPOT_MAX),
    Integer("/VovaSpotColor4", SpotAt(3), 0, SPOT_MAX),
    Switch("/OpegbMakeInkKeys", offsetof(OrielSettings, OpegbMakeInkKeys)),
    Text("/OpegnumZones", offsetof(OrielSettings, OpegnumZones), 32),
    Text("/OpegcyanBiasCurve", CurveAt(0), 32),
    Text("/OpegmagentaBiasCurve", CurveAt(1), 32),
    Text("/OpegyellowBiasCurve", CurveAt(2), 32),
    Text("/OpegblackBiasCurve", CurveAt(3), 32),
    Text("/Opegspot1BiasCurve", CurveAt(4), 32),
    Text("/Opegspot2BiasCurve", CurveAt(5), 32),
    Text("/Opegspot3BiasCurve", CurveAt(6), 32),
    Text("/Opegspot4BiasCurve", CurveAt(7), 32),
    Switch("/OpegbForce8Dot3", offsetof(OrielSettings, OpegbForce8Dot3)),
};

// The record starts zeroed, so both page maxima, the spot colours and the ink key switch stay 0.
// strcpy checks no length: the folder must fit 256 bytes with its NUL.
OrielSettings Defaults(const char* folder, int32_t thumbnails, int32_t shortNames)
{
    OrielSettings s{};
    std::strcpy(s.VovaDestinationFolder, folder);
    s.OpegbmpMake = thumbnails;
    s.OpegbmpMakeTimeout = 60;
    std::strcpy(s.OpegnumZones, "8");
    for (auto& curve : s.BiasCurve)
        std::strcpy(curve, "Linear");
    s.OpegbForce8Dot3 = shortNames;
    return s;
}

const OrielSettings kDefaultsA = Defaults("D:\\Images", 1, 0);
// Besides the folder, B differs from A in two switches: thumbnails are off and 8.3 file names are
// on.
const OrielSettings kDefaultsB = Defaults("D:\\Output\\Unskewed", 0, 1);

constexpr uint32_t NUMERIC = 1;
constexpr uint32_t CHECK = 0;

// Puts the arguments into Doobri's own field order. control and label are dialog item ids, with
// label 0 where the object names no caption; second is used by the folder button alone, for its
// push button 3202.
constexpr Doobri Object(uint32_t item, uint32_t kind, uint32_t control, int32_t label, uint32_t list = 0,
                        uint32_t state = 0, uint32_t second = 0)
{
    return Doobri{list, kind, state, item, 0, 0, control, second, label, 0};
}

// Objects 1 to 20; the plain dialog shows the first nine.
const std::array<Doobri, 20> kObjects = {
    Object(0, NUMERIC, 102, 101),
    Object(1, NUMERIC, 124, 123),
    Object(2, DOOBRI_FOLDER_BUTTON, 1012, 0, 0, 0, 3202),
    Object(3, CHECK, 405, 420),
    Object(4, NUMERIC, 398, 399),
    Object(5, NUMERIC, 393, 397, 0, DOOBRI_DISABLED),
    Object(6, NUMERIC, 394, 397, 0, DOOBRI_DISABLED),
    Object(7, NUMERIC, 395, 397, 0, DOOBRI_DISABLED),
    Object(8, NUMERIC, 396, 397, 0, DOOBRI_DISABLED),
    Object(9, CHECK, 406, 419),
    Object(10, DOOBRI_LIST, 407, 0, ZONES_LIST_ID),
    Object(11, DOOBRI_LIST, 411, 0, FIRST_CURVE_LIST_ID),
    Object(12, DOOBRI_LIST, 412, 0, FIRST_CURVE_LIST_ID + 1),
    Object(13, DOOBRI_LIST, 413, 0, FIRST_CURVE_LIST_ID + 2),
    Object(14, DOOBRI_LIST, 414, 0, FIRST_CURVE_LIST_ID + 3),
    Object(15, DOOBRI_LIST, 415, 0, FIRST_CURVE_LIST_ID + 4),
    Object(16, DOOBRI_LIST, 416, 0, FIRST_CURVE_LIST_ID + 5),
    Object(17, DOOBRI_LIST, 417, 0, FIRST_CURVE_LIST_ID + 6),
    Object(18, DOOBRI_LIST, 418, 0, FIRST_CURVE_LIST_ID + 7),
    Object(19, CHECK, 421, 0),
};

// The plain dialog is a view of the front of kObjects, not a table of its own. The objects for
// items 0 to 8 must therefore stay first, and anything meant for the ink key dialog alone must
// come after them.
const DialogDefinition kDialogs[] = {
    {DIALOG_PLAIN, DIALOG_PLAIN, std::span<const Doobri>(kObjects).first(9)},
    {DIALOG_INK_KEYS, DIALOG_INK_KEYS, kObjects},
};

constexpr int16_t ROW = 16;

// The ids must agree with kObjects: object 0, for instance, names edit 102 and caption 101. Row n
// starts at y = 7 + n * ROW, and captions sit a little lower to line up with their fields.
std::vector<PluginDialogItem> PlainItems()
{
    std::vector<PluginDialogItem> items = {
        {DIALOG_ID_OK, DIALOG_PUSH_BUTTON, "OK", 250, 7, 50, 14, 0, 0},
        {DIALOG_ID_CANCEL, DIALOG_PUSH_BUTTON, "Cancel", 250, 24, 50, 14, 0, 0},
        {101, DIALOG_STATIC_TEXT, "Max. page &width (points):", 7, 9, 120, 8, 0, 0},
        {102, DIALOG_EDIT, "", 130, 7, 60, 12, DIALOG_STYLE_NUMBER, 0},
        {123, DIALOG_STATIC_TEXT, "Max. page &length (points):", 7, 9 + ROW, 120, 8, 0, 0},
        {124, DIALOG_EDIT, "", 130, 7 + ROW, 60, 12, DIALOG_STYLE_NUMBER, 0},
        {1012, DIALOG_EDIT, "", 7, 7 + 2 * ROW, 180, 12, 0, 0},
        {3202, DIALOG_PUSH_BUTTON, "&Output path", 190, 7 + 2 * ROW, 55, 14, 0, 0},
        {405, DIALOG_CHECK_BOX, "", 7, 7 + 3 * ROW, 10, 10, 0, 0},
        {420, DIALOG_STATIC_TEXT, "Generate Thumbnail File", 20, 8 + 3 * ROW, 160, 8, 0, 0},
        {399, DIALOG_STATIC_TEXT, "Timeout for Automatic Thumbnail Recombine (seconds)", 7, 9 + 4 * ROW, 180, 8, 0,
         0},
        {398, DIALOG_EDIT, "", 190, 7 + 4 * ROW, 40, 12, DIALOG_STYLE_NUMBER, 0},
        {397, DIALOG_STATIC_TEXT, "Spot colours:", 7, 9 + 5 * ROW, 60, 8, 0, 0},
    };
    static const char* const kSpotButtons[] = {"s01", "s02", "s03", "s04"};
    for (int16_t i = 0; i < 4; ++i) {
        // The four button and edit pairs are 60 apart, at x = 70, 130, 190 and 250.
        const auto x = static_cast<int16_t>(70 + 60 * i);
        items.push_back({FIRST_SPOT_BUTTON + static_cast<uint32_t>(i), DIALOG_PUSH_BUTTON, kSpotButtons[i], x,
                         static_cast<int16_t>(7 + 5 * ROW), 20, 14, 0, 0});
        // Ids 393 to 396 follow the loop, matching objects 5 to 8, which are disabled as well; the
        // value comes from the button beside the edit, not from typing.
        items.push_back({FIRST_SPOT_EDIT + static_cast<uint32_t>(i), DIALOG_EDIT, "", static_cast<int16_t>(x + 22),
                         static_cast<int16_t>(7 + 5 * ROW), 36, 12, DIALOG_STYLE_NUMBER | DIALOG_STYLE_DISABLED, 0});
    }
    return items;
}

// Starts from the plain dialog's items, so a change there shows in both dialogs; the added rows
// begin below its six, at y = 7 + 96 = 103.
std::vector<PluginDialogItem> InkKeyItems()
{
    std::vector<PluginDialogItem> items = PlainItems();
    constexpr int16_t top = 7 + 6 * ROW;
    items.push_back({406, DIALOG_CHECK_BOX, "", 7, top, 10, 10, 0, 0});
    items.push_back({419, DIALOG_STATIC_TEXT, "Make Ink Key File", 20, top + 1, 100, 8, 0, 0});
    items.push_back({407, DIALOG_DROP_DOWN_LIST, "", 130, top, 60, 60, 0, 0});
    static const char* const kCurves[] = {"Cyan curve:",    "Magenta curve:", "Yellow curve:", "Black curve:",
                                          "Spot 1 curve:", "Spot 2 curve:",  "Spot 3 curve:", "Spot 4 curve:"};
    for (int16_t i = 0; i < 8; ++i) {
        // Two columns of four, process inks left and spots right: i = 5 gives x = 7 + 150 = 157
        // and y = 103 + 16 * 2 = 135.
        const auto x = static_cast<int16_t>(7 + 150 * (i / 4));
        const auto y = static_cast<int16_t>(top + ROW * (1 + i % 4));
        // Captions 1100 to 1107 are named by no object; the curve objects have label 0.
        items.push_back({1100 + static_cast<uint32_t>(i), DIALOG_STATIC_TEXT, kCurves[i], x, static_cast<int16_t>(y + 2),
                         60, 8, 0, 0});
        items.push_back({411 + static_cast<uint32_t>(i), DIALOG_DROP_DOWN_LIST, "", static_cast<int16_t>(x + 62), y,
                         80, 80, 0, 0});
    }
    items.push_back({421, DIALOG_CHECK_BOX, "Force 8.3 Filenames", 7, top + 5 * ROW, 120, 10, 0, 0});
    return items;
}

// The templates below keep data() and size() of these vectors, so the vectors must be defined
// first and must not change afterwards.
const std::vector<PluginDialogItem> kPlainItems = PlainItems();
const std::vector<PluginDialogItem> kInkKeyItems = InkKeyItems();
// Wide enough for the last spot colour's field (its right edge at 308).
const PluginDialogTemplate kPlain = {"Configure oriel Plugin", 315, 7 + 6 * ROW, 8, "Sans Serif",
                                     static_cast<uint32_t>(kPlainItems.size()), kPlainItems.data()};
// Twelve rows make a height of 199; the last control, check box 421, ends at 183 + 10 = 193.
const PluginDialogTemplate kInkKeys = {"Configure oriel Plugin", 315, 7 + 12 * ROW, 8, "Sans Serif",
                                       static_cast<uint32_t>(kInkKeyItems.size()), kInkKeyItems.data()};
const DialogTemplateEntry kTemplates[] = {{DIALOG_PLAIN, &kPlain}, {DIALOG_INK_KEYS, &kInkKeys}};

// The empty string ends the list, as it does in the names given to SetCurveNames.
const char* const kZones[] = {"8", "12", ""};
// Only the end mark, so the curve lists offer nothing until SetCurveNames is called.
const char* const kNoCurves[] = {""};
// Entry 0 is the zone list and entries 1 to 8 the curve lists, with ids 12 to 19. Not const,
// because SetCurveNames writes to it.
std::array<OptionList, 1 + CURVE_SETTING_COUNT> gLists = [] {
    std::array<OptionList, 1 + CURVE_SETTING_COUNT> lists{};
    lists[0] = {ZONES_LIST_ID, kZones};
    for (uint32_t i = 0; i < CURVE_SETTING_COUNT; ++i)
        lists[1 + i] = {FIRST_CURVE_LIST_ID + i, kNoCurves};
    return lists;
}();

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const OrielSettings& DefaultsA()
{
    return kDefaultsA;
}

const OrielSettings& DefaultsB()
{
    return kDefaultsB;
}

// Any other index, even one past the type table, gets record A.
const void* DefaultSettingsFor(uint32_t typeIndex)
{
    return typeIndex == TYPE_QUICKMASTER ? &kDefaultsB : &kDefaultsA;
}

// The dialog kind is ignored; the choice rests on deviceFlags[1], which holds the type index once
// CopyCapAndConfig has filled the capabilities.
const DialogDefinition* DialogFor(uint32_t, const deviceCapabilities& type)
{
    return type.deviceFlags[1] == TYPE_QUICKMASTER ? &kDialogs[1] : &kDialogs[0];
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
    return gLists;
}

// All eight curve settings share one set of names; the zone list in entry 0 is left as it is.
void SetCurveNames(std::span<const char* const> names)
{
    for (uint32_t i = 0; i < CURVE_SETTING_COUNT; ++i)
        gLists[1 + i].strings = names;
}

OrielSettings PageSettings()
{
    return PageSettingsCopy(kDefaultsA);
}

}  // namespace vq::oriel
