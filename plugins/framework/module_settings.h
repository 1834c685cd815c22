// What a device module's settings tables are made from: template items, the page's copy of
// the record, the board list with the default board, and a settings dialog laid out in
// columns from the items it shows.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

constexpr dictstruction SettingsItem(uint32_t type, const char* name, uint32_t offset, uint32_t size,
                                     int32_t minimum, int32_t maximum)
{
    dictstruction item{};
    item.type = type;
    item.text1 = "";
    item.text2 = "";
    item.name = name;
    item.offset = offset;
    item.size = size;
    item.minimum = minimum;
    item.maximum = maximum;
    return item;
}

// The items of a record type R whose fields are named as their keys without the slash.
#define VQ_INT_ITEM(R, field, minimum, maximum) \
    ::vq::plugin::SettingsItem(::vq::plugin::DICT_TYPE_INTEGER, "/" #field, offsetof(R, field), 0, minimum, maximum)
#define VQ_REAL_ITEM(R, field, minimum, maximum) \
    ::vq::plugin::SettingsItem(::vq::plugin::DICT_TYPE_FLOAT, "/" #field, offsetof(R, field), 0, minimum, maximum)
#define VQ_SWITCH_ITEM(R, field) \
    ::vq::plugin::SettingsItem(::vq::plugin::DICT_TYPE_BOOLEAN, "/" #field, offsetof(R, field), 0, 0, 1)
#define VQ_TEXT_ITEM(R, field) \
    ::vq::plugin::SettingsItem(::vq::plugin::DICT_TYPE_BYTES, "/" #field, offsetof(R, field), sizeof(R::field), 0, 0)

// The page's settings as a record: the copy the page brought, defaults where it is short.
template <class Record>
Record PageSettingsCopy(const Record& defaults)
{
    Record s = defaults;
    const std::vector<uint8_t>& copy = Framework().settings;
    if (!copy.empty())
        std::memcpy(&s, copy.data(), std::min(copy.size(), sizeof s));
    return s;
}

// The names of the boards the framework listed, as an option list ending in "".
class BoardNames {
public:
    // Takes the framework's list; writes the last board's name into `field` (the default
    // record's board selection).
    void Refresh(char* field, size_t size);
    std::span<const char* const> List() const { return list_; }

private:
    std::array<std::string, MAX_BOARDS> names_;
    std::array<const char*, MAX_BOARDS + 1> list_ = {"", "", "", "", ""};
};

// One object of a settings dialog: a template item, its caption and its option list (0:
// none; a list is shown as a drop-down list).
struct DialogField {
    uint32_t item;
    const char* caption;
    uint32_t listId;
};

// A dialog laid out in columns of `rows`: a switch is one check box, anything else a label
// and a control; the value control of item i is 1000 + 2i, its label 1001 + 2i. `extra`
// items (a picture, say) keep their places, and the dialog grows to hold them.
struct SettingsDialog {
    std::vector<Doobri> objects;
    std::vector<PluginDialogItem> items;
    PluginDialogTemplate dialog{};
};
void LayOutSettingsDialog(SettingsDialog& out, const char* title, std::span<const dictstruction> items,
                          std::span<const DialogField> fields, uint32_t rows,
                          std::span<const PluginDialogItem> extra = {});

// A module's one settings dialog, laid out once, with the template and definition entries
// the framework lists it by.
class ModuleDialog {
public:
    ModuleDialog(const char* title, std::span<const dictstruction> items, std::span<const DialogField> fields,
                 uint32_t rows, uint32_t dialogId, uint32_t templateId, std::span<const PluginDialogItem> extra = {});
    ModuleDialog(const ModuleDialog&) = delete;
    ModuleDialog& operator=(const ModuleDialog&) = delete;

    std::span<const DialogDefinition> Definitions() const { return definitions_; }
    std::span<const DialogTemplateEntry> Templates() const { return templates_; }

private:
    SettingsDialog layout_;
    std::array<DialogTemplateEntry, 1> templates_{};
    std::array<DialogDefinition, 1> definitions_{};
};

}  // namespace vq::plugin
