#include "dib.h"

#include "global_memory.h"
#include "image_errors.h"
#include "image_settings.h"

#include "platform/debug_output.h"
#include "platform/system_info.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

template <class T>
T get(const void* dib, size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(dib) + offset, sizeof v);
    return v;
}

template <class T>
void put(void* dib, size_t offset, T v)
{
    std::memcpy(static_cast<uint8_t*>(dib) + offset, &v, sizeof v);
}

int planes(const void* dib)
{
    return qzDibIsCore(dib) ? get<uint16_t>(dib, 8) : get<uint16_t>(dib, 12);
}

uint32_t compression(const void* dib)
{
    return qzDibIsCore(dib) ? 0 : get<uint32_t>(dib, 16);
}

uint32_t entry_size(const void* dib)
{
    return qzDibIsCore(dib) ? 3 : 4;
}

// The pixel area as 32-bit words: rows of ((|width| x bits + 31) / 32) words.
size_t pixel_words(const void* dib)
{
    const uint64_t w = static_cast<uint64_t>(std::abs(static_cast<int64_t>(qzGetDibWidth(dib))));
    const uint64_t h = static_cast<uint64_t>(std::abs(static_cast<int64_t>(qzGetDibHeight(dib))));
    const uint64_t bits = static_cast<uint64_t>(qzGetDibBitCount(dib));
    return static_cast<size_t>((w * bits + 31) / 32 * h);
}

