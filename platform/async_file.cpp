#include "platform/async_file.h"

#include "platform/system_error.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vq::platform {

struct AsyncFile::Impl {
    struct Request {
        const uint8_t* data;
        uint32_t size;
        Overlapped* overlapped;
    };

    int fd;
    bool seekable;
    uint32_t limit;
    mutable std::mutex lock;
    std::condition_variable work;     // a request was queued, or the worker must stop
    std::condition_variable room;     // a write ended
    std::deque<Request> queue;
    uint32_t outstanding = 0;         // queued or being written
    uint32_t waiting = 0;             // writes waiting for a place
    uint32_t first_error = ERROR_SUCCESS;
    bool stopping = false;
    std::thread worker;

    Impl(int fd_, uint32_t limit_)
        : fd(fd_), seekable(::lseek(fd_, 0, SEEK_CUR) >= 0 || errno != ESPIPE), limit(limit_ == 0 ? 1 : limit_)
    {
        worker = std::thread([this] { run(); });
    }

    ~Impl()
    {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        work.notify_all();
        worker.join();
        ::close(fd);
    }

    void run()
    {
        std::unique_lock guard(lock);
        for (;;) {
            work.wait(guard, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                return;  // stopping, and every queued write is done
            Request r = queue.front();
            queue.pop_front();
            guard.unlock();
            uint32_t error = ERROR_SUCCESS;
            uint32_t done = write_all(r, &error);
            guard.lock();
            r.overlapped->error = error;
            r.overlapped->bytes = done;
            r.overlapped->pending = false;
            if (error != ERROR_SUCCESS && first_error == ERROR_SUCCESS)
                first_error = error;
            --outstanding;
            // Set under the lock, so a waiter that sees the event sees the result too.
            r.overlapped->event.set();
            room.notify_all();
        }
    }

    uint32_t write_all(const Request& r, uint32_t* error) const
    {
        uint32_t done = 0;
        uint64_t offset = r.overlapped->offset;
        while (done < r.size) {
            ssize_t n = seekable ? ::pwrite(fd, r.data + done, r.size - done, static_cast<off_t>(offset + done))
                                 : ::write(fd, r.data + done, r.size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = win32_error_from_errno(errno);
                break;
            }
            if (n == 0) {  // no progress and no reason given: the disk took nothing
                *error = ERROR_DISK_FULL;
                break;
            }
            done += static_cast<uint32_t>(n);
        }
        // The disk starts on these bytes now, so the sync at the end waits only for the last
        // of them; a file system without it simply syncs them all then.
        if (seekable && done > 0)
            (void)::sync_file_range(fd, static_cast<off_t>(offset), done, SYNC_FILE_RANGE_WRITE);
        return done;
    }
};

AsyncFile::AsyncFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AsyncFile::~AsyncFile() = default;

std::unique_ptr<AsyncFile> AsyncFile::open(const std::filesystem::path& path, int flags, uint32_t max_outstanding,
                                           uint32_t* error)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = win32_error_from_errno(errno);
        return nullptr;
    }
    if (error)
        *error = ERROR_SUCCESS;
    return adopt(fd, max_outstanding);
}

std::unique_ptr<AsyncFile> AsyncFile::adopt(int fd, uint32_t max_outstanding)
{
    return std::unique_ptr<AsyncFile>(new AsyncFile(std::make_unique<Impl>(fd, max_outstanding)));
}

uint32_t AsyncFile::write(const void* data, uint32_t size, Overlapped& overlapped)
{
    Impl& f = *impl_;
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    std::unique_lock guard(f.lock);
    if (overlapped.pending)
        return ERROR_INVALID_PARAMETER;  // its previous write has not ended
    ++f.waiting;
    f.room.wait(guard, [&f] { return f.outstanding < f.limit; });
    --f.waiting;
    overlapped.pending = true;
    overlapped.error = ERROR_SUCCESS;
    overlapped.bytes = 0;
    overlapped.event.reset();
    ++f.outstanding;
    f.queue.push_back({static_cast<const uint8_t*>(data), size, &overlapped});
    f.work.notify_one();
    return ERROR_IO_PENDING;
}

uint32_t AsyncFile::result(Overlapped& overlapped, uint32_t* bytes, bool wait)
{
    if (wait)
        wait_for_single_object(overlapped.event, INFINITE);
    std::lock_guard guard(impl_->lock);
    if (overlapped.pending) {
        if (bytes)
            *bytes = 0;
        return ERROR_IO_INCOMPLETE;
    }
    if (bytes)
        *bytes = overlapped.bytes;
    return overlapped.error;
}

uint32_t AsyncFile::flush()
{
    Impl& f = *impl_;
    std::unique_lock guard(f.lock);
    f.room.wait(guard, [&f] { return f.outstanding == 0; });
    uint32_t error = std::exchange(f.first_error, ERROR_SUCCESS);
    // Pipes and devices have nothing to sync (EINVAL); any other failure is the disk's.
    if (::fdatasync(f.fd) != 0 && errno != EINVAL && error == ERROR_SUCCESS)
        error = win32_error_from_errno(errno);
    return error;
}

uint32_t AsyncFile::outstanding() const
{
    std::lock_guard guard(impl_->lock);
    return impl_->outstanding;
}

uint32_t AsyncFile::waiting() const
{
    std::lock_guard guard(impl_->lock);
    return impl_->waiting;
}

int AsyncFile::fd() const
{
    return impl_->fd;
}

}  // namespace vq::platform
