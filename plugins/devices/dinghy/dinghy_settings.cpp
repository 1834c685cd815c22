/*
 * Describes dinghy's settings to the framework as constant tables and reads the imposition choice
 * back as a number. kItems ties each setting to its place in DinghySettings, and the dialog's
 * fields point at those rows by index and at the option lists by id, so the tables have to change
 * together. The defaults are built once, served as they are and used as the base of PageSettings.
 * ImpositionMode compares the stored text with the strings the imposition list offers.
 */
#include "plugins/devices/dinghy/dinghy_settings.h"

#include <array>
#include <cstring>
#include <strings.h>

#include "plugins/framework/card_machine.h"
#include "plugins/framework/module_settings.h"

namespace vq::dinghy {

namespace {

using namespace vq::plugin;

// The order counts: kFields names these rows by position, so a row put in the middle shifts the
// later dialog fields.
const std::array<dictstruction, 12> kItems = {
    VQ_INT_ITEM(DinghySettings, VovaJobGetAhead, 0, 64),
    VQ_INT_ITEM(DinghySettings, VovaFeedFudgeFactor, 0, 1000),
    VQ_INT_ITEM(DinghySettings, SlowScanOffset, 0, 5080),
    VQ_INT_ITEM(DinghySettings, FastScanOffset, 0, 5080),
    VQ_SWITCH_ITEM(DinghySettings, VovaImposePages),
    VQ_SWITCH_ITEM(DinghySettings, VovaEnablePunches),
    VQ_TEXT_ITEM(DinghySettings, XImpositionMode),
    VQ_SWITCH_ITEM(DinghySettings, XFastEject),
    VQ_TEXT_ITEM(DinghySettings, DriverName),
    VQ_TEXT_ITEM(DinghySettings, XMediaThickness),
    VQ_TEXT_ITEM(DinghySettings, XMediaSelection),
    VQ_SWITCH_ITEM(DinghySettings, XNoInterleaf),
};

// Settings not named here start at zero; each text must fit its 32 bytes with the NUL.
const DinghySettings gDefaults = [] {
    DinghySettings s{};
    s.VovaJobGetAhead = 5;
    s.VovaFeedFudgeFactor = 72;
    std::strcpy(s.XImpositionMode, "None");
    std::strcpy(s.DriverName, "DorvaneScsiPrinter0");
    std::strcpy(s.XMediaThickness, "4 mil");
    std::strcpy(s.XMediaSelection, "Film");
    return s;
}();

// Each entry holds the kItems index, the label and the option list id, 0 for a field without a
// list.
const DialogField kFields[] = {
    {0, "&Job get-ahead:", 0},
    {6, "&Imposition:", IMPOSITION_LIST_ID},
    {7, "&Fast eject", 0},
    {5, "Enable &punches", 0},
    {9, "Media &thickness:", THICKNESS_LIST_ID},
    {10, "&Media:", MEDIA_LIST_ID},
    {11, "&No interleaf", 0},
};

const ModuleDialog& Dialog()
{
    // Built on the first call and kept, so the spans handed out stay valid; 7 is the number of
    // kFields.
    static const ModuleDialog dialog("dinghy", kItems, kFields, 7, DINGHY_DIALOG_ID, DINGHY_TEMPLATE_ID);
    return dialog;
}

// An empty string ends each list. ImpositionMode relies on slow scan at 1 and fast scan at 2.
const char* const kImposition[] = {"None", "Slow scan imposition", "Fast scan imposition", ""};
const char* const kThickness[] = {"4 mil", "5 mil", "6 mil",  "7 mil", "8 mil",
                                  "9 mil", "10 mil", "11 mil", "12 mil", ""};
const char* const kMedia[] = {"Film", "Plate", "Paper", "Flexiplate", ""};

const OptionList kLists[] = {
    {IMPOSITION_LIST_ID, kImposition},
    {THICKNESS_LIST_ID, kThickness},
    {MEDIA_LIST_ID, kMedia},
};

bool SameText(std::string_view a, const char* b)
{
    // Equal sizes first, so strncasecmp stays inside a view that need not end in NUL.
    return a.size() == std::strlen(b) && ::strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

std::span<const dictstruction> SettingsItems()
{
    return kItems;
}

const DinghySettings& DefaultSettings()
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

DinghySettings PageSettings()
{
    return PageSettingsCopy(gDefaults);
}

// The whole text must match, in either case: "FAST SCAN IMPOSITION" gives 2, "Slow scan" gives 0.
int32_t ImpositionMode(const DinghySettings& s)
{
    const std::string_view mode = FieldText(s.XImpositionMode);
    if (SameText(mode, kImposition[1]))
        return 1;
    if (SameText(mode, kImposition[2]))
        return 2;
    return 0;
}

}  // namespace vq::dinghy
