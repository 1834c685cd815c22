#include "platform/virtual_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace vq::platform;

TEST(VirtualBlock, ABlockIsZeroedAndStaysUsableOnceOffered)
{
    constexpr size_t kSize = 5 * 4096 + 100;
    auto* block = static_cast<uint8_t*>(map_block(kSize));
    ASSERT_NE(block, nullptr);
    const std::vector<uint8_t> zeros(kSize, 0);
    EXPECT_EQ(std::memcmp(block, zeros.data(), kSize), 0);
    std::memset(block, 0x77, kSize);

    // Offered back, its pages hold either what they held or zeros, and take new writes.
    offer_block(block, kSize);
    for (size_t at = 0; at < kSize; at += 997)
        EXPECT_TRUE(block[at] == 0x77 || block[at] == 0) << at;
    std::memset(block, 0x11, kSize);
    EXPECT_EQ(block[0], 0x11);
    EXPECT_EQ(block[kSize - 1], 0x11);
    unmap_block(block, kSize);
}

TEST(VirtualBlock, NoSizeGivesNoBlock)
{
    EXPECT_EQ(map_block(0), nullptr);
    EXPECT_EQ(map_block(SIZE_MAX), nullptr);
    unmap_block(nullptr, 4096);  // nothing to give back
    offer_block(nullptr, 4096);
}
