// CProgressDlg: the shell's small "Progress Dialog": a text, a progress bar with its
// percentage and an optional Cancel button, kept on top. It is driven by its own messages
// (WM_PROGRESS_*), so that a thread other than its own reaches it through its target. A
// negative percentage turns the bar into a bouncing busy glint until a percentage comes.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

#include <memory>

#include "platform/message_target.h"
#include "shell/widgets/ui_clock.h"

class QLabel;
class QPushButton;

namespace vq::shell::ui {

class CColorProgressCtrl;

// Control ids of the dialog's template.
inline constexpr int IDD_PROGRESS = 129;
inline constexpr int IDC_PROGRESS_TEXT = 1002;
inline constexpr int IDC_PROGRESS_CANCEL = 1004;
inline constexpr int IDC_PROGRESS_BAR = 1005;
// The busy glint's timer.
inline constexpr int PROGRESS_BUSY_TIMER = 1;

class CProgressDlg : public QDialog {
    Q_OBJECT
public:
    // `parent` receives WM_PROGRESS_CANCEL (lParam: this dialog); without one, `owner`
    // does, and without both nobody. The dialog's target belongs to this thread's loop.
    explicit CProgressDlg(platform::MessageTarget* parent = nullptr, CUiClock& clock = CUiClock::System(),
                          platform::MessageTarget* owner = nullptr);
    ~CProgressDlg() override;

    // Creates the window modeless; shown when `showWindow` is positive.
    bool Create(int showWindow = 1);
    bool Exists() const { return created_; }

    void SetText(const QString& text);
    void SetTitle(const QString& title);
    void ShowCancel(int show);
    void SetPercent(int percent);
    void SetPosition(int x, int y);
    QPoint GetPosition();
    // Keeps the corner and destroys the window; with an owner slot that still names this
    // dialog, the slot is cleared and the dialog deletes itself.
    void Close();
    // Where the owner keeps its pointer to this dialog.
    void SetOwnerSlot(CProgressDlg** slot) { ownerSlot_ = slot; }

    // Set once Cancel was pressed; never cleared.
    bool IsCancelled() const { return cancelled_; }
    bool IsBusy() const { return busy_; }
    // The busy timer (tests look at it).
    const CUiTimer& BusyTimer() const { return *busyTimer_; }

    platform::MessageTarget& GetTarget() { return *target_; }
    CColorProgressCtrl* GetBar() const { return bar_; }
    QLabel* GetTextControl() const { return text_; }
    QPushButton* GetCancelButton() const { return cancel_; }

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    intptr_t OnMessage(platform::Message& message);
    void OnInitDialog();
    void OnSetPos(int position, int range);
    void OnCancel();
    void EnterBusy();
    void LeaveBusy();

    platform::MessageTarget* parent_;
    platform::MessageTarget* owner_;
    CColorProgressCtrl* bar_;
    QPushButton* cancel_;
    QLabel* text_;
    QString textValue_;
    QString title_;
    CProgressDlg** ownerSlot_ = nullptr;
    int showCancel_ = 0;
    int x_ = -1;
    int y_ = -1;
    int showWindow_ = 1;
    bool cancelled_ = false;
    bool busy_ = false;
    bool created_ = false;
    std::unique_ptr<CUiTimer> busyTimer_;
    std::unique_ptr<platform::MessageTarget> target_;
};

// A private message of the dialog: its corner (x in the low 32 bits, y in the high).
inline constexpr uint32_t WM_PROGRESS_GETPOS = platform::WM_USER + 120;

// Packs a corner into a message result and back.
intptr_t PackPoint(QPoint point);
QPoint UnpackPoint(intptr_t value);

}  // namespace vq::shell::ui
