// CRipConfig: the remote configuration object. Every call is passed to the configuration
// input channel (config_input_channel.h) when there is one; the object keeps no state of
// its own beyond what its publication needs.
#pragma once

#include <string>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/dispatch.h"
#include "platform/com/remote_object.h"
#include "shell/remote/rip_published_object.h"

namespace vq::shell {

// The data type DoConfig of IRipConfig passes to the channel.
inline constexpr int32_t kConfigDataType = 0x4001;

class CRipConfig final : public platform::ObjectBase<CRipConfig, platform::DispatchImpl<IRipConfig2, RipCfgIfaceLib>,
                                                     platform::IRemoteObject, platform::IClassFactory> {
public:
    static constexpr const char* kClassName = "CRipConfig";
    static constexpr const CLSID& kClassId = CLSID_RipCfgIface;

    HRESULT StartSession(BSTR aSessionString, int32_t* pSessionID) override;
    HRESULT DoConfig(int32_t aSessionID, BSTR aCommand, int32_t aMaxResponse, BSTR* pResponse) override;
    HRESULT EndSession(int32_t aSessionID) override;
    HRESULT StartSessionEx(BSTR aSessionString, int32_t* pSessionID) override;
    HRESULT IsSessionStarted(int32_t SessionID, VARIANT_BOOL* pStarted) override;
    HRESULT DoConfig(int32_t dataType, int32_t aSessionID, BSTR aCommand, int32_t aMaxResponse,
                     BSTR* pResponse) override;
    HRESULT AbortCurrentJob(int32_t* pStatus) override;

    HRESULT GetClassName(BSTR* pszName) override { return platform::remote_class_name(kClassName, pszName); }
    HRESULT GetClassID(BSTR* pszCLSID) override { return platform::remote_class_id(kClassId, pszCLSID); }

    HRESULT CreateInstance(platform::IUnknown* outer, const IID& iid, void** object) override
    {
        return SingletonCreateInstance(static_cast<IRipConfig2*>(this), outer, iid, object);
    }
    HRESULT LockServer(int32_t) override { return platform::S_OK; }

    // The publication's: the class-object cookie and the names bound so far.
    uint32_t m_nCookie = static_cast<uint32_t>(-1);
    std::vector<std::string> m_boundNames;
};

}  // namespace vq::shell
