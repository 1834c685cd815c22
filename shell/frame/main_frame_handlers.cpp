// The frame's message handlers: the engine's and the devices' notices, the requests of
// the shell's services and of the output monitor, and the frame's own texts and commands.
#include <QLabel>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "harness/plugin_event_dispatch.h"
#include "shell/base/cmd_handler.h"
#include "shell/base/log_doc.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/frame/rip_status_thread.h"
#include "shell/base/shell_messages.h"
#include "shell/frame/shell_query_handler.h"
#include "shell/base/shell_strings.h"
#include "shell/widgets/alarm_dlg.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/media_warning_list.h"
#include "shell/interp/psi_output_device.h"
#include "shell/netsvc/shell_requests.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page.h"

namespace vq::shell::ui {

namespace p = vq::platform;

namespace {

// Lines done, lines in all and the value passed on, from either progress record: the
// shell's own or the one a plug-in device posts.
bool progress_of(const p::Message& message, ProgressRecord& out)
{
    // The shell's own record is tried first and copied whole. A null from record_as means the
    // message carries a record of another type, or none.
    if (const ProgressRecord* own = message.record_as<ProgressRecord>()) {
        out = *own;
        return true;
    }
    // A plug-in device's record is mapped field by field, and its elapsed seconds become the value
    // passed on. If this type does not match either, out stays untouched and the caller drops the
    // notice.
    if (const harness::ImagingProgress* device = message.record_as<harness::ImagingProgress>()) {
        out.done = device->linesImaged;
        out.total = device->imageHeight;
        out.value = device->elapsedSeconds;
        return true;
    }
    return false;
}

}  // namespace

// An empty optional tells the caller that the message is not one of these, which differs from a
// handler that ran and answered 0 or -1.
std::optional<intptr_t> CMainFrame::HandleShellMessage(p::Message& message)
{
    switch (message.id) {
    case WM_DEVICE_COMMAND:
        return OnDeviceCommand(message.wparam, message.lparam);
    case WM_DEVICE_NOTIFY:
        return OnDeviceNotify(message);
    case WM_QUEUE_CHANGED:
        return OnQueueChanged(message.wparam, message.lparam);
    case WM_SHELL_REQUEST:
        return OnShellRequest(message.wparam, message.lparam);
    case WM_OUTPUT_MONITOR_COMMAND:
        return OnOutputMonitorCommand(message.wparam, message.lparam);
    case WM_RIP_DEVICE_NOTIFY:
        return OnRipDeviceNotify(message);
    case WM_STATUS_TEXT:
        // A message without a text record keeps the earlier status text, and OnStatusText then
        // shows that one again.
        if (const std::string* text = message.record_as<std::string>())
            m_strStatusText = *text;
        return OnStatusText();
    case WM_PROGRESS_CANCEL:
        return OnProgressCancel(message.lparam);
    case WM_SHELL_INFO_MESSAGE:
        OnInfoMessage(message.record_as<std::string>());
        return 0;
    case WM_CONFIG_SERVER_STATE:
        return OnConfigServerState(message.lparam);
    case WM_CONFIG_CHANGED:
        return OnConfigChanged(message.wparam);
    default:
        return std::nullopt;
    }
}

// For most notices lparam carries the sender's handler id, and zero never matches. A true result
// also proves that m_pEngineHandler is set, so callers use it without a further check.
bool CMainFrame::IsEngineNotice(intptr_t lparam) const
{
    return m_pEngineHandler && lparam != 0 && static_cast<HandlerId>(lparam) == m_pEngineHandler->GetId();
}

// The percentage is clamped but the count is not: 50 of 200 reads "50 - 25%", and 250 of 200 reads
// "250 - 100%". A total of zero or less gives 0%, and the divisor is then 1, so nothing is divided
// by zero.
void CMainFrame::ShowProgress(int32_t done, int32_t total)
{
    const double whole = total < 2 ? 1.0 : static_cast<double>(total);
    const double part = total <= 0 ? 0.0 : static_cast<double>(std::min(done, total));
    char text[64];
    std::snprintf(text, sizeof text, "%ld - %1.0f%%", static_cast<long>(done), 100.0 * part / whole);
    m_pProgressPane->setText(QString::fromLatin1(text));
}

// Pulls the handler's queued messages one piece at a time until it refuses the call or reports
// that none is left. One notice can therefore stand for several messages.
void CMainFrame::DrainEngineMessages(CmdHandler* handler)
{
    std::string text;
    for (;;) {
        // A fresh record for each call keeps the last piece's text and status from being read
        // again.
        NextMessageRecord record;
        if (!handler->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_NEXT_MESSAGE, reinterpret_cast<intptr_t>(&record)) ||
            record.status == DEVICE_NO_MESSAGE)
            break;
        text += record.text;
        // A long message comes in pieces that are joined before logging: "abc" marked as
        // continuing and then "def" make the single entry "abcdef".
        if (record.status == DEVICE_MESSAGE_CONTINUES)
            continue;
        // A message that already ends its line gets no second break, while an empty one is logged
        // as a blank line.
        if (text.empty() || text.back() != '\n')
            text += "\r\n";
        AppendToLog(text);
        LogToListeners(text.c_str());
        text.clear();
    }
}

