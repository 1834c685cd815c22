/*
 * Draws a fraction as a raised bar with its percentage in the middle. SetPos stores the fraction
 * and requests a repaint, and PaintInto does the drawing for both paintEvent and Render. Both draw
 * into an image first; paintEvent then copies it to the widget in one go and alone updates the
 * recorded text and the paint count.
 */
#include "shell/widgets/progress_meter.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>

#include "shell/widgets/color_progress_ctrl.h"

namespace vq::shell::ui {

CProgressMeter::CProgressMeter(QWidget* parent)
    : QWidget(parent),
      bar_(GetSysColor(COLOR_HIGHLIGHT)),
      dark_(GetSysColor(COLOR_3DDKSHADOW)),
      light_(GetSysColor(COLOR_3DLIGHT))
{
    // Qt no longer clears the background, so paintEvent has to cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int CProgressMeter::SetPos(unsigned value, unsigned total)
{
    // The fraction stays between 0 and 1; with total 0 the minimum is 0 too, which gives 0.
    fraction_ = double(std::min(value, total)) / double(total ? total : 1);
    // Truncated, while PaintInto rounds its text: 2 of 3 counts as 66 here and is drawn as 67%.
    const int percent = static_cast<int>(fraction_ * 100);
    if (percent != shownPercent_) {
        shownPercent_ = percent;
        update();
    }
    return 1;
}

QImage CProgressMeter::Render()
{
    QImage image(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setFont(font());
    PaintInto(painter);
    return image;
}

void CProgressMeter::paintEvent(QPaintEvent*)
{
    // An image of zero width or height would be null and could not be painted on.
    QImage image(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    {
        // The inner block ends this painter before the image is drawn to the widget.
        QPainter offscreen(&image);
        offscreen.setFont(font());
        painted_ = PaintInto(offscreen);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, image);
    ++paints_;
}

QString CProgressMeter::PaintInto(QPainter& painter)
{
    const QRect client = rect();
    painter.fillRect(client, QColor(192, 192, 192));
    const int left = client.left();
    // Adding 0.5 rounds to the nearest pixel: a third of 200 is 66.67 and becomes 67.
    const int r = left + static_cast<int>(client.width() * fraction_ + 0.5);
    const QRect bar(left, client.top(), r - left, client.height());
    if (r > left) {
        painter.fillRect(bar, ToQColor(bar_));
        DrawRaisedBevel(painter, bar, dark_, light_);
    }
    // One past the last pixel, unlike QRect::right(), so that right - r is the width left over.
    const int right = client.left() + client.width();
    if (r < right)
        DrawEmptyOutline(painter, QRect(r, client.top(), right - r, client.height()), r == left, dark_);
    char text[32];
    std::snprintf(text, sizeof text, "%1.0f%%", fraction_ * 100);
    const QString shown = QString::fromLatin1(text);
    painter.setPen(Qt::white);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(client, Qt::AlignCenter | Qt::TextSingleLine, shown);
    return shown;
}

}  // namespace vq::shell::ui
