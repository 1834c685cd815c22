// oriel's settings record (796 bytes, the common tail at 648), its template items, the two
// default records, the option lists (zone counts and the loaded bias curves) and the two
// settings dialogs (4200; 4400 with ink keys and bias curves for the QuickMaster DI).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::oriel {

inline constexpr size_t CURVE_SETTING_COUNT = 8;

struct OrielSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char VovaDestinationFolder[256];
    int32_t OpegbmpMake;
    int32_t OpegbmpMakeTimeout;
    int32_t VovaSpotColor[4];
    int32_t OpegbMakeInkKeys;
    char OpegnumZones[32];
    // cyan, magenta, yellow, black, spot 1 to 4
    char BiasCurve[CURVE_SETTING_COUNT][32];
    int32_t OpegbForce8Dot3;
    uint8_t reserved[64];
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(OrielSettings, OpegbmpMake) == 264);
static_assert(offsetof(OrielSettings, VovaSpotColor) == 272);
static_assert(offsetof(OrielSettings, OpegbMakeInkKeys) == 288);
static_assert(offsetof(OrielSettings, OpegnumZones) == 292);
static_assert(offsetof(OrielSettings, BiasCurve) == 324);
static_assert(offsetof(OrielSettings, OpegbForce8Dot3) == 580);
static_assert(offsetof(OrielSettings, tail) == 648);
static_assert(sizeof(OrielSettings) == 796);

inline constexpr uint32_t DIALOG_PLAIN = 4200;
inline constexpr uint32_t DIALOG_INK_KEYS = 4400;
inline constexpr uint32_t ZONES_LIST_ID = 11;
inline constexpr uint32_t FIRST_CURVE_LIST_ID = 12;
// The spot colour edits and the buttons that open the colour chooser for them.
inline constexpr uint32_t FIRST_SPOT_EDIT = 393;
inline constexpr uint32_t FIRST_SPOT_BUTTON = 389;

std::span<const plugin::dictstruction> SettingsItems();
// Default A (every type but the QuickMaster DI) and B.
const OrielSettings& DefaultsA();
const OrielSettings& DefaultsB();
const void* DefaultSettingsFor(uint32_t typeIndex);
const plugin::DialogDefinition* DialogFor(uint32_t dialogKind, const plugin::deviceCapabilities& type);
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
// Lists 12 to 19 show these names (ending with "").
void SetCurveNames(std::span<const char* const> names);

OrielSettings PageSettings();

}  // namespace vq::oriel
