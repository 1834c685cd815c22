// CMembufferManager: a pool of fixed-size blocks handed out as IMembuffer; releasing a
// block's last reference gives it back. GetBuffer waits for a free block up to its
// time-out in seconds (INFINITE_TIMEOUT: for ever).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/unknown.h"
#include "shell/remote/input_interfaces.h"

namespace vq::shell {

class CMembufferManager : public platform::ObjectBase<CMembufferManager, IMembufferManager> {
public:
    CMembufferManager();
    ~CMembufferManager() override;

    HRESULT GetProperties(MembufferProperties* properties) override;
    HRESULT SetProperties(const MembufferProperties* properties) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(uint32_t timeout, const IID& iid, void** block) override;

    // Blocks handed out and not yet given back.
    uint32_t GetBlocksInUse();

    // Registers the class in process (CLSID_MembufferManager); returns the registration
    // cookie for co_revoke_class_object.
    static HRESULT RegisterClass(uint32_t* cookie);

private:
    class Block;
    void GiveBack(Block* block);

    std::mutex m_lock;
    std::condition_variable m_freed;
    MembufferProperties m_props{0, 0, 1};
    bool m_bSet = false;
    bool m_bCommitted = false;
    std::vector<std::unique_ptr<uint8_t[]>> m_storage;
    std::vector<std::unique_ptr<uint8_t[]>> m_retired;  // of earlier commits, blocks still out
    std::vector<uint8_t*> m_free;
    uint32_t m_nGeneration = 0;
    uint32_t m_nInUse = 0;
};

}  // namespace vq::shell