// The low half of wparam selects the notice. Engine-only notices from another sender are mostly
// answered with 0 and have no effect; -1 is kept for unknown codes and for an end of page that is
// not accepted.
intptr_t CMainFrame::OnDeviceNotify(p::Message& message)
{
    const uint32_t code = LowHalf(message.wparam);
    const bool engine = IsEngineNotice(message.lparam);
    switch (code) {
    case NOTIFY_OUTPUT_DONE:
        // The end of the page is handled before the listeners and the status thread hear of it,
        // and the status is worked out last, from what those steps leave behind.
        if (engine) {
            OnEndPage(m_pEngineHandler.get());
            m_outputListeners.ForEach([&](CRipOutputListener& listener) { listener.OnOutputDone(); });
            CRipStatusThread::OutputEnd();
            UpdateStatus();
        }
        return 0;
    case NOTIFY_TEXT_QUEUED:
        if (engine)
            DrainEngineMessages(m_pEngineHandler.get());
        return 0;
    // ForwardToEngine sets m_nAbortedPageId when the engine still has an abort pending, so a
    // non-zero id means that a page is waiting to be filed here.
    case NOTIFY_ABORT_ENDED:
        // The page's end notices may have filed it already.
        if (engine && m_nAbortedPageId)
            FileAbortedPage();
        return 0;
    case NOTIFY_PROGRESS: {
        ProgressRecord progress;
        // The sender is not checked for progress; what counts is that the message carries one of
        // the two known records.
        if (!progress_of(message, progress))
            return 0;
        // With a buffered device the pane is left to the interpreter's own progress, which
        // OnRipDeviceNotify shows. Both writing to it would make the figures jump.
        if (!m_pBufferedDevice)
            ShowProgress(progress.done, progress.total);
        // The monitor gets the address of a local record, which is valid only until this call
        // returns.
        if (m_pOutputMonitor)
            m_pOutputMonitor->HandleCommand(WM_DEVICE_NOTIFY, NOTIFY_PROGRESS, reinterpret_cast<intptr_t>(&progress));
        CRipStatusThread::OutputProgress(static_cast<uint32_t>(progress.done), static_cast<uint32_t>(progress.total));
        m_outputListeners.ForEach([&](CRipOutputListener& listener) {
            listener.OnOutputProgress(static_cast<uint32_t>(progress.done), static_cast<uint32_t>(progress.total),
                                      static_cast<uint32_t>(progress.value));
        });
        return 0;
    }
    case NOTIFY_PAGE_STARTED:
        if (engine) {
            // With a buffered device the pane keeps the name of the page being interpreted, which
            // may differ from the one being output.
            if (!m_pBufferedDevice)
                m_pPagePane->setText(QString::fromStdString(m_strPageName));
            m_outputListeners.ForEach([&](CRipOutputListener& listener) {
                listener.OnOutputPageStart(m_strPageName.c_str(), "", m_strColorName.c_str());
            });
            // State 1 is what OnShellRequest reports as DEVICE_IMAGING, and it must be set before
            // UpdateStatus runs.
            m_nImagingState = 1;
            UpdateStatus();
            CRipStatusThread::OutputBegin(m_strPageName, m_strJobDevice);
        }
        return 0;
    case NOTIFY_STATE:
        // For this notice lparam is the state itself, not a sender id, and zero means ready.
        m_bEngineReady = message.lparam == 0;
        UpdateStatus();
        return 0;
    case NOTIFY_MONITOR:
        // The whole wparam is passed on here, so whatever its high half holds reaches the monitor
        // too.
        if (m_pOutputMonitor)
            m_pOutputMonitor->HandleCommand(WM_DEVICE_NOTIFY, message.wparam, message.lparam);
        return 0;
    case NOTIFY_LOG_STRING:
        if (const std::string* text = message.record_as<std::string>()) {
            AppendToLog(*text);
            LogToListeners(text->c_str());
        }
        return 0;
    case NOTIFY_END_PAGE: {
        if (!engine)
            return -1;
        // A page that ends while the frame closes is not output again.
        bool local = false;
        // The page counts as local only if there is a monitor, a page is imaging, the frame is not
        // closing and the monitor does not call the page remote. In other cases the engine gets 0.
        if (m_pOutputMonitor && m_nImagingPageId && !m_bClosing)
            local = !m_pOutputMonitor->IsRemotePage(m_nImagingPageId);
        // The low half carries the notice and the high half the local flag. The engine's yes or no
        // becomes 0 or -1 for the sender.
        return m_pEngineHandler->HandleMessage(WM_DEVICE_NOTIFY, MakeWParam(NOTIFY_END_PAGE, local ? 1 : 0), 0)
                   ? 0
                   : -1;
    }
    case NOTIFY_END_JOB:
    case NOTIFY_ERROR:
        // Only the low half of wparam goes on to the engine, together with the original lparam.
        if (engine)
            m_pEngineHandler->HandleMessage(WM_DEVICE_NOTIFY, code, message.lparam);
        return 0;
    case NOTIFY_MEDIA_EVENT:
        // The event travels inside the message: the device that posted it may be gone.
        if (const harness::MediaEvent* event = message.record_as<harness::MediaEvent>()) {
            // The list is made at the first media event and kept for later ones, so the device
            // session is handed to it once, at creation.
            if (!m_pMediaWarnings) {
                m_pMediaWarnings = std::make_unique<CMediaWarningList>();
                m_pMediaWarnings->SetConfigSession(m_pDeviceSession);
            }
            m_pMediaWarnings->HandleMediaEvent(*event, this);
        }
        return 0;
    case NOTIFY_PLUGIN_MESSAGE:
        return 0;
    default:
        return -1;
    }
}

