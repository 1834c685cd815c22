#include "platform/qt/dialog_colours.h"

#include <QApplication>
#include <QPalette>

namespace vq::platform {

void set_dialog_colours(const QColor& background, const QColor& text)
{
    QPalette palette = QApplication::palette("QDialog");
    palette.setColor(QPalette::All, QPalette::Window, background);
    palette.setColor(QPalette::All, QPalette::WindowText, text);
    // Message boxes are dialogs too.
    QApplication::setPalette(palette, "QDialog");
}

}  // namespace vq::platform
