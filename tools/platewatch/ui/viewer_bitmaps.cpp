/*
 * Paints the viewer's pictures in code the first time each is asked for and keeps them by id.
 * viewer_bitmap() looks in its map and calls make() on a miss; make() picks the drawing by id and
 * uses the two frame helpers for the double pictures. The map has no lock and pixmaps belong to
 * the GUI thread, so calls must come from there.
 */
#include "tools/platewatch/ui/viewer_bitmaps.h"

#include "tools/platewatch/viewer_messages.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <map>

namespace vq::platewatch::ui {

namespace {

// Both circles share the middle of the 75-pixel frame: 4 + 67 / 2 and 12 + 51 / 2 are both 37.5.
// Changing one offset needs its diameter changed too.
void lamp_frame(QPainter& p, int x, QColor glass)
{
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(QColor(0x60, 0x60, 0x60));
    p.drawEllipse(x + 4, 4, 67, 67);
    p.setBrush(glass);
    p.drawEllipse(x + 12, 12, 51, 51);
}

void button_frame(QPainter& p, int x, QColor face, const QString& label)
{
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(face);
    p.drawRoundedRect(x + 3, 3, 69, 69, 8, 8);
    QFont font;
    font.setBold(true);
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(x, 0, kFrameSize, kFrameSize), Qt::AlignCenter, label);
}

QPixmap make(int id)
{
    if (id == kLampBitmap || id == kButtonBitmap) {
        // 76 + 75 makes 151 pixels: the first frame covers columns 0 to 74, and column 75 is a gap
        // of background.
        QPixmap pixmap(kSecondFrameX + kFrameSize, kFrameSize);
        pixmap.fill(QColor(0xA5, 0xA5, 0xA5));
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        if (id == kLampBitmap) {
            lamp_frame(p, 0, QColor(0x80, 0x80, 0x80));
            lamp_frame(p, kSecondFrameX, QColor(0xE0, 0x10, 0x10));
        } else {
            button_frame(p, 0, QColor(0xC0, 0xC0, 0xC0), "PAUSE");
            button_frame(p, kSecondFrameX, QColor(0xE0, 0x10, 0x10), "RESUME");
        }
        return pixmap;
    }
    if (id == kProgressBitmap) {
        QPixmap pixmap(100, 40);
        QPainter p(&pixmap);
        QLinearGradient shade(0, 0, 0, 40);
        shade.setColorAt(0, QColor(0x40, 0x80, 0xF0));
        shade.setColorAt(0.5, QColor(0x10, 0x40, 0xC0));
        shade.setColorAt(1, QColor(0x40, 0x80, 0xF0));
        p.fillRect(pixmap.rect(), shade);
        return pixmap;
    }
    if (id == kIconInformation || id == kIconExclamation) {
        QPixmap pixmap(45, 45);
        // A new pixmap starts with undefined content, so it is cleared first; the corners around
        // the sign then stay see-through.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 1.5));
        QFont font;
        font.setBold(true);
        font.setPixelSize(28);
        p.setFont(font);
        if (id == kIconInformation) {
            p.setBrush(QColor(0x20, 0x50, 0xD0));
            p.drawEllipse(2, 2, 41, 41);
            p.setPen(Qt::white);
            p.drawText(QRect(0, 0, 45, 45), Qt::AlignCenter, "i");
        } else {
            QPainterPath triangle;
            triangle.moveTo(22.5, 2);
            triangle.lineTo(43, 42);
            triangle.lineTo(2, 42);
            triangle.closeSubpath();
            p.setBrush(QColor(0xF0, 0xD0, 0x10));
            p.drawPath(triangle);
            p.setPen(Qt::black);
            // The box runs from 8 to 45, which centres the mark at 26.5 instead of 22.5, down
            // where the triangle is wide enough for it.
            p.drawText(QRect(0, 8, 45, 37), Qt::AlignCenter, "!");
        }
        return pixmap;
    }
    return {};
}

}  // namespace

const QPixmap& viewer_bitmap(int id)
{
    // Adding to a std::map does not move its other entries, so references handed out earlier stay
    // valid. An unknown id is kept as well, as a null pixmap.
    static std::map<int, QPixmap> made;
    auto it = made.find(id);
    if (it == made.end())
        it = made.emplace(id, make(id)).first;
    return it->second;
}

}  // namespace vq::platewatch::ui
