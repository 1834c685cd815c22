// Closing the frame: the close request, the window's destruction and the destructor, in an
// order in which nothing still running calls into something already deleted.
#include "harness/plugin_config_db.h"
#include "harness/plugin_device.h"
#include "harness/plugin_harness.h"
#include "shell/base/cmd_handler.h"
#include "shell/base/config_db_session.h"
#include "shell/base/registry_settings.h"
#include "shell/frame/rip_status_thread.h"
#include "shell/base/shell_strings.h"
#include "shell/widgets/alarm_dlg.h"
#include "shell/widgets/info_popup_list.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/media_warning_list.h"
#include "shell/interp/cpsi_config_handler.h"
#include "shell/netsvc/net_command_server.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page.h"
#include "shell/output/ui/output_monitor_wnd.h"
#include "shell/remote/erip_channel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace vq::shell::ui {

namespace p = vq::platform;

namespace {

// How long the close waits for the end of a page its device did not abort.
constexpr auto PAGE_END_WAIT = std::chrono::seconds(30);
// How soon the close looks again whether the loops of the dialogs it cancelled have returned.
constexpr auto DIALOG_LOOP_RETRY = std::chrono::milliseconds(20);

}  // namespace

void CMainFrame::OnClose()
{
    if (m_bDestroyed)
        return;
    // A close by signal or by the shutdown job comes while a dialog may be open, whose own
    // loop runs this close: unanswered, it would hold the program until an operator came.
    // Its caller goes on once the loop returns, so the close waits for that: nothing it
    // deletes may still be in use below.
    if (CancelOpenDialogs() > 0)
        m_bDialogsCancelled = true;
    // The program's own loop, and the alarm's, which the close answers itself.
    const int ownLoops = m_pAlarmDlg && m_pAlarmDlg->isVisible() ? 2 : 1;
    if (m_bDialogsCancelled && QThread::currentThread()->loopLevel() > ownLoops) {
        QTimer::singleShot(DIALOG_LOOP_RETRY, this, [this] { OnClose(); });
        return;
    }
    // The interpreter finishes first: its shutdown job closes the input channel and
    // closes the frame again.
    if (IsRipMode() && m_pInputChannel && !m_bShutdownFailed) {
        TraceCloseStep("shutdown requested");
        // Until the window goes the status window says so, not "Idle": the running job ends
        // first, however long it takes.
        m_stopping = RipStopping::kClosing;
        CRipStatusThread::SetStopping(RipStopping::kClosing);
        // The shutdown job waits for the running job, which may wait for input from a client
        // for the whole input time-out: the input ends now. Its reader reports the abort to
        // this thread, so the session is released later, by the shutdown job.
        if (CERipChannel* channel = m_pInputChannel.load())
            channel->EndInput();
        m_pHost->RequestShutdown();
        return;
    }
    OnDestroy();
}

void CMainFrame::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    TraceCloseStep("window position");
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    const int32_t left = normal.left(), top = normal.top();
    const int32_t right = normal.left() + normal.width(), bottom = normal.top() + normal.height();
    ShellRegSaveRect("window", "MainFrame", &left, &top, &right, &bottom);
    if (m_engineTimer.isActive()) {
        TraceCloseStep("engine timer");
        m_engineTimer.stop();
    }
    // In RIP mode "shellstop" did this, unless the shutdown job never got there.
    if (!IsRipMode() || m_bShutdownFailed) {
        TraceCloseStep("remote objects");
        RevokeRipConfig();
        RevokeRipControllerShell();
        StopNotifierThread();
    }
    CloseConfigServer();
    if (m_pAlarmDlg) {
        // The alarm's modal loop is the one running this close: answered as Redo Page, it
        // ends once the close returns to it, and the page it waits on stays first in Active
        // for the next start. Unanswered, the close would never end.
        TraceCloseStep("alarm");
        m_pAlarmDlg->done(ID_ALARM_REDO_PAGE);
    }
    DestroyOutputMonitor();
    StopStatusThread();
    DestroyDevices();
    EndOpenLogLine();
    hide();
    Q_EMIT windowDestroyed();
}

int CMainFrame::CancelOpenDialogs()
{
    // Innermost first: a dialog opened from another ends before the one that opened it.
    std::vector<QPointer<QDialog>> open;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog != m_pAlarmDlg && dialog->isVisible() && dialog->windowModality() != Qt::NonModal)
            open.emplace_back(dialog);
    }
    auto depth = [](const QWidget* widget) {
        int n = 0;
        for (; widget; widget = widget->parentWidget())
            ++n;
        return n;
    };
    std::stable_sort(open.begin(), open.end(),
                     [&](const QPointer<QDialog>& a, const QPointer<QDialog>& b) { return depth(a) > depth(b); });
    for (const QPointer<QDialog>& dialog : open)
        if (dialog) {
            TraceCloseStep(("dialog cancelled: " + dialog->windowTitle().toStdString()).c_str());
            dialog->reject();
        }
    return static_cast<int>(open.size());
}