// Handles the same notice codes as OnDeviceNotify, but for the interpreter's device. In RIP mode
// without a buffered device, interpreting a page is also its output, so the output listeners and
// Output calls are used; otherwise the interpreter listeners and Render calls are.
intptr_t CMainFrame::OnRipDeviceNotify(p::Message& message)
{
    const uint32_t code = LowHalf(message.wparam);
    CPSIDevice* device = m_pInterpreterDevice.get();
    // As with the engine, a zero id never matches. A true value also means that device is not
    // null.
    const bool own = device && message.lparam != 0 && static_cast<HandlerId>(message.lparam) == device->GetId();
    const bool direct = IsRipMode() && !m_pBufferedDevice;
    switch (code) {
    case NOTIFY_OUTPUT_DONE:
        if (own) {
            if (direct) {
                // Only direct output clears the imaging state here. With a buffered device the
                // state follows the engine, which may still be imaging an earlier page.
                m_nImagingState = 0;
                m_outputListeners.ForEach([&](CRipOutputListener& listener) { listener.OnOutputDone(); });
                CRipStatusThread::OutputEnd();
            } else {
                m_interpreterListeners.ForEach([&](CRipOutputListener& listener) { listener.OnOutputDone(); });
                CRipStatusThread::RenderEnd();
            }
            UpdateStatus();
        }
        return 0;
    case NOTIFY_TEXT_QUEUED:
    case NOTIFY_ERROR:
        // Any non-zero sender will do, because the text is fetched from the interpreter's device
        // and not from the notice.
        if (device && message.lparam) {
            std::string text;
            // The loop empties the device's message queue, since several texts may have gathered
            // behind one notice.
            while (device->GetPluginLogMessage(text)) {
                if (direct) {
                    AppendToLog(text);
                    LogToListeners(text.c_str());
                } else {
                    LogMessage(text);
                }
            }
        }
        return 0;
    case NOTIFY_PROGRESS: {
        ProgressRecord progress;
        if (!progress_of(message, progress))
            return 0;
        // The pane is updated in both modes, because OnDeviceNotify leaves it alone when a
        // buffered device is present. Listeners get 0 as the third value here, not the record's
        // own.
        ShowProgress(progress.done, progress.total);
        if (direct) {
            m_outputListeners.ForEach([&](CRipOutputListener& listener) {
                listener.OnOutputProgress(static_cast<uint32_t>(progress.done), static_cast<uint32_t>(progress.total),
                                          0);
            });
            CRipStatusThread::OutputProgress(static_cast<uint32_t>(progress.done),
                                             static_cast<uint32_t>(progress.total));
        } else {
            CRipStatusThread::RenderProgress(static_cast<uint32_t>(progress.done),
                                             static_cast<uint32_t>(progress.total));
            m_interpreterListeners.ForEach([&](CRipOutputListener& listener) {
                listener.OnOutputProgress(static_cast<uint32_t>(progress.done), static_cast<uint32_t>(progress.total),
                                          0);
            });
        }
        return 0;
    }
    case NOTIFY_PAGE_STARTED:
        if (own) {
            // Without a record the page still starts, with the defaults of PageStartedRecord as
            // its names and number.
            PageStartedRecord started;
            if (const PageStartedRecord* record = message.record_as<PageStartedRecord>())
                started = *record;
            // The job name is stored as the status text too, so a later OnStatusText shows the
            // same words until another text replaces it.
            m_strStatusText = started.jobName;
            m_pPagePane->setText(QString::fromStdString(m_strStatusText));
            const std::string number = std::to_string(started.pageNumber);
            if (direct) {
                m_nImagingState = 1;
                m_outputListeners.ForEach([&](CRipOutputListener& listener) {
                    listener.OnOutputPageStart(started.jobName.c_str(), number.c_str(), started.colorName.c_str());
                });
                // If no job device is named, the RIP title stands in for it.
                CRipStatusThread::OutputBegin(started.jobName, m_strJobDevice.empty() ? LoadShellText(IDS_RIP_TITLE)
                                                                                      : m_strJobDevice);
            } else {
                CRipStatusThread::RenderBegin(started.jobName, started.colorName);
                m_interpreterListeners.ForEach([&](CRipOutputListener& listener) {
                    listener.OnOutputPageStart(started.jobName.c_str(), number.c_str(), started.colorName.c_str());
                });
                // A total of zero makes the pane read "0 - 0%", which clears the last page's
                // figures before the first progress notice.
                ShowProgress(0, 0);
            }
            UpdateStatus();
        }
        return 0;
    case NOTIFY_END_PAGE:
        // A notice from another sender is refused without asking the device.
        return own && device->OnEndPage() ? 0 : -1;
    case NOTIFY_MEDIA_EVENT: {
        // Media events share the path in OnDeviceNotify. The record is moved into the new message,
        // so the original must not be read for it afterwards.
        p::Message media{WM_DEVICE_NOTIFY, NOTIFY_MEDIA_EVENT, message.lparam, std::move(message.record)};
        return OnDeviceNotify(media);
    }
    case NOTIFY_MONITOR:
    case NOTIFY_END_JOB:
    case NOTIFY_PLUGIN_MESSAGE:
        return 0;
    default:
        return -1;
    }
}

