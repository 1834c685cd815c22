#include "harness/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/cpu_level.h"
#include "platform/system_error.h"

namespace vq::harness {

namespace {

int processor_count()
{
    // Asked once: glibc reads it from sysfs at every call, which a start opening every
    // queued page's file would pay for each of them.
    static const int count = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n ? static_cast<int>(n) : 1;
    }();
    return count;
}

std::string file_name_of(const char* path)
{
    const std::string text(path);
    size_t at = text.rfind('\\');
    if (at == std::string::npos)
        at = text.rfind('/');
    if (at == std::string::npos)
        at = text.rfind(':');
    std::string name = at == std::string::npos ? text : text.substr(at + 1);
    if (name.size() > CAPageFile::NAME_MAX_CHARS)
        name.resize(CAPageFile::NAME_MAX_CHARS);
    return name;
}

}  // namespace

ssize_t read_at(int fd, void* buffer, size_t size, uint64_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<uint8_t*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

CAPageFile::CAPageFile() : readersToRun_(processor_count()) {}

CAPageFile::~CAPageFile()
{
    WaitForReaders();
    fileMap_.CloseFileMapping();
    CloseFile();
}

void CAPageFile::WaitForReaders()
{
    std::unique_lock lock(readerMutex_);
    while (!readersGone_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !IsLocked(); })) {
    }
}

int CAPageFile::Create(const char*, int)
{
    return 0;
}

