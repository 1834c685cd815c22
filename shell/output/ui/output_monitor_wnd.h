// COutputMonitorWnd: the "Output Monitor" window (template 102) over a COutputDlg. It holds
// no state of its own: every control mirrors the monitor's state for its id, and the
// operator's changes (Disable Output, the delete mode, the tabs, closing and resizing) go
// back to the monitor. Control 137, which the template lacks, is the output state label
// beside the free space. The page actions (buttons, double clicks, drags between lists, tab
// captions and move buttons) go to the monitor's page actions.
#pragma once

#include <QBasicTimer>
#include <QDialog>
#include <QPoint>

#include <map>
#include <memory>
#include <vector>

#include "platform/message_target.h"
#include "shell/output/output_dlg.h"

class QMainWindow;
class QTabBar;
class QWidget;

namespace vq::shell::ui {

class CPageQueueView;
class CPopupTextWnd;

class COutputMonitorWnd : public QDialog, public OutputMonitorView {
    Q_OBJECT
public:
    // Shows `monitor` until destroyed.
    explicit COutputMonitorWnd(COutputDlg& monitor, QWidget* parent = nullptr);
    ~COutputMonitorWnd() override;

    // The widget of a control id; null for none.
    QWidget* Control(int id) const;
    QTabBar* TabBar(int id) const;

    // OutputMonitorView
    void ControlChanged(int control) override;
    void TabsChanged(int tabControl) override;
    int TabClientWidth(int tabControl) override;
    void ShowDisconnectedPopup(bool show) override;
    void SetCaption(const std::string& caption) override;
    void Beep() override;
    int ConfirmRemove(const std::string& text) override;
    int RunPageInfo(CPageInfoDlg& dialog) override;

    CPopupTextWnd* GetPopup() const { return m_pPopup; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;
    // The monitor's timers (the connection's watchdog) are looked at every second.
    void timerEvent(QTimerEvent* event) override;

private:
    // Where a point of the window falls: a queue's list (or its tab caption), the Imaging
    // list, or neither; the point in the list's viewport.
    struct Hit {
        CPageQueueView* list = nullptr;
        int queue = -1;
        QPoint point;
    };
    QWidget* Add(int id, QWidget* widget, int x, int y, int width, int height);
    // Where the window first shows when no place of it was saved.
    QPoint FirstPlace(const QMainWindow& frame) const;
    void ApplyAll();
    intptr_t OnMessage(platform::Message& message);
    CPageQueueView* ListOf(int queue) const;
    int QueueOf(const CPageQueueView* list) const;
    Hit HitTestQueue(const QPoint& windowPoint) const;
    // The move button under the point: its queue, or -1.
    int MoveButtonAt(const QPoint& windowPoint) const;
    void OnDragBegin(CPageQueueView* list, const QPoint& point);
    void OnDragMove(const QPoint& windowPoint);
    void OnDragDrop(CPageQueueView* list, const QPoint& point);

    COutputDlg& m_monitor;
    std::map<int, QWidget*> m_controls;
    std::vector<CPageQueueView*> m_views;
    CPopupTextWnd* m_pPopup = nullptr;
    bool m_bApplying = false;
    bool m_bPlaced = false;  // where the operator left it, or placed at its first show
    QBasicTimer m_tick;
    // The drags of the queue lists: where they start, the last point, the scroll timer.
    std::unique_ptr<platform::MessageLoop> m_pOwnLoop;
    std::unique_ptr<platform::MessageTarget> m_pDragTarget;
    CPageQueueView* m_pDragSource = nullptr;
    int m_nDragItem = -1;
    QPoint m_lastDragPoint;
    QBasicTimer m_scrollTimer;
};

}  // namespace vq::shell::ui
