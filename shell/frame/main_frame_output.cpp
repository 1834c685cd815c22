// The output timer and the page and job procedures: which Active page the engine images
// next, and where each page goes when the engine reports its end.
#include <QLabel>
#include <QStatusBar>
#include <QThread>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "shell/base/cmd_handler.h"
#include "shell/base/shell_messages.h"
#include "shell/base/log_doc.h"
#include "shell/frame/shell_query_handler.h"
#include "shell/base/shell_strings.h"
#include "shell/widgets/alarm_dlg.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/message_box.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page.h"

namespace vq::shell::ui {

namespace p = vq::platform;

namespace {

// Read from the steady clock, so a change of the system time cannot disturb the idle time. The
// value has no meaning as a date: only the difference of two readings, such as the one against
// m_timeLastPageEnd, is of use.
int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wall-clock time for log lines, in the pattern that the string table supplies. localtime_r fills
// the caller's own struct, so no static buffer is shared with another thread.
std::string time_text()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, LoadShellText(IDS_JOB_STATUS_TIME).c_str(), &local);
    return text;
}

// The last line of an alarm's text: what the recorder or the engine said.
std::string LastLine(std::string text)
{
    // The line ends at the back go first: otherwise the search below would stop at the last of
    // them and return an empty string. "Page 1\r\nNo film\r\n" gives "No film"; a text without a
    // line break comes back whole.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const size_t start = text.find_last_of("\r\n");
    return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace

// Readiness is taken from the new handler at once, so the flag cannot go on describing the one
// replaced. A null handler is allowed and leaves the engine not ready.
void CMainFrame::ReplaceEngineHandler(std::unique_ptr<CmdHandler> handler)
{
    m_pEngineHandler = std::move(handler);
    m_bEngineReady = m_pEngineHandler && m_pEngineHandler->GetState() == DEVICE_READY;
}

bool CMainFrame::IsRopMode() const { return m_pQuery && m_pQuery->m_bRop; }

// -1 stands for "no job", since 0 is the number StartJob gives a remote page's job. Clearing
// m_bJobActive is what forces StartImagingPage to start a job for the next page, whatever its
// number or device.
void CMainFrame::ForgetJob()
{
    m_nJobNumber = -1;
    m_strJobId.clear();
    m_bJobActive = false;
    m_strJobDevice.clear();
}

// The handler fills the record through the pointer sent as the message's last argument. Without a
// handler the record's initial values are returned; text may be null when just the code is wanted.
uint32_t CMainFrame::EngineError(std::string* text)
{
    ErrorRecord error;
    if (m_pEngineHandler)
        m_pEngineHandler->HandleMessage(WM_SHELL_REQUEST, REQ_ENGINE_ERROR, reinterpret_cast<intptr_t>(&error));
    if (text)
        *text = error.text;
    return error.code;
}

void CMainFrame::OnTimer(int timer)
{
    if (timer == TIMER_ENGINE) {
        if (m_pEngineHandler)
            m_pEngineHandler->HandleMessage(p::WM_TIMER, TIMER_ENGINE, 0);
        return;
    }
    if (timer != TIMER_OUTPUT)
        return;
    // State 3 is set by OnImagingAborted. Its alarm runs a nested event loop, so ticks still
    // arrive here and the beep repeats for as long as the alarm is unanswered.
    if (m_nImagingState == 3 && m_nAudibleAlarm)
        ShellBeep();
    if (!m_pOutputMonitor)
        return;
    if (m_nImagingState == 0 && !m_pAlarmDlg && m_bOutputDisabled && !m_bClosing)
        p::debug_output("Output timer: output disabled\n");
    // A page starts only from idle. The alarm pointer is tested as well, because ticks are
    // delivered while the alarm's own loop runs.
    if (m_nImagingState == 0 && !m_pAlarmDlg && !m_bOutputDisabled && !m_bClosing) {
        // The clones belong to this function. While the monitor still has a page in imaging, no
        // next one is asked for, so two pages are not started at once.
        std::unique_ptr<Page> imaging(m_pOutputMonitor->CloneImagingPage());
        std::unique_ptr<Page> page(imaging ? nullptr : m_pOutputMonitor->GetNextActivePage());
        if (page) {
            if (m_pEngineHandler && m_bEngineReady) {
                if (StartImagingPage(page.get()))
                    p::debug_printf("QJ Idle time: %d seconds\n", static_cast<int>(now_seconds() - m_timeLastPageEnd));
            } else {
                // With no engine ready a page normally stays in Active and is tried again at the
                // next tick. In ROP mode it is given status 104 with the reason instead, and the
                // abort is logged only if the monitor's FinishPage returned 0.
                bool ended = false;
                if (IsRopMode()) {
                    const std::string text = LoadShellText(m_pEngineHandler ? IDS_OFF_LINE : IDS_INVALID_DEVICE);
                    m_pOutputMonitor->SetPageJobStatus(page->GetId(), 104, text);
                    ended = m_pOutputMonitor->FinishPage(page->GetId()) == 0;
                    if (ended)
                        LogMessage(p::format_message(LoadShellText(IDS_JOB_ABORTED_LINE),
                                                     {page->GetName(), text, time_text()}) +
                                   "\r\n");
                }
                if (!ended)
                    p::debug_output("Output timer: " + page->GetName() + " waits: no engine is ready\n");
            }
        }
    }
    // Repeated at every tick, whatever happened above, so the monitor also gets the state again
    // when no UpdateStatus has run in between.
    m_pOutputMonitor->HandleCommand(WM_DEVICE_NOTIFY, NOTIFY_OUTPUT_STATE, m_nOutputState);
    // The free space falls as pages arrive, and "When necessary" acts on what it shows.
    m_pOutputMonitor->RefreshFreeSpace();
}

// The order matters: the monitor must take the page into imaging before a job is started for it,
// and the job must be open before OutputPage sends the page. Returns 1 only when the engine took
// the page.
int CMainFrame::StartImagingPage(Page* page)
{
    if (m_pAlarmDlg || !m_pEngineHandler || !page || !page->IsReady())
        return 0;
    MediaRecord media;
    if (m_pEngineHandler->HandleMessage(WM_SHELL_REQUEST, REQ_MEDIA_FOOTAGE, reinterpret_cast<intptr_t>(&media))) {
        m_dPageSupply = media.supply;
        m_dPageExposed = media.exposed;
    } else {
        // Zeroed when the engine gives no figures, so those of the page before are not shown for
        // this one.
        m_dPageSupply = 0;
        m_dPageExposed = 0;
    }
    if (!m_pOutputMonitor || !m_pOutputMonitor->StartImagingPage(page->GetId()))
        return 0;
    m_nImagingPageId = page->GetId();
    // The monitor compares unsigned numbers, so "no job" (-1) is passed as 0 and not as
    // 4294967295.
    const uint32_t jobNumber = m_nJobNumber < 0 ? 0 : static_cast<uint32_t>(m_nJobNumber);
    // A new job is needed when none is open, when the monitor finds that the page belongs to
    // another, or when the page is for a different device, even within the same job.
    if (!m_bJobActive || m_pOutputMonitor->IsNewJob(page->GetId(), jobNumber, m_strJobId) ||
        page->GetDevice() != m_strJobDevice) {
        // On failure StartJob has already reported the page and dealt with its place in the
        // queues, so there is nothing to undo here.
        if (!StartJob(page))
            return 0;
    }
    // An initial progress record is sent through the same path as the engine's own notices, before
    // the page is output, so the display does not keep the last page's figures.
    p::Message zero{WM_DEVICE_NOTIFY, NOTIFY_PROGRESS, static_cast<intptr_t>(m_pEngineHandler->GetId()),
                    p::make_record<ProgressRecord>()};
    OnDeviceNotify(zero);
    return OutputPage(page);
}

// The job's number and id are stored only once the engine accepts it. On failure the monitor is
// asked first what becomes of the page; if it leaves that to the shell, the alarm in
// OnImagingAborted decides.
int CMainFrame::StartJob(Page* page)
{
    JobStartRecord job;
    job.jobText = page->GetImageJobName();
    const bool remote = m_pOutputMonitor && m_pOutputMonitor->IsRemotePage(page->GetId());
    job.jobNumber = remote ? 0 : static_cast<uint32_t>(page->GetImage().GetJobNumber());
    job.jobId = page->GetJobID();
    job.deviceName = page->GetDevice();
    job.setupName = page->GetSetup();
    m_strJobDevice = job.deviceName;
    if (m_pEngineHandler->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_START_JOB, reinterpret_cast<intptr_t>(&job))) {
        m_nJobNumber = job.jobNumber;
        m_strJobId = job.jobId;
        m_bJobActive = true;
        return 1;
    }
    std::string error;
    const uint32_t code = EngineError(&error);
    LogMessage(p::format_message(LoadShellText(IDS_START_JOB_FAILED_LOG), {page->GetName(), error}));
    ReportPageStatus(page->GetId(), code, error);
    // Any other answer than FINISH_PAGE_SHELL_DECIDES means the page goes back to Active without
    // an alarm.
    if (m_pOutputMonitor && m_pOutputMonitor->FinishPage(page->GetId()) != FINISH_PAGE_SHELL_DECIDES) {
        m_pOutputMonitor->ReturnImagingPage(m_nActiveQueue, 1, LoadShellText(IDS_NOTE_CANCELLED));
        m_nImagingPageId = 0;
    } else if (m_bEngineReady && !m_pAlarmDlg) {
        // OnImagingAborted moves the page itself, so its answer is not needed here; only the page
        // id remains to be cleared.
        OnImagingAborted(m_pEngineHandler.get(),
                         p::format_message(LoadShellText(IDS_START_JOB_ALARM), {page->GetName(), error}));
        m_nImagingPageId = 0;
    }
    // The id is zero only if one of the two branches above put the page away. Then the frame goes
    // idle, and the next output tick may take a page.
    if (m_nImagingPageId == 0) {
        m_nImagingState = 0;
        m_nJobNumber = -1;
        m_strJobId.clear();
        UpdateStatus();
    }
    return 0;
}