// Offers a request to its possible takers in a fixed order: imaging status, an open alarm dialog,
// the output monitor, the engine, then the log. The first to accept ends the search, and -1 means
// that nobody did.
intptr_t CMainFrame::OnShellRequest(uintptr_t code, intptr_t record)
{
    const uint32_t request = LowHalf(code);
    // Without a monitor this request is not answered here and goes on to the later takers.
    if (request == REQ_IMAGING_STATUS && m_pOutputMonitor) {
        auto* status = reinterpret_cast<ImagingStatusRecord*>(record);
        if (status) {
            // The clone belongs to this block and is freed with it. Page id 0 tells the caller
            // that no page is imaging.
            std::unique_ptr<Page> imaging(m_pOutputMonitor->CloneImagingPage());
            status->pageId = imaging ? imaging->GetId() : 0;
            // The engine writes its progress straight into the caller's record.
            if (m_pEngineHandler)
                m_pEngineHandler->HandleMessage(WM_SHELL_REQUEST, REQ_IMAGE_PROGRESS,
                                                reinterpret_cast<intptr_t>(&status->progress));
            // State 1 is imaging, 2 aborted and 3 aborting. Everything else, including 0, is
            // reported as completed.
            status->deviceStatus = m_nImagingState == 1   ? DEVICE_IMAGING
                                   : m_nImagingState == 2 ? DEVICE_ABORTED
                                   : m_nImagingState == 3 ? DEVICE_ABORTING
                                                          : DEVICE_COMPLETED;
        }
        return 0;
    }
    // While the alarm dialog is open, these two requests answer it as a button press would, and go
    // no further.
    if (m_pAlarmDlg && (request == REQ_ABORT_IMAGING || request == REQ_SET_DISABLE_OUTPUT)) {
        // An abort reads the second word and a disable request the first. So an abort with words 7
        // and 1 cancels the page, while 7 and 0, or a null record, disables output. A disable
        // request with first word 0 redoes the page.
        const auto* words = reinterpret_cast<const int32_t*>(record);
        int button = ID_ALARM_DISABLE;
        if (request == REQ_ABORT_IMAGING)
            button = words && words[1] ? ID_ALARM_CANCEL_PAGE : ID_ALARM_DISABLE;
        else
            button = words && words[0] ? ID_ALARM_DISABLE : ID_ALARM_REDO_PAGE;
        m_pAlarmDlg->done(button);
        return 0;
    }
    if (m_pOutputMonitor && m_pOutputMonitor->HandleCommand(WM_SHELL_REQUEST, code, record))
        return 0;
    if (ForwardToEngine(code, record))
        return 0;
    // If neither the monitor nor the engine took the status server request, it still counts as
    // answered.
    if (request == REQ_STATUS_SERVER)
        return 0;
    if (request == REQ_LOG_DATA) {
        auto* data = reinterpret_cast<LogDataRecord*>(record);
        if (data && m_pDocument) {
            // On entry the record's count is the room in its buffer, and on return it is the
            // amount delivered. A null buffer makes the room 0, so such a caller still learns the
            // log's size.
            uint64_t start = data->start;
            uint32_t count = 0;
            const uint64_t total = m_pDocument->GetLogData(data->data, data->data ? data->count : 0, &start, &count);
            data->start = static_cast<uint32_t>(start);
            data->count = count;
            data->logSize = static_cast<uint32_t>(total);
        }
        return 0;
    }
    return -1;
}

