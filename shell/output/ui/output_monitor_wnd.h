// COutputMonitorWnd: the "Output Monitor" window (template 102) over a COutputDlg. It holds
// no state of its own: every control mirrors the monitor's state for its id, and the
// operator's changes (Disable Output, the delete mode, the tabs, closing and resizing) go
// back to the monitor. Control 137, which the template lacks, is the output state label
// beside the free space. The page action buttons are laid out but not connected here.
#pragma once

#include <QBasicTimer>
#include <QDialog>

#include <map>
#include <memory>
#include <vector>

#include "platform/message_target.h"
#include "shell/output/output_dlg.h"

class QTabBar;
class QWidget;

namespace vq::shell::ui {

class CPageQueueView;
class CPopupTextWnd;

class COutputMonitorWnd : public QDialog, public OutputMonitorView {
    Q_OBJECT
public:
    // Shows `monitor` until destroyed; the queue views post their drags to `target`.
    COutputMonitorWnd(COutputDlg& monitor, platform::MessageTarget* target, QWidget* parent = nullptr);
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

    CPopupTextWnd* GetPopup() const { return m_pPopup; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The monitor's timers (the connection's watchdog) are looked at every second.
    void timerEvent(QTimerEvent* event) override;

private:
    QWidget* Add(int id, QWidget* widget, int x, int y, int width, int height);
    void ApplyAll();

    COutputDlg& m_monitor;
    std::map<int, QWidget*> m_controls;
    std::vector<CPageQueueView*> m_views;
    CPopupTextWnd* m_pPopup = nullptr;
    bool m_bApplying = false;
    QBasicTimer m_tick;
};

}  // namespace vq::shell::ui
