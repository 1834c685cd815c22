/*
 * Mirrors the progress and log output of the interpreter and the marker into property tables that
 * remote clients read and watch. Both objects hook a listener into the main frame while they live,
 * and their handlers write properties and then fire the changes. Where several properties change
 * together, they are set under LockNotifier and fired after it is released. Log text takes two
 * routes: NewLog carries each fresh block at once, while Log is rebuilt from the kept lines only
 * when a client reads properties. The marker also passes queue reports on to the controller's
 * queues.
 */
#include "shell/remote/rip_shell_objects.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/com/rpc/access_list.h"
#include "shell/base/shell_strings.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/remote/rip_controller.h"
#include "shell/remote/rip_queue.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

std::string TrimEnd(std::string line)
{
    // Removes the line end along with other trailing blanks. The cast matters because isspace is
    // undefined for negative char values.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

bool Given(const char* text) { return text && *text; }

void SetReady(CObjectStateTable& state) { state.SetString("ProgressStatus", LoadShellText(IDS_REMOTE_READY).c_str()); }

void ClearProgress(CObjectStateTable& state)
{
    state.SetLong("ProgressBytesConsumed", 0);
    state.SetLong("ProgressBytesAvailable", 0);
    state.SetLong("ProgressElapsedTime", 0);
}

}  // namespace

// Collects output until a piece ends in a newline, then publishes all of it as one block. With
// "ab" pending, "c\nd" only makes the pending text "abc\nd"; a following "e\n" sends "abc\nde\n"
// and leaves nothing pending.
void CRipShellLog::OnLogMessage(CObjectStateTable& state, const char* text, int64_t length)
{
    if (!text || length <= 0)
        return;
    const size_t size = static_cast<size_t>(length);
    const char* last = static_cast<const char*>(memrchr(text, '\n', size));
    // The length up to and including the last newline: 2 for "c\nd", 0 when there is none. It
    // equals size exactly when the text ends in a newline.
    const size_t cut = last ? static_cast<size_t>(last - text) + 1 : 0;
    std::string block;
    {
        auto guard = LockNotifier();
        // The pending text never grows past its limit: what it holds goes out first.
        if (cut != size && m_pending.size() + size <= kMaxPending) {
            m_pending.append(text, size);
            return;
        }
        // Reached when the text ends in a newline or would not fit. The block is the pending text
        // plus everything up to the last newline, and the unfinished rest becomes the new pending
        // text.
        block = m_pending;
        block.append(text, cut);
        m_pending.assign(text + cut, size - cut);
        state.SetString("NewLog", block.c_str());
    }
    state.FireChanges();
    // Taken again because the lines are shared with RefreshLog; it was released in between so that
    // the event is fired without it.
    auto guard = LockNotifier();
    AppendLogLines(block);
}

// Expects the caller to hold the notifier lock.
void CRipShellLog::AppendLogLines(const std::string& block)
{
    size_t start = 0;
    for (size_t end; (end = block.find('\n', start)) != std::string::npos; start = end + 1)
        m_lines.push_back(TrimEnd(block.substr(start, end - start + 1)));
    // A last piece without a newline becomes a line of its own, so a long line sent in two blocks
    // is kept as two.
    if (start < block.size())
        m_lines.push_back(TrimEnd(block.substr(start)));
    // The oldest lines are dropped first.
    while (m_lines.size() > kMaxLines)
        m_lines.pop_front();
    m_bLogChanged = true;
}

// Joining the lines is put off until a read and skipped when nothing was added since the last one.
void CRipShellLog::RefreshLog(CObjectStateTable& state)
{
    auto guard = LockNotifier();
    if (!m_bLogChanged)
        return;
    std::string text;
    for (const std::string& line : m_lines) {
        text += line;
        text += '\n';
        // Keeps the newest kMaxLogText characters; the cut is by length, so the text may begin in
        // the middle of a line.
        if (text.size() > kMaxLogText)
            text.erase(0, text.size() - kMaxLogText);
    }
    state.SetString("Log", text.c_str());
    // The rebuild happens inside a client's read, so its change mark is cleared rather than left
    // for the next event.
    state.SetChanged("Log", 0);
    m_bLogChanged = false;
}

