// File mappings and their views, as CreateFileMapping and MapViewOfFile behave for the
// system's callers: a mapping has a size fixed when it is made; views start at multiples
// of the allocation granularity (64 KiB, as Win32 reports it, so that callers' offset
// arithmetic stays as it was); a view that would reach past the end of the mapping or of
// the file is refused, never mapped (touching such pages would end the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace vq::platform {

inline constexpr uint32_t ALLOCATION_GRANULARITY = 65536;

enum class MapAccess { Read, ReadWrite };

// One mapped range; unmapped when destroyed. A view stays usable after its mapping is gone.
class MappedView {
public:
    MappedView() = default;
    MappedView(MappedView&& other) noexcept;
    MappedView& operator=(MappedView&& other) noexcept;
    ~MappedView();

    explicit operator bool() const { return data_ != nullptr; }
    uint8_t* data() const { return static_cast<uint8_t*>(data_); }
    size_t size() const { return size_; }
    uint64_t offset() const { return offset_; }
    // FlushViewOfFile: writes the changed pages of the view to the file.
    uint32_t flush();

private:
    friend class FileMapping;
    MappedView(void* data, size_t size, uint64_t offset) : data_(data), size_(size), offset_(offset) {}

    void* data_ = nullptr;
    size_t size_ = 0;
    uint64_t offset_ = 0;
};

class FileMapping {
public:
    // CreateFileMapping on an open file (the descriptor is duplicated; the caller keeps
    // its own). maximum_size 0 maps the file as it is (an empty file gives
    // ERROR_FILE_INVALID); a larger size extends the file for ReadWrite and is refused
    // (ERROR_ACCESS_DENIED) for Read.
    static std::unique_ptr<FileMapping> create(int fd, MapAccess access, uint64_t maximum_size = 0,
                                               uint32_t* error = nullptr);
    // The same on a file opened here (read-only, or read-write for ReadWrite).
    static std::unique_ptr<FileMapping> open(const std::filesystem::path& path, MapAccess access,
                                             uint64_t maximum_size = 0, uint32_t* error = nullptr);

    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping();

    uint64_t size() const { return size_; }
    MapAccess access() const { return access_; }

    // MapViewOfFile: offset a multiple of ALLOCATION_GRANULARITY (else ERROR_MAPPED_ALIGNMENT);
    // size 0 maps up to the end of the mapping. ERROR_ACCESS_DENIED for a view past the end
    // of the mapping or of the file as it is now, or for ReadWrite on a Read mapping.
    MappedView map_view(uint64_t offset, size_t size, MapAccess access, uint32_t* error = nullptr) const;

private:
    FileMapping(int fd, MapAccess access, uint64_t size) : fd_(fd), access_(access), size_(size) {}

    int fd_;
    MapAccess access_;
    uint64_t size_;
};

}  // namespace vq::platform
