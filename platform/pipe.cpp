#include "platform/pipe.h"

#include "platform/ascii.h"
#include "platform/debug_output.h"
#include "platform/runtime_dir.h"
#include "platform/sync.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vq::platform {

namespace {

// Milliseconds left before a deadline, as poll takes them (-1: for ever).
int poll_timeout(std::chrono::steady_clock::time_point deadline, bool forever)
{
    if (forever)
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

std::chrono::steady_clock::time_point deadline_after(uint32_t timeout_ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms == INFINITE ? 0 : timeout_ms);
}

bool fill_address(const std::filesystem::path& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const std::string& s = path.native();
    if (s.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, s.data(), s.size());
    return true;
}

bool peer_credentials(int fd, ucred* cred)
{
    socklen_t length = sizeof *cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &length) == 0 && length == sizeof *cred;
}

}  // namespace

std::filesystem::path pipe_path(std::string_view name, uint32_t* error)
{
    // "\\.\pipe\" is the local machine's pipe namespace; other machines are not reached.
    if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') {
        if (name.size() < 9 || name[2] != '.' || name[3] != '\\' || !equal_no_case(name.substr(4, 5), "pipe\\"))
            return set_error<std::filesystem::path>(error, ERROR_INVALID_NAME);
        name.remove_prefix(9);
    }
    if (name.empty())
        return set_error<std::filesystem::path>(error, ERROR_INVALID_NAME);
    static const char hex[] = "0123456789ABCDEF";
    std::string file;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c < 0x20 || c == 0x7F || c == '/' || c == '%' || c == '\\' || (i == 0 && c == '.')) {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 15];
        } else {
            file += static_cast<char>(c);
        }
    }
    uint32_t code = ERROR_SUCCESS;
    std::filesystem::path dir = runtime_subdir("pipes", &code);
    if (dir.empty())
        return set_error<std::filesystem::path>(error, code);
    std::filesystem::path path = dir / file;
    sockaddr_un address;
    if (file.size() > 200 || !fill_address(path, &address))
        return set_error<std::filesystem::path>(error, ERROR_INVALID_NAME);
    return set_error(error, ERROR_SUCCESS, path);
}

PipeConnection::PipeConnection(int fd, PipeMode mode, uid_t uid, pid_t pid)
    : fd_(fd), mode_(mode), peer_uid_(uid), peer_pid_(pid)
{
}

PipeConnection::~PipeConnection()
{
    ::close(fd_);
}

uint32_t PipeConnection::read(void* buffer, uint32_t size, uint32_t* bytes_read, uint32_t timeout_ms)
{
    uint32_t dummy;
    if (!bytes_read)
        bytes_read = &dummy;
    *bytes_read = 0;
    if (!buffer && size > 0)
        return ERROR_INVALID_PARAMETER;
    auto* out = static_cast<uint8_t*>(buffer);

    if (rest_size_ > 0) {
        uint32_t n = std::min(size, rest_size_ - rest_pos_);
        if (n > 0)  // a read of no bytes may come without a buffer
            std::memcpy(out, rest_.get() + rest_pos_, n);
        rest_pos_ += n;
        *bytes_read = n;
        if (rest_pos_ < rest_size_)
            return ERROR_MORE_DATA;
        rest_.reset();
        rest_size_ = rest_pos_ = 0;
        return ERROR_SUCCESS;
    }

    const bool forever = timeout_ms == INFINITE;
    const auto deadline = deadline_after(timeout_ms);
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, poll_timeout(deadline, forever));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return win32_error_from_errno(errno);
        if (r == 0)
            return ERROR_TIMEOUT;
        break;
    }

    if (mode_ == PipeMode::Byte) {
        ssize_t n;
        do
            n = ::recv(fd_, out, size, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return errno == ECONNRESET ? ERROR_BROKEN_PIPE : win32_error_from_errno(errno);
        if (n == 0 && size > 0)
            return ERROR_BROKEN_PIPE;
        *bytes_read = static_cast<uint32_t>(n);
        return ERROR_SUCCESS;
    }

    // The whole length of the next message, whatever the buffer holds.
    ssize_t length;
    do
        length = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    while (length < 0 && errno == EINTR);
    if (length < 0)
        return errno == ECONNRESET ? ERROR_BROKEN_PIPE : win32_error_from_errno(errno);
    if (length == 0)
        return ERROR_BROKEN_PIPE;  // no empty messages are ever sent, so this is the end
    const auto total = static_cast<uint32_t>(length);
    if (total <= size) {
        ssize_t n = ::recv(fd_, out, size, 0);
        if (n < 0)
            return win32_error_from_errno(errno);
        *bytes_read = static_cast<uint32_t>(n);
        return ERROR_SUCCESS;
    }
    rest_.reset(new uint8_t[total]);
    ssize_t n = ::recv(fd_, rest_.get(), total, 0);
    if (n < 0) {
        rest_.reset();
        return win32_error_from_errno(errno);
    }
    rest_size_ = static_cast<uint32_t>(n);
    rest_pos_ = std::min(size, rest_size_);
    if (size > 0)
        std::memcpy(out, rest_.get(), rest_pos_);
    *bytes_read = rest_pos_;
    return ERROR_MORE_DATA;
}

