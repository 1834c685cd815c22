// The page store's entry point: the selectors it answers and nothing else.
#include <cstring>

#include "plugins/framework/message_text.h"
#include "plugins/framework/plugin_protocol.h"
#include "plugins/sheetbank/page_life.h"
#include "plugins/sheetbank/store_instance.h"
#include "plugins/sheetbank/store_settings.h"

namespace {

using namespace vq::plugin;
using namespace vq::sheetbank;

// Copied out whole for SELECTOR_PLUGIN_GUID, so the caller's buffer must have room for all of it.
constexpr PluginGUID kIdentity = {
    {0x5e, 0x1b, 0x0a, 0x6c, 0x39, 0x4f, 0x4d, 0x2a, 0x9b, 0x71, 0x0e, 0x53, 0x68, 0x62, 0x6b, 0x01}};
// PLUGIN consults this list before its switches, so a new case there stays unreachable until its
// selector is added here too.
constexpr int16_t kSupported[] = {0,  2,  3,  4,  5,  6,  8,  10, 11, 12, 13, 14, 20, 21, 22,
                                  23, 24, 25, 26, 27, 41, 44, 46, 47, 48, SELECTOR_PLUGIN_GUID};

// The parameter is wider than the table's 16-bit entries so that a queried number is compared
// whole: 65538 matches nothing, where cut to 16 bits it would pass for 2.
bool supported(int64_t selector)
{
    for (int16_t s : kSupported)
        if (s == selector)
            return true;
    return false;
}

// The settings dialog (template 108) the harness builds from this description.
const PluginDialogItem kSettingsItems[] = {
    {0, DIALOG_GROUP_BOX, "sheetbank Folder", 7, 7, 246, 30, 0, 0},
    {1002, DIALOG_EDIT, "", 14, 18, 170, 12, 0, 0},
    {1001, DIALOG_PUSH_BUTTON, "Browse...", 190, 17, 56, 14, 0, 0},
    {1007, DIALOG_STATIC_TEXT, "Name Mask:", 7, 45, 50, 8, 0, 0},
    {1003, DIALOG_EDIT, "", 60, 43, 120, 12, 0, 0},
    {1027, DIALOG_CHECK_BOX, "Use 8.3 Names", 184, 44, 74, 10, 0, 0},
    {0, DIALOG_GROUP_BOX, "High-Resolution Defaults", 7, 62, 246, 48, 0, 0},
    {0, DIALOG_STATIC_TEXT, "File format:", 14, 76, 50, 8, 0, 0},
    {1016, DIALOG_DROP_DOWN_LIST, "", 70, 74, 176, 60, 0, 0},
    {1013, DIALOG_STATIC_TEXT, "Compression:", 14, 93, 50, 8, 0, 0},
    {1009, DIALOG_DROP_DOWN_LIST, "", 70, 91, 176, 60, 0, 0},
    {0, DIALOG_GROUP_BOX, "View File Generation", 7, 116, 246, 64, 0, 0},
    {1025, DIALOG_STATIC_TEXT, "Type:", 14, 130, 50, 8, 0, 0},
    {1026, DIALOG_DROP_DOWN_LIST, "", 70, 128, 176, 60, 0, 0},
    {1029, DIALOG_STATIC_TEXT, "Resolution:", 14, 147, 50, 8, 0, 0},
    {1028, DIALOG_EDIT, "", 70, 145, 60, 12, DIALOG_STYLE_NUMBER, 0},
    {1066, DIALOG_STATIC_TEXT, "Quality:", 14, 164, 50, 8, 0, 0},
    {1031, DIALOG_DROP_DOWN_LIST, "", 70, 162, 176, 60, 0, 0},
    {DIALOG_ID_OK, DIALOG_PUSH_BUTTON, "OK", 146, 188, 50, 14, 0, 0},
    {DIALOG_ID_CANCEL, DIALOG_PUSH_BUTTON, "Cancel", 203, 188, 50, 14, 0, 0},
};
// The item count is taken from the array, so a control added to kSettingsItems needs no second
// edit here. Control numbers must stay in step with kDoobris and kOptionLists in
// store_settings.cpp, which refer to the same ones.
const PluginDialogTemplate kSettingsDialog = {"Default sheetbank Configuration", 260, 209, 8, nullptr,
                                              sizeof kSettingsItems / sizeof kSettingsItems[0], kSettingsItems};

// Null for a null context or an empty slot; PLUGIN relies on that to refuse page work.
StoreInstance* instance_of(PluginContext* context)
{
    return context ? static_cast<StoreInstance*>(context->pluginSlot) : nullptr;
}

}  // namespace