CRipInterpreterShell::CRipInterpreterShell(CRipControllerShell*)
{
    m_state.SetString("Log", "");
    m_state.SetString("NewLog", "");
    m_state.SetBool("InputDisabled", false);
    SetReady(m_state);
    m_state.SetString("ProgressJobName", "");
    ClearProgress(m_state);
    m_state.SetChanged(nullptr, 0);
    // Hooked up last, so that an event finds the table already filled. Without a main frame the
    // object still works but receives no events.
    if (RipMainFrame* frame = GetRipMainFrame())
        frame->AddInterpreterListener(&m_listener);
}

CRipInterpreterShell::~CRipInterpreterShell()
{
    // The frame would otherwise keep a pointer into a destroyed object. It is looked up again
    // because it may already be gone.
    if (RipMainFrame* frame = GetRipMainFrame())
        frame->RemoveInterpreterListener(&m_listener);
}

HRESULT CRipInterpreterShell::GetProperties(const VARIANT& aNames, VARIANT* pValues)
{
    // Must run before the table is read, or the client would get the Log text of an earlier read.
    m_log.RefreshLog(m_state);
    return m_state.GetProperties(aNames, pValues);
}

void CRipInterpreterShell::OnJobParameter(const char* category, const PSValue* value)
{
    if (!category || std::strcmp(category, "user") != 0)
        return;
    // Walks the sibling list and takes only a non-empty string under JobName. The kind is tested
    // before the string is read, and if several nodes match, the last one stays.
    for (const PSValue* node = value; node; node = node->next) {
        if (node->key && std::strcmp(node->key, "JobName") == 0 && node->kind == kPSString &&
            Given(node->value.string)) {
            m_state.SetString("ProgressJobName", node->value.string);
            m_state.FireChanges();
        }
    }
}

void CRipInterpreterShell::OnJobStarting(const char* jobName)
{
    m_state.SetString("ProgressStatus", (LoadShellText(IDS_REMOTE_STARTING_JOB) + (jobName ? jobName : "")).c_str());
    m_state.FireChanges();
}

void CRipInterpreterShell::OnEndOfData()
{
    {
        auto guard = LockNotifier();
        SetReady(m_state);
        m_state.SetChanged("ProgressStatus", 0);
    }
    m_state.FireChanges();
}

void CRipInterpreterShell::OnAbort()
{
    {
        auto guard = LockNotifier();
        m_state.SetString("ProgressStatus", LoadShellText(IDS_REMOTE_JOB_CANCELLED).c_str());
        // The byte counts and the time go back to zero, while the name of the cancelled job stays.
        ClearProgress(m_state);
    }
    m_state.FireChanges();
}

void CRipInterpreterShell::OnLogMessage(const char* text, int64_t length) { m_log.OnLogMessage(m_state, text, length); }

// The owner is kept as a plain pointer without a reference; OnQueueState allows for it being null.
CRipMarkerShell::CRipMarkerShell(CRipControllerShell* owner) : m_pOwner(owner)
{
    m_state.SetString("Log", "");
    m_state.SetString("NewLog", "");
    m_state.SetString("OutputMode", "");
    m_state.SetBool("OutputDisabled", false);
    SetReady(m_state);
    m_state.SetString("ProgressPageName", "");
    m_state.SetLong("ProgressPageNumber", 0);
    ClearProgress(m_state);
    m_state.SetChanged(nullptr, 0);
    if (RipMainFrame* frame = GetRipMainFrame())
        frame->AddOutputListener(&m_listener);
}

CRipMarkerShell::~CRipMarkerShell()
{
    if (RipMainFrame* frame = GetRipMainFrame())
        frame->RemoveOutputListener(&m_listener);
}