uint32_t PipeConnection::write(const void* data, uint32_t size, uint32_t* bytes_written, uint32_t timeout_ms)
{
    uint32_t dummy;
    if (!bytes_written)
        bytes_written = &dummy;
    *bytes_written = 0;
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    const auto* in = static_cast<const uint8_t*>(data);
    const bool forever = timeout_ms == INFINITE;
    const auto deadline = deadline_after(timeout_ms);
    uint32_t done = 0;
    while (done < size) {
        ssize_t n = ::send(fd_, in + done, size - done, MSG_NOSIGNAL | (forever ? 0 : MSG_DONTWAIT));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !forever) {
            const int left = poll_timeout(deadline, false);
            pollfd p{fd_, POLLOUT, 0};
            const int r = left > 0 ? ::poll(&p, 1, left) : 0;
            if (r == 0)
                return ERROR_TIMEOUT;
            if (r < 0 && errno != EINTR)
                return win32_error_from_errno(errno);
            continue;
        }
        if (n < 0) {
            if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
                return ERROR_NO_DATA;
            if (errno == EMSGSIZE)
                return ERROR_INVALID_PARAMETER;
            return win32_error_from_errno(errno);
        }
        done += static_cast<uint32_t>(n);
        *bytes_written = done;
    }
    return ERROR_SUCCESS;
}

uint32_t PipeConnection::transact(const void* request, uint32_t request_size, void* answer, uint32_t answer_size,
                                  uint32_t* bytes_read, uint32_t timeout_ms)
{
    if (bytes_read)
        *bytes_read = 0;
    if (mode_ != PipeMode::Message)
        return ERROR_BAD_PIPE;
    if (rest_size_ > 0)
        return ERROR_PIPE_BUSY;
    if (uint32_t r = write(request, request_size); r != ERROR_SUCCESS)
        return r;
    return read(answer, answer_size, bytes_read, timeout_ms);
}

PipeServer::PipeServer(std::filesystem::path path, int listen_fd, int lock_fd, PipeMode mode)
    : path_(std::move(path)), listen_fd_(listen_fd), lock_fd_(lock_fd), mode_(mode)
{
}

PipeServer::~PipeServer()
{
    ::unlink(path_.c_str());
    ::close(listen_fd_);
    ::close(lock_fd_);
}

