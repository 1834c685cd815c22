// Dialog templates are laid out in dialog units: a quarter of the font's average character
// width across, an eighth of its height down, each edge rounded to the nearest pixel.
#pragma once

#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <cstdint>

namespace vq::platform {

inline int dialog_units_to_pixels(int units, int base, int denominator)
{
    const int64_t product = int64_t{units} * base;
    return static_cast<int>((product + (product >= 0 ? denominator / 2 : -denominator / 2)) / denominator);
}

inline QRect dialog_rect(const QFont& font, int x, int y, int cx, int cy)
{
    const QFontMetrics metrics(font);
    const int baseX = std::max(1, metrics.averageCharWidth());
    const int baseY = std::max(1, metrics.height());
    // The edges are mapped, not the sizes: controls that meet in the template meet on screen.
    const int left = dialog_units_to_pixels(x, baseX, 4);
    const int top = dialog_units_to_pixels(y, baseY, 8);
    const int right = dialog_units_to_pixels(x + cx, baseX, 4);
    const int bottom = dialog_units_to_pixels(y + cy, baseY, 8);
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

// One line of a combo box, in dialog units.
inline constexpr int kComboLineUnits = 12;

// Places a template's control in the font's dialog units. A combo box's template height is
// that of its dropped list: the box itself takes one line, and its list drops as far as
// the template says (a line of the list is eight units).
inline void place_dialog_control(QWidget* control, const QFont& font, int x, int y, int cx, int cy)
{
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->setMaxVisibleItems(std::max(1, (cy - kComboLineUnits) / 8));
        cy = std::min(cy, kComboLineUnits);
    }
    control->setGeometry(dialog_rect(font, x, y, cx, cy));
}

}  // namespace vq::platform
