// Queued ("overlapped") writes: a write is queued at its own file offset and returns at
// once with ERROR_IO_PENDING; a worker writes it and reports its end on the write's own
// record, whose manual-reset event is set then, so it can be waited on with the other
// synchronisation objects. At most `max_outstanding` writes are queued: a further write
// waits for a place. A write error reaches the write's record and is also kept by the file,
// so that flush() reports it even when nobody asked that record. On a file without offsets
// (a pipe, a device stream) the writes go out in the order they were queued.
// A file may instead have its writes to a regular file made at once on the caller's thread,
// as Win32 completes a write that extends a file: the page cache takes the bytes without
// waiting for the disk, and handing them to the worker costs two thread switches a write,
// more than the copy itself. Writes to anything else are queued all the same.
#pragma once

#include "platform/sync.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace vq::platform {

// The OVERLAPPED record of one write. It and the written bytes must stay as they are until
// the write has ended. One write at a time per record.
struct Overlapped {
    uint64_t offset = 0;
    Event event{true, false};

private:
    friend class AsyncFile;
    bool pending = false;
    uint32_t error = 0;
    uint32_t bytes = 0;
};

// How writes to a regular file go: queued to the worker, or made at once.
enum class FileWrites { queued, at_once };

class AsyncFile {
public:
    // Opens a file for queued writes (open(2) flags; O_CREAT makes it mode 0666 less umask).
    static std::unique_ptr<AsyncFile> open(const std::filesystem::path& path, int flags, uint32_t max_outstanding,
                                           uint32_t* error = nullptr, FileWrites file_writes = FileWrites::queued);
    // Takes over an open descriptor; it is closed with the file.
    static std::unique_ptr<AsyncFile> adopt(int fd, uint32_t max_outstanding,
                                            FileWrites file_writes = FileWrites::queued);

    AsyncFile(const AsyncFile&) = delete;
    AsyncFile& operator=(const AsyncFile&) = delete;
    // Waits for every queued write, then closes.
    ~AsyncFile();

    // WriteFile with an OVERLAPPED record: ERROR_IO_PENDING when queued (the record's event
    // is reset and set again when the write ends); for a write made at once its result
    // (ERROR_SUCCESS when every byte was written), which its record holds too, its event set;
    // or an error at once.
    uint32_t write(const void* data, uint32_t size, Overlapped& overlapped);
    // GetOverlappedResult: the write's result and the bytes it wrote. Without wait, a write
    // still running gives ERROR_IO_INCOMPLETE.
    uint32_t result(Overlapped& overlapped, uint32_t* bytes, bool wait);
    // Waits for every queued write and flushes the file to its disk: the first error any
    // write met since the previous flush (or the flush's own error), else ERROR_SUCCESS.
    uint32_t flush();

    uint32_t outstanding() const;
    // Writes blocked until a queued one ends.
    uint32_t waiting() const;
    int fd() const;

private:
    struct Impl;
    explicit AsyncFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vq::platform
