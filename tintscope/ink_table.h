// The inks of the eight layer slots and their scaled form: each ink holds cyan in bits
// 24..31, magenta 16..23 and yellow 8..15 (the complement of the slot's display colour);
// the scaled table gives every ink at each of 256 levels, so that compositing is table
// lookups and additions. One table per document: controls never share colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vq::tintscope {

inline constexpr int kLayerSlots = 8;

class InkTable {
public:
    InkTable();

    uint32_t Ink(int slot) const { return inks_[static_cast<size_t>(slot)]; }
    // Sets the slot's ink from a display colour (0x00BBGGRR); whether it changed.
    bool SetLayerColor(int slot, uint32_t colorref);
    // Ink of a display colour.
    static uint32_t InkOfColor(uint32_t colorref);

    // The ink of `slot` at `level`: cyan in bits 0..15, magenta 16..31, yellow 32..47,
    // each ink byte x level / 255 rounded; lanes wide enough to add eight layers.
    uint64_t Scaled(int slot, int level) const { return scaled_[static_cast<size_t>(slot)][static_cast<size_t>(level)]; }

private:
    void Scale(int slot);

    std::array<uint32_t, kLayerSlots> inks_;
    std::array<std::array<uint64_t, 256>, kLayerSlots> scaled_;
};

// The displayed colour (0x00RRGGBB) of summed ink lanes: each sum clamped to 255, then
// complemented (the fourth ink byte is always 0, so it adds nothing).
inline uint32_t InkToRgb(uint64_t sum)
{
    const auto clamp = [](uint64_t v) { return static_cast<uint32_t>(v > 255 ? 255 : v); };
    const uint32_t c = clamp(sum & 0xFFFF), m = clamp((sum >> 16) & 0xFFFF), y = clamp((sum >> 32) & 0xFFFF);
    return ((255 - c) << 16) | ((255 - m) << 8) | (255 - y);
}

}  // namespace vq::tintscope
