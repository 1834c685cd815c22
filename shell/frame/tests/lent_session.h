// The session the input channel lends to the frame's Print File requests, as the frame's
// tests stand it in: its blocks come from the shell's own block pool.
#pragma once

#include "platform/com/unknown.h"
#include "shell/remote/input_interfaces.h"
#include "shell/remote/membuffer_manager.h"

namespace vq::shell::test {

class LentSession final : public platform::ObjectBase<LentSession, IRipInputSession> {
public:
    explicit LentSession(CMembufferManager* pool) : pool_(pool) {}
    HRESULT GetStatusText(platform::OLECHAR**) override { return platform::E_NOTIMPL; }
    HRESULT GetBuffer(uint32_t timeout, const IID& iid, void** block) override
    {
        return pool_ ? pool_->GetBuffer(timeout, iid, block) : platform::E_UNEXPECTED;
    }
    HRESULT Reserved5() override { return platform::E_NOTIMPL; }
    HRESULT AbortJob() override { return platform::S_OK; }

private:
    CMembufferManager* pool_;
};

}  // namespace vq::shell::test
