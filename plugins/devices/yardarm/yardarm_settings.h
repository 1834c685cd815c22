// yardarm's settings record (212 bytes: its fields, the common tail at 64), template items,
// defaults and dialog, and the media list the recorder gives (option list 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::yardarm {

struct YardarmSettings {
    char OpegszMediaSelection[32];
    int32_t VovaJobGetAhead;
    int32_t OpegminimumFilmFeed;  // millimetres
    int32_t VovaEnablePunches;
    int32_t VovaEnablePunchCentering;
    int32_t OpegfsPivotPosition;  // micrometres
    int32_t OpegssPivotPosition;
    int32_t VovaMaxPageWidth;     // points
    int32_t VovaMaxPageDepth;
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(YardarmSettings, VovaJobGetAhead) == 32);
static_assert(offsetof(YardarmSettings, OpegfsPivotPosition) == 48);
static_assert(offsetof(YardarmSettings, VovaMaxPageWidth) == 56);
static_assert(offsetof(YardarmSettings, tail) == 64);
static_assert(sizeof(YardarmSettings) == 212);

inline constexpr uint32_t YARDARM_DIALOG_ID = 1;
inline constexpr uint32_t YARDARM_TEMPLATE_ID = 4300;
inline constexpr uint32_t MEDIA_LIST_ID = 1;
inline constexpr const char* NO_MEDIA = "Please Choose Media";

std::span<const plugin::dictstruction> SettingsItems();
const YardarmSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
YardarmSettings PageSettings();

// One media of the recorder's list (mode page 0x21).
struct MediaEntry {
    uint32_t supply = 0;  // in the recorder's units times its divisor
    std::string name;
    uint8_t id = 0;
};
inline constexpr size_t MEDIA_MAX = 8;
inline constexpr size_t MEDIA_ENTRY_SIZE = 26;
inline constexpr size_t MEDIA_TEXT_SIZE = 32;

// The entries of a page 0x21 as GetModePage returns it: those whose first byte lies within
// the page length and the buffer, at most MEDIA_MAX.
std::vector<MediaEntry> DecodeMediaPage(std::span<const uint8_t> page);
// The module's media list and option list 1 ("%d.%s", id and name).
const std::vector<MediaEntry>& Media();
void SetMedia(std::vector<MediaEntry> media);
// Refreshes the supply values from a later read, in page order; an empty list (none read at
// the start) is filled from it.
void RefreshSupply(const std::vector<MediaEntry>& media);

// The media entry a selection text names ("<digit>.<name>", digit 1 to 8); -1 for none.
int MediaIndex(std::string_view selection);
// The name sent to the recorder: the selection from its third character on.
std::string MediaName(std::string_view selection);

}  // namespace vq::yardarm