// The record lives on this stack and the page belongs to the caller, which frees its clone soon
// after the return. An engine that goes on working with either later needs its own copy.
int CMainFrame::OutputPage(Page* page)
{
    if (!m_pEngineHandler || !page)
        return 0;
    OutputPageRecord record;
    // A path longer than the record holds travels cut, beside the page that holds it whole.
    CopyRecordText(record.path, page->GetPath());
    record.page = page;
    const intptr_t accepted =
        m_pEngineHandler->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_OUTPUT_PAGE, reinterpret_cast<intptr_t>(&record));
    // Both are needed: the message must be accepted and the record must carry no status. An
    // accepted message with a status set is handled as a failure below.
    if (accepted && record.status == 0) {
        OnPageStarted(page);
        return 1;
    }
    // A refusal is not an error: the page returns to Active without alarm or job end, and the idle
    // state lets a later tick offer it again.
    if (record.status == DEVICE_PAGE_REFUSED) {
        if (m_pOutputMonitor)
            m_pOutputMonitor->ReturnImagingPage(m_nActiveQueue, 1, LoadShellText(IDS_NOTE_CANCELLED));
        m_nImagingState = 0;
        UpdateStatus();
        return 0;
    }
    // Other failures are filed as if the page had ended with that status. FinishPage in turn calls
    // OutputPage for a further copy, so the two can call each other.
    FinishPage(m_pEngineHandler.get(), record.status, record.text);
    return 0;
}

