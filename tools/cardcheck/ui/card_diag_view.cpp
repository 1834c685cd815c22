#include "tools/cardcheck/ui/card_diag_view.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace vq::cardcheck::ui {

namespace {

QColor colour_of(int channel)
{
    const uint32_t c = channel_colour(channel);  // 0x00BBGGRR
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

}  // namespace

CCardDiagView::CCardDiagView(CCardDiagDoc& doc, QWidget* parent) : QAbstractScrollArea(parent), doc_(doc)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Base, Qt::white);
    viewport()->setPalette(palette);
    timer_.setInterval(CONSOLE_TIMER_MS);
    session_ = std::make_unique<ConsoleSession>(
        doc_, [this](bool on) { on ? timer_.start() : timer_.stop(); }, [this] { viewport()->update(); });
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { session_->on_timer(); });
    horizontalScrollBar()->setSingleStep(15);
    update_scroll_ranges();
}

CCardDiagView::~CCardDiagView()
{
    // Closing the session logs through the document, which outlives the view, on the
    // session's channel: it is closed while the session is still there to ask.
    if (session_->open())
        session_->close();
    session_.reset();
}

int CCardDiagView::line_height() const
{
    const QFontMetrics metrics(font());
    return metrics.height() + metrics.leading();
}

void CCardDiagView::update_scroll_ranges()
{
    const int lh = line_height();
    verticalScrollBar()->setSingleStep(lh);
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, (doc_.count() + 3) * lh - viewport()->height()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, log_width_ - viewport()->width()));
}

void CCardDiagView::log_changed(int hint)
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const LogEntry& e : doc_.entries())
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(e.text)));
    if (!doc_.entries().empty() && widest + 10 != log_width_)
        log_width_ = widest + 10;
    update_scroll_ranges();
    if (reset_scroll_) {
        reset_scroll_ = false;
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
    }
    if (hint == UPDATE_HINT_LOG && (doc_.count() + 3) * line_height() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

void CCardDiagView::clear_log()
{
    log_width_ = LOG_WIDTH_START;
    reset_scroll_ = true;
    doc_.clear();
}

void CCardDiagView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_ranges();
}

void CCardDiagView::paintEvent(QPaintEvent*)
{
    if (first_paint_) {
        first_paint_ = false;
        if (on_first_paint)
            on_first_paint();
    }
    QPainter painter(viewport());
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int lh = line_height();
    const int dx = horizontalScrollBar()->value(), dy = verticalScrollBar()->value();
    const int first = std::max(0, dy / lh - 1);
    const int last = std::min(doc_.count(), (dy + viewport()->height()) / lh + 1);
    for (int i = first; i < last; ++i) {
        const LogEntry& e = doc_.entries()[static_cast<size_t>(i)];
        painter.setPen(colour_of(e.channel));
        painter.drawText(10 - dx, (i + 1) * lh - dy + metrics.ascent(), QString::fromStdString(e.text));
    }
}

int CCardDiagView::print(QPagedPaintDevice* device)
{
    // A printer's pixels are much smaller than the screen's: lines and margin are spaced by the
    // ratio of the resolutions, and a fifth more, for the print only.
    print_factor_ = 1.2 * device->logicalDpiY() / std::max(1, logicalDpiY());
    const int lh = std::max(1, static_cast<int>(line_height() * print_factor_));
    const int x = static_cast<int>(10 * print_factor_);
    QPainter painter(device);
    painter.setFont(font());
    const int ascent = QFontMetrics(font(), device).ascent();
    const int per_page = std::max(1, device->height() / lh - 1);
    int pages = 1;
    for (int i = 0; i < doc_.count(); ++i) {
        const int row = i % per_page;
        if (row == 0 && i > 0) {
            device->newPage();
            ++pages;
        }
        const LogEntry& e = doc_.entries()[static_cast<size_t>(i)];
        painter.setPen(colour_of(e.channel));
        painter.drawText(x, (row + 1) * lh + ascent, QString::fromStdString(e.text));
    }
    painter.end();
    print_factor_ = 0;
    return pages;
}

void CCardDiagView::keyPressEvent(QKeyEvent* event)
{
    char c = 0;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        c = '\r';
    else if (event->key() == Qt::Key_Backspace)
        c = '\b';
    else if (event->key() == Qt::Key_R && (event->modifiers() & Qt::ControlModifier))
        c = 0x12;
    else if (!event->text().isEmpty() && event->text().at(0).unicode() >= 0x20 && event->text().at(0).unicode() < 0x7F)
        c = static_cast<char>(event->text().at(0).unicode());
    if (c == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    session_->on_char(c);
}

}  // namespace vq::cardcheck::ui
