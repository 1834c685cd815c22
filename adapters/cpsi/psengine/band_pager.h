// The engine's side of the band ring: Ghostscript's display device renders each page from
// its command list in full-width rectangles that the pager places in the ring's slots.
// The next request ends the previous band, which then goes to the module; a page ends
// when every band came back, or starts again when one came back with the repeat flag.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <ghostscript/gdevdsp.h>

#include "adapters/cpsi/wire.h"

namespace vq::cpsi {

// The display format the engine renders a pixel format in.
unsigned int DisplayFormatOf(PixelFormat format);

// Planes the engine keeps from spot colorants are named so.
inline constexpr std::string_view kUnusedPlanePrefix = "QZXUnusedPlane";

class BandPager {
public:
    using Sender = std::function<void(MessageType type, std::string_view payload)>;

    // `ringFd`: the memory file the module shares; `send` reaches the module.
    BandPager(int ringFd, Sender send);
    BandPager(const BandPager&) = delete;
    BandPager& operator=(const BandPager&) = delete;

    // From the reader thread.
    void SetGeometry(const BandGeometry& geometry);
    void BandDone(bool repeat, bool stop);
    // Pages in flight give up: the module is gone.
    void Abandon();

    display_callback* Callback();

    // Rendered lines as the shell takes them: mirrored pixels for a mirrored page, gray as
    // ink (0 paper), inverted for a negative page, 1-bit pixels as rendered (the first in
    // the high bit of each byte), colour pixels with their components reversed.
    static void FinishLines(uint8_t* lines, uint32_t count, const BandGeometry& geometry);

private:
    static BandPager* self_;
    static int Presize(void* handle, void* device, int width, int height, int raster, unsigned int format);
    static int Size(void* handle, void* device, int width, int height, int raster, unsigned int format,
                    unsigned char* image);
    static void* MemAlloc(void* handle, void* device, size_t size);
    static int Separation(void* handle, void* device, int component, const char* name, unsigned short c,
                          unsigned short m, unsigned short y, unsigned short k);
    static int Request(void* handle, void* device, void** memory, int* ox, int* oy, int* raster, int* planeRaster,
                       int* x, int* y, int* w, int* h);
    static int AdjustBandHeight(void* handle, void* device, int height);
    int NextRectangle(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y, int* w, int* h);
    int NextPiece(void** memory, int* ox, int* oy, int* raster, int* planeRaster, int* x, int* y, int* w, int* h);
    void SendPending();
    bool Map();

    int ringFd_;
    Sender send_;
    std::mutex lock_;
    std::condition_variable changed_;
    BandGeometry next_{};
    uint64_t done_ = 0;
    bool repeat_ = false;
    bool stop_ = false;
    bool abandoned_ = false;
    display_callback callback_{};
    int gsWidth_ = 0, gsHeight_ = 0;
    uint32_t gsBand_ = 0;

    // The page being rendered; only the interpreter's thread touches these.
    BandGeometry page_{};
    uint8_t* map_ = nullptr;
    size_t mapped_ = 0;
    bool inPage_ = false;
    uint32_t nextLine_ = 0;
    uint64_t sent_ = 0;
    bool pending_ = false;
    uint32_t pendingSlot_ = 0, pendingFirst_ = 0, pendingLines_ = 0;
    // What of the pending band is still to be asked for, in pieces.
    uint32_t pieceNext_ = 0, pieceEnd_ = 0, pieceAcross_ = 0;
    // The colorant of each plane of a separations page, as the device last named them.
    std::vector<std::string> colorants_ = std::vector<std::string>(kSeparationPlanes);
};

}  // namespace vq::cpsi
