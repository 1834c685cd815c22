/*
 * Shows the state of a COutputDlg in a Qt window and passes the operator's clicks, drags and timer
 * ticks back to it. The constructor builds the controls under numeric ids, connects them, restores
 * the saved place and registers the window as the monitor's view. After that ControlChanged and
 * TabsChanged pull state from the monitor into the widgets, with m_bApplying set so that the
 * resulting Qt signals are not taken for operator input. List drags arrive as messages and run
 * through OnDragBegin, OnDragMove and OnDragDrop, which share the source list and row. The monitor
 * is held by reference and must outlive the window, whose destructor detaches from it.
 */
#include "shell/output/ui/output_monitor_wnd.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QShowEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTimerEvent>

#include <algorithm>

#include "platform/qt/qt_message_loop.h"
#include "shell/base/registry_settings.h"
#include "shell/output/page_info.h"
#include "shell/output/ui/page_info_wnd.h"
#include "shell/widgets/dialog_units.h"
#include "shell/widgets/message_box.h"
#include "shell/widgets/popup_text_wnd.h"
#include "shell/widgets/progress_meter.h"
#include "shell/widgets/timed_message_box.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/ui/page_queue_view.h"

namespace vq::shell::ui {

namespace {

// In dialog units, as are the coordinates given to Add, so the pixel size depends on the font.
constexpr int kDesignWidth = 362;
constexpr int kDesignHeight = 175;
// The interval between scroll steps while a drag rests near a list's edge, between six and seven
// steps a second.
constexpr int kScrollTickMs = 150;
// A drop this close above a list's bottom edge, past its last item, appends.
constexpr int kAppendBand = 5;

struct MoveButton {
    int id, queue;
};
// Used twice: the constructor connects each button's click to a move into its queue, and
// MoveButtonAt treats the same buttons as drop targets. An id listed here must have been given to
// Add before the connecting loop, which does not test for null.
constexpr MoveButton kMoveButtons[] = {
    {IDC_TO_ACTIVE, QUEUE_ACTIVE},
    {IDC_TO_HELD, QUEUE_HELD},
    {IDC_TO_COMPLETED, QUEUE_COMPLETED},
    {IDC_TO_SAVE, QUEUE_ARCHIVE},
};

}  // namespace

COutputMonitorWnd::COutputMonitorWnd(COutputDlg& monitor, QWidget* parent) : QDialog(parent), m_monitor(monitor)
{
    platform::MessageLoop* loop = platform::MessageLoop::current();
    if (!loop) {
        // A thread without a loop of its own gets one over its Qt event loop.
        m_pOwnLoop = std::make_unique<platform::QtMessageLoop>();
        loop = m_pOwnLoop.get();
    }
    // The lists send their drags here, on this thread.
    m_pDragTarget = std::make_unique<platform::MessageTarget>(
        *loop, [this](platform::Message& message) { return OnMessage(message); });
    // All five lists share this one target; OnMessage tells them apart by the list pointer in the
    // message.
    platform::MessageTarget* target = m_pDragTarget.get();
    setModal(false);
    // Dialog units scale with the font, so the font is set before the first conversion to pixels.
    setFont(QFont("MS Sans Serif", 8));
    // The one-second tick that timerEvent turns into OnActivityTimer.
    m_tick.start(1000, this);
    const QRect design = DialogUnits(this, 0, 0, kDesignWidth, kDesignHeight);
    resize(design.size());

    Add(IDC_TAB_LEFT, new QTabBar(this), 7, 4, 170, 14);
    Add(IDC_TAB_RIGHT, new QTabBar(this), 185, 4, 170, 14);
    struct ListPlace {
        int id, queue, x;
    };
    // Active and Held occupy the same rectangle at x 7, Completed and Archive the one at x 185.
    // Which list of a pair is seen depends on the visible flag that ControlChanged applies.
    for (const ListPlace& l : {ListPlace{IDC_LIST_ACTIVE, QUEUE_ACTIVE, 7}, ListPlace{IDC_LIST_HELD, QUEUE_HELD, 7},
                               ListPlace{IDC_LIST_COMPLETED, QUEUE_COMPLETED, 185},
                               ListPlace{IDC_LIST_SAVE, QUEUE_ARCHIVE, 185}}) {
        auto* view = new CPageQueueView(monitor.Queue(l.queue), target, this);
        m_views.push_back(view);
        Add(l.id, view, l.x, 18, 170, 86);
    }
    auto* imaging = new CPageQueueView(monitor.Queue(QUEUE_IMAGING), target, this);
    m_views.push_back(imaging);
    // The progress meter beside the page it counts, clear of the buttons below.
    Add(IDC_LIST_IMAGING, imaging, 7, 108, 246, 12);
    Add(IDC_PROGRESS, new CProgressMeter(this), 256, 108, 99, 12);
    Add(IDC_COUNT_LEFT, new QLabel("0 items, 0K on disk", this), 7, 123, 170, 8);
    Add(IDC_COUNT_RIGHT, new QLabel("0 items, 0K on disk", this), 185, 123, 170, 8);
    Add(IDC_DISABLE_OUTPUT, new QCheckBox("&Disable Output", this), 7, 135, 73, 10);
    Add(IDC_SERVER_BUTTON, new QPushButton("Pause RIP", this), 82, 133, 47, 14);
    Add(IDC_INFO, new QPushButton("&Info", this), 7, 152, 40, 14);
    Add(IDC_REMOVE, new QPushButton("&Remove", this), 50, 152, 40, 14);
    Add(IDC_VIEW, new QPushButton("&View", this), 93, 152, 40, 14);
    Add(IDC_TO_ACTIVE, new QPushButton("<-  Ac&tive", this), 135, 133, 44, 14);
    Add(IDC_TO_COMPLETED, new QPushButton("C&ompleted  ->", this), 181, 133, 59, 14);
    Add(IDC_TO_HELD, new QPushButton("<-  He&ld", this), 135, 152, 44, 14);
    Add(IDC_TO_SAVE, new QPushButton("Sav&e  ->", this), 181, 152, 59, 14);
    Add(IDC_STITCH, new QPushButton("S&titch", this), 243, 152, 40, 14);
    // Lies over the Delete label and mode box, which start at the same x; the visible flags from
    // the monitor decide which of them appear.
    Add(IDC_REDIRECT, new QPushButton("Redirec&t", this), 243, 133, 40, 14);
    auto* deleteLabel = new QLabel("De&lete:", this);
    Add(IDC_DELETE_LABEL, deleteLabel, 243, 135, 28, 8);
    auto* mode = new QComboBox(this);
    mode->addItems({"Never", "When necessary", "Always"});
    Add(IDC_DELETE_MODE, mode, 272, 133, 83, 40);
    deleteLabel->setBuddy(mode);
    Add(IDC_FREE_SPACE, new QLabel("0K free on disk", this), 255, 152, 100, 8);
    Add(IDC_OUTPUT_STATE, new QLabel(this), 255, 162, 100, 8);
    Add(IDC_SUPPLY_LABEL, new QLabel("Supply:", this), 7, 168, 30, 8);
    Add(IDC_SUPPLY, new QLabel("0.00 Feet", this), 37, 168, 40, 8);
    Add(IDC_EXPOSED_LABEL, new QLabel("Exposed:", this), 80, 168, 34, 8);
    Add(IDC_EXPOSED, new QLabel("0.00 Feet", this), 114, 168, 40, 8);
    Add(IDC_TAKEUP_LABEL, new QLabel("Takeup:", this), 157, 168, 30, 8);
    Add(IDC_TAKEUP, new QLabel("0.00 Feet", this), 187, 168, 40, 8);
    // Shown only while connected, where Info is hidden.
    Add(IDC_SERVER_ICON, new QLabel(this), 7, 152, 16, 14);

    // setChecked in ControlChanged also emits toggled, so without the m_bApplying test a state
    // coming from the monitor would be sent back to it as a new command.
    connect(static_cast<QCheckBox*>(Control(IDC_DISABLE_OUTPUT)), &QCheckBox::toggled, this, [this](bool checked) {
        if (m_bApplying)
            return;
        m_monitor.SetDisableOutput(checked ? 1 : 0);
        m_monitor.UpdateStatus(OUTPUT_STATE_UNKNOWN);
    });
    // activated is emitted for the operator's choice and not for setCurrentIndex, so no
    // m_bApplying test is needed here. When the monitor refuses the mode, the box goes back to the
    // one still in force.
    connect(mode, &QComboBox::activated, this, [this, mode](int index) {
        if (!m_monitor.SetDeleteMode(index < 0 ? 0 : index))
            mode->setCurrentIndex(m_monitor.m_nDeleteMode);
    });
    // Removing and adding tabs in TabsChanged emits currentChanged too; the m_bApplying test keeps
    // a rebuild from selecting tabs in the monitor.
    for (int tab : {IDC_TAB_LEFT, IDC_TAB_RIGHT})
        connect(TabBar(tab), &QTabBar::currentChanged, this, [this, tab](int index) {
            if (!m_bApplying)
                m_monitor.SelectTab(tab, index);
        });
    connect(static_cast<QPushButton*>(Control(IDC_REMOVE)), &QPushButton::clicked, this,
            [this] { m_monitor.OnRemove(); });
    connect(static_cast<QPushButton*>(Control(IDC_VIEW)), &QPushButton::clicked, this, [this] { m_monitor.OnView(); });
    connect(static_cast<QPushButton*>(Control(IDC_SERVER_BUTTON)), &QPushButton::clicked, this,
            [this] { m_monitor.OnServerButton(); });
    connect(static_cast<QPushButton*>(Control(IDC_INFO)), &QPushButton::clicked, this, [this] { m_monitor.OnInfo(); });
    for (const MoveButton& button : kMoveButtons)
        connect(static_cast<QPushButton*>(Control(button.id)), &QPushButton::clicked, this,
                [this, queue = button.queue] { m_monitor.MoveSelectionTo(queue); });
    // QueueOf looks the lists up by control id, so this loop must come after all the lists have
    // been added. The imaging list sits behind no tab, and a selection there just refreshes the
    // move buttons.
    for (CPageQueueView* view : m_views) {
        const int queue = QueueOf(view);
        connect(view, &QListWidget::itemSelectionChanged, this, [this, queue] {
            if (queue == QUEUE_IMAGING)
                m_monitor.UpdateMoveButtons();
            else
                m_monitor.OnListSelChange(queue);
        });
        connect(view, &QListWidget::itemDoubleClicked, this, [this, queue] { m_monitor.ShowPageInfo(queue); });
    }

    // Taken before a saved bottom can shorten the window, so the monitor gets the full design size
    // and not the height of the last session.
    monitor.SetDesignSize(width(), height());
    // The place the window had last time: its left and top, and its bottom when saved.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // The result is a bit mask of the edges that were found. The right edge is read but not used:
    // the width stays as designed.
    const int read = ShellRegLoadPlacement("window", "Output Monitor", &left, &top, &right, &bottom);
    if ((read & PLACEMENT_LEFT) && (read & PLACEMENT_TOP)) {
        m_bPlaced = true;
        move(left, top);
        // The saved height can shorten the window but not enlarge it. With a design height of 350,
        // top 100 and bottom 400 give 300, while bottom 600 gives 350.
        if ((read & PLACEMENT_BOTTOM) && bottom > top)
            resize(width(), std::min(height(), static_cast<int>(bottom - top)));
    }
    // The callback captures this window, so the destructor has to replace it with an empty one.
    monitor.SetOperatorPrompt([this](const std::string& text, const std::string& caption) {
        const int answer = TimedMessageBox(this, QString::fromStdString(text), QString::fromStdString(caption),
                                           MB_OKCANCEL | MB_ICONEXCLAMATION, 15000, 5000);
        // The warning answers itself with OK when nobody does.
        return answer == IDTIMEOUT_BOX ? IDOK : answer;
    });
    // Registered once the controls exist, because the monitor's notifications look them up.
    monitor.SetView(this);
    if (!monitor.GetCaption().empty())
        SetCaption(monitor.GetCaption());
    // Fetches the state the monitor already had before this window became its view.
    ApplyAll();
    m_monitor.UpdateMoveButtons();
}

void COutputMonitorWnd::showEvent(QShowEvent* event)
{
    // m_bPlaced is set even if no main window is found, so the first place is tried once and later
    // shows leave the window where the operator put it.
    if (!m_bPlaced) {
        m_bPlaced = true;
        if (auto* frame = qobject_cast<QMainWindow*>(parentWidget()); frame && frame->centralWidget())
            move(FirstPlace(*frame));
    }
    QDialog::showEvent(event);
    // The counts as the queues are now: pages may have come and gone while hidden.
    for (int queue = 0; queue < QUEUE_COUNT; ++queue)
        m_monitor.UpdateQueueCount(queue);
}

QPoint COutputMonitorWnd::FirstPlace(const QMainWindow& frame) const
{
    // Never saved: beside the main window, whose log it would cover, where the screen has
    // room; else below the main window's menus, which a centred window would hide.
    const QRect owner = frame.frameGeometry();
    const QScreen* screen = frame.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    // The frame's decoration as the main window's has it: this window is not shown yet.
    const QSize decoration = owner.size() - frame.size();
    // Sizes here include the frame, to be comparable with frameGeometry and the screen's area.
    const int width = this->width() + decoration.width();
    const int height = this->height() + decoration.height();
    if (room.isValid() && height <= room.height()) {
        // std::clamp needs its lower bound not above its upper one, which the height test just
        // before guarantees.
        const int top = std::clamp(owner.top(), room.top(), room.bottom() + 1 - height);
        // QRect's right() is the last pixel inside, hence the + 1. An owner covering x 0 to 799
        // and a width of 500 need 1300 pixels, so on a screen 1920 wide starting at 0 the window
        // goes to x 800.
        if (owner.right() + 1 + width <= room.right() + 1)
            return QPoint(owner.right() + 1, top);
        if (owner.left() - width >= room.left())
            return QPoint(owner.left() - width, top);
    }
    return frame.centralWidget()->mapToGlobal(QPoint(0, 0));
}

void COutputMonitorWnd::reject()
{
    // Escape does not hide the window behind its owner's back; its command does.
}

COutputMonitorWnd::~COutputMonitorWnd()
{
    // The frame's left and top match what move() expects in the constructor. Right and bottom are
    // stored one past the last pixel, so bottom minus top is the height.
    const QRect placed = frameGeometry();
    const int32_t left = placed.left(), top = placed.top(), right = placed.right() + 1,
                  bottom = placed.bottom() + 1;
    ShellRegSaveRect("window", "Output Monitor", &left, &top, &right, &bottom);
    m_scrollTimer.stop();
    m_monitor.SetView(nullptr);
    m_monitor.SetOperatorPrompt({});
    // Saves the popup's place and deletes it; it has no Qt parent that would do so.
    ShowDisconnectedPopup(false);
}

// Places the widget and registers it under its id, which also becomes its object name. The widgets
// are children of this window, so Qt deletes them and m_controls just refers to them. An id used
// twice would make the later widget hide the earlier one from Control.
QWidget* COutputMonitorWnd::Add(int id, QWidget* widget, int x, int y, int width, int height)
{
    PlaceControl(this, widget, x, y, width, height);
    widget->setObjectName(QString::number(id));
    m_controls[id] = widget;
    return widget;
}

QWidget* COutputMonitorWnd::Control(int id) const
{
    const auto found = m_controls.find(id);
    return found == m_controls.end() ? nullptr : found->second;
}

QTabBar* COutputMonitorWnd::TabBar(int id) const
{
    return qobject_cast<QTabBar*>(Control(id));
}

void COutputMonitorWnd::ApplyAll()
{
    TabsChanged(IDC_TAB_LEFT);
    TabsChanged(IDC_TAB_RIGHT);
    for (const auto& [id, widget] : m_controls)
        ControlChanged(id);
}

// Copies one control's state from the monitor to its widget, choosing by widget type what text and
// value mean. Lists and tab bars match none of the types and take just the visible and enabled
// flags. An id without a widget is ignored.
void COutputMonitorWnd::ControlChanged(int control)
{
    QWidget* widget = Control(control);
    if (!widget)
        return;
    const ControlState& state = m_monitor.Control(control);
    m_bApplying = true;
    const QString text = QString::fromStdString(state.text);
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (control == IDC_SERVER_ICON) {
            // Zero clears the picture, IDI_SERVER_ACTIVITY shows the reload icon and any other
            // value the yes icon.
            const QStyle::StandardPixmap icon = state.value == IDI_SERVER_ACTIVITY ? QStyle::SP_BrowserReload
                                                                                   : QStyle::SP_DialogYesButton;
            // An empty text keeps the one the label was created with, except for the output state,
            // which may really become blank.
            label->setPixmap(state.value ? style()->standardIcon(icon).pixmap(16, 16) : QPixmap());
        } else if (!state.text.empty() || control == IDC_OUTPUT_STATE) {
            label->setText(text);
        }
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        if (!state.text.empty())
            check->setText(text);
        check->setChecked(state.value != 0);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        if (!state.text.empty())
            button->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        combo->setCurrentIndex(state.value);
    } else if (auto* meter = qobject_cast<CProgressMeter*>(widget)) {
        // A negative value is raised to 0 before the cast, since -1 as unsigned would be a huge
        // position.
        meter->SetPos(static_cast<unsigned>(std::max(state.value, 0)), 100);
    }
    widget->setVisible(state.visible);
    widget->setEnabled(state.enabled);
    m_bApplying = false;
}

