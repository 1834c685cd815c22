#include "adapters/cpsi/psengine/band_pager.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace vq::cpsi {
namespace {

// The bits of a byte in the opposite order, for mirrored 1-bit lines.
uint8_t ReverseByte(uint8_t b)
{
    b = static_cast<uint8_t>((b >> 4) | (b << 4));
    b = static_cast<uint8_t>(((b >> 2) & 0x33) | ((b & 0x33) << 2));
    return static_cast<uint8_t>(((b >> 1) & 0x55) | ((b & 0x55) << 1));
}

uint32_t BytesPerPixel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::kGray:
    case PixelFormat::kPlanarCMYK:
    case PixelFormat::kPlanarRGB:
    case PixelFormat::kSeparations:
        return 1;
    case PixelFormat::kRGB:
    case PixelFormat::kCMYK:
        return 4;
    default:
        return 0;
    }
}

// The sample value of paper: white in gray and RGB, no ink in CMYK and 1-bit.
uint8_t Paper(PixelFormat format)
{
    return format == PixelFormat::kGray || format == PixelFormat::kRGB || format == PixelFormat::kPlanarRGB ? 0xFF
                                                                                                         : 0x00;
}

}  // namespace

BandPager* BandPager::self_ = nullptr;

unsigned int DisplayFormatOf(PixelFormat format)
{
    auto u = [](auto flag) { return static_cast<unsigned int>(flag); };
    // Rows are placed by the rectangle requests, so the device's row alignment never shows.
    const unsigned int common = u(DISPLAY_TOPFIRST) | u(DISPLAY_CHUNKY);
    switch (format) {
    case PixelFormat::kGray:
        return common | u(DISPLAY_BIGENDIAN) | u(DISPLAY_ALPHA_NONE) | u(DISPLAY_COLORS_GRAY) | u(DISPLAY_DEPTH_8);
    case PixelFormat::kRGB:
        return common | u(DISPLAY_BIGENDIAN) | u(DISPLAY_UNUSED_LAST) | u(DISPLAY_COLORS_RGB) | u(DISPLAY_DEPTH_8);
    case PixelFormat::kCMYK:
        return common | u(DISPLAY_BIGENDIAN) | u(DISPLAY_ALPHA_NONE) | u(DISPLAY_COLORS_CMYK) | u(DISPLAY_DEPTH_8);
    case PixelFormat::kPlanarCMYK:
        return (common & ~u(DISPLAY_CHUNKY)) | u(DISPLAY_PLANAR) | u(DISPLAY_BIGENDIAN) | u(DISPLAY_ALPHA_NONE) |
               u(DISPLAY_COLORS_CMYK) | u(DISPLAY_DEPTH_8);
    case PixelFormat::kPlanarRGB:
        return (common & ~u(DISPLAY_CHUNKY)) | u(DISPLAY_PLANAR) | u(DISPLAY_BIGENDIAN) | u(DISPLAY_ALPHA_NONE) |
               u(DISPLAY_COLORS_RGB) | u(DISPLAY_DEPTH_8);
    case PixelFormat::kSeparations:
        // Eight 8-bit components fill the device's 64-bit colour value: the device keeps
        // that count only while no SeparationOrder, MaxSeparations or PageSpotColors
        // reaches it (the wrapper of setpagedevice holds them back).
        return (common & ~u(DISPLAY_CHUNKY)) | u(DISPLAY_PLANAR) | u(DISPLAY_BIGENDIAN) | u(DISPLAY_ALPHA_NONE) |
               u(DISPLAY_COLORS_SEPARATION) | u(DISPLAY_DEPTH_8);
    default:
        return common | u(DISPLAY_BIGENDIAN) | u(DISPLAY_ALPHA_NONE) | u(DISPLAY_COLORS_NATIVE) | u(DISPLAY_DEPTH_1);
    }
}

BandPager::BandPager(int ringFd, Sender send) : ringFd_(ringFd), send_(std::move(send))
{
    self_ = this;
    callback_.size = sizeof callback_;
    callback_.version_major = DISPLAY_VERSION_MAJOR;
    callback_.version_minor = DISPLAY_VERSION_MINOR;
    callback_.display_open = [](void*, void*) { return 0; };
    callback_.display_preclose = [](void*, void*) { return 0; };
    callback_.display_close = [](void*, void*) { return 0; };
    callback_.display_presize = &BandPager::Presize;
    callback_.display_size = &BandPager::Size;
    callback_.display_sync = [](void*, void*) { return 0; };
    callback_.display_page = [](void*, void*, int, int) { return 0; };
    // Both memory callbacks or neither: the device asks for its bitmap only with both.
    callback_.display_memalloc = &BandPager::MemAlloc;
    callback_.display_memfree = [](void*, void*, void*) { return 0; };
    callback_.display_rectangle_request = &BandPager::Request;
    callback_.display_separation = &BandPager::Separation;
    callback_.display_adjust_band_height = &BandPager::AdjustBandHeight;
}

display_callback* BandPager::Callback()
{
    return &callback_;
}

void BandPager::SetGeometry(const BandGeometry& geometry)
{
    std::lock_guard guard(lock_);
    next_ = geometry;
}

