// The "usb" back end: one libusb context per open interface; every transfer runs
// asynchronously so that cancel() can end it (libusb_cancel_transfer), and waits for its
// own completion only.
#include "platform/usb/usb_device.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

namespace vq::platform {

namespace {

// Translates how a submitted transfer ended. LIBUSB_TRANSFER_ERROR falls under the default.
UsbStatus status_of(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return UsbStatus::Success;
    case LIBUSB_TRANSFER_TIMED_OUT: return UsbStatus::Timeout;
    case LIBUSB_TRANSFER_STALL: return UsbStatus::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE: return UsbStatus::NoDevice;
    case LIBUSB_TRANSFER_CANCELLED: return UsbStatus::Aborted;
    case LIBUSB_TRANSFER_OVERFLOW: return UsbStatus::Overflow;
    default: return UsbStatus::IoError;
    }
}

// Translates a refused submit, where no transfer ran. Errors without a status of their own, such
// as lack of memory, become IoError.
UsbStatus status_of_error(int error)
{
    switch (error) {
    case LIBUSB_ERROR_TIMEOUT: return UsbStatus::Timeout;
    case LIBUSB_ERROR_PIPE: return UsbStatus::Stall;
    case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::NoDevice;
    case LIBUSB_ERROR_OVERFLOW: return UsbStatus::Overflow;
    case LIBUSB_ERROR_INVALID_PARAM: return UsbStatus::InvalidParameter;
    default: return UsbStatus::IoError;
    }
}

// "bus-port", such as "1-4" or "3-1.2".
std::string location(libusb_device* device)
{
    // USB allows at most seven ports between the root and a device, so eight entries are enough.
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string text = std::to_string(libusb_get_bus_number(device));
    // Bus 3 with ports 1 and 2 gives "3-1.2". With no ports, or an error from libusb, only the bus
    // number is left. The result is compared with the configured Path character by character.
    for (int i = 0; i < n; ++i) {
        text += i ? '.' : '-';
        text += std::to_string(ports[i]);
    }
    return text;
}

// Owns the context and the handle, with interface 0 claimed. control() and transfer() each prepare
// a libusb transfer and block in run(); lock_ guards running_, through which cancel() finds them.
class LibusbInterface : public UsbBackend {
public:
    LibusbInterface(libusb_context* context, libusb_device_handle* handle, UsbIds ids)
        : context_(context), handle_(handle), ids_(ids)
    {
    }
    ~LibusbInterface() override
    {
        // Release, close, exit: each step needs what the next one frees. No transfer may still be
        // running, since run() uses the context.
        libusb_release_interface(handle_, 0);
        libusb_close(handle_);
        libusb_exit(context_);
    }

    UsbIds ids() const override { return ids_; }

    UsbStatus control(const UsbSetup& setup, std::span<uint8_t> data, uint32_t timeout_ms,
                      uint32_t* transferred) override
    {
        // libusb wants the setup packet and the data in one block, hence the copy. The length
        // field has 16 bits; UsbDevice turns away longer data before this is called.
        std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + data.size());
        libusb_fill_control_setup(buffer.data(), setup.request_type, setup.request, setup.value, setup.index,
                                  static_cast<uint16_t>(data.size()));
        const bool in = setup.request_type & LIBUSB_ENDPOINT_IN;
        if (!in)
            std::copy(data.begin(), data.end(), buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (!t)
            return UsbStatus::IoError;
        libusb_fill_control_transfer(t, handle_, buffer.data(), on_done, nullptr, timeout_ms);
        const UsbStatus status = run(t, transferred);
        // actual_length does not count the setup packet. The copy is made whatever the status, so
        // data that arrived before a time-out still reaches the caller.
        if (in)
            std::copy_n(buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE, std::min<size_t>(*transferred, data.size()),
                        data.begin());
        libusb_free_transfer(t);
        return status;
    }

    UsbStatus transfer(uint8_t pipe, std::span<uint8_t> data, uint32_t timeout_ms, uint32_t* transferred) override
    {
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (!t)
            return UsbStatus::IoError;
        // libusb works on the caller's memory directly. That holds because run() does not return
        // while the transfer is pending.
        libusb_fill_bulk_transfer(t, handle_, pipe, data.data(), static_cast<int>(data.size()), on_done, nullptr,
                                  timeout_ms);
        const UsbStatus status = run(t, transferred);
        libusb_free_transfer(t);
        return status;
    }

    // Ends the transfers running now; a caller that races a submit cancels again.
    void cancel() override
    {
        // The lock keeps each transfer in the set from being freed during the loop, as run() must
        // take it to remove one. This only asks for the cancel; the thread in run() sees the end
        // and returns the status.
        std::lock_guard guard(lock_);
        for (libusb_transfer* t : running_)
            libusb_cancel_transfer(t);
    }

private:
    static void LIBUSB_CALL on_done(libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }

