// CAPageImageSink: the band pipeline between a page source (page-file reader threads, or
// the interpreter's output device) and an output. A ring of equal band buffers is carved
// from one block of memory committed per buffer configuration; the source takes free
// bands, fills them and hands them in as data; the output thread takes the data bands in
// ring order and passes them to the overridable hooks, which say how many bands may be
// reused. Two semaphores count the free and the filled bands, and one abort event wakes
// every waiter.
//
// CAMemoryImageSink collects a whole page in memory without an output thread.
//
// An owner whose class overrides the hooks stops the sink (StopImageSink with wait)
// before its own destructor ends, so that the output thread never runs a hook of a
// half-destroyed object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "harness/page_image.h"
#include "platform/sync.h"

namespace vq::harness {

// Band states; BAND_PRIMED is added to BAND_DATA or BAND_END once the data semaphore
// has been released for the band.
inline constexpr uint8_t BAND_FREE = 0;
inline constexpr uint8_t BAND_FILLING = 1;
inline constexpr uint8_t BAND_DATA = 2;
inline constexpr uint8_t BAND_END = 3;
inline constexpr uint8_t BAND_PRIMED = 0x80;

// The priority value that AttachSink reads as "the stored priority".
inline constexpr int SINK_STORED_PRIORITY = 0x7FFFFFFF;

class CAPageImageSink {
public:
    // The body of a sink thread: the output loop, or an owner's worker.
    using ThreadProc = std::function<unsigned()>;

    CAPageImageSink();
    CAPageImageSink(const CAPageImageSink&) = delete;
    CAPageImageSink& operator=(const CAPageImageSink&) = delete;
    // Aborts a page still running, waits for the output thread and the sources, and
    // releases the band block.
    virtual ~CAPageImageSink();

    // Virtual operations, in slot order.

    // The next free band in ring order (its number in the page and the lines it holds
    // out); null once the page is stopped or all bands of the page were handed out.
    virtual void* GetFreeBuffer(int* band, int* linesPerBand);
    virtual void PutDataBuffer(void* band, int lines);
    // Commits count x size bytes for the ring; 0 when that fails.
    virtual int SetBufferParams(int count, int size, int linesPerBand);
    // The next data band, or null: waitResult 258 and lines -1 on time-out, 0 and -1 when
    // the abort event woke the wait, else the band's sequence number and its lines (0 and
    // null for the end-of-data marker).
    virtual void* GetDataBuffer(uint32_t* waitResult, int* lines, uint32_t timeoutMs);
    virtual void PutFreeBuffer(void* band);
    virtual void PutFreeBuffers(int count);
    virtual int StartImageSink(int pageLines, int startThread);
    virtual void StopImageSink(int abort, int wait);
    virtual void EndOfData();
    virtual int IsBusy();
    virtual void AttachSource();
    virtual void DetachSource();
    virtual unsigned OutputThread();
    virtual int IsBigEndian();
    virtual int IsRandomAccess();
    // Starts the page: the output thread, then the page's source. 0 when either fails
    // (a source that fails to start ends the page aborted).
    virtual int StartPage(CAPageImage* page);
    virtual void SetOutputPriority(int priority);
    virtual void AttachSink(ThreadProc proc, int priority);
    virtual void DetachSink();
    // Hooks of the output thread.
    virtual long OnIdle(int ringFull);
    virtual long OnWriteData(void* band, int lines, int ringFull, int value);
    virtual int OnEndOfData(int ringFull, int aborted, long& bandsOut);
    virtual void OnEndPage(int aborted);

    // A source that cannot go on reports why here: the first code is kept (until the
    // next page starts) and the page is aborted, which ends the output thread's loop and
    // releases every waiter.
    void SourceError(uint32_t code);
    uint32_t GetSourceError() const;

