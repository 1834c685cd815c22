/*
 * Keeps one heap block that at least doubles when it is full, so many small writes cost few
 * reallocations.
 */
#include "devaccess/sim/card_raster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vq::devsim {

CardRaster::~CardRaster()
{
    std::free(data_);
}

bool CardRaster::append(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return true;
    if (bytes.size() > capacity_ - size_) {
        if (bytes.size() > SIZE_MAX / 2 - size_)
            return false;
        const size_t capacity = std::max(capacity_ * 2, size_ + bytes.size());
        // A failed realloc leaves the old block valid, so data_ changes only after the check.
        void* grown = std::realloc(data_, capacity);
        if (!grown)
            return false;
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = capacity;
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

}  // namespace vq::devsim
