// CAPageFile: the common base of the page-file readers. It opens a stored page file,
// maps it into memory, keeps the file as a list of segments (a body, or one strip each)
// and runs reader threads that decode the segments into the free bands of a sink. A
// reader is a page: its record is filled from the file's header when the file is opened.
//
// A reader that meets damaged data ends the page through the sink (SourceError) with
// its error, which it also keeps as its last error; it never leaves the sink waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "harness/file_map.h"
#include "harness/page_image.h"
#include "harness/page_image_sink.h"
#include "platform/sync.h"

namespace vq::harness {

// Errors of the readers beyond those of platform/system_error.h.
inline constexpr uint32_t ERROR_INVALID_DATA = 13;     // damaged header or body
inline constexpr uint32_t ERROR_READ_FAULT = 30;       // the file could not be read

// The longest line a reader accepts, in bits (the decoders' limit).
inline constexpr int64_t MAX_LINE_BITS = (int64_t{1} << 28) - 64;

// Reads up to `size` bytes of a file at `offset`, past interruptions; the bytes read (fewer
// only at the end of the file), or -1 with errno.
ssize_t read_at(int fd, void* buffer, size_t size, uint64_t offset);

struct CAPageFileSegment {
    uint32_t offset;
    uint32_t length;
};

class CAPageFile : public CAPageImage {
public:
    static constexpr size_t NAME_MAX_CHARS = 260;

    CAPageFile();
    // Waits (20 ms steps) until no reader runs, then closes the file.
    ~CAPageFile() override;

    // Virtual operations after those of CAPageImage, in slot order.
    int StartImageSource(CAPageImageSink* sink, unsigned maximumReaders) override;
    virtual int Create(const char* path, int view);
    virtual int Create(const char* path);
    virtual void OnEndOfFile(unsigned result);
    virtual void CloseFile();
    virtual unsigned ReaderThread() = 0;
    virtual const char* Destination();
    virtual unsigned PSetNumber();
    virtual const char* PSetName();
    virtual int HasView();
    virtual int SelectNextImage();
    virtual int SelectSubImage(int index);
    virtual int SelectRootImage();

    // Segments: appended under the lock; GetSegment makes the one it returns current,
    // GetNextSegment returns the current one and moves on, so that several readers
    // share the list.
    int AddSegment(uint32_t offset, uint32_t length);
    const CAPageFileSegment* GetSegment(int index, int* last);
    const CAPageFileSegment* GetNextSegment(int* index, int* last);
    int SegmentCount() const;

    int FileHandle() const { return fd_; }
    uint64_t FileSize() const { return fileSize_; }
    uint32_t FileSizeHi() const { return static_cast<uint32_t>(fileSize_ >> 32); }
    uint32_t FileSizeLo() const { return static_cast<uint32_t>(fileSize_); }
    CAPageImageSink* OutputDevice() const { return sink_; }
    const char* Name() const { return name_.c_str(); }
    // True while reader threads run.
    bool IsLocked() const { return readerCount_.load() >= 0; }
    uint32_t GetLastError() const { return lastError_.load(); }
    // Readers to run for a file of several segments (the number of processors at first).
    void SetReaderCount(int count) { readersToRun_ = count; }
    int GetReaderCount() const { return readersToRun_; }

    // Byte order of a band: reverses the bytes of every 32-bit word of `bytes` bytes (a
    // multiple of 4), copying from src (which must not overlap dst unless it is dst), or
    // in place. Neither side needs to be aligned.
    static void CopySwapWords(uint8_t* dst, const uint8_t* src, size_t bytes);
    static void SwapWords(uint8_t* data, size_t bytes);
    // Clears (to white) every pixel from `width` on in `lines` band lines `stride` bytes apart,
    // the words of the band most significant byte first when `bigEndian`, else reversed.
    static void ClearBeyondWidth(uint8_t* band, size_t lines, size_t stride, uint64_t width, bool bigEndian);
    // Inverts every bit of `bytes` bytes, eight at a time.
    static void InvertBytes(uint8_t* data, size_t bytes);

protected:
    // Waits (20 ms steps) until no reader thread runs. Every subclass calls it first in
    // its destructor, so that no reader still runs its ReaderThread.
    void WaitForReaders();
    void ResetSegments();
    void SetLastError(uint32_t code) { lastError_ = code; }
    // Keeps the error and ends the page in the sink.
    void Fail(uint32_t code);
    CAFileMap& FileMap() { return fileMap_; }

private:
    void StartReader();

    CAFileMap fileMap_;
    std::atomic<uint32_t> lastError_{0};
    int fd_ = -1;
    uint64_t fileSize_ = 0;
    int currentSegment_ = 0;
    int readersToRun_ = 1;
    std::atomic<int> readerCount_{-1};
    std::mutex readerMutex_;
    std::condition_variable readersGone_;
    std::atomic<int> readersPending_{0};
    mutable platform::CriticalSection segmentLock_;
    std::vector<CAPageFileSegment> segments_;
    CAPageImageSink* sink_ = nullptr;
    std::string name_;
};

}  // namespace vq::harness
