// lanyard's settings record (284 bytes: its fields, the common tail at 124, three device
// fields behind it), template items, defaults, the bay and media lists and the dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "plugins/devices/lanyard/lanyard_monitor.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::lanyard {

struct LanyardSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    float GripperMargin;
    float PlateThickness;
    char MediaName[32];
    char Bay[32];
    int32_t bSend23Parm;
    int32_t parm23Value;    // kept, never sent
    int32_t bDisablePrePick;
    char DriverName[32];
    plugin::PluginSettingsTail tail;
    int32_t bRotate;
    int32_t bPunch;
    int32_t nPunchOpt;
};
static_assert(offsetof(LanyardSettings, GripperMargin) == 8);
static_assert(offsetof(LanyardSettings, MediaName) == 16);
static_assert(offsetof(LanyardSettings, Bay) == 48);
static_assert(offsetof(LanyardSettings, bSend23Parm) == 80);
static_assert(offsetof(LanyardSettings, DriverName) == 92);
static_assert(offsetof(LanyardSettings, tail) == 124);
static_assert(offsetof(LanyardSettings, bRotate) == 272);
static_assert(sizeof(LanyardSettings) == 284);

inline constexpr uint32_t LANYARD_DIALOG_ID = 1;
inline constexpr uint32_t LANYARD_TEMPLATE_ID = 4000;
inline constexpr uint32_t MEDIA_LIST_ID = 3;
inline constexpr uint32_t BAY_LIST_ID = 4;
inline constexpr size_t LANYARD_ITEM_COUNT = 13;
inline constexpr const char* MANUAL_BAY = "Manual Load Platesetter";

std::span<const plugin::dictstruction> SettingsItems();
const LanyardSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();

// The monitor's lists, read at initialisation: the media names become list 3.
struct MonitorLists {
    std::vector<int32_t> resolutions;
    std::vector<MediaEntry> media;
};
MonitorLists& Lists();
void SetMediaList(std::vector<MediaEntry> media);

// The bay number the commands carry: the list position minus one, 0 for the manual load
// (and for a bay not in the list).
int32_t BayNumber(std::string_view bay);
// The media's 1-based position in the monitor's list and its value; 0 and 0 when absent.
int32_t MediaNumber(std::string_view media);
uint32_t MediaValue(std::string_view media);

LanyardSettings PageSettings();

}  // namespace vq::lanyard
