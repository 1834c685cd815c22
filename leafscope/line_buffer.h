// The page document's line buffer: the page's full-resolution lines in a temporary file
// mapped into memory (all of them, so scrolling never decodes again), or else a heap block
// that holds a sliding window of them.
#pragma once

#include <cstdint>
#include <string>

namespace vq::leafscope {

// Where a line buffer may come from; the defaults are the machine's.
struct LineBufferPolicy {
    bool useTempFile = true;
    // Bytes a heap buffer may take twice over; 0: the free memory and swap of the machine.
    uint64_t heapAvailable = 0;
};

class LineBuffer {
public:
    LineBuffer() = default;
    ~LineBuffer();
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    // Room for `lines` rows of `bytesPerLine`: a mapped file in $TMPDIR when it fits the
    // folder's free space, else as many rows as half the available memory holds. False when
    // neither gives one row.
    bool Allocate(int64_t bytesPerLine, int64_t lines, const LineBufferPolicy& policy);
    void Release();

    uint8_t* Data() const { return data_; }
    int Rows() const { return rows_; }
    bool IsMapped() const { return mapped_; }

private:
    bool MapTempFile(uint64_t bytes);

    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    int rows_ = 0;
    bool mapped_ = false;
};

}  // namespace vq::leafscope
