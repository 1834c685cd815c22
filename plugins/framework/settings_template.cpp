/*
 * Answers the host's queries about a plug-in's settings record, dialogs and option strings from
 * the tables of ThisDeviceModule. Settings queries come in pairs: one call reports a size, the
 * other fills a buffer of that size. Dialogs work alike, with OPGetDlgDefn giving the object count
 * and OPGetDoobris copying the objects. The template describes the module's own items followed by
 * a common tail, and FillDefaultSettings produces the matching record.
 */
#include "plugins/framework/settings_template.h"

#include <algorithm>
#include <cstring>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/framework_state.h"

namespace vq::plugin {

namespace {

constexpr uint32_t LOG_SETTINGS = 4;
constexpr int32_t INT_MAX_VALUE = 2147483647;
// Lets text1 and text2 of an item point at an empty string instead of being null.
const char kEmpty[] = "";

dictstruction Item(uint32_t type, const char* name, uint32_t offset, uint32_t size, int32_t minimum,
                   int32_t maximum)
{
    dictstruction item{};
    item.type = type;
    item.text1 = kEmpty;
    item.text2 = kEmpty;
    item.name = name;
    item.offset = offset;
    item.size = size;
    item.minimum = minimum;
    item.maximum = maximum;
    return item;
}

// The device part a dialog query names: refused unless its kind is above 0 and it
// carries a capability record.
bool DeviceUsable(const DeviceDescription* device)
{
    // Must pass before FindDialog is called, which dereferences the capabilities without a test of
    // its own.
    return device && device->level > 0 && device->capabilities;
}

const DialogDefinition* FindDialog(uint32_t dialogId, const DeviceDescription* device)
{
    // A module with its own chooser decides alone: when it returns null, the dialog table is not
    // searched as a fallback.
    if (const auto choose = ThisDeviceModule().DialogFor)
        return choose(dialogId, *device->capabilities);
    for (const DialogDefinition& dialog : ThisDeviceModule().dialogs)
        if (dialog.dialogId == dialogId)
            return &dialog;
    return nullptr;
}

}  // namespace

// Offsets count from the start of the whole record: with the tail at 100, a field 16 bytes into it
// is listed at 116. They come from offsetof, so they follow the struct, but the byte sizes of the
// strings are written out and must be kept equal to its arrays.
std::vector<dictstruction> CommonTailItems(uint32_t tailOffset)
{
    using T = PluginSettingsTail;
    auto at = [tailOffset](size_t offset) { return static_cast<uint32_t>(tailOffset + offset); };
    return {
        Item(DICT_TYPE_INTEGER, "/XSteermanJobID", at(offsetof(T, XSteermanJobID)), 0, 0, INT_MAX_VALUE),
        Item(DICT_TYPE_INTEGER, "/XSpareOne", at(offsetof(T, XSpareOne)), 0, 0, INT_MAX_VALUE),
        Item(DICT_TYPE_INTEGER, "/XSpareTwo", at(offsetof(T, XSpareTwo)), 0, 0, INT_MAX_VALUE),
        Item(DICT_TYPE_INTEGER, "/XSpareThree", at(offsetof(T, XSpareThree)), 0, 0, INT_MAX_VALUE),
        Item(DICT_TYPE_INTEGER, "/XSpareFour", at(offsetof(T, XSpareFour)), 0, 0, INT_MAX_VALUE),
        Item(DICT_TYPE_BYTES, "/XSteermanPipeName", at(offsetof(T, XSteermanPipeName)), 64, 0, 0),
        Item(DICT_TYPE_BYTES, "/XSpareStringOne", at(offsetof(T, XSpareStringOne)), 32, 0, 0),
        Item(DICT_TYPE_BYTES, "/XSpareStringTwo", at(offsetof(T, XSpareStringTwo)), 32, 0, 0),
    };
}

const std::vector<dictstruction>& ModuleTemplate()
{
    // Built on the first call and kept for the life of the module, so the pointers from data()
    // stay valid and both template queries see the same list.
    static const std::vector<dictstruction> items = [] {
        const DeviceModule& module = ThisDeviceModule();
        std::vector<dictstruction> all(module.settingsItems.begin(), module.settingsItems.end());
        const std::vector<dictstruction> tail = CommonTailItems(module.tailOffset);
        all.insert(all.end(), tail.begin(), tail.end());
        // The zeroed item marks the end of the list; the callers pass on just a pointer, without a
        // count.
        all.push_back(dictstruction{});
        return all;
    }();
    return items;
}

// `record` must have room for settingsSize bytes. It is built in layers: zeros, then the module's
// defaults, then a cleared tail.
void FillDefaultSettings(void* record)
{
    const DeviceModule& module = ThisDeviceModule();
    auto* out = static_cast<uint8_t*>(record);
    std::memset(out, 0, module.settingsSize);
    const FrameworkState& state = Framework();
    const void* defaults = module.defaultSettings;
    // A module with this function replaces the fixed defaults, chosen by the selected device's
    // type or by defaultType when none is selected. If it returns null the record stays zeroed.
    if (module.DefaultSettingsFor)
        defaults = module.DefaultSettingsFor(state.deviceSelected ? state.selected.deviceFlags[1] : module.defaultType);
    if (defaults)
        std::memcpy(out, defaults, module.settingsSize);
    // Runs after the copy, so tail values in the defaults do not reach the record. The test keeps
    // the clearing inside records too short for the tail.
    if (module.tailOffset + SETTINGS_TAIL_SIZE <= module.settingsSize)
        std::memset(out + module.tailOffset, 0, SETTINGS_TAIL_SIZE);
}

int16_t OPCbStioTmpl(StioParams* params)
{
    DebugPrint(LOG_SETTINGS, "OPCbStioTmpl\r\n");
    if (!params || !params->buffer)
        return PLUGIN_NOT_HANDLED;
    // The size comes from the same list that OPGetStioTempl flattens, so the two answers agree. It
    // is copied as four bytes, which puts no demand on the buffer's alignment.
    const uint32_t size = StioTemplateSize(ModuleTemplate().data());
    std::memcpy(params->buffer, &size, sizeof size);
    return PLUGIN_HANDLED;
}

int16_t OPGetStioTempl(StioParams* params)
{
    DebugPrint(LOG_SETTINGS, "OPGetStioTempl\r\n");
    if (!params || FlattenStioTemplate(params->buffer, ModuleTemplate().data()) != 0)
        return PLUGIN_NOT_HANDLED;
    return PLUGIN_HANDLED;
}

int16_t OPCbStioData(StioParams* params)
{
    DebugPrint(LOG_SETTINGS, "OPCbStioData\r\n");
    if (!params || !params->buffer)
        return PLUGIN_NOT_HANDLED;
    // The same number FillDefaultSettings writes, so a buffer of this size is enough for
    // OPGetStioData.
    const uint32_t size = ThisDeviceModule().settingsSize;
    std::memcpy(params->buffer, &size, sizeof size);
    return PLUGIN_HANDLED;
}

int16_t OPGetStioData(StioParams* params)
{
    DebugPrint(LOG_SETTINGS, "OPGetStioData\r\n");
    if (!params || !params->buffer)
        return PLUGIN_NOT_HANDLED;
    FillDefaultSettings(params->buffer);
    return PLUGIN_HANDLED;
}

int16_t OPGetDlgDefn(DialogDefnParams* params)
{
    DebugPrint(LOG_SETTINGS, "OPGetDlgDefn\r\n");
    if (!params || !DeviceUsable(params->device))
        return PLUGIN_NOT_HANDLED;
    params->outWord = params->kind;
    const DialogDefinition* dialog = FindDialog(params->kind, params->device);
    // An unknown dialog is still handled, with a count and template id of 0; only an unusable
    // device or null parameters are turned down.
    params->count = dialog ? static_cast<uint32_t>(dialog->objects.size()) : 0;
    params->templateId = dialog ? dialog->templateId : 0;
    return PLUGIN_HANDLED;
}

int16_t OPGetDoobris(DoobrisParams* params)
{
    DebugPrint(LOG_SETTINGS, "OPGetDoobris\r\n");
    if (!params || !DeviceUsable(params->device))
        return PLUGIN_NOT_HANDLED;
    const DialogDefinition* dialog = FindDialog(params->outWord, params->device);
    // Comes before the test of `objects`, so a caller told of 0 objects may pass a null array.
    if (!dialog || dialog->objects.empty())
        return PLUGIN_HANDLED;
    if (!params->objects)
        return PLUGIN_NOT_HANDLED;
    const auto count = static_cast<uint32_t>(dialog->objects.size());
    // No capacity is passed in, so the array must have room for the count that OPGetDlgDefn
    // reported.
    std::copy(dialog->objects.begin(), dialog->objects.end(), params->objects);
    // Works on the caller's copy, after it is filled, so the module's own table is not changed.
    if (const auto adjust = ThisDeviceModule().AdjustDoobris)
        adjust(params->objects, count, *params->device->capabilities);
    return PLUGIN_HANDLED;
}

int16_t GetOptionString(PluginStringQuery* query)
{
    if (!query || !query->buffer)
        return PLUGIN_NOT_HANDLED;
    for (const OptionList& list : ThisDeviceModule().optionLists) {
        if (list.listId != query->listId)
            continue;
        // The first list with the wanted id settles the answer; an index past its end is not
        // looked up in later lists.
        if (query->index >= list.strings.size())
            return PLUGIN_NOT_HANDLED;
        const char* text = list.strings[query->index];
        const size_t length = std::strlen(text);
        // `>=` keeps room for the terminator: a text of 7 characters needs a size of 8. A text
        // that does not fit is refused whole and the buffer stays untouched.
        if (length >= query->size)
            return PLUGIN_NOT_HANDLED;
        std::memcpy(query->buffer, text, length + 1);
        return PLUGIN_HANDLED;
    }
    return PLUGIN_NOT_HANDLED;
}

// Returns the first entry's dialog with this id, or null when the module lists none; the
// templateId of 0 that OPGetDlgDefn reports for an unknown dialog is searched like other ids.
const PluginDialogTemplate* FindDialogTemplate(uint32_t templateId)
{
    for (const DialogTemplateEntry& entry : ThisDeviceModule().dialogTemplates)
        if (entry.templateId == templateId)
            return entry.dialog;
    return nullptr;
}

}  // namespace vq::plugin
