/*
 * Shows the document's entries as coloured lines and passes typed characters to a console session.
 * The base class does the drawing and asks for count, text and colour through the overrides, which
 * read straight from the document. The session starts and stops the polling timer and requests
 * repaints through callbacks given to it in the constructor.
 */
#include "tools/cardcheck/ui/card_diag_view.h"

#include <QKeyEvent>
#include <QScrollBar>

namespace vq::cardcheck::ui {

namespace {

QColor colour_of(int channel)
{
    // Red is in the lowest byte: 0x000000FF gives QColor(255, 0, 0).
    const uint32_t c = channel_colour(channel);  // 0x00BBGGRR
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

}  // namespace

CCardDiagView::CCardDiagView(CCardDiagDoc& doc, QWidget* parent) : LogLinesView(parent), doc_(doc)
{
    setFocusPolicy(Qt::StrongFocus);
    timer_.setInterval(CONSOLE_TIMER_MS);
    session_ = std::make_unique<ConsoleSession>(
        doc_, [this](bool on) { on ? timer_.start() : timer_.stop(); }, [this] { viewport()->update(); });
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { session_->on_timer(); });
    update_scroll_ranges();
}

CCardDiagView::~CCardDiagView()
{
    // Closing the session logs through the document, which outlives the view, on the
    // session's channel: it is closed while the session is still there to ask.
    if (session_->open())
        session_->close();
    // Released here because timer_ is declared after session_ and would be destroyed first, while
    // the session's callbacks still refer to it and to the viewport.
    session_.reset();
}

int CCardDiagView::line_count() const
{
    return doc_.count();
}

QString CCardDiagView::line_text(int index) const
{
    return QString::fromStdString(doc_.entries()[static_cast<size_t>(index)].text);
}

QColor CCardDiagView::line_colour(int index) const
{
    return colour_of(doc_.entries()[static_cast<size_t>(index)].channel);
}

void CCardDiagView::log_changed(int hint)
{
    if (reset_scroll_) {
        // After a clear the view starts at the top again.
        reset_scroll_ = false;
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
    }
    lines_changed(hint == UPDATE_HINT_LOG);
}

void CCardDiagView::clear_log()
{
    set_log_width(LOG_WIDTH_START);
    // Set before the document is cleared, so that a log_changed brought about by the clearing
    // finds it. It works once and is then reset.
    reset_scroll_ = true;
    doc_.clear();
}

void CCardDiagView::paintEvent(QPaintEvent* event)
{
    if (first_paint_) {
        // Dropped before the call, so a repaint during the callback does not run it again.
        first_paint_ = false;
        if (on_first_paint)
            on_first_paint();
    }
    LogLinesView::paintEvent(event);
}

void CCardDiagView::keyPressEvent(QKeyEvent* event)
{
    // Zero means no character for the console; such keys, the arrows for example, go to the base
    // class. Ctrl+R needs its own branch, as the last one takes only printable ASCII, 0x20 to
    // 0x7E.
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
        LogLinesView::keyPressEvent(event);
        return;
    }
    session_->on_char(c);
}

}  // namespace vq::cardcheck::ui
