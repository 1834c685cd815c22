/*
 * Moves the bands of a page round a ring of equal buffers, from one or more source threads to a
 * detached output thread or into a block that holds the whole page. SetBufferParams lays out the
 * ring before StartImageSink or StartPage can begin a page. Sources claim slots, filled slots are
 * released to the output in ring order, and used slots return to the pool in the same order. One
 * lock guards the indices, states and counters. Waits use pointers copied under that lock, so
 * Reset lets the thread and the sources finish before it destroys the semaphores.
 */
#include "harness/page_image_sink.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "harness/band_block_pool.h"
#include "platform/system_error.h"
#include "platform/system_info.h"

namespace vq::harness {

namespace {

// An abort is only ever raised: a failure after a hurried abort (ABORT_HURRIED of the
// plug-in framework) leaves it hurried.
void raise_abort(std::atomic<int>& flag, int level)
{
    // A failed exchange reloads `now`, so the level is compared again: with the flag at 2, a call
    // with level 1 leaves it at 2.
    int now = flag.load();
    while (now < level && !flag.compare_exchange_weak(now, level)) {
    }
}

}  // namespace

// The sink's thread, as a handle others can wait on: the thread runs detached (it ends
// on its own, like an auto-deleting framework thread) and signals `ended` as its very
// last use of the sink.
struct CAPageImageSink::ThreadRecord {
    // Holds the new thread back until AttachSink has stored `id` and `thread_`.
    platform::Event started{true, false};
    // The thread and its waiters share the record, so this event outlives a sink that is destroyed
    // as soon as the wait returns.
    platform::Event ended{true, false};
    std::thread::id id;
};

CAPageImageSink::CAPageImageSink() = default;

CAPageImageSink::~CAPageImageSink()
{
    // Virtual calls made from here reach this class's own versions, because the derived part is
    // already gone.
    if (IsBusy())
        StopImageSink(1, 1);
    ReleaseBuffers();
}

// ---------------------------------------------------------------------------------
// Buffers

void CAPageImageSink::ReleaseBuffers()
{
    // The thread and the sources may still use the bands until Reset returns, so the block is
    // given back only afterwards.
    Reset();
    std::lock_guard lock(lock_);
    GiveBandBlock(block_, totalSize_);
    block_ = nullptr;
    totalSize_ = 0;
    bandSize_ = 0;
    bandCount_ = 0;
    linesPerBand_ = 0;
    bandAddress_.clear();
    bandLength_.clear();
    bandState_.clear();
}

// Invalid parameters also drop the ring that was there. A linesPerBand of 0 is accepted here, but
// StartImageSink refuses to start a page with it.
int CAPageImageSink::SetBufferParams(int count, int size, int linesPerBand)
{
    if (count <= 0 || size <= 0 || linesPerBand < 0) {
        ReleaseBuffers();
        return 0;
    }
    // The block is committed once per buffer configuration, not once per page.
    Reset();
    {
        std::lock_guard lock(lock_);
        // The same count and size keep the block and its addresses; only the lines per band may
        // change.
        if (block_ && count == bandCount_ && static_cast<size_t>(size) == bandSize_) {
            std::fill(bandLength_.begin(), bandLength_.end(), 0);
            std::fill(bandState_.begin(), bandState_.end(), BAND_FREE);
            linesPerBand_ = linesPerBand;
            return 1;
        }
    }
    ReleaseBuffers();
    // Widened before multiplying, because count times size can exceed the range of int.
    const size_t total = static_cast<size_t>(count) * static_cast<size_t>(size);
    uint8_t* block = TakeBandBlock(total);
    if (!block)
        return 0;
    std::lock_guard lock(lock_);
    block_ = block;
    totalSize_ = total;
    bandSize_ = static_cast<size_t>(size);
    bandAddress_.resize(static_cast<size_t>(count));
    // With 4 bands of 65536 bytes the addresses lie 0, 65536, 131072 and 196608 bytes into the
    // block.
    for (int i = 0; i < count; ++i)
        bandAddress_[static_cast<size_t>(i)] = block_ + static_cast<size_t>(i) * bandSize_;
    bandLength_.assign(static_cast<size_t>(count), 0);
    bandState_.assign(static_cast<size_t>(count), BAND_FREE);
    bandCount_ = count;
    linesPerBand_ = linesPerBand;
    return 1;
}

void* CAPageImageSink::BandAddress(int index) const
{
    std::lock_guard lock(lock_);
    return index >= 0 && index < bandCount_ ? bandAddress_[static_cast<size_t>(index)] : nullptr;
}

// The caller holds the lock. Only the start address of a band matches; a pointer into the middle
// of one gives -1.
int CAPageImageSink::FindBand(const void* band) const
{
    for (int i = 0; i < bandCount_; ++i)
        if (bandAddress_[static_cast<size_t>(i)] == band)
            return i;
    return -1;
}

int CAPageImageSink::BandsInUse() const
{
    std::lock_guard lock(lock_);
    return bandsInUse_;
}

bool CAPageImageSink::IsPageWithoutSource() const
{
    std::lock_guard lock(lock_);
    // The data semaphore exists only between StartImageSink and Reset, so a thread that runs an
    // owner's worker without a page does not count.
    return thread_ && dataSemaphore_ && !endOfData_.load() && !abortFlag_.load() && sourceCount_.load() <= 0;
}

int CAPageImageSink::SourcesWaitingForBands() const
{
    std::lock_guard lock(lock_);
    return freeSemaphore_ ? static_cast<int>(freeSemaphore_->waiter_count()) : 0;
}

int CAPageImageSink::RingFull() const
{
    std::lock_guard lock(lock_);
    return bandsInUse_ == bandCount_ ? 1 : 0;
}

// ---------------------------------------------------------------------------------
// Page set-up and reset

int CAPageImageSink::StartImageSink(int pageLines, int startThread)
{
    {
        std::lock_guard lock(lock_);
        if (linesPerBand_ <= 0 || bandCount_ <= 0)
            return 0;
        bandsInUse_ = 0;
        bandsHandedOut_ = 0;
        bandsTaken_ = 0;
        bandsReturned_ = 0;
        sourceIndex_ = 0;
        outputIndex_ = 0;
        primedIndex_ = 0;
        freeIndex_ = 0;
        // Rounds up so that a short last band counts: 100 lines at 32 per band give (100 + 31) /
        // 32 = 4. The 64-bit sum cannot overflow. With no lines the page has 0 bands, and
        // GetFreeBuffer hands out none.
        bandsOfPage_ = pageLines > 0 ? static_cast<int>((int64_t{pageLines} + linesPerBand_ - 1) / linesPerBand_) : 0;
        std::fill(bandLength_.begin(), bandLength_.end(), 0);
        std::fill(bandState_.begin(), bandState_.end(), BAND_FREE);
        endOfData_ = 0;
        abortFlag_ = 0;
        sourceError_ = 0;
        // No band is filled and all are free at the start; neither count can exceed the ring size.
        dataSemaphore_ = std::make_unique<platform::Semaphore>(0, bandCount_);
        freeSemaphore_ = std::make_unique<platform::Semaphore>(bandCount_, bandCount_);
        abortEvent_ = std::make_unique<platform::Event>(true, false);
        // The abort event has index 0 in both arrays, so a result of WAIT_OBJECT_0 + 1 means that
        // a semaphore count was taken.
        dataWait_[0] = abortEvent_.get();
        dataWait_[1] = dataSemaphore_.get();
        freeWait_[0] = abortEvent_.get();
        freeWait_[1] = freeSemaphore_.get();
    }
    if (startThread)
        AttachSink([this] { return OutputThread(); }, SINK_STORED_PRIORITY);
    return 1;
}

// Does not stop a page: it blocks until the thread and the sources have ended, so a caller that
// wants a running page cut short calls StopImageSink first. `sourceError_` is kept, so the reason
// can still be read after the page is gone.
void CAPageImageSink::Reset()
{
    std::shared_ptr<ThreadRecord> record;
    {
        std::lock_guard lock(lock_);
        record = thread_;
    }
    // The sink's own thread comes here through DetachSink and would never see its own end.
    if (record && record->id != std::this_thread::get_id())
        WaitForThread(record);
    // There is no overall limit, because an attached source may still write into a band or wait on
    // the objects destroyed below.
    while (!WaitForSources(50)) {
    }

    std::lock_guard lock(lock_);
    dataWait_[0] = dataWait_[1] = nullptr;
    freeWait_[0] = freeWait_[1] = nullptr;
    dataSemaphore_.reset();
    freeSemaphore_.reset();
    abortEvent_.reset();
    endOfData_ = 0;
    abortFlag_ = 0;
    bandsInUse_ = 0;
    bandsOfPage_ = 0;
    bandsHandedOut_ = 0;
    bandsTaken_ = 0;
    bandsReturned_ = 0;
    sourceIndex_ = 0;
    outputIndex_ = 0;
    primedIndex_ = 0;
    freeIndex_ = 0;
    // Cleared only if it is still the record read above, so a thread attached in the meantime
    // keeps its entry.
    if (record && thread_ == record)
        thread_.reset();
    priority_ = platform::THREAD_PRIORITY_ABOVE_NORMAL;
}

void CAPageImageSink::WaitForThread(const std::shared_ptr<ThreadRecord>& record)
{
    platform::wait_for_single_object(record->ended, platform::INFINITE);
}

void CAPageImageSink::WaitForOutputThread()
{
    std::shared_ptr<ThreadRecord> record;
    {
        std::lock_guard lock(lock_);
        record = thread_;
    }
    if (record && record->id != std::this_thread::get_id())
        WaitForThread(record);
}

bool CAPageImageSink::OnSinkThread() const
{
    std::lock_guard lock(lock_);
    return thread_ && thread_->id == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------
// The source side

void* CAPageImageSink::GetFreeBuffer(int* band, int* linesPerBand)
{
    // The wait runs without the lock, because PutFreeBuffer and PutFreeBuffers need the lock to
    // release the band waited for.
    platform::WaitableObject* wait[2];
    {
        std::lock_guard lock(lock_);
        if (!freeWait_[0])
            return nullptr;
        wait[0] = freeWait_[0];
        wait[1] = freeWait_[1];
    }
    const uint32_t result = platform::wait_for_multiple_objects(std::span(wait), false, platform::INFINITE);
    // The flag is tested as well, because the output thread can raise it before it sets the event.
    if (result != platform::WAIT_OBJECT_0 + 1 || abortFlag_.load())
        return nullptr;

    std::lock_guard lock(lock_);
    if (bandsHandedOut_ >= bandsOfPage_) {
        // The page is complete: the band taken from the pool goes back for the end marker.
        freeSemaphore_->release(1);
        return nullptr;
    }
    // The semaphore count taken above guarantees that this slot is free, since bands return to the
    // pool in ring order.
    const int index = sourceIndex_;
    bandState_[static_cast<size_t>(index)] = BAND_FILLING;
    sourceIndex_ = (sourceIndex_ + 1) % bandCount_;
    // This number runs on through the page while the slot wraps: in a ring of 4, the sixth band
    // has number 5 and slot 1.
    if (band)
        *band = bandsHandedOut_;
    if (linesPerBand)
        *linesPerBand = linesPerBand_;
    ++bandsHandedOut_;
    ++bandsInUse_;
    return bandAddress_[static_cast<size_t>(index)];
}

// Several sources may finish out of order, so the band is only marked here and PrimeLocked decides
// what the output may see. An unknown address, or a call after the page was reset, changes
// nothing.
void CAPageImageSink::PutDataBuffer(void* band, int lines)
{
    std::lock_guard lock(lock_);
    const int index = FindBand(band);
    if (index < 0 || !dataSemaphore_)
        return;
    bandLength_[static_cast<size_t>(index)] = lines;
    bandState_[static_cast<size_t>(index)] = BAND_DATA;
    PrimeLocked();
}

// The end marker takes a slot of its own behind the last band handed out, so it may wait for a
// free one. The output reaches it only after the bands before it, even if other sources are still
// filling those.
void CAPageImageSink::EndOfData()
{
    platform::WaitableObject* wait[2];
    {
        std::lock_guard lock(lock_);
        if (!freeWait_[0])
            return;
        wait[0] = freeWait_[0];
        wait[1] = freeWait_[1];
    }
    const uint32_t result = platform::wait_for_multiple_objects(std::span(wait), false, platform::INFINITE);
    if (result != platform::WAIT_OBJECT_0 + 1 || abortFlag_.load())
        return;

    std::lock_guard lock(lock_);
    const int index = sourceIndex_;
    bandLength_[static_cast<size_t>(index)] = 0;
    bandState_[static_cast<size_t>(index)] = BAND_END;
    sourceIndex_ = (sourceIndex_ + 1) % bandCount_;
    ++bandsHandedOut_;
    ++bandsInUse_;
    endOfData_ = 1;
    PrimeLocked();
}

// Stops at the first band still being filled, which keeps the output in page order. If slot 1 is
// filled before slot 0, nothing is released; when slot 0 follows, both are released at once.
void CAPageImageSink::PrimeLocked()
{
    int primed = 0;
    for (int looked = 0; looked < bandsInUse_; ++looked) {
        uint8_t& state = bandState_[static_cast<size_t>(primedIndex_)];
        if (state != BAND_DATA && state != BAND_END)
            break;
        // The added bit makes the state differ from BAND_DATA and BAND_END, so a full ring that
        // wraps round does not release the same band twice.
        state |= BAND_PRIMED;
        primedIndex_ = (primedIndex_ + 1) % bandCount_;
        ++primed;
    }
    if (primed > 0)
        dataSemaphore_->release(primed);
}

void CAPageImageSink::AttachSource()
{
    std::lock_guard lock(sourceMutex_);
    ++sourceCount_;
}

void CAPageImageSink::DetachSource()
{
    // Notified under the mutex: a waiter that sees the count reach 0 may go on to destroy the sink
    // and this condition variable with it.
    std::lock_guard lock(sourceMutex_);
    if (--sourceCount_ == 0)
        sourcesGone_.notify_all();
}

bool CAPageImageSink::WaitForSources(uint32_t timeoutMs)
{
    std::unique_lock lock(sourceMutex_);
    return sourcesGone_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return sourceCount_.load() <= 0; });
}

