// The parts of a card device module that are the same for every card plug-in: opening the
// board's card (with or without its ports disabled), closing it, and a DeviceModule filled
// with those hooks over cardport for a module to complete with its tables and machines.
#pragma once

#include <cstddef>
#include <span>

#include "plugins/framework/device_module.h"

namespace vq::plugin {

// Opens the board's card: 0, or -1.
int OpenCardDevice(void* library, PluginContext* context, const devaccess::BoardEntry* board);
// Opens the board's card and disables its ports: 0, or -1 when the card does not open.
int OpenCardWithoutPorts(void* library, PluginContext* context, const devaccess::BoardEntry* board);
void CloseCardDevice(PluginContext* context);

// A module over cardport with the hooks above (OpenCardWithoutPorts), no reset, no
// shutdown work and no menu command.
DeviceModule CardDeviceModule();

// A card module's settings: the record type's template items and defaults, where its
// common tail and board selection sit, its dialog and its option lists.
template <class Record>
void SetCardSettings(DeviceModule& module, std::span<const dictstruction> items, const Record& defaults,
                     std::span<const DialogDefinition> dialogs, std::span<const DialogTemplateEntry> templates,
                     std::span<const OptionList> lists)
{
    module.settingsItems = items;
    module.defaultSettings = &defaults;
    module.settingsSize = sizeof(Record);
    module.tailOffset = offsetof(Record, tail);
    module.cardSelectionOffset = offsetof(Record, VovaNX5CardSelection);
    module.dialogs = dialogs;
    module.dialogTemplates = templates;
    module.optionLists = lists;
}

}  // namespace vq::plugin
