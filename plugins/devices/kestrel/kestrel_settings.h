// kestrel's settings record (312 bytes, the common tail at 164), its template items and
// defaults, the option lists (boards, reference points with the punches the recorder has,
// media names), the settings dialog and the device menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::kestrel {

struct KestrelSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    char VovaNX5CardSelection[32];
    int32_t bPunchEnable[9];
    char szReferencePoint[32];
    int32_t bCenterOnReferencePoint;
    int32_t fsImageOffset;
    int32_t ssImageOffset;
    int32_t Opegfilter;
    int32_t Opegfocus;
    int32_t Opegbias;
    char szMediaSelection[32];
    plugin::PluginSettingsTail tail;
};
static_assert(offsetof(KestrelSettings, bPunchEnable) == 40);
static_assert(offsetof(KestrelSettings, szReferencePoint) == 76);
static_assert(offsetof(KestrelSettings, bCenterOnReferencePoint) == 108);
static_assert(offsetof(KestrelSettings, Opegfilter) == 120);
static_assert(offsetof(KestrelSettings, szMediaSelection) == 132);
static_assert(offsetof(KestrelSettings, tail) == 164);
static_assert(sizeof(KestrelSettings) == 312);

inline constexpr uint32_t KESTREL_DIALOG_ID = 1;
inline constexpr uint32_t KESTREL_TEMPLATE_ID = 4700;
inline constexpr uint32_t BOARD_LIST_ID = 3;
inline constexpr uint32_t REFERENCE_LIST_ID = 13;
inline constexpr uint32_t MEDIA_LIST_ID = 20;
inline constexpr size_t KESTREL_ITEM_COUNT = 20;
inline constexpr int32_t DEFAULT_FOCUS = 280;

std::span<const plugin::dictstruction> SettingsItems();
const KestrelSettings& DefaultSettings();
std::span<const plugin::DialogDefinition> Dialogs();
std::span<const plugin::DialogTemplateEntry> DialogTemplates();
std::span<const plugin::OptionList> OptionLists();
void SetBoardNames();
// Lists 13 and 20 from the module's tables: the punches present, the valid media names.
void RefreshTableLists();
// Shows the check box of each punch the recorder has, hides the others.
void AdjustDoobris(plugin::Doobri* objects, uint32_t count, const plugin::deviceCapabilities& type);
void GetMenuOption(plugin::PluginMenuOptionQuery* query);

KestrelSettings PageSettings();

}  // namespace vq::kestrel
