/*
 * Moves memory-buffer blocks between threads, each queued block matched by one count of a
 * semaphore. WriteJobBlocks fills blocks and pushes them; a taker either waits on the counter and
 * then calls TakeCounted, or polls with TryTake, which does both steps itself.
 */
#include "shell/remote/block_queue.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/com/unknown.h"

using namespace vq::platform;

namespace vq::shell {
namespace {
std::mutex g_waitLock;
BlockWait g_wait;
}  // namespace

void SetBlockWait(BlockWait wait)
{
    std::lock_guard lock(g_waitLock);
    g_wait = std::move(wait);
}

uint32_t WaitForBlock(WaitableObject& object, uint32_t ms)
{
    // The function is copied out so that the wait runs without g_waitLock; a long wait would
    // otherwise hold up SetBlockWait and other waiters.
    BlockWait wait;
    {
        std::lock_guard lock(g_waitLock);
        wait = g_wait;
    }
    return wait ? wait(object, ms) : wait_for_single_object(object, ms);
}

void CBlockQueue::Push(IMembuffer* block)
{
    block->AddRef();
    std::lock_guard lock(m_lock);
    m_queue.AddTail(block);
    m_counter.release();
}

void CBlockQueue::PushFront(IMembuffer* block)
{
    std::lock_guard lock(m_lock);
    m_queue.AddHead(block);
    m_counter.release();
}

IMembuffer* CBlockQueue::TakeCounted()
{
    // The caller's wait has already used up the count, so none is taken here.
    std::lock_guard lock(m_lock);
    return static_cast<IMembuffer*>(m_queue.RemoveHead());
}

IMembuffer* CBlockQueue::TryTake()
{
    std::lock_guard lock(m_lock);
    // A count with no block is a waiter's wake-up: it stays for the waiter.
    if (m_queue.GetCount() == 0 || wait_for_single_object(m_counter, 0) != WAIT_OBJECT_0)
        return nullptr;
    return static_cast<IMembuffer*>(m_queue.RemoveHead());
}

void CBlockQueue::DropAll()
{
    std::lock_guard lock(m_lock);
    while (wait_for_single_object(m_counter, 0) == WAIT_OBJECT_0)
        if (auto* block = static_cast<IMembuffer*>(m_queue.RemoveHead()))
            block->Release();
}

HRESULT WriteJobBlocks(IRipInputSession* session, CBlockQueue& queue, const uint8_t* data, uint32_t length,
                       bool endOfData, bool text, const std::function<bool()>& active)
{
    if (!session)
        return E_FAIL;
    if (length && !data)
        return E_POINTER;
    uint32_t left = length;
    // The body runs before the test so that zero bytes still queue a block, which can carry the
    // end mark. With 10 bytes and areas of 4, the blocks hold 4, 4 and 2, and only the third can
    // be marked as last.
    do {
        ComPtr<IMembuffer> block;
        HRESULT hr = session->GetBuffer(INFINITE_TIMEOUT, IMembuffer::iid, block.put_void());
        if (hr < 0 || !block)
            return hr < 0 ? hr : E_UNEXPECTED;
        MembufferData area{};
        hr = block->GetDataArea(&area);
        if (hr < 0)
            return hr;
        if (left && !area.size)
            return E_UNEXPECTED;  // a block with no room would never end the write
        const uint32_t n = std::min(area.size, left);
        if (n)
            std::memcpy(area.address, data, n);
        data += n;
        left -= n;
        MembufferInfo info{n, 0, left == 0 && endOfData ? 1u : 0u, 0, text ? 1u : 0u};
        hr = block->SetInfo(&info);
        if (hr < 0)
            return hr;
        // A stop by active also ends in S_OK, so the result does not tell whether all bytes were
        // queued.
        queue.Push(block.get());
    } while (left > 0 && active());
    return S_OK;
}

}  // namespace vq::shell
