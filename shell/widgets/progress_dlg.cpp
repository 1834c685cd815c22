/*
 * Runs a small progress dialog whose text, title, Cancel button and percentage change through
 * messages to its own target, handled in OnMessage. Text, title, Cancel state and corner are also
 * stored, so values set before Create are applied by OnInitDialog; SetPercent stores nothing and
 * has no effect before it. A negative percentage switches the bar to a timer-driven busy look, and
 * the next one that is not negative switches it back. The Cancel button, Escape and the window's
 * close box only report through OnCancel, while Close ends the dialog.
 */
#include "shell/widgets/progress_dlg.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include "shell/base/guarded_target.h"
#include "shell/base/shell_messages.h"
#include "shell/widgets/color_progress_ctrl.h"
#include "shell/widgets/dialog_data.h"

namespace vq::shell::ui {

namespace {

// Dialog units of the template into pixels of the dialog's font.
QRect DialogRect(const QWidget& dialog, int x, int y, int cx, int cy)
{
    const QFontMetrics metrics(dialog.font());
    const int bx = std::max(1, metrics.averageCharWidth());
    const int by = std::max(1, metrics.height());
    // Four horizontal units make one average character width and eight vertical units one line
    // height. With 7 by 16 pixels, 144 by 87 units become 252 by 174. Multiplying before dividing
    // keeps the fractions until the end.
    return QRect(x * bx / 4, y * by / 8, cx * bx / 4, cy * by / 8);
}

// position × 100 / range, rounded half away from zero.
int Percentage(long long position, long long range)
{
    // Avoids a division by zero; position 0 of range 0 gives 0.
    if (range == 0)
        range = 1;
    // 1 of 8 is 12.5 and becomes 13; -1 of 300 is -0.33 and becomes 0, so OnSetPos does not take
    // it as busy.
    return static_cast<int>(std::llround(double(position) * 100.0 / double(range)));
}

}  // namespace

intptr_t PackPoint(QPoint point)
{
    // Going through uint32_t keeps the sign of a negative x out of the half that holds y: (-1, 2)
    // packs to 0x2FFFFFFFF. The result needs a 64-bit intptr_t.
    const uint64_t packed = uint32_t(point.x()) | (uint64_t(uint32_t(point.y())) << 32);
    return static_cast<intptr_t>(packed);
}

QPoint UnpackPoint(intptr_t value)
{
    const auto packed = static_cast<uint64_t>(value);
    // The casts to int32_t bring negative coordinates back.
    return QPoint(int32_t(uint32_t(packed)), int32_t(uint32_t(packed >> 32)));
}

CProgressDlg::CProgressDlg(platform::MessageTarget* parent, CUiClock& clock, platform::MessageTarget* owner)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint), parent_(parent), owner_(owner)
{
    setObjectName(QString::number(IDD_PROGRESS));
    setWindowTitle(QStringLiteral("Progress Dialog"));
    text_ = Named(new QLabel(this), IDC_PROGRESS_TEXT);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setGeometry(DialogRect(*this, 7, 7, 130, 41));
    bar_ = Named(new CColorProgressCtrl(this), IDC_PROGRESS_BAR);
    bar_->setGeometry(DialogRect(*this, 7, 53, 130, 10));
    cancel_ = Named(new QPushButton(QStringLiteral("Cancel"), this), IDC_PROGRESS_CANCEL);
    cancel_->setGeometry(DialogRect(*this, 47, 66, 50, 14));
    cancel_->hide();
    setFixedSize(DialogRect(*this, 0, 0, 144, 87).size());
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
    // Only created here; EnterBusy starts it.
    busyTimer_ = clock.CreateTimer([this] { bar_->StepIt(); });
    // On a thread without a message loop target_ stays null: Create then fails, and GetTarget must
    // not be used.
    platform::MessageLoop* loop = platform::MessageLoop::current();
    if (loop)
        target_ = std::make_unique<platform::MessageTarget>(
            *loop, GuardedTarget::Answering([this](platform::Message& m) { return OnMessage(m); }));
}

CProgressDlg::~CProgressDlg()
{
    busyTimer_->Stop();
    // Messages still queued for the dialog go with it.
    target_.reset();
}

bool CProgressDlg::Create(int showWindow)
{
    if (!target_)
        return false;
    showWindow_ = showWindow;
    created_ = true;
    OnInitDialog();
    return true;
}

void CProgressDlg::OnInitDialog()
{
    // -1 stands for "not set", so a corner with -1 in either coordinate is not applied.
    if (x_ != -1 && y_ != -1)
        move(x_, y_);
    if (!title_.isEmpty())
        setWindowTitle(title_);
    text_->setText(textValue_);
    cancel_->setVisible(showCancel_ > 0);
    bar_->SetRange(0, 100);
    bar_->SetPos(0);
    bar_->SetStep(2);
    bar_->SetBarColor(GetSysColor(COLOR_HIGHLIGHT));
    bar_->OnSetBkColor(GetSysColor(COLOR_BTNFACE));
    bar_->SetTextFormat(QStringLiteral("%d%%"), PBS_SHOW_PERCENT);
    setVisible(showWindow_ > 0);
}