void CMainFrame::OnPageStarted(Page* page)
{
    m_strPageName = page->GetName();
    // The names of colours 0 to 3 have consecutive string ids from IDS_COLOR_BLACK on: 2 loads
    // IDS_COLOR_BLACK + 2, while 7 is shown as "7". The string ids must stay in that order.
    const unsigned long colour = page->GetImage().GetColorNumber();
    m_strColorName = colour <= 3 ? LoadShellText(IDS_COLOR_BLACK + static_cast<unsigned>(colour))
                                 : std::to_string(colour);
    if (m_pEngineHandler) {
        p::Message started{WM_DEVICE_NOTIFY, NOTIFY_PAGE_STARTED, static_cast<intptr_t>(m_pEngineHandler->GetId()),
                           nullptr};
        OnDeviceNotify(started);
    }
}

void CMainFrame::OnEndPage(CmdHandler* handler)
{
    // A late notice from a handler that has since been replaced must not end the page of the
    // present one.
    if (!handler || handler != m_pEngineHandler.get())
        return;
    // The page ended before its abort's end notice came: filed as the abort files it.
    if (m_nAbortedPageId)
        FileAbortedPage();
    JobStatusRecord status;
    handler->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_JOB_STATUS, reinterpret_cast<intptr_t>(&status));
    FinishPage(handler, status.code, status.text);
}

