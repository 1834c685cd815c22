// bollard's settings record (340 bytes, the common tail at 192), its template items and
// defaults, the punch station lists, the board list and the settings dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::bollard {

// The framework reads the maximum page size from the record's first two words.
struct BollardSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    int32_t VovaSelPset;
    int32_t VovaPsetNum;
    char VovaMuxString[32];
    int32_t VovaPunchSel;
    char VovaHeadPunchStation[32];
    float VovaHeadPunchOffset;
    char VovaTailPunch1Station[32];
    float VovaTailPunch1Offset;
    char VovaTailPunch2Station[32];
    float VovaTailPunch2Offset;
    char VovaNX5CardSelection[32];
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(BollardSettings, VovaMuxString) == 16);
static_assert(offsetof(BollardSettings, VovaHeadPunchOffset) == 84);
static_assert(offsetof(BollardSettings, VovaNX5CardSelection) == 160);
static_assert(offsetof(BollardSettings, tail) == 192);
static_assert(sizeof(BollardSettings) == 340);

inline constexpr uint32_t BOLLARD_DIALOG_ID = 1;
inline constexpr uint32_t BOLLARD_TEMPLATE_ID = 200;
inline constexpr uint32_t HEAD_STATION_LIST_ID = 7;
inline constexpr uint32_t TAIL1_STATION_LIST_ID = 9;
inline constexpr uint32_t TAIL2_STATION_LIST_ID = 11;
inline constexpr uint32_t BOARD_LIST_ID = 13;
inline constexpr size_t BOLLARD_ITEM_COUNT = 13;

std::span<const plugin::dictstruction> SettingsItems();
const BollardSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
void SetBoardNames();

// The 0-based position of a punch station ("none", "1", "2", "3"), 0 when not listed.
int32_t StationPosition(std::string_view station);

BollardSettings PageSettings();

}  // namespace vq::bollard
