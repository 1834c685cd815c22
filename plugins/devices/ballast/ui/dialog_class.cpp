// ballast's dialog class: its settings dialog, once the harness has built it, shows the
// punch picture in its control 2791.
#include <QWidget>

#include "plugins/devices/ballast/ui/punch_picture.h"
#include "plugins/framework/plugin_dialog_class.h"

extern "C" __attribute__((visibility("default"))) void BallastDialogClass(void* dialog,
                                                                          vq::plugin::PluginDialogControl control)
{
    if (!dialog || !control)
        return;
    // A dialog without the control gets no picture.
    vq::ballast::ui::ShowPunchPicture(
        [dialog, control](uint32_t id) { return static_cast<QWidget*>(control(dialog, id)); });
}
