// gunwale's settings record (636 bytes, the common tail at 488), its template items and
// defaults, the recorder mode lists, the board list and the settings dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::gunwale {

// The framework reads the maximum page size from the record's first two words.
struct GunwaleSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char ScreenPunchMode[32];
    float ScreenImageMargin;
    float ScreenPunchMargin;
    char ScreenBurnoutMode[32];
    float ScreenbolLeadingEdge;
    float ScreenbolTrailingEdge;
    char NX5CardSelection[32];
    char DischargeMode[32];
    int32_t sdpImageNegate;
    int32_t sdpPlateMode;
    char ScreenTailPunchMode[32];
    float ScreenTailImageMargin;
    float ScreenTailPunchMargin;
    char setupText[256];            // the hidden text item (255 bytes)
    char VovaMuxString[32];         // no template item names it
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(GunwaleSettings, ScreenBurnoutMode) == 48);
static_assert(offsetof(GunwaleSettings, NX5CardSelection) == 88);
static_assert(offsetof(GunwaleSettings, sdpImageNegate) == 152);
static_assert(offsetof(GunwaleSettings, ScreenTailPunchMode) == 160);
static_assert(offsetof(GunwaleSettings, setupText) == 200);
static_assert(offsetof(GunwaleSettings, VovaMuxString) == 456);
static_assert(offsetof(GunwaleSettings, tail) == 488);
static_assert(sizeof(GunwaleSettings) == 636);

inline constexpr uint32_t GUNWALE_DIALOG_ID = 1;
inline constexpr uint32_t GUNWALE_TEMPLATE_ID = 2800;
inline constexpr uint32_t PUNCH_MODE_LIST_ID = 1;
inline constexpr uint32_t BURNOUT_MODE_LIST_ID = 4;
inline constexpr uint32_t BOARD_LIST_ID = 7;
inline constexpr uint32_t DISCHARGE_MODE_LIST_ID = 8;
inline constexpr uint32_t TAIL_PUNCH_MODE_LIST_ID = 11;
inline constexpr size_t GUNWALE_ITEM_COUNT = 16;

// The first entry of the mode lists: the recorder keeps its own setting.
inline constexpr const char* USE_RECORDER_SETTING = "Use Recorder Setting";

std::span<const plugin::dictstruction> SettingsItems();
const GunwaleSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
void SetBoardNames();
// The board selection is disabled while fewer than two boards are known.
void AdjustDoobris(plugin::Doobri* objects, uint32_t count, const plugin::deviceCapabilities& type);

GunwaleSettings PageSettings();

}  // namespace vq::gunwale
