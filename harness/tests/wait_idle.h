// A bounded wait for a device or sink to go idle: its output thread gone.
#pragma once

#include <chrono>
#include <thread>

namespace vq::harness::test {

// Polls IsBusy until it is false or `limit` has passed; true when idle.
template <class Busy>
bool WaitIdle(Busy& busy, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (busy.IsBusy()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vq::harness::test