// The code is stored before the event is set, so a waiter woken by it can read the reason. A code
// of 0 is replaced, because 0 stands for "no error" in GetSourceError.
void CAPageImageSink::SourceError(uint32_t code)
{
    std::lock_guard lock(lock_);
    if (sourceError_ == 0)
        sourceError_ = code ? code : platform::ERROR_GEN_FAILURE;
    raise_abort(abortFlag_, 1);
    if (abortEvent_)
        abortEvent_->set();
}

uint32_t CAPageImageSink::GetSourceError() const
{
    std::lock_guard lock(lock_);
    return sourceError_;
}

// ---------------------------------------------------------------------------------
// The output side

void* CAPageImageSink::GetDataBuffer(uint32_t* waitResult, int* lines, uint32_t timeoutMs)
{
    platform::WaitableObject* wait[2];
    {
        std::lock_guard lock(lock_);
        wait[0] = dataWait_[0];
        wait[1] = dataWait_[1];
    }
    // This value stands when no page is set up, so the caller gets the same answer as for an
    // abort.
    uint32_t result = platform::WAIT_OBJECT_0;
    if (wait[0])
        result = platform::wait_for_multiple_objects(std::span(wait), false, timeoutMs);
    if (result == platform::WAIT_TIMEOUT) {
        *waitResult = platform::WAIT_TIMEOUT;
        *lines = -1;
        return nullptr;
    }
    if (result != platform::WAIT_OBJECT_0 + 1) {
        *waitResult = 0;
        *lines = -1;
        return nullptr;
    }
    std::lock_guard lock(lock_);
    *waitResult = static_cast<uint32_t>(bandsTaken_++);
    const auto index = static_cast<size_t>(outputIndex_);
    *lines = bandLength_[index];
    outputIndex_ = (outputIndex_ + 1) % bandCount_;
    // A length of 0 is what marks the end of data, so the marker's slot address is not passed on.
    return *lines ? bandAddress_[index] : nullptr;
}

