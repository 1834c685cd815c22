// CConfigServerPing: a worker that asks the configuration server every 10 s whether it
// answers, and tells the main window when the answer changes (WM_CONFIG_SERVER_STATE,
// lParam 1 reachable, 0 not). Deleting it stops the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/unknown.h"
#include "platform/message_target.h"
#include "shell/remote/bench_idl.h"
#include "shell/remote/wait_clock.h"

namespace vq::shell {

inline constexpr int64_t kConfigPingCycleMs = 10000;
inline constexpr int64_t kConfigPingStopWaitMs = 30000;
// A Ping that takes longer fails, well before a stop gives up waiting.
inline constexpr uint32_t kConfigPingCallTimeoutMs = 20000;

class CConfigServerPing {
public:
    // Starts the worker unless `serverHost` is empty. The window may be null.
    CConfigServerPing(std::string serverHost, platform::MessageTarget* window,
                      WaitClock& clock = DefaultWaitClock());
    ~CConfigServerPing();
    CConfigServerPing(const CConfigServerPing&) = delete;
    CConfigServerPing& operator=(const CConfigServerPing&) = delete;

    bool IsRunning() const { return thread_.joinable(); }
    bool IsReachable() const { return reachable_.load(); }
    bool IsPinging() const { return pinging_.load(); }
    // Cycles begun so far.
    int GetCycles() const { return cycles_.load(); }

private:
    void PingProcess();
    bool Cycle(int64_t& lastPing);
    bool Stopped() const { return stop_.load(); }

    const std::string host_;
    platform::MessageTarget* window_;
    WaitClock& clock_;
    std::thread thread_;
    std::atomic<bool> stop_{false};  // set under the clock's lock
    std::atomic<bool> reachable_{false};
    std::atomic<bool> pinging_{false};
    std::atomic<int> cycles_{0};

    std::mutex serverLock_;  // the server object, which a stop disconnects
    platform::ComPtr<ICoConfigServer> server_;
    std::mutex endLock_;
    std::condition_variable ended_;
    bool finished_ = false;
};

}  // namespace vq::shell