CMainFrame::~CMainFrame()
{
    CloseConfigServer();
    DestroyOutputMonitor();
    StopStatusThread();
    DeleteAlarmDialog();
    DeleteNetService();
    DeleteEngineHandler();
    CloseDeviceSession();
    // The harnesses' monitors report to the agent until their plug-ins go.
    DeleteBufferedDevice();
    DeleteStatusAgent();
    harness::set_harness_log_sink(std::move(m_previousHarnessLog));
    if (GetRipMainFrame() == this)
        SetRipMainFrame(nullptr);
    // The listeners belong to their objects; the lists only forget them.
    m_outputListeners.Clear();
    m_interpreterListeners.Clear();
    // A frame destroyed without its window's destruction still lets the host go.
    if (m_pHost) {
        m_pHost->RemoveHandler(this);
        m_pHost = nullptr;
        CPSIHost::ReleaseInstance();
    }
}

void CMainFrame::AbortImagingPage()
{
    if (m_bClosing)
        return;
    m_bClosing = true;
    auto imaging = [this] { return m_pOutputMonitor && std::unique_ptr<Page>(m_pOutputMonitor->CloneImagingPage()); };
    if (m_nImagingState == 3 && imaging()) {
        // The abort alarm holds a page that already ended: it goes back as the alarm's Disable
        // sends it, with what its recorder took and no more.
        m_pOutputMonitor->ReturnImagingPage(m_nActiveQueue, 1, LoadShellText(IDS_NOTE_SHELL_CLOSED));
        return;
    }
    // An operator's abort under way ends the page by itself, once its recorder took it or
    // its bound ran out: the close hurries it.
    const bool aborting = m_nAbortedPageId != 0;
    if (!m_pEngineHandler || (m_nImagingState != 1 && !aborting) || !imaging())
        return;
    // Left to the engine's teardown, the page would run to its end unrecorded while the
    // Active list still names it first, and the next start would image it again.
    TraceCloseStep("imaging page");
    m_pEngineHandler->AbortDevicePage(LoadShellText(IDS_NOTE_SHELL_CLOSED));
    // The device's end notice files the page: its handlers still run while the window
    // closes. The timer only wakes the wait when no notice comes.
    QTimer wake;
    wake.start(50);
    const auto end = std::chrono::steady_clock::now() + PAGE_END_WAIT;
    while (imaging() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    if (imaging()) {
        // No end in time: the page is imaged again rather than lost.
        m_pOutputMonitor->ReturnImagingPage(m_nActiveQueue, 1, LoadShellText(IDS_NOTE_SHELL_CLOSED));
        m_nImagingPageId = 0;
        m_nAbortedPageId = 0;
        m_nImagingState = 0;
    }
}

void CMainFrame::DestroyOutputMonitor()
{
    // The window mirrors the monitor: it goes first.
    m_pMonitorWnd.reset();
    if (m_pOutputMonitor)
        AbortImagingPage();
    if (m_pOutputMonitor) {
        TraceCloseStep("output monitor");
        if (m_pQueueRelay)
            m_pOutputMonitor->RemoveQueueObserver(m_pQueueRelay.get());
        m_pOutputMonitor->DestroyWindow();
        m_pOutputMonitor.reset();
    }
    if (QMenu* output = m_pOutputMenu)
        output->setEnabled(false);
    if (m_outputTimer.isActive()) {
        TraceCloseStep("output timer");
        m_outputTimer.stop();
    }
}

void CMainFrame::StopStatusThread()
{
    if (!m_bStatusThread)
        return;
    TraceCloseStep("status thread");
    SetRipStatusThread(nullptr);
    CRipStatusThread::Stop();
    m_pStatusLink.reset();
    m_bStatusThread = false;
}

void CMainFrame::CloseInputChannel()
{
    m_pInput->StopInput();
    for (std::atomic<CERipChannel*>* slot : {&m_pInputChannel, &m_pStoppedChannel})
        if (CERipChannel* channel = slot->exchange(nullptr)) {
            TraceCloseStep("input channel");
            channel->CloseAll();
            channel->Release();
        }
}

void CMainFrame::StopInterpreter()
{
    if (IsRipMode() && m_nInterpreterState != INTERPRETER_NOT_STARTED) {
        TraceCloseStep("interpreter");
        m_pHost->StopInterpreter();
    }
    m_nInterpreterState = INTERPRETER_NOT_STARTED;
}

void CMainFrame::DestroyDevices()
{
    CloseInputChannel();
    StopInterpreter();
    if (m_pHost) {
        TraceCloseStep("interpreter host");
        if (m_pConfigHandler)
            m_pHost->RemoveHandler(m_pConfigHandler.get());
        m_pHost->RemoveHandler(this);
        m_pHost = nullptr;
        CPSIHost::ReleaseInstance();
    }
    if (m_pInterpreterDevice) {
        TraceCloseStep("interpreter device");
        m_pInterpreterDevice.reset();
    }
    if (m_pConfigHandler) {
        TraceCloseStep("configuration handler");
        m_pConfigHandler.reset();
    }
    DeleteBufferedDevice();
}

void CMainFrame::DeleteAlarmDialog()
{
    delete m_pAlarmDlg;
    m_pAlarmDlg = nullptr;
}

void CMainFrame::DeleteNetService()
{
    if (m_pNetServer) {
        TraceCloseStep("network service");
        m_pNetServer.reset();
    }
}

void CMainFrame::DeleteEngineHandler()
{
    if (m_pEngineHandler) {
        TraceCloseStep("engine handler");
        m_pEngineHandler.reset();
    }
}

}  // namespace vq::shell::ui
