// CUsbObject: one USB interface through either driver family of the device-access
// library's USB layer (the match-table family first for interface 0, then the own driver;
// interface n > 0 is own-driver interface n - 1), with a reader thread that gathers the
// interface's debug console into a ring for the view's timer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq::platform {
class UsbDevice;
}
namespace vq::cardport {
struct DvDevice;
}

namespace vq::cardcheck {

inline constexpr size_t USB_READ_BUFFER = 4096;
inline constexpr size_t USB_CONSOLE_RING = 524288;
inline constexpr uint32_t USB_JUNGO_TIMEOUT_STATUS = 0x20000015;

// The error texts of the USB object (string table 32870-32877).
inline constexpr const char* USB_NO_DEVICE = "No device found.\nCheck that the device is connected and restart cardcheck().\n";
inline constexpr const char* USB_ATTACH_FAIL = "Attach Fail\n";
inline constexpr const char* USB_NO_MEMORY = "Failed allocating memory\n";
inline constexpr const char* USB_JUNGO_NOT_LOADED = "JungoUSB driver is not loaded\n";
inline constexpr const char* USB_DV_NOT_LOADED = "DvUsb driver is not loaded.\n";

// Whether a family's back end can be initialised: an interface of it is set up in the
// device map (the match-table family: "BirchmontUSB0"; the own driver: any of 0..9).
bool jungo_backend_ready();
bool dv_backend_ready();

class CUsbObject {
public:
    enum Mode { NONE = 0, WINDRIVER = 1, OWN_DRIVER = 2 };

    CUsbObject(int interface_number, bool with_reader);
    ~CUsbObject();
    CUsbObject(const CUsbObject&) = delete;
    CUsbObject& operator=(const CUsbObject&) = delete;

    bool attached() const { return attached_; }
    int mode() const { return mode_; }
    const std::string& error_text() const { return error_text_; }
    uint32_t error() const { return error_; }
    // Whether the match-table family's back end was there.
    bool windriver_present() const { return windriver_present_; }
    // The attached device's name (match-table family) or description (own driver).
    const std::string& device_name() const { return name_; }
    // Its firmware version byte (major in the high nibble); 0 when it cannot be read.
    uint8_t firmware_version();

    std::string GetSessionName() const;
    int UsbConsoleWrite(const void* bytes, uint32_t count);
    uint32_t UsbConsoleRead(void* buffer, uint32_t size);

    // The reader's wait for the ring's mutex, and the console read's (tests lower them).
    static void set_mutex_waits(std::chrono::milliseconds reader, std::chrono::milliseconds console);
    // Holding the ring's mutex from outside (tests of the reader's rule).
    std::timed_mutex& ring_mutex() { return ring_mutex_; }
    size_t ring_bytes() const;
    // Bytes read while the ring's mutex could not be had in time.
    size_t dropped_bytes() const { return dropped_; }

private:
    bool attach_windriver();
    bool attach_own(uint32_t index);
    void reader();
    uint32_t read_interface(uint8_t* buffer, uint32_t size, uint32_t timeout_ms);

    std::unique_ptr<cardport::DvDevice> dv_;
    std::unique_ptr<platform::UsbDevice> jungo_;
    std::string name_;
    bool attached_ = false;
    int mode_ = NONE;
    bool windriver_present_ = false;
    uint32_t error_ = 0;
    std::string error_text_;

    std::atomic<bool> stop_{false};
    mutable std::timed_mutex ring_mutex_;
    std::thread reader_;
    std::vector<uint8_t> read_buffer_, ring_;
    size_t read_fill_ = 0;
    std::atomic<size_t> dropped_{0};
    size_t count_ = 0, read_position_ = 0, write_position_ = 0;
};

}  // namespace vq::cardcheck
