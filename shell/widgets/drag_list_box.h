// CqzxDragListBox: a list from which items are dragged onto other windows. It moves nothing
// itself: it captures the mouse while the left button is down, shows a drag cursor once the
// button has been held for half a second, and sends the press, each move and the release to
// its parent, which decides what the drag means.
#pragma once

#include <QBasicTimer>
#include <QCursor>
#include <QListWidget>

#include <optional>

#include "platform/message_target.h"

namespace vq::shell::ui {

inline constexpr int IDC_DRAG_SINGLE = 113;  // an arrow with one page
inline constexpr int IDC_DRAG_MULTI = 114;   // an arrow with a stack of pages
inline constexpr int DRAG_DELAY_MS = 500;

// The cursor resource of that id.
QCursor LoadDragCursor(int id);

// lParam of the drag messages: x in the low, y in the high 16 bits, each signed.
intptr_t MakeDragLParam(int x, int y);
inline int DragX(intptr_t lparam) { return static_cast<int16_t>(lparam & 0xFFFF); }
inline int DragY(intptr_t lparam) { return static_cast<int16_t>((lparam >> 16) & 0xFFFF); }

class CqzxDragListBox : public QListWidget {
    Q_OBJECT
public:
    // WM_DRAGLIST_BEGIN, _MOVE and _DROP go to `parentTarget` with this list as wParam.
    CqzxDragListBox(platform::MessageTarget* parentTarget, QWidget* parent = nullptr);
    ~CqzxDragListBox() override;

    bool IsDragTimerRunning() const { return m_dragTimer.isActive(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void Notify(uint32_t message, const QPoint& pos);

    platform::MessageTarget* m_pParentTarget;
    QBasicTimer m_dragTimer;
    std::optional<QCursor> m_previousCursor;
    Qt::KeyboardModifiers m_pressModifiers;
    QPoint m_pressPos;
};

}  // namespace vq::shell::ui
