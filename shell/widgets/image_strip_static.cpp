/*
 * Paints a bitmap unscaled, at the top left or centred, leaving out the pixels of one chosen
 * colour if there is one.
 */
#include "shell/widgets/image_strip_static.h"

#include <QBitmap>
#include <QPainter>

#include <algorithm>

namespace vq::shell::ui {

CImageStripStatic::CImageStripStatic(QWidget* parent) : QWidget(parent) {}

void CImageStripStatic::SetBitmap(const QPixmap& bitmap)
{
    m_bitmap = bitmap;
    update();
}

void CImageStripStatic::SetTransparentColor(int64_t color)
{
    // Every negative value means no colour; folding them to -1 keeps a change from -1 to -5 from
    // repainting.
    if (color < 0)
        color = -1;
    if (color == m_nTransparent)
        return;
    m_nTransparent = color;
    update();
}

void CImageStripStatic::SetCenterImage(bool center)
{
    m_bCenter = center;
    update();
}

void CImageStripStatic::paintEvent(QPaintEvent*)
{
    if (m_bitmap.isNull())
        return;
    QPoint at(0, 0);
    // A bitmap 60 wide in a control 100 wide starts at 20; one 140 wide would start at -20 and is
    // held at 0.
    if (m_bCenter)
        at = QPoint(std::max(0, (width() - m_bitmap.width()) / 2), std::max(0, (height() - m_bitmap.height()) / 2));
    QPainter painter(this);
    if (m_nTransparent < 0) {
        painter.drawPixmap(at, m_bitmap);
        return;
    }
    // The pixels of the transparent colour are masked out, so the background shows there.
    QPixmap masked = m_bitmap;
    masked.setMask(m_bitmap.createMaskFromColor(QColor::fromRgb(static_cast<QRgb>(m_nTransparent)), Qt::MaskInColor));
    painter.drawPixmap(at, masked);
}

}  // namespace vq::shell::ui
