/*
 * Holds the tables that describe the settings record and its dialog, and the lists the dialog
 * offers. The monitor's media are kept in two forms: Lists() owns the decoded entries for the
 * number and value lookups, and gMedia holds their names as C strings for the dialog. SetMediaList
 * renews both, so media should be changed only through it.
 */
#include "plugins/devices/lanyard/lanyard_settings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "plugins/framework/card_machine.h"
#include "plugins/framework/module_settings.h"

namespace vq::lanyard {

namespace {

using namespace vq::plugin;

// kFields refers to these items by position, so an item inserted in the middle shifts the dialog's
// fields. Items 7, 11 and 12 have no dialog field.
const std::array<dictstruction, LANYARD_ITEM_COUNT> kItems = {
    VQ_INT_ITEM(LanyardSettings, VovaMaxPageWidth, 0, 69500),
    VQ_INT_ITEM(LanyardSettings, VovaMaxPageDepth, 0, 47500),
    VQ_REAL_ITEM(LanyardSettings, GripperMargin, 0, 2000),
    VQ_REAL_ITEM(LanyardSettings, PlateThickness, 0, 2000),
    VQ_TEXT_ITEM(LanyardSettings, MediaName),
    VQ_TEXT_ITEM(LanyardSettings, Bay),
    VQ_SWITCH_ITEM(LanyardSettings, bSend23Parm),
    VQ_INT_ITEM(LanyardSettings, parm23Value, 0, 2000000000),
    VQ_SWITCH_ITEM(LanyardSettings, bDisablePrePick),
    VQ_TEXT_ITEM(LanyardSettings, DriverName),
    VQ_SWITCH_ITEM(LanyardSettings, bRotate),
    VQ_SWITCH_ITEM(LanyardSettings, bPunch),
    VQ_INT_ITEM(LanyardSettings, nPunchOpt, 0, 19),
};

// The braces zero the whole record first, so the switches, the page sizes and the tail start at 0.
// Each text must fit its 32 bytes with its NUL.
const LanyardSettings gDefaults = [] {
    LanyardSettings s{};
    s.GripperMargin = 7.5f;
    s.PlateThickness = 5.5f;
    std::strcpy(s.MediaName, "unknown media");
    std::strcpy(s.Bay, MANUAL_BAY);
    std::strcpy(s.DriverName, "DorvaneScsiPrinter0");
    return s;
}();

// The position is the bay number, "Using Bay 3" being entry 3, so the order must stay. The empty
// string ends the list.
const char* const kBays[] = {MANUAL_BAY, "Using Bay 1", "Using Bay 2", "Using Bay 3", "Using Bay 4", ""};

const DialogField kFields[] = {
    {0, "Max. page &width (points):", 0},
    {1, "Max. page &length (points):", 0},
    {2, "&Gripper margin (mm):", 0},
    {3, "Plate &thickness:", 0},
    {4, "&Media:", MEDIA_LIST_ID},
    {5, "&Bay:", BAY_LIST_ID},
    {6, "Send parameter &23", 0},
    {8, "&Disable pre-pick", 0},
    {9, "SCSI &device:", 0},
    {10, "&Rotate", 0},
};

const ModuleDialog& Dialog()
{
    static const ModuleDialog dialog("lanyard", kItems, kFields, 6, LANYARD_DIALOG_ID, LANYARD_TEMPLATE_ID);
    return dialog;
}

// The media names as a list for D_GETSTRING, "" past the last.
struct MediaNames {
    std::array<std::string, MEDIA_LIST_MAX> names;
    // Filled with "" from the start, so the list is valid and empty before any media are read. The
    // one extra slot keeps an end mark when all 25 names are used.
    std::array<const char*, MEDIA_LIST_MAX + 1> list = [] {
        std::array<const char*, MEDIA_LIST_MAX + 1> empty{};
        empty.fill("");
        return empty;
    }();
};
MediaNames gMedia;

const OptionList kLists[] = {
    {MEDIA_LIST_ID, gMedia.list},
    {BAY_LIST_ID, kBays},
};

// Exact comparison; of two equal names the first one counts.
int32_t MediaIndex(std::string_view media)
{
    const auto& list = Lists().media;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name == media)
            return static_cast<int32_t>(i);
    return -1;
}

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const LanyardSettings& DefaultSettings()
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

MonitorLists& Lists()
{
    // Built at the first call, so it can be used whatever the order of static initialisation.
    static MonitorLists lists;
    return lists;
}

void SetMediaList(std::vector<MediaEntry> media)
{
    Lists().media = std::move(media);
    // Cleared first, so that a shorter list leaves no names of the previous one behind.
    gMedia.list.fill("");
    for (size_t i = 0; i < Lists().media.size() && i < MEDIA_LIST_MAX; ++i) {
        gMedia.names[i] = Lists().media[i].name;
        // Taken after the assignment above, which may move the string's buffer.
        gMedia.list[i] = gMedia.names[i].c_str();
    }
}

int32_t BayNumber(std::string_view bay)
{
    // A negative position becomes 0, the same number as the manual load.
    return std::max(0, ListPosition(bay, kBays));
}

int32_t MediaNumber(std::string_view media)
{
    // The -1 of an absent name becomes 0, and the first entry becomes 1.
    return MediaIndex(media) + 1;
}

uint32_t MediaValue(std::string_view media)
{
    const int32_t index = MediaIndex(media);
    // An entry whose own value is 0 cannot be told from an absent one here; MediaNumber can tell
    // them apart.
    return index < 0 ? 0 : Lists().media[static_cast<size_t>(index)].value;
}

LanyardSettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

}  // namespace vq::lanyard
