/*
 * Answers outside requests about remote jobs and keeps the state of the job server connection. A
 * cancel or removal goes through the copy and rotate queues of the job threads, then through the
 * host's page lists and imaging page; a status query looks there first and in the history
 * afterwards. The connection state is one atomic number, moved by pings, the watchdog timer, the
 * pause button and configuration notices. Ping and timer change it by compare and exchange, so
 * neither can undo a disconnect.
 */
#include "shell/remote/rop_control.h"

#include "platform/ascii.h"
#include "platform/com/activation.h"
#include "platform/com/classes.h"
#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "shell/base/shell_messages.h"
#include "shell/remote/config_server_client.h"
#include "shell/remote/property_map_client.h"
#include "shell/remote/rop_strings.h"

namespace vq::shell {

using platform::ComPtr;
using platform::HRESULT;

namespace {

constexpr int kActive = 0;
constexpr int kCompleted = 1;
constexpr int kImaging = 2;
constexpr int kHeld = 3;
// Upper bound for a queue index, not a bit mask: FlushQueue accepts 0, 1, 3 and 4 and turns away
// 2, the imaging queue.
constexpr int kQueues = 5;

constexpr char kTextGetEntityFailed[] = "Get device entity from Config Server: %1.";  // 32852
constexpr char kTextPanelFailed[] = "The interpreter's panel component could not be made: %1\r\n";

}  // namespace

// Gets the entity in two steps, by workstation type and then as DIEntityConfig. Failures here
// leave as ComError, which GetServerConfig catches.
ComPtr<DIEntityConfig> FindWorkstationEntity(const std::string& computerName)
{
    ConfigClientRef client(CConfigServerClient::GetInstance());
    if (!client)
        platform::throw_com_error(platform::E_FAIL, "ROPWorkstation", __LINE__);
    ComPtr<platform::IDispatch> entity = client->FindEntity(computerName, IID_ConfigWorkstationType);
    ComPtr<DIEntityConfig> config;
    const HRESULT hr = entity->QueryInterface(DIEntityConfig::iid, config.put_void());
    if (platform::failed(hr))
        platform::throw_com_error(hr, "ROPWorkstation", __LINE__);
    return config;
}

// An empty identifier matches nothing; otherwise one request with an empty id would hit every page
// that carries no job id.
bool PageBelongsToJob(const RemoteJobPage* page, const std::string& jobId)
{
    if (!page || jobId.empty())
        return false;
    return platform::equal_no_case(page->GetJobID(), jobId);
}

bool COutputDlgControl::CancelInQueue(CRopJobQueue& queue, const std::string& jobId, bool copying)
{
    bool found = false;
    bool headCancelled = false;
    {
        // Held across both the walk and the look at the head, so the head cannot change between
        // marking it and deciding whether the running step must abort.
        std::lock_guard<std::recursive_mutex> held(queue.GetLock());
        queue.Walk([&](RemoteJobPage* page, bool) {
            if (PageBelongsToJob(page, jobId)) {
                queue.MarkCancelled(page);
                found = true;
            }
            return true;
        });
        bool marked = false;
        headCancelled = found && queue.GetHead(&marked) && marked;
    }
    // The running step aborts; the threads' own lock is never taken under a queue's.
    if (headCancelled)
        copying ? threads_.CancelCopy() : threads_.CancelRotate();
    return found;
}

// Covers every place before the held and completed queues. Waiting requests are only marked,
// active pages are removed, and the page being imaged is asked to abort.
bool COutputDlgControl::CancelRemoteJob(const std::string& jobId)
{
    bool found = CancelInQueue(threads_.GetCopyQueue(), jobId, true);
    // The call stands left of the || so that it always runs; with found first, a hit in the copy
    // queue would leave the job's rotate requests alive.
    found = CancelInQueue(threads_.GetRotateQueue(), jobId, false) || found;
    found = RemoveJobPages(kActive, jobId) || found;
    std::optional<std::pair<uint32_t, std::string>> imaging = host_.PeekPage(kImaging, 0);
    if (imaging && !jobId.empty() && platform::equal_no_case(imaging->second, jobId)) {
        found = true;
        // The record lives on this stack frame and travels as a bare address, so the receiver must
        // be done with it when send returns.
        AbortRecord abort;
        abort.pageId = imaging->first;
        abort.cancel = 1;
        if (platform::MessageTarget* window = host_.GetMainWindow())
            window->send(WM_OUTPUT_MONITOR_COMMAND, REQ_ABORT_IMAGING, reinterpret_cast<intptr_t>(&abort));
    }
    return found;
}

bool COutputDlgControl::RemoveJobPages(int queue, const std::string& jobId)
{
    // Ids are collected first and each page is then taken out by id, because positions shift with
    // every removal. A page that has gone in the meantime comes back null and is skipped.
    const std::vector<uint32_t> ids =
        host_.CollectIds(queue, [&](const RemoteJobPage& page) { return PageBelongsToJob(&page, jobId); });
    bool any = false;
    for (uint32_t id : ids) {
        int position = -1;
        std::unique_ptr<RemoteJobPage> page = host_.RemoveById(queue, id, &position);
        if (!page)
            continue;
        any = true;
        // The report comes first, and the file is deleted only if the report returns true. When
        // either step says no, the page returns to its old position and stays in the queue.
        if (remote_.ReportJobCancelled(page.get()) && host_.DeletePageFile(*page))
            page.reset();
        else
            host_.InsertAt(queue, std::move(page), position);
    }
    if (any)
        host_.SaveList(queue);
    return any;
}

// Held and completed pages are not looked at, so a job found only there is answered from the
// history.
bool COutputDlgControl::JobIsQueued(const std::string& jobId)
{
    bool found = false;
    for (CRopJobQueue* queue : {&threads_.GetCopyQueue(), &threads_.GetRotateQueue()}) {
        queue->Walk([&](RemoteJobPage* page, bool) {
            found = PageBelongsToJob(page, jobId);
            return !found;
        });
        if (found)
            return true;
    }
    if (!host_.CollectIds(kActive, [&](const RemoteJobPage& page) { return PageBelongsToJob(&page, jobId); })
             .empty())
        return true;
    std::optional<std::pair<uint32_t, std::string>> imaging = host_.PeekPage(kImaging, 0);
    return imaging && platform::equal_no_case(imaging->second, jobId);
}

// An unknown job gives S_FALSE and leaves the map unwritten. S_FALSE counts as success in COM, so
// a caller must compare with S_OK before using the map.
HRESULT COutputDlgControl::GetRemoteJobStatus(const std::string& jobId, platform::IDispatch** map)
{
    if (!map)
        return platform::E_POINTER;
    if (jobId.empty())
        return platform::E_INVALIDARG;
    JobHistoryRecord record;
    record.jobName = jobId;
    // A job still on its way is answered with its identifier alone.
    if (!JobIsQueued(jobId) && !history_.GetJob(jobId, record))
        return platform::S_FALSE;
    CPropertyMapClient status;
    status.SetValue(CBStr("JobID"), ComVariant::from_text(jobId));
    // -1 means not set, so a status or completion code of 0 is still sent. The copy count differs:
    // 0 is left out.
    if (record.status != -1) {
        status.SetValue(CBStr("Status"), ComVariant::from_i4(record.status));
        status.SetValue(CBStr("StatusMessage"), ComVariant::from_text(record.message));
    }
    if (record.completionCode != -1)
        status.SetValue(CBStr("CompletionCode"), ComVariant::from_i4(record.completionCode));
    if (record.count > 0)
        status.SetValue(CBStr("CopyCount"), ComVariant::from_i4(record.count));
    status.DetachDispatch(map);
    return platform::S_OK;
}

HRESULT COutputDlgControl::FlushJobStatusHistory()
{
    history_.Flush();
    return platform::S_OK;
}

// Succeeds even when the job is found nowhere. The history entry goes last, after the pages it
// describes have been dealt with.
HRESULT COutputDlgControl::RemoveJob(const std::string& jobId)
{
    CancelRemoteJob(jobId);
    RemoveJobPages(kHeld, jobId);
    RemoveJobPages(kCompleted, jobId);
    history_.RemoveJob(jobId);
    return platform::S_OK;
}

void COutputDlgControl::FlushQueue(int queue)
{
    if (queue < 0 || queue >= kQueues || queue == kImaging)
        return;
    int position = 0;
    // Position moves only past pages that had to be put back. With pages A, B, C and a file of B
    // that cannot be deleted, A goes at 0, B returns to 0, C goes at 1, and the next take at 1
    // finds nothing and ends the loop.
    for (;;) {
        std::unique_ptr<RemoteJobPage> page = host_.RemoveAt(queue, position);
        if (!page)
            break;
        // Taken first: a page whose file is deleted may let go of its token.
        const std::string jobId = page->GetJobID();
        const ComPtr<platform::IUnknown> token(page->GetActivityToken());
        if (!host_.DeletePageFile(*page)) {
            host_.InsertAt(queue, std::move(page), position);
            ++position;
            continue;
        }
        // The server hears of every remote page that goes, or its job would stay open.
        if (token) {
            // Reached only after the file is gone, so a page that was put back is not reported as
            // cancelled.
            remote_.RopSetStatus(token.get(), jobId, kRopStatusCancelled, kTextJobCancelled);
            remote_.RopSetComplete(token.get(), jobId, platform::S_FALSE);
        }
        history_.RemoveJob(jobId);
        page.reset();
    }
    host_.SaveList(queue);
}

// Adds up the selected queues. Bits 0x05 with 1 copy request, 2 rotate requests, 3 active and 4
// completed pages give 10.
int32_t COutputDlgControl::QueueCount(int32_t bits)
{
    int32_t count = 0;
    if (bits & kQueueBitActive)
        count += static_cast<int32_t>(threads_.GetCopyQueue().GetCount() + threads_.GetRotateQueue().GetCount()) +
                 host_.GetQueueCount(kActive);
    if (bits & kQueueBitHeld)
        count += host_.GetQueueCount(kHeld);
    if (bits & kQueueBitCompleted)
        count += host_.GetQueueCount(kCompleted);
    if (bits & kQueueBitImaging)
        count += host_.GetQueueCount(kImaging);
    return count;
}

// Stores without looking at the old state, unlike the ping and the timer; callers that depend on
// the old state test it themselves.
void COutputDlgControl::SetServerState(int32_t state)
{
    state_ = state;
    host_.ShowServerState(state);
}

bool COutputDlgControl::IsRemoteMode() { return jobs_.IsRopMode() && state_.load() != kServerDisconnected; }

HRESULT COutputDlgControl::OnServerPing()
{
    if (jobs_.IsRopMode()) {
        // Returning here also leaves the watchdog unrestarted, so with output disabled an active
        // connection falls to silent when the running timer expires.
        if (jobs_.IsOutputDisabled())
            return platform::S_FALSE;
        int32_t silent = kServerSilent;
        // Succeeds only from silent. A disconnected monitor stays disconnected despite pings, and
        // one already active is not shown again.
        if (state_.compare_exchange_strong(silent, kServerActive))
            host_.ShowServerState(kServerActive);
    }
    // Passing the id in use restarts the 20000 ms period instead of adding a second timer. The
    // lock keeps this apart from OnTimer, which could otherwise clear the id of a timer just set.
    std::lock_guard guard(timerLock_);
    const uint32_t id = watchdog_.load();
    watchdog_ = host_.SetTimer(id ? id : kWatchdogTimerId, kWatchdogPeriodMs);
    return platform::S_OK;
}

void COutputDlgControl::OnTimer(uint32_t id)
{
    {
        std::lock_guard guard(timerLock_);
        // Ticks of other timers, and a late tick after the watchdog was cleared, end here.
        if (id == 0 || id != watchdog_.load())
            return;
        // The watchdog fires once; the next accepted ping sets it again.
        host_.KillTimer(id);
        watchdog_ = 0;
    }
    int32_t active = kServerActive;
    if (jobs_.IsRopMode() && state_.compare_exchange_strong(active, kServerSilent))
        host_.ShowServerState(kServerSilent);
}

// Asks for the class factory only, so the check creates no panel. A success without a factory
// becomes E_NOINTERFACE, so that S_OK always means one was obtained.
platform::HRESULT RipPanelState()
{
    platform::ComPtr<platform::IClassFactory> factory;
    const platform::HRESULT found =
        platform::get_inproc_class_object(CLSID_RipPanel, platform::IClassFactory::iid, factory.put_void());
    if (platform::failed(found))
        return found;
    return factory ? platform::S_OK : platform::E_NOINTERFACE;
}

bool RipPanelAvailable()
{
    return platform::succeeded(RipPanelState());
}

std::string RipPanelFailureText(platform::HRESULT error)
{
    return platform::format_message(kTextPanelFailed, {platform::hresult_text(error)});
}

void COutputDlgControl::OnPauseRip()
{
    if (jobs_.IsRopMode()) {
        // Reconnecting leads to silent, not active, since only a ping shows that the server is
        // calling. The state is set before the queue is purged and the controls are configured, as
        // both follow the new mode.
        SetServerState(state_.load() == kServerDisconnected ? kServerSilent : kServerDisconnected);
        host_.PurgeQueue();
        host_.ConfigureControls();
        return;
    }
    ComPtr<IRipPanel> panel;
    const platform::HRESULT made = platform::co_create_instance(CLSID_RipPanel, nullptr, platform::CLSCTX_INPROC_SERVER,
                                                                IRipPanel::iid, panel.put_void());
    if (platform::failed(made) || !panel) {
        jobs_.Log(RipPanelFailureText(platform::failed(made) ? made : platform::E_NOINTERFACE));
        return;
    }
    int32_t result = 0;
    panel->Command(kPanelPauseCommand, &result);
}

// Null means no main frame, no entity, or a failed connection; only a ComError is logged and
// signalled with a beep, other exceptions pass through.
ComPtr<DIEntityConfig> COutputDlgControl::GetServerConfig()
{
    RopMainFrame* frame = host_.GetMainFrame();
    if (!frame)
        return nullptr;
    try {
        return frame->ConnectConfigServer();
    } catch (const platform::ComError& error) {
        jobs_.Log(platform::format_message(kTextGetEntityFailed, {platform::hresult_text(error.Error())}));
        host_.Beep();
        return nullptr;
    }
}

bool COutputDlgControl::SetEntityState(int32_t state)
{
    ComPtr<DIEntityConfig> entity = GetServerConfig();
    return entity && platform::succeeded(entity->SetState(state));
}

// One notice may carry both bits: 0xC0 applies the page limit first and then the state.
int COutputDlgControl::OnConfigChanged(uint32_t mask)
{
    ComPtr<DIEntityConfig> entity = GetServerConfig();
    if (!entity)
        return 0;
    if ((mask & kConfigEventPageLimit) && IsRemoteMode()) {
        int32_t limit = 2;
        entity->PageLimit(&limit);
        host_.SetMaxActivePages(static_cast<uint32_t>(limit));
        // The history holds one entry more than the active page limit, so a limit of 2 gives 3
        // entries.
        history_.SetMaxEntries(limit + 1);
    }
    if (!(mask & kConfigEventState))
        return 0;
    int32_t state = kEntityEnabled;
    if (platform::failed(entity->GetState(&state)))
        return 0;
    if (!jobs_.IsRopMode()) {
        // Without a job server there is no connection to drop, so leave and disabled both simply
        // turn output off.
        host_.SetDisableOutput(state != kEntityEnabled);
        return 0;
    }
    bool changed = false;
    switch (state) {
    case kEntityLeave:
        changed = state_.load() != kServerDisconnected;
        if (changed)
            SetServerState(kServerDisconnected);
        break;
    case kEntityEnabled:
        if (state_.load() == kServerDisconnected) {
            SetServerState(kServerSilent);
            host_.SetDisableOutput(false);
            changed = true;
        }
        break;
    case kEntityDisabled:
        host_.SetDisableOutput(true);
        break;
    default:
        break;
    }
    // Only a real move into or out of disconnected gets here; a repeated notice of the same state
    // does not purge the queue again.
    if (changed) {
        host_.PurgeQueue();
        host_.ConfigureControls();
    }
    return 0;
}

}  // namespace vq::shell
