// CBlockQueue: memory-buffer blocks handed from one thread to another, each held with one
// reference. A semaphore counts the queued blocks, so a taker never sees a block before it
// is queued; the lock keeps the queue and its count in step.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/sync.h"
#include "shell/base/locked_ptr_queue.h"
#include "shell/remote/input_interfaces.h"

namespace vq::shell {

class CBlockQueue {
public:
    static constexpr int32_t kMaxBlocks = 10000;

    CBlockQueue() = default;
    CBlockQueue(const CBlockQueue&) = delete;
    CBlockQueue& operator=(const CBlockQueue&) = delete;
    ~CBlockQueue() { DropAll(); }

    // Queues the block with a reference of its own.
    void Push(IMembuffer* block);
    // Puts a taken block (its reference with it) back at the head.
    void PushFront(IMembuffer* block);
    // The head block (the caller's reference) once a wait on Counter() succeeded; null when
    // the queue was empty all the same.
    IMembuffer* TakeCounted();
    // The head block when one is queued and counted now, else null.
    IMembuffer* TryTake();
    // Releases every counted block.
    void DropAll();

    platform::Semaphore& Counter() { return m_counter; }
    platform::CriticalSection& Lock() { return m_lock; }

private:
    platform::CriticalSection m_lock;
    CLockedPtrQueue m_queue;
    platform::Semaphore m_counter{0, kMaxBlocks};
};

// Waits on a synchronisation object for up to `ms` milliseconds (WAIT_OBJECT_0 or
// WAIT_TIMEOUT). The job-input handlers' timed waits go through it so that a test can run
// them on a clock of its own; null restores the real waits.
using BlockWait = std::function<uint32_t(platform::WaitableObject& object, uint32_t ms)>;
void SetBlockWait(BlockWait wait);
uint32_t WaitForBlock(platform::WaitableObject& object, uint32_t ms);

// Copies `length` bytes into blocks taken from the session's job-data pool and queues them
// (job-data writing): the last block carries `endOfData`, every block `text`. Writing
// stops between blocks once `active` answers false; zero bytes make one empty block.
HRESULT WriteJobBlocks(IRipInputSession* session, CBlockQueue& queue, const uint8_t* data, uint32_t length,
                       bool endOfData, bool text, const std::function<bool()>& active);

}  // namespace vq::shell
