// The configuration server's change notices, turned into WM_CONFIG_CHANGED for the windows
// that subscribed to them. The listener advises one change sink to the server; a window
// subscribes with the event bits it wants and, optionally, the one class id it cares about.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/message_target.h"
#include "shell/remote/bench_idl.h"
#include "shell/remote/config_server_client.h"

namespace vq::shell {

class CDeviceConfigSink;

class CConfigListener {
public:
    virtual int OnDeviceConfigChange(uint32_t mask, const std::string& clsid) = 0;
    // The server let go of `sink`.
    virtual int OnServerReleased(CDeviceConfigSink* sink) = 0;

protected:
    ~CConfigListener() = default;
};

// The object the server calls back. The listener holds one reference; the server holds
// one while it keeps the sink (a peer's references all count as one), so the count falls
// to 1 only when the server lets go for good.
class CDeviceConfigSink final : public IDeviceConfigChange {
public:
    explicit CDeviceConfigSink(CConfigListener* listener) : listener_(listener) {}

    platform::HRESULT QueryInterface(const platform::IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    platform::HRESULT OnDeviceConfigChange(int32_t mask, platform::BSTR clsid) override;

    // From now on the sink forwards nothing; waits for a call into the listener to end.
    void Cut();
    long GetReferenceCount() const { return references_.load(); }

private:
    ~CDeviceConfigSink() = default;
    void NotifyReleased();

    std::atomic<long> references_{0};
    std::atomic<bool> notifying_{false};
    std::mutex linkLock_;
    CConfigListener* listener_;
};

class CConfigChangeListener final : public CConfigListener {
public:
    CConfigChangeListener() = default;
    ~CConfigChangeListener();
    CConfigChangeListener(const CConfigChangeListener&) = delete;
    CConfigChangeListener& operator=(const CConfigChangeListener&) = delete;

    // Advises a new sink through the configuration-server client: S_OK, E_FAIL without a
    // client, else the failing step's result (the listener is then not connected).
    platform::HRESULT Connect();
    bool IsConnected();

    // An empty class id text is no filter; one that is no class id does nothing (0).
    int Subscribe(platform::MessageTarget* target, uint32_t mask, const std::string& clsid);
    int Unsubscribe(platform::MessageTarget* target, uint32_t mask, const std::string& clsid);
    size_t GetSubscriptionCount();

    int OnDeviceConfigChange(uint32_t mask, const std::string& clsid) override;
    int OnServerReleased(CDeviceConfigSink* sink) override;

private:
    struct Subscription {
        platform::MessageTarget* target;
        uint32_t mask;
        platform::GUID filter;
    };
    // Lets go of the sink after cutting its link.
    static void DropSink(platform::ComPtr<CDeviceConfigSink>& sink);

    std::mutex lock_;
    platform::ComPtr<CDeviceConfigSink> sink_;
    platform::ComPtr<DIAdvisory> advisory_;
    int32_t cookie_ = 0;
    std::vector<Subscription> subscriptions_;
};

}  // namespace vq::shell
