/*
 * Connects to a USB interface through one of two back ends and carries its debug console. The
 * constructor picks the back end and may start a thread that moves incoming bytes into a ring;
 * UsbConsoleRead() empties that ring, while writes go straight to the device. ring_mutex_ guards
 * the ring with its positions and count. The destructor has to end the thread before it closes the
 * device the thread reads from.
 */
#include "tools/cardcheck/usb_object.h"

#include "devaccess/cardport/usb_download.h"
#include "devaccess/cardport/usb_transport.h"
#include "devaccess/sim/sim_usb.h"
#include "platform/device.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cstring>

namespace vq::cardcheck {

namespace p = vq::platform;
namespace cp = vq::cardport;
using namespace std::chrono_literals;

namespace {

// In a USB endpoint address the top bit gives the direction, so these are the two directions of
// endpoint number 1.
constexpr uint8_t PIPE_DEBUG_OUT = 0x01, PIPE_DEBUG_IN = 0x81;
// Short reads let the reader see its stop flag; the console's own direct read waits 50 ms.
constexpr uint32_t READER_TIMEOUT_MS = 100;
constexpr uint32_t CONSOLE_TIMEOUT_MS = 50;

// Milliseconds to wait for the ring. The reader waits longer because it loses its bytes when it
// gives up, while a console read just returns 0 and can be repeated.
std::atomic<int64_t> g_reader_wait{100}, g_console_wait{5};

// Process-wide, as the kit keeps them.
std::atomic<bool> g_windriver_ready{false}, g_windriver_attached{false}, g_own_attached{false};

bool configured(const std::string& name)
{
    p::DeviceConfig config;
    std::string why;
    return p::read_device_config(name, &config, &why);
}

std::vector<p::UsbIds> match_ids()
{
    std::vector<p::UsbIds> ids;
    for (const cp::UsbModel& m : cp::usb_match_table())
        ids.push_back({m.vendor, m.product});
    return ids;
}

}  // namespace

bool jungo_backend_ready()
{
    return configured("BirchmontUSB0");
}

bool dv_backend_ready()
{
    for (int n = 0; n <= 9; ++n)
        if (configured("BirchmontUSB" + std::to_string(n)))
            return true;
    return false;
}

void CUsbObject::set_mutex_waits(std::chrono::milliseconds reader, std::chrono::milliseconds console)
{
    g_reader_wait = reader.count();
    g_console_wait = console.count();
}

// Number 0 tries WinDriver first and falls back to the own driver's device 0; n above 0 goes
// straight to own device n - 1, so 1 also means device 0. After a successful fallback error_text_
// still holds the first attempt's message, so attached_ is what tells success.
CUsbObject::CUsbObject(int n, bool with_reader)
{
    devsim::register_simulated_usb();
    if (n == 0) {
        if (attach_windriver()) {
            mode_ = WINDRIVER;
        } else {
            // The first attempt may have opened the device and then failed to find its
            // description; it is let go before the own driver tries.
            jungo_.reset();
            if (attach_own(0))
                mode_ = OWN_DRIVER;
        }
    } else if (n > 0 && attach_own(static_cast<uint32_t>(n - 1))) {
        mode_ = OWN_DRIVER;
    }
    attached_ = mode_ != NONE;
    if (attached_ && with_reader) {
        // Both buffers get their full size before the thread starts, since reader() indexes them
        // without checking.
        read_buffer_.assign(USB_READ_BUFFER, 0);
        ring_.assign(USB_CONSOLE_RING, 0);
        try {
            reader_ = std::thread(&CUsbObject::reader, this);
        } catch (const std::system_error&) {
            // Without its thread the object counts as detached, though the device stays open until
            // the destructor closes it.
            error_text_ = "Failed to start reader thread for device";
            read_buffer_.clear();
            ring_.clear();
            attached_ = false;
        }
    }
}

bool CUsbObject::attach_windriver()
{
    windriver_present_ = jungo_backend_ready();
    if (!windriver_present_) {
        error_text_ = USB_JUNGO_NOT_LOADED;
        error_ = p::ERROR_INVALID_HANDLE;
        return false;
    }
    g_windriver_ready = true;
    std::string why;
    jungo_ = p::UsbDevice::open("BirchmontUSB0", match_ids(), &why);
    if (!jungo_) {
        // No device came within the attach wait: the kit stays ready for the own driver.
        error_text_ = USB_NO_DEVICE;
        return false;
    }
    const char* name = cp::usb_description(cp::usb_match_table(), jungo_->ids());
    if (!name) {
        error_text_ = USB_ATTACH_FAIL;
        g_windriver_ready = false;
        return false;
    }
    name_ = name;
    g_windriver_attached = true;
    return true;
}

bool CUsbObject::attach_own(uint32_t index)
{
    if (!dv_backend_ready()) {
        error_text_ = USB_DV_NOT_LOADED;
        error_ = p::ERROR_INVALID_HANDLE;
        return false;
    }
    char text[4200];
    if (cp::Dv_Initialize() != 0) {
        std::snprintf(text, sizeof text, "Failed to locate any suitable USB devices\r\nError: %s\r\n",
                      cp::Dv_GetErrorText().c_str());
        error_text_ = text;
        cp::Dv_Uninitialize();
        return false;
    }
    if (cp::Dv_Open(index, &dv_) != 0) {
        // The error text is fetched before Dv_Uninitialize() ends the library's use. snprintf()
        // cuts a message that is too long for the buffer.
        std::snprintf(text, sizeof text, "Failed to locate a suitable USB device\r\nError: %s\r\n",
                      cp::Dv_GetErrorText().c_str());
        error_text_ = text;
        cp::Dv_Uninitialize();
        error_ = p::ERROR_INVALID_HANDLE;
        return false;
    }
    const char* description = nullptr;
    cp::Dv_GetDeviceDescription(*dv_, &description);
    name_ = description ? description : "<No Description>";
    g_own_attached = true;
    return true;
}

CUsbObject::~CUsbObject()
{
    // Set before the cancel, so the reader finds it when its transfer returns. A transfer begun
    // just after the cancel still ends by its 100 ms timeout.
    stop_ = true;
    if (reader_.joinable()) {
        // The reader's transfers are short and cancellable: it always comes back.
        if (dv_)
            cp::Dv_Cancel(*dv_);
        if (jungo_)
            jungo_->cancel();
        reader_.join();
    }
    if (dv_) {
        cp::Dv_Close(&dv_);
        g_own_attached = false;
    }
    if (jungo_) {
        jungo_.reset();
        g_windriver_attached = false;
    }
}

// Returns 0 both when no back end was attached and when the own driver's query fails.
uint8_t CUsbObject::firmware_version()
{
    uint8_t version = 0;
    if (mode_ == WINDRIVER)
        return cp::GetUsbDevVersion(jungo_.get());
    if (mode_ == OWN_DRIVER && cp::Dv_GetUsbDevVersion(dv_->device.get(), &version) != 0)
        return 0;
    return version;
}

std::string CUsbObject::GetSessionName() const
{
    if (mode_ == OWN_DRIVER)
        return "'Dv." + name_ + "'";
    if (mode_ == WINDRIVER)
        return "'Jungo." + name_ + "'";
    return {};
}

// Returns 1 whenever the object is attached, even if the transfer failed; the outcome is in
// error_.
int CUsbObject::UsbConsoleWrite(const void* bytes, uint32_t count)
{
    if (!attached_)
        return 0;
    uint32_t written = 0;
    if (mode_ == OWN_DRIVER) {
        error_ = cp::Dv_DebugWrite(*dv_, static_cast<const uint8_t*>(bytes), count, &written);
    } else {
        // transfer() takes a writable buffer for both directions, so the const input is copied
        // first.
        std::vector<uint8_t> data(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
        const p::UsbStatus status = jungo_->transfer(PIPE_DEBUG_OUT, data, 0, &written);
        error_ = cp::usb_win32_error(status);
    }
    return 1;
}

// An error and an empty read both come back as 0. It goes by mode_ alone, so callers must have
// made sure that a device is attached.
uint32_t CUsbObject::read_interface(uint8_t* buffer, uint32_t size, uint32_t timeout_ms)
{
    uint32_t got = 0;
    if (mode_ == OWN_DRIVER) {
        if (cp::Dv_DebugRead(*dv_, buffer, size, &got, timeout_ms) != 0)
            return 0;
    } else if (jungo_->transfer(PIPE_DEBUG_IN, std::span<uint8_t>(buffer, size), timeout_ms, &got) !=
               p::UsbStatus::Success) {
        return 0;
    }
    return got;
}

void CUsbObject::reader()
{
    while (!stop_) {
        const uint32_t got = read_interface(read_buffer_.data() + read_fill_,
                                            static_cast<uint32_t>(USB_READ_BUFFER - read_fill_), READER_TIMEOUT_MS);
        if (got == 0) {
            // An interface that answers an empty pipe at once is not polled flat out.
            std::this_thread::sleep_for(5ms);
            continue;
        }
        read_fill_ += got;
        if (ring_mutex_.try_lock_for(std::chrono::milliseconds(g_reader_wait.load()))) {
            for (size_t i = 0; i < read_fill_; ++i) {
                ring_[write_position_] = read_buffer_[i];
                write_position_ = (write_position_ + 1) % USB_CONSOLE_RING;
            }
            // With a ring of 8, 6 bytes held from position 0 and 4 arriving, the write position
            // wraps to 2. As 10 exceeds 8, the count becomes 8 and reading resumes at 2, losing
            // the two oldest bytes.
            if (count_ + read_fill_ > USB_CONSOLE_RING) {
                // A full ring keeps the newest bytes.
                count_ = USB_CONSOLE_RING;
                read_position_ = write_position_;
            } else {
                count_ += read_fill_;
            }
            ring_mutex_.unlock();
        } else {
            // The console held the ring too long; these bytes are counted and given up so that the
            // pipe keeps being read.
            dropped_ += read_fill_;
        }
        read_fill_ = 0;
    }
}

uint32_t CUsbObject::UsbConsoleRead(void* buffer, uint32_t size)
{
    if (!attached_)
        return 0;
    {
        std::unique_lock guard(ring_mutex_, std::defer_lock);
        if (!guard.try_lock_for(std::chrono::milliseconds(g_console_wait.load())))
            return 0;
        if (count_ > 0) {
            // One call copies up to the ring's end at most. With a ring of 8, position 6 and 5
            // bytes held, it gives 2 bytes, and the next call gives the other 3 from position 0.
            const size_t n = std::min({count_, size_t{size}, USB_CONSOLE_RING - read_position_});
            std::memcpy(buffer, ring_.data() + read_position_, n);
            count_ -= n;
            read_position_ = (read_position_ + n) % USB_CONSOLE_RING;
            return static_cast<uint32_t>(n);
        }
    }
    // Reached with the lock released, so a direct read of up to 50 ms does not keep the reader
    // from the ring.
    if (mode_ == WINDRIVER)
        return read_interface(static_cast<uint8_t*>(buffer), size, CONSOLE_TIMEOUT_MS);
    return 0;
}

size_t CUsbObject::ring_bytes() const
{
    std::lock_guard guard(ring_mutex_);
    return count_;
}

}  // namespace vq::cardcheck