intptr_t CProgressDlg::OnMessage(platform::Message& message)
{
    switch (message.id) {
    case WM_PROGRESS_SETPOS:
        OnSetPos(static_cast<int>(static_cast<intptr_t>(message.wparam)), static_cast<int>(message.lparam));
        return 0;
    case WM_PROGRESS_SETTEXT:
        // lparam points to the sender's zero-terminated UTF-8 bytes. They are converted here, so
        // the sender must keep them alive until the message has been handled.
        text_->setText(QString::fromUtf8(reinterpret_cast<const char*>(message.lparam)));
        return 0;
    case WM_PROGRESS_SETTITLE:
        setWindowTitle(QString::fromUtf8(reinterpret_cast<const char*>(message.lparam)));
        return 0;
    case WM_PROGRESS_SHOWCANCEL:
        cancel_->setVisible(message.lparam != 0);
        return 0;
    case WM_PROGRESS_GETPOS:
        return PackPoint(GetPosition());
    case platform::WM_CLOSE:
        Close();
        return 0;
    default:
        return 0;
    }
}

void CProgressDlg::SetText(const QString& text)
{
    textValue_ = text;
    if (created_) {
        const QByteArray utf8 = text.toUtf8();
        target_->send(WM_PROGRESS_SETTEXT, 0, reinterpret_cast<intptr_t>(utf8.constData()));
    }
}

void CProgressDlg::SetTitle(const QString& title)
{
    title_ = title;
    if (created_) {
        const QByteArray utf8 = title.toUtf8();
        target_->send(WM_PROGRESS_SETTITLE, 0, reinterpret_cast<intptr_t>(utf8.constData()));
    }
}

void CProgressDlg::ShowCancel(int show)
{
    showCancel_ = show;
    if (created_)
        target_->send(WM_PROGRESS_SHOWCANCEL, 0, show);
}

void CProgressDlg::SetPercent(int percent)
{
    // The sign survives the trip through the unsigned wparam: OnMessage casts it back, so -1
    // arrives as -1 and starts the busy look.
    if (created_)
        target_->send(WM_PROGRESS_SETPOS, static_cast<uintptr_t>(static_cast<intptr_t>(percent)), 100);
}

void CProgressDlg::SetPosition(int x, int y)
{
    x_ = x;
    y_ = y;
    if (created_)
        move(x, y);
}

QPoint CProgressDlg::GetPosition()
{
    if (created_) {
        // A maximized or minimized window reports the corner it will return to, not its present
        // one.
        const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : frameGeometry();
        x_ = normal.x();
        y_ = normal.y();
    }
    return QPoint(x_, y_);
}

void CProgressDlg::Close()
{
    if (!created_)
        return;
    // Has to come before created_ is cleared, because GetPosition reads the window only while it
    // is set. Later calls return the corner kept here.
    GetPosition();
    created_ = false;
    busyTimer_->Stop();
    busy_ = false;
    hide();
    // Without a matching slot the object stays alive, and Create can open it again.
    if (ownerSlot_ && *ownerSlot_ == this) {
        *ownerSlot_ = nullptr;
        ownerSlot_ = nullptr;
        // Deferred, since Close may be running inside OnMessage, called through the target this
        // dialog owns.
        deleteLater();
    }
}

void CProgressDlg::OnSetPos(int position, int range)
{
    const int p = Percentage(position, range);
    if (p < 0) {
        // Further negative values leave a running glint alone; entering again would throw it back
        // to position 0.
        if (!busy_)
            EnterBusy();
        return;
    }
    // Must precede SetPos: LeaveBusy restores the range and look of the bar but leaves the
    // position to this method.
    if (busy_)
        LeaveBusy();
    // 150 of 100 shows as 100.
    bar_->SetPos(std::min(p, 100));
}

// LeaveBusy undoes the style, step, colours, bevel and text format chosen here, so a further
// change of these needs its counterpart there.
void CProgressDlg::EnterBusy()
{
    busy_ = true;
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    bar_->RemoveBarColor();
    bar_->OnSetBkColor(highlight);
    bar_->SetColors({highlight, RGB(255, 255, 255), highlight});
    bar_->SetBevelAroundBar(0);
    bar_->ModifyStyle(PBS_REVERSE, PBS_SNAKE | PBS_STRETCH_GRADIENT);
    bar_->SetSnakeLength(100);
    bar_->SetSnakeStart(0);
    bar_->SetStep(25);
    bar_->SetTextFormat(QString(), 0);
    bar_->SetPos(0);
    // Every 200 ms the timer calls StepIt, which moves by the step of 25 set above.
    busyTimer_->Start(200);
}

void CProgressDlg::LeaveBusy()
{
    busyTimer_->Stop();
    busy_ = false;
    bar_->ModifyStyle(PBS_SNAKE | PBS_STRETCH_GRADIENT | PBS_REVERSE, 0);
    bar_->SetRange(0, 100);
    bar_->SetStep(2);
    bar_->SetBarColor(GetSysColor(COLOR_HIGHLIGHT));
    bar_->OnSetBkColor(GetSysColor(COLOR_BTNFACE));
    bar_->SetBevelAroundBar(1);
    bar_->SetTextFormat(QStringLiteral("%d%%"), PBS_SHOW_PERCENT);
}

void CProgressDlg::OnCancel()
{
    // Set before the post, so the receiver already finds IsCancelled() true. Each further press
    // posts again.
    cancelled_ = true;
    // The dialog stays: closing it is its owner's decision.
    if (platform::MessageTarget* to = parent_ ? parent_ : owner_)
        to->post(WM_PROGRESS_CANCEL, 0, reinterpret_cast<intptr_t>(this));
}

// QDialog calls this for Escape, and its own version would hide the dialog.
void CProgressDlg::reject()
{
    OnCancel();
}

void CProgressDlg::closeEvent(QCloseEvent* event)
{
    // Closing from the window manager is the cancel command, which leaves it open.
    event->ignore();
    OnCancel();
}

}  // namespace vq::shell::ui
