// A test syslog socket: binds a datagram socket in a private folder, points the event log
// at it and hands back the entries sent there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/event_log.h"

namespace vq::platform::test {

class SyslogCapture {
public:
    SyslogCapture()
    {
        char name[] = "/tmp/vq-syslog-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        folder_ = name;
        path_ = folder_ / "log";
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            std::abort();
        previous_ = event_log_socket();
        set_event_log_socket(path_);
    }
    ~SyslogCapture()
    {
        set_event_log_socket(previous_);
        ::close(fd_);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    SyslogCapture(const SyslogCapture&) = delete;
    SyslogCapture& operator=(const SyslogCapture&) = delete;

    // The next datagram, waiting at most `ms`; nothing when none came.
    std::optional<std::string> next(int ms = 2000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return std::nullopt;
        std::string data(65536, '\0');
        const ssize_t n = ::recv(fd_, data.data(), data.size(), 0);
        if (n < 0)
            return std::nullopt;
        data.resize(static_cast<size_t>(n));
        return data;
    }
    // The part after "tag[pid]: ".
    static std::string body(const std::string& datagram)
    {
        const size_t at = datagram.find("]: ");
        return at == std::string::npos ? std::string() : datagram.substr(at + 3);
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_, path_, previous_;
    int fd_ = -1;
};

}  // namespace vq::platform::test
