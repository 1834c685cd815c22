// The shell's dialogs laid out from their templates, in the dialog's own font.
#pragma once

#include "platform/qt/dialog_units.h"

namespace vq::shell::ui {

inline QRect DialogUnits(const QWidget* dialog, int x, int y, int width, int height)
{
    return platform::dialog_rect(dialog->font(), x, y, width, height);
}

inline void PlaceControl(const QWidget* dialog, QWidget* control, int x, int y, int width, int height)
{
    platform::place_dialog_control(control, dialog->font(), x, y, width, height);
}

}  // namespace vq::shell::ui
