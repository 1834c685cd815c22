// cutwater's settings record (352 bytes, the common tail at 204), its template items and
// defaults, the punch and cassette lists, the board list, the settings dialog with its
// objects by device type, and the advance menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::cutwater {

struct CutwaterSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char VovaMuxString[32];
    char VovaNX5CardSelection[32];
    int32_t OpegbPunchEnable;
    int32_t word76;                 // 1; no template item names it
    char VovaPunchSelection[32];
    char VovaPunchSide[32];
    int32_t OpegminFilmFeed;
    int32_t OpegfsPunchPosition;
    int32_t OpegssPunchPosition;
    int32_t OpegbPunchCenterEnable;
    char VovaCassetteSelection[32];
    int32_t OpegdelayBetweenJobs;
    int32_t OpegspinnerSpeed;
    int32_t reserved200;
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(CutwaterSettings, OpegbPunchEnable) == 72);
static_assert(offsetof(CutwaterSettings, word76) == 76);
static_assert(offsetof(CutwaterSettings, OpegminFilmFeed) == 144);
static_assert(offsetof(CutwaterSettings, VovaCassetteSelection) == 160);
static_assert(offsetof(CutwaterSettings, OpegspinnerSpeed) == 196);
static_assert(offsetof(CutwaterSettings, tail) == 204);
static_assert(sizeof(CutwaterSettings) == 352);

inline constexpr uint32_t CUTWATER_DIALOG_ID = 1;
inline constexpr uint32_t CUTWATER_TEMPLATE_ID = 2300;
inline constexpr uint32_t BOARD_LIST_ID = 4;
inline constexpr uint32_t PUNCH_SYSTEM_LIST_ID = 6;
inline constexpr uint32_t PUNCH_SIDE_LIST_ID = 7;
inline constexpr uint32_t CASSETTE_LIST_ID = 12;
inline constexpr size_t CUTWATER_ITEM_COUNT = 14;

std::span<const plugin::dictstruction> SettingsItems();
const CutwaterSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
void SetBoardNames();
void AdjustDoobris(plugin::Doobri* objects, uint32_t count, const plugin::deviceCapabilities& type);
void GetMenuOption(plugin::PluginMenuOptionQuery* query);

// The punch system's 1-based number (0 when not listed), the side's 0-based position (0
// when not listed), and the supply tray: the cassette's 0-based position, -1 for automatic
// selection or a cassette not listed.
int32_t PunchSystemNumber(const CutwaterSettings& settings);
int32_t PunchSideIndex(const CutwaterSettings& settings);
int32_t CassetteTray(const CutwaterSettings& settings);

CutwaterSettings PageSettings();

}  // namespace vq::cutwater
