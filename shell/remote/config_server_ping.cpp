/*
 * Watches a configuration server from a worker thread and posts a window message when its
 * reachability changes. PingProcess runs Cycle, waits for the cycle time or a stop, and repeats;
 * Cycle creates the server object when there is none and pings it. serverLock_ guards the shared
 * server pointer, while stop_, clock_ and ended_ carry the shutdown between the destructor and the
 * worker.
 */
#include "shell/remote/config_server_ping.h"

#include <chrono>

#include "platform/com/bstr.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/debug_output.h"
#include "shell/base/shell_messages.h"
#include "shell/remote/config_server_client.h"

namespace vq::shell {

using platform::ComPtr;
using platform::HRESULT;

CConfigServerPing::CConfigServerPing(std::string serverHost, platform::MessageTarget* window, WaitClock& clock)
    : host_(std::move(serverHost)), window_(window), clock_(clock)
{
    // With an empty host no thread is started, and the destructor then has nothing to stop.
    if (!host_.empty())
        thread_ = std::thread([this] { PingProcess(); });
}

CConfigServerPing::~CConfigServerPing()
{
    if (thread_.joinable()) {
        {
            std::lock_guard guard(clock_.Lock());
            // Set under the clock's lock so the worker cannot test the flag, miss the notification
            // and then sleep a whole cycle.
            stop_ = true;
        }
        clock_.Notify();
        // A Ping in flight fails at once, so the worker never outlives this object.
        {
            std::lock_guard guard(serverLock_);
            // Disconnecting applies to proxies; an object used directly has no connection to cut.
            if (server_ && platform::rpc::is_proxy(server_.get()))
                platform::rpc::disconnect(server_.get());
        }
        {
            std::unique_lock hold(endLock_);
            // Waits a limited time for the worker to report its end; the join follows in either
            // case.
            ended_.wait_for(hold, std::chrono::milliseconds(kConfigPingStopWaitMs), [&] { return finished_; });
        }
        thread_.join();
    }
    window_ = nullptr;
}

bool CConfigServerPing::Cycle(int64_t& lastPing)
{
    ComPtr<ICoConfigServer> server;
    {
        std::lock_guard guard(serverLock_);
        // Works on its own reference, so Ping runs without serverLock_ and the destructor can take
        // that lock to disconnect.
        server = server_;
    }
    if (!server) {
        platform::debug_printf("CConfigServerPing::PingProcess(): CreateInstance %s, %d seconds since last ping\n",
                               host_.c_str(), static_cast<int>((clock_.NowMs() - lastPing) / 1000));
        try {
            ComPtr<platform::IUnknown> object = CreateOnConfigHost(host_, CLSID_ConfigServer, ICoConfigServer::iid);
            platform::debug_printf("CConfigServerPing::PingProcess(): CreateInstance %s succeeded\n", host_.c_str());
            server = ComPtr<ICoConfigServer>::attach(static_cast<ICoConfigServer*>(object.detach()));
            if (platform::rpc::is_proxy(server.get()))
                platform::rpc::set_call_timeout(server.get(), kConfigPingCallTimeoutMs);
            std::lock_guard guard(serverLock_);
            // The destructor sets stop_ before it takes serverLock_. So either this test sees the
            // stop, or the destructor finds server_ already stored and can disconnect it.
            if (Stopped())
                return false;
            server_ = server;
        } catch (const platform::ComError& error) {
            platform::debug_printf("CConfigServerPing::PingProcess(): CreateInstance %s failed, hr = 0x%08x\n",
                                   host_.c_str(), static_cast<uint32_t>(error.Error()));
        }
    }
    if (!server)
        return false;
    const int64_t start = clock_.NowMs();
    platform::debug_printf("CConfigServerPing::PingProcess(): Ping %s, %d seconds since last ping\n", host_.c_str(),
                           static_cast<int>((start - lastPing) / 1000));
    lastPing = start;
    platform::BSTR text = nullptr;
    const HRESULT hr = server->Ping(&text);
    platform::SysFreeString(text);
    platform::debug_printf("CConfigServerPing::PingProcess(): Ping %s done in %d seconds, hr=0x%08x\n",
                           host_.c_str(), static_cast<int>((clock_.NowMs() - start) / 1000),
                           static_cast<uint32_t>(hr));
    // Only S_OK counts as an answer; other success codes are treated as unreachable.
    return hr == platform::S_OK;
}

void CConfigServerPing::PingProcess()
{
    platform::co_initialize_ex(nullptr, platform::COINIT_MULTITHREADED);
    int64_t lastPing = clock_.NowMs();
    for (;;) {
        ++cycles_;
        pinging_ = true;
        const bool answered = Cycle(lastPing);
        pinging_ = false;
        // Acts on changes alone: for the answers yes, yes, no, the second yes posts nothing and
        // the no posts 0.
        if (answered != reachable_.load()) {
            reachable_ = answered;
            if (window_ && !Stopped())
                window_->post(WM_CONFIG_SERVER_STATE, 0, answered ? 1 : 0);
            if (!answered) {
                // The next cycle makes a new one.
                std::lock_guard guard(serverLock_);
                server_.reset();
            }
        }
        // Returns true for a stop, which ends the loop. The deadline is counted from the end of
        // the cycle, so a slow ping delays the next one.
        if (clock_.WaitUntil(clock_.NowMs() + kConfigPingCycleMs, [&] { return stop_.load(); }))
            break;
    }
    {
        std::lock_guard guard(serverLock_);
        // The object has to be released before COM is shut down on this thread.
        server_.reset();
    }
    reachable_ = false;
    platform::co_uninitialize();
    {
        std::lock_guard guard(endLock_);
        // Set under endLock_, so the destructor cannot check it and then miss the notification.
        finished_ = true;
    }
    ended_.notify_all();
}

}  // namespace vq::shell
