// CColorSwatchButton: a push button showing one OLE colour as a filled rectangle inside a
// raised (pressed: sunken) border, with a focus frame; all swatches share one font, the
// dialog's at weight 600.
#pragma once

#include <QPushButton>

#include <cstdint>

namespace vq::tintscope {

class CColorSwatchButton final : public QPushButton {
    Q_OBJECT
public:
    explicit CColorSwatchButton(QWidget* parent);

    int32_t Color() const { return color_; }
    // Repaints; no notice of its own (the page marks itself modified).
    void SetColor(int32_t ole);

    QSize sizeHint() const override { return {40, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int32_t color_ = 0;
};

// The QColor of an OLE colour (0x00BBGGRR) and back.
QColor ColorOfOle(int32_t ole);
int32_t OleOfColor(const QColor& color);

}  // namespace vq::tintscope
