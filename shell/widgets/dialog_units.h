// Dialog templates are laid out in dialog units: a quarter of the font's average character
// width across, an eighth of its height down.
#pragma once

#include <QComboBox>
#include <QFontMetrics>
#include <QRect>
#include <QWidget>

#include <algorithm>

namespace vq::shell::ui {

inline QRect DialogUnits(const QWidget* dialog, int x, int y, int width, int height)
{
    const QFontMetrics metrics(dialog->font());
    const int cx = metrics.averageCharWidth(), cy = metrics.height();
    return QRect(x * cx / 4, y * cy / 8, width * cx / 4, height * cy / 8);
}

// One line of a combo box, in dialog units.
inline constexpr int kComboLineUnits = 12;

// Places a template's control. A combo box's template height is that of its dropped list:
// the box itself takes one line, and its list drops as far as the template says.
inline void PlaceControl(const QWidget* dialog, QWidget* control, int x, int y, int width, int height)
{
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->setMaxVisibleItems(std::max(1, (height - kComboLineUnits) / 8));
        height = std::min(height, kComboLineUnits);
    }
    control->setGeometry(DialogUnits(dialog, x, y, width, height));
}

}  // namespace vq::shell::ui
