// The background and text colours of every dialog and message box a Qt program makes from
// now on, as a program sets them once at its start.
#pragma once

#include <QColor>

namespace vq::platform {

// The dialogs' grey and black most programs start with.
inline const QColor DIALOG_GREY{0xC0, 0xC0, 0xC0};

// Once a QApplication exists.
void set_dialog_colours(const QColor& background = DIALOG_GREY, const QColor& text = Qt::black);

}  // namespace vq::platform
