// quillon's settings record (240 bytes, the common tail at 92), its template items and
// defaults, the board list, the settings dialog and the device menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::quillon {

// The framework reads the maximum page size from the record's first two words.
struct QuillonSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char VovaMuxString[32];
    int32_t VovaPunchControl;
    int32_t VovaPunchFilmFeed;
    char VovaNX5CardSelection[32];
    int32_t Opegfilter;
    int32_t Opegfocus;
    int32_t Opegbias;
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(QuillonSettings, VovaPunchControl) == 40);
static_assert(offsetof(QuillonSettings, VovaNX5CardSelection) == 48);
static_assert(offsetof(QuillonSettings, Opegfilter) == 80);
static_assert(offsetof(QuillonSettings, tail) == 92);
static_assert(sizeof(QuillonSettings) == 240);

inline constexpr uint32_t QUILLON_DIALOG_ID = 1;
inline constexpr uint32_t QUILLON_TEMPLATE_ID = 400;
inline constexpr uint32_t BOARD_LIST_ID = 6;
inline constexpr size_t QUILLON_ITEM_COUNT = 9;

std::span<const plugin::dictstruction> SettingsItems();
const QuillonSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
void SetBoardNames();
void AdjustDoobris(plugin::Doobri* objects, uint32_t count, const plugin::deviceCapabilities& type);
// The quillon 630's menu entry that downloads its software.
inline constexpr uint32_t MENU_DOWNLOAD = 2;
void GetMenuOption(plugin::PluginMenuOptionQuery* query);

QuillonSettings PageSettings();

}  // namespace vq::quillon
