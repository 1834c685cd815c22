/*
 * Lets remote control act on the monitor's queues, switches and timers, mostly by forwarding to
 * the dialog. Pages leave a queue wrapped as jobs and return through InsertAt(), which unwraps
 * them; while a page is only looked at, the queue's lock is held and the page stays in place.
 * Callers therefore work with ids or removed jobs, not with pointers into a list. Server states
 * from other threads wait in an atomic until the monitor's thread shows them, and the timer list
 * has a mutex of its own.
 */
#include "shell/output/output_control_host.h"

#include <algorithm>

#include "platform/format_message.h"
#include "shell/output/output_dlg.h"
#include "shell/output/output_job_host.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell {

namespace {

// A queued page seen as a remote job's page for a moment; the queue keeps it.
class BorrowedPage {
public:
    explicit BorrowedPage(Page* page) : job_(page, static_cast<uint32_t>(page->GetFlags())) {}
    // Takes the page out of the wrapper before the wrapper is destroyed, since the queue still
    // holds that page.
    ~BorrowedPage() { job_.Release(); }
    BorrowedPage(const BorrowedPage&) = delete;
    BorrowedPage& operator=(const BorrowedPage&) = delete;
    const RemoteJobPage& Get() const { return job_; }

private:
    PageJob job_;
};

// Holds a list's lock for a scope, so that early returns release it too. The list must outlive
// this object.
class QueueLock {
public:
    explicit QueueLock(CPageQueueList& list) : list_(list) { list_.Lock(); }
    ~QueueLock() { list_.Unlock(); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    CPageQueueList& list_;
};

// A null page, meaning that nothing was taken from the queue, becomes a null job, so callers need
// only test the pointer.
std::unique_ptr<RemoteJobPage> AsJob(Page* page)
{
    if (!page)
        return nullptr;
    return std::make_unique<PageJob>(page, static_cast<uint32_t>(page->GetFlags()));
}

}  // namespace

// Returns ids because a page may leave the queue as soon as the lock is released. The lock is held
// while `belongs` runs, so the callback should be brief, and it must not keep the job reference,
// which ends with each turn of the loop. An invalid queue gives an empty list.
std::vector<uint32_t> OutputControlHost::CollectIds(int queue,
                                                    const std::function<bool(const RemoteJobPage&)>& belongs)
{
    std::vector<uint32_t> ids;
    if (!COutputDlg::IsQueueIndex(queue))
        return ids;
    CPageQueueList& list = monitor_.Queue(queue);
    QueueLock held(list);
    // The list is walked until GetItem() returns null; with the lock held, positions do not shift
    // meanwhile.
    for (int i = 0;; ++i) {
        Page* page = list.GetItem(i);
        if (!page)
            break;
        BorrowedPage job(page);
        if (belongs(job.Get()))
            ids.push_back(page->GetId());
    }
    return ids;
}

// The id may come from an earlier CollectIds(), and the page may have gone since: the result is
// then null.
std::unique_ptr<RemoteJobPage> OutputControlHost::RemoveById(int queue, uint32_t id, int* position)
{
    return AsJob(monitor_.TakePageFromQueue(queue, id, position, false));
}

std::unique_ptr<RemoteJobPage> OutputControlHost::RemoveAt(int queue, int position)
{
    return AsJob(monitor_.TakePageAt(queue, position, false));
}

void OutputControlHost::InsertAt(int queue, std::unique_ptr<RemoteJobPage> page, int position)
{
    if (!page)
        return;
    // The cast relies on the job being a PageJob, as those from RemoveById() and RemoveAt() are.
    // Release() hands the page over to the queue, so only the empty wrapper is destroyed on
    // return.
    auto* job = static_cast<PageJob*>(page.get());
    monitor_.AddPageToQueue(queue, job->Release(), position, false);
}

void OutputControlHost::SaveList(int queue)
{
    monitor_.SaveQueueList(queue);
}

int OutputControlHost::GetQueueCount(int queue)
{
    return COutputDlg::IsQueueIndex(queue) ? monitor_.Queue(queue).GetCount() : 0;
}

std::optional<std::pair<uint32_t, std::string>> OutputControlHost::PeekPage(int queue, int position)
{
    if (!COutputDlg::IsQueueIndex(queue))
        return std::nullopt;
    CPageQueueList& list = monitor_.Queue(queue);
    QueueLock held(list);
    const Page* page = list.GetItem(position);
    if (!page)
        return std::nullopt;
    // Id and job id are copied into the pair while the lock still holds the page in place.
    return std::make_pair(page->GetId(), page->GetJobID());
}

// Deletes the file only; the job and its page remain the caller's. The error text is read from the
// same page object right after the failure.
bool OutputControlHost::DeletePageFile(RemoteJobPage& page)
{
    Page& file = static_cast<PageJob&>(page).GetPage();
    if (file.DeleteFile())
        return true;
    monitor_.Log(platform::format_message(output_string(IDS_DELETE_FAILED_LOG),
                                          {file.GetName(), file.GetPath(), file.GetErrorText()}));
    return false;
}

void OutputControlHost::SetDisableOutput(bool disable)
{
    monitor_.SetDisableOutput(disable ? 1 : 0);
}

void OutputControlHost::SetMaxActivePages(uint32_t limit)
{
    // Limits the unsigned value before the cast: 4294967295 becomes 2147483647 instead of a
    // negative limit.
    monitor_.m_nMaxActivePages = static_cast<int>(std::min<uint32_t>(limit, INT32_MAX));
}

// The job server's pings come on its call's thread: the window's state changes on the
// monitor's thread at its next tick.
void OutputControlHost::ShowServerState(int32_t state)
{
    if (std::this_thread::get_id() != owner_) {
        // One slot only, so a newer state replaces one that has not been shown yet.
        pendingState_ = state;
        return;
    }
    // Drops any waiting state, which would otherwise replace this newer one at the next tick.
    pendingState_ = -1;
    monitor_.SetServerState(state);
}

void OutputControlHost::ShowPendingState()
{
    // Read and cleared in one step, so a state arriving in between is not lost. Negative means
    // that nothing waits.
    const int32_t state = pendingState_.exchange(-1);
    if (state >= 0)
        monitor_.SetServerState(state);
}

void OutputControlHost::PurgeQueue()
{
    monitor_.PurgeQueue();
}

void OutputControlHost::ConfigureControls()
{
    monitor_.ConfigureControls();
}

// Setting a running timer again moves its due time instead of adding an entry: 1000 ms set at 0
// and again at 400 is due at 1400. The steady clock keeps the period unaffected by changes of the
// system time.
uint32_t OutputControlHost::SetTimer(uint32_t id, uint32_t periodMs)
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
    std::lock_guard<std::mutex> held(timerLock_);
    auto timer = std::find_if(timers_.begin(), timers_.end(), [id](const auto& t) { return t.first == id; });
    if (timer != timers_.end())
        timer->second = due;
    else
        timers_.emplace_back(id, due);
    return id;
}

// An id that is not set is ignored.
void OutputControlHost::KillTimer(uint32_t id)
{
    std::lock_guard<std::mutex> held(timerLock_);
    std::erase_if(timers_, [id](const auto& t) { return t.first == id; });
}

std::vector<uint32_t> OutputControlHost::TakeDueTimers(std::chrono::steady_clock::time_point now)
{
    std::vector<uint32_t> due;
    std::lock_guard<std::mutex> held(timerLock_);
    for (const auto& [id, when] : timers_)
        if (when <= now)
            due.push_back(id);
    return due;
}

uint32_t OutputControlHost::HandleCommand(uint32_t message, uintptr_t code, intptr_t record)
{
    return monitor_.HandleCommand(message, code, record);
}

platform::MessageTarget* OutputControlHost::GetMainWindow()
{
    return monitor_.GetOwnerFrame();
}

RopMainFrame* OutputControlHost::GetMainFrame()
{
    return monitor_.GetMainFrame();
}

void OutputControlHost::Beep()
{
    monitor_.Beep();
}

}  // namespace vq::shell
