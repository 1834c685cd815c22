// mizzen's settings record (320 bytes, the common tail at 172), its template items and
// defaults, the punch lists and the settings dialogs (device type 8's shows the debug values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::mizzen {

// The framework reads the maximum page size from the record's first two words.
struct MizzenSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char HeadPunch[32];
    float HeadPunchOffset;
    char TailPunch[32];
    float TailPunchOffset;
    int32_t HalfY;
    int32_t QualityY;
    int32_t PlateNegate;
    float PlateLeader;
    float PlateLength;
    float PlateTrailer;
    float DebugValue[9];
    char DriverName[32];
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(MizzenSettings, HeadPunch) == 8);
static_assert(offsetof(MizzenSettings, TailPunch) == 44);
static_assert(offsetof(MizzenSettings, HalfY) == 80);
static_assert(offsetof(MizzenSettings, PlateLeader) == 92);
static_assert(offsetof(MizzenSettings, DebugValue) == 104);
static_assert(offsetof(MizzenSettings, DriverName) == 140);
static_assert(offsetof(MizzenSettings, tail) == 172);
static_assert(sizeof(MizzenSettings) == 320);

inline constexpr uint32_t HEAD_PUNCH_LIST_ID = 1;
inline constexpr uint32_t TAIL_PUNCH_LIST_ID = 3;
inline constexpr uint32_t MIZZEN_DIALOG_ID = 1;
inline constexpr uint32_t MIZZEN_TEMPLATE_ID = 3700;
inline constexpr uint32_t DEBUG_TEMPLATE_ID = 3730;
inline constexpr uint32_t DEBUG_DEVICE_TYPE = 8;
inline constexpr size_t MIZZEN_ITEM_COUNT = 22;

std::span<const plugin::dictstruction> SettingsItems();
const MizzenSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
const plugin::DialogDefinition* DialogFor(uint32_t dialogKind, const plugin::deviceCapabilities& type);
std::span<const plugin::OptionList> OptionLists();
// The punch objects are hidden unless the recorder has a punch unit.
void SetPunchUnit(bool present);
void AdjustDoobris(plugin::Doobri* objects, uint32_t count, const plugin::deviceCapabilities& type);

MizzenSettings PageSettings();

}  // namespace vq::mizzen
