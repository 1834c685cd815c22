/*
 * Defines mizzen's settings as constant tables: template items that map keys to record offsets, a
 * default record, the punch choices and two dialogs built over the same items. The dialogs refer
 * to items by position, so the item table, the field tables and the item constants have to change
 * together. DialogFor picks a dialog by device type, and AdjustDoobris hides or shows the punch
 * objects according to the flag that SetPunchUnit last stored.
 */
#include "plugins/devices/mizzen/mizzen_settings.h"

#include <array>
#include <cstring>

#include "plugins/framework/module_settings.h"

namespace vq::mizzen {

namespace {

using namespace vq::plugin;

// Positions in kItems, counted from 0: the two page-size items come first, so HeadPunch is 2. An
// item inserted earlier in the table shifts these and the bare numbers in kFields and
// kDebugFields.
constexpr uint32_t ITEM_HEAD_PUNCH = 2;
constexpr uint32_t ITEM_HEAD_OFFSET = 3;
constexpr uint32_t ITEM_TAIL_PUNCH = 4;
constexpr uint32_t ITEM_TAIL_OFFSET = 5;
constexpr uint32_t ITEM_DEBUG_FIRST = 12;  // "/DebugValue1": the head punch leader

dictstruction DebugItem(const char* key, size_t index)
{
    // The elements are 4-byte floats, so index 8 lands at 104 + 4 * 8 = 136 in the record.
    return SettingsItem(DICT_TYPE_FLOAT, key, static_cast<uint32_t>(offsetof(MizzenSettings, DebugValue) + 4 * index),
                        0, 0, 2000);
}

// The order here sets the item numbers and differs from the record's: PlateNegate is item 6, ahead
// of HalfY and QualityY, though it follows them in the struct.
const std::array<dictstruction, MIZZEN_ITEM_COUNT> kItems = {
    VQ_INT_ITEM(MizzenSettings, VovaMaxPageWidth, 0, 69500),
    VQ_INT_ITEM(MizzenSettings, VovaMaxPageDepth, 0, 47500),
    VQ_TEXT_ITEM(MizzenSettings, HeadPunch),
    VQ_REAL_ITEM(MizzenSettings, HeadPunchOffset, -1, 6),
    VQ_TEXT_ITEM(MizzenSettings, TailPunch),
    VQ_REAL_ITEM(MizzenSettings, TailPunchOffset, -1, 6),
    VQ_SWITCH_ITEM(MizzenSettings, PlateNegate),
    VQ_SWITCH_ITEM(MizzenSettings, HalfY),
    VQ_SWITCH_ITEM(MizzenSettings, QualityY),
    VQ_REAL_ITEM(MizzenSettings, PlateLeader, 0, 20),
    VQ_REAL_ITEM(MizzenSettings, PlateLength, 0, 100),
    VQ_REAL_ITEM(MizzenSettings, PlateTrailer, 0, 20),
    DebugItem("/DebugValue1", 0),
    DebugItem("/DebugValue2", 1),
    DebugItem("/DebugValue3", 2),
    DebugItem("/DebugValue4", 3),
    DebugItem("/DebugValue5", 4),
    DebugItem("/DebugValue6", 5),
    DebugItem("/DebugValue7", 6),
    DebugItem("/DebugValue8", 7),
    DebugItem("/DebugValue9", 8),
    VQ_TEXT_ITEM(MizzenSettings, DriverName),
};

const MizzenSettings gDefaults = [] {
    MizzenSettings s{};
    // The name takes 20 bytes with its terminator, within the field's 32.
    std::strcpy(s.DriverName, "DorvaneScsiPrinter0");
    return s;
}();

const char* const kPunches[] = {"None", "Punch A", "Punch B", "Enabled", ""};

const OptionList kLists[] = {{HEAD_PUNCH_LIST_ID, kPunches}, {TAIL_PUNCH_LIST_ID, kPunches}};

const DialogField kFields[] = {
    {ITEM_HEAD_PUNCH, "&Head punch:", HEAD_PUNCH_LIST_ID},
    {ITEM_HEAD_OFFSET, "Head punch &offset (in):", 0},
    {ITEM_TAIL_PUNCH, "&Tail punch:", TAIL_PUNCH_LIST_ID},
    {ITEM_TAIL_OFFSET, "Tail punch o&ffset (in):", 0},
    {6, "&Negate the image", 0},
    {7, "H&alf Y resolution", 0},
    {8, "&Quality Y", 0},
    {9, "Plate &leader (in):", 0},
    {10, "Plate len&gth (in):", 0},
    {11, "Plate t&railer (in):", 0},
};

// Device type 8's dialog: the same objects and seven debug values.
const DialogField kDebugFields[] = {
    kFields[0], kFields[1], kFields[2], kFields[3], kFields[4], kFields[5], kFields[6], kFields[7], kFields[8],
    kFields[9],
    {12, "Debug value &1:", 0},
    {13, "Debug value &2:", 0},
    {14, "Debug value &3:", 0},
    {15, "Debug value &4:", 0},
    {16, "Debug value &5:", 0},
    {17, "Debug value &6:", 0},
    {18, "Debug value &7:", 0},
};
// Ten shared fields plus debug values 1 to 7 make 17; values 8 and 9 have items but no dialog
// field.
static_assert(std::size(kFields) == 10 && std::size(kDebugFields) == 17);

const ModuleDialog& Dialog()
{
    static const ModuleDialog dialog("mizzen", kItems, kFields, 5, MIZZEN_DIALOG_ID, MIZZEN_TEMPLATE_ID);
    return dialog;
}

const ModuleDialog& DebugDialog()
{
    static const ModuleDialog dialog("mizzen", kItems, kDebugFields, 9, MIZZEN_DIALOG_ID, DEBUG_TEMPLATE_ID);
    return dialog;
}

bool gPunchUnit = false;

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const MizzenSettings& DefaultSettings()
{
    return gDefaults;
}

std::span<const DialogDefinition> Dialogs()
{
    return Dialog().Definitions();
}

std::span<const DialogTemplateEntry> DialogTemplates()
{
    // Static because the returned span points into it.
    static const std::array<DialogTemplateEntry, 2> templates = {Dialog().Templates()[0], DebugDialog().Templates()[0]};
    return templates;
}

const DialogDefinition* DialogFor(uint32_t dialogKind, const deviceCapabilities& type)
{
    // Both dialogs carry MIZZEN_DIALOG_ID, so the device type in the second flag word decides
    // between them; another dialog kind gives null.
    const ModuleDialog& dialog = type.deviceFlags[1] == DEBUG_DEVICE_TYPE ? DebugDialog() : Dialog();
    const DialogDefinition& definition = dialog.Definitions()[0];
    return definition.dialogId == dialogKind ? &definition : nullptr;
}

std::span<const OptionList> OptionLists()
{
    return kLists;
}

void SetPunchUnit(bool present)
{
    gPunchUnit = present;
}

void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities&)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t item = objects[i].item;
        if (item == ITEM_HEAD_PUNCH || item == ITEM_HEAD_OFFSET || item == ITEM_TAIL_PUNCH ||
            item == ITEM_TAIL_OFFSET || item == ITEM_DEBUG_FIRST) {
            // Changes the hidden bit alone and works both ways, so a later call can show the
            // objects again. The flag starts false, which keeps the punches hidden until
            // SetPunchUnit(true).
            if (gPunchUnit)
                objects[i].state &= ~DOOBRI_HIDDEN;
            else
                objects[i].state |= DOOBRI_HIDDEN;
        }
    }
}

MizzenSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::mizzen
