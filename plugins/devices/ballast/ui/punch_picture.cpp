/*
 * Draws a fixed sketch of punched roll media, scaled to the dialog's label but not to the punch
 * settings, and sets it into that label.
 */
#include "plugins/devices/ballast/ui/punch_picture.h"

#include <QLabel>
#include <QPainter>

namespace vq::ballast::ui {

QPixmap PunchPicture(int width, int height)
{
    // A label with no size yet still gets a drawable picture: 0 by 0 becomes 64 by 32.
    QPixmap picture(std::max(width, 64), std::max(height, 32));
    picture.fill(Qt::white);
    QPainter p(&picture);
    const int w = picture.width(), h = picture.height();
    // The roll runs left to right: media, the image on it, a punch before and after it.
    const QRect media(4, h / 5, w - 8, h * 3 / 5);
    p.fillRect(media, QColor(230, 230, 230));
    p.setPen(Qt::black);
    p.drawRect(media);
    const QRect image(w / 4, media.top() + 6, w / 2, media.height() - 12);
    p.fillRect(image, QColor(90, 90, 90));
    p.setBrush(Qt::white);
    // For a height of 100 the media is 60 high, so the radius is 6 and each punch centre lies 18
    // pixels from the image.
    const int r = std::max(3, media.height() / 10);
    const QPoint head(image.left() - 3 * r, media.center().y());
    const QPoint tail(image.right() + 3 * r, media.center().y());
    p.drawEllipse(head, r, r);
    p.drawEllipse(tail, r, r);
    // The offsets.
    const int y = media.bottom() + (h - media.bottom()) / 2;
    p.drawLine(head.x(), y, image.left(), y);
    p.drawLine(image.right(), y, tail.x(), y);
    return picture;
}

bool ShowPunchPicture(const std::function<QWidget*(uint32_t)>& control)
{
    // The cast gives null both for a missing control and for a widget that is not a label.
    auto* label = qobject_cast<QLabel*>(control(PICTURE_CONTROL));
    if (!label)
        return false;
    label->setPixmap(PunchPicture(label->width(), label->height()));
    return true;
}

}  // namespace vq::ballast::ui