// Files the imaging page by its end status. Returns 0 when there was no page to file, the result
// of OutputPage when a further copy follows, and otherwise 1. Apart from the still-imaging and
// next-copy cases, each path ends idle through endSteps.
int CMainFrame::FinishPage(CmdHandler* handler, uint32_t status, const std::string& text)
{
    uint32_t pageId = 0;
    bool imagingEmpty = true;
    if (m_pOutputMonitor) {
        std::unique_ptr<Page> imaging(m_pOutputMonitor->CloneImagingPage());
        if (imaging) {
            pageId = imaging->GetId();
            imagingEmpty = false;
        }
    }
    const bool remote = m_pOutputMonitor && m_pOutputMonitor->IsRemoteMode();
    // The shared end of a page: it sets the start of the idle time that OnTimer reports, and
    // clears the page id and state so that the next tick can start another.
    auto endSteps = [this] {
        m_timeLastPageEnd = now_seconds();
        m_nImagingPageId = 0;
        m_nImagingState = 0;
        UpdateStatus();
        return 1;
    };
    // In remote mode the monitor may hold no imaging page and the end is still handled, with page
    // id 0. Otherwise there is nothing to file: the job is closed and the frame goes idle.
    if (!handler || m_nImagingPageId == 0 || (imagingEmpty && !remote)) {
        EndJob(handler);
        endSteps();
        return 0;
    }
    std::string errorText;
    const uint32_t engineError = EngineError(&errorText);
    COutputDlg* monitor = m_pOutputMonitor.get();
    // The page is still being imaged: id and state stay as they are, so no other page can start.
    if (status == DEVICE_IMAGING)
        return 1;
    if (status == DEVICE_CANCELLED) {
        ReportPageStatus(pageId, status, text);
        const int decision = monitor ? monitor->FinishPage(pageId) : FINISH_PAGE_SHELL_DECIDES;
        if (decision != FINISH_PAGE_SHELL_DECIDES) {
            // Decision 1 keeps the job open for the pages that follow; the monitor's other
            // decisions close it.
            if (decision != 1)
                EndJob(handler);
            monitor->ReturnImagingPage(m_nActiveQueue, 1, LoadShellText(IDS_NOTE_CANCELLED));
        } else {
            // When the shell decides, a cancelled page goes to Completed, not Active, and its job
            // stays open until its last page. Without a monitor each page counts as the last.
            if (!monitor || monitor->IsLastPageOfJob(pageId))
                EndJob(handler);
            if (monitor)
                monitor->ReturnImagingPage(m_nCompletedQueue, 1, LoadShellText(IDS_NOTE_CANCELLED));
        }
        return endSteps();
    }
    if (status == DEVICE_COMPLETED) {
        bool allCopies = true;
        if (monitor) {
            // Counted before the clone is taken, so the comparison sees this copy too: with 2 made
            // of 3 wanted, 2 >= 3 is false and another is output. No imaging page left counts as
            // done.
            monitor->CountImagingCopy();
            std::unique_ptr<Page> imaging(monitor->CloneImagingPage());
            allCopies = !imaging || imaging->GetImage().GetCtCopies() >= imaging->GetImage().GetNoCopies();
        }
        if (allCopies) {
            // Asked while the page is still in imaging, before it is moved to Completed.
            if (!monitor || monitor->IsLastPageOfJob(pageId))
                EndJob(handler);
            if (monitor) {
                monitor->ReturnImagingPage(m_nCompletedQueue, 0, std::string());
                ReportPageStatus(pageId, 0, std::string());
                monitor->SetRemoteJobComplete(pageId, 0);
                if (monitor->GetDeleteMode() == DELETE_MODE_ALWAYS)
                    monitor->RemoveFilmedPage(pageId);
            }
        } else if (!m_bOutputDisabled && !m_bClosing) {
            monitor->HandleCommand(WM_DEVICE_NOTIFY, NOTIFY_OUTPUT_STATE, OUTPUT_READY);
            // The next copy belongs to the same page and job, so StartJob is skipped. endSteps is
            // skipped as well: page id and state must go on naming this page. The monitor exists
            // here, since allCopies is false only with one.
            std::unique_ptr<Page> next(monitor->CloneImagingPage());
            return OutputPage(next.get());
        } else {
            // Copies are still owed, but output was disabled or the shell is closing: the page
            // goes back to Active.
            monitor->ReturnImagingPage(m_nActiveQueue, 0, std::string());
        }
        return endSteps();
    }
    // Aborted by the close, nothing failed: back on top of Active, as the operator's Abort
    // returns it, to be imaged whole at the next start.
    if (m_bClosing && status == DEVICE_ABORTED && engineError == 0) {
        if (monitor)
            monitor->ReturnImagingPage(m_nActiveQueue, 1, LoadShellText(IDS_NOTE_SHELL_CLOSED));
        return endSteps();
    }
    // An error. What the engine said of the page is logged before what the frame does
    // about it (the alarm, output disabled).
    DrainEngineMessages(handler);
    ReportPageStatus(pageId, status, text);
    const int decision = monitor ? monitor->FinishPage(pageId) : FINISH_PAGE_SHELL_DECIDES;
    if (decision != FINISH_PAGE_SHELL_DECIDES) {
        monitor->ReturnImagingPage(m_nActiveQueue, 1, LoadShellText(IDS_NOTE_JOB_ABORTED));
        if (decision != 1)
            EndJob(handler);
    } else if (!m_bEngineReady || m_pAlarmDlg || m_bClosing) {
        // The operator is not asked: the engine is gone, an alarm is already open or the shell is
        // closing. The page waits in Active.
        if (monitor)
            monitor->ReturnImagingPage(m_nActiveQueue, 1, LoadShellText(IDS_NOTE_JOB_ABORTED));
    } else {
        // The page's name comes first and the reason after it, because OnImagingAborted takes the
        // last line of this text as the reason for the note and the log.
        const std::string name = monitor ? monitor->GetPageName(pageId) : LoadShellText(IDS_UNKNOWN_PAGE);
        // The recorder's own words; the job status only says how the page ended.
        const int answer = OnImagingAborted(handler, name + "\r\n" + (errorText.empty() ? text : errorText));
        // Any other answer leaves the job open, so the page can be imaged again within it.
        if (answer == ID_ALARM_DISABLE || answer == ID_ALARM_CANCEL_PAGE) {
            const std::string note =
                LoadShellText(answer == ID_ALARM_DISABLE ? IDS_NOTE_JOB_ABORTED : IDS_NOTE_JOB_CANCELLED);
            handler->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_ABORT_JOB, reinterpret_cast<intptr_t>(note.c_str()));
            // While output goes on, the job is not cleared in the engine if its number is that of
            // the interpreter's job. The frame forgets it in either case, so the next page starts
            // a new one.
            if (m_bOutputDisabled || static_cast<int64_t>(handler->GetJobNumber()) != m_nInterpreterJob)
                EndJob(handler);
            ForgetJob();
        }
    }
    return endSteps();
}

