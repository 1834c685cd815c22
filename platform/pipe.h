// Named pipes ("\\.\PIPE\name") as Unix-domain sockets at <runtime dir>/pipes/name, the
// folder mode 0700. Message-mode pipes are SOCK_SEQPACKET sockets, so every write arrives
// as one message; byte-mode pipes are SOCK_STREAM. Both ends check the other's user with
// SO_PEERCRED: a server refuses a client of another user, a client a server of another user.
// Pipe names compare without regard to case, as on Win32.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <sys/types.h>

namespace vq::platform {

enum class PipeMode { Byte, Message };

// The socket path of a pipe name, given as "\\.\PIPE\name" or as the bare name; empty
// (ERROR_INVALID_NAME, or the runtime directory's error) when it cannot be one.
std::filesystem::path pipe_path(std::string_view name, uint32_t* error = nullptr);

// One connected end: the server's after accept, the client's after pipe_connect.
class PipeConnection {
public:
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;
    ~PipeConnection();

    PipeMode mode() const { return mode_; }
    uid_t peer_uid() const { return peer_uid_; }
    pid_t peer_pid() const { return peer_pid_; }

    // ReadFile. Message mode: one message; when it is longer than the buffer, the buffer is
    // filled, the result is ERROR_MORE_DATA and the rest of that message comes with the
    // next reads. Byte mode: what has arrived, up to size bytes. ERROR_BROKEN_PIPE once the
    // other end has closed and nothing is left; ERROR_TIMEOUT when nothing came in time.
    uint32_t read(void* buffer, uint32_t size, uint32_t* bytes_read, uint32_t timeout_ms = 0xFFFFFFFF);
    // WriteFile: all the bytes (one message in message mode; an empty write sends nothing;
    // a message larger than the socket's buffer, about 200 KiB, is ERROR_INVALID_PARAMETER).
    // ERROR_NO_DATA when the other end has closed. With a timeout, ERROR_TIMEOUT when the
    // other end has not taken it in time (in message mode nothing of it is sent then).
    uint32_t write(const void* data, uint32_t size, uint32_t* bytes_written = nullptr,
                   uint32_t timeout_ms = 0xFFFFFFFF);
    // TransactNamedPipe: writes one message and reads the answer.
    uint32_t transact(const void* request, uint32_t request_size, void* answer, uint32_t answer_size,
                      uint32_t* bytes_read, uint32_t timeout_ms = 0xFFFFFFFF);

private:
    friend class PipeServer;
    friend std::unique_ptr<PipeConnection> pipe_connect(std::string_view, uint32_t, uint32_t*);
    PipeConnection(int fd, PipeMode mode, uid_t uid, pid_t pid);

    int fd_;
    PipeMode mode_;
    uid_t peer_uid_;
    pid_t peer_pid_;
    // The unread rest of a message longer than the reader's buffer.
    std::unique_ptr<uint8_t[]> rest_;
    uint32_t rest_size_ = 0;
    uint32_t rest_pos_ = 0;
};

// The server end of one pipe name: CreateNamedPipe and ConnectNamedPipe. Each accept gives
// one connected instance, as many as clients come. One server per name: a second one, in
// any process, fails with ERROR_PIPE_BUSY while the first lives.
class PipeServer {
public:
    static std::unique_ptr<PipeServer> create(std::string_view name, PipeMode mode, uint32_t* error = nullptr);
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    ~PipeServer();

    // Waits for the next client of this user (others are refused and the wait goes on).
    // Null with ERROR_TIMEOUT when none came in time.
    std::unique_ptr<PipeConnection> accept(uint32_t timeout_ms, uint32_t* error = nullptr);

    const std::filesystem::path& path() const { return path_; }
    PipeMode mode() const { return mode_; }

private:
    PipeServer(std::filesystem::path path, int listen_fd, int lock_fd, PipeMode mode);

    std::filesystem::path path_;
    int listen_fd_;
    int lock_fd_;
    PipeMode mode_;
};

// CreateFile on a pipe, with WaitNamedPipe's wait: the mode is the server's.
// ERROR_FILE_NOT_FOUND when no server has the name, ERROR_SEM_TIMEOUT when the server's
// queue stayed full for the time-out, ERROR_ACCESS_DENIED for a server of another user.
std::unique_ptr<PipeConnection> pipe_connect(std::string_view name, uint32_t timeout_ms, uint32_t* error = nullptr);

// CallNamedPipe: connect, write the request, read one answer, close.
uint32_t call_named_pipe(std::string_view name, const void* request, uint32_t request_size, void* answer,
                         uint32_t answer_size, uint32_t* bytes_read, uint32_t timeout_ms);

}  // namespace vq::platform