HRESULT CRipMarkerShell::GetProperties(const VARIANT& aNames, VARIANT* pValues)
{
    m_log.RefreshLog(m_state);
    return m_state.GetProperties(aNames, pValues);
}

HRESULT CRipMarkerShell::SetDisableOutput(VARIANT_BOOL bDisable)
{
    if (!p::rpc::caller_has_right(kClassId, p::rpc::kRightControl))
        return p::E_ACCESSDENIED;
    FlagRecord record;
    // Any nonzero value counts as true, so an Automation true of -1 is sent as 1. The
    // OutputDisabled property is not touched here; it follows the mode reported to OnOutputMode.
    record.value = bDisable ? 1 : 0;
    SendRipRequest(REQ_SET_DISABLE_OUTPUT, &record);
    return p::S_OK;
}

void CRipMarkerShell::OnLogMessage(const char* text, int64_t length) { m_log.OnLogMessage(m_state, text, length); }

void CRipMarkerShell::OnOutputProgress(uint32_t done, uint32_t total, uint32_t elapsed)
{
    char status[256];
    // The loaded text is the format, so every translation must keep a conversion that fits a long.
    // The result is cut to 255 characters.
    std::snprintf(status, sizeof status, LoadShellText(IDS_REMOTE_IMAGING).c_str(), static_cast<long>(elapsed));
    {
        auto guard = LockNotifier();
        m_state.SetString("ProgressStatus", status);
        m_state.SetLong("ProgressBytesConsumed", static_cast<int32_t>(done));
        m_state.SetLong("ProgressBytesAvailable", static_cast<int32_t>(total));
        m_state.SetLong("ProgressElapsedTime", static_cast<int32_t>(elapsed));
    }
    m_state.FireChanges();
}

void CRipMarkerShell::OnOutputPageStart(const char* name, const char* number, const char* color)
{
    {
        auto guard = LockNotifier();
        // Without a name the previous status and page name stay as they were.
        if (Given(name)) {
            m_state.SetString("ProgressStatus", (LoadShellText(IDS_REMOTE_STARTING_PAGE) + name).c_str());
            m_state.SetString("ProgressPageName", name);
        }
        // A missing number gives page 0, and "12" gives 12.
        m_state.SetLong("ProgressPageNumber", number ? static_cast<int32_t>(std::strtol(number, nullptr, 10)) : 0);
        if (Given(color))
            m_state.SetString("ProgressColorName", color);
        // The progress figures start over with every page.
        ClearProgress(m_state);
    }
    m_state.FireChanges();
}

void CRipMarkerShell::OnOutputDone()
{
    {
        auto guard = LockNotifier();
        SetReady(m_state);
        ClearProgress(m_state);
    }
    m_state.FireChanges();
}

void CRipMarkerShell::OnOutputMode(int mode)
{
    static constexpr const char* kModes[] = {"Direct", "BufferedEnabled", "BufferedDisabled"};
    // Guards the table lookup; an unknown mode leaves both properties alone.
    if (mode < 0 || mode > 2)
        return;
    {
        auto guard = LockNotifier();
        m_state.SetString("OutputMode", kModes[mode]);
        // Only mode 2, "BufferedDisabled", counts as disabled output.
        m_state.SetBool("OutputDisabled", mode == 2);
    }
    m_state.FireChanges();
}

void CRipMarkerShell::OnQueueState(const QueueStateEvent& state)
{
    // "Active" stands for the monitor's Active queue, "Held" for its Held queue.
    const int position = state.queue == kMonitorActiveQueue ? 0 : state.queue == kMonitorHeldQueue ? 1 : -1;
    // Position 0 is the Active queue and 1 the Held queue. Any other monitor queue gives -1, and
    // this relies on GetQueue answering null for it, so that the report is dropped.
    if (CRipQueue* queue = m_pOwner ? m_pOwner->GetQueue(position) : nullptr)
        queue->UpdateState(state);
}

}  // namespace vq::shell
