#include "platform/named_mutex.h"

#include "platform/debug_output.h"
#include "platform/runtime_dir.h"
#include "platform/sync.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace vq::platform {

namespace {

// A file name for a mutex name: '/' and '%' and anything unprintable are %-escaped, and so
// is a leading '.', so that no name reaches outside the folder or hides itself.
std::string file_name_for(std::string_view name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '%' || (i == 0 && c == '.')) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

struct NamedMutex::Impl {
    std::filesystem::path path;
    int fd = -1;
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id owner;
    uint32_t count = 0;
    bool acquiring = false;  // a thread of this handle is taking the file lock

    ~Impl()
    {
        if (fd >= 0)
            ::close(fd);  // drops the file lock; an owner's process id stays: abandoned
    }

    // Takes the file lock by polling: flock has no time-out, and a waiter must be able to
    // give up. Returns WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
    uint32_t take_file_lock(std::chrono::steady_clock::time_point deadline, bool forever)
    {
        auto pause = std::chrono::microseconds(500);
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                break;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return WAIT_FAILED;
            auto now = std::chrono::steady_clock::now();
            if (!forever && now >= deadline)
                return WAIT_TIMEOUT;
            auto step = forever ? pause : std::min<std::chrono::steady_clock::duration>(pause, deadline - now);
            std::this_thread::sleep_for(step);
            pause = std::min(pause * 2, std::chrono::microseconds(10000));
        }
        char previous[32];
        ssize_t n = ::pread(fd, previous, sizeof previous, 0);
        std::string mark = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, mark.data(), mark.size(), 0) != static_cast<ssize_t>(mark.size())) {
            ::flock(fd, LOCK_UN);
            return WAIT_FAILED;
        }
        return n > 0 ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }
};

NamedMutex::NamedMutex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedMutex::~NamedMutex() = default;

std::unique_ptr<NamedMutex> NamedMutex::create(std::string_view name, bool initial_owner, uint32_t* error)
{
    auto fail = [error](uint32_t code) {
        if (error)
            *error = code;
        return std::unique_ptr<NamedMutex>();
    };
    for (std::string_view prefix : {"Global\\", "Local\\"})
        if (name.substr(0, prefix.size()) == prefix)
            name.remove_prefix(prefix.size());
    if (name.empty() || name.find('\\') != std::string_view::npos)
        return fail(ERROR_INVALID_NAME);
    std::string file = file_name_for(name);
    if (file.size() > 255)
        return fail(ERROR_INVALID_NAME);
    uint32_t code = ERROR_SUCCESS;
    std::filesystem::path dir = runtime_subdir("mutex", &code);
    if (dir.empty())
        return fail(code);

    auto impl = std::make_unique<Impl>();
    impl->path = dir / file;
    impl->fd = ::open(impl->path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (impl->fd < 0)
        return fail(win32_error_from_errno(errno));
    std::unique_ptr<NamedMutex> mutex(new NamedMutex(std::move(impl)));
    if (initial_owner && mutex->wait(0) == WAIT_FAILED)
        return fail(ERROR_GEN_FAILURE);
    if (error)
        *error = ERROR_SUCCESS;
    return mutex;
}

uint32_t NamedMutex::wait(uint32_t timeout_ms)
{
    Impl& m = *impl_;
    const bool forever = timeout_ms == INFINITE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
    std::unique_lock guard(m.lock);
    if (m.count > 0 && m.owner == std::this_thread::get_id()) {
        ++m.count;
        return WAIT_OBJECT_0;
    }
    // Other threads of this process that share the handle share its file lock too, so
    // they are kept out here rather than by flock.
    while (m.count > 0 || m.acquiring) {
        if (forever)
            m.changed.wait(guard);
        else if (m.changed.wait_until(guard, deadline) == std::cv_status::timeout && (m.count > 0 || m.acquiring))
            return WAIT_TIMEOUT;
    }
    m.acquiring = true;
    guard.unlock();
    uint32_t result = m.take_file_lock(deadline, forever);
    guard.lock();
    m.acquiring = false;
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        m.owner = std::this_thread::get_id();
        m.count = 1;
    }
    m.changed.notify_all();
    return result;
}

bool NamedMutex::release(uint32_t* error)
{
    Impl& m = *impl_;
    std::lock_guard guard(m.lock);
    if (m.count == 0 || m.owner != std::this_thread::get_id()) {
        if (error)
            *error = ERROR_NOT_OWNER;
        return false;
    }
    if (--m.count == 0) {
        // An empty file tells the next owner that this one let go in good order.
        // Should the file keep its mark, the next owner is told "abandoned", which is
        // the safe side of being wrong.
        if (::ftruncate(m.fd, 0) != 0)
            debug_printf("named mutex %s: the owner mark stays (%s)\n", m.path.c_str(), errno_text(errno).c_str());
        ::flock(m.fd, LOCK_UN);
        m.owner = {};
        m.changed.notify_all();
    }
    if (error)
        *error = ERROR_SUCCESS;
    return true;
}

const std::filesystem::path& NamedMutex::lock_file() const
{
    return impl_->path;
}

uint32_t wait_for_single_object(NamedMutex& mutex, uint32_t timeout_ms)
{
    return mutex.wait(timeout_ms);
}

}  // namespace vq::platform