uint32_t load_be(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

void store_be(uint8_t* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

uint32_t combine(int operation, uint32_t d, uint32_t s)
{
    switch (operation) {
    case QZMERGE_OR: return d | s;
    case QZMERGE_XOR: return d ^ s;
    case QZMERGE_AND: return d & s;
    default: return s;
    }
}

// Pixels [first, end) of a 32-pixel word whose pixel 0 is bit 31.
uint32_t span_mask(unsigned first, unsigned end)
{
    const uint32_t from = first == 0 ? ~0u : ~0u >> first;
    const uint32_t to = end >= 32 ? ~0u : ~(~0u >> end);
    return from & to;
}

// Merges `columns` pixels of a source row (from pixel 0) into a destination row at pixel x.
template <int Operation>
void merge_row(const uint8_t* source, size_t source_words, uint8_t* destination, uint32_t x, uint32_t columns)
{
    const uint32_t shift = x % 32;
    const size_t first = x / 32;
    const size_t last = (static_cast<size_t>(x) + columns - 1) / 32;
    auto source_word = [&](size_t j) -> uint32_t { return j < source_words ? load_be(source + 4 * j) : 0; };
    uint32_t previous = 0;
    for (size_t k = first; k <= last; ++k) {
        const size_t j = k - first;
        const uint32_t current = source_word(j);
        // The source pixels that land in destination word k.
        const uint32_t s = shift == 0 ? current : (previous << (32 - shift)) | (current >> shift);
        previous = current;
        const uint64_t word_start = 32 * static_cast<uint64_t>(k);
        const unsigned lo = k == first ? shift : 0;
        const uint64_t end = static_cast<uint64_t>(x) + columns - word_start;
        const unsigned hi = end >= 32 ? 32 : static_cast<unsigned>(end);
        const uint32_t mask = span_mask(lo, hi);
        uint8_t* p = destination + 4 * k;
        const uint32_t d = load_be(p);
        const uint32_t r = combine(Operation, d, s);
        store_be(p, (d & ~mask) | (r & mask));
    }
}

template <int Operation>
void merge_rows(const QzBitmap* s, QzBitmap* d, uint32_t x, uint32_t y, uint32_t rows, uint32_t columns, bool bottom_up)
{
    const size_t source_words = static_cast<size_t>(s->bmWidthBytes) / 4;
    for (uint32_t r = 0; r < rows; ++r) {
        const size_t sr = bottom_up ? static_cast<size_t>(s->bmHeight) - 1 - r : r;
        const size_t dr = bottom_up ? static_cast<size_t>(d->bmHeight) - 1 - (y + r) : y + r;
        const uint8_t* source = static_cast<const uint8_t*>(s->bmBits) + sr * static_cast<size_t>(s->bmWidthBytes);
        uint8_t* destination = static_cast<uint8_t*>(d->bmBits) + dr * static_cast<size_t>(d->bmWidthBytes);
        merge_row<Operation>(source, source_words, destination, x, columns);
    }
}

int check_bitmap(const void* dib, int error)
{
    if (qzGetDibWidth(dib) < 1)
        error = QZERR_WIDTH;
    if (qzGetDibHeight(dib) < 1)
        error = QZERR_HEIGHT;
    if (planes(dib) != 1)
        error = QZERR_PLANES;
    if (qzGetDibBitCount(dib) != 1)
        error = QZERR_BITS;
    if (compression(dib) != 0)
        error = QZERR_COMPRESSED;
    return error;
}

QzBitmap descriptor(const void* dib)
{
    QzBitmap b{};
    b.bmType = 0;
    b.bmWidth = std::abs(qzGetDibWidth(dib));
    b.bmHeight = std::abs(qzGetDibHeight(dib));
    b.bmWidthBytes = static_cast<int32_t>((static_cast<uint32_t>(b.bmWidth) + 31) / 32 * 4);
    b.bmPlanes = static_cast<uint16_t>(planes(dib));
    b.bmBitsPixel = static_cast<uint16_t>(qzGetDibBitCount(dib));
    b.bmBits = const_cast<uint8_t*>(qzGetDibBitsAddr(dib));
    return b;
}

}  // namespace

uint32_t qzGetDibInfoHeaderSize(const void* dib)
{
    return get<uint32_t>(dib, 0);
}

int qzGetDibBitCount(const void* dib)
{
    return qzDibIsCore(dib) ? get<uint16_t>(dib, 10) : get<uint16_t>(dib, 14);
}

uint32_t qzGetDibColors(const void* dib)
{
    const uint32_t size = qzGetDibInfoHeaderSize(dib);
    if (size != kDibCoreHeaderSize && size >= 36) {
        const uint32_t used = get<uint32_t>(dib, 32);
        if (used != 0)
            return used;
    }
    const int bits = qzGetDibBitCount(dib);
    // 32 bits per pixel has no table either; 2 to the 32 would not fit.
    if (bits == 24 || bits >= 32)
        return 0;
    return 1u << bits;
}

const uint8_t* qzGetDibColorEntry(const void* dib, uint32_t n)
{
    if (n >= qzGetDibColors(dib))
        return nullptr;
    return static_cast<const uint8_t*>(dib) + qzGetDibInfoHeaderSize(dib) + static_cast<size_t>(n) * entry_size(dib);
}

uint8_t* qzGetDibColorEntry(void* dib, uint32_t n)
{
    return const_cast<uint8_t*>(qzGetDibColorEntry(static_cast<const void*>(dib), n));
}

int32_t qzGetDibWidth(const void* dib)
{
    return qzDibIsCore(dib) ? get<int16_t>(dib, 4) : get<int32_t>(dib, 4);
}

int32_t qzGetDibHeight(const void* dib)
{
    return qzDibIsCore(dib) ? get<int16_t>(dib, 6) : get<int32_t>(dib, 8);
}

void qzSetDibDim(void* dib, int32_t width, int32_t height)
{
    if (qzDibIsCore(dib)) {
        put<int16_t>(dib, 4, static_cast<int16_t>(width));
        put<int16_t>(dib, 6, static_cast<int16_t>(height));
    } else {
        put<int32_t>(dib, 4, width);
        put<int32_t>(dib, 8, height);
    }
}

int32_t qzGetDibXres(const void* dib)
{
    return qzDibIsCore(dib) ? 0 : get<int32_t>(dib, 24);
}

int32_t qzGetDibYres(const void* dib)
{
    return qzDibIsCore(dib) ? 0 : get<int32_t>(dib, 28);
}

void qzSetDibRes(void* dib, int32_t x, int32_t y)
{
    if (qzDibIsCore(dib))
        return;
    put<int32_t>(dib, 24, x);
    put<int32_t>(dib, 28, y);
}

const uint8_t* qzGetDibBitsAddr(const void* dib)
{
    return static_cast<const uint8_t*>(dib) + qzGetDibInfoHeaderSize(dib) +
           static_cast<size_t>(qzGetDibColors(dib)) * entry_size(dib);
}

uint8_t* qzGetDibBitsAddr(void* dib)
{
    return const_cast<uint8_t*>(qzGetDibBitsAddr(static_cast<const void*>(dib)));
}

void* qzCreateMonoImage(int32_t width, int32_t height, int* error, int allocate_pixels)
{
    int e = 0;
    if (width < 1)
        e = QZERR_WIDTH;
    if (height < 1)
        e = QZERR_HEIGHT;
    if (error)
        *error = e;
    if (e)
        return nullptr;

    const uint64_t words = (static_cast<uint64_t>(width) + 31) / 32;
    const uint64_t image_size = words * static_cast<uint64_t>(height) * 4;
    uint64_t size = 48;
    if (allocate_pixels)
        size += (static_cast<uint64_t>(height) + 31) / 32 * words * 128;
    // The header's image size is a 32-bit field: a larger bitmap cannot be described.
    if (image_size > UINT32_MAX || size > SIZE_MAX || !qzCheckAvailDibMemory(static_cast<size_t>(size))) {
        if (error)
            *error = QZERR_MEMORY;
        return nullptr;
    }
    void* dib = vq::rasterkit::global_alloc(static_cast<size_t>(size));
    if (!dib) {
        if (error)
            *error = QZERR_MEMORY;
        return nullptr;
    }
    put<uint32_t>(dib, 0, kDibInfoHeaderSize);
    put<int32_t>(dib, 4, width);
    put<int32_t>(dib, 8, height);
    put<uint16_t>(dib, 12, 1);
    put<uint16_t>(dib, 14, 1);
    put<uint32_t>(dib, 16, 0);
    put<uint32_t>(dib, 20, static_cast<uint32_t>(image_size));
    put<int32_t>(dib, 24, 0);
    put<int32_t>(dib, 28, 0);
    put<uint32_t>(dib, 32, 2);
    put<uint32_t>(dib, 36, 0);
    // Colour 0 black, colour 1 white (blue, green, red, reserved).
    const uint8_t colours[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    std::memcpy(static_cast<uint8_t*>(dib) + 40, colours, sizeof colours);
    vq::platform::debug_printf("qzCreateMonoImage: GlobalAlloc %llu bytes @ %p\n", static_cast<unsigned long long>(size),
                               dib);
    return dib;
}

void qzFillImage(void* dib, uint32_t pattern)
{
    if (!dib)
        return;
    const size_t n = pixel_words(dib);
    uint8_t* p = qzGetDibBitsAddr(dib);
    for (size_t i = 0; i < n; ++i)
        std::memcpy(p + 4 * i, &pattern, 4);
}

void qzInvertImage(void* dib)
{
    if (!dib)
        return;
    const size_t n = pixel_words(dib);
    if (n == 0)
        return;
    uint8_t* c0 = qzGetDibColorEntry(dib, 0);
    uint8_t* c1 = qzGetDibColorEntry(dib, 1);
    if (c0 && c1) {
        uint8_t t[4];
        const size_t e = entry_size(dib);
        std::memcpy(t, c0, e);
        std::memcpy(c0, c1, e);
        std::memcpy(c1, t, e);
    }
    uint8_t* p = qzGetDibBitsAddr(dib);
    for (size_t i = 0; i < 4 * n; ++i)
        p[i] = static_cast<uint8_t>(~p[i]);
}

void qzFlipBytesImage(void* dib)
{
    if (!dib)
        return;
    const size_t n = pixel_words(dib);
    uint8_t* p = qzGetDibBitsAddr(dib);
    for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(p + 4 * i, &v, 4);
    }
}

int qzMerge(const void* source, void* destination, int operation, int x, int y)
{
    if (!source || !destination)
        return 0;
    int error = 0;
    if (operation < 0 || operation > 3)
        error = QZERR_MERGE_OPERATION;
    if (x > qzGetDibWidth(destination) || y > qzGetDibHeight(destination) || x < 0 || y < 0)
        error = QZERR_MERGE_POSITION;
    error = check_bitmap(source, error);
    error = check_bitmap(destination, error);
    if (error)
        return error;
    QzBitmap s = descriptor(source);
    QzBitmap d = descriptor(destination);
    qzMergeIt(&s, &d, operation, x, y, 1);
    return 0;
}

void qzMergeIt(const QzBitmap* source, QzBitmap* destination, int operation, int x, int y, int bottom_up)
{
    if (x < 0 || y < 0 || x > destination->bmWidth || y > destination->bmHeight)
        return;
    const uint32_t rows = static_cast<uint32_t>(std::min(source->bmHeight, destination->bmHeight - y));
    const uint32_t columns = static_cast<uint32_t>(std::min(source->bmWidth, destination->bmWidth - x));
    if (source->bmHeight <= 0 || source->bmWidth <= 0 || rows == 0 || columns == 0)
        return;
    const bool up = bottom_up != 0;
    const auto ux = static_cast<uint32_t>(x);
    const auto uy = static_cast<uint32_t>(y);
    switch (operation) {
    case QZMERGE_OR: merge_rows<QZMERGE_OR>(source, destination, ux, uy, rows, columns, up); break;
    case QZMERGE_XOR: merge_rows<QZMERGE_XOR>(source, destination, ux, uy, rows, columns, up); break;
    case QZMERGE_AND: merge_rows<QZMERGE_AND>(source, destination, ux, uy, rows, columns, up); break;
    default: merge_rows<QZMERGE_COPY>(source, destination, ux, uy, rows, columns, up); break;
    }
}

int qzCheckAvailDibMemory(size_t bytes)
{
    using namespace vq::rasterkit;
    if (image_setting(kAllowVirtualMemory, kAllowVirtualMemoryDefault) != 0)
        return 1;
    return bytes < vq::platform::available_physical_memory() ? 1 : 0;
}
