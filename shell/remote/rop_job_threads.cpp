/*
 * Runs two worker threads that carry a page from the copy queue through the rotate queue to the
 * host's Held or Active queue. A signal sets a worker's flag under lock_, and the worker then
 * handles the head of its queue until the queue is empty or a stop is asked for. The long step
 * runs without the queue's lock; its outcome is settled under it: cancellation first, then
 * failure, then success. A queue's lock is taken before lock_, and the copy queue's before the
 * rotate queue's.
 */
#include "shell/remote/rop_job_threads.h"

#include "platform/com/com_module.h"
#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "shell/remote/rop_interfaces.h"
#include "shell/remote/rop_job_properties.h"
#include "shell/remote/rop_strings.h"

namespace vq::shell {

using platform::ComPtr;
using platform::HRESULT;

namespace {

constexpr char kTextRotatingLine[] = "%1\tRotating\tRotation %2!d! %3\t%4\r\n";  // 32990
constexpr char kTextCopyingLine[] = "%1\tCopying\t\t%2\r\n";                     // 32991
constexpr char kTextCopyErrorLine[] = "%1\tCopy error\t%2\t%3\r\n";              // 32995
constexpr char kTextRotateErrorLine[] = "%1\tRotate error\t%2\t%3\r\n";          // 32996
constexpr char kTextCopyingWindow[] = "Copying\r\nFrom:\t%1\r\nTo:\t%2";         // 33003
constexpr char kTextCopyError[] = "Copy %1 error: %2";                           // 33005
constexpr char kTextRotateError[] = "Rotate/wrong read %1 error: %2";            // 33006
constexpr char kTextStitchingLine[] = "%1\tStitching\t\t%2\r\n";                 // 33099
constexpr char kTextStitchErrorLine[] = "%1\tStitch error\t%2\t%3\r\n";          // 33100
constexpr char kTextStillRunning[] = "Job thread still running after %1!d! s: cancelled, waiting\r\n";

constexpr int kPageStatusReceived = 3;

std::u16string Wide(const std::string& text) { return platform::ansi_to_wide(text); }

// Ends the page's request through its queue: false when another thread took it out.
std::unique_ptr<RemoteJobPage> TakeOut(CRopJobQueue& queue, RemoteJobPage* page)
{
    // Ownership starts here: the queue holds bare pointers, and only the thread whose Remove
    // succeeds gets the owning pointer, so a page is not deleted or filed twice.
    return queue.Remove(page) ? std::unique_ptr<RemoteJobPage>(page) : nullptr;
}

}  // namespace

CRopJobThreads::CRopJobThreads(RemoteJobHost& host, COutputDlgRemote& remote, CStatAgentJob* copyRecord,
                               CStatAgentJob* rotateRecord, RopJobThreadTimes times)
    : host_(host), remote_(remote), copyRecord_(copyRecord), rotateRecord_(rotateRecord), times_(times)
{
}

CRopJobThreads::~CRopJobThreads() { StopJobThreads(); }

// May be called while the threads run: a joinable worker is skipped, since assigning over a
// joinable std::thread terminates the process. Clearing finished makes a later stop wait for the
// new thread.
void CRopJobThreads::StartJobThreads()
{
    std::lock_guard<std::mutex> held(lock_);
    stop_ = false;
    for (Worker* worker : {&copy_, &rotate_}) {
        if (worker->thread.joinable())
            continue;
        worker->finished = false;
        const bool copying = worker == &copy_;
        worker->thread = std::thread([this, worker, copying] { Run(*worker, copying); });
    }
}

// Must not be called on a worker thread, which would then wait for its own end.
void CRopJobThreads::StopJobThreads()
{
    std::unique_lock<std::mutex> held(lock_);
    stop_ = true;
    changed_.notify_all();
    for (Worker* worker : {&copy_, &rotate_}) {
        if (!worker->thread.joinable())
            continue;
        auto waited = std::chrono::milliseconds(0);
        // wait_for releases lock_ while waiting, so the worker can see stop_ and report its end.
        // With a stopWait of 5 s the log would tell 5, 10, 15 and so on. Log runs with lock_ held,
        // so the host's Log must not call a method that takes it.
        while (!changed_.wait_for(held, times_.stopWait, [worker] { return worker->finished; })) {
            // A copy or rotation that does not end: abort it, and keep waiting for the
            // thread rather than leave it running on objects about to go.
            waited += times_.stopWait;
            copyCancel_ = 1;
            rotateCancel_ = 1;
            host_.Log(platform::format_message(
                kTextStillRunning, {static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(waited).count())}));
        }
        held.unlock();
        worker->thread.join();
        held.lock();
    }
    stop_ = false;
}