// True means that the engine accepted the request. An accepted abort also has to put the imaging
// page away, either now or when the engine reports the abort's end.
bool CMainFrame::ForwardToEngine(uintptr_t code, intptr_t record)
{
    if (!m_pEngineHandler || !m_pEngineHandler->HandleMessage(WM_SHELL_REQUEST, code, record))
        return false;
    if (LowHalf(code) == REQ_ABORT_IMAGING && m_pOutputMonitor) {
        std::unique_ptr<Page> imaging(m_pOutputMonitor->CloneImagingPage());
        if (imaging) {
            // Only a page still imaging becomes aborted; a state of 2 or 3 is left as it is.
            if (m_nImagingState == 1)
                m_nImagingState = 2;
            // A recorder may hold the page for up to a minute: the page waits in Imaging,
            // so that nothing starts, and the window answers meanwhile.
            if (m_pEngineHandler->IsAbortPending()) {
                // The id marks the page as waiting, and NOTIFY_ABORT_ENDED files it later.
                m_nAbortedPageId = imaging->GetId();
                UpdateStatus();
            } else {
                FileAbortedPage();
            }
        }
    }
    return true;
}

void CMainFrame::FileAbortedPage()
{
    // The id is cleared first, so a later notice of the abort's end does not file the page a
    // second time.
    m_nAbortedPageId = 0;
    // Without a monitor the clone is null and the method leaves below, so the monitor can be used
    // afterwards without another check.
    std::unique_ptr<Page> imaging(m_pOutputMonitor ? m_pOutputMonitor->CloneImagingPage() : nullptr);
    if (!imaging || !m_pEngineHandler)
        return;
    JobStatusRecord status;
    // The engine's job status tells a cancelled page from an aborted one.
    m_pEngineHandler->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_JOB_STATUS, reinterpret_cast<intptr_t>(&status));
    const bool cancelled = status.code == DEVICE_CANCELLED;
    // A cancelled page goes to the completed queue and an aborted one back to the active queue,
    // each with a matching note.
    m_pOutputMonitor->ReturnImagingPage(cancelled ? m_nCompletedQueue : m_nActiveQueue, 1,
                                        LoadShellText(cancelled ? IDS_NOTE_CANCELLED : IDS_NOTE_ABORTED));
    UpdateStatus();
}

