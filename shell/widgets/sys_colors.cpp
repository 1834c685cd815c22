#include "shell/widgets/sys_colors.h"

#include <QApplication>
#include <QPalette>

namespace vq::shell::ui {

COLORREF GetSysColor(int index)
{
    const QPalette palette = QGuiApplication::palette();
    switch (index) {
    case COLOR_ACTIVECAPTION:
    case COLOR_HIGHLIGHT:
        return FromQColor(palette.color(QPalette::Active, QPalette::Highlight));
    case COLOR_CAPTIONTEXT:
        return FromQColor(palette.color(QPalette::Active, QPalette::HighlightedText));
    case COLOR_BTNFACE:
        return FromQColor(palette.color(QPalette::Button));
    case COLOR_BTNTEXT:
        return FromQColor(palette.color(QPalette::ButtonText));
    case COLOR_3DDKSHADOW:
        return FromQColor(palette.color(QPalette::Shadow));
    case COLOR_3DLIGHT:
        return FromQColor(palette.color(QPalette::Midlight));
    default:
        return 0;
    }
}

void SetDialogBkColor(COLORREF background, COLORREF text)
{
    QPalette palette = QApplication::palette("QDialog");
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText}) {
        const QColor colour = ToQColor(role == QPalette::Window ? background : text);
        palette.setColor(QPalette::All, role, colour);
    }
    // Message boxes are dialogs too.
    QApplication::setPalette(palette, "QDialog");
}

}  // namespace vq::shell::ui
