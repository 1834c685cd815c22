/*
 * Writes a page file through a double buffer, so that one half can fill while the other is on its
 * way to disk. write fills the current half and flush starts its output and switches halves; seek,
 * read, set_base and close first drain both the buffer and the write in flight. Positions are
 * counted from base, which lets a body start inside a larger file. A staged file is written under
 * a temporary name and gets its real one only in publish, while discard removes it. Compression
 * coders reach the same write path through the callback block.
 */
#include "plugins/sheetbank/output_file.h"

#include "io-callback.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vq::sheetbank {

using namespace vq::platform;

namespace {

constexpr uint32_t ERROR_NEGATIVE_SEEK = 131;

// The block size of a file system, when it is one the double buffer can be split by;
// else the conventional sector.
uint32_t usable_sector_size(const struct statvfs& info)
{
    const unsigned long size = info.f_bsize;
    // The size must be a power of two between 512 and 32768; 4096 passes, while 1048576 falls back
    // to the default.
    if (size < 512 || size > 32768 || (size & (size - 1)) != 0)
        return DEFAULT_SECTOR_SIZE;
    return static_cast<uint32_t>(size);
}

uint32_t sector_size_of(const char* path)
{
    struct statvfs info{};
    if (::statvfs(path, &info) != 0)
        return DEFAULT_SECTOR_SIZE;
    return usable_sector_size(info);
}

// The callbacks get the OutputFile back as the untyped handle that fill_callbacks stored.
long callback_position(void* handle)
{
    return static_cast<long>(static_cast<OutputFile*>(handle)->current_position());
}

int callback_last_error(void* handle)
{
    return static_cast<int>(static_cast<OutputFile*>(handle)->last_error());
}

}  // namespace

uint32_t OutputFile::sector_size_of_descriptor(int fd)
{
    struct statvfs info{};
    if (::fstatvfs(fd, &info) != 0)
        return DEFAULT_SECTOR_SIZE;
    return usable_sector_size(info);
}

OutputFile::~OutputFile()
{
    // A file never finished is not left behind.
    discard();
}

// Compares device and inode instead of trusting the name, so a different file put under it
// meanwhile is not taken for the reserved one. Links are not followed, as the entry itself is what
// counts.
bool OutputFile::still_reserved() const
{
    // An empty file made for the page (written to since, it is somebody else's), or the
    // existing file the page is added to.
    struct stat held{};
    return ::fstatat(stagingFolder, stagingTarget.c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(held.st_mode) &&
           held.st_dev == reservedDevice && held.st_ino == reservedInode && (!reservationMade || held.st_size == 0);
}

// Forgets the staging state without touching the data; publish or discard has already dealt with
// the staged file. The folder descriptor is closed after the last removal, which still needs it.
void OutputFile::end_staging()
{
    // Last: while it stays, a start knows the name's empty file as the store's.
    if (!reservationName.empty())
        ::unlinkat(stagingFolder, reservationName.c_str(), 0);
    reservationName.clear();
    ::close(stagingFolder);
    stagingFolder = -1;
    staging.clear();
    stagingTarget.clear();
    reservedDevice = 0;
    reservedInode = 0;
    reservationMade = false;
}

// Closing comes before the rename, so the final name appears only once the data has been written
// out and synced. If any step fails, the staged file is removed and the error stays in status.
uint32_t OutputFile::publish()
{
    if (!is_staged())
        return ERROR_SUCCESS;
    uint32_t error = close();
    if (error == ERROR_SUCCESS) {
        const char* from = staging.c_str();
        const char* to = stagingTarget.c_str();
        int done = 0;
        if (still_reserved()) {
            done = ::renameat(stagingFolder, from, stagingFolder, to);
        } else {
            // The reservation is gone: the name is taken only while it is free.
            done = ::renameat2(stagingFolder, from, stagingFolder, to, RENAME_NOREPLACE);
            // Where the file system or kernel lacks the no-replace rename, a hard link keeps the
            // same rule, since it also fails when the name exists. The staged name is then removed
            // separately.
            if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
                done = ::linkat(stagingFolder, from, stagingFolder, to, 0);
                if (done == 0)
                    ::unlinkat(stagingFolder, from, 0);
            }
        }
        if (done != 0)
            error = errno == EEXIST ? ERROR_FILE_EXISTS : win32_error_from_errno(errno);
    }
    if (error != ERROR_SUCCESS) {
        // The handle is already gone after close, so the close inside discard returns at once and
        // leaves this status alone.
        record(error);
        discard();
        return error;
    }
    // The name, like the data, outlasts a power cut.
    (void)::fsync(stagingFolder);
    end_staging();
    return ERROR_SUCCESS;
}