intptr_t CMainFrame::OnOutputMonitorCommand(uintptr_t wparam, intptr_t record)
{
    const uint32_t code = LowHalf(wparam);
    switch (code) {
    case DEVCMD_SET_OUTPUT_ENABLED: {
        // A non-zero high half means that output is to be disabled.
        const int32_t disabled = HighHalf(wparam) ? 1 : 0;
        // Status, listeners and log are touched only on a real change, so repeating a command adds
        // no log lines.
        if (disabled != m_bOutputDisabled) {
            m_bOutputDisabled = disabled;
            UpdateStatus();
            NotifyOutputMode();
            if (m_pOutputMonitor)
                CRipStatusThread::SetOutputDisabled(disabled != 0);
            // The disabled line is left out when output stops because of a fault.
            if (!disabled)
                LogMessage(LoadShellText(IDS_OUTPUT_ENABLED_LOG));
            else if (!m_bStoppingOnFault)
                LogMessage(LoadShellText(IDS_OUTPUT_DISABLED_LOG));
        }
        // The engine is told every time, changed or not, and in the opposite sense: a disabled
        // flag of 1 is sent as 0.
        if (m_pEngineHandler)
            m_pEngineHandler->HandleMessage(WM_DEVICE_NOTIFY,
                                            MakeWParam(DEVCMD_SET_OUTPUT_ENABLED, m_bOutputDisabled ? 0 : 1), record);
        return 0;
    }
    case MONCMD_373:
    case MONCMD_376:
        return m_pEngineHandler && m_pEngineHandler->HandleMessage(WM_DEVICE_NOTIFY, wparam, record) ? 0 : -1;
    case MONCMD_RECOMPUTE_STATUS:
        UpdateStatus();
        return 0;
    default:
        // Other codes are treated as shell requests, monitor first and then engine, but they do
        // not pass the alarm dialog as in OnShellRequest.
        if (m_pOutputMonitor && m_pOutputMonitor->HandleCommand(WM_SHELL_REQUEST, code, record))
            return 0;
        return ForwardToEngine(code, record) ? 0 : -1;
    }
}

