/*
 * Drives a single-board card's debug console over one overlapped device handle, with a separate
 * overlapped block for each direction. A call resets its event, issues the control and takes the
 * immediate result when there is one. Writes that pend are waited for, pending reads are cancelled
 * at once, and a cancelled request is drained before the call returns.
 */
#include "tools/cardcheck/sbpci_object.h"

#include "platform/system_error.h"

#include <string>

namespace vq::cardcheck {

namespace p = vq::platform;

CSbpciObject::CSbpciObject(int card, std::chrono::milliseconds wait_step, int wait_steps)
    : step_(wait_step), steps_(wait_steps)
{
    device_ = p::Device::open("BirchmontSB" + std::to_string(card), &error_);
}

CSbpciObject::~CSbpciObject() = default;

int CSbpciObject::ConsoleWrite(const void* bytes, uint32_t count)
{
    if (!device_) {
        error_ = p::ERROR_INVALID_HANDLE;
        return 0;
    }
    write_.event.reset();
    uint32_t returned = 0;
    error_ = device_->control(SB_CONSOLE_WRITE, bytes, count, nullptr, 0, &returned, &write_);
    if (error_ == p::ERROR_SUCCESS)
        return 1;
    if (error_ != p::ERROR_IO_PENDING)
        return 0;
    // With the defaults this is 30 waits of 1000 ms, so a stuck write holds the caller for about
    // 30 seconds.
    for (int i = 0; i < steps_; ++i)
        if (p::wait_for_single_object(write_.event, static_cast<uint32_t>(step_.count())) == p::WAIT_OBJECT_0)
            return device_->result(write_, &returned, false) == p::ERROR_SUCCESS ? 1 : 0;
    // The driver may still read the caller's bytes: end the request before they go.
    device_->cancel();
    device_->result(write_, &returned, true);
    error_ = p::ERROR_IO_PENDING;
    return 0;
}

uint32_t CSbpciObject::ConsoleRead(void* buffer, uint32_t size)
{
    if (!device_)
        return 0;
    read_.event.reset();
    uint32_t returned = 0;
    // The result stays local: last_error() speaks of the open and of writes, and a failed read
    // looks the same as an empty console.
    const uint32_t result = device_->control(SB_CONSOLE_READ, nullptr, 0, buffer, size, &returned, &read_);
    if (result == p::ERROR_IO_PENDING) {
        // A read the driver holds would write into the caller's buffer later: end it now.
        device_->cancel();
        device_->result(read_, &returned, true);
        return 0;
    }
    return result == p::ERROR_SUCCESS ? returned : 0;
}

void CSbpciObject::Cancel()
{
    if (device_)
        device_->cancel();
}

}  // namespace vq::cardcheck
