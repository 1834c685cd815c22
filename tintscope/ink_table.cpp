/*
 * Keeps one ink per layer slot with its 256 precomputed strengths, and rebuilds a slot's row
 * whenever its ink changes, so the two stay in step.
 */
#include "tintscope/ink_table.h"

namespace vq::tintscope {

InkTable::InkTable()
    : inks_{0xFFFFFF00, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x33333300, 0x66666600, 0x99999900, 0xCCCCCC00}
{
    for (int slot = 0; slot < kLayerSlots; ++slot)
        Scale(slot);
}

uint32_t InkTable::InkOfColor(uint32_t colorref)
{
    const uint32_t red = colorref & 0xFF, green = (colorref >> 8) & 0xFF, blue = (colorref >> 16) & 0xFF;
    // Pure red, 0x000000FF, gives 0x00FFFF00: no cyan, full magenta and yellow.
    return ((255 - red) << 24) | ((255 - green) << 16) | ((255 - blue) << 8);
}

bool InkTable::SetLayerColor(int slot, uint32_t colorref)
{
    if (slot < 0 || slot >= kLayerSlots)
        return false;
    const uint32_t ink = InkOfColor(colorref);
    // An unchanged ink returns false, as a bad slot does, and skips the rebuild.
    if (ink == inks_[static_cast<size_t>(slot)])
        return false;
    inks_[static_cast<size_t>(slot)] = ink;
    Scale(slot);
    return true;
}

void InkTable::Scale(int slot)
{
    const uint32_t ink = inks_[static_cast<size_t>(slot)];
    const uint64_t c = ink >> 24, m = (ink >> 16) & 0xFF, y = (ink >> 8) & 0xFF;
    for (uint64_t level = 0; level < 256; ++level) {
        // Adding 127 rounds to nearest: 0x33 at level 128 is 25.6 and gives 26.
        const auto scale = [level](uint64_t v) { return (v * level + 127) / 255; };
        scaled_[static_cast<size_t>(slot)][level] = scale(c) | (scale(m) << 16) | (scale(y) << 32);
    }
}

}  // namespace vq::tintscope
