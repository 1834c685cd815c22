// The frame as the interpreter host's handler: its extension calls, the interpreter's output
// and job events. Everything here runs on the interpreter's threads, which reach the window
// only by posting: the boot and shutdown jobs run while the window's thread waits for them.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/com/com_module.h"
#include "platform/debug_output.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/base/shell_messages.h"
#include "shell/widgets/info_popup_list.h"
#include "shell/frame/main_frame.h"
#include "shell/output/output_dlg.h"
#include "shell/remote/erip_channel.h"

namespace vq::shell::ui {

namespace p = vq::platform;

namespace {

// The popups of "shellmessage" are filed under this source.
constexpr const char* kShellMessageSource = "42";

// The reply text, cut to the buffer, and its length.
void set_reply(char* reply, uint32_t& length, std::string_view text)
{
    const uint32_t capacity = length;
    if (!reply || capacity == 0) {
        length = 0;
        return;
    }
    const auto n = static_cast<uint32_t>(std::min<size_t>(text.size(), capacity - 1));
    std::memcpy(reply, text.data(), n);
    reply[n] = '\0';
    length = n;
}

int queue_index(const char* name)
{
    static constexpr const char* kQueues[] = {"activequeue", "completedqueue", "imagingqueue", "heldqueue",
                                              "archivequeue"};
    if (!name)
        return -1;
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(name, kQueues[i]) == 0)
            return i;
    return -1;
}

}  // namespace

int CMainFrame::Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                        uint32_t& replyLength)
{
    const std::string_view word = context.name ? context.name : "";
    if (word == "shellstart" || word == "shellstop") {
        // Only the host's own jobs open and close the shell's input: a submitted job must
        // not close the channel or the shell.
        const PSIJobOrigin owner = word == "shellstart" ? PSI_JOB_BOOT : PSI_JOB_SHUTDOWN;
        if (context.origin != owner) {
            LogMessage("A job called \"" + std::string(word) + "\", which only the interpreter's " +
                       (owner == PSI_JOB_BOOT ? "boot" : "shutdown") + " job may call; refused\r\n");
            set_reply(reply, replyLength, "/error (" + std::string(word) + " is reserved to the shell)");
            return PSI_ERROR_REPLY;
        }
        if (owner == PSI_JOB_BOOT) {
            int result = PSI_HANDLED;
            ShellStart(reply, replyLength, result);
            return result;
        }
        ShellStop();
        set_reply(reply, replyLength, "/ok null");
        return PSI_HANDLED;
    }
    if (word == "shellmessage") {
        // Windows belong to the window's thread: the popup is opened or closed there.
        std::string text;
        if (argument && argument->kind == kPSString && argument->value.string)
            text = argument->value.string;
        m_pTarget->post(WM_SHELL_INFO_MESSAGE, 0, reinterpret_cast<intptr_t>(this),
                        p::make_record<std::string>(std::move(text)));
        set_reply(reply, replyLength, "/ok null");
        return PSI_HANDLED;
    }
    if (word == "infosetups" && argument && argument->kind == kPSArray) {
        std::list<std::string> names;
        for (const PSValue* node = argument->value.children; node; node = node->next)
            if (node->kind == kPSString && node->value.string)
                names.emplace_back(node->value.string);
        m_setupNames.SetAll(names);
        return PSI_NOT_HANDLED;
    }
    if (word == "queuegetjobdetails") {
        if (!m_pOutputMonitor) {
            set_reply(reply, replyLength, "/error (no output queue)");
            return PSI_ERROR_REPLY;
        }
        const uint32_t id =
            argument && argument->kind == kPSInteger ? static_cast<uint32_t>(argument->value.integer) : 0;
        return m_pOutputMonitor->GetJobDetails(reply, replyLength, id);
    }
    // "interruptreason": asked by the interpreter when the job did not stop in time after an
    // interrupt. "interruptcutshort": asked while it has not stopped yet; a close ends the job
    // rather than wait out the interrupt's time-out.
    const bool closing = m_stopping.load() == RipStopping::kClosing;
    if (word == "interruptreason" || (word == "interruptcutshort" && closing)) {
        if (m_bOperatorReset.load()) {
            set_reply(reply, replyLength, "/ok (reset by the operator)");
            return PSI_HANDLED;
        }
        if (closing) {
            set_reply(reply, replyLength, "/ok (shell closing)");
            return PSI_HANDLED;
        }
    }
    if (word == "queuegetstate") {
        set_reply(reply, replyLength, m_bOutputDisabled ? "/Enabled false" : "/Enabled true");
        return PSI_HANDLED;
    }
    if (word == "queuegetpageids")
        return QueueGetPageIds(argument, reply, replyLength);

    int result = PSI_NOT_HANDLED;
    m_interpreterListeners.Until([&](CRipOutputListener& listener) {
        result = listener.Execute(context, argument, reply, replyLength);
        return result != PSI_NOT_HANDLED;
    });
    return result;
}