    int GetBandCount() const { return bandCount_; }
    size_t GetBandSize() const { return bandSize_; }
    int LinesPerBand() const { return linesPerBand_; }
    int GetOutputPriority() const { return priority_; }
    int SourceCount() const { return sourceCount_.load(); }
    int IsAborted() const { return abortFlag_.load(); }
    int BandsInUse() const;
    // Whether the output thread waits for bands of a page that no source is attached to any
    // more: the page has not reached its end and is not aborted, so it never ends alone.
    bool IsPageWithoutSource() const;
    // Sources blocked until a band comes back free.
    int SourcesWaitingForBands() const;
    // The band block and its size (band count x band size).
    uint8_t* BandBlock() const { return block_; }
    size_t TotalSize() const { return totalSize_; }
    void* BandAddress(int index) const;

protected:
    // Waits for the output thread (when another thread calls) and for the sources to
    // detach, then clears the page state. The buffer configuration stays.
    void Reset();
    // Whether the calling thread is the sink's own thread.
    bool OnSinkThread() const;
    // Waits for the sink's thread to end, unless the caller is that thread.
    void WaitForOutputThread();
    // The abort event while a page is set up (null otherwise); for waits of subclasses.
    platform::Event* AbortEvent() const { return abortEvent_.get(); }
    platform::CriticalSection& StateLock() const { return lock_; }
    // Waits until no source is attached, at most `timeoutMs`; whether none is.
    bool WaitForSources(uint32_t timeoutMs);

private:
    struct ThreadRecord;

    void ReleaseBuffers();
    int FindBand(const void* band) const;
    // Releases the data semaphore for the bands filled in ring order; under the lock.
    void PrimeLocked();
    // Returns the run of free bands at the free index to the pool; under the lock.
    void FreeRunLocked();
    void WaitForThread(const std::shared_ptr<ThreadRecord>& record);
    int RingFull() const;

    mutable platform::CriticalSection lock_;
    std::atomic<int> sourceCount_{0};
    std::mutex sourceMutex_;
    std::condition_variable sourcesGone_;
    int priority_ = platform::THREAD_PRIORITY_ABOVE_NORMAL;
    std::shared_ptr<ThreadRecord> thread_;

    std::unique_ptr<platform::Semaphore> dataSemaphore_;
    std::unique_ptr<platform::Semaphore> freeSemaphore_;
    std::unique_ptr<platform::Event> abortEvent_;
    platform::WaitableObject* dataWait_[2] = {nullptr, nullptr};
    platform::WaitableObject* freeWait_[2] = {nullptr, nullptr};

    std::atomic<int> endOfData_{0};
    std::atomic<int> abortFlag_{0};
    int bandsInUse_ = 0;
    int bandCount_ = 0;
    int bandsOfPage_ = 0;
    int linesPerBand_ = 0;
    int bandsHandedOut_ = 0;
    int bandsTaken_ = 0;
    int bandsReturned_ = 0;
    int sourceIndex_ = 0;
    int outputIndex_ = 0;
    int primedIndex_ = 0;
    int freeIndex_ = 0;
    uint32_t sourceError_ = 0;

    size_t bandSize_ = 0;
    size_t totalSize_ = 0;
    uint8_t* block_ = nullptr;
    std::vector<uint8_t*> bandAddress_;
    std::vector<int> bandLength_;
    std::vector<uint8_t> bandState_;
};

// A sink that collects a whole page in memory: every band of the page fits in the ring,
// so the source never waits, and the end of data sets the "filled" event.
class CAMemoryImageSink : public CAPageImage, public CAPageImageSink {
public:
    CAMemoryImageSink();
    ~CAMemoryImageSink() override;

    // The page side: the lines per band of the collected page.
    int GetLinesPerBand() override;
    void EndOfData() override;
    // Every band of the page is in the ring and none comes back: once all are handed out,
    // a source asking for another gets null at once rather than waiting for the sink's end.
    void* GetFreeBuffer(int* band, int* linesPerBand) override;

    // Page-side operations after those of CAPageImage, in slot order.

    // The band block and its total size.
    virtual uint8_t* GetBuffer(size_t* size);
    // Copies the source's page record, sizes one band per source band (the whole page
    // when the source has bands of fewer than 2 lines) and starts the source into it.
    // 0 when the page needs more than maximumBytes, the buffers cannot be set up or the
    // source does not start; with wait, 0 too when the source ends the page with an error.
    virtual int FillFromSource(CAPageImage* source, size_t maximumBytes, int wait, uint8_t** block, size_t* size);
    // Waits for the page: 1 once it is filled and every source has let go of the block
    // (several readers fill bands at once: the one that ends the page is not the last to
    // finish), 0 when a source ended it with an error.
    virtual int WaitToFill();

private:
    platform::Event filled_{true, false};
    std::mutex claimMutex_;
    int bandsClaimed_ = 0;
};

}  // namespace vq::harness
