// The page store's output file: the record that carries a page file's names, naming and
// post-process flags, and a double buffer of whole disk sectors through which every writer
// appends. One half goes to disk as one overlapped write while the other fills: made at once
// into a regular file's page cache, queued for a stream. Positions are 64-bit: a page file of
// 4 GiB or more must never wrap; the writers refuse what their own format cannot address.
#pragma once

#include "platform/async_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

struct callback_block;

namespace vq::sheetbank {

// The error record of the output file: kind 0 none, 1 a Win32 error code.
struct StatusPair {
    uint16_t kind;
    uint16_t code;
};
static_assert(sizeof(StatusPair) == 4);
static_assert(offsetof(StatusPair, code) == 2);

inline constexpr uint16_t STATUS_NONE = 0;
inline constexpr uint16_t STATUS_WIN32 = 1;

// The instance's write buffer.
inline constexpr size_t OUTPUT_BUFFER_SIZE = 131584;
// Used when the file system gives no usable block size.
inline constexpr uint32_t DEFAULT_SECTOR_SIZE = 512;

// Flush modes: whole sectors of the current half, or everything buffered.
inline constexpr int FLUSH_SECTORS = 1;
inline constexpr int FLUSH_EXACT = 2;

struct OutputFile {
    // Naming and post-process settings.
    char folder[261] = {};
    char postProcessCommand[261] = {};
    char stem[82] = {};
    int32_t stemMaxLength = 0;
    int32_t jobNameStem = 0;
    int32_t colorSuffix = 0;
    int32_t postProcessWindow = 0;
    int32_t postProcessWait = 0;
    int32_t postProcessEnabled = 0;
    int32_t copies = 0;
    int32_t softCompress = 0;
    pid_t processHandle = -1;  // post-process child; -1 none
    std::unique_ptr<platform::AsyncFile> fileHandle;  // null when no file is open
    StatusPair status = {};
    char path[261] = {};
    char viewPath[261] = {};
    char extension[4] = {};
    char viewExtension[4] = {};
    uint32_t fileNumber = 0;
    // The double buffer.
    uint32_t sectorSize = 0;
    int32_t writePending = 0;
    platform::Overlapped overlapped;  // file offset of the next disk write
    uint32_t halfSize = 0;
    uint64_t length = 0;    // highest position written
    uint64_t position = 0;  // relative to base
    uint64_t base = 0;
    int32_t fileMode = 0;
    int32_t dirty = 0;
    uint8_t* writePointer = nullptr;
    uint8_t* bufferStart = nullptr;
    uint8_t* bufferEnd = nullptr;
    // Waited-for post-process commands of earlier launches that still run.
    std::vector<pid_t> earlierProcesses;
    // The DOS EPS header a preview TIFF is being added to (file mode 2), until the file's
    // last image completes it.
    uint8_t epsHeader[32] = {};
    bool epsPending = false;
    // The file is written under a staging name beside its own (`staging`, in the folder
    // open as `stagingFolder`) and takes its own name (`stagingTarget`) only when whole.
    // Meanwhile that name holds the empty file that reserved it (in file mode 2 the file as
    // it was), known by its device and inode.
    int stagingFolder = -1;
    std::string staging;
    std::string stagingTarget;
    dev_t reservedDevice = 0;
    ino_t reservedInode = 0;
    bool reservationMade = false;  // the reservation goes with a discarded file
    // The reservation's second name (platform::create_reservation), unlinked once the name
    // is given up or taken: empty for a file the store did not make.
    std::string reservationName;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Opens the existing file at `file_path` for buffered writing through `buffer` (the
    // instance's write buffer, OUTPUT_BUFFER_SIZE bytes). 0 when a file is already open;
    // else 0 or the Win32 error.
    uint32_t open(const char* file_path, uint8_t* buffer, size_t buffer_size);
    // The same over an open descriptor, which the file takes over (a stream has no
    // offsets: its writes go out in order).
    uint32_t open_descriptor(int fd, uint32_t sector_size, uint8_t* buffer, size_t buffer_size);

    // Appends size × count bytes: that product, or -1 (as size_t) with status set.
    size_t write(const void* data, size_t size, size_t count);
    // 0 or the Win32 error of a disk write (also kept in status).
    uint32_t flush(int mode);
    // Flushes exactly and waits, then moves to base + distance, or to the current offset +
    // distance when relative.
    uint32_t seek(bool relative, int64_t distance);
    // Flushes exactly and waits, then reads up to *count bytes at the position.
    uint32_t read(size_t* count, void* buffer);
    uint32_t set_base(uint64_t new_base);
    uint64_t file_length() const;
    // The sector size the buffer is split by for the file system of an open descriptor.
    static uint32_t sector_size_of_descriptor(int fd);  // bytes beyond base
    uint64_t current_position() const { return position; }
    uint32_t last_error() const { return status.kind != STATUS_NONE ? status.code : 0; }
    // The first error of a page is the one reported; later ones leave it.
    void keep_first_error(uint32_t error)
    {
        if (status.kind == STATUS_NONE && error != 0)
            status = {STATUS_WIN32, static_cast<uint16_t>(error)};
    }
    // Writes what is buffered, waits for the disk, syncs and closes: 0, or the first error
    // any of that met (also kept in status). Nothing open: 0.
    uint32_t close();
    bool is_open() const { return fileHandle != nullptr; }
    bool is_staged() const { return stagingFolder >= 0; }
    // After close: the whole file takes its own name, in place of the file that reserved
    // it, and never over another one (ERROR_FILE_EXISTS). 0 or the Win32 error; on an error
    // the file is discarded. Nothing staged: 0.
    uint32_t publish();
    // Closes the file and removes it, and the name's reservation while it is still the one
    // made for it: nothing of the file is left.
    void discard();

    // Callback slots 0, 5, 7 and 9 of a compression-library block: this file, write,
    // position and last error.
    void fill_callbacks(callback_block* cb);
    // The write of callback slot 5, for encoders that take a write function.
    static size_t write_callback(const void* data, size_t size, size_t count, void* file);

private:
    bool still_reserved() const;
    void end_staging();
    void set_up_buffer(uint8_t* buffer, size_t buffer_size);
    void record(uint32_t error);
    // Waits for the write in flight; its error, or 0.
    uint32_t wait_for_write();
    uint32_t start_write(const uint8_t* data, uint32_t count);
    uint64_t disk_size() const;
};

}  // namespace vq::sheetbank
