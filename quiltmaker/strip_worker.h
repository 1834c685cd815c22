// The strip workers of a merge: a thread per component file (CStripReader) and one for the
// output file (CStripWriter). Each owns its image file and two strip buffers that pass
// between it and the merging thread through two queues: the worker takes from queue 0 and
// puts into queue 1, the merging thread takes from queue 1 and gives back to queue 0.
// Every wait lasts at most a second and re-checks the job's abort flag, so an abort reaches
// every thread within about a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/sync.h"
#include "quiltmaker/safe_ptr_list.h"
#include "quiltmaker/strip_buffer.h"

class QzImageFile;
class CqzImageExtraInfo;

namespace vq::quiltmaker {

// The abort flag of one merge job: set by any of its threads, never cleared during the job.
using AbortFlag = std::atomic<int32_t>;

class CWorkerThread {
public:
    CWorkerThread() = default;
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;
    virtual ~CWorkerThread();

    // Sets the running flag, sets up and starts the thread: 0, the system error code when the
    // thread cannot be made, -1 when setting up fails.
    int Start();
    // Clears the running flag, wakes the thread and waits for its end.
    void StopThread();
    bool IsRunning() const { return m_bRunning.load(); }

protected:
    virtual void SetUp() {}
    virtual void Wake() {}
    virtual void ThreadBody() = 0;

    std::atomic<bool> m_bRunning{false};

private:
    std::thread m_thread;
};

class CStripWorker : public CWorkerThread {
public:
    CStripWorker(AbortFlag* abort, int type, int32_t linesPerStrip, int32_t firstStripLines);
    ~CStripWorker() override;

    // Merging thread: the head of queue 1, waiting while it is empty and the job goes on;
    // null when the job was aborted (or the worker ended) before one came.
    CStripBuffer* Take();
    // Merging thread: back to queue 0, and the worker woken.
    void Give(CStripBuffer* buffer);

    int32_t GetStatus() const { return m_nStatus.load(); }
    int32_t StripCount() const { return m_nStrips; }
    int32_t LastStripLines() const { return m_nLastStripLines; }
    int32_t StripsDone() const { return m_nStripsDone.load(); }
    bool Aborted() const { return m_pAbort->load() != 0; }

protected:
    void SetUp() override;
    void Wake() override { m_event[0].set(); }
    void ThreadBody() override;

    // Allocates the two buffers and computes the strips; a worker with no buffer at all sets
    // its status (7204) so that nobody waits for strips that cannot come.
    virtual void Prepare() = 0;
    virtual int ProcessBuffer(CStripBuffer* buffer) = 0;
    // -10 when the worker's status is set, 1 while strips remain, 0 when done.
    int MoreWork() const;
    int ProcessOne();
    void AddToQueue(int queue, CStripBuffer* buffer);
    bool WaitForEvent(int event);
    // The buffers made; each good one goes to `queue`. Returns how many are good.
    int MakeBuffers(int queue, int fillBit, int32_t fillLines);
    void Fail(int32_t status);
    // Stops the thread, closes the image file and frees the buffers.
    void StopWorker();

    AbortFlag* m_pAbort;
    CSafePtrList m_queue[2];
    platform::Event m_event[2]{platform::Event(false, false), platform::Event(false, false)};
    platform::Event m_finish{false, false};
    std::atomic<bool> m_bFinished{false};
    std::unique_ptr<CStripBuffer> m_buffers[2];

    QzImageFile* m_pImage = nullptr;
    int m_nType;
    int32_t m_nLinesPerStrip;
    int32_t m_nFirstStripLines;
    int32_t m_nHeight = 0;
    int32_t m_nWidth = 0;
    int32_t m_nBytesPerLine = 0;
    int32_t m_nStrips = 0;
    int32_t m_nLastStripLines = 0;
    std::atomic<int32_t> m_nStripsDone{0};
    std::atomic<int32_t> m_nStatus{0};
};

class CStripReader final : public CStripWorker {
public:
    // firstStripLines: the lines of the file that fall into its first output strip.
    CStripReader(AbortFlag* abort, int32_t linesPerStrip, int32_t firstStripLines);
    ~CStripReader() override;

    // Opens the file, reads its size and photometric value and starts the thread: 0, 7207
    // (the file cannot be opened or has no image class), 7211 (no thread).
    int Open(const char* path, bool invert);
    void Stop() { StopWorker(); }
    bool Complements() const { return m_bComplement; }

private:
    void Prepare() override;
    int ProcessBuffer(CStripBuffer* buffer) override;

    bool m_bComplement = false;
};

class CStripWriter final : public CStripWorker {
public:
    CStripWriter(AbortFlag* abort, int type, int32_t linesPerStrip);
    ~CStripWriter() override;

    // Creates the file with a 1-bit header of the output's size and starts the thread: 0,
    // 7207 (not created), 7204 (no header), 7211 (no thread).
    int Create(const char* path, int32_t width, int32_t height, int32_t xres, int32_t yres, int backgroundMode,
               const CqzImageExtraInfo* extra);
    // Waits until every strip is written (or the job was aborted), then stops, closes the
    // file and frees the buffers. 7205 when the file could not be finished.
    int32_t Stop();

private:
    void Prepare() override;
    int ProcessBuffer(CStripBuffer* buffer) override;

    int m_nBackgroundMode = 0;
};

}  // namespace vq::quiltmaker
