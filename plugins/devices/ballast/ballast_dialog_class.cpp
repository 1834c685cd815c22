// ballast's dialog class, handed on to its window library: the dialogs exist only in a
// process that shows Qt windows, so Qt is loaded there and nowhere else.
#include "plugins/framework/framework_init.h"
#include "plugins/framework/plugin_dialog_class.h"

extern "C" void PLUGIN_DIALOG_CLASS(void* dialog, vq::plugin::PluginDialogControl control)
{
    static const auto entry = reinterpret_cast<vq::plugin::PluginDialogClassEntry>(
        vq::plugin::PluginLibraryFunction("ui/ballast_dialogs.so", "BallastDialogClass"));
    if (entry)
        entry(dialog, control);
}