// The frame forgets the job even when there is no handler to tell, so that later pages do not join
// it.
void CMainFrame::EndJob(CmdHandler* handler)
{
    if (handler) {
        const std::string done = LoadShellText(IDS_JOB_DONE);
        handler->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_CLEAR_JOB, reinterpret_cast<intptr_t>(done.c_str()));
    }
    ForgetJob();
}

// Asks the operator what to do about a failed page, moves the page accordingly and returns the
// answer. Without a handler it answers "disable" but moves no page and disables nothing.
int CMainFrame::OnImagingAborted(CmdHandler* handler, const std::string& text)
{
    if (!handler)
        return ID_ALARM_DISABLE;
    m_nImagingState = 3;
    UpdateStatus();
    if (m_nAudibleAlarm) {
        // Three beeps with two pauses of 250 ms: the window does not respond for that half second.
        for (int beep = 0; beep < 3; ++beep) {
            if (beep)
                QThread::msleep(250);
            ShellBeep();
        }
    }
    // The answer when no alarm is shown, because alarms are off or output is already disabled: the
    // page goes back to Active and output is disabled.
    int answer = ID_ALARM_DISABLE;
    if (m_nAlarmOnAbort && !m_bOutputDisabled) {
        // The pointer is set before exec(), whose loop delivers timer ticks and engine notices:
        // OnTimer, StartImagingPage and FinishPage test it to hold back pages and a second alarm.
        m_pAlarmDlg = new CAlarmDlg(this);
        m_pAlarmDlg->SetErrorText(QString::fromStdString(text));
        answer = m_pAlarmDlg->exec();
    }
    if (m_pOutputMonitor) {
        const std::string reason = LastLine(text);
        if (answer == ID_ALARM_CANCEL_PAGE) {
            // The engine logged the page's end as aborted; the operator's decision is logged too.
            std::unique_ptr<Page> imaging(m_pOutputMonitor->CloneImagingPage());
            if (imaging)
                LogMessage(JobEndLine(CmdHandler::JOB_LOG_CANCELLED, imaging->GetName(), reason, std::time(nullptr)));
            m_pOutputMonitor->ReturnImagingPage(m_nCompletedQueue, 1, LoadShellText(IDS_NOTE_CANCELLED));
        } else {
            // Sent back, not cancelled: its note says why it waits there.
            const std::string note = answer == ID_ALARM_DISABLE
                                         ? p::format_message(LoadShellText(IDS_NOTE_OUTPUT_DISABLED), {reason})
                                         : reason;
            m_pOutputMonitor->ReturnImagingPage(m_nActiveQueue, 1, note);
            if (answer == ID_ALARM_DISABLE) {
                FlagRecord disable;
                disable.value = 1;
                // Raised only around the command that disables output, so code that the command
                // calls can see that a fault is the cause.
                m_bStoppingOnFault = true;
                m_pOutputMonitor->HandleCommand(WM_SHELL_REQUEST, REQ_SET_DISABLE_OUTPUT,
                                                reinterpret_cast<intptr_t>(&disable));
                m_bStoppingOnFault = false;
                // With no alarm to answer, nothing else tells the operator what output waits for.
                LogMessage(LoadShellText(IDS_OUTPUT_WAITS_LOG));
            }
        }
    }
    // Removed last, so that no page can start while the failed one is being moved and output
    // disabled.
    DeleteAlarmDialog();
    return answer;
}

