// The settings template (dictstruction items naming every field of the settings
// record), its flattened transfer form, the default record, the dialog definitions and
// option strings: the answers of selectors 21 to 27.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

// Size of the common tail every settings record holds.
inline constexpr uint32_t SETTINGS_TAIL_SIZE = sizeof(PluginSettingsTail);

// Bytes of the flattened template: the items with their type-0 end item, one zero byte
// and the names with their terminators. 0 for an empty template.
uint32_t StioTemplateSize(const dictstruction* items);
// Writes the flattened template into `buffer` (StioTemplateSize bytes) with every
// pointer rewritten into the buffer. -1 for an empty template, else 0.
int FlattenStioTemplate(void* buffer, const dictstruction* items);

// The common tail's items for a tail at `tailOffset`, in template order.
std::vector<dictstruction> CommonTailItems(uint32_t tailOffset);
// A module's whole template: its own items, the common tail, the end item.
const std::vector<dictstruction>& ModuleTemplate();

// Writes the module's default record (settingsSize bytes) with the tail's defaults.
void FillDefaultSettings(void* record);

// Selector handlers.
int16_t OPCbStioTmpl(StioParams* params);
int16_t OPGetStioTempl(StioParams* params);
int16_t OPCbStioData(StioParams* params);
int16_t OPGetStioData(StioParams* params);
int16_t OPGetDlgDefn(DialogDefnParams* params);
int16_t OPGetDoobris(DoobrisParams* params);
int16_t GetOptionString(PluginStringQuery* query);

// The template a module exports for a template id; null when it has none.
const PluginDialogTemplate* FindDialogTemplate(uint32_t templateId);

}  // namespace vq::plugin
