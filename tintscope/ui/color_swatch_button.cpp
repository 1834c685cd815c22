/*
 * Converts between packed colour integers and QColor, and paints the swatch button entirely by
 * hand from its stored integer: SetColor stores a new value and schedules a repaint, and
 * paintEvent unpacks it with ColorOfOle.
 */
#include "tintscope/ui/color_swatch_button.h"

#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace vq::tintscope {

QColor ColorOfOle(int32_t ole)
{
    // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255. The top byte is
    // ignored.
    const auto c = static_cast<uint32_t>(ole);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

int32_t OleOfColor(const QColor& color)
{
    return int32_t(uint32_t(color.red()) | uint32_t(color.green()) << 8 | uint32_t(color.blue()) << 16);
}

CColorSwatchButton::CColorSwatchButton(QWidget* parent) : QPushButton(parent)
{
    QFont bold = font();
    bold.setWeight(QFont::Weight(600));
    setFont(bold);
}

void CColorSwatchButton::SetColor(int32_t ole)
{
    if (color_ != ole) {
        color_ = ole;
        update();
    }
}

void CColorSwatchButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    const QPalette& pal = palette();
    const bool down = isDown();
    // A three-dimensional border: light on the top left when raised, on the bottom right when pressed.
    const QColor light = pal.color(QPalette::Light);
    const QColor dark = pal.color(QPalette::Dark);
    p.fillRect(r, pal.color(QPalette::Button));
    p.setPen(down ? dark : light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(down ? light : dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    // At the hinted 40 by 22 this leaves a 32 by 14 patch, moved one pixel right and down while
    // pressed.
    const QRect inner = r.adjusted(4, 4, -4, -4).translated(down ? 1 : 0, down ? 1 : 0);
    p.fillRect(inner, ColorOfOle(color_));
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // initFrom sets rect to the whole button, so the smaller frame must be assigned after it.
        focus.rect = r.adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

}  // namespace vq::tintscope