// Translates the engine's status into the page status the monitor keeps: DEVICE_COMPLETED becomes
// 100, DEVICE_ABORTED 200. A status not listed becomes 103.
void CMainFrame::ReportPageStatus(uint32_t pageId, uint32_t status, const std::string& text)
{
    if (!m_pOutputMonitor)
        return;
    int page = 103;
    switch (status) {
    case DEVICE_READY:
    case DEVICE_COMPLETED: page = 100; break;
    case DEVICE_RESET: page = 201; break;
    case DEVICE_STATUS_20002:
    case DEVICE_STATUS_20003:
    case DEVICE_STATUS_20005: page = 104; break;
    case DEVICE_PAGE_REFUSED:
    case DEVICE_IMAGING: page = 105; break;
    case DEVICE_STATUS_20006:
    case DEVICE_STATUS_20007:
    case DEVICE_INVALID_DELETE_MODE: page = 102; break;
    case DEVICE_CANCELLED:
    case DEVICE_ABORTED:
    case DEVICE_STATUS_2000E: page = 200; break;
    default: break;
    }
    m_pOutputMonitor->SetPageJobStatus(pageId, page, text);
}

// The order of the tests is the order of precedence: a page in work outranks disabled output,
// which outranks the engine's readiness. Call it after a change to any of these, or the panes and
// the monitor keep the old state.
void CMainFrame::UpdateStatus()
{
    unsigned text = 0;
    int state = OUTPUT_OFF_LINE;
    // A page waiting for the alarm's answer (3) is shown as still imaging.
    if (m_nImagingState == 1 || m_nImagingState == 3) {
        text = IDS_STATUS_IMAGING;
        state = OUTPUT_IMAGING;
    } else if (m_nImagingState == 2) {
        text = IDS_STATUS_ABORTING;
        state = OUTPUT_ABORTING;
    } else if (IsRopMode() && (!m_pOutputMonitor || !m_pOutputMonitor->IsRemoteMode())) {
        // The text says disconnected, yet the state is still worked out from the flags, so the
        // monitor learns whether output is disabled or ready.
        text = IDS_DISCONNECTED;
        state = m_bOutputDisabled ? OUTPUT_DISABLED : m_bEngineReady ? OUTPUT_READY : OUTPUT_OFF_LINE;
    } else if (m_bOutputDisabled) {
        text = IsRopMode() ? IDS_PAUSED : IDS_STATUS_DISABLED;
        state = OUTPUT_DISABLED;
    } else if (m_bEngineReady) {
        text = IDS_STATUS_READY_PANE;
        state = OUTPUT_READY;
    } else {
        text = IDS_STATUS_OFF_LINE;
        state = OUTPUT_OFF_LINE;
    }
    m_nOutputState = state;
    const bool panes = OnUpdateStatusPane();
    m_pPagePane->setEnabled(panes);
    m_pProgressPane->setEnabled(panes);
    if (IsRipMode())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(QString::fromStdString(LoadShellText(text)));
    if (m_pOutputMonitor)
        m_pOutputMonitor->HandleCommand(WM_DEVICE_NOTIFY, NOTIFY_OUTPUT_STATE, m_nOutputState);
}

std::string CMainFrame::GetStatusMessage() const { return statusBar()->currentMessage().toStdString(); }

// Before the document exists, or once it is gone, the text is dropped.
void CMainFrame::AppendToLog(const std::string& text)
{
    if (m_pDocument)
        m_pDocument->AppendText(text);
}

}  // namespace vq::shell::ui
