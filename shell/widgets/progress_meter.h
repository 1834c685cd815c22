// CProgressMeter: a plain bar that shows a fraction as a raised bar with its percentage
// centred on it (the output monitor's imaging progress). It repaints only when the whole
// percentage changes.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "shell/widgets/sys_colors.h"

namespace vq::shell::ui {

class CProgressMeter : public QWidget {
    Q_OBJECT
public:
    explicit CProgressMeter(QWidget* parent = nullptr);

    // fraction = min(value, total) / (total, or 1 when 0). Returns 1.
    int SetPos(unsigned value, unsigned total);
    double GetFraction() const { return fraction_; }

    // The meter painted as it would show now.
    QImage Render();
    // The text of the last paint; empty before the first.
    const QString& LastPaintedText() const { return painted_; }
    int PaintCount() const { return paints_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The text drawn.
    QString PaintInto(QPainter& painter);

    double fraction_ = 0.0;
    int shownPercent_ = 0;
    COLORREF bar_;
    COLORREF dark_;
    COLORREF light_;
    QString painted_;
    int paints_ = 0;
};

}  // namespace vq::shell::ui
