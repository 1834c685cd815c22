#include "harness/raster_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vq::harness {
namespace {

std::vector<uint8_t> busy_bytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    uint32_t x = 0x2468ACE1;
    for (auto& b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

uint64_t hash_in_pieces(const std::vector<uint8_t>& bytes, size_t piece)
{
    RasterHash hash;
    for (size_t at = 0; at < bytes.size(); at += piece)
        hash.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    return hash.Value();
}

// The recorder hashes bands, the tests lines: the value is the bytes', however cut.
TEST(RasterHash, TheValueIsTheSameHoweverTheBytesAreCut)
{
    for (size_t size : {0u, 3u, 4u, 31u, 32u, 33u, 1000u, 4099u}) {
        SCOPED_TRACE(size);
        const auto bytes = busy_bytes(size);
        const uint64_t whole = hash_in_pieces(bytes, size ? size : 1);
        for (size_t piece : {1u, 3u, 4u, 5u, 12u, 32u, 36u, 132u})
            EXPECT_EQ(hash_in_pieces(bytes, piece), whole) << piece;
    }
}

// One byte changed anywhere, in any lane or in a word left over at the end, or bytes added
// or taken away, changes the value.
TEST(RasterHash, EveryByteAndTheLengthCount)
{
    const auto bytes = busy_bytes(103);
    const uint64_t value = hash_in_pieces(bytes, bytes.size());
    for (size_t at : {0u, 1u, 4u, 29u, 31u, 32u, 63u, 96u, 100u, 102u}) {
        auto changed = bytes;
        changed[at] ^= 0x01;
        EXPECT_NE(hash_in_pieces(changed, changed.size()), value) << at;
    }
    const std::vector<uint8_t> zeros4(4, 0), zeros8(8, 0), zeros5(5, 0);
    EXPECT_NE(hash_in_pieces(zeros4, 4), hash_in_pieces(zeros8, 8));
    EXPECT_NE(hash_in_pieces(zeros4, 4), hash_in_pieces(zeros5, 5));
    EXPECT_NE(hash_in_pieces(zeros4, 4), RasterHash().Value());
    // Words swapped between lanes are not the same raster.
    auto swapped = bytes;
    std::swap_ranges(swapped.begin(), swapped.begin() + 4, swapped.begin() + 4);
    EXPECT_NE(hash_in_pieces(swapped, swapped.size()), value);
}

}  // namespace
}  // namespace vq::harness