int CMainFrame::QueueGetPageIds(const PSValue* argument, char* reply, uint32_t& replyLength)
{
    const char* name = nullptr;
    int first = 0;
    if (argument && argument->kind == kPSString) {
        name = argument->value.string;
    } else if (argument && argument->kind == kPSDictionary) {
        if (const PSValue* queue = DictionaryEntry(argument, "Queue"); queue && queue->kind == kPSString)
            name = queue->value.string;
        if (const PSValue* id = DictionaryEntry(argument, "FirstID"); id && id->kind == kPSInteger)
            first = id->value.integer;
    }
    const int index = queue_index(name);
    if (index < 0) {
        set_reply(reply, replyLength, "/error (invalid queue)");
        return PSI_ERROR_REPLY;
    }
    if (!m_pOutputMonitor) {
        set_reply(reply, replyLength, "/error (no output queue)");
        return PSI_ERROR_REPLY;
    }
    return m_pOutputMonitor->GetPageIDs(reply, replyLength, name, index, first);
}

void CMainFrame::ShellStart(char* reply, uint32_t& replyLength, int& result)
{
    set_reply(reply, replyLength, "/ok null");
    if (m_pInputChannel.load())
        return;
    StartNotifierThread(GetThreadPriority(THREAD_ROLE_REMOTE_NOTIFIER));
    RegisterRipControllerShell();
    RegisterRipConfig();
    NotifyOutputMode();
    if (!CreateInputChannel()) {
        set_reply(reply, replyLength, "/error (Unable to create or configure RipInputHandler)");
        result = PSI_ERROR_REPLY;
        return;
    }
    // From here on a close waits for the shutdown job.
    p::debug_step("input opened", "");
}

void CMainFrame::ShellStop()
{
    // This runs on the interpreter's thread, which the channel's reader may need to end its
    // request: the channel is closed with the frame, on the frame's thread.
    m_pInput->StopInput();
    if (CERipChannel* channel = m_pInputChannel.exchange(nullptr)) {
        CERipChannel* none = nullptr;
        if (!m_pStoppedChannel.compare_exchange_strong(none, channel)) {
            channel->CloseAll();
            channel->Release();
        }
    }
    m_interpreterListeners.ForEach([](CRipOutputListener& listener) { listener.OnShellStop(); });
    m_outputListeners.ForEach([](CRipOutputListener& listener) { listener.OnShellStop(); });
    RevokeRipConfig();
    RevokeRipControllerShell();
    StopNotifierThread();
    p::co_uninitialize();
    m_pTarget->post(p::WM_CLOSE);
}

void CMainFrame::OnShutdownFailed()
{
    // Any thread, the window's among them inside its close: the window closes on its own
    // loop, doing what "shellstop" would have done.
    m_bShutdownFailed = true;
    m_pTarget->post(p::WM_CLOSE);
}

void CMainFrame::OnInfoMessage(const std::string* text)
{
    if (text && !text->empty())
        m_pInfoPopups->Add(QString::fromStdString(*text), kShellMessageSource, this);
    else
        m_pInfoPopups->Remove(kShellMessageSource);
}

std::list<std::string> CMainFrame::GetSetupNames()
{
    std::list<std::string> names;
    m_setupNames.GetAll(names);
    return names;
}

