#include "shell/widgets/drag_list_box.h"

#include <QMouseEvent>
#include <QPixmap>
#include <QTimerEvent>

#include "shell/base/shell_messages.h"

namespace vq::shell::ui {

QCursor LoadDragCursor(int id)
{
    const QPixmap image(QStringLiteral(":/cursors/%1.xpm").arg(id));
    // The arrow's tip is the hot spot.
    return image.isNull() ? QCursor(Qt::DragMoveCursor) : QCursor(image, 0, 0);
}

intptr_t MakeDragLParam(int x, int y)
{
    return static_cast<intptr_t>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                                 static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

CqzxDragListBox::CqzxDragListBox(platform::MessageTarget* parentTarget, QWidget* parent)
    : QListWidget(parent), m_pParentTarget(parentTarget)
{
}

CqzxDragListBox::~CqzxDragListBox() { m_dragTimer.stop(); }

void CqzxDragListBox::Notify(uint32_t message, const QPoint& pos)
{
    if (m_pParentTarget)
        m_pParentTarget->send(message, reinterpret_cast<uintptr_t>(this), MakeDragLParam(pos.x(), pos.y()));
}

void CqzxDragListBox::mousePressEvent(QMouseEvent* event)
{
    QListWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    viewport()->grabMouse();
    m_pressModifiers = event->modifiers();
    m_pressPos = event->position().toPoint();
    m_dragTimer.start(DRAG_DELAY_MS, this);
    Notify(WM_DRAGLIST_BEGIN, m_pressPos);
}

void CqzxDragListBox::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_dragTimer.timerId()) {
        // The view's own timers (delayed layout and the like) keep working.
        QListWidget::timerEvent(event);
        return;
    }
    m_dragTimer.stop();
    m_previousCursor = viewport()->cursor();
    const bool several = m_pressModifiers & (Qt::ShiftModifier | Qt::ControlModifier);
    viewport()->setCursor(LoadDragCursor(several ? IDC_DRAG_MULTI : IDC_DRAG_SINGLE));
}

void CqzxDragListBox::mouseMoveEvent(QMouseEvent* event)
{
    // The list's own handling never runs, so a drag does not extend the selection.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    Notify(WM_DRAGLIST_MOVE, event->position().toPoint());
    viewport()->grabMouse();
}

void CqzxDragListBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QListWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragTimer.stop();
    if (m_previousCursor) {
        viewport()->setCursor(*m_previousCursor);
        m_previousCursor.reset();
    }
    // A release over another item (or none) ends a drag: the list's own handling would take
    // it for a click there and change the selection the drop is about.
    if (indexAt(event->position().toPoint()) == indexAt(m_pressPos))
        QListWidget::mouseReleaseEvent(event);
    viewport()->releaseMouse();
    Notify(WM_DRAGLIST_DROP, event->position().toPoint());
}

}  // namespace vq::shell::ui