// Dispatches in two passes. The first switch answers selectors that need no instance, such as
// template and capability queries; the rest go on to the instance lookup and the second switch,
// which serves pages and jobs. The selector alone decides what type param is cast to, so caller
// and case must agree on it.
extern "C" int16_t PLUGIN(int16_t selector, PluginContext* context, void* param)
{
    if (!supported(selector) || !context)
        return PLUGIN_NOT_HANDLED;
    switch (selector) {
    case D_INITIALISE:
        return Initialise(context, static_cast<const InitialiseParams*>(param));
    case D_SELECTOR_SUPPORT: {
        const auto* query = static_cast<const SelectorSupportParams*>(param);
        return query && supported(query->selector) ? PLUGIN_HANDLED : PLUGIN_NOT_HANDLED;
    }
    case SELECTOR_PLUGIN_GUID:
        if (!param)
            return PLUGIN_NOT_HANDLED;
        std::memcpy(param, &kIdentity, sizeof kIdentity);
        return PLUGIN_HANDLED;
    case D_CAPABILITIES:
        return GetCapabilities(static_cast<CapabilitiesParams*>(param));
    case D_CBSTIOTEMPL:
        return GetTemplateSize(static_cast<StioParams*>(param));
    case D_CBSTIODATA:
        return GetSettingsSize(static_cast<StioParams*>(param));
    case D_GETSTIOTEMPL:
        return GetTemplate(static_cast<StioParams*>(param));
    case D_GETSTIODATA:
        return GetDefaultSettings(static_cast<StioParams*>(param));
    case D_GETDLGDEFN:
        return GetDialogDefinition(static_cast<DialogDefnParams*>(param));
    case D_GETDOOBRIS:
        return GetDialogObjects(static_cast<DoobrisParams*>(param));
    case D_GETSTRING:
        return GetOptionString(static_cast<PluginStringQuery*>(param));
    case D_GET_RASTER_FORMAT:
        return GetRasterFormat(static_cast<RasterFormatEnumParams*>(param));
    case D_WHICH_RASTER_FORMAT:
        return WhichRasterFormat(static_cast<WhichRasterFormatParams*>(param));
    case D_GET_FLAGS:
        if (!param)
            return PLUGIN_NOT_HANDLED;
        // Adds one bit and keeps those the caller has already set.
        static_cast<GetFlagsParams*>(param)->flags |= 1;
        return PLUGIN_HANDLED;
    case D_ERROR_ICON:
        if (!param)
            return PLUGIN_NOT_HANDLED;
        static_cast<ErrorIconParams*>(param)->icon = 103;
        return PLUGIN_HANDLED;
    // Not a refusal: a listed selector without a case above may still be served below, once the
    // instance is known.
    default:
        break;
    }

    StoreInstance* instance = instance_of(context);
    // Comes before the null check so that error text can be asked for without an instance;
    // ErrorText then receives null.
    if (selector == D_ERROR_TEXT)
        return ErrorText(instance, static_cast<ErrorTextParams*>(param));
    // Also before the check: shutdown counts as handled whether or not the slot holds an instance.
    if (selector == D_SHUTDOWN) {
        Shutdown(context);
        return PLUGIN_HANDLED;
    }
    if (!instance)
        return PLUGIN_NOT_HANDLED;
    switch (selector) {
    case D_OPEN:
        return OpenPage(instance);
    case D_OUTPUT:
        return OutputBand(instance, static_cast<const OutputParams*>(param));
    case D_IDLE:
        return Idle(instance);
    case D_CLOSE:
        return ClosePage(instance, static_cast<const CloseParams*>(param));
    case D_CLEAR_ERROR:
        // Resets the context's code and nothing in the instance, yet sits behind the null check:
        // without an instance the code stays as it was.
        context->errorCode = 0;
        return PLUGIN_HANDLED;
    case D_OPEN_ENDJOB:
        return OpenEndJob(instance);
    case D_CLOSE_ENDJOB:
        return CloseEndJob(instance);
    case D_LIB_SELECT:
        return FetchMessageText(instance->log, static_cast<LibSelectParams*>(param));
    case D_WAIT_ON_CLOSE:
        return WaitOnClose(instance, static_cast<WaitOnCloseParams*>(param));
    default:
        return PLUGIN_NOT_HANDLED;
    }
}

extern "C" const PluginDialogTemplate* PLUGIN_DIALOG_TEMPLATE(uint32_t templateId)
{
    // The same number as DIALOG_TEMPLATE_ID in store_settings.cpp, which GetDialogDefinition
    // reports; the two must change together.
    return templateId == 108 ? &kSettingsDialog : nullptr;
}
