// The frame's construction, window, settings, listeners and logging.
#include "shell/frame/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QShortcut>
#include <QToolButton>
#include <QWidgetAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimerEvent>

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "harness/plugin_config_db.h"
#include "harness/plugin_device.h"
#include "harness/plugin_harness.h"
#include "platform/debug_output.h"
#include "shell/base/cmd_handler.h"
#include "shell/base/config_db_session.h"
#include "shell/interp/cpsi_config_handler.h"
#include "shell/netsvc/net_command_server.h"
#include "shell/output/output_dlg.h"
#include "platform/system_info.h"
#include "shell/base/bstr_string.h"
#include "shell/base/config_settings.h"
#include "shell/base/log_doc.h"
#include "shell/base/registry_settings.h"
#include "shell/frame/shell_query_handler.h"
#include "shell/base/shell_messages.h"
#include "shell/base/shell_strings.h"
#include "shell/widgets/info_popup_list.h"
#include "shell/frame/log_view.h"
#include "shell/output/ui/output_monitor_wnd.h"
#include "platform/format_message.h"
#include "shell/widgets/media_warning_list.h"

namespace vq::shell::ui {

namespace p = vq::platform;

namespace {

// Guards g_closeObserver, which may be replaced on one thread while another traces a step.
std::mutex g_observerLock;
std::function<void(const std::string&)> g_closeObserver;

}  // namespace

void TraceCloseStep(const char* step)
{
    p::debug_printf("close: %s\n", step);
    std::function<void(const std::string&)> observer;
    {
        // The observer is copied under the lock and called after it is released, so it may itself
        // call SetCloseStepObserver without deadlocking on this non-recursive mutex.
        std::lock_guard guard(g_observerLock);
        observer = g_closeObserver;
    }
    if (observer)
        observer(step);
}

void SetCloseStepObserver(std::function<void(const std::string&)> observer)
{
    // An empty function switches observing off, since TraceCloseStep tests its copy before calling
    // it.
    std::lock_guard guard(g_observerLock);
    g_closeObserver = std::move(observer);
}

CMainFrame::CMainFrame(CShellQueryHandler* queryHandler, CLogDoc* document, p::MessageLoop& loop)
    : m_pQuery(queryHandler), m_pDocument(document)
{
    m_pTarget = std::make_unique<p::MessageTarget>(loop, [this](p::Message& message) { return HandleMessage(message); });
    // Configuration changes for the output monitor arrive on a target of their own; without a
    // monitor, or for any other message, the answer is 0.
    m_pMonitorTarget = std::make_unique<p::MessageTarget>(loop, [this](p::Message& message) -> intptr_t {
        if (message.id == WM_CONFIG_CHANGED && m_pOutputMonitor)
            return m_pOutputMonitor->OnConfigChanged(message.wparam);
        return 0;
    });

    m_strComputerName = p::computer_name();
    // An interpreter host on the query handler is what makes this a RIP frame; the mode word, the
    // product word and the host reference below all follow from it.
    const bool rip = m_pQuery && m_pQuery->m_pInterpreterHost;
    m_bRipMode = rip;
    m_strModeWord = LoadShellText(rip ? IDS_MODE_RIP : IDS_MODE_ROP);
    m_strProductWord = LoadShellText(rip ? IDS_PRODUCT_RIP : IDS_PRODUCT_ROP);
    // The host's reference of the frame; released when the devices go.
    if (rip)
        m_pHost = CPSIHost::GetInstance();
    // Must run before the input port is filled in, because logStandardOut is copied from the
    // settings there.
    LoadSettings();
    CMainFrameInput::Owner port;
    port.log = [this](const std::string& text) { LogMessage(text); };
    port.output = [this](const char* text, size_t length) {
        // Passing true marks the piece as one that may open a log line. The log copy can gain line
        // ends, while the listeners below receive the text exactly as it came.
        QueueOutputText(std::string_view(text, length), true);
        const auto n = static_cast<uint32_t>(length);
        m_interpreterListeners.ForEach([&](CRipOutputListener& l) { l.OnOutput(text, n); });
    };
    port.logStandardOut = m_settings.logStandardOut != 0;
    m_pInput = std::make_unique<CMainFrameInput>(std::move(port));
    m_pInfoPopups = std::make_unique<CInfoPopupList>();
    SetThreadRolePriority(*this, THREAD_ROLE_MAIN);
    ShellRegGetBool("Alarm", "Audible Alarm", m_nAudibleAlarm, 1);
    ShellRegGetBool("Alarm", "Alarm on Abort", m_nAlarmOnAbort, 1);
    const std::array<ConfigSetting, 2> servers = {{{CFG_CONFIGURATION_SERVER, &m_strConfigServer},
                                                   {CFG_STAT_MGR_HOST_NAME, &m_strStatMgrHost}}};
    read_config_settings(servers);
    // Harness lines go to the log queue only, not to the interpreter listeners as LogMessage text
    // does. The lambda holds this, so it must not stay installed beyond the frame's life; the sink
    // it displaces is kept.
    m_previousHarnessLog =
        harness::set_harness_log_sink([this](std::string_view line) { QueueLogText(std::string(line)); });
    SetRipMainFrame(this);
}

void CMainFrame::LoadSettings()
{
    Settings& s = m_settings;
    // Each key is bound to the field it fills. SaveSettings repeats the same pairs, so a setting
    // added here must be added there too.
    const std::array<ConfigSetting, 10> group = {{
        {CFG_LOG_STANDARD_OUT, &s.logStandardOut},
        {CFG_RESERVED_MEMORY, &s.reservedMemory},
        {CFG_IO_MEMORY_SIZE, &s.ioMemorySize},
        {CFG_IO_BUFFER_SIZE, &s.ioBufferSize},
        {CFG_IO_TIMEOUT, &s.ioTimeout},
        {CFG_NUM_RENDERERS, &s.numRenderers},
        {CFG_CAPTURE_DIRECTORY, &s.captureDirectory},
        {CFG_BUFFERED_MODE, &s.bufferedMode},
        {CFG_BUFFER_DEVICE, &s.bufferDevice},
        {CFG_PROCESS_PRIORITY, &s.processPriority},
    }};
    read_config_settings(group);
    const bool embedded = m_pQuery && m_pQuery->m_bEmbedded;
    // A shell started by COM serves its clients directly, never through the page store.
    if (embedded)
        s.bufferedMode = 0;
    // An embedded shell raises a priority setting of 0 to 1; other values stay as configured.
    if (embedded && s.processPriority == 0)
        s.processPriority = 1;
    // Taken after the embedded adjustment, so it holds the value in effect rather than the one
    // read.
    m_nProcessPriority = s.processPriority;
}

void CMainFrame::SaveSettings()
{
    Settings& s = m_settings;
    const std::array<ConfigSetting, 10> group = {{
        {CFG_LOG_STANDARD_OUT, &s.logStandardOut},
        {CFG_RESERVED_MEMORY, &s.reservedMemory},
        {CFG_IO_MEMORY_SIZE, &s.ioMemorySize},
        {CFG_IO_BUFFER_SIZE, &s.ioBufferSize},
        {CFG_IO_TIMEOUT, &s.ioTimeout},
        {CFG_NUM_RENDERERS, &s.numRenderers},
        {CFG_CAPTURE_DIRECTORY, &s.captureDirectory},
        {CFG_BUFFERED_MODE, &s.bufferedMode},
        {CFG_BUFFER_DEVICE, &s.bufferDevice},
        {CFG_PROCESS_PRIORITY, &s.processPriority},
    }};
    write_config_settings(group);
}

bool CMainFrame::Create()
{
    // Closing this window does not by itself make Qt quit the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    PlaceWindow();
    m_pLogView = new CLogView(m_pDocument, this);
    setCentralWidget(m_pLogView);
    BuildMenus();
    BuildStatusBar();
    InitImageRotationKey();
    m_nImagingState = 0;
    m_nInterpreterState = INTERPRETER_NOT_STARTED;
    m_engineTimer.start(1000, this);
    if (!m_engineTimer.isActive())
        return false;
    m_pPagePane->setText(QStringLiteral(" "));
    m_pProgressPane->setText(QStringLiteral(" "));
    // Runs the first engine tick at once instead of a second from now. The event must carry the
    // running timer's id, or timerEvent would hand it to the base class, and the menus and panes
    // already exist for the tick to use.
    QTimerEvent first(m_engineTimer.timerId());
    timerEvent(&first);
    return true;
}

// The saved placement, pulled inside the desktop; the default strip at the top left.
void CMainFrame::PlaceWindow()
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    // The result is a mask of the edges that were read. One missing edge is enough to fall back to
    // the default strip, because a partial rectangle has no usable size.
    const int read = ShellRegLoadPlacement("window", "MainFrame", &left, &top, &right, &bottom);
    constexpr int all = PLACEMENT_LEFT | PLACEMENT_TOP | PLACEMENT_RIGHT | PLACEMENT_BOTTOM;
    if (read != all) {
        setGeometry(0, 0, 640, 115);
        return;
    }
    const int width = right - left;
    const int height = bottom - top;
    QRect desktop(0, 0, 640, 480);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        desktop = screen->geometry();
    // A 640-wide window saved at 1500 on a 1920-wide desktop moves to 1280. A window wider than
    // the desktop gives a negative limit, which the outer max turns into 0.
    left = std::max(0, std::min(left, desktop.width() - width));
    top = std::max(0, std::min(top, desktop.height() - height));
    setGeometry(left, top, width, height);
}

