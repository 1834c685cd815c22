/*
 * Hands out fixed-size memory blocks from storage that Commit allocates and Decommit withdraws.
 * SetProperties must come before the first Commit; GetBuffer then takes a free area, waiting if
 * there is none, and wraps it in a Block whose last Release returns it through GiveBack. One mutex
 * guards the pool's lists and counters. A generation number, raised by each new commit, tells
 * current blocks from older ones, whose memory must stay valid but must not be reused.
 */
#include "shell/remote/membuffer_manager.h"

#include <chrono>
#include <cstring>

#include "platform/com/classes.h"

using namespace vq::platform;

namespace vq::shell {

// One block: its reference count, its bytes and its info. The last Release gives it
// back to the pool, which outlives it (the block holds a reference on the pool).
class CMembufferManager::Block final : public IMembuffer {
public:
    Block(CMembufferManager* pool, uint8_t* data, uint32_t size, uint32_t generation)
        : m_pool(pool), m_pData(data), m_nSize(size), m_nGeneration(generation)
    {
    }

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid != IMembuffer::iid && iid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IMembuffer*>(this);
        return S_OK;
    }
    uint32_t AddRef() override { return m_nRefs.fetch_add(1) + 1; }
    uint32_t Release() override
    {
        uint32_t left = m_nRefs.fetch_sub(1) - 1;
        if (left == 0) {
            // The local keeps the pool alive through GiveBack and the delete. If it is the last
            // reference, the pool goes at the end of this scope, after the block.
            ComPtr<CMembufferManager> pool = std::move(m_pool);
            pool->GiveBack(this);
            delete this;
        }
        return left;
    }

    HRESULT GetData(MembufferData* data) override
    {
        if (!data)
            return E_POINTER;
        // An offset past the end is cut to the block size. In a block of 4096 bytes, offset 1000
        // gives 3096 bytes and offset 5000 gives none. The size runs to the block's end, not to
        // the info's length.
        uint32_t offset = std::min(m_info.readOffset, m_nSize);
        data->address = m_pData + offset;
        data->size = m_nSize - offset;
        return S_OK;
    }
    HRESULT GetDataArea(MembufferData* data) override
    {
        if (!data)
            return E_POINTER;
        data->address = m_pData;
        data->size = m_nSize;
        return S_OK;
    }
    HRESULT GetInfo(MembufferInfo* info) override
    {
        if (!info)
            return E_POINTER;
        *info = m_info;
        return S_OK;
    }
    HRESULT SetInfo(const MembufferInfo* info) override
    {
        if (!info)
            return E_POINTER;
        // A length past the block would let readers run off its end.
        if (info->length > m_nSize)
            return E_INVALIDARG;
        // Replaces the whole info, so a caller that changes one field should start from GetInfo.
        m_info = *info;
        return S_OK;
    }

    uint8_t* Data() const { return m_pData; }
    uint32_t Generation() const { return m_nGeneration; }

private:
    std::atomic<uint32_t> m_nRefs{0};
    ComPtr<CMembufferManager> m_pool;
    // Not owned: it points into an area that the pool keeps in m_storage or m_retired.
    uint8_t* m_pData;
    uint32_t m_nSize;
    uint32_t m_nGeneration;
    MembufferInfo m_info{};
};

CMembufferManager::CMembufferManager() = default;
CMembufferManager::~CMembufferManager() = default;

HRESULT CMembufferManager::GetProperties(MembufferProperties* properties)
{
    if (!properties)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    if (!m_bSet)
        return E_UNEXPECTED;
    *properties = m_props;
    return S_OK;
}

HRESULT CMembufferManager::SetProperties(const MembufferProperties* properties)
{
    if (!properties)
        return E_POINTER;
    // With a count of zero, Commit would succeed but GetBuffer would have nothing to hand out.
    if (properties->count == 0 || properties->size == 0 || properties->alignment != 1)
        return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    // GetBuffer takes the block size from m_props, which therefore must match the areas already
    // allocated.
    if (m_bCommitted)
        return E_UNEXPECTED;
    m_props = *properties;
    m_bSet = true;
    return S_OK;
}

