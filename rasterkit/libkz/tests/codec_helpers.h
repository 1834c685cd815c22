// Whole-page coding through the library's callback opens, for the codec tests.
#pragma once

#include "ccitt.h"
#include "compsqz.h"
#include "memory_stream.h"
#include "test_pages.h"
#include "unccitt.h"
#include "unsqz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace vq::kz::testing {

// A block over a memory stream that reports through a log and whose exit slot returns.
struct MemoryBlock {
    MemoryBlock()
    {
        cb = make_callback_block();
        attach_stream(cb, &stream);
        attach_messages(cb, &log);
        cb->exit = recording_exit;
    }
    ~MemoryBlock() { dispose_callback_block(cb); }
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;

    callback_block* cb = nullptr;
    MemoryStream stream;
    MessageLog log;
};

inline std::vector<uint8_t> g4_encode(const TestPage& page, const uint8_t* reference = nullptr)
{
    MemoryBlock block;
    CCITT4* c = CCitt4_Open_Callback(block.cb, nullptr, 4096, page.width, 8 * page.stride, reference);
    EXPECT_NE(c, nullptr);
    if (!c)
        return {};
    EXPECT_EQ(CCitt4_Encode(c, page.height, page.bits.data(), page.stride), page.height);
    EXPECT_EQ(CCitt4_Close(c), 1);
    return block.stream.data;
}

inline std::vector<uint8_t> sqz_encode(const TestPage& page, const uint8_t* reference = nullptr)
{
    MemoryBlock block;
    SQZ* s = Sqz_Open_Callback(block.cb, page.width, 8 * page.stride, reference);
    EXPECT_NE(s, nullptr);
    if (!s)
        return {};
    EXPECT_EQ(Sqz_Encode(s, page.height, page.bits.data(), page.stride), page.height);
    EXPECT_EQ(sqz_close(s), 1);
    return block.stream.data;
}

// Decodes a whole page from mapped data; the lines delivered in lines_out.
inline TestPage g4_decode(const std::vector<uint8_t>& data, int width, int height, int stride,
                          int* lines_out = nullptr, const uint8_t* reference = nullptr)
{
    TestPage page = make_blank_page(width, height, stride);
    UNCOMP* u = Unccitt4_Open_MMapped(data.data(), data.size(), width, stride, reference);
    int lines = Unccitt4_Decode(u, height, page.bits.data(), stride);
    if (lines_out)
        *lines_out = lines;
    else
        EXPECT_EQ(lines, height) << (Uncomp_Error_String(u) ? Uncomp_Error_String(u) : "");
    Uncomp_Free(u);
    return page;
}

inline TestPage sqz_decode(const std::vector<uint8_t>& data, int width, int height, int stride,
                           int* lines_out = nullptr, const uint8_t* reference = nullptr)
{
    TestPage page = make_blank_page(width, height, stride);
    UNCOMP* u = Unsqz_Open_MMapped(data.data(), data.size(), width, stride, reference);
    int lines = Unsqz_Decode(u, height, page.bits.data(), stride);
    if (lines_out)
        *lines_out = lines;
    else
        EXPECT_EQ(lines, height) << (Uncomp_Error_String(u) ? Uncomp_Error_String(u) : "");
    Uncomp_Free(u);
    return page;
}

// Bytes from a bit string ("0 0010000 11"; blanks ignored), filled with 0 bits to a byte.
inline std::vector<uint8_t> bits_to_bytes(std::string_view bits)
{
    std::vector<uint8_t> bytes;
    int n = 0;
    for (char ch : bits) {
        if (ch != '0' && ch != '1')
            continue;
        if (n % 8 == 0)
            bytes.push_back(0);
        if (ch == '1')
            bytes.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return bytes;
}

// A one-line page of the given width whose black runs are [from, to) pairs.
inline TestPage line_page(int width, std::initializer_list<std::pair<int, int>> runs, int stride = 0)
{
    TestPage page = make_blank_page(width, 1, stride);
    for (auto [from, to] : runs)
        for (int x = from; x < to; ++x)
            page.set(x, 0);
    return page;
}

// The first line where two pages differ, or -1.
inline int first_difference(const TestPage& a, const TestPage& b)
{
    for (int y = 0; y < std::min(a.height, b.height); ++y)
        for (int x = 0; x < std::min(a.width, b.width); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return y;
    return a.height == b.height ? -1 : std::min(a.height, b.height);
}

}  // namespace vq::kz::testing
