// tiderow's settings record (396 bytes, the common tail at 248), its template items and
// defaults, the option lists (boards, cassettes, virtual magazines, exposure modes, SDP
// modes), the settings dialog with its states by device type, and the device menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::tiderow {

// The framework reads the maximum page size from the record's first two words.
struct TiderowSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char VovaMuxString[32];
    char VovaNX5CardSelection[32];
    char VovaCassetteSelection[32];
    char VovaVirtualSelection[32];
    int32_t VovaSetExposureMode;
    char VovaExposureMode[64];
    char Opegsz2600Mode[32];
    int32_t OpegbPreLoad;
    int32_t OpegvMgzn;
    int32_t OpegbFineScreenMode;
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(TiderowSettings, VovaCassetteSelection) == 72);
static_assert(offsetof(TiderowSettings, VovaSetExposureMode) == 136);
static_assert(offsetof(TiderowSettings, Opegsz2600Mode) == 204);
static_assert(offsetof(TiderowSettings, OpegbFineScreenMode) == 244);
static_assert(offsetof(TiderowSettings, tail) == 248);
static_assert(sizeof(TiderowSettings) == 396);

inline constexpr uint32_t TIDEROW_DIALOG_ID = 1;
inline constexpr uint32_t TIDEROW_TEMPLATE_ID = 3000;
inline constexpr uint32_t BOARD_LIST_ID = 4;
inline constexpr uint32_t CASSETTE_LIST_ID = 5;
inline constexpr uint32_t MAGAZINE_LIST_ID = 6;
inline constexpr uint32_t EXPOSURE_LIST_ID = 8;
inline constexpr uint32_t SDP_MODE_LIST_ID = 12;
inline constexpr size_t TIDEROW_ITEM_COUNT = 12;
// Names a recorder keeps besides "Automatic selection".
inline constexpr size_t MAX_MAGAZINES = 47;
inline constexpr size_t DEFAULT_MAGAZINES = 15;

enum ExposureMode : int32_t { EXPOSURE_NORMAL = 0, EXPOSURE_DISCHARGE = 1, EXPOSURE_PRELOAD = 2 };

std::span<const plugin::dictstruction> SettingsItems();
const TiderowSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
void SetBoardNames();
void AdjustDoobris(plugin::Doobri* objects, uint32_t count, const plugin::deviceCapabilities& type);
void GetMenuOption(plugin::PluginMenuOptionQuery* query);

// The virtual magazine names of list 6 after "Automatic selection": the recorder's (at
// most 47) or, for none, "Virtual Magazine #1" to "#15".
void SetMagazineNames(const std::vector<std::string>& names);

// Positions in the lists, 0 ("Automatic selection", "Normal") for a text not listed.
int32_t CassetteIndex(const TiderowSettings& settings);
int32_t MagazineIndex(const TiderowSettings& settings);
int32_t ExposureModeIndex(const TiderowSettings& settings);

TiderowSettings PageSettings();

}  // namespace vq::tiderow