HRESULT CMembufferManager::Commit()
{
    std::lock_guard lock(m_lock);
    if (!m_bSet)
        return E_UNEXPECTED;
    if (m_bCommitted)
        return S_OK;
    try {
        // Blocks of an earlier commit may still be out: their storage stays until the
        // last of them is back.
        if (m_nInUse == 0)
            m_retired.clear();
        for (auto& area : m_storage)
            m_retired.push_back(std::move(area));
        m_storage.clear();
        m_free.clear();
        // From here on, blocks handed out earlier no longer match, so GiveBack keeps their memory,
        // perhaps of another size, off the new free list.
        ++m_nGeneration;
        for (uint32_t i = 0; i < m_props.count; ++i) {
            m_storage.push_back(std::make_unique<uint8_t[]>(m_props.size));
            m_free.push_back(m_storage.back().get());
        }
    } catch (const std::bad_alloc&) {
        m_storage.clear();
        m_free.clear();
        return E_OUTOFMEMORY;
    }
    m_bCommitted = true;
    return S_OK;
}

HRESULT CMembufferManager::Decommit()
{
    std::unique_lock lock(m_lock);
    if (!m_bCommitted)
        return S_OK;
    m_bCommitted = false;
    // Every waiter in GetBuffer has to wake, since none may get a block now; each then returns
    // E_UNEXPECTED.
    m_freed.notify_all();
    // Blocks still out keep their storage until they come back.
    if (m_nInUse == 0) {
        m_free.clear();
        m_storage.clear();
        m_retired.clear();
    }
    return S_OK;
}

HRESULT CMembufferManager::GetBuffer(uint32_t timeout, const IID& iid, void** block)
{
    if (!block)
        return E_POINTER;
    *block = nullptr;
    std::unique_lock lock(m_lock);
    // Also true once the pool is decommitted, so that waiters do not hang. A time-out of 0 tests
    // this once without waiting.
    auto ready = [this] { return !m_bCommitted || !m_free.empty(); };
    if (timeout == INFINITE_TIMEOUT)
        m_freed.wait(lock, ready);
    else if (!m_freed.wait_for(lock, std::chrono::seconds(timeout), ready))
        return E_RIPINPUT_TIMEOUT;
    // The wait may have ended through Decommit, which can leave m_free empty, so this is checked
    // before a block is taken.
    if (!m_bCommitted)
        return E_UNEXPECTED;
    uint8_t* data = m_free.back();
    m_free.pop_back();
    ++m_nInUse;
    const uint32_t size = m_props.size;
    const uint32_t generation = m_nGeneration;
    // Unlocked first because the Release below can reach GiveBack, which takes the same
    // non-recursive mutex.
    lock.unlock();
    auto* made = new Block(this, data, size, generation);
    // Holds the block during the query. On success the count goes 1, 2, 1 and the caller keeps the
    // last reference; for an unsupported iid it falls to 0 and the memory returns to the pool.
    made->AddRef();
    HRESULT hr = made->QueryInterface(iid, block);
    made->Release();
    return hr;
}

void CMembufferManager::GiveBack(Block* block)
{
    std::lock_guard lock(m_lock);
    --m_nInUse;
    if (m_bCommitted && block->Generation() == m_nGeneration) {
        m_free.push_back(block->Data());
        m_freed.notify_one();
    } else if (m_nInUse == 0) {
        // m_retired does not record which areas are still used, so they are freed together once no
        // block of any commit is out.
        m_retired.clear();
        if (!m_bCommitted) {
            m_free.clear();
            m_storage.clear();
        }
    }
}

uint32_t CMembufferManager::GetBlocksInUse()
{
    // Blocks of earlier commits count as well, until they are released.
    std::lock_guard lock(m_lock);
    return m_nInUse;
}

HRESULT CMembufferManager::RegisterClass(uint32_t* cookie)
{
    ComPtr<ClassFactory<CMembufferManager>> factory = make_com<ClassFactory<CMembufferManager>>();
    return co_register_class_object(CLSID_MembufferManager, factory.get(), CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, cookie);
}

}  // namespace vq::shell
