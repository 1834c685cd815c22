// PLUGIN: the one entry point of every output plug-in, and the dialog-template export.
#include <array>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_init.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/message_text.h"
#include "plugins/framework/page_output.h"
#include "plugins/framework/plugin_entry.h"
#include "plugins/framework/rip_pipe.h"
#include "plugins/framework/settings_template.h"

namespace vq::plugin {

namespace {

using Handler = int16_t (*)(PluginContext* context, void* param);
// Sets the size of the dispatch table. It must stay the highest selector given an entry, because
// the table's [] does not check its index.
constexpr int LAST_SELECTOR = SELECTOR_DEVICE_GUID;
using DispatchTable = std::array<Handler, LAST_SELECTOR + 1>;

// The cast is unchecked: the selector alone decides the type, so each table entry must name the
// struct the host passes for that selector. Null stays null.
template <typename T>
T* As(void* param)
{
    return static_cast<T*>(param);
}

// Declared ahead because Table() stores this handler, while the handler itself looks into Table().
int16_t OnSelectorSupport(PluginContext* context, void* param);

// Maps each selector to its handler. Entries not filled in stay null, which Dispatch and
// OnSelectorSupport both take as not handled.
const DispatchTable& Table()
{
    // Built once, on the first call. The module's answersGetFlags and DoMenuOption are read only
    // then, so a later change to whether they are set would go unnoticed.
    static const DispatchTable table = [] {
        const DeviceModule& module = ThisDeviceModule();
        DispatchTable t{};
        t[D_INITIALISE] = [](PluginContext* c, void* p) { return InitialisePlugin(c, As<InitialiseParams>(p)); };
        t[D_OPEN] = [](PluginContext* c, void*) { return OPOpen(c); };
        // Without parameters ringFull counts as 0. D_IDLE goes to the same function, so either
        // selector moves the page on.
        t[D_OUTPUT] = [](PluginContext* c, void* p) {
            return OPOutput(c, p ? As<OutputParams>(p)->ringFull : 0);
        };
        t[D_IDLE] = [](PluginContext* c, void* p) { return OPOutput(c, p ? As<IdleParams>(p)->ringFull : 0); };
        t[D_CLOSE] = [](PluginContext* c, void* p) { return OPClose(c, As<CloseParams>(p)); };
        t[D_SHUTDOWN] = [](PluginContext* c, void*) { return ShutdownPlugin(c); };
        t[D_CLEAR_ERROR] = [](PluginContext* c, void*) { return ClearError(c); };
        t[D_OPEN_ENDJOB] = [](PluginContext* c, void*) { return OPOpenEndJob(c); };
        t[D_CLOSE_ENDJOB] = [](PluginContext* c, void*) { return OPCloseEndJob(c); };
        t[D_ERROR_TEXT] = [](PluginContext*, void* p) { return OPErrorText(As<ErrorTextParams>(p)); };
        t[D_SELECTOR_SUPPORT] = OnSelectorSupport;
        t[D_LIB_SELECT] = [](PluginContext*, void* p) {
            return FetchMessageText(Framework().hostText, As<LibSelectParams>(p));
        };
        t[D_FIND_DEVICE_TYPE] = [](PluginContext*, void* p) { return FindDeviceType(As<FindDeviceTypeParams>(p)); };
        t[D_SELECT_DEVICE] = [](PluginContext*, void* p) { return SelectDevice(As<DeviceDescription>(p)); };
        t[D_CBSTIOTEMPL] = [](PluginContext*, void* p) { return OPCbStioTmpl(As<StioParams>(p)); };
        t[D_CBSTIODATA] = [](PluginContext*, void* p) { return OPCbStioData(As<StioParams>(p)); };
        t[D_GETSTIOTEMPL] = [](PluginContext*, void* p) { return OPGetStioTempl(As<StioParams>(p)); };
        t[D_GETSTIODATA] = [](PluginContext*, void* p) { return OPGetStioData(As<StioParams>(p)); };
        t[D_GETDLGDEFN] = [](PluginContext*, void* p) { return OPGetDlgDefn(As<DialogDefnParams>(p)); };
        t[D_GETDOOBRIS] = [](PluginContext*, void* p) { return OPGetDoobris(As<DoobrisParams>(p)); };
        t[D_GETSTRING] = [](PluginContext*, void* p) { return GetOptionString(As<PluginStringQuery>(p)); };
        // The entry is left empty for a module that does not answer, so that D_SELECTOR_SUPPORT
        // reports it as unsupported too.
        if (module.answersGetFlags)
            t[D_GET_FLAGS] = [](PluginContext*, void* p) {
                if (!p)
                    return PLUGIN_NOT_HANDLED;
                As<GetFlagsParams>(p)->flags = 1;
                return PLUGIN_HANDLED;
            };
        t[D_GETMENUOPTION] = [](PluginContext*, void* p) { return GetMenuOption(As<PluginMenuOptionQuery>(p)); };
        if (module.DoMenuOption)
            t[D_DOMENUOPTION] = [](PluginContext* c, void* p) {
                // The module is fetched again because a lambda that captured `module` could not
                // convert to the plain function pointer the table holds.
                return p ? ThisDeviceModule().DoMenuOption(c, As<PluginMenuOption>(p)) : PLUGIN_NOT_HANDLED;
            };
        t[D_GETMEDIASTATUS] = [](PluginContext*, void* p) { return GetMediaStatus(As<MediaStatusParams>(p)); };
        t[D_WAIT_ON_CLOSE] = [](PluginContext* c, void* p) { return OPWaitOnClose(c, As<WaitOnCloseParams>(p)); };
        t[SELECTOR_PLUGIN_GUID] = [](PluginContext*, void* p) { return GetPluginGUID(As<PluginGUID>(p)); };
        t[SELECTOR_DEVICE_GUID] = [](PluginContext*, void* p) { return GetDeviceGUID(As<PluginGUID>(p)); };
        return t;
    }();
    return table;
}

int16_t OnSelectorSupport(PluginContext*, void* param)
{
    if (!param)
        return PLUGIN_NOT_HANDLED;
    // Unsigned, so the one upper bound in the last line is enough to guard the table index.
    const uint32_t selector = As<SelectorSupportParams>(param)->selector;
    // The question itself is the signal. The flag is set even though the answer is "not handled",
    // and PageInput later uses it to turn centring on.
    if (selector == SELECTOR_HOST_CENTRING) {
        Framework().centringAsked = true;  // the host lays pages out with centring margins
        return PLUGIN_NOT_HANDLED;
    }
    // The selectors of the protocol's table that this module's dispatch answers; the
    // identity selectors are not asked about.
    return selector < SELECTOR_ENUM_RASTER_FORMAT && Table()[selector] ? PLUGIN_HANDLED : PLUGIN_NOT_HANDLED;
}

}  // namespace

// Routes one host call to its handler and returns the handler's result. Selectors outside the
// table and those with an empty entry come back as PLUGIN_NOT_HANDLED.
int16_t Dispatch(int16_t selector, PluginContext* context, void* param)
{
    FrameworkState& state = Framework();
    // Done before the first trace below, so that it goes to the log in the host's folder. A call
    // without a context leaves the path to a later one.
    if (!state.logPathSet && context) {
        SetDebugLogPath(context->baseFolder);
        state.logPathSet = true;
    }
    // Traced before the range check, with a bound of its own for the names, so a selector that
    // goes unhandled can still show up in the log.
    if (selector >= 0 && selector < SELECTOR_NAME_COUNT)
        DebugPrint(LOG_SELECTOR_TRACE, "Selector: %s\r\n", selector_name(selector));
    if (selector < 0 || selector > LAST_SELECTOR)
        return PLUGIN_NOT_HANDLED;
    const Handler handler = Table()[static_cast<size_t>(selector)];
    return handler ? handler(context, param) : PLUGIN_NOT_HANDLED;
}

}  // namespace vq::plugin

// C linkage keeps the exported name unmangled, so the host can look it up as plain PLUGIN.
extern "C" int16_t PLUGIN(int16_t selector, vq::plugin::PluginContext* context, void* param)
{
    return vq::plugin::Dispatch(selector, context, param);
}

extern "C" const vq::plugin::PluginDialogTemplate* PLUGIN_DIALOG_TEMPLATE(uint32_t templateId)
{
    return vq::plugin::FindDialogTemplate(templateId);
}
