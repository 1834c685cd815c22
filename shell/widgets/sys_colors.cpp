/*
 * Answers system colour indexes from the application's palette and hands dialog colours to the
 * platform layer, converting between COLORREF and QColor on the way.
 */
#include "shell/widgets/sys_colors.h"

#include "platform/qt/dialog_colours.h"

#include <QApplication>
#include <QPalette>

namespace vq::shell::ui {

COLORREF GetSysColor(int index)
{
    // Read anew on each call, so a changed palette shows in the next answer.
    const QPalette palette = QGuiApplication::palette();
    switch (index) {
    // The caption and highlight backgrounds share one palette role.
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
    platform::set_dialog_colours(ToQColor(background), ToQColor(text));
}

}  // namespace vq::shell::ui
