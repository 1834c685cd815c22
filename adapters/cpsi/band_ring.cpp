/*
 * Works out how rendered bands are laid out in memory and keeps the shared mapping they lie in.
 * GeometryOf derives format, row length and slot size from the raster parameters alone. Fit takes
 * that result, makes or grows the memory file and its mapping, and publishes the geometry that
 * Slot then addresses by. Slot therefore needs a successful Fit first, and BandFits checks a slot
 * and its line range before the bytes are used.
 */
#include "adapters/cpsi/band_ring.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace vq::cpsi {

BandGeometry GeometryOf(const shell::DeviceParams& params)
{
    BandGeometry g;
    g.width = params.pageWidth > 0 ? static_cast<uint32_t>(params.pageWidth) : 0;
    g.height = params.pageHeight > 0 ? static_cast<uint32_t>(params.pageHeight) : 0;
    g.raster = params.bytesPerLine > 0 ? static_cast<uint32_t>(params.bytesPerLine) : 0;
    g.linesPerBand = params.linesPerBand > 0 ? static_cast<uint32_t>(params.linesPerBand) : 0;
    g.mirror = params.mirror != 0;
    g.negative = params.negative != 0;
    g.landscape = params.landscape[0] != 0;
    const int32_t planes = params.words28[33 - 28];
    const uint64_t width = g.width;
    // Separated pages (one page per plate) are rendered as 8-bit ink planes, process and
    // spot: a gray or CMYK device takes the plate's plane as it is, a 1-bit one its
    // screened plane.
    const bool separated = params.colorKind == 3 && planes == 0 &&
                           (params.bitsPerSample == 1 || (params.bitsPerSample == 8 && g.raster < 4 * width) ||
                            (params.bitsPerSample == 8 && params.planeMode == 2));
    // Tested first, because these devices would otherwise match the mono, gray or CMYK cases
    // below.
    if (separated) {
        g.separated = 1;
        // Rows of the renderer's own alignment: its separations planes are not all placed
        // at a row distance of our choosing. The module hands plates on at the device's.
        const bool fits = params.bitsPerSample == 8 ? g.raster >= width
                                                    : int64_t(params.bytesPerLine) * 8 >= int64_t(width);
        // Rounds up to a multiple of 8: a width of 1001 gives (1001 + 7) / 8 * 8 = 1008 bytes. The
        // sum is done in 64 bits and capped before the cast.
        g.raster = static_cast<uint32_t>(std::min<uint64_t>((width + 7) / 8 * 8, UINT32_MAX));
        if (fits)
            g.format = PixelFormat::kSeparations;
    } else if (planes == 1 && params.bitsPerSample == 8 && params.colorKind == 3 && g.raster >= width)
        g.format = PixelFormat::kPlanarCMYK;
    else if (planes == 1 && params.bitsPerSample == 8 && params.colorKind == 2 && g.raster >= width)
        g.format = PixelFormat::kPlanarRGB;
    else if (planes == 0 && params.bitsPerSample == 8 && params.colorKind == 1 && params.valuesPerComponent[0] == 6 &&
             g.raster >= width) {
        // Six levels a component: rendered as RGB, quantised by the module.
        g.indexed = 1;
        g.raster = static_cast<uint32_t>(std::min<uint64_t>(4 * width, UINT32_MAX));
        g.format = PixelFormat::kRGB;
    } else if (planes == 0 && params.bitsPerSample == 1 && g.raster * uint64_t(8) >= width)
        g.format = PixelFormat::kMono;
    else if (planes == 0 && params.bitsPerSample == 8 && g.raster >= 4 * width)
        g.format = params.colorKind == 2 ? PixelFormat::kRGB : PixelFormat::kCMYK;
    else if (planes == 0 && params.bitsPerSample == 8 && params.colorKind != 1 && params.colorKind != 2 &&
             g.raster >= width)
        g.format = PixelFormat::kGray;
    const uint64_t slotBytes = uint64_t(g.raster) * g.linesPerBand * g.Planes();
    if (g.format == PixelFormat::kNone || g.width == 0 || g.height == 0 || slotBytes == 0 ||
        slotBytes > BandRing::kMaxSlotBytes) {
        g.format = PixelFormat::kNone;
        return g;
    }
    g.slots = BandRing::kSlots;
    // The limit of 1 << 30 bytes makes this narrowing lossless; ringBytes stays 64-bit, as two
    // slots may reach 2 GiB.
    g.slotBytes = static_cast<uint32_t>(slotBytes);
    g.ringBytes = slotBytes * g.slots;
    return g;
}

bool BandFits(const BandGeometry& g, const shell::DeviceParams& params, uint32_t slot, uint32_t firstLine,
              uint32_t lines, uint32_t plane)
{
    // firstLine is held below the height before the subtraction, which therefore cannot wrap: with
    // height 1000 and firstLine 990, 10 lines pass and 11 do not. The geometry is worked out again
    // so that a band is refused once the parameters no longer match the ring.
    return g.format != PixelFormat::kNone && slot < g.slots && plane == 0 && lines > 0 && lines <= g.linesPerBand &&
           firstLine < g.height && lines <= g.height - firstLine &&
           g.height == static_cast<uint32_t>(params.pageHeight) && g.raster == GeometryOf(params).raster;
}

BandRing::~BandRing()
{
    if (map_)
        munmap(map_, mapped_);
    if (fd_ >= 0)
        close(fd_);
}

int BandRing::Fd()
{
    if (fd_ < 0) {
        fd_ = memfd_create("band ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        // F_SEAL_SEAL also fixes the set of seals. A file that cannot be sealed is closed, and the
        // next call tries again.
        if (fd_ >= 0 && fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    return fd_;
}

bool BandRing::Fit(const BandGeometry& geometry)
{
    // Cleared first, so that after a failure the old layout is no longer in force.
    geometry_ = {};
    if (geometry.format == PixelFormat::kNone || Fd() < 0)
        return false;
    const uint64_t bytes = geometry.ringBytes;
    if (bytes > fileBytes_) {
        if (ftruncate(fd_, static_cast<off_t>(bytes)) != 0)
            return false;
        fileBytes_ = bytes;
    }
    if (!map_ || mapped_ < bytes) {
        // A larger ring is mapped afresh, which invalidates the pointers Slot gave before; a
        // smaller one reuses the mapping.
        if (map_)
            munmap(map_, mapped_);
        map_ = nullptr;
        mapped_ = 0;
        void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED)
            return false;
        map_ = static_cast<uint8_t*>(map);
        mapped_ = bytes;
    }
    geometry_ = geometry;
    return true;
}

uint8_t* BandRing::Slot(uint32_t slot) const
{
    if (!map_ || slot >= geometry_.slots)
        return nullptr;
    return map_ + uint64_t(slot) * geometry_.slotBytes;
}

}  // namespace vq::cpsi
