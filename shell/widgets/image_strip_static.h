// CImageStripStatic: a picture control that draws its bitmap with one colour shown as the
// background behind it.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace vq::shell::ui {

class CImageStripStatic : public QWidget {
    Q_OBJECT
public:
    explicit CImageStripStatic(QWidget* parent = nullptr);

    void SetBitmap(const QPixmap& bitmap);
    // 0xRRGGBB, or -1 for none; repaints when it changed.
    void SetTransparentColor(int64_t color);
    int64_t GetTransparentColor() const { return m_nTransparent; }
    // The centre-image style: the bitmap centred in the client area.
    void SetCenterImage(bool center);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_bitmap;
    int64_t m_nTransparent = -1;
    bool m_bCenter = false;
};

}  // namespace vq::shell::ui
