// oriel's dialog class: its settings dialogs, once the harness has built them, get the
// colour chooser behind their spot colour buttons.
#include <QWidget>

#include "plugins/devices/oriel/ui/spot_colour_buttons.h"
#include "plugins/framework/plugin_dialog_class.h"

extern "C" __attribute__((visibility("default"))) void OrielDialogClass(void* dialog,
                                                                        vq::plugin::PluginDialogControl control)
{
    if (!dialog || !control)
        return;
    // Owned by the dialog: it goes when the dialog goes. Dialogs without the buttons get
    // nothing connected.
    new vq::oriel::ui::SpotColourButtons(static_cast<QWidget*>(dialog), [dialog, control](uint32_t id) {
        return static_cast<QWidget*>(control(dialog, id));
    });
}
