// marram's settings record (312 bytes, the common tail at 164), its template items and
// defaults, the board, spindle and punch-profile lists and the settings dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::marram {

// The framework reads the maximum page size from the record's first two words.
struct MarramSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char VovaMuxString[32];
    int32_t VovaPunchControl;
    int32_t VovaHeadPunch;
    int32_t VovaTailPunch;
    int32_t VovaSidePunch;
    int32_t VovaWrongReading;
    char VovaNX5CardSelection[32];
    char VovaSpindleSelectMode[32];
    int32_t VovaSingleBeamMode;
    int32_t VovaPlateMode;
    char VovaPunchProfileSelection[32];
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(MarramSettings, VovaMuxString) == 8);
static_assert(offsetof(MarramSettings, VovaNX5CardSelection) == 60);
static_assert(offsetof(MarramSettings, VovaSpindleSelectMode) == 92);
static_assert(offsetof(MarramSettings, VovaPunchProfileSelection) == 132);
static_assert(offsetof(MarramSettings, tail) == 164);
static_assert(sizeof(MarramSettings) == 312);

inline constexpr uint32_t MARRAM_DIALOG_ID = 1;
inline constexpr uint32_t MARRAM_TEMPLATE_ID = 300;
inline constexpr uint32_t BOARD_LIST_ID = 9;
inline constexpr uint32_t SPINDLE_LIST_ID = 10;
inline constexpr uint32_t PROFILE_LIST_ID = 13;
inline constexpr size_t MARRAM_ITEM_COUNT = 13;

// The spindle choices of "/VovaSpindleSelectMode".
enum class SpindleMode { Disabled, PageSetup, FlipFlop, SpindleA, SpindleB };

std::span<const plugin::dictstruction> SettingsItems();
const MarramSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
void SetBoardNames();
void AdjustDoobris(plugin::Doobri* objects, uint32_t count, const plugin::deviceCapabilities& type);

// The position of a profile in its list, case ignored; -1 when not listed.
int32_t PunchProfilePosition(std::string_view profile);
SpindleMode SpindleModeOf(const MarramSettings& settings);

MarramSettings PageSettings();

// Plate mode keeps the page's right and bottom margins whatever the framework's settings say.
uint32_t PlateModePosition(plugin::PageRecord* page);

}  // namespace vq::marram