void BandPager::BandDone(bool repeat, bool stop)
{
    std::lock_guard guard(lock_);
    ++done_;
    repeat_ = repeat_ || repeat;
    stop_ = stop_ || stop;
    changed_.notify_all();
}

void BandPager::Abandon()
{
    std::lock_guard guard(lock_);
    abandoned_ = true;
    changed_.notify_all();
}

int BandPager::Presize(void*, void*, int width, int height, int raster, unsigned int format)
{
    // A separations device whose planes are not 8 bits in rows of the ring's alignment
    // (its component count changed) cannot render into the ring: refused, the page
    // device fails with a rangecheck.
    if ((format & DISPLAY_COLORS_MASK) == static_cast<unsigned int>(DISPLAY_COLORS_SEPARATION) &&
        int64_t(raster) != (int64_t(width) + 7) / 8 * 8)
        return -1;
    self_->gsWidth_ = width;
    self_->gsHeight_ = height;
    return 0;
}

int BandPager::Size(void*, void*, int width, int height, int, unsigned int, unsigned char*)
{
    self_->gsWidth_ = width;
    self_->gsHeight_ = height;
    return 0;
}

// Before each page's rectangles, the colorant of each plane.
int BandPager::Separation(void*, void*, int component, const char* name, unsigned short, unsigned short,
                          unsigned short, unsigned short)
{
    if (component < 0 || static_cast<uint32_t>(component) >= kSeparationPlanes || !name)
        return 0;
    std::string& kept = self_->colorants_[static_cast<size_t>(component)];
    kept = name;
    // Planes held back from spot colorants carry no plate.
    if (kept.starts_with(kUnusedPlanePrefix))
        kept.clear();
    return 0;
}

// The height of the device's own bands, kept as it proposes it.
int BandPager::AdjustBandHeight(void*, void*, int height)
{
    self_->gsBand_ = height > 0 ? static_cast<uint32_t>(height) : 0;
    return 0;
}

// No page bitmap: Ghostscript keeps a command list and asks for rectangles.
void* BandPager::MemAlloc(void*, void*, size_t)
{
    return nullptr;
}

int BandPager::Request(void*, void*, void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y,
                       int* w, int* h)
{
    return self_->NextRectangle(memory, ox, oy, raster, planeRaster, x, y, w, h);
}

bool BandPager::Map()
{
    if (page_.ringBytes <= mapped_ && map_)
        return true;
    if (map_)
        munmap(map_, mapped_);
    map_ = nullptr;
    mapped_ = 0;
    void* map = mmap(nullptr, page_.ringBytes, PROT_READ | PROT_WRITE, MAP_SHARED, ringFd_, 0);
    if (map == MAP_FAILED)
        return false;
    map_ = static_cast<uint8_t*>(map);
    mapped_ = page_.ringBytes;
    return true;
}

void BandPager::SendPending()
{
    if (!pending_)
        return;
    pending_ = false;
    uint8_t* lines = map_ + uint64_t(pendingSlot_) * page_.slotBytes;
    for (uint32_t plane = 0; plane < page_.Planes(); ++plane)
        FinishLines(lines + plane * page_.PlaneBytes(), pendingLines_, page_);
    ++sent_;
    send_(MessageType::kBand, EncodeWords({pendingSlot_, pendingFirst_, pendingLines_, 0}));
}

int BandPager::NextRectangle(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y, int* w,
                             int* h)
{
    *w = *h = 0;
    if (pending_ && pieceNext_ < pieceEnd_)
        return NextPiece(memory, ox, oy, raster, planeRaster, x, y, w, h);
    SendPending();
    if (!inPage_) {
        {
            std::lock_guard guard(lock_);
            page_ = next_;
            done_ = 0;
            repeat_ = stop_ = false;
        }
        sent_ = 0;
        nextLine_ = 0;
        // Without an installed page device the page goes nowhere.
        if (page_.format == PixelFormat::kNone || page_.slots == 0 || ringFd_ < 0 || !Map())
            return 0;
        inPage_ = true;
        if (page_.format == PixelFormat::kSeparations) {
            send_(MessageType::kColorants, EncodeColorants(colorants_));
            colorants_.assign(kSeparationPlanes, {});
        }
    }
    for (;;) {
        std::unique_lock guard(lock_);
        if (nextLine_ >= page_.height) {
            changed_.wait(guard, [&] { return done_ >= sent_ || abandoned_; });
            if (repeat_ && !stop_ && !abandoned_) {
                // The same page again, replayed from its command list.
                repeat_ = false;
                nextLine_ = 0;
                continue;
            }
            inPage_ = false;
            return stop_ || abandoned_ ? -1 : 0;
        }
        changed_.wait(guard, [&] { return sent_ - done_ < page_.slots || abandoned_ || stop_; });
        if (abandoned_ || stop_) {
            changed_.wait(guard, [&] { return done_ >= sent_ || abandoned_; });
            inPage_ = false;
            return -1;
        }
        guard.unlock();

        const uint32_t slot = static_cast<uint32_t>(sent_ % page_.slots);
        const uint32_t lines = std::min(page_.linesPerBand, page_.height - nextLine_);
        uint8_t* base = map_ + uint64_t(slot) * page_.slotBytes;
        const uint32_t drawn = nextLine_ < static_cast<uint32_t>(std::max(gsHeight_, 0))
                                   ? std::min(lines, static_cast<uint32_t>(gsHeight_) - nextLine_)
                                   : 0;
        const uint32_t across = std::min(page_.width, static_cast<uint32_t>(std::max(gsWidth_, 0)));
        if (drawn < lines || across < page_.width)
            for (uint32_t plane = 0; plane < page_.Planes(); ++plane)
                std::memset(base + plane * page_.PlaneBytes(), Paper(page_.format), uint64_t(lines) * page_.raster);
        pending_ = true;
        pendingSlot_ = slot;
        pendingFirst_ = nextLine_;
        pendingLines_ = lines;
        nextLine_ += lines;
        if (drawn == 0 || across == 0) {
            SendPending();
            continue;
        }
        pieceNext_ = pendingFirst_;
        pieceEnd_ = pendingFirst_ + drawn;
        pieceAcross_ = across;
        return NextPiece(memory, ox, oy, raster, planeRaster, x, y, w, h);
    }
}

