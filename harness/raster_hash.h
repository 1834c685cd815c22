// The null recorder's check of a raster: FNV-1a (64 bits) over the raster's 32-bit words
// (little-endian) in eight lanes, word i into lane i mod 8, the lanes then folded byte by
// byte into one FNV-1a with the length. The value depends only on the bytes, not on how
// they are cut into pieces, so the recorder hashes its bands and a test its lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vq::harness {

class RasterHash {
public:
    static constexpr uint64_t OFFSET = 0xcbf29ce484222325ull;
    static constexpr uint64_t PRIME = 0x100000001b3ull;

    RasterHash() { lanes_.fill(OFFSET); }

    void Add(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        size_ += size;
        // A word cut between two pieces is finished first.
        while (size > 0 && held_ > 0) {
            partial_[held_++] = *bytes++;
            --size;
            if (held_ == 4) {
                Word(Load(partial_));
                held_ = 0;
            }
        }
        for (; size >= 4 && words_ % LANES != 0; bytes += 4, size -= 4)
            Word(Load(bytes));
        for (; size >= 4 * LANES; bytes += 4 * LANES, size -= 4 * LANES, words_ += LANES)
            for (size_t lane = 0; lane < LANES; ++lane)
                lanes_[lane] = (lanes_[lane] ^ Load(bytes + 4 * lane)) * PRIME;
        for (; size >= 4; bytes += 4, size -= 4)
            Word(Load(bytes));
        for (; size > 0; --size)
            partial_[held_++] = *bytes++;
    }

    uint64_t Value() const
    {
        std::array<uint64_t, LANES> lanes = lanes_;
        if (held_ > 0) {
            uint8_t last[4] = {0, 0, 0, 0};
            std::memcpy(last, partial_, held_);
            lanes[words_ % LANES] = (lanes[words_ % LANES] ^ Load(last)) * PRIME;
        }
        uint64_t hash = OFFSET;
        auto fold = [&hash](uint64_t value) {
            for (int b = 0; b < 8; ++b)
                hash = (hash ^ ((value >> (8 * b)) & 0xFF)) * PRIME;
        };
        for (uint64_t lane : lanes)
            fold(lane);
        fold(size_);
        return hash;
    }

private:
    static constexpr size_t LANES = 8;

    static uint32_t Load(const uint8_t* p)
    {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
    void Word(uint32_t word)
    {
        uint64_t& lane = lanes_[words_ % LANES];
        lane = (lane ^ word) * PRIME;
        ++words_;
    }

    std::array<uint64_t, LANES> lanes_;
    uint64_t size_ = 0;
    uint64_t words_ = 0;
    uint8_t partial_[4] = {0, 0, 0, 0};
    size_t held_ = 0;
};

}  // namespace vq::harness