// The request must be appended before this call. The flag stays set until the worker reads it, so
// an early signal is not lost, and several signals can merge into one because the worker empties
// the queue.
void CRopJobThreads::SignalCopyWork()
{
    std::lock_guard<std::mutex> held(lock_);
    copy_.work = true;
    changed_.notify_all();
}

void CRopJobThreads::SignalRotateWork()
{
    std::lock_guard<std::mutex> held(lock_);
    rotate_.work = true;
    changed_.notify_all();
}

// Aborts the running steps through the two atomic flags and, by the changed count, ends a retry
// pause in KeepFailed. It drops no request by itself: the handlers look for the page's mark, which
// must be set before this call or under the queue's lock.
void CRopJobThreads::CancelRunning()
{
    copyCancel_ = 1;
    rotateCancel_ = 1;
    std::lock_guard<std::mutex> held(lock_);
    ++cancellations_;
    changed_.notify_all();
}

void CRopJobThreads::CancelCopy()
{
    copyCancel_ = 1;
    std::lock_guard<std::mutex> held(lock_);
    ++cancellations_;
    changed_.notify_all();
}

void CRopJobThreads::CancelRotate()
{
    rotateCancel_ = 1;
    std::lock_guard<std::mutex> held(lock_);
    ++cancellations_;
    changed_.notify_all();
}

bool CRopJobThreads::Stopping()
{
    std::lock_guard<std::mutex> held(lock_);
    return stop_;
}

void CRopJobThreads::Run(Worker& worker, bool copying)
{
    platform::co_initialize_ex(nullptr, platform::COINIT_MULTITHREADED);
    CRopJobQueue& queue = copying ? copyQueue_ : rotateQueue_;
    for (;;) {
        {
            std::unique_lock<std::mutex> held(lock_);
            changed_.wait(held, [&] { return stop_ || worker.work; });
            if (stop_)
                break;
            // Cleared before the queue is read: a request appended during the drain sets it again,
            // at the cost of an empty pass at most, while clearing it afterwards could lose that
            // signal.
            worker.work = false;
        }
        while (!Stopping()) {
            bool cancelled = false;
            // The head stays queued while it is handled, so a page kept after a failure comes back
            // here and is tried again.
            RemoteJobPage* page = queue.GetHead(&cancelled);
            if (!page)
                break;
            if (copying)
                HandleCopy(page, cancelled);
            else
                HandleRotate(page, cancelled);
        }
    }
    platform::co_uninitialize();
    std::lock_guard<std::mutex> held(lock_);
    worker.finished = true;
    changed_.notify_all();
}

void CRopJobThreads::Log(const char* format, const std::string& name, const std::string& text, std::time_t time)
{
    host_.Log(platform::format_message(format, {name, text, RopLogTime(time)}));
}

// Asks the job's own property map for the file name. No token, an unsupported interface or a COM
// error leads to the page's path; a map without the name gives an empty string.
std::string CRopJobThreads::JobFileName(RemoteJobPage& page)
{
    try {
        ComPtr<IActivityToken> job;
        platform::IUnknown* token = page.GetActivityToken();
        if (token && token->QueryInterface(IActivityToken::iid, reinterpret_cast<void**>(job.put())) >= 0 && job) {
            platform::IDispatch* dispatch = nullptr;
            if (job->get_PropertyMap(&dispatch) < 0 || !dispatch)
                platform::throw_com_error(platform::E_INVALIDARG, "RopJobThreads", __LINE__);
            CPropertyMapClient map(static_cast<platform::IUnknown*>(dispatch), false);
            return ReadStringProperty(map, kPropFileName);
        }
    } catch (const platform::ComError&) {
    }
    return page.GetPath();
}

// The caller holds the queue's lock and must not touch the page afterwards: it belongs to the host
// by then, or to the thread that took it out first.
void CRopJobThreads::FinishCancelled(CRopJobQueue& queue, RemoteJobPage* page, const char* errorLine,
                                     bool deleteFile, std::time_t end)
{
    if (remote_.ReportJobCancelled(page) == 0) {
        // The job's policy keeps the page: it waits in the Held queue instead of blocking
        // the thread at the head of its queue.
        if (auto taken = TakeOut(queue, page))
            host_.FilePage(std::move(taken), true);
        return;
    }
    Log(errorLine, page->GetName(), kTextJobCancelled, end);
    if (auto taken = TakeOut(queue, page))
        host_.DeletePage(std::move(taken), deleteFile);
}