// Rebuilds the bar from the monitor's list of queues. Tab i must stand for queues[i], because
// HitTestQueue uses the tab's index to find the queue.
void COutputMonitorWnd::TabsChanged(int tabControl)
{
    QTabBar* bar = TabBar(tabControl);
    if (!bar)
        return;
    const TabState& tabs = m_monitor.Tabs(tabControl);
    m_bApplying = true;
    while (bar->count() > 0)
        bar->removeTab(0);
    for (int queue : tabs.queues)
        bar->addTab(QString::fromStdString(m_monitor.Queue(queue).GetCaption()));
    if (tabs.itemWidth > 0)
        bar->setStyleSheet(QString("QTabBar::tab { width: %1px; }").arg(tabs.itemWidth));
    // Comes after the tabs are added, as QTabBar ignores an index it does not have.
    bar->setCurrentIndex(tabs.selected);
    m_bApplying = false;
}

int COutputMonitorWnd::TabClientWidth(int tabControl)
{
    QTabBar* bar = TabBar(tabControl);
    return bar ? bar->width() : 0;
}

// Showing a popup that is already up does nothing, and hiding it stores its position for the next
// time. Hiding without a popup is harmless.
void COutputMonitorWnd::ShowDisconnectedPopup(bool show)
{
    if (!show) {
        if (m_pPopup) {
            const QRect rect = m_pPopup->GetRect();
            const int32_t left = rect.left(), top = rect.top(), right = rect.right() + 1, bottom = rect.bottom() + 1;
            ShellRegSaveRect("window", "Server Disconnected", &left, &top, &right, &bottom);
        }
        delete m_pPopup;
        m_pPopup = nullptr;
        return;
    }
    if (m_pPopup)
        return;
    auto* popup = new CPopupTextWnd;
    if (!popup->Create(QString::fromStdString(output_string(IDS_ACTIVITY_MANAGER)),
                       QString::fromStdString(output_string(IDS_DISCONNECTED_FROM_SERVER)), -40, Qt::black,
                       QColor(255, 0, 0), 0, 0, nullptr, &m_pPopup)) {
        delete popup;
        return;
    }
    m_pPopup = popup;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    constexpr int kAll = PLACEMENT_LEFT | PLACEMENT_TOP | PLACEMENT_RIGHT | PLACEMENT_BOTTOM;
    // The stored place counts only if all four edges were read; otherwise the popup is centred
    // afresh.
    if (ShellRegLoadPlacement("window", "Server Disconnected", &left, &top, &right, &bottom) == kAll) {
        popup->move(left, top);  // the size follows the text
    } else {
        // Centred over the monitor, just above it, never off the screen's top or left.
        const QRect own = frameGeometry();
        const QRect rect = popup->GetRect();
        // With the monitor's centre at x 500 and a popup 200 wide, x is 400. With the monitor's
        // top at 50 and a popup 80 high, y would be -30 and becomes 0.
        popup->move(std::max(0, own.center().x() - rect.width() / 2), std::max(0, own.top() - rect.height()));
    }
    // Changing a window flag hides the widget in Qt, so show() has to follow it.
    popup->setWindowFlag(Qt::WindowStaysOnTopHint);
    popup->show();
}

