/*
 * Passes the stitcher's progress reports to a shell routine and turns a non-zero answer into
 * S_FALSE; Release deletes the sink with its last reference, so it must live on the heap.
 */
#include "shell/output/stitcher_progress_sink.h"

namespace vq::shell {

namespace p = vq::platform;

CStitcherProgressSink::CStitcherProgressSink(StitchProgressCallback routine, void* context)
    : m_pRoutine(routine), m_pContext(context)
{
}

CStitcherProgressSink::~CStitcherProgressSink()
{
    m_pRoutine = nullptr;
    m_pContext = nullptr;
}

p::HRESULT CStitcherProgressSink::QueryInterface(const p::IID& iid, void** object)
{
    if (!object)
        return p::E_POINTER;
    *object = nullptr;
    if (iid != p::IID_IUnknown && iid != IStitcherProgress::iid)
        return p::E_NOINTERFACE;
    *object = static_cast<IStitcherProgress*>(this);
    AddRef();
    return p::S_OK;
}

uint32_t CStitcherProgressSink::AddRef()
{
    return static_cast<uint32_t>(m_nRefs.fetch_add(1, std::memory_order_relaxed) + 1);
}

uint32_t CStitcherProgressSink::Release()
{
    // The acquire half makes the other threads' last uses visible before the delete.
    const int32_t left = m_nRefs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return static_cast<uint32_t>(left);
}

p::HRESULT CStitcherProgressSink::OnProgress(int32_t percent, int32_t operation)
{
    // Held while the routine runs, so SetCallback waits for a report in progress. The routine must
    // therefore not call SetCallback on this sink, as the lock is not recursive.
    std::lock_guard lock(m_lock);
    if (m_pRoutine && m_pRoutine(percent, operation, m_pContext) != 0)
        return p::S_FALSE;
    return p::S_OK;
}

void CStitcherProgressSink::SetCallback(StitchProgressCallback routine, void* context)
{
    std::lock_guard lock(m_lock);
    m_pRoutine = routine;
    m_pContext = context;
}

}  // namespace vq::shell