// Bands may come back in any order, but a source gets them only once every older band is back too.
void CAPageImageSink::PutFreeBuffer(void* band)
{
    std::lock_guard lock(lock_);
    const int index = FindBand(band);
    if (index < 0 || !freeSemaphore_)
        return;
    bandState_[static_cast<size_t>(index)] = BAND_FREE;
    bandLength_[static_cast<size_t>(index)] = 0;
    FreeRunLocked();
}

void CAPageImageSink::PutFreeBuffers(int count)
{
    std::lock_guard lock(lock_);
    if (!freeSemaphore_ || count <= 0)
        return;
    // Only bands the output has taken can come back; a larger count (a plug-in that
    // reports more lines than it was given) must not free a band a source is filling.
    count = std::min(count, bandsTaken_ - bandsReturned_);
    // Frees the oldest bands first, starting at the free index. With 5 bands taken and 3 returned,
    // a count of 4 has been cut to 2 here.
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<size_t>((freeIndex_ + i) % bandCount_);
        bandState_[index] = BAND_FREE;
        bandLength_[index] = 0;
    }
    FreeRunLocked();
}

// If slots 2 and 3 are free but the older slot 1 is still held, nothing is released; once slot 1
// comes back, the run is 3 and all three go to the pool together.
void CAPageImageSink::FreeRunLocked()
{
    int run = 0;
    // Limited by the bands in use, because the unused slots beyond them are marked free too and
    // are already counted in the semaphore.
    while (run < bandsInUse_ && bandState_[static_cast<size_t>((freeIndex_ + run) % bandCount_)] == BAND_FREE)
        ++run;
    if (run == 0)
        return;
    freeIndex_ = (freeIndex_ + run) % bandCount_;
    freeSemaphore_->release(run);
    bandsInUse_ -= run;
    bandsReturned_ += run;
}