// Leaves the request at the head for another try, or ends the job after kMaxKeptFailures failures
// of the same page in a row. With a limit of 3, the first two pause and the third ends it. The
// caller must hold the queue's lock exactly once, because one unlock does not free a recursive
// mutex held twice. Another thread may take the page during the pause, so it must not be used
// after this call.
void CRopJobThreads::KeepFailed(CRopJobQueue& queue, RemoteJobPage* page, bool deleteFile)
{
    RemoteJobPage*& failed = &queue == &copyQueue_ ? failedCopy_ : failedRotate_;
    int& failures = &queue == &copyQueue_ ? copyFailures_ : rotateFailures_;
    if (failed != page) {
        failed = page;
        failures = 0;
    }
    if (++failures >= kMaxKeptFailures) {
        // Tried often enough: the job ends as a policy that ends it would.
        failed = nullptr;
        ComPtr<platform::IUnknown> token(page->GetActivityToken());
        // Completion needs the token, so it is reported before ReleaseToken makes the page a local
        // one.
        remote_.RopSetComplete(token.get(), page->GetJobID(), platform::S_FALSE);
        page->ReleaseToken();
        if (auto taken = TakeOut(queue, page))
            host_.DeletePage(std::move(taken), deleteFile);
        return;
    }
    // The queue's lock is not held over the pause, and its marks are not read under ours:
    // threads that append take the two the other way round.
    queue.GetLock().unlock();
    {
        std::unique_lock<std::mutex> held(lock_);
        // Any change of this count ends the pause early, so a cancelled page need not wait out
        // retryPause.
        const uint64_t seen = cancellations_;
        changed_.wait_for(held, times_.retryPause, [&] { return stop_ || cancellations_ != seen; });
    }
    // The caller's unique_lock still counts this lock as held and will release it, so it has to be
    // taken again.
    queue.GetLock().lock();
}

// A page without kOptCopyLocal skips the copying, keeps result 0 and goes on to the rotate queue
// like a copied one.
void CRopJobThreads::HandleCopy(RemoteJobPage* page, bool cancelled)
{
    const std::time_t start = std::time(nullptr);
    uint32_t result = 0;
    if (!cancelled && !copyCancel_ && (page->GetOptions() & kOptCopyLocal)) {
        CStatAgentJob* record = copyRecord_;
        if (record) {
            record->AddRef();
            record->Start(Wide(page->GetName()), Wide(page->GetJobID()), page->GetId(), Wide(page->GetColorName()));
        }
        const std::string folder = host_.GetBufferQueueDirectory();
        host_.Log(platform::format_message(kTextCopyingLine, {page->GetName(), RopLogTime(start)}));
        {
            auto window = host_.OpenProgressWindow(
                true, page->GetName(), platform::format_message(kTextCopyingWindow, {page->GetPath(), folder}));
            RopProgressInfo info{window.get(), 5};
            result = page->CopyToFolder(folder, copyCancel_,
                                        [&info](uint64_t total, uint64_t done) { RopCopyProgressRoutine(total, done, &info); });
        }
        if (record) {
            const std::string text =
                result ? platform::format_message(kTextCopyError, {JobFileName(*page), page->GetErrorText()}) : "";
            record->End(static_cast<int32_t>(result), Wide(text));
            record->Release();
        }
    }
    const std::time_t end = std::time(nullptr);

    // Held to the end, except during KeepFailed's pause, so that no cancellation slips in between
    // reading the mark and moving the page.
    std::unique_lock<std::recursive_mutex> held(copyQueue_.GetLock());
    // The flag belongs to the step just ended; left at 1 it would make the next request skip its
    // copy.
    copyCancel_ = 0;
    if (copyQueue_.IsCancelled(page)) {
        // A job file that was not copied is not the buffer queue's to delete.
        FinishCancelled(copyQueue_, page, kTextCopyErrorLine, result == 0, end);
        return;
    }
    if (result != 0) {
        Log(kTextCopyErrorLine, page->GetName(), page->GetErrorText(), end);
        ComPtr<platform::IUnknown> token(page->GetActivityToken());
        if (token)
            remote_.RopSetStatus(token.get(), page->GetJobID(), kRopStatusJobError, page->GetErrorText());
        const RopPolicyResult policy = token ? remote_.ReadRopJobPropertyMap(page) : kPolicyNoJob;
        if (policy == kPolicyEnded || policy == kPolicyNoJob) {
            if (auto taken = TakeOut(copyQueue_, page))
                host_.DeletePage(std::move(taken), false);
        } else {
            KeepFailed(copyQueue_, page, false);
        }
        return;
    }
    platform::debug_printf("%s copied in %ld seconds\n", page->GetName().c_str(), static_cast<long>(end - start));
    page->SetStatus(kPageStatusReceived);
    // release() passes the bare pointer on to the rotate queue. Both moves happen under the copy
    // queue's lock, so a thread holding that lock does not catch the page between the queues.
    if (TakeOut(copyQueue_, page).release()) {
        rotateQueue_.Append(page);
        SignalRotateWork();
    }
}

