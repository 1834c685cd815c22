// ballast's settings record (336 bytes, the common tail at 188), its template items and
// defaults, the punch lists looked up without regard to case, the settings dialog with the
// punch objects by device type, and the device menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::ballast {

// The framework reads the maximum page size from the record's first two words.
struct BallastSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char VovaMuxString[32];
    char VovaNX5CardSelection[32];
    int32_t OpegbOverScan;
    int32_t OpegimageSpacing;
    int32_t OpegbControlPunch;
    char OpegszPunch[32];
    int32_t OpegheadOffset;
    char OpegszHeadStation[32];
    int32_t OpegtailOffset;
    char OpegszTailStation[32];
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(BallastSettings, OpegbOverScan) == 72);
static_assert(offsetof(BallastSettings, OpegszPunch) == 84);
static_assert(offsetof(BallastSettings, OpegheadOffset) == 116);
static_assert(offsetof(BallastSettings, OpegtailOffset) == 152);
static_assert(offsetof(BallastSettings, tail) == 188);
static_assert(sizeof(BallastSettings) == 336);

inline constexpr uint32_t BALLAST_DIALOG_ID = 1;
inline constexpr uint32_t BALLAST_TEMPLATE_ID = 3600;
inline constexpr uint32_t BOARD_LIST_ID = 4;
inline constexpr uint32_t PUNCH_LIST_ID = 8;
inline constexpr uint32_t HEAD_STATION_LIST_ID = 10;
inline constexpr uint32_t TAIL_STATION_LIST_ID = 12;
inline constexpr size_t BALLAST_ITEM_COUNT = 12;
// The static control of the dialog that shows the punch picture.
inline constexpr uint32_t PICTURE_CONTROL_ID = 2791;

std::span<const plugin::dictstruction> SettingsItems();
const BallastSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
void SetBoardNames();
void AdjustDoobris(plugin::Doobri* objects, uint32_t count, const plugin::deviceCapabilities& type);
void GetMenuOption(plugin::PluginMenuOptionQuery* query);
int16_t DoMenuOption(plugin::PluginContext* context, const plugin::PluginMenuOption* option);

// The position of a text in a list, letter case aside; 0 for a text not listed.
int32_t PunchModeIndex(std::string_view text);
int32_t HeadStationIndex(std::string_view text);
int32_t TailStationIndex(std::string_view text);

BallastSettings PageSettings();

}  // namespace vq::ballast
