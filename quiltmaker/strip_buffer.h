// CStripBuffer: one strip of a 1-bit image, the lines a worker and the merging thread pass
// between them. The bits are made once and cleared in place for every reuse.
#pragma once

#include <cstdint>

#include "rasterkit/dib.h"

namespace vq::quiltmaker {

class CStripBuffer {
public:
    // Zeroed bits for `lines` lines of `width` pixels; status 7204 when there is no memory.
    CStripBuffer(int32_t width, int32_t lines);
    CStripBuffer(const CStripBuffer&) = delete;
    CStripBuffer& operator=(const CStripBuffer&) = delete;
    ~CStripBuffer();

    bool IsValid() const { return m_bm.bmBits != nullptr; }
    uint8_t* Bits() const { return static_cast<uint8_t*>(m_bm.bmBits); }
    // Sets the first `lines` lines to all 0 bits or all 1 bits.
    void Fill(int bit, int32_t lines);

    int32_t m_nIndex = -1;
    int32_t m_nStatus = 0;
    QzBitmap m_bm{};
    int32_t m_nWidth;
    int32_t m_nLines;
};

}  // namespace vq::quiltmaker