void CRopJobThreads::HandleRotate(RemoteJobPage* page, bool cancelled)
{
    const std::time_t start = std::time(nullptr);
    int result = 0;
    // Names the step reached: it changes to the rotate line once stitching is over, and
    // cancellation and failure both log with it.
    const char* errorLine = kTextStitchErrorLine;
    auto progress = [this](int percent, int step) { RotateProgressCallback(percent, step, rotateProgress_); };
    if (!cancelled && !rotateCancel_) {
        if (page->HasStitchCommand()) {
            host_.Log(platform::format_message(kTextStitchingLine, {page->GetName(), RopLogTime(start)}));
            rotateProgress_.step = 0;
            auto window = host_.OpenProgressWindow(false, page->GetName(), RopStepCaption(2));
            // Borrowed from the local window and reset before that is destroyed, so the callback
            // is not left with a dangling pointer.
            rotateProgress_.window = window.get();
            // StitchImages gets no cancel flag, so a cancellation during stitching takes effect at
            // the test before the rotation.
            result = page->StitchImages(progress);
            rotateProgress_.window = nullptr;
        }
        if (result == 0 && !rotateCancel_) {
            errorLine = kTextRotateErrorLine;
            const RopRotation wanted = ComputeRotation(page, host_);
            // Skips the work when the file already stands as wanted. Rotate gets the final angle,
            // not the difference: a page at 90 wanted at 180 is passed 180.
            if (wanted.angle != page->GetRotation() || wanted.mirror != page->GetWrongReading()) {
                CStatAgentJob* record = rotateRecord_;
                if (record) {
                    record->AddRef();
                    record->Start(Wide(page->GetName()), Wide(page->GetJobID()), page->GetId(),
                                  Wide(page->GetColorName()));
                }
                host_.Log(platform::format_message(kTextRotatingLine,
                                                   {page->GetName(), int64_t{wanted.angle},
                                                    wanted.mirror ? kTextWrongRead : "", RopLogTime(start)}));
                rotateProgress_.step = 2;
                const char* caption = wanted.angle == 0 && wanted.mirror ? kTextWrongRead : RopStepCaption(2);
                {
                    auto window = host_.OpenProgressWindow(false, page->GetName(), caption);
                    rotateProgress_.window = window.get();
                    result = page->Rotate(wanted.angle, wanted.mirror, rotateCancel_, progress);
                    rotateProgress_.window = nullptr;
                }
                if (record) {
                    const std::string text =
                        result ? platform::format_message(kTextRotateError, {JobFileName(*page), page->GetErrorText()})
                               : "";
                    record->End(result, Wide(text));
                    record->Release();
                }
            }
        }
    }
    const std::time_t end = std::time(nullptr);

    std::unique_lock<std::recursive_mutex> held(rotateQueue_.GetLock());
    rotateCancel_ = 0;
    if (rotateQueue_.IsCancelled(page)) {
        FinishCancelled(rotateQueue_, page, errorLine, true, end);
        return;
    }
    if (result != 0) {
        Log(errorLine, page->GetName(), page->GetErrorText(), end);
        ComPtr<platform::IUnknown> token(page->GetActivityToken());
        // A page without a token has no job policy to ask, so it goes to the error queue, whereas
        // HandleCopy deletes such a page.
        if (!token) {
            if (auto taken = TakeOut(rotateQueue_, page))
                remote_.MovePageToErrorQueue(std::move(taken));
            return;
        }
        remote_.RopSetStatus(token.get(), page->GetJobID(), kRopStatusJobError, page->GetErrorText());
        const RopPolicyResult policy = remote_.ReadRopJobPropertyMap(page);
        if (policy == kPolicyEnded || policy == kPolicyNoJob) {
            if (auto taken = TakeOut(rotateQueue_, page))
                host_.DeletePage(std::move(taken), true);
        } else {
            KeepFailed(rotateQueue_, page, true);
        }
        return;
    }
    platform::debug_printf("%s stitched/rotated in %ld seconds\n", page->GetName().c_str(),
                           static_cast<long>(end - start));
    if (auto taken = TakeOut(rotateQueue_, page)) {
        // Read before the call, because taken is empty once it is moved into FilePage.
        const bool held_queue = (taken->GetOptions() & kOptHold) != 0;
        host_.FilePage(std::move(taken), held_queue);
    }
}

}  // namespace vq::shell