int CAPageFile::Create(const char* path)
{
    if (IsLocked()) {
        SetLastError(platform::ERROR_BUSY);
        return 0;
    }
    ResetSegments();
    fileMap_.CloseFileMapping();
    CloseFile();
    if (!path) {
        SetLastError(platform::ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(platform::win32_error_from_errno(errno));
        return 0;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        SetLastError(platform::win32_error_from_errno(errno));
        ::close(fd);
        return 0;
    }
    fd_ = fd;
    fileSize_ = static_cast<uint64_t>(st.st_size);
    readersToRun_ = processor_count();
    name_ = file_name_of(path);
    SetLastError(0);
    return 1;
}

void CAPageFile::CloseFile()
{
    if (fd_ < 0)
        return;
    if (::close(fd_) != 0)
        SetLastError(platform::win32_error_from_errno(errno));
    fd_ = -1;
}

void CAPageFile::OnEndOfFile(unsigned)
{
    fileMap_.CloseFileMapping();
    CloseFile();
}

const char* CAPageFile::Destination()
{
    return nullptr;
}

unsigned CAPageFile::PSetNumber()
{
    return static_cast<unsigned>(-1);
}

const char* CAPageFile::PSetName()
{
    return "";
}

int CAPageFile::HasView()
{
    return 0;
}

int CAPageFile::SelectNextImage()
{
    return 0;
}

int CAPageFile::SelectSubImage(int)
{
    return 0;
}

int CAPageFile::SelectRootImage()
{
    return 0;
}

namespace {

// Every byte of a page passes through here on a little-endian sink: a vector unit, where
// the processor has one, swaps 32 bytes at a time.
VQ_TWIN_LOOP(void, copy_swap, (uint8_t* __restrict dst, const uint8_t* __restrict src, size_t words),
             (dst, src, words))
{
    for (size_t i = 0; i < words; ++i) {
        uint32_t word;
        std::memcpy(&word, src + 4 * i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(dst + 4 * i, &word, 4);
    }
}

VQ_TWIN_LOOP(void, swap_in_place, (uint8_t* data, size_t words), (data, words))
{
    for (size_t i = 0; i < words; ++i) {
        uint32_t word;
        std::memcpy(&word, data + 4 * i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(data + 4 * i, &word, 4);
    }
}

VQ_TWIN_LOOP(void, invert_words, (uint8_t* data, size_t words), (data, words))
{
    for (size_t i = 0; i < words; ++i) {
        uint64_t word;
        std::memcpy(&word, data + 8 * i, 8);
        word = ~word;
        std::memcpy(data + 8 * i, &word, 8);
    }
}

}  // namespace

void CAPageFile::CopySwapWords(uint8_t* dst, const uint8_t* src, size_t bytes)
{
    if (dst == src)
        swap_in_place(dst, bytes / 4);
    else
        copy_swap(dst, src, bytes / 4);
}

void CAPageFile::SwapWords(uint8_t* data, size_t bytes)
{
    swap_in_place(data, bytes / 4);
}

void CAPageFile::ClearBeyondWidth(uint8_t* band, size_t lines, size_t stride, uint64_t width, bool bigEndian)
{
    const uint64_t word = width / 32;
    if (word * 4 >= stride)
        return;
    const unsigned partial = static_cast<unsigned>(width % 32);
    // The word holding the last pixels keeps its first `partial` pixels, then whole words:
    // one word masked and the rest cleared, whatever the line's length.
    const uint32_t keep = partial ? ~uint32_t{0} << (32 - partial) : 0;
    uint8_t maskBytes[4];
    for (int b = 0; b < 4; ++b)
        maskBytes[b] = static_cast<uint8_t>(keep >> (bigEndian ? 24 - 8 * b : 8 * b));
    uint32_t mask;
    std::memcpy(&mask, maskBytes, 4);
    const auto first = static_cast<size_t>(word * 4);
    const size_t end = std::min(stride, first + 4);
    for (size_t i = 0; i < lines; ++i) {
        uint8_t* line = band + i * stride;
        if (end == first + 4) {
            uint32_t last;
            std::memcpy(&last, line + first, 4);
            last &= mask;
            std::memcpy(line + first, &last, 4);
        } else {
            for (size_t b = first; b < end; ++b)
                line[b] &= maskBytes[b - first];
        }
        if (end < stride)
            std::memset(line + end, 0, stride - end);
    }
}

void CAPageFile::InvertBytes(uint8_t* data, size_t bytes)
{
    invert_words(data, bytes / 8);
    for (size_t i = bytes / 8 * 8; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(~data[i]);
}

// ---------------------------------------------------------------------------------
// Segments

void CAPageFile::ResetSegments()
{
    std::lock_guard lock(segmentLock_);
    segments_.clear();
    currentSegment_ = 0;
}

int CAPageFile::AddSegment(uint32_t offset, uint32_t length)
{
    std::lock_guard lock(segmentLock_);
    segments_.push_back({offset, length});
    return static_cast<int>(segments_.size());
}

const CAPageFileSegment* CAPageFile::GetSegment(int index, int* last)
{
    std::lock_guard lock(segmentLock_);
    if (index < 0 || static_cast<size_t>(index) >= segments_.size())
        return nullptr;
    currentSegment_ = index;
    if (last)
        *last = static_cast<size_t>(index) + 1 == segments_.size();
    return &segments_[static_cast<size_t>(index)];
}

const CAPageFileSegment* CAPageFile::GetNextSegment(int* index, int* last)
{
    std::lock_guard lock(segmentLock_);
    if (currentSegment_ < 0 || static_cast<size_t>(currentSegment_) >= segments_.size())
        return nullptr;
    const int at = currentSegment_++;
    if (index)
        *index = at;
    if (last)
        *last = static_cast<size_t>(at) + 1 == segments_.size();
    return &segments_[static_cast<size_t>(at)];
}

int CAPageFile::SegmentCount() const
{
    std::lock_guard lock(segmentLock_);
    return static_cast<int>(segments_.size());
}

// ---------------------------------------------------------------------------------
// Readers

void CAPageFile::Fail(uint32_t code)
{
    SetLastError(code);
    if (sink_)
        sink_->SourceError(code);
}

int CAPageFile::StartImageSource(CAPageImageSink* sink, unsigned maximumReaders)
{
    if (!sink)
        return 0;
    if (IsLocked()) {
        SetLastError(platform::ERROR_BUSY);
        sink->SourceError(platform::ERROR_BUSY);
        return 0;
    }
    sink_ = sink;
    if (fd_ < 0) {
        Fail(platform::ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!fileMap_.IsOpen() && !fileMap_.CreateFileMapping(fd_)) {
        Fail(fileMap_.GetLastError());
        return 0;
    }
    int readers = 1;
    if (SegmentCount() > 1) {
        readers = std::min(sink->GetBandCount(), readersToRun_ + 1);
        if (maximumReaders != 0)
            readers = std::min(readers, static_cast<int>(std::min<unsigned>(maximumReaders, 1024)));
        readers = std::max(readers, 1);
    }
    {
        std::lock_guard lock(segmentLock_);
        currentSegment_ = 0;
    }
    // Counted before any starts, so that the first to finish cannot take itself for the
    // last and close the file under the others.
    readersPending_ = readers;
    readerCount_ = readers - 1;
    for (int i = 0; i < readers; ++i)
        StartReader();
    return 1;
}

void CAPageFile::StartReader()
{
    CAPageImageSink* sink = sink_;
    sink->AttachSource();
    std::thread([this, sink] {
        const unsigned result = ReaderThread();
        sink->DetachSource();
        if (readersPending_.fetch_sub(1) == 1)
            OnEndOfFile(result);
        // The last use of this object: a destructor waiting for the readers may go on.
        std::lock_guard lock(readerMutex_);
        --readerCount_;
        readersGone_.notify_all();
    }).detach();
}

}  // namespace vq::harness