intptr_t CMainFrame::OnDeviceCommand(uintptr_t wparam, intptr_t lparam)
{
    if (!IsEngineNotice(lparam))
        return -1;
    // The sender id has done its work in the check above, so the engine gets 0 in its place.
    return m_pEngineHandler->HandleMessage(WM_DEVICE_COMMAND, wparam, 0) ? 0 : -1;
}

intptr_t CMainFrame::OnQueueChanged(uintptr_t wparam, intptr_t lparam)
{
    if (m_pOutputMonitor)
        m_pOutputMonitor->HandleCommand(WM_QUEUE_CHANGED, wparam, lparam);
    return 0;
}

intptr_t CMainFrame::OnStatusText()
{
    m_pPagePane->setText(QString::fromStdString(m_strStatusText));
    return 0;
}

// The dialog travels as an integer in lparam and is turned back into a pointer for the colour
// profile. Outside RIP mode, or without a host or profile, nothing happens.
intptr_t CMainFrame::OnProgressCancel(intptr_t dialog)
{
    if (IsRipMode() && m_pHost)
        if (CPSIColorProfile* profile = m_pHost->GetColorProfile())
            profile->OnProgressCancel(reinterpret_cast<void*>(dialog));
    return 0;
}

// Stops both halves of the work: first the interpreter's job, in RIP mode, and then the page being
// output.
void CMainFrame::OnSendAbort()
{
    if (IsRipMode() && m_pHost) {
        // A job that never reaches a check point stops only when the interrupt times out.
        if (m_nInterpreterJob.load() >= 0) {
            m_bOperatorReset = true;
            RipStopping none = RipStopping::kNone;
            // The exchange succeeds only if no stop is under way, so an earlier kind of stop is
            // kept and is not announced again.
            if (m_stopping.compare_exchange_strong(none, RipStopping::kResetting))
                CRipStatusThread::SetStopping(RipStopping::kResetting);
            // The job may end between the first test and the exchange, so the number is read again
            // after the reset is marked.
            if (m_nInterpreterJob.load() < 0)
                EndReset();  // it ended meanwhile
        }
        m_pHost->AbortJob();
    }
    AbortRecord record;
    if (m_pOutputMonitor) {
        std::unique_ptr<Page> imaging(m_pOutputMonitor->CloneImagingPage());
        record.pageId = imaging ? imaging->GetId() : 0;
    }
    // The request is made by a direct call, so the record on the stack lives long enough. It also
    // reaches an open alarm dialog this way.
    OnShellRequest(REQ_ABORT_IMAGING, reinterpret_cast<intptr_t>(&record));
}

bool CMainFrame::OnUpdateStatusPane() const
{
    if (m_nOutputState == OUTPUT_IMAGING && !m_pBufferedDevice)
        return true;
    // Job number 0 counts as a running job.
    return m_nInterpreterJob >= 0;
}

void CMainFrame::RestartInterpreterInput() { m_pInput->RestartInput(); }

// Each path is queued as its own input line, in the given order, and each one asks the source for
// attention.
void CMainFrame::PrintFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths)
        m_pInput->QueueInput(path);
}

void CMainFrame::LogToListeners(const char* text)
{
    // The length leaves out the terminating zero, so "abc" is passed as 3.
    const auto length = static_cast<uint32_t>(std::char_traits<char>::length(text));
    m_outputListeners.ForEach([&](CRipOutputListener& listener) { listener.OnLogMessage(text, length); });
}

}  // namespace vq::shell::ui
