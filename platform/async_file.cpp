#include "platform/async_file.h"

#include "platform/system_error.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <sys/stat.h>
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

    // Written bytes the disk is started on together: a request of its own for every write
    // costs more than the write, and the sync at the end still waits for a batch at most.
    static constexpr uint64_t kWritebackBatch = 1u << 20;

    int fd;
    bool seekable;
    bool at_once;  // writes are made on the caller's thread
    uint32_t limit;
    mutable std::mutex lock;
    std::condition_variable work;     // a request was queued, or the worker must stop
    std::condition_variable room;     // a write ended
    std::deque<Request> queue;
    uint32_t outstanding = 0;         // queued or being written
    uint32_t waiting = 0;             // writes waiting for a place
    uint32_t first_error = ERROR_SUCCESS;
    bool stopping = false;
    std::thread worker;               // started by the first queued write
    std::mutex writeback_lock;
    uint64_t unstarted_begin = 0;     // written bytes the disk was not started on yet
    uint64_t unstarted_end = 0;

    Impl(int fd_, uint32_t limit_, FileWrites file_writes)
        : fd(fd_), seekable(::lseek(fd_, 0, SEEK_CUR) >= 0 || errno != ESPIPE), at_once(false),
          limit(limit_ == 0 ? 1 : limit_)
    {
        struct stat info{};
        at_once = file_writes == FileWrites::at_once && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    }

    ~Impl()
    {
        if (worker.joinable()) {
            {
                std::lock_guard guard(lock);
                stopping = true;
            }
            work.notify_all();
            worker.join();
        }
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
            end_locked(r.overlapped, error, done);
            --outstanding;
            // Set under the lock, so a waiter that sees the event sees the result too.
            r.overlapped->event.set();
            room.notify_all();
        }
    }

    void end_locked(Overlapped* overlapped, uint32_t error, uint32_t done)
    {
        overlapped->error = error;
        overlapped->bytes = done;
        overlapped->pending = false;
        if (error != ERROR_SUCCESS && first_error == ERROR_SUCCESS)
            first_error = error;
    }

    uint32_t write_all(const Request& r, uint32_t* error)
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
        if (seekable && done > 0)
            written(offset, done);
        return done;
    }

    // The disk starts on written bytes now, so the sync at the end waits only for the last
    // of them; a file system without it simply syncs them all then.
    void written(uint64_t offset, uint32_t bytes)
    {
        std::lock_guard guard(writeback_lock);
        if (offset != unstarted_end) {
            start_writeback_locked();
            unstarted_begin = offset;
        }
        unstarted_end = offset + bytes;
        if (unstarted_end - unstarted_begin >= kWritebackBatch)
            start_writeback_locked();
    }

    void start_writeback_locked()
    {
        if (unstarted_end > unstarted_begin)
            (void)::sync_file_range(fd, static_cast<off_t>(unstarted_begin),
                                    static_cast<off_t>(unstarted_end - unstarted_begin), SYNC_FILE_RANGE_WRITE);
        unstarted_begin = unstarted_end;
    }

    uint32_t write_at_once(const void* data, uint32_t size, Overlapped& overlapped)
    {
        {
            std::lock_guard guard(lock);
            if (overlapped.pending)
                return ERROR_INVALID_PARAMETER;
        }
        uint32_t error = ERROR_SUCCESS;
        const uint32_t done = write_all({static_cast<const uint8_t*>(data), size, &overlapped}, &error);
        std::lock_guard guard(lock);
        end_locked(&overlapped, error, done);
        overlapped.event.set();
        return error;
    }
};

AsyncFile::AsyncFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AsyncFile::~AsyncFile() = default;

std::unique_ptr<AsyncFile> AsyncFile::open(const std::filesystem::path& path, int flags, uint32_t max_outstanding,
                                           uint32_t* error, FileWrites file_writes)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = win32_error_from_errno(errno);
        return nullptr;
    }
    if (error)
        *error = ERROR_SUCCESS;
    return adopt(fd, max_outstanding, file_writes);
}

std::unique_ptr<AsyncFile> AsyncFile::adopt(int fd, uint32_t max_outstanding, FileWrites file_writes)
{
    return std::unique_ptr<AsyncFile>(new AsyncFile(std::make_unique<Impl>(fd, max_outstanding, file_writes)));
}

uint32_t AsyncFile::write(const void* data, uint32_t size, Overlapped& overlapped)
{
    Impl& f = *impl_;
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    if (f.at_once)
        return f.write_at_once(data, size, overlapped);
    std::unique_lock guard(f.lock);
    if (overlapped.pending)
        return ERROR_INVALID_PARAMETER;  // its previous write has not ended
    if (!f.worker.joinable()) {
        try {
            f.worker = std::thread([&f] { f.run(); });
        } catch (const std::system_error&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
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
