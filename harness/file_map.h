// CAFileMap: a read-only mapping of one page file, with a table of views that the
// page-file readers share and reuse. Views start at multiples of the allocation
// granularity and never reach past the end of the file: a range that lies outside the
// file is refused before anything is mapped, so a damaged file gives an error rather
// than a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/mapped_file.h"
#include "platform/sync.h"

namespace vq::harness {

enum class MapProtection { ReadOnly, ReadWrite };

class CAFileMap {
public:
    CAFileMap();
    ~CAFileMap();
    CAFileMap(const CAFileMap&) = delete;
    CAFileMap& operator=(const CAFileMap&) = delete;

    // Maps the open file `fd` (the descriptor stays the caller's). The maximum size
    // (high and low halves) 0 maps the file as it is. 0 with the system error for an
    // invalid descriptor or a failed mapping.
    int CreateFileMapping(int fd, MapProtection protection = MapProtection::ReadOnly, uint32_t maximumSizeHigh = 0,
                          uint32_t maximumSizeLow = 0);

    // A view covering [offset, offset + size): the index of the view (for
    // UnmapViewOfFile) with `address` pointing at `offset` inside it; -1 with the last
    // error set when the range is empty or lies outside the file, or mapping fails.
    int MapViewOfFile(const uint8_t** address, uint64_t offset, size_t size);
    // Releases one use of a view; the view stays mapped for reuse.
    void UnmapViewOfFile(int index);
    void UnmapAllViews();
    void CloseFileMapping();

    bool IsOpen() const { return mapping_ != nullptr; }
    uint64_t FileSize() const { return fileSize_; }
    uint32_t GetLastError() const { return lastError_; }
    // Views in the table (mapped or idle); for tests.
    size_t ViewCount() const;
    int ViewUseCount(int index) const;

private:
    struct View {
        uint64_t offset = 0;
        size_t size = 0;
        platform::MappedView view;
        int useCount = 0;
    };

    const uint64_t granularityMask_;
    std::unique_ptr<platform::FileMapping> mapping_;
    std::vector<View> views_;
    mutable platform::CriticalSection lock_;
    uint64_t fileSize_ = 0;
    MapProtection protection_ = MapProtection::ReadOnly;
    uint32_t lastError_ = 0;
};

}  // namespace vq::harness