// A rectangle that runs over one of the device's own bands into the next comes back wrong
// below that seam (glyphs lose rows, others gain ink): the pending band is asked for in
// pieces that each lie inside one of them, each piece's block starting at its first row.
int BandPager::NextPiece(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y, int* w,
                         int* h)
{
    uint32_t lines = pieceEnd_ - pieceNext_;
    if (gsBand_ > 0)
        lines = std::min(lines, gsBand_ - pieceNext_ % gsBand_);
    *memory = map_ + uint64_t(pendingSlot_) * page_.slotBytes + uint64_t(pieceNext_ - pendingFirst_) * page_.raster;
    *ox = 0;
    *oy = static_cast<int>(pieceNext_);
    *raster = static_cast<int>(page_.raster);
    *planeRaster = page_.Planes() > 1 ? static_cast<int>(page_.PlaneBytes()) : 0;
    *x = 0;
    *y = static_cast<int>(pieceNext_);
    *w = static_cast<int>(pieceAcross_);
    *h = static_cast<int>(lines);
    pieceNext_ += lines;
    return 0;
}

void BandPager::FinishLines(uint8_t* lines, uint32_t count, const BandGeometry& g)
{
    const bool mono = g.format == PixelFormat::kMono;
    // 1-bit lines go out as rendered unless turned round or inverted.
    if (mono && !g.mirror && !g.negative)
        return;
    const uint32_t pixelBytes = BytesPerPixel(g.format);
    for (uint32_t l = 0; l < count; ++l) {
        uint8_t* line = lines + uint64_t(l) * g.raster;
        if (g.mirror) {
            if (mono) {
                // Pixel i goes to width-1-i: the bytes reversed in order and in bits, then
                // moved up by the bits past the width, which stay paper.
                const uint32_t bytes = (g.width + 7) / 8;
                const uint32_t shift = bytes * 8 - g.width;
                std::vector<uint8_t> reversed(bytes + 1, 0);
                for (uint32_t i = 0; i < bytes; ++i)
                    reversed[i] = ReverseByte(line[bytes - 1 - i]);
                for (uint32_t i = 0; i < bytes; ++i)
                    line[i] = shift ? static_cast<uint8_t>(reversed[i] << shift | reversed[i + 1] >> (8 - shift))
                                    : reversed[i];
            } else {
                for (uint32_t i = 0, j = g.width - 1; i < j; ++i, --j)
                    std::swap_ranges(line + uint64_t(i) * pixelBytes, line + uint64_t(i + 1) * pixelBytes,
                                     line + uint64_t(j) * pixelBytes);
            }
        }
        // Gray samples go out as ink, as the 1-bit and CMYK ones do: 0 is paper.
        if (g.negative != (g.format == PixelFormat::kGray)) {
            if (mono) {
                const uint32_t bytes = (g.width + 7) / 8;
                for (uint32_t i = 0; i < bytes; ++i)
                    line[i] = static_cast<uint8_t>(~line[i]);
                if (g.width % 8)
                    line[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (g.width % 8));
            } else {
                for (uint64_t i = 0; i < uint64_t(g.width) * pixelBytes; ++i)
                    if (g.format != PixelFormat::kRGB || i % 4 != 3)
                        line[i] = static_cast<uint8_t>(~line[i]);
            }
        }
        // Chunky colour pixels go out with their components reversed (K Y M C, B G R and
        // the unused byte last): the output device's component positions turn them round.
        if (g.format == PixelFormat::kCMYK)
            for (uint64_t i = 0; i < uint64_t(g.width) * 4; i += 4) {
                std::swap(line[i], line[i + 3]);
                std::swap(line[i + 1], line[i + 2]);
            }
        else if (g.format == PixelFormat::kRGB)
            for (uint64_t i = 0; i < uint64_t(g.width) * 4; i += 4)
                std::swap(line[i], line[i + 2]);
    }
}

}  // namespace vq::cpsi
