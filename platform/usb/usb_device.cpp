/*
 * Opens USB devices by their configured name and passes transfers on to the back end that serves
 * them. UsbDevice::open reads the device's configuration, finds its back end in a process-wide
 * table and wraps the interface that the back end opens. Simulated back ends join through
 * register_usb_backend, which must run before a device that names them is opened. After opening,
 * transfers go straight to the back end and the table plays no further part.
 */
#include "platform/usb/usb_device.h"

#include "platform/debug_output.h"

#include <map>
#include <mutex>
#include <syslog.h>

namespace vq::platform {

namespace {

std::mutex& backends_lock()
{
    static std::mutex lock;
    return lock;
}

// Hold backends_lock() while using the table. It is built on first use, so a back end may register
// even during static initialisation. Keys are lower case.
std::map<std::string, UsbBackendInfo, std::less<>>& backends()
{
    static std::map<std::string, UsbBackendInfo, std::less<>> table{{"usb", {open_libusb, false}}};
    return table;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

const char* usb_status_text(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Success: return "Success";
    case UsbStatus::Timeout: return "Time-out expired";
    case UsbStatus::Stall: return "The device stalled the pipe";
    case UsbStatus::NoDevice: return "The device is not connected";
    case UsbStatus::Aborted: return "The transfer was cancelled";
    case UsbStatus::Overflow: return "The device sent more data than requested";
    case UsbStatus::InvalidParameter: return "Invalid parameter";
    case UsbStatus::IoError: return "Input/output error";
    }
    // Reached only by a number outside the enum. Without a default above, compilers can warn when
    // a new status has no text.
    return "Unknown status";
}

void register_usb_backend(const std::string& name, UsbBackendInfo info)
{
    std::lock_guard lock(backends_lock());
    backends()[lower(name)] = std::move(info);
}

std::unique_ptr<UsbDevice> UsbDevice::open(std::string_view name, std::span<const UsbIds> matches,
                                           std::string* message)
{
    // Stands in for a null message, so the code below and the back ends can write without
    // checking.
    std::string scratch;
    if (!message)
        message = &scratch;
    DeviceConfig config;
    if (!read_device_config(name, &config, message))
        return nullptr;
    UsbBackendInfo info;
    {
        std::lock_guard lock(backends_lock());
        auto it = backends().find(lower(config.backend));
        if (it == backends().end()) {
            *message = "device " + std::string(name) + ": back end \"" + config.backend + "\" (" +
                       device_key_text(name) + ") is not available in this program";
            return nullptr;
        }
        // Copied so that the lock is free during the open, which may be slow, and a later
        // replacement of the entry does no harm.
        info = it->second;
    }
    auto backend = info.open(config, matches, message);
    if (!backend)
        return nullptr;
    if (info.simulated) {
        // Film from a simulated interface must never pass for a real one.
        ::syslog(LOG_NOTICE, "device %s opened on the simulated back end \"%s\" (model \"%s\")", config.name.c_str(),
                 config.backend.c_str(), config.model.c_str());
        debug_printf("device %s: simulated (%s, model \"%s\")\n", config.name.c_str(), config.backend.c_str(),
                     config.model.c_str());
    }
    return std::make_unique<UsbDevice>(config.name, std::move(backend));
}

UsbStatus UsbDevice::transfer_default_pipe(const UsbSetup& setup, std::span<uint8_t> data, uint32_t timeout_ms,
                                           uint32_t* transferred)
{
    uint32_t scratch = 0;
    // The setup packet holds the length in 16 bits; 65536 bytes would be cut to 0 there.
    if (data.size() > 0xFFFF)
        return UsbStatus::InvalidParameter;
    return backend_->control(setup, data, timeout_ms, transferred ? transferred : &scratch);
}

UsbStatus UsbDevice::transfer(uint8_t pipe, std::span<uint8_t> data, uint32_t timeout_ms, uint32_t* transferred)
{
    // Back ends write the count without a null check, so they always get a place for it.
    uint32_t scratch = 0;
    return backend_->transfer(pipe, data, timeout_ms, transferred ? transferred : &scratch);
}

}  // namespace vq::platform
