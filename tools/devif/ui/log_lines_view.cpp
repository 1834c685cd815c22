/*
 * Draws a log of text lines on screen and on paper. A derived view supplies the lines and colours
 * and calls lines_changed after a change, which measures the widest line, resets the scroll ranges
 * and asks for a repaint; paintEvent then draws just the lines near the visible part. Printing
 * walks the same lines through the same virtual methods, but with spacing scaled to the device,
 * and the dialogs share one printer.
 */
#include "tools/devif/ui/log_lines_view.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPageSetupDialog>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollBar>

#include <algorithm>

namespace vq::devif::ui {

LogLinesView::LogLinesView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(palette);
    horizontalScrollBar()->setSingleStep(15);
}

LogLinesView::~LogLinesView() = default;

int LogLinesView::line_height() const
{
    const QFontMetrics metrics(font());
    return metrics.height() + metrics.leading();
}

void LogLinesView::update_scroll_ranges()
{
    const int lh = line_height();
    verticalScrollBar()->setSingleStep(lh);
    verticalScrollBar()->setPageStep(viewport()->height());
    // The range is what does not fit in the viewport: 10 lines of 15 pixels in a viewport of 100
    // give 13 * 15 - 100 = 95, and a log that fits gives 0.
    verticalScrollBar()->setRange(0, std::max(0, (line_count() + 3) * lh - viewport()->height()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, log_width_ - viewport()->width()));
}

void LogLinesView::lines_changed(bool to_end)
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int i = 0; i < line_count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(line_text(i)));
    if (line_count() > 0 && widest + 10 != log_width_)
        log_width_ = widest + 10;
    update_scroll_ranges();
    // The ranges must be updated first, or maximum() would still be that of the old line count.
    if (to_end && (line_count() + 3) * line_height() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

void LogLinesView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_ranges();
}

void LogLinesView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int lh = line_height();
    const int dx = horizontalScrollBar()->value(), dy = verticalScrollBar()->value();
    // Line i has its top at (i + 1) * lh - dy, one line height down, hence the - 1. With lh 15, dy
    // 45 and a viewport of 100, first is 2, drawn at 0, and last is 10, which is exclusive.
    const int first = std::max(0, dy / lh - 1);
    const int last = std::min(line_count(), (dy + viewport()->height()) / lh + 1);
    for (int i = first; i < last; ++i) {
        painter.setPen(line_colour(i));
        painter.drawText(10 - dx, (i + 1) * lh - dy + metrics.ascent(), line_text(i));
    }
}

int LogLinesView::print(QPagedPaintDevice* device)
{
    // A printer's pixels are much smaller than the screen's: lines and margin are spaced by the
    // ratio of the resolutions, and a fifth more, for the print only.
    print_factor_ = 1.2 * device->logicalDpiY() / std::max(1, logicalDpiY());
    // On a 600 dpi device and a 96 dpi screen the factor is 1.2 * 600 / 96 = 7.5, so a 15 pixel
    // line becomes 112 and the margin 75. Both lower bounds of 1 prevent a division by zero.
    const int lh = std::max(1, static_cast<int>(line_height() * print_factor_));
    const int x = static_cast<int>(10 * print_factor_);
    QPainter painter(device);
    painter.setFont(font());
    // Measured for the device, since the font's ascent in pixels differs from that on screen.
    const int ascent = QFontMetrics(font(), device).ascent();
    // One line height is taken off because the first row starts one line down the page.
    const int per_page = std::max(1, device->height() / lh - 1);
    int pages = 1;
    for (int i = 0; i < line_count(); ++i) {
        const int row = i % per_page;
        if (row == 0 && i > 0) {
            device->newPage();
            ++pages;
        }
        painter.setPen(line_colour(i));
        painter.drawText(x, (row + 1) * lh + ascent, line_text(i));
    }
    painter.end();
    // Cleared last, so that line_text and line_colour can see the factor while lines are being
    // printed.
    print_factor_ = 0;
    return pages;
}

QPrinter& LogLinesView::printer()
{
    if (!printer_)
        printer_ = std::make_unique<QPrinter>();
    return *printer_;
}

void LogLinesView::print_with_dialog()
{
    QPrintDialog dialog(&printer(), this);
    if (dialog.exec() == QDialog::Accepted)
        print(&printer());
}

void LogLinesView::print_preview()
{
    QPrintPreviewDialog preview(&printer(), this);
    // The preview may ask for its pages more than once, and each request prints the whole log
    // again onto the printer it passes.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { print(p); });
    preview.exec();
}

void LogLinesView::print_setup()
{
    QPageSetupDialog dialog(&printer(), this);
    dialog.exec();
}

}  // namespace vq::devif::ui
