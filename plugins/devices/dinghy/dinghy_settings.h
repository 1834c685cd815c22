// dinghy's settings record (316 bytes, the common tail at 168), template items, defaults,
// dialog and option lists (imposition mode, media thickness, media).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::dinghy {

struct DinghySettings {
    int32_t maxPageWidth;   // points; 0: the device's
    int32_t maxPageLength;
    int32_t VovaJobGetAhead;
    // Kept in the record; the set-up takes the feed and offsets from the page parameters.
    int32_t VovaFeedFudgeFactor;
    int32_t SlowScanOffset;
    int32_t FastScanOffset;
    int32_t VovaImposePages;
    int32_t VovaEnablePunches;
    char XImpositionMode[32];
    int32_t XFastEject;
    char DriverName[32];
    char XMediaThickness[32];
    char XMediaSelection[32];
    int32_t XNoInterleaf;
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(DinghySettings, VovaJobGetAhead) == 8);
static_assert(offsetof(DinghySettings, XImpositionMode) == 32);
static_assert(offsetof(DinghySettings, XFastEject) == 64);
static_assert(offsetof(DinghySettings, DriverName) == 68);
static_assert(offsetof(DinghySettings, XMediaThickness) == 100);
static_assert(offsetof(DinghySettings, XMediaSelection) == 132);
static_assert(offsetof(DinghySettings, XNoInterleaf) == 164);
static_assert(offsetof(DinghySettings, tail) == 168);
static_assert(sizeof(DinghySettings) == 316);

inline constexpr uint32_t DINGHY_DIALOG_ID = 1;
inline constexpr uint32_t DINGHY_TEMPLATE_ID = 2400;
inline constexpr uint32_t IMPOSITION_LIST_ID = 2;
inline constexpr uint32_t THICKNESS_LIST_ID = 5;
inline constexpr uint32_t MEDIA_LIST_ID = 6;

std::span<const plugin::dictstruction> SettingsItems();
const DinghySettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
DinghySettings PageSettings();

// IssueRecorderSetup's mode for "/XImpositionMode": 1 slow scan, 2 fast scan, 0 none.
int32_t ImpositionMode(const DinghySettings& s);

}  // namespace vq::dinghy
