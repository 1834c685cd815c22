/*
 * Allocates the bits of a 1-bit strip, frees them with the object and sets whole lines to one
 * value.
 */
#include "quiltmaker/strip_buffer.h"

#include <algorithm>
#include <cstring>

#include "quiltmaker/stitch_strings.h"
#include "rasterkit/global_memory.h"

namespace vq::quiltmaker {

CStripBuffer::CStripBuffer(int32_t width, int32_t lines) : m_nWidth(width), m_nLines(lines)
{
    m_bm.bmType = 0;
    m_bm.bmWidth = width;
    m_bm.bmHeight = lines;
    // Lines are padded to 32 bits: 33 pixels take (33 + 31) / 32 * 4 = 8 bytes. The sum is 64-bit
    // so that a huge width cannot overflow it.
    m_bm.bmWidthBytes = static_cast<int32_t>((static_cast<int64_t>(width) + 31) / 32 * 4);
    m_bm.bmPlanes = 1;
    m_bm.bmBitsPixel = 1;
    const size_t size = static_cast<size_t>(m_bm.bmWidthBytes) * static_cast<size_t>(std::max(lines, 0));
    m_bm.bmBits = size ? rasterkit::global_alloc(size) : nullptr;
    if (!m_bm.bmBits)
        m_nStatus = STITCH_NO_MEMORY;
}

CStripBuffer::~CStripBuffer()
{
    rasterkit::global_free(m_bm.bmBits);
}

void CStripBuffer::Fill(int bit, int32_t lines)
{
    if (!m_bm.bmBits)
        return;
    // Clamped so that memset stays inside the allocation.
    lines = std::clamp(lines, 0, m_nLines);
    std::memset(m_bm.bmBits, bit ? 0xFF : 0x00, static_cast<size_t>(m_bm.bmWidthBytes) * static_cast<size_t>(lines));
}

}  // namespace vq::quiltmaker
