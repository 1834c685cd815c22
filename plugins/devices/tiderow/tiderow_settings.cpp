/*
 * Holds the default settings record, the option lists behind the dialog's choices, and the rules
 * for which fields a device type shows. A choice is kept in the record as its text, and the index
 * functions turn that text back into its position in the list. SetMagazineNames replaces the
 * shared magazine list, so a later MagazineIndex searches the new names.
 */
#include "plugins/devices/tiderow/tiderow_settings.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "plugins/devices/tiderow/tiderow_types.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/module_settings.h"

namespace vq::tiderow {

namespace {

using namespace vq::plugin;

// Indices into kItems, used by kFields and matched against each object's item in AdjustDoobris.
// Moving a row of kItems means renumbering here, and in the first four rows of kFields, which use
// plain numbers.
enum Item : uint32_t {
    ITEM_CASSETTE = 4,
    ITEM_MAGAZINE = 5,
    ITEM_SET_EXPOSURE = 6,
    ITEM_EXPOSURE = 7,
    ITEM_SDP_MODE = 8,
    ITEM_PRELOAD = 9,
    ITEM_MAGAZINE_NUMBER = 10,
    ITEM_FINE_SCREEN = 11,
};

const std::array<dictstruction, TIDEROW_ITEM_COUNT> kItems = {
    VQ_INT_ITEM(TiderowSettings, VovaMaxPageWidth, 0, 3600),
    VQ_INT_ITEM(TiderowSettings, VovaMaxPageDepth, 0, 6912),
    VQ_TEXT_ITEM(TiderowSettings, VovaMuxString),
    VQ_TEXT_ITEM(TiderowSettings, VovaNX5CardSelection),
    VQ_TEXT_ITEM(TiderowSettings, VovaCassetteSelection),
    VQ_TEXT_ITEM(TiderowSettings, VovaVirtualSelection),
    VQ_SWITCH_ITEM(TiderowSettings, VovaSetExposureMode),
    VQ_TEXT_ITEM(TiderowSettings, VovaExposureMode),
    VQ_TEXT_ITEM(TiderowSettings, Opegsz2600Mode),
    VQ_SWITCH_ITEM(TiderowSettings, OpegbPreLoad),
    VQ_INT_ITEM(TiderowSettings, OpegvMgzn, 1, 60),
    VQ_SWITCH_ITEM(TiderowSettings, OpegbFineScreenMode),
};

const char* const kAutomatic = "Automatic selection";
// The position in the list is the value CassetteIndex returns, so "Cassette #2" gives 2. The empty
// string closes the list.
const char* const kCassettes[] = {kAutomatic, "Cassette #1", "Cassette #2", ""};
// The order follows the ExposureMode values, because ExposureModeIndex returns the position: a
// text starting "Preload" is entry 2, EXPOSURE_PRELOAD.
const char* const kExposureModes[] = {"Normal: no auto-discharge, no preload",
                                      "Discharge: auto-discharge, no preload",
                                      "Preload: auto-discharge with preload", ""};
const char* const kSdpModes[] = {"Film", "Plate", ""};

// List 6: entry 0, the names, then "" to its end.
std::array<std::string, MAX_MAGAZINES> gMagazineNames;
// Room for 49 pointers: kAutomatic, 47 names and the closing "".
std::array<const char*, MAX_MAGAZINES + 2> gMagazines{};

TiderowSettings gDefaults = [] {
    TiderowSettings s{};
    std::strcpy(s.VovaCassetteSelection, kAutomatic);
    std::strcpy(s.VovaVirtualSelection, kAutomatic);
    std::strcpy(s.VovaExposureMode, kExposureModes[0]);
    std::strcpy(s.Opegsz2600Mode, kSdpModes[0]);
    // The record starts zeroed, and 0 would lie below this item's range of 1 to 60.
    s.OpegvMgzn = 1;
    return s;
}();

// In the order the dialog shows them.
const DialogField kFields[] = {
    {0, "Max. page &width (points):", 0},
    {1, "Max. page &depth (points):", 0},
    {2, "&Mux string:", 0},
    {3, "&Interface board:", BOARD_LIST_ID},
    {ITEM_CASSETTE, "&Cassette:", CASSETTE_LIST_ID},
    {ITEM_MAGAZINE, "&Virtual magazine:", MAGAZINE_LIST_ID},
    {ITEM_SET_EXPOSURE, "Set &exposure mode from the RIP", 0},
    {ITEM_EXPOSURE, "E&xposure mode:", EXPOSURE_LIST_ID},
    {ITEM_PRELOAD, "&Preload", 0},
    {ITEM_MAGAZINE_NUMBER, "Magazine &number:", 0},
    {ITEM_FINE_SCREEN, "&Fine screen mode", 0},
    {ITEM_SDP_MODE, "&SDP 2600 mode:", SDP_MODE_LIST_ID},
};

const ModuleDialog& Dialog()
{
    // Built on the first call and then kept, so Dialogs and DialogTemplates describe the same
    // object.
    static const ModuleDialog dialog("tiderow", kItems, kFields, 6, TIDEROW_DIALOG_ID, TIDEROW_TEMPLATE_ID);
    return dialog;
}

// Defined ahead of kLists, whose initialiser calls List() on it; objects in one source file are
// initialised in the order they are defined.
BoardNames gBoards;
const OptionList kLists[] = {
    {BOARD_LIST_ID, gBoards.List()},
    {CASSETTE_LIST_ID, kCassettes},
    {MAGAZINE_LIST_ID, gMagazines},
    {EXPOSURE_LIST_ID, kExposureModes},
    {SDP_MODE_LIST_ID, kSdpModes},
};

int32_t Position(std::string_view text, std::span<const char* const> list)
{
    // A negative result becomes 0, so callers can use the position as an index without a check of
    // their own.
    return std::max(0, ListPosition(text, list));
}

void SetState(Doobri& object, bool shown, bool enabled)
{
    // Both bits are cleared first, so a field hidden for one type comes back for the next; the
    // other bits of state are kept.
    object.state &= ~(DOOBRI_HIDDEN | DOOBRI_DISABLED);
    object.state |= (shown ? 0 : DOOBRI_HIDDEN) | (enabled ? 0 : DOOBRI_DISABLED);
}

// List 6 holds the default names until the plug-in reads others.
[[maybe_unused]] const bool kDefaultNames = [] {
    // Runs during static initialisation, after the arrays it fills. Without it gMagazines would
    // hold null pointers until the first call from elsewhere.
    SetMagazineNames({});
    return true;
}();

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const TiderowSettings& DefaultSettings()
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

// Sets each field's state afresh from the type's group, so the result does not depend on the type
// chosen before. For type 7, a cassette type, the cassette field is shown and enabled, the
// magazine field is hidden and disabled, and the exposure, Acento and SDP fields are hidden but
// stay enabled.
void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities& type)
{
    const uint32_t index = type.deviceFlags[1];
    const TypeGroup group = GroupOf(index);
    const bool plate = group == TypeGroup::Plate;
    const bool acento = group == TypeGroup::Acento;
    const bool cassette = group == TypeGroup::Cassette;
    for (uint32_t i = 0; i < count; ++i) {
        Doobri& object = objects[i];
        switch (object.item) {
        case ITEM_CASSETTE:
            // For the remaining types the field is hidden yet enabled; for plate types and the
            // Acento it is both hidden and disabled.
            SetState(object, cassette, cassette || group == TypeGroup::Other);
            break;
        case ITEM_MAGAZINE:
            SetState(object, plate || acento, plate || acento);
            break;
        case ITEM_SET_EXPOSURE:
        case ITEM_EXPOSURE:
            SetState(object, plate, true);
            break;
        case ITEM_PRELOAD:
        case ITEM_MAGAZINE_NUMBER:
        case ITEM_FINE_SCREEN:
            SetState(object, acento, true);
            break;
        case ITEM_SDP_MODE:
            SetState(object, index == TYPE_SDP_2600, true);
            break;
        default:
            break;
        }
    }
}

void GetMenuOption(PluginMenuOptionQuery* query)
{
    // The menu has one entry; for any other index the query is left as the caller filled it.
    if (query->index != 0)
        return;
    std::strcpy(query->text, "Discharge media");
    query->kind = 4;
}

void SetMagazineNames(const std::vector<std::string>& names)
{
    const size_t count = std::min(names.size(), MAX_MAGAZINES);
    for (size_t i = 0; i < MAX_MAGAZINES; ++i) {
        // Every slot is written on each call, so a shorter list leaves no old names behind: three
        // names fill slots 0 to 2 and empty the other 44. A name is cut to 31 characters so that
        // it fits VovaVirtualSelection with its terminator.
        if (count == 0)
            gMagazineNames[i] = i < DEFAULT_MAGAZINES ? "Virtual Magazine #" + std::to_string(i + 1) : "";
        else
            gMagazineNames[i] = i < count ? names[i].substr(0, sizeof gDefaults.VovaVirtualSelection - 1) : "";
    }
    // The pointers are taken again after all the strings are set, because assigning to a
    // std::string can invalidate what c_str() returned earlier.
    gMagazines[0] = kAutomatic;
    for (size_t i = 0; i < MAX_MAGAZINES; ++i)
        gMagazines[i + 1] = gMagazineNames[i].c_str();
    gMagazines[MAX_MAGAZINES + 1] = "";
}

int32_t CassetteIndex(const TiderowSettings& s)
{
    return Position(FieldText(s.VovaCassetteSelection), kCassettes);
}

int32_t MagazineIndex(const TiderowSettings& s)
{
    return Position(FieldText(s.VovaVirtualSelection), gMagazines);
}

int32_t ExposureModeIndex(const TiderowSettings& s)
{
    return Position(FieldText(s.VovaExposureMode), kExposureModes);
}

TiderowSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::tiderow
