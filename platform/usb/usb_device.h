// USB interfaces opened by name, in place of the USB driver library: control transfers on
// the default pipe, transfers on the other pipes, cancel. Which back end serves a name
// ("BirchmontUSB0") is set in the registry store under Devices\<name> as for the other
// devices: Backend "usb" (libusb; Path "bus-port" such as "1-4" pins one interface, else the
// n-th matching interface in enumeration order, n the name's number) or a registered
// simulated back end ("sim"). A name that is not configured does not open.
#pragma once

#include "platform/device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vq::platform {

// Results of a USB transfer.
enum class UsbStatus : uint32_t { Success = 0, Timeout, Stall, NoDevice, Aborted, Overflow, InvalidParameter, IoError };

// The text of a status, as the driver library's status texts read.
const char* usb_status_text(UsbStatus status);

// The 8-byte setup packet of a control transfer.
struct UsbSetup {
    uint8_t request_type = 0;  // bit 7: device to host
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

struct UsbIds {
    uint16_t vendor = 0;
    uint16_t product = 0;
};

// What a back end does for one open interface. Transfers may run on several threads at
// once (the output blocks on one, commands on another); cancel() from any thread ends the
// transfers in progress with Aborted.
class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    virtual UsbIds ids() const = 0;
    // data.size() is the setup's length; *transferred the bytes moved. timeout 0: none.
    virtual UsbStatus control(const UsbSetup& setup, std::span<uint8_t> data, uint32_t timeout_ms,
                              uint32_t* transferred) = 0;
    // Pipe = endpoint address (bit 7: in). Bulk or interrupt as the endpoint is.
    virtual UsbStatus transfer(uint8_t pipe, std::span<uint8_t> data, uint32_t timeout_ms, uint32_t* transferred) = 0;
    virtual void cancel() = 0;
};

struct UsbBackendInfo {
    // Opens an interface for a configured name; `matches` are the vendor/product pairs the
    // caller takes. Null with a message on failure.
    std::function<std::unique_ptr<UsbBackend>(const DeviceConfig&, std::span<const UsbIds> matches,
                                              std::string* message)>
        open;
    bool simulated = false;
};

// Registers (or replaces) a back end by name for the whole process ("usb" is built in).
void register_usb_backend(const std::string& name, UsbBackendInfo info);

class UsbDevice {
public:
    // Opens the interface configured for `name`, of one of `matches`. Null with a message
    // (naming the registry key) when it is not configured or no such interface is there.
    static std::unique_ptr<UsbDevice> open(std::string_view name, std::span<const UsbIds> matches,
                                           std::string* message);

    UsbIds ids() const { return backend_->ids(); }
    const std::string& name() const { return name_; }
    // A control transfer on the default pipe.
    UsbStatus transfer_default_pipe(const UsbSetup& setup, std::span<uint8_t> data, uint32_t timeout_ms,
                                    uint32_t* transferred = nullptr);
    UsbStatus transfer(uint8_t pipe, std::span<uint8_t> data, uint32_t timeout_ms, uint32_t* transferred = nullptr);
    void cancel() { backend_->cancel(); }

    UsbDevice(std::string name, std::unique_ptr<UsbBackend> backend)
        : name_(std::move(name)), backend_(std::move(backend))
    {
    }

private:
    std::string name_;
    std::unique_ptr<UsbBackend> backend_;
};

// The "usb" back end over libusb-1.0.
std::unique_ptr<UsbBackend> open_libusb(const DeviceConfig& config, std::span<const UsbIds> matches,
                                        std::string* message);

}  // namespace vq::platform