std::unique_ptr<PipeServer> PipeServer::create(std::string_view name, PipeMode mode, uint32_t* error)
{
    using Result = std::unique_ptr<PipeServer>;
    uint32_t code = ERROR_SUCCESS;
    std::filesystem::path path = pipe_path(name, &code);
    if (path.empty())
        return set_error<Result>(error, code);

    // The lock file says who serves the name; whoever holds it may replace a socket file
    // that a server which died left behind.
    std::string lock_path = path.native() + ".lock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd < 0)
        return set_error<Result>(error, win32_error_from_errno(errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(lock_fd);
        return set_error<Result>(error, e == EWOULDBLOCK ? ERROR_PIPE_BUSY : win32_error_from_errno(e));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        int e = errno;
        ::close(lock_fd);
        return set_error<Result>(error, win32_error_from_errno(e));
    }

    int type = mode == PipeMode::Message ? SOCK_SEQPACKET : SOCK_STREAM;
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    fill_address(path, &address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        int e = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
        ::close(lock_fd);
        return set_error<Result>(error, win32_error_from_errno(e));
    }
    return set_error(error, ERROR_SUCCESS, Result(new PipeServer(path, fd, lock_fd, mode)));
}

std::unique_ptr<PipeConnection> PipeServer::accept(uint32_t timeout_ms, uint32_t* error)
{
    using Result = std::unique_ptr<PipeConnection>;
    const bool forever = timeout_ms == INFINITE;
    const auto deadline = deadline_after(timeout_ms);
    for (;;) {
        pollfd p{listen_fd_, POLLIN, 0};
        int r = ::poll(&p, 1, poll_timeout(deadline, forever));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return set_error<Result>(error, win32_error_from_errno(errno));
        if (r == 0)
            return set_error<Result>(error, ERROR_TIMEOUT);
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            return set_error<Result>(error, win32_error_from_errno(errno));
        }
        ucred cred{};
        if (!peer_credentials(fd, &cred) || cred.uid != ::geteuid()) {
            debug_printf("pipe %s: refused a client of user %u (process %d)\n", path_.c_str(),
                         static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
            ::close(fd);
            continue;
        }
        return set_error(error, ERROR_SUCCESS, Result(new PipeConnection(fd, mode_, cred.uid, cred.pid)));
    }
}

std::unique_ptr<PipeConnection> pipe_connect(std::string_view name, uint32_t timeout_ms, uint32_t* error)
{
    using Result = std::unique_ptr<PipeConnection>;
    uint32_t code = ERROR_SUCCESS;
    std::filesystem::path path = pipe_path(name, &code);
    if (path.empty())
        return set_error<Result>(error, code);
    sockaddr_un address;
    fill_address(path, &address);

    const bool forever = timeout_ms == INFINITE;
    const auto deadline = deadline_after(timeout_ms);
    PipeMode mode = PipeMode::Message;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int type = mode == PipeMode::Message ? SOCK_SEQPACKET : SOCK_STREAM;
        int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return set_error<Result>(error, win32_error_from_errno(errno));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ucred cred{};
            int flags = ::fcntl(fd, F_GETFL);
            if (!peer_credentials(fd, &cred) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                ::close(fd);
                return set_error<Result>(error, ERROR_GEN_FAILURE);
            }
            if (cred.uid != ::geteuid()) {
                ::close(fd);
                return set_error<Result>(error, ERROR_ACCESS_DENIED);
            }
            return set_error(error, ERROR_SUCCESS, Result(new PipeConnection(fd, mode, cred.uid, cred.pid)));
        }
        int e = errno;
        ::close(fd);
        if (e == EPROTOTYPE && mode == PipeMode::Message) {
            mode = PipeMode::Byte;  // the server made a byte-mode pipe
            continue;
        }
        if (e == ENOENT || e == ECONNREFUSED)
            return set_error<Result>(error, ERROR_FILE_NOT_FOUND);
        if (e != EAGAIN)
            return set_error<Result>(error, win32_error_from_errno(e));
        // Every place in the server's queue is taken: wait as WaitNamedPipe does.
        if (!forever && std::chrono::steady_clock::now() >= deadline)
            return set_error<Result>(error, timeout_ms == 0 ? ERROR_PIPE_BUSY : ERROR_SEM_TIMEOUT);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

uint32_t call_named_pipe(std::string_view name, const void* request, uint32_t request_size, void* answer,
                         uint32_t answer_size, uint32_t* bytes_read, uint32_t timeout_ms)
{
    if (bytes_read)
        *bytes_read = 0;
    uint32_t code = ERROR_SUCCESS;
    auto connection = pipe_connect(name, timeout_ms, &code);
    if (!connection)
        return code;
    if (connection->mode() == PipeMode::Message)
        return connection->transact(request, request_size, answer, answer_size, bytes_read);
    if (uint32_t r = connection->write(request, request_size); r != ERROR_SUCCESS)
        return r;
    return connection->read(answer, answer_size, bytes_read);
}

}  // namespace vq::platform
