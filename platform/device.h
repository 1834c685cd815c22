// Devices opened by name, in place of the card and SCSI drivers' device objects
// ("\\.\Birchmont0", "\\.\pers0"): I/O controls, queued writes that complete in the order
// they were queued, cancel and close. Which back end serves a name is set in the registry
// store under HKEY_LOCAL_MACHINE\SOFTWARE\Veltrane Quenbry\Devices\<name> (values Backend,
// Path, Model, FilmFolder, Faults; values on the Devices key are every device's defaults),
// read at each open. A name that is not configured does not open, so nothing is ever
// imaged into a file unless the operator chose a simulated back end. The layer knows no
// recorder: back ends register themselves by name.
#pragma once

#include "platform/sync.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vq::platform {

inline constexpr const char* DEVICES_KEY = "SOFTWARE\\Veltrane Quenbry\\Devices";

// A device's set-up as the registry store gives it.
struct DeviceConfig {
    std::string name;
    std::string backend;
    std::string path;
    std::string model;
    std::filesystem::path film_folder;  // default <data root>/film
    std::string faults;                  // one fault per line
};

// "HKEY_LOCAL_MACHINE\SOFTWARE\Veltrane Quenbry\Devices\<name>", as messages name it.
std::string device_key_text(std::string_view name);

// Reads the set-up of `name` (the device's own values over the Devices key's). False with
// a message naming the key when no back end is set for it.
bool read_device_config(std::string_view name, DeviceConfig* config, std::string* message);

// What a back end does for one open device. control() and write_queued() are never called
// at once for one device; write() runs on the device's own thread and write_dropped() on
// any, both at any time: the back end guards its own state.
class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    // DeviceIoControl. ERROR_IO_PENDING: the device holds the request and does not answer
    // (an overlapped caller sees it pending until it cancels or closes).
    virtual uint32_t control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                             uint32_t* returned) = 0;
    // A write queued by the caller, before it is carried out.
    virtual void write_queued(uint32_t /*size*/) {}
    // A queued write, carried out on the device's own thread in queue order.
    virtual uint32_t write(std::span<const uint8_t> data) = 0;
    // A queued write dropped by a cancel before it was carried out.
    virtual void write_dropped(uint32_t /*size*/) {}
    // Whether a write's error says the device was busy and did not take it.
    virtual bool busy(uint32_t /*error*/) const { return false; }
};

struct DeviceBackendInfo {
    // Opens the back end for a configured device; null with a message on failure.
    std::function<std::unique_ptr<DeviceBackend>(const DeviceConfig&, std::string* message)> open;
    // Simulated back ends are logged as such at every open.
    bool simulated = false;
};

// Registers (or replaces) the back end of that name ("sim", ...), for the whole process.
void register_device_backend(const std::string& name, DeviceBackendInfo info);

// The OVERLAPPED record of one request on a device.
struct DeviceOverlapped {
    Event event{true, false};
    // A write the device answers busy is tried again every 50 ms for this long (taken when
    // it is queued) before the writes queued behind it, so that their order holds.
    uint32_t busy_retry_ms = 0;

private:
    friend class Device;
    bool pending = false;
    uint32_t error = 0;
    uint32_t bytes = 0;
};

class Device {
public:
    // CreateFile on a device name. Null with a Win32 error and a message when the name is
    // not configured (ERROR_FILE_NOT_FOUND), its back end is unknown or refuses to open.
    static std::unique_ptr<Device> open(std::string_view name, uint32_t* error = nullptr,
                                        std::string* message = nullptr);

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    // Cancels what is still queued, waits for the write in progress, closes.
    ~Device();

    // DeviceIoControl. With an overlapped record: ERROR_SUCCESS when it completed at once,
    // ERROR_IO_PENDING when the device holds it (its event is set when cancelled), or an
    // error. Without one, a held request fails with ERROR_SEM_TIMEOUT.
    uint32_t control(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                     uint32_t* returned, DeviceOverlapped* overlapped = nullptr);
    // WriteFile, overlapped: the write is queued and pends (ERROR_IO_PENDING); it never
    // completes inside the call. The bytes must stay until it has ended.
    uint32_t write(const void* data, uint32_t size, DeviceOverlapped& overlapped);
    // GetOverlappedResult; without wait a request still running gives ERROR_IO_INCOMPLETE.
    uint32_t result(DeviceOverlapped& overlapped, uint32_t* bytes, bool wait);
    // CancelIo: queued writes not yet started and held controls end with
    // ERROR_OPERATION_ABORTED; a write in progress ends as it ends.
    uint32_t cancel();
    // Since when (steady clock, in ms) the write in progress has been answered busy and is
    // tried again; 0 while the device takes the writes.
    uint64_t busy_since_ms() const;

    const DeviceConfig& config() const;

private:
    struct Impl;
    explicit Device(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vq::platform
