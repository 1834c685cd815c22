// CSbpciObject: the debug console of one single-board PCI card ("BirchmontSB<n>", shared,
// overlapped): console writes that may pend, reads of what the console holds now.
#pragma once

#include "platform/device.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace vq::cardcheck {

inline constexpr uint32_t SB_CONSOLE_WRITE = 0x8004002C;
inline constexpr uint32_t SB_CONSOLE_READ = 0x80040028;

class CSbpciObject {
public:
    // A pending console write is waited for `wait_steps` times `wait_step`.
    explicit CSbpciObject(int card, std::chrono::milliseconds wait_step = std::chrono::milliseconds(1000),
                          int wait_steps = 30);
    ~CSbpciObject();
    CSbpciObject(const CSbpciObject&) = delete;
    CSbpciObject& operator=(const CSbpciObject&) = delete;

    bool opened() const { return device_ != nullptr; }
    // 1 when the write completed, else 0 with last_error(). A write still pending after its
    // waits is cancelled, and its bytes kept until the cancel has ended it.
    int ConsoleWrite(const void* bytes, uint32_t count);
    // The bytes the console held, 0 when none.
    uint32_t ConsoleRead(void* buffer, uint32_t size);
    void Cancel();
    uint32_t last_error() const { return error_; }
    platform::Device* device() { return device_.get(); }

private:
    std::unique_ptr<platform::Device> device_;
    platform::DeviceOverlapped write_, read_;
    std::chrono::milliseconds step_;
    int steps_;
    uint32_t error_ = 0;
};

}  // namespace vq::cardcheck