unsigned CAPageImageSink::OutputThread()
{
    // Reads a hook's result: a positive number returns that many bands, a negative one aborts the
    // page and 0 does neither. The cap at the ring size keeps a large long from being cut when it
    // becomes an int.
    auto free_or_abort = [this](long result) {
        if (result > 0)
            PutFreeBuffers(static_cast<int>(std::min<long>(result, bandCount_)));
        else if (result < 0)
            raise_abort(abortFlag_, 1);
    };

    for (;;) {
        // A failing hook raises only the flag; setting the event here wakes the sources that wait
        // for a free band.
        if (abortFlag_.load()) {
            std::lock_guard lock(lock_);
            if (abortEvent_)
                abortEvent_->set();
            break;
        }
        const int ringFull = RingFull();
        uint32_t waitResult = 0;
        int lines = 0;
        // The 10 ms limit gives OnIdle a turn while no band is ready.
        void* band = GetDataBuffer(&waitResult, &lines, 10);
        // Negative lines mean that no band was taken. If the event ended the wait, the page counts
        // as aborted, even when StopImageSink was called with abort 0.
        if (!band && lines < 0) {
            // The idle call may release bands too, or fail the page.
            if (waitResult == platform::WAIT_TIMEOUT)
                free_or_abort(OnIdle(ringFull));
            else
                raise_abort(abortFlag_, 1);
            continue;
        }
        if (!band) {
            if (abortFlag_.load()) {
                std::lock_guard lock(lock_);
                if (abortEvent_)
                    abortEvent_->set();
            }
            break;
        }
        free_or_abort(OnWriteData(band, lines, ringFull, -1));
    }

    // Asks again every 10 ms until the hook reports that it has finished, returning bands as it
    // goes. A negative band count raises the abort flag, which the next call then receives.
    for (;;) {
        long bands = 0;
        const int finished = OnEndOfData(RingFull(), abortFlag_.load(), bands);
        free_or_abort(bands);
        if (finished)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read only after the loop, because the hook can still fail the page there.
    const int aborted = abortFlag_.load();
    // On this thread the call does not wait for the thread itself: it wakes the sources and gives
    // them about a second to leave before OnEndPage runs.
    StopImageSink(aborted, 1);
    OnEndPage(aborted);
    return static_cast<unsigned>(aborted);
}

void CAPageImageSink::StopImageSink(int abort, int wait)
{
    std::shared_ptr<ThreadRecord> record;
    {
        std::lock_guard lock(lock_);
        if (abort)
            raise_abort(abortFlag_, abort);
        // Also when not aborting: releases a source still waiting for a free band.
        if (abortEvent_)
            abortEvent_->set();
        record = thread_;
    }
    if (!wait)
        return;
    // Another thread waits for the complete end of the sink's thread, which includes its Reset and
    // so the departure of the sources.
    if (record && record->id != std::this_thread::get_id()) {
        WaitForThread(record);
        return;
    }
    // Reached on the sink's own thread or when there is none. After 20 rounds of 50 ms it returns
    // even if a source is still attached; Reset is the call that waits without limit.
    for (int i = 0; i < 20 && !WaitForSources(50); ++i) {
    }
}

// Tells only whether a thread is attached: a page started with startThread 0 does not count as
// busy.
int CAPageImageSink::IsBusy()
{
    std::lock_guard lock(lock_);
    return thread_ ? 1 : 0;
}

int CAPageImageSink::IsBigEndian()
{
    return 0;
}

int CAPageImageSink::IsRandomAccess()
{
    return 0;
}

int CAPageImageSink::StartPage(CAPageImage* page)
{
    std::shared_ptr<ThreadRecord> record;
    {
        std::lock_guard lock(lock_);
        record = thread_;
    }
    if (record) {
        // A hook that calls this on the sink's own thread gets 1 and no new page starts, since
        // waiting for its own end would hang.
        if (record->id == std::this_thread::get_id())
            return 1;
        WaitForThread(record);
    }
    Reset();
    if (!page || !StartImageSink(page->GetImageHeight(), 1))
        return 0;
    if (!page->StartImageSource(this, 0)) {
        // Without its source the output thread would wait for data for ever.
        SourceError(platform::ERROR_GEN_FAILURE);
        // The output thread is already running, so it still goes through OnEndOfData and OnEndPage
        // with the abort set, although the caller gets 0.
        return 0;
    }
    return 1;
}

// Read by AttachSink when it is called with SINK_STORED_PRIORITY; Reset puts the default back.
void CAPageImageSink::SetOutputPriority(int priority)
{
    priority_ = priority;
}

void CAPageImageSink::AttachSink(ThreadProc proc, int priority)
{
    {
        std::lock_guard lock(lock_);
        // A worker attached without a page still needs an event through which StopImageSink can
        // reach it.
        if (!abortEvent_)
            abortEvent_ = std::make_unique<platform::Event>(true, false);
    }
    const int level = priority == SINK_STORED_PRIORITY ? priority_ : priority;
    auto record = std::make_shared<ThreadRecord>();
    // DetachSink clears the page state and `thread_` before `ended` is set, so whoever waits for
    // the record finds the sink ready for another page. After that signal the thread touches only
    // its own captures.
    std::thread thread([this, record, proc = std::move(proc), level] {
        // Held until the sink has recorded the thread, as a thread created suspended.
        platform::wait_for_single_object(record->started, platform::INFINITE);
        platform::set_current_thread_priority(level);
        proc();
        DetachSink();
        record->ended.set();
    });
    {
        std::lock_guard lock(lock_);
        record->id = thread.get_id();
        thread_ = record;
    }
    // Detached before `thread` goes out of scope, because destroying a joinable std::thread
    // terminates the program.
    thread.detach();
    record->started.set();
}

void CAPageImageSink::DetachSink()
{
    Reset();
}

long CAPageImageSink::OnIdle(int)
{
    return 0;
}

// Returns each band at once, so a sink that does not override this hook discards the page.
long CAPageImageSink::OnWriteData(void*, int, int, int)
{
    return 1;
}

// Finished at the first call, with no bands to return.
int CAPageImageSink::OnEndOfData(int, int, long& bandsOut)
{
    bandsOut = 0;
    return 1;
}

void CAPageImageSink::OnEndPage(int) {}

// ---------------------------------------------------------------------------------
// CAMemoryImageSink

CAMemoryImageSink::CAMemoryImageSink() = default;

CAMemoryImageSink::~CAMemoryImageSink()
{
    // The sources write into the block: they must be gone before it is released.
    StopImageSink(1, 1);
    // StopImageSink gives up after about a second; this wait lasts until the last source has
    // detached.
    Reset();
}

int CAMemoryImageSink::GetLinesPerBand()
{
    return LinesPerBand();
}

// Queues no end marker: the ring has exactly as many slots as the page has bands, so the base
// version would wait for a free slot that never comes.
void CAMemoryImageSink::EndOfData()
{
    filled_.set();
}

void* CAMemoryImageSink::GetFreeBuffer(int* band, int* linesPerBand)
{
    {
        // Test and count form one step, so two readers cannot both claim the last band.
        std::lock_guard lock(claimMutex_);
        if (bandsClaimed_ >= GetBandCount())
            return nullptr;
        ++bandsClaimed_;
    }
    return CAPageImageSink::GetFreeBuffer(band, linesPerBand);
}

uint8_t* CAMemoryImageSink::GetBuffer(size_t* size)
{
    if (size)
        *size = TotalSize();
    return BandBlock();
}

int CAMemoryImageSink::FillFromSource(CAPageImage* source, size_t maximumBytes, int wait, uint8_t** block,
                                      size_t* size)
{
    if (!source)
        return 0;
    CAPageImage::operator=(*source);
    const auto& record = GetRecord();
    // With fewer than 2 lines per band the whole page becomes one band.
    int linesPerBand = source->GetLinesPerBand();
    if (linesPerBand < 2)
        linesPerBand = record.ImageHeight;
    if (linesPerBand <= 0 || record.ImageHeight <= 0 || record.DataWidth <= 0)
        return 0;
    const uint64_t pageSize = platform::page_size();
    const uint64_t lineBytes = static_cast<uint64_t>(record.DataWidth) / 8 * static_cast<uint64_t>(GetPlaneCount());
    // Rounds each band up to whole memory pages. For example, 4960 bits and 4 planes give 2480
    // bytes a line; 64 lines need 158720 bytes, which become 159744 with pages of 4096. At a
    // height of 7016 lines, 110 such bands are needed.
    const uint64_t bandBytes = (lineBytes * static_cast<uint64_t>(linesPerBand) + pageSize - 1) / pageSize * pageSize;
    const uint64_t bandCount = (static_cast<uint64_t>(record.ImageHeight) + linesPerBand - 1) / linesPerBand;
    // The band size is checked first because SetBufferParams takes an int; that also keeps the
    // 64-bit product on the right from overflowing.
    if (bandBytes == 0 || bandBytes > INT32_MAX || bandCount * bandBytes > maximumBytes)
        return 0;
    if (!SetBufferParams(static_cast<int>(bandCount), static_cast<int>(bandBytes), linesPerBand))
        return 0;
    if (!StartImageSink(record.ImageHeight, 0))
        return 0;
    // The event and the claim count are reset before the source starts, because its threads may
    // claim bands and end the page at once.
    filled_.reset();
    {
        std::lock_guard lock(claimMutex_);
        bandsClaimed_ = 0;
    }
    if (!source->StartImageSource(this, 0)) {
        StopImageSink(0, 1);
        return 0;
    }
    // Without `wait` the caller gets the block while it is still being filled; its contents are
    // complete only once WaitToFill returns 1.
    if (block)
        *block = BandBlock();
    if (size)
        *size = TotalSize();
    if (wait)
        return WaitToFill();
    return 1;
}

int CAMemoryImageSink::WaitToFill()
{
    platform::Event* abort = nullptr;
    {
        // Read under the lock because Reset destroys the event there. It is null when no page is
        // set up, which leaves only the filled event to wait for.
        std::lock_guard lock(StateLock());
        abort = AbortEvent();
    }
    uint32_t result = platform::WAIT_OBJECT_0;
    if (!abort)
        platform::wait_for_single_object(filled_, platform::INFINITE);
    else
        // A source that fails aborts the page rather than filling it: wake on that too.
        result = platform::wait_for_multiple_objects({&filled_, abort}, false, platform::INFINITE);
    // The source that ends the page may finish before others still writing earlier bands.
    while (!WaitForSources(50)) {
    }
    // Index 0 is the filled event, so a wake by the abort event gives 0. The error is checked as
    // well, because another source may fail after the page was marked as filled.
    return result == platform::WAIT_OBJECT_0 && GetSourceError() == 0 ? 1 : 0;
}

}  // namespace vq::harness
