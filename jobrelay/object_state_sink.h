// CObjectStateSink ("Jobrelay.ObjectStateSink.1"): a gateway client's object as COM
// callers see it. State changes are forwarded to the client as one-way "onStateChange"
// calls on the connection the stub was last named through.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "jobrelay/jobrelay_lib.h"
#include "platform/com/unknown.h"

namespace vq::jobrelay {

class CObjectStateSink final : public platform::ObjectBase<CObjectStateSink, IRemoteStub, IObjectStateSink> {
public:
    HRESULT SetRemoteClassName(BSTR szName) override;
    HRESULT GetRemoteClassName(BSTR* pszName) override;
    HRESULT SetRemoteObjectName(BSTR szName) override;
    HRESULT GetRemoteObjectName(BSTR* pszName) override;
    HRESULT SetSessionID(int32_t aSessionID) override;
    HRESULT GetSessionID(int32_t* pSessionID) override;

    // The transport's Call result: RPC_E_DISCONNECTED once the client's connection is gone.
    HRESULT OnStateChange(const VARIANT& aNames, const VARIANT& aValues) override;

private:
    std::mutex lock_;
    std::string remote_class_name_;
    std::string remote_object_name_;
    int32_t session_id_ = -1;
};

}  // namespace vq::jobrelay
