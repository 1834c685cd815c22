// CConfigServerClient: the shell's one client of the configuration server on the host its
// configuration names (empty or "." is this computer). It creates the server's objects
// there and looks up types, objects and entities for the main frame and the change
// listener. Every failing server call writes the COM error line and is raised as
// platform::ComError.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "shell/remote/bench_idl.h"

namespace vq::shell {

// The type the server files its item entities under (GetEntityItems).
inline constexpr platform::IID IID_ConfigItemType = {
    0xF4BAD931, 0xF4BF, 0x11D1, {0xA2, 0x25, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
// The type of the workstation entities: the one of this computer carries its page limit
// and workstation state (DIEntityConfig).
inline constexpr platform::IID IID_ConfigWorkstationType = {
    0xF4BAD938, 0xF4BF, 0x11D1, {0xA2, 0x25, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};

// Server kinds the objects are asked of: in-process server and handler, local, remote.
inline constexpr uint32_t kConfigServerContext = 0x1 | 0x2 | 0x4 | 0x10;

// A new object of `clsid` on `host` (this computer when empty), asked for `iid`;
// failures are reported and raised.
platform::ComPtr<platform::IUnknown> CreateOnConfigHost(const std::string& host, const platform::CLSID& clsid,
                                                        const platform::IID& iid);

class CConfigServerClient {
public:
    // The client of `serverHost`, with one reference for the caller: made when there is
    // none (null when that fails), else the existing one, whose host becomes `serverHost`.
    static CConfigServerClient* Create(const std::string& serverHost);
    // The client with one added reference, or null.
    static CConfigServerClient* GetInstance();

    long AddRef();
    // At 0 the client goes; a later Create makes a fresh one.
    long Release();

    std::string GetServerHost();

    platform::ComPtr<DIMapAccess> CreateTypeMap();
    platform::ComPtr<DIMapAccess> CreateObjectMap();
    platform::ComPtr<DIEntitySearch> CreateEntitySearch();
    platform::ComPtr<DIAdvisory> CreateAdvisory();

    platform::ComPtr<platform::IDispatch> LookupType(const std::string& key);
    platform::ComPtr<platform::IDispatch> LookupObject(const std::string& key);
    // The type registered under the interface id's braced text.
    platform::ComPtr<platform::IDispatch> GetTypeByIID(const platform::IID& iid);
    // The one entity of that name and type: E_FAIL when none matches, E_POINTER when the
    // answer holds no element, 0x8007000D when it holds several.
    platform::ComPtr<platform::IDispatch> FindFirstEntity(const std::string& name,
                                                          platform::ComPtr<platform::IDispatch> type);
    platform::ComPtr<platform::IDispatch> FindEntity(const std::string& name, const platform::IID& iid);
    // Depth first below `start`: the name of the first item `type` recognises; empty when
    // none does or `start` is no type.
    std::string FindDescendantName(DIType* type, platform::IUnknown* start);
    // The name of the first item below `entity` that the item type recognises, or empty.
    std::string GetEntityItems(platform::IUnknown* entity);

private:
    explicit CConfigServerClient(std::string host) : host_(std::move(host)) {}
    platform::ComPtr<platform::IUnknown> CreateServerObject(const platform::CLSID& clsid, const platform::IID& iid);

    std::atomic<long> references_{0};
    std::mutex hostLock_;
    std::string host_;
};

// Holds one reference of the client and lets go of it.
class ConfigClientRef {
public:
    explicit ConfigClientRef(CConfigServerClient* client) : client_(client) {}
    ~ConfigClientRef()
    {
        if (client_)
            client_->Release();
    }
    ConfigClientRef(const ConfigClientRef&) = delete;
    ConfigClientRef& operator=(const ConfigClientRef&) = delete;
    CConfigServerClient* operator->() const { return client_; }
    explicit operator bool() const { return client_ != nullptr; }

private:
    CConfigServerClient* client_;
};

}  // namespace vq::shell
