// wherry's settings record (636 bytes, the common tail at 488), its template items and
// defaults, the option lists with the codes the recorder is sent, and the settings dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::wherry {

// The framework reads the maximum page size from the record's first two words.
struct WherrySettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char ScreenPunchMode[32];
    float ScreenImageMargin;
    float ScreenPunchMargin;
    char ScreenBurnoutMode[32];
    float ScreenbolLeadingEdge;
    float ScreenbolTrailingEdge;
    char ScreenCutlineMode[32];
    float ScreenclLength;
    char DriverName[32];
    char PosMode[32];
    float BlankSize;
    char DischargeMode[32];
    int32_t sdpImageNegate;
    int32_t sdpPlateMode;
    char setupText[256];            // the hidden text item (255 bytes)
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(WherrySettings, ScreenPunchMode) == 8);
static_assert(offsetof(WherrySettings, ScreenBurnoutMode) == 48);
static_assert(offsetof(WherrySettings, ScreenCutlineMode) == 88);
static_assert(offsetof(WherrySettings, DriverName) == 124);
static_assert(offsetof(WherrySettings, BlankSize) == 188);
static_assert(offsetof(WherrySettings, sdpImageNegate) == 224);
static_assert(offsetof(WherrySettings, setupText) == 232);
static_assert(offsetof(WherrySettings, tail) == 488);
static_assert(sizeof(WherrySettings) == 636);

inline constexpr uint32_t WHERRY_DIALOG_ID = 1;
inline constexpr uint32_t WHERRY_TEMPLATE_ID = 2800;
inline constexpr uint32_t PUNCH_LIST_ID = 1;
inline constexpr uint32_t BURNOUT_LIST_ID = 4;
inline constexpr uint32_t CUTLINE_LIST_ID = 7;
inline constexpr uint32_t RECORDER_LIST_ID = 9;
inline constexpr uint32_t POSITION_LIST_ID = 10;
inline constexpr uint32_t DISCHARGE_LIST_ID = 12;
inline constexpr size_t WHERRY_ITEM_COUNT = 17;

inline constexpr const char* USE_RECORDER_SETTING = "Use Recorder Setting";

std::span<const plugin::dictstruction> SettingsItems();
const WherrySettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
// The recorder list follows the printers the framework found.
void SetRecorderCount(int count);
// The punch objects are hidden when the only recorder has no punch unit.
void SetPunchHidden(bool hidden);
void AdjustDoobris(plugin::Doobri* objects, uint32_t count, const plugin::deviceCapabilities& type);

// The codes sent for a list's text (case ignored); a text in no entry gets the row's last code.
uint8_t PunchCode(std::string_view text);
uint8_t BurnoutCode(std::string_view text);
uint8_t CutlineCode(std::string_view text);
uint8_t PositionCode(std::string_view text);
uint8_t DischargeCode(std::string_view text);

WherrySettings PageSettings();

}  // namespace vq::wherry
