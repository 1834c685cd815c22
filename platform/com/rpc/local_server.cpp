#include "platform/com/rpc/local_server.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/com/classes.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/runtime_dir.h"

extern char** environ;

namespace vq::platform::rpc {
namespace {

struct Published {
    std::mutex lock;
    std::map<uint32_t, int> entries;  // cookie -> the locked entry's descriptor
};

// Whether `path` still names the file open as `fd`.
bool names_file(const std::filesystem::path& path, int fd)
{
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
           opened.st_dev == named.st_dev;
}

Published& published()
{
    static Published p;
    return p;
}

void publish(uint32_t cookie, const CLSID& clsid, bool serving)
{
    Published& p = published();
    std::lock_guard guard(p.lock);
    if (!serving) {
        auto it = p.entries.find(cookie);
        if (it == p.entries.end())
            return;
        auto path = class_entry_path(clsid);
        if (names_file(path, it->second))
            ::unlink(path.c_str());
        ::close(it->second);
        p.entries.erase(it);
        return;
    }
    if (failed(start_listening()))
        return;
    live_class_server(clsid);  // clears a stale entry
    auto path = class_entry_path(clsid);
    if (path.empty())
        return;
    // Written and locked under a name of its own, then moved into place: a reader never
    // sees an entry that is not yet held.
    std::string staging = path.string();
    staging.append(".").append(std::to_string(::getpid())).append(".new");
    int fd = ::open(staging.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string pid = std::to_string(::getpid());
    pid.push_back('\n');
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()) ||
        ::rename(staging.c_str(), path.c_str()) != 0) {
        ::unlink(staging.c_str());
        ::close(fd);
        return;
    }
    p.entries[cookie] = fd;
}

// Starts the program without a shell; its zombie is collected by a thread of its own.
pid_t spawn_server(const std::string& program)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string embedding = "--embedding";
    char* argv[] = {const_cast<char*>(program.c_str()), embedding.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return -1;
    return pid;
}

// The program of a LocalServer32 value: a path, possibly quoted, with no arguments.
std::string server_program(std::string value)
{
    if (value.size() >= 2 && value.front() == '"') {
        auto end = value.find('"', 1);
        return end == std::string::npos ? std::string() : value.substr(1, end - 1);
    }
    return value;
}

// True with the creation's result when a server serves the class; false when none does or
// the one found is just ending, so that another is to be started.
bool reach_live_server(const CLSID& clsid, const IID& iid, void** object, HRESULT* hr)
{
    auto pid = live_class_server(clsid);
    if (!pid)
        return false;
    *hr = remote_create_instance(*pid, clsid, iid, object);
    return *hr != RPC_E_DISCONNECTED;
}

[[maybe_unused]] const bool g_installed = [] {
    set_local_server_hooks(&create_in_local_server, &publish);
    return true;
}();

}  // namespace

namespace {

// The folder of the start locks and marks, made with the one above it when missing.
std::filesystem::path starting_dir()
{
    auto dir = runtime_subdir("com/starting");
    if (dir.empty() && !runtime_subdir("com").empty())
        dir = runtime_subdir("com/starting");
    return dir;
}

std::filesystem::path start_mark_path(const CLSID& clsid)
{
    auto dir = starting_dir();
    return dir.empty() ? dir : dir / (guid_to_string(clsid) + ".byhand");
}

}  // namespace

ServerStartLock::ServerStartLock(const CLSID& clsid, std::chrono::steady_clock::time_point deadline)
{
    auto dir = starting_dir();
    if (dir.empty())
        return;
    fd_ = ::open((dir / guid_to_string(clsid)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            break;  // a starter that hangs does not hold every other client for ever
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ServerStartLock::~ServerStartLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}


ServerStartMark::ServerStartMark(const CLSID& clsid)
{
    const auto path = start_mark_path(clsid);
    if (path.empty())
        return;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Another shell started by hand may hold it: it is no server of ours to wait for.
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ServerStartMark::~ServerStartMark()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ServerStartMark::held(const CLSID& clsid)
{
    const auto path = start_mark_path(clsid);
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::filesystem::path class_entry_path(const CLSID& clsid)
{
    auto dir = runtime_subdir("com/classes");
    if (dir.empty()) {
        if (runtime_subdir("com").empty())
            return {};
        dir = runtime_subdir("com/classes");
        if (dir.empty())
            return {};
    }
    return dir / guid_to_string(clsid);
}

std::optional<pid_t> live_class_server(const CLSID& clsid)
{
    auto path = class_entry_path(clsid);
    if (path.empty())
        return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<pid_t> pid;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        // Nobody holds it: its server ended without revoking. Removed only while the name
        // still is this file, not a live entry moved into place meanwhile.
        if (names_file(path, fd))
            ::unlink(path.c_str());
    } else {
        char text[32] = {};
        ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        // The pid and its line end, as publish writes it; anything else names no server.
        char* end = nullptr;
        errno = 0;
        long value = n > 0 && text[0] >= '0' && text[0] <= '9' ? std::strtol(text, &end, 10) : 0;
        if (errno == 0 && value > 0 && value <= INT_MAX && end && *end == '\n')
            pid = static_cast<pid_t>(value);
    }
    ::close(fd);
    return pid;
}

HRESULT create_in_local_server(const CLSID& clsid, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    HRESULT hr = S_OK;
    if (reach_live_server(clsid, iid, object, &hr))
        return hr;
    std::string value;
    if (!read_classes_string("CLSID\\" + guid_to_string(clsid) + "\\LocalServer32", "", &value))
        return REGDB_E_CLASSNOTREG;
    std::string program = server_program(value);
    if (program.empty() || program.front() != '/')
        return CO_E_SERVER_EXEC_FAILURE;  // only an absolute path is started
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartMs);
    std::optional<ServerStartLock> starting(std::in_place, clsid, deadline);
    // Another activation may have started it while this one waited.
    if (reach_live_server(clsid, iid, object, &hr))
        return hr;
    pid_t child = spawn_server(program);
    if (child <= 0)
        return CO_E_SERVER_EXEC_FAILURE;
    // The wait status once the server has ended; -1 while it runs.
    auto ended = std::make_shared<std::atomic<int>>(-1);
    std::thread([child, ended] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        *ended = status;
    }).detach();
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto pid = live_class_server(clsid))
            return remote_create_instance(*pid, clsid, iid, object);
        if (int status = ended->load(); status >= 0 && starting) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == kServerStartedElsewhere) {
                // The copy started by hand serves the class once it has the start lock.
                starting.reset();
                continue;
            }
            // Its own reason went to its error output: the caller learns how it ended.
            std::string how = WIFEXITED(status) ? "with exit code " + std::to_string(WEXITSTATUS(status))
                                                : "on signal " + std::to_string(WTERMSIG(status));
            set_error_info(ErrorInfo{program, "the server " + program + " ended " + how +
                                                  " before it served the class " + guid_to_string(clsid)});
            return CO_E_SERVER_EXEC_FAILURE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return CO_E_SERVER_EXEC_FAILURE;
}

}  // namespace vq::platform::rpc
