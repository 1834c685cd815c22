// The bands the engine renders reach the shell through a ring of slots in one memory file
// that both processes map: a band is never copied between them. The module owns the file
// and only grows it (it is sealed against shrinking), so that nothing the engine does can
// take pages away under the shell's mapping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adapters/cpsi/wire.h"
#include "shell/interp/cpsi_abi.h"

namespace vq::cpsi {

// The ring's layout and the engine's pixel format for the installed raster parameters; a
// format the engine cannot render gives PixelFormat::kNone and no slots.
BandGeometry GeometryOf(const shell::DeviceParams& params);

// Whether a band the engine says it rendered lies inside the ring and the page of the
// installed raster parameters: slot, first line and line count, plane (only 0 here).
bool BandFits(const BandGeometry& ring, const shell::DeviceParams& params, uint32_t slot, uint32_t firstLine,
              uint32_t lines, uint32_t plane);

class BandRing {
public:
    static constexpr uint32_t kSlots = 2;
    // A band larger than this is refused as a page device.
    static constexpr uint64_t kMaxSlotBytes = uint64_t(1) << 30;

    BandRing() = default;
    ~BandRing();
    BandRing(const BandRing&) = delete;
    BandRing& operator=(const BandRing&) = delete;

    // The memory file, made once; -1 when it cannot be.
    int Fd();
    // Grows the file to the geometry's size and maps it; false when that fails.
    bool Fit(const BandGeometry& geometry);
    const BandGeometry& Geometry() const { return geometry_; }
    // The slot's first byte; null outside the ring.
    uint8_t* Slot(uint32_t slot) const;

private:
    int fd_ = -1;
    uint64_t fileBytes_ = 0;
    uint8_t* map_ = nullptr;
    size_t mapped_ = 0;
    BandGeometry geometry_{};
};

}  // namespace vq::cpsi
