/*
 * Shows the document's lines and turns key presses into single characters for the console. The
 * console's callback starts and stops the timer, and each timeout polls the console, so polling
 * goes on only while the console wants it.
 */
#include "tools/enginedoctor/ui/engine_diag_view.h"

#include <QKeyEvent>

namespace vq::enginedoctor::ui {

CEngineDiagView::CEngineDiagView(CEngineDiagDoc& doc, QWidget* parent)
    : LogLinesView(parent), doc_(doc), console_(doc, [this](bool on) { on ? timer_.start() : timer_.stop(); })
{
    setFocusPolicy(Qt::StrongFocus);
    timer_.setInterval(CONSOLE_TIMER_MS);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { console_.on_timer(); });
    update_scroll_ranges();
}

QString CEngineDiagView::line_text(int index) const
{
    return QString::fromStdString(doc_.lines()[static_cast<size_t>(index)]);
}

void CEngineDiagView::keyPressEvent(QKeyEvent* event)
{
    // Zero stands for no console character: Ctrl+C (0x03), an arrow key or an accented letter goes
    // to the base class instead.
    char c = 0;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        c = '\r';
    else if (event->key() == Qt::Key_Backspace)
        c = '\b';
    else if (!event->text().isEmpty() && event->text().at(0).unicode() >= 0x20 && event->text().at(0).unicode() < 0x7F)
        c = static_cast<char>(event->text().at(0).unicode());
    if (c == 0) {
        LogLinesView::keyPressEvent(event);
        return;
    }
    console_.on_char(c);
}

}  // namespace vq::enginedoctor::ui
