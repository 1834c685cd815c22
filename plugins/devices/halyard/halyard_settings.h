// halyard's settings record (284 bytes, the common tail at 136), its template items and
// defaults, the settings dialog with its objects, the board list and the device menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::halyard {

struct HalyardSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char VovaMuxString[32];
    char VovaNX5CardSelection[32];
    int32_t OpegbFilmSaveMode;
    int32_t OpegssMargin;
    int32_t OpegfsMargin;
    int32_t OpegbPunchControl;
    int32_t OpegbPunchCenter;
    int32_t OpegbPunchEnable1;
    int32_t OpegbPunchEnable2;
    int32_t OpegbPunchEnable3;
    int32_t OpegbFeedPunchEnable;
    int32_t OpegbHeadPunchEnable;
    int32_t OpegminFilmFeed;
    int32_t OpegfsPunchPos;
    int32_t OpegssPunchPos;
    int32_t Opegfilter;
    int32_t Opegfocus;
    int32_t Opegbias;
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(HalyardSettings, VovaMuxString) == 8);
static_assert(offsetof(HalyardSettings, VovaNX5CardSelection) == 40);
static_assert(offsetof(HalyardSettings, OpegbFilmSaveMode) == 72);
static_assert(offsetof(HalyardSettings, OpegminFilmFeed) == 112);
static_assert(offsetof(HalyardSettings, Opegbias) == 132);
static_assert(offsetof(HalyardSettings, tail) == 136);
static_assert(sizeof(HalyardSettings) == 284);

inline constexpr uint32_t HALYARD_DIALOG_ID = 1;
inline constexpr uint32_t HALYARD_TEMPLATE_ID = 2900;
inline constexpr uint32_t BOARD_LIST_ID = 4;
inline constexpr size_t HALYARD_ITEM_COUNT = 20;

std::span<const plugin::dictstruction> SettingsItems();
// The default record; its board is the last board found (SetBoardNames).
const HalyardSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();

// The names of the boards the framework listed, for list 4 and the default board.
void SetBoardNames();

void AdjustDoobris(plugin::Doobri* objects, uint32_t count, const plugin::deviceCapabilities& type);
void GetMenuOption(plugin::PluginMenuOptionQuery* query);

// The page's settings as a record (defaults where the copy is short).
HalyardSettings PageSettings();

}  // namespace vq::halyard