void OutputFile::discard()
{
    close();
    if (!is_staged())
        return;
    ::unlinkat(stagingFolder, staging.c_str(), 0);
    // Removes the target only if it was made as an empty placeholder and is still that. A file the
    // page was to be added to stays.
    if (reservationMade && still_reserved())
        ::unlinkat(stagingFolder, stagingTarget.c_str(), 0);
    end_staging();
}

uint32_t OutputFile::open(const char* file_path, uint8_t* buffer, size_t buffer_size)
{
    if (fileHandle)
        return ERROR_SUCCESS;
    uint32_t error = ERROR_SUCCESS;
    auto file = AsyncFile::open(file_path, O_RDWR, 1, &error, FileWrites::at_once);
    if (!file)
        return error;
    fileHandle = std::move(file);
    sectorSize = sector_size_of(file_path);
    set_up_buffer(buffer, buffer_size);
    length = disk_size();
    return ERROR_SUCCESS;
}

uint32_t OutputFile::open_descriptor(int fd, uint32_t sector_size, uint8_t* buffer, size_t buffer_size)
{
    // This method owns the descriptor from the call on, so one it has no use for is closed here.
    if (fileHandle) {
        ::close(fd);
        return ERROR_SUCCESS;
    }
    fileHandle = AsyncFile::adopt(fd, 1, FileWrites::at_once);
    sectorSize = sector_size;
    set_up_buffer(buffer, buffer_size);
    length = disk_size();
    return ERROR_SUCCESS;
}

void OutputFile::set_up_buffer(uint8_t* buffer, size_t buffer_size)
{
    // The first sector boundary above the buffer's address, a whole sector above when the
    // address is aligned already.
    const uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
    // With 4096-byte sectors an address 16 bytes past a boundary moves up by 4080. The buffer must
    // have room for this loss on top of two halves.
    bufferStart = buffer + (sectorSize - address % sectorSize);
    const size_t usable = buffer_size - static_cast<size_t>(bufferStart - buffer);
    // Each half is a whole number of sectors: 36864 usable bytes give 18432 a half, rounded down
    // to 16384.
    halfSize = static_cast<uint32_t>(usable / 2 / sectorSize * sectorSize);
    writePointer = bufferStart;
    bufferEnd = bufferStart + halfSize;
    overlapped.offset = 0;
    base = 0;
    position = 0;
    writePending = 0;
    dirty = 0;
}

void OutputFile::record(uint32_t error)
{
    status = {STATUS_WIN32, static_cast<uint16_t>(error)};
}