void COutputMonitorWnd::SetCaption(const std::string& caption)
{
    setWindowTitle(QString::fromStdString(caption));
}

void COutputMonitorWnd::closeEvent(QCloseEvent* event)
{
    // The monitor is hidden by its owner, never closed by itself.
    event->ignore();
    m_monitor.OnClose();
}

void COutputMonitorWnd::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    int w = event->size().width();
    int h = event->size().height();
    // OnSize may correct both values. A correction calls resize, which brings another resize event
    // here, so OnSize must accept a size it has itself produced or the two would go on calling
    // each other.
    m_monitor.OnSize(w, h);
    if (w != event->size().width() || h != event->size().height())
        resize(w, h);
}

void COutputMonitorWnd::Beep()
{
    ShellBeep();
}

void COutputMonitorWnd::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_tick.timerId()) {
        m_monitor.OnActivityTimer();
    } else if (event->timerId() == m_scrollTimer.timerId()) {
        // Repeats the last move so that a list keeps scrolling while the pointer rests. Once the
        // drag is over the timer stops itself.
        if (m_pDragSource)
            OnDragMove(m_lastDragPoint);
        else
            m_scrollTimer.stop();
    } else {
        QDialog::timerEvent(event);
    }
}

int COutputMonitorWnd::ConfirmRemove(const std::string& text)
{
    // Cancel is the default button, so pressing Enter at once removes nothing.
    return ShellMessageBox(this, QString::fromStdString(text), MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
}

int COutputMonitorWnd::RunPageInfo(CPageInfoDlg& dialog)
{
    CPageInfoWnd window(dialog, this);
    return window.Run();
}

CPageQueueView* COutputMonitorWnd::ListOf(int queue) const
{
    // Indexed by queue number, so the order must follow the QUEUE_ constants and not the layout of
    // the window.
    static constexpr int kLists[QUEUE_COUNT] = {IDC_LIST_ACTIVE, IDC_LIST_COMPLETED, IDC_LIST_IMAGING, IDC_LIST_HELD,
                                                IDC_LIST_SAVE};
    return COutputDlg::IsQueueIndex(queue) ? qobject_cast<CPageQueueView*>(Control(kLists[queue])) : nullptr;
}

// The reverse of ListOf; gives -1 for null and for a list that is not one of this window's five.
int COutputMonitorWnd::QueueOf(const CPageQueueView* list) const
{
    for (int queue = 0; queue < QUEUE_COUNT; ++queue)
        if (list && ListOf(queue) == list)
            return queue;
    return -1;
}

// Finds the queue under a point in window coordinates: first the two lists in front, then the
// tabs, then the imaging list. Testing the tabs lets a page be dropped on a queue whose list is
// hidden.
COutputMonitorWnd::Hit COutputMonitorWnd::HitTestQueue(const QPoint& windowPoint) const
{
    auto inside = [&](CPageQueueView* list) {
        return list && list->isVisible() &&
               list->viewport()->rect().contains(list->viewport()->mapFrom(this, windowPoint));
    };
    auto hit = [&](CPageQueueView* list) { return Hit{list, QueueOf(list), list->viewport()->mapFrom(this, windowPoint)}; };
    for (int tabs : {IDC_TAB_LEFT, IDC_TAB_RIGHT})
        if (CPageQueueView* shown = ListOf(m_monitor.ShownQueue(tabs)); inside(shown))
            return hit(shown);
    for (int tabs : {IDC_TAB_LEFT, IDC_TAB_RIGHT}) {
        QTabBar* bar = TabBar(tabs);
        const int index = bar ? bar->tabAt(bar->mapFrom(this, windowPoint)) : -1;
        const std::vector<int>& queues = m_monitor.Tabs(tabs).queues;
        // The point returned for a tab is still relative to the list's viewport, and as the tabs
        // lie above the lists its y is negative. OnDragDrop relies on that to append.
        if (index >= 0 && index < static_cast<int>(queues.size()))
            if (CPageQueueView* list = ListOf(queues[static_cast<size_t>(index)]))
                return hit(list);
    }
    if (CPageQueueView* imaging = ListOf(QUEUE_IMAGING); inside(imaging))
        return hit(imaging);
    return {};
}

int COutputMonitorWnd::MoveButtonAt(const QPoint& windowPoint) const
{
    // The buttons are direct children of the window, so geometry() and the point use the same
    // coordinates. Hidden buttons take no drops.
    for (const MoveButton& button : kMoveButtons)
        if (QWidget* widget = Control(button.id); widget && widget->isVisible() && widget->geometry().contains(windowPoint))
            return button.queue;
    return -1;
}

intptr_t COutputMonitorWnd::OnMessage(platform::Message& message)
{
    // The sender must put a CqzxDragListBox pointer in wparam, not one to a derived class, because
    // reinterpret_cast adjusts no address. The dynamic_cast then finds the actual view.
    auto* list = dynamic_cast<CPageQueueView*>(reinterpret_cast<CqzxDragListBox*>(message.wparam));
    if (!list || QueueOf(list) < 0)
        return 0;
    // Relative to the list's viewport; OnDragMove wants window coordinates, so the move case maps
    // it first.
    const QPoint point(DragX(message.lparam), DragY(message.lparam));
    switch (message.id) {
    case WM_DRAGLIST_BEGIN: OnDragBegin(list, point); break;
    case WM_DRAGLIST_MOVE:
        if (m_pDragSource == list)
            OnDragMove(list->viewport()->mapTo(this, point));
        break;
    case WM_DRAGLIST_DROP: OnDragDrop(list, point); break;
    default: break;
    }
    return 0;
}

void COutputMonitorWnd::OnDragBegin(CPageQueueView* list, const QPoint& point)
{
    m_pDragSource = list;
    const QModelIndex index = list->indexAt(point);
    // -1 records a drag begun on empty space, where there is no row.
    m_nDragItem = index.isValid() ? index.row() : -1;
    if (const int queue = QueueOf(list); queue == QUEUE_IMAGING)
        m_monitor.UpdateMoveButtons();
    else
        m_monitor.OnListSelChange(queue);
}

// Scrolls the list under the pointer by one step when the pointer is near its top or bottom, and
// keeps the timer running as long as that is so. With rows 15 high and a viewport of 90, y 0 to 4
// scrolls back and y 75 to 89 scrolls forward, provided there are rows beyond.
void COutputMonitorWnd::OnDragMove(const QPoint& windowPoint)
{
    m_lastDragPoint = windowPoint;
    const Hit hit = HitTestQueue(windowPoint);
    bool scrolled = false;
    if (hit.list && hit.list->count() > 0) {
        const QModelIndex top = hit.list->indexAt(QPoint(0, 0));
        const QRect item = top.isValid() ? hit.list->visualRect(top) : QRect();
        QScrollBar* bar = hit.list->verticalScrollBar();
        if (top.isValid() && top.row() > 0 && hit.point.y() >= item.top() &&
            hit.point.y() < item.top() + item.height() / 3) {
            bar->setValue(bar->value() - 1);
            scrolled = true;
        } else if (top.isValid() && top.row() < hit.list->count() - 1 &&
                   hit.point.y() >= hit.list->viewport()->height() - item.height() &&
                   hit.point.y() < hit.list->viewport()->height()) {
            bar->setValue(bar->value() + 1);
            scrolled = true;
        }
    }
    if (!scrolled)
        m_scrollTimer.stop();
    else if (!m_scrollTimer.isActive())
        m_scrollTimer.start(kScrollTickMs, this);
}

void COutputMonitorWnd::OnDragDrop(CPageQueueView* list, const QPoint& point)
{
    m_scrollTimer.stop();
    // The drag state is copied and cleared before the monitor is called, so whatever those calls
    // set off finds no drag in progress.
    CPageQueueView* source = m_pDragSource;
    const int dragItem = m_nDragItem;
    m_pDragSource = nullptr;
    m_nDragItem = -1;
    if (!source || list != source) {
        m_monitor.UpdateMoveButtons();
        return;
    }
    const QPoint windowPoint = list->viewport()->mapTo(this, point);
    const Hit hit = HitTestQueue(windowPoint);
    const int sourceQueue = QueueOf(source);
    // A button counts only if no list or tab was hit.
    const int button = hit.list ? -1 : MoveButtonAt(windowPoint);
    if (sourceQueue == QUEUE_IMAGING) {
        // From the imaging list the dragged row itself is taken, not the selection, and it is
        // passed on by page id. Only Active and Completed accept it, whether through list, tab or
        // button; the flag is true for Completed.
        const Page* page = dragItem >= 0 ? CPageQueueView::ItemPage(source->item(dragItem)) : nullptr;
        if (page && page->GetId()) {
            if (hit.queue == QUEUE_ACTIVE || button == QUEUE_ACTIVE)
                m_monitor.DropImagingPage(page->GetId(), false);
            else if (hit.queue == QUEUE_COMPLETED || button == QUEUE_COMPLETED)
                m_monitor.DropImagingPage(page->GetId(), true);
        }
    } else if (hit.queue == QUEUE_IMAGING) {
        m_monitor.DropOnImaging(sourceQueue);
    } else if (!hit.list) {
        if (button >= 0)
            m_monitor.MoveSelectedPages(sourceQueue, button, -1);
    } else {
        // -1 means append. It stays so for a drop on a tab or on the empty space below the items.
        int position = -1;
        const QModelIndex under = hit.list->indexAt(hit.point);
        if (under.isValid() && hit.list->viewport()->rect().contains(hit.point))
            position = under.row();
        // In a viewport 90 high the band starts at y 85. If the last of six items, row 5, reaches
        // into it, a drop at y 86 appends and one at y 80 gives position 5.
        if (position >= hit.list->count() - 1 && hit.point.y() >= hit.list->viewport()->height() - kAppendBand)
            position = -1;
        // An item dropped on itself stays put, and so does a drag from empty space to empty space
        // in one list, where both values are -1.
        if (!(hit.list == source && position == dragItem))
            m_monitor.MoveSelectedPages(sourceQueue, hit.queue, position);
    }
    m_monitor.UpdateMoveButtons();
}

}  // namespace vq::shell::ui
