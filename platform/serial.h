// Serial ports ("COM1".."COM8", or a device path beginning with "/") over termios, set up
// as the platesetter's line wants it: raw 2400 baud 8N1, no flow control, DTR and RTS
// off. Reads return at once with what has arrived; writes give up after a time-out of
// 10 ms per byte plus 1000 ms.
// "COMn" names a path by the value "COMn" of HKEY_LOCAL_MACHINE\SOFTWARE\Veltrane
// Quenbry\Serial Ports, by default /dev/ttyS<n-1>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vq::platform {

inline constexpr const char* SERIAL_PORTS_KEY = "SOFTWARE\\Veltrane Quenbry\\Serial Ports";

// The device path of a port name; empty (ERROR_INVALID_NAME) when it names no port.
std::string serial_port_path(std::string_view name, uint32_t* error = nullptr);

// Where an open failed: the port itself, or its line settings.
enum class SerialStep { Open, Configure };

class SerialPort {
public:
    // Opens the port for reading and writing, unshared (a port another process or handle
    // holds gives ERROR_ACCESS_DENIED, a missing one ERROR_FILE_NOT_FOUND), sets the line
    // and purges both directions. Null with *error and *step set on failure.
    static std::unique_ptr<SerialPort> open(std::string_view name, uint32_t* error = nullptr,
                                            SerialStep* step = nullptr);
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    // What has arrived, up to `size` bytes, without waiting; 0 when nothing has.
    uint32_t read(void* buffer, uint32_t size, uint32_t* error = nullptr);
    // All the bytes, or an error (ERROR_TIMEOUT when the line did not take them in time).
    uint32_t write(const void* data, uint32_t size, uint32_t* bytes_written = nullptr);
    // Drops what waits in both directions.
    void purge();

    const std::string& path() const { return path_; }

private:
    SerialPort(int fd, std::string path);
    int fd_;
    std::string path_;
};

}  // namespace vq::platform