uint64_t OutputFile::disk_size() const
{
    struct stat info{};
    if (!fileHandle || ::fstat(fileHandle->fd(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

// Returns the number of bytes taken, size times count, or size_t -1 on failure. Success means
// buffered, not on disk; a failed background write shows up in a later flush, seek or close.
size_t OutputFile::write(const void* data, size_t size, size_t count)
{
    status = {};
    if (!fileHandle) {
        record(ERROR_INVALID_HANDLE);
        return static_cast<size_t>(-1);
    }
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size) {
        record(ERROR_INVALID_PARAMETER);
        return static_cast<size_t>(-1);
    }
    const size_t total = size * count;
    const uint8_t* from = static_cast<const uint8_t*>(data);
    size_t left = total;
    while (left > 0) {
        // A half left full by a failed flush goes to disk first.
        if (writePointer == bufferEnd && flush(FLUSH_SECTORS) != ERROR_SUCCESS)
            return static_cast<size_t>(-1);
        const size_t piece = std::min(left, static_cast<size_t>(bufferEnd - writePointer));
        std::memcpy(writePointer, from, piece);
        writePointer += piece;
        from += piece;
        left -= piece;
        dirty = 1;
        position += piece;
        // Writing over earlier data after a seek back must not shorten the known length.
        length = std::max(length, position);
        if (writePointer == bufferEnd && flush(FLUSH_SECTORS) != ERROR_SUCCESS)
            return static_cast<size_t>(-1);
    }
    return total;
}

// Writes out the current half and makes the other one current. FLUSH_SECTORS writes whole sectors
// only and carries the rest over: 10000 bytes with 4096-byte sectors write 8192 and move 1808. Any
// other mode writes everything held.
uint32_t OutputFile::flush(int mode)
{
    if (!fileHandle)
        return ERROR_SUCCESS;
    uint8_t* const second = bufferStart + halfSize;
    uint8_t* const current = writePointer > second ? second : bufferStart;
    uint8_t* const other = current == bufferStart ? second : bufferStart;
    // A pointer exactly between the halves can mean a full first half or an empty second one. The
    // dirty flag tells them apart, so it has to be cleared whenever a switch carries nothing over.
    if (writePointer == other && !dirty)
        return ERROR_SUCCESS;
    const uint32_t held = static_cast<uint32_t>(writePointer - current);
    uint32_t count = held;
    if (mode == FLUSH_SECTORS)
        count -= count % sectorSize;
    if (count == 0)
        return ERROR_SUCCESS;
    // The other half is free once the write in flight (which came from it) has ended.
    const uint32_t earlier = wait_for_write();
    const uint32_t error = start_write(current, count);
    if (error != ERROR_SUCCESS)
        return error;  // the bytes stay buffered; the next flush tries the disk again
    const uint32_t moved = held - count;
    // The tail is copied out because the current half belongs to the write just started and must
    // stay unchanged until that ends.
    std::memcpy(other, current + count, moved);
    if (moved == 0)
        dirty = 0;
    writePointer = other + moved;
    bufferEnd = other + halfSize;
    // An error of the previous write is reported here, one flush late, although the new write has
    // started.
    return earlier;
}

uint32_t OutputFile::wait_for_write()
{
    if (!writePending)
        return ERROR_SUCCESS;
    uint32_t bytes = 0;
    const uint32_t error = fileHandle->result(overlapped, &bytes, true);
    writePending = 0;
    // Advances by the bytes really written, so the next write continues where this one ended.
    overlapped.offset += bytes;
    if (error != ERROR_SUCCESS)
        record(error);
    return error;
}

// The file offset moves exactly once per write: here when it completes at once, or in
// wait_for_write when it is pending.
uint32_t OutputFile::start_write(const uint8_t* data, uint32_t count)
{
    const uint32_t error = fileHandle->write(data, count, overlapped);
    if (error == ERROR_IO_PENDING) {
        writePending = 1;
        return ERROR_SUCCESS;
    }
    if (error == ERROR_SUCCESS) {
        overlapped.offset += count;  // completed at once
        return ERROR_SUCCESS;
    }
    record(error);
    return error;
}

// Draining first makes the file offset the true end of all buffered data, which a relative seek
// counts from. An absolute distance counts from base.
uint32_t OutputFile::seek(bool relative, int64_t distance)
{
    if (!fileHandle)
        return ERROR_INVALID_HANDLE;
    uint32_t error = flush(FLUSH_EXACT);
    const uint32_t waited = wait_for_write();
    if (error == ERROR_SUCCESS)
        error = waited;
    const uint64_t from = relative ? overlapped.offset : base;
    // Adding 1 before negating keeps the most negative distance from overflowing: -5 gives 4, then
    // 5.
    const uint64_t back = distance < 0 ? static_cast<uint64_t>(-(distance + 1)) + 1 : 0;
    // The target may not lie before base. With base 100 and offset 150, a distance of -60 would
    // reach 90 and is refused.
    if (back > from || from - back < base) {
        record(ERROR_NEGATIVE_SEEK);
        return ERROR_NEGATIVE_SEEK;
    }
    // A negative distance works here through unsigned wrap-around, after the check above has ruled
    // out going below base.
    overlapped.offset = from + static_cast<uint64_t>(distance);
    position = overlapped.offset - base;
    return error;
}

uint32_t OutputFile::read(size_t* count, void* buffer)
{
    const size_t wanted = *count;
    *count = 0;
    if (!fileHandle)
        return ERROR_INVALID_HANDLE;
    uint32_t error = flush(FLUSH_EXACT);
    const uint32_t waited = wait_for_write();
    if (error == ERROR_SUCCESS)
        error = waited;
    if (error != ERROR_SUCCESS)
        return error;
    status = {};
    size_t done = 0;
    // pread may return less than asked, so the loop goes on until the count is met or the file
    // ends. Reaching the end is no error; the caller sees it in the smaller count.
    while (done < wanted) {
        const ssize_t n = ::pread(fileHandle->fd(), static_cast<uint8_t*>(buffer) + done, wanted - done,
                                  static_cast<off_t>(overlapped.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = win32_error_from_errno(errno);
            record(error);
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    *count = done;
    overlapped.offset += done;
    position += done;
    return error;
}

// Makes new_base the zero point for later positions and lengths. Pending data is drained first,
// since it belongs at the old offset: in a 5000-byte file a base of 4096 leaves a length of 904.
uint32_t OutputFile::set_base(uint64_t new_base)
{
    if (!fileHandle)
        return ERROR_INVALID_HANDLE;
    uint32_t error = flush(FLUSH_EXACT);
    const uint32_t waited = wait_for_write();
    if (error == ERROR_SUCCESS)
        error = waited;
    base = new_base;
    position = 0;
    overlapped.offset = base;
    const uint64_t size = disk_size();
    length = size > base ? size - base : 0;
    return error;
}

uint64_t OutputFile::file_length() const
{
    // Bytes still in the buffer count as written.
    const uint64_t size = std::max(disk_size(), base + length);
    return size > base ? size - base : 0;
}

uint32_t OutputFile::close()
{
    if (!fileHandle)
        return ERROR_SUCCESS;
    // The last write's result is collected and the data reaches the disk before the file is
    // called closed, so a full disk on the final write is never taken for success.
    uint32_t error = flush(FLUSH_EXACT);
    const uint32_t waited = wait_for_write();
    if (error == ERROR_SUCCESS)
        error = waited;
    // The sync runs even after a failed write, but the earlier error is the one returned.
    const uint32_t synced = fileHandle->flush();
    if (synced != ERROR_SUCCESS) {
        record(synced);
        if (error == ERROR_SUCCESS)
            error = synced;
    }
    // The handle goes even on failure and a second close reports success, so the result of the
    // first must not be ignored.
    fileHandle.reset();
    writePending = 0;
    dirty = 0;
    return error;
}

size_t OutputFile::write_callback(const void* data, size_t size, size_t count, void* file)
{
    return static_cast<OutputFile*>(file)->write(data, size, count);
}

// The block stores a plain pointer to this object, which must stay alive and in place while a
// coder uses the block.
void OutputFile::fill_callbacks(callback_block* cb)
{
    set_callback_slot(CALLBACK_HANDLE, cb, static_cast<void*>(this));
    set_callback_slot(CALLBACK_FWRITE, cb, &OutputFile::write_callback);
    set_callback_slot(CALLBACK_FTELL, cb, &callback_position);
    set_callback_slot(CALLBACK_FERROR, cb, &callback_last_error);
}

}  // namespace vq::sheetbank
