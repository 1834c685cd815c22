// The simulated card's page memory: the raster of one page as it arrives, kept from page
// to page. It grows by realloc, which moves a large block's pages rather than copying
// them, so a page whose size reaches the card only after its first lines costs no more
// than one whose size came first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vq::devsim {

class CardRaster {
public:
    CardRaster() = default;
    ~CardRaster();
    CardRaster(const CardRaster&) = delete;
    CardRaster& operator=(const CardRaster&) = delete;

    // False, with nothing taken, when the memory cannot grow.
    bool append(std::span<const uint8_t> bytes);
    // Empty for the next page; the memory stays.
    void clear() { size_ = 0; }

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    uint8_t operator[](size_t at) const { return data_[at]; }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    std::vector<uint8_t> copy() const { return {data_, data_ + size_}; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace vq::devsim