    // Submits t, waits for its completion and leaves freeing it to the caller. Several threads may
    // be in here at once, each with its own flag.
    UsbStatus run(libusb_transfer* t, uint32_t* transferred)
    {
        *transferred = 0;
        int done = 0;
        // Replaces the null user data given when the transfer was filled, so on_done sets the flag
        // of this very call.
        t->user_data = &done;
        {
            // Submit and insert happen under one lock, so cancel() cannot run between them and
            // miss a transfer already under way. A refused submit is never inserted and gets no
            // callback.
            std::lock_guard guard(lock_);
            if (const int r = libusb_submit_transfer(t); r != 0)
                return status_of_error(r);
            running_.insert(t);
        }
        // Any thread handling events on this context may complete any transfer, so this one may be
        // finished by another thread. Passing the flag to libusb lets the wait end in that case
        // too.
        while (!done)
            if (libusb_handle_events_completed(context_, &done) < 0 && !done) {
                // Returning at once is no option: libusb would still hold the buffer and the
                // address of done, which lives on this stack.
                libusb_cancel_transfer(t);
                // The cancel completes the transfer; wait for that before it is freed.
                while (!done)
                    libusb_handle_events_completed(context_, &done);
            }
        {
            // Must come before the caller frees t, or cancel() could reach a freed transfer.
            std::lock_guard guard(lock_);
            running_.erase(t);
        }
        *transferred = static_cast<uint32_t>(t->actual_length);
        return status_of(t->status);
    }

    libusb_context* context_;
    libusb_device_handle* handle_;
    UsbIds ids_;
    std::mutex lock_;
    std::set<libusb_transfer*> running_;
};

}  // namespace

// Each failure undoes the steps before it and returns null with *message set, so message must not
// be null.
std::unique_ptr<UsbBackend> open_libusb(const DeviceConfig& config, std::span<const UsbIds> matches,
                                        std::string* message)
{
    libusb_context* context = nullptr;
    if (const int r = libusb_init(&context); r != 0) {
        *message = "device " + config.name + ": libusb cannot start: " + libusb_strerror(r);
        return nullptr;
    }
    // The name's number picks the n-th matching interface when no Path pins one.
    size_t wanted = 0;
    // For "BirchmontUSB12" the digits give 1 * 10 + 2 = 12, the thirteenth match as counting
    // starts at 0. A name without digits gives 0.
    for (size_t i = config.name.find_last_not_of("0123456789") + 1; i < config.name.size(); ++i)
        wanted = wanted * 10 + static_cast<size_t>(config.name[i] - '0');
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device* chosen = nullptr;
    UsbIds ids;
    size_t seen = 0;
    // A failed listing gives a negative count; the loop is then skipped and the result is "not
    // found".
    for (ssize_t i = 0; i < count && !chosen; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != 0)
            continue;
        const bool match = std::any_of(matches.begin(), matches.end(), [&](const UsbIds& m) {
            return m.vendor == d.idVendor && m.product == d.idProduct;
        });
        if (!match)
            continue;
        // seen goes up only for matching devices and only without a Path. With wanted 1, the first
        // match compares 0 and is passed over, the second compares 1 and is chosen.
        if (config.path.empty() ? seen++ == wanted : location(list[i]) == config.path) {
            chosen = list[i];
            ids = {d.idVendor, d.idProduct};
        }
    }
    libusb_device_handle* handle = nullptr;
    int r = chosen ? libusb_open(chosen, &handle) : LIBUSB_ERROR_NOT_FOUND;
    // Must follow the open: freeing the list drops its device references, while an open handle
    // keeps its own. From here on chosen is only tested for null.
    libusb_free_device_list(list, 1);
    if (r == 0) {
        // Lets libusb take the interface from a kernel driver and give it back on release. The
        // result is ignored because not every platform supports this; the claim decides.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        r = libusb_claim_interface(handle, 0);
        if (r == 0)
            r = libusb_set_interface_alt_setting(handle, 0, 0);
        if (r != 0) {
            libusb_release_interface(handle, 0);
            libusb_close(handle);
        }
    }
    if (r != 0) {
        *message = "device " + config.name + " (" + device_key_text(config.name) + "): " +
                   (chosen ? std::string("cannot open the interface: ") + libusb_strerror(r)
                           : config.path.empty() ? "no matching USB interface number " + std::to_string(wanted)
                                                 : "no matching USB interface at " + config.path);
        libusb_exit(context);
        return nullptr;
    }
    return std::make_unique<LibusbInterface>(context, handle, ids);
}

}  // namespace vq::platform