void CMainFrame::BuildMenus()
{
    const bool rop = m_pQuery && m_pQuery->m_bRop;
    for (const MenuEntry& entry : FrameMenus(IsRipMode(), rop)) {
        QMenu* menu = AddMenu(this, entry);
        menuBar()->addMenu(menu);
        m_menus.push_back(menu);
        // The menu is recognised by its exact text. If that text changes in the table,
        // m_pOutputMenu stays unset and IsOutputMenuEnabled answers false.
        if (entry.text == "&Output")
            m_pOutputMenu = menu;
        // The accelerators: the command's rule decides when it runs.
        for (const MenuEntry& item : entry.items) {
            if (item.shortcut.empty())
                continue;
            auto* key = new QShortcut(QKeySequence(QString::fromStdString(item.shortcut)), this);
            const int id = item.id;
            // Queued, so the command runs from the event loop after Qt has finished handling the
            // key.
            connect(key, &QShortcut::activated, this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
        }
    }
}

// A popup and its items; each command runs through OnCommand once the menu has closed.
QMenu* CMainFrame::AddMenu(QWidget* parent, const MenuEntry& entry)
{
    auto* menu = new QMenu(QString::fromStdString(entry.text), parent);
    // One item with a column break turns all the plain items of this popup into grid buttons.
    const bool columns =
        std::any_of(entry.items.begin(), entry.items.end(), [](const MenuEntry& item) { return item.columnBreak; });
    // Qt menus have no column break: items that break into columns are buttons in a grid,
    // each column after the first behind a dividing line.
    QWidget* grid = columns ? new QWidget(menu) : nullptr;
    auto* layout = columns ? new QGridLayout(grid) : nullptr;
    if (layout) {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    int column = 0, row = 0;
    for (const MenuEntry& item : entry.items) {
        if (item.IsSeparator()) {
            // Separators and nested popups go straight into the menu, so in a popup with columns
            // they stand above the grid, which is added last.
            menu->addSeparator();
            continue;
        }
        if (item.IsPopup()) {
            menu->addMenu(AddMenu(menu, item));
            continue;
        }
        QString text = QString::fromStdString(item.text);
        // Text after a tab is only displayed at the shortcut's place. The working key is the
        // QShortcut made in BuildMenus, so the two do not compete as ambiguous shortcuts.
        if (!item.shortcut.empty())
            text += QLatin1Char('\t') + QString::fromStdString(item.shortcut);
        QAction* action = grid ? new QAction(text, grid) : menu->addAction(text);
        action->setData(item.id);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
        if (!grid)
            continue;
        if (item.columnBreak) {
            auto* line = new QFrame(grid);
            line->setFrameShape(QFrame::VLine);
            // The line takes a grid column of its own: the first break puts it in column 1 and the
            // buttons in 2, the next in 3 and 4. A row span of -1 stretches it to the bottom edge.
            layout->addWidget(line, 0, ++column, -1, 1);
            ++column;
            row = 0;
        }
        grid->addAction(action);
        auto* button = new QToolButton(grid);
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A choice closes the menus, as a menu item does.
        connect(action, &QAction::triggered, menu, [] {
            while (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
        layout->addWidget(button, row++, column);
    }
    if (grid) {
        auto* holder = new QWidgetAction(menu);
        // The widget action takes ownership of the grid.
        holder->setDefaultWidget(grid);
        menu->addAction(holder);
    }
    // Item states are refreshed each time the popup opens. Nested popups are built by this same
    // function, so they get their own connection.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenuItems(menu); });
    return menu;
}

void CMainFrame::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("101"));
    m_pPagePane = new QLabel(bar);
    m_pPagePane->setObjectName(QString::number(ID_PANE_PAGE));
    // The sample text reserves room for 27 digits, so the pane keeps its width while shorter texts
    // change.
    m_pPagePane->setMinimumWidth(m_pPagePane->fontMetrics().horizontalAdvance(QStringLiteral("123456789012345678901234567")));
    m_pProgressPane = new QLabel(bar);
    m_pProgressPane->setObjectName(QString::number(ID_PANE_PROGRESS));
    m_pProgressPane->setMinimumWidth(m_pProgressPane->fontMetrics().horizontalAdvance(QStringLiteral("123456789 - 100%")));
    // Permanent widgets sit at the right end and are not covered by the bar's temporary messages.
    bar->addPermanentWidget(m_pPagePane);
    bar->addPermanentWidget(m_pProgressPane);
}

QMenu* CMainFrame::GetMenu(int index) const
{
    return index >= 0 && index < static_cast<int>(m_menus.size()) ? m_menus[index] : nullptr;
}

QLabel* CMainFrame::GetPane(int id) const
{
    return id == ID_PANE_PAGE ? m_pPagePane : id == ID_PANE_PROGRESS ? m_pProgressPane : nullptr;
}

bool CMainFrame::IsOutputMenuEnabled() const
{
    return m_pOutputMenu && m_pOutputMenu->isEnabled();
}

bool CMainFrame::IsTimerActive(int timer) const
{
    // The second comparison belongs to the else branch, so an id other than these two, including
    // that of the log hold timer, answers false.
    return timer == TIMER_ENGINE ? m_engineTimer.isActive() : timer == TIMER_OUTPUT && m_outputTimer.isActive();
}

int CMainFrame::GetQueueIdentity(int kind) const
{
    switch (kind) {
    case 1:
        return m_nActiveQueue;
    case 2:
        return m_nHeldQueue;
    case 4:
        return m_nCompletedQueue;
    default:
        return -1;
    }
}

// The ticks are counted: the start-up and close sequences rely on them to see the timers
// running.
void CMainFrame::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_engineTimer.timerId() && m_engineTimer.isActive()) {
        ++m_nEngineTicks;
        OnTimer(TIMER_ENGINE);
    } else if (event->timerId() == m_outputTimer.timerId() && m_outputTimer.isActive()) {
        ++m_nOutputTicks;
        OnTimer(TIMER_OUTPUT);
    } else if (event->timerId() == m_logHoldTimer.timerId()) {
        // A QBasicTimer repeats until stopped, so stopping it makes this a single shot. It is
        // stopped before the cut because the cut drains the log, which may start it again.
        m_logHoldTimer.stop();
        CutHeldLogText();
    } else
        QMainWindow::timerEvent(event);
}

int CMainFrame::UpdateTitle()
{
    if (!m_pDocument)
        return 0;
    QString title;
    // RIP mode has a fixed title. Otherwise the first engine's path is shown, and the fallback
    // text stands in while there is no engine or its path is empty.
    if (IsRipMode())
        title = QString::fromStdString(LoadShellText(IDS_RIP_TITLE));
    else if (m_engines.GetSize() > 0 && !m_engines.GetAt(0)->GetPath().empty())
        title = QString::fromStdString(m_engines.GetAt(0)->GetPath());
    else
        title = QString::fromStdString(LoadShellText(IDS_RASTREL));
    setWindowTitle(title);
    return 1;
}

void CMainFrame::LogMessage(const char* text)
{
    if (!text)
        return;
    QueueLogText(text);
    const auto length = static_cast<uint32_t>(std::char_traits<char>::length(text));
    // Listeners get the caller's text without the line end that QueueLogText adds to its own copy.
    // They are called on the thread that logs.
    m_interpreterListeners.ForEach([&](CRipOutputListener& l) { l.OnLogMessage(text, length); });
}

void CMainFrame::QueueLogText(const std::string& text)
{
    {
        std::string line = text;
        // "abc" becomes "abc\r\n", while text already ending in a newline, and empty text, stay as
        // they are.
        if (!text.empty() && !text.ends_with('\n'))
            line += "\r\n";
        std::lock_guard guard(m_logLineLock);
        // While an interpreter line is unfinished, other messages wait in m_heldLogText so that
        // they do not land in the middle of it.
        if (m_bLogLineOpen)
            m_heldLogText.push_back(std::move(line));
        else
            m_logText.AddTail(line);
    }
    // The lock is released first, because on the window's thread this drains at once and takes the
    // same lock again.
    NotifyLogText();
}

bool CMainFrame::QueueOutputText(std::string_view piece, bool starts)
{
    {
        std::lock_guard guard(m_logLineLock);
        // A continuation is taken only while a line is open; false tells the caller that the piece
        // was not logged.
        if (!starts && !m_bLogLineOpen)
            return false;
        // With no line open, an empty piece or one made only of line ends would just add a blank
        // line, so it is swallowed and reported as taken.
        if (!m_bLogLineOpen && piece.find_first_not_of("\r\n") == std::string_view::npos)
            return true;
        std::string text(piece);
        // The interpreter's next message never continues the line of the last one.
        if (m_bLogLineOpen && piece.starts_with("%%["))
            text.insert(0, "\r\n");
        // The closing mark ends the line even when no newline follows. For example "%%[ Error"
        // opens a line, and a later " ]%%" gets a line end, closes it and lets the held messages
        // out.
        if (text.ends_with("]%%"))
            text += "\r\n";
        m_bLogLineOpen = !text.ends_with('\n');
        m_logText.AddTail(text);
        if (!m_bLogLineOpen) {
            // Held messages follow directly behind the finished line, in the order they arrived,
            // and under the same lock so that no new text slips between.
            for (const std::string& held : m_heldLogText)
                m_logText.AddTail(held);
            m_heldLogText.clear();
        }
    }
    NotifyLogText();
    return true;
}

void CMainFrame::CutHeldLogText()
{
    {
        std::lock_guard guard(m_logLineLock);
        // With nobody waiting, the open line is left alone so that its next piece can still join
        // it.
        if (m_heldLogText.empty())
            return;
        if (m_bLogLineOpen)
            m_logText.AddTail("\r\n");
        // From here on a continuation of the cut message is refused by QueueOutputText, because no
        // line is open any more.
        m_bLogLineOpen = false;
        for (const std::string& held : m_heldLogText)
            m_logText.AddTail(held);
        m_heldLogText.clear();
    }
    // Appends to the document directly instead of posting, so this must run on the window's
    // thread.
    DrainLogText();
}

void CMainFrame::EndOpenLogLine()
{
    {
        std::lock_guard guard(m_logLineLock);
        // Unlike CutHeldLogText, this closes the open line even when no message is waiting behind
        // it.
        if (m_bLogLineOpen)
            m_logText.AddTail("\r\n");
        m_bLogLineOpen = false;
        for (const std::string& held : m_heldLogText)
            m_logText.AddTail(held);
        m_heldLogText.clear();
    }
    std::string line;
    // The queue is emptied here rather than through DrainLogText, so the hold timer is not
    // started.
    while (m_logText.RemoveHead(line))
        if (m_pDocument)
            m_pDocument->AppendText(line);
    // Completes a last line that reached the document without an end. An empty document stays
    // empty.
    if (m_pDocument && m_pDocument->GetLineCount() > 0 &&
        !m_pDocument->GetLine(m_pDocument->GetLineCount() - 1).ends_with('\n'))
        m_pDocument->AppendText("\r\n");
}

void CMainFrame::NotifyLogText()
{
    // Asking Qt for the current thread would adopt a foreign thread into Qt for good; on
    // the window's own thread the line shows at once.
    if (std::this_thread::get_id() == m_guiThread)
        DrainLogText();
    else
        m_pTarget->post(WM_LOG_TEXT, 0, reinterpret_cast<intptr_t>(this));
}

void CMainFrame::DrainLogText()
{
    std::string line;
    // Without a document the lines are still removed, and so dropped.
    while (m_logText.RemoveHead(line))
        if (m_pDocument)
            m_pDocument->AppendText(line);
    bool held = false;
    {
        std::lock_guard guard(m_logLineLock);
        held = !m_heldLogText.empty();
    }
    // An interpreter message arrives in pieces close together; one that has not ended by
    // then never will, and must not keep the others from the log.
    constexpr int kHoldMs = 500;
    // A running timer is not restarted, so a steady flow of held messages cannot keep pushing the
    // cut further away.
    if (held && !m_logHoldTimer.isActive())
        m_logHoldTimer.start(kHoldMs, this);
}

void CMainFrame::LogText(const char* text, size_t length)
{
    // Exactly length characters are taken, so the text needs no terminating zero.
    if (text)
        LogMessage(std::string(text, length));
}

void CMainFrame::LogSystemError(const char* text, p::HRESULT code)
{
    // A null text is formatted as an empty one, beside the system's description of the code.
    LogMessage(p::format_message(LoadShellText(IDS_SYSTEM_ERROR_LINE),
                                 {text ? text : "", GetSystemErrorText(static_cast<uint32_t>(code))}));
}

int CMainFrame::GetThreadPriority(int role) const
{
    // The same role can get a different priority depending on whether a buffered device exists.
    return shell::GetThreadPriority(role, m_pBufferedDevice != nullptr);
}

int CMainFrame::GetThreadPriority(int role)
{
    // The cast selects the const overload; without it this function would call itself without end.
    return static_cast<const CMainFrame*>(this)->GetThreadPriority(role);
}

uint32_t CMainFrame::GetConfigValue(const char* name)
{
    // Names must match exactly. A null or unknown name gives 0, which the caller cannot tell from
    // a setting of 0.
    const std::string key = name ? name : "";
    if (key == "IOMemorySize")
        return static_cast<uint32_t>(m_settings.ioMemorySize);
    if (key == "IOBufferSize")
        return static_cast<uint32_t>(m_settings.ioBufferSize);
    if (key == "IOTimeout")
        return static_cast<uint32_t>(m_settings.ioTimeout);
    return 0;
}

bool CMainFrame::IsEmbedded() { return m_pQuery && m_pQuery->m_bEmbedded; }

// Only posts: the caller returns at once and OnClose runs later, when HandleMessage receives the
// message.
void CMainFrame::PostClose() { m_pTarget->post(p::WM_CLOSE); }

int CMainFrame::AddOutputListener(CRipOutputListener* listener)
{
    // The result is 1 even for null, which the list ignores. A listener added twice is called
    // twice, and one removal drops both entries.
    m_outputListeners.Add(listener);
    return 1;
}
int CMainFrame::RemoveOutputListener(CRipOutputListener* listener)
{
    m_outputListeners.Remove(listener);
    return 1;
}
int CMainFrame::AddInterpreterListener(CRipOutputListener* listener)
{
    // These listeners receive interpreter output and log messages, while those in
    // m_outputListeners are told of the output mode.
    m_interpreterListeners.Add(listener);
    return 1;
}
int CMainFrame::RemoveInterpreterListener(CRipOutputListener* listener)
{
    m_interpreterListeners.Remove(listener);
    return 1;
}

void CMainFrame::NotifyOutputMode()
{
    // 0 means RIP mode without a buffered device, whatever the disabled flag says; otherwise 2
    // stands for disabled output and 1 for enabled.
    const int mode = IsRipMode() && !m_pBufferedDevice ? 0 : m_bOutputDisabled ? 2 : 1;
    m_outputListeners.ForEach([&](CRipOutputListener& l) { l.OnOutputMode(mode); });
}

intptr_t CMainFrame::HandleMessage(p::Message& message)
{
    switch (message.id) {
    case p::WM_CLOSE:
        OnClose();
        return 0;
    case WM_LOG_TEXT:
        // The output monitor posts each line as the message's record; the frame's own
        // posts only ask for its queue to be drained.
        if (const std::string* line = message.record_as<std::string>())
            LogMessage(*line);
        if (message.wparam == LOG_TEXT_WRITTEN && message.lparam) {
            // Here lparam points to the sender's string, which must stay alive until this message
            // has been handled; it is not freed here.
            LogMessage(*reinterpret_cast<const std::string*>(message.lparam));
            // Not held back behind an interpreter message still open.
            CutHeldLogText();
        }
        DrainLogText();
        return 0;
    case WM_COMMAND:
        // The output monitor's window asks to be hidden through its command.
        OnCommand(static_cast<int>(message.wparam));
        return 0;
    default:
        // A message that HandleShellMessage does not answer gets 0.
        return HandleShellMessage(message).value_or(0);
    }
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The window's close box and the menu's Exit take the same road as WM_CLOSE.
    event->ignore();
    // The event was ignored, so Qt leaves the window open and OnClose decides what follows. Once
    // the frame is marked destroyed, a further close request does nothing.
    if (!m_bDestroyed)
        OnClose();
}

}  // namespace vq::shell::ui