void CMainFrame::OnJobParameter(const char* category, const PSValue* value)
{
    if (category && std::strcmp(category, "user") == 0) {
        for (const PSValue* node = value; node; node = node->next) {
            if (node->key && std::strcmp(node->key, "JobName") == 0 && node->kind == kPSString &&
                node->value.string) {
                // The window's thread takes the text with the message.
                m_pTarget->post(WM_STATUS_TEXT, 0, reinterpret_cast<intptr_t>(this),
                                p::make_record<std::string>(node->value.string));
            }
        }
    }
    m_interpreterListeners.ForEach([&](CRipOutputListener& listener) { listener.OnJobParameter(category, value); });
}

void CMainFrame::OnOutput(const char* text, uint32_t length)
{
    if (!text || length < 1 || !m_pLogView)
        return;
    const std::string_view output(text, length);
    if (m_settings.logStandardOut) {
        QueueOutputText(output, true);
        m_interpreterListeners.ForEach([&](CRipOutputListener& listener) { listener.OnOutput(text, length); });
        return;
    }
    // The client of the input channel receives the output itself.
    if (m_pInput->HasAllocator())
        return;
    const size_t found = output.find("not found, using ");
    if (QueueOutputText(output, output.starts_with("%%[") || (found != std::string_view::npos && found > 0)))
        m_interpreterListeners.ForEach([&](CRipOutputListener& listener) { listener.OnInterrupt(text, length); });
}

void CMainFrame::OnInterrupt(const char* text, uint32_t length)
{
    if (!text || length < 1 || !m_pLogView)
        return;
    const std::string_view output(text, length);
    if (m_pInput->HasAllocator() && output.starts_with("%%["))
        return;
    QueueOutputText(output, true);
    m_interpreterListeners.ForEach([&](CRipOutputListener& listener) { listener.OnInterrupt(text, length); });
}

void CMainFrame::OnJobStarting(const char* jobName)
{
    m_bInterpreterJobActive = true;
    const std::string name = jobName ? jobName : "";
    m_pTarget->post(WM_STATUS_TEXT, 0, reinterpret_cast<intptr_t>(this), p::make_record<std::string>(name));
    // The status pane and the progress displays start from zero.
    m_pTarget->post(WM_RIP_DEVICE_NOTIFY, NOTIFY_PROGRESS, 0, p::make_record<ProgressRecord>());
    CListenerList& listeners = m_pBufferedDevice ? m_interpreterListeners : m_outputListeners;
    listeners.ForEach([&](CRipOutputListener& listener) { listener.OnJobStarting(jobName); });
}

void CMainFrame::OnEndOfData()
{
    m_bInterpreterJobActive = false;
    m_interpreterListeners.ForEach([](CRipOutputListener& listener) { listener.OnEndOfData(); });
}

void CMainFrame::OnAbort()
{
    m_bInterpreterJobActive = false;
    m_interpreterListeners.ForEach([](CRipOutputListener& listener) { listener.OnAbort(); });
}

void CMainFrame::OnThreadExit() { m_bInterpreterJobActive = false; }

void CMainFrame::OnLogMessage(const char* text, uint32_t length)
{
    if (text && length >= 1 && m_pLogView)
        QueueLogText(std::string(text, length));
    m_interpreterListeners.ForEach([&](CRipOutputListener& listener) { listener.OnLogMessage(text, length); });
}

void CMainFrame::EndReset()
{
    m_bOperatorReset = false;
    RipStopping resetting = RipStopping::kResetting;
    if (m_stopping.compare_exchange_strong(resetting, RipStopping::kNone))
        CRipStatusThread::SetStopping(RipStopping::kNone);
}

void CMainFrame::OnJobBegin(uint32_t jobNumber)
{
    m_nInterpreterJob = jobNumber;
    m_interpreterListeners.ForEach([&](CRipOutputListener& listener) { listener.OnJobBegin(jobNumber); });
}

void CMainFrame::OnJobEnd()
{
    m_nInterpreterJob = -1;
    EndReset();
    m_interpreterListeners.ForEach([](CRipOutputListener& listener) { listener.OnJobEnd(); });
}

}  // namespace vq::shell::ui
