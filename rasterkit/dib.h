// Packed device-independent bitmaps (DIBs): one block holding a bitmap header (a 12-byte
// core header or an info header of 40 bytes or more), the colour table and the pixel rows.
// Rows are padded to 32 bits; in a 1-bit DIB the leftmost pixel is the most significant bit
// of its byte; a positive height means bottom-up rows. The library's own 1-bit DIBs have
// colour 0 black and colour 1 white, and keep resolutions in dots per inch.
// DIBs made here are global_memory blocks: free them with vq::rasterkit::global_free.
#pragma once

#include <cstddef>
#include <cstdint>

// The header fields, read and written field by field (a DIB may sit at any address).
inline constexpr uint32_t kDibCoreHeaderSize = 12;
inline constexpr uint32_t kDibInfoHeaderSize = 40;

// The merge descriptor: one bitmap's geometry and rows.
struct QzBitmap {
    int32_t bmType;        // 0
    int32_t bmWidth;       // pixels, positive
    int32_t bmHeight;      // rows, positive
    int32_t bmWidthBytes;  // ((width + 31) / 32) x 4
    uint16_t bmPlanes;
    uint16_t bmBitsPixel;
    void* bmBits;
};

// Merge raster operations.
enum QzMergeOp : int { QZMERGE_OR = 0, QZMERGE_XOR = 1, QZMERGE_AND = 2, QZMERGE_COPY = 3 };

uint32_t qzGetDibInfoHeaderSize(const void* dib);

// Whether the DIB has the core header (16-bit sizes, 3-byte colour entries).
inline bool qzDibIsCore(const void* dib)
{
    return qzGetDibInfoHeaderSize(dib) == kDibCoreHeaderSize;
}
int qzGetDibBitCount(const void* dib);
// Colour-table entries: a non-zero colours-used field of an info header of 36 bytes or
// more; else none for 24 and 32 bits per pixel and 2 to the bit count otherwise.
uint32_t qzGetDibColors(const void* dib);
// Colour entry n (4 bytes, or 3 in a core header); null when n is beyond the table.
uint8_t* qzGetDibColorEntry(void* dib, uint32_t n);
const uint8_t* qzGetDibColorEntry(const void* dib, uint32_t n);
// The width and height fields as stored (callers take the absolute values).
int32_t qzGetDibWidth(const void* dib);
int32_t qzGetDibHeight(const void* dib);
void qzSetDibDim(void* dib, int32_t width, int32_t height);
// Resolution fields (dots per inch here); 0 and nothing for a core header.
int32_t qzGetDibXres(const void* dib);
int32_t qzGetDibYres(const void* dib);
void qzSetDibRes(void* dib, int32_t x, int32_t y);
// The first pixel row: after the header and the colour table.
uint8_t* qzGetDibBitsAddr(void* dib);
const uint8_t* qzGetDibBitsAddr(const void* dib);

// A new zeroed (black) 1-bit DIB with an info header and two colours; the pixel rows only
// when allocate_pixels is set, rounded up to a multiple of 32 rows. Null with *error 7103,
// 7104 or 7109 (memory refused or the pixel area beyond the header's 32-bit size).
void* qzCreateMonoImage(int32_t width, int32_t height, int* error, int allocate_pixels);

// Whole-image operations on the 32-bit words of the pixel rows; nothing for a null DIB or
// an empty image.
void qzFillImage(void* dib, uint32_t pattern);
// Swaps colours 0 and 1 and complements every bit: the picture stays, the bits flip.
void qzInvertImage(void* dib);
// Reverses the 4 bytes of every word.
void qzFlipBytesImage(void* dib);

// Merges a 1-bit source into a 1-bit destination at (x, y) (pixels from the top left).
// 0, or an error number: the last failing check decides (7114 operation, 7113 position,
// then of the source and then of the destination 7103, 7104, 7106, 7107, 7111).
int qzMerge(const void* source, void* destination, int operation, int x, int y);
// The kernel: rows merged = min(source height, destination height - y), columns likewise;
// image row r is memory row r, or height - 1 - r when bottom_up is set. Every destination
// pixel outside the merged rectangle keeps its value.
void qzMergeIt(const QzBitmap* source, QzBitmap* destination, int operation, int x, int y, int bottom_up);

// 1 when "AllowVirtualMemory" is on, or the bytes are below the physical memory available.
int qzCheckAvailDibMemory(size_t bytes);
