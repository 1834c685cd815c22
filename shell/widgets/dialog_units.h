// Dialog templates are laid out in dialog units: a quarter of the font's average character
// width across, an eighth of its height down.
#pragma once

#include <QFontMetrics>
#include <QRect>
#include <QWidget>

namespace vq::shell::ui {

inline QRect DialogUnits(const QWidget* dialog, int x, int y, int width, int height)
{
    const QFontMetrics metrics(dialog->font());
    const int cx = metrics.averageCharWidth(), cy = metrics.height();
    return QRect(x * cx / 4, y * cy / 8, width * cx / 4, height * cy / 8);
}

}  // namespace vq::shell::ui
