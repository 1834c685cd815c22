/*
 * Resolves a port name to a device path, opens and locks it, sets the line, and then moves bytes
 * through a descriptor that never blocks. Resolution comes first and touches only the registry, so
 * a bad name fails before a device is opened. The lock is taken before the settings are changed,
 * so a refused caller leaves the current holder's line alone. A SerialPort exists only once each
 * step has passed, and it owns the descriptor from then on.
 */
#include "platform/serial.h"

#include "platform/registry.h"
#include "platform/system_error.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vq::platform {

namespace {

// Empty stands for a missing key, a missing value and a value of another type alike; the caller
// then falls back to the default device.
std::string registered_path(const std::string& name)
{
    RegKey key;
    if (reg_open_key(HKEY_LOCAL_MACHINE, SERIAL_PORTS_KEY, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::vector<uint8_t> data;
    uint32_t type = 0;
    std::string path;
    if (reg_query_value(key, name, &type, &data) == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        path.assign(data.begin(), data.end());
        // The stored bytes may carry their terminating NUL; left in, it would become part of the
        // string's length, so the path ends at the first one.
        path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
    }
    reg_close_key(key);
    return path;
}

// On failure errno is still that of the termios call, which open() turns into its error code.
bool configure(int fd)
{
    termios line{};
    if (::tcgetattr(fd, &line) != 0)
        return false;
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B2400);
    ::cfsetospeed(&line, B2400);
    line.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem's carrier line, so a cable without it still works.
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    line.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero a read asks for no minimum count and starts no timer, so it returns at
    // once even when nothing has come.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &line) != 0)
        return false;
    // Pseudo-terminals have no modem lines: refusing them is no fault of the port.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
    return true;
}

}  // namespace

std::string serial_port_path(std::string_view name, uint32_t* error)
{
    if (error)
        *error = ERROR_SUCCESS;
    if (!name.empty() && name.front() == '/')
        return std::string(name);
    std::string upper;
    for (char c : name)
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    // One digit from 1 to 8 is accepted, so "COM9" and "COM10" are invalid names. The device
    // number counts from zero: "com3" becomes "COM3" and, unregistered, "/dev/ttyS2".
    if (upper.size() == 4 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' && upper[3] <= '8') {
        std::string path = registered_path(upper);
        if (path.empty())
            path = "/dev/ttyS" + std::to_string(upper[3] - '1');
        return path;
    }
    if (error)
        *error = ERROR_INVALID_NAME;
    return {};
}

SerialPort::SerialPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

// Closing the descriptor also gives up the flock, which lets the next open succeed.
SerialPort::~SerialPort()
{
    ::close(fd_);
}

std::unique_ptr<SerialPort> SerialPort::open(std::string_view name, uint32_t* error, SerialStep* step)
{
    auto fail = [&](uint32_t code, SerialStep where) {
        if (error)
            *error = code;
        if (step)
            *step = where;
        return nullptr;
    };
    uint32_t code = ERROR_SUCCESS;
    std::string path = serial_port_path(name, &code);
    if (path.empty())
        return fail(code, SerialStep::Open);
    // O_NONBLOCK keeps the open from waiting for carrier, O_NOCTTY keeps the port from becoming
    // the controlling terminal, and O_CLOEXEC keeps the descriptor and its lock out of programs
    // started later.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(win32_error_from_errno(errno), SerialStep::Open);
    // Unshared, as a COM port is: one handle at a time, in any process.
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
        const int why = errno;
        ::close(fd);
        return fail(why == EWOULDBLOCK ? ERROR_ACCESS_DENIED : win32_error_from_errno(why), SerialStep::Open);
    }
    if (!configure(fd)) {
        const int why = errno;
        ::close(fd);
        return fail(win32_error_from_errno(why), SerialStep::Configure);
    }
    ::tcflush(fd, TCIOFLUSH);
    if (error)
        *error = ERROR_SUCCESS;
    return std::unique_ptr<SerialPort>(new SerialPort(fd, std::move(path)));
}

uint32_t SerialPort::read(void* buffer, uint32_t size, uint32_t* error)
{
    if (error)
        *error = ERROR_SUCCESS;
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0)
        return static_cast<uint32_t>(n);
    // Nothing waiting and an interrupted call are no errors here: both answer 0 with *error at
    // ERROR_SUCCESS.
    if (errno != EAGAIN && errno != EINTR && error)
        *error = win32_error_from_errno(errno);
    return 0;
}

uint32_t SerialPort::write(const void* data, uint32_t size, uint32_t* bytes_written)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole buffer. At 2400 baud and ten bits a byte, 240 bytes need about
    // 1000 ms and are allowed 3400.
    const auto deadline = Clock::now() + std::chrono::milliseconds(10LL * size + 1000);
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    uint32_t result = ERROR_SUCCESS;
    while (done < size) {
        const ssize_t n = ::write(fd_, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            result = win32_error_from_errno(errno);
            break;
        }
        // Reached when the driver's buffer is full or the call was interrupted. The wait is for
        // the time remaining, so repeated short writes cannot stretch the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result = ERROR_TIMEOUT;
            break;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    // Set on failure too, so the caller learns how much the port accepted before the error.
    if (bytes_written)
        *bytes_written = done;
    return result;
}

void SerialPort::purge()
{
    ::tcflush(fd_, TCIOFLUSH);
}

}  // namespace vq::platform
