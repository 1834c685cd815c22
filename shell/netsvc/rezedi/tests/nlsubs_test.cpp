#include "shell/netsvc/rezedi/nlsubs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "shell/netsvc/rezedi/tests/test_client.h"

namespace vq::rezedi {
namespace {

using std::string_literals::operator""s;

TEST(RezediSignature, CountsAndText)
{
    struct Case {
        int ints, strings, bstrings, file, ascii, ret, asciiRet;
        RezediSignature signature;
        const char* text;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0x2000, "()"},
        {2, 1, 0, 0, 0, 0, 0, 0x2044, "(int,int,string)"},
        {0, 1, 0, 0, 0, 0, 0, 0x2004, "(string)"},
        {1, 0, 0, 0, 0, 0, 0, 0x2020, "(int)"},
        {3, 1, 1, 0, 0, 0, 0, 0x2065, "(int,int,int,string,bstring)"},
        {0, 0, 0, 1, 1, 1, 1, 0x3E00, "(file,ascii file,file returned,ascii file returned)"},
    };
    for (const auto& c : cases) {
        RezediSignature s = MakeSignature(c.ints, c.strings, c.bstrings, c.file, c.ascii, c.ret, c.asciiRet);
        EXPECT_EQ(s, c.signature) << c.text;
        EXPECT_EQ(SignatureText(s), c.text);
    }
}

// The find request for "pagestatus" of a level-2 client, byte for byte.
TEST(RezediWire, FindRequestGolden)
{
    std::string packet = test::Request(1, 0x2004, EncodeStrings({"pagestatus"s}));
    ASSERT_EQ(packet.size(), 43u);
    const unsigned char expected_header[32] = {43, 0, 0, 0, 0xD4, 0xFF, 0xFF, 0xFF, 32, 0, 0, 0, 1, 0, 0x04, 0x20};
    EXPECT_EQ(std::memcmp(packet.data(), expected_header, 32), 0);
    EXPECT_EQ(packet.substr(32), "pagestatus\0"s);
    auto header = ReadRequestHeader(reinterpret_cast<const unsigned char*>(packet.data()));
    EXPECT_EQ(header.lengthCheck, -44);
    EXPECT_EQ(header.function(), 1);
    EXPECT_EQ(header.signature(), 0x2004);
}

TEST(RezediWire, StringForms)
{
    EXPECT_EQ(EncodeStrings({std::nullopt}), "\0"s);
    EXPECT_EQ(EncodeStrings({"a\r\n"s}), "a\r\n\0"s);
    EXPECT_EQ(EncodeStrings({"one\r\n"s, ""s, std::nullopt, "\n"s, "two"s}), "one\0 \0 \0 \0two\0\0"s);
}

TEST(RezediWire, HeaderOrderDetection)
{
    struct Case {
        int32_t total, check, headerLength;
        bool swap;
        HeaderOrder expected;
    } cases[] = {
        {43, ~43, 32, false, HeaderOrder::Native},
        {43, ~43, 32, true, HeaderOrder::Swapped},
        {43, ~43, 0, false, HeaderOrder::Native},
        {43, ~43, 33, false, HeaderOrder::Invalid},
        {43, ~43, -1, false, HeaderOrder::Invalid},
        {-8, ~-8, 32, false, HeaderOrder::Invalid},
        {31, ~31, 32, false, HeaderOrder::Invalid},
        {43, 43, 32, false, HeaderOrder::Invalid},
        {kLargestRequest, ~kLargestRequest, 32, false, HeaderOrder::Native},
        {kLargestRequest + 1, ~(kLargestRequest + 1), 32, false, HeaderOrder::Invalid},
    };
    for (const auto& c : cases) {
        RezediRequestHeader h;
        h.totalLength = c.total;
        h.lengthCheck = c.check;
        h.headerLength = c.headerLength;
        h.functionWord = 0x20040001;
        unsigned char bytes[32];
        WriteRequestHeader(h, bytes);
        if (c.swap)
            SwapWords(bytes, 8);
        EXPECT_EQ(CheckRequestHeader(bytes), c.expected) << c.total << " " << c.headerLength;
        if (c.expected != HeaderOrder::Invalid) {
            EXPECT_EQ(ReadRequestHeader(bytes).functionWord, 0x20040001u);
        }
    }
}

// Unpacks `data` (with its two closing NULs) as the server does.
UnpackedArgs Unpack(const std::string& data, RezediSignature declared)
{
    static std::string packet;
    packet = test::Request(30, 0, data) + "\0\0"s;
    UnpackedArgs out;
    auto header = ReadRequestHeader(reinterpret_cast<const unsigned char*>(packet.data()));
    UnpackRequest(reinterpret_cast<const unsigned char*>(packet.data()), packet.size() - 2, header, declared, out);
    return out;
}

TEST(RezediWire, UnpackStrings)
{
    // Three strings, the second empty: it travels as a blank and arrives as none.
    auto three = Unpack(EncodeStrings({"first"s, ""s, "third"s}), MakeSignature(0, 3, 0, 0, 0, 0, 0));
    ASSERT_NE(three.strings[0], nullptr);
    EXPECT_STREQ(three.strings[0], "first");
    EXPECT_EQ(three.strings[1], nullptr);
    ASSERT_NE(three.strings[2], nullptr);
    EXPECT_STREQ(three.strings[2], "third");

    // One string and a binary string, the string empty: the binary string starts at its NUL.
    auto mixed = Unpack("\0\x01\x02"s, MakeSignature(0, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(mixed.strings[0], nullptr);
    ASSERT_EQ(mixed.bstringLength, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mixed.bstring), 3), "\0\x01\x02"s);

    // More strings declared than sent: the rest are none, nothing read past the packet.
    auto short_data = Unpack("only"s, MakeSignature(0, 6, 1, 0, 0, 0, 0));
    EXPECT_STREQ(short_data.strings[0], "only");
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(short_data.strings[i], nullptr);
    EXPECT_EQ(short_data.bstring, nullptr);
}

// Feeds `bytes` into `input` in pieces of at most `piece` bytes, as reads from a peer.
RequestInput::State Feed(RequestInput& input, const std::string& bytes, size_t piece)
{
    auto state = RequestInput::State::More;
    for (size_t at = 0; at < bytes.size() && state == RequestInput::State::More;) {
        auto room = input.room();
        size_t n = std::min({room.size(), piece, bytes.size() - at});
        std::memcpy(room.data(), bytes.data() + at, n);
        at += n;
        state = input.received(n);
    }
    return state;
}

// However the bytes are cut, the request comes out whole, in our byte order, with its two
// NULs; whatever follows it is left for the next request.
TEST(RezediRequestInput, ARequestCutAnywhereComesOutWhole)
{
    const std::string data = EncodeStrings({"one"s, "two"s}) + std::string(70000, 'x');
    for (bool swap : {false, true}) {
        const std::string request = test::Request(21, 0x2048, data, {5, 6}, swap);
        for (size_t piece : {size_t(1), size_t(7), size_t(31), size_t(32), size_t(33), size_t(65536), request.size()}) {
            RequestInput input;
            ASSERT_EQ(Feed(input, request + "next", piece), RequestInput::State::Done) << piece << " " << swap;
            ASSERT_EQ(input.total(), request.size());
            EXPECT_EQ(input.swapped(), swap);
            auto header = ReadRequestHeader(input.packet());
            EXPECT_EQ(header.function(), 21);
            EXPECT_EQ(header.args[1], 6);
            EXPECT_EQ(std::memcmp(input.packet() + kRequestHeaderSize, data.data(), data.size()), 0);
            EXPECT_EQ(input.packet()[request.size()], 0);
            EXPECT_EQ(input.packet()[request.size() + 1], 0);
        }
    }
}

// A peer that announces the largest request and sends a little holds a step of memory,
// not the request; a large request's memory goes with clear, and the next is read anew.
TEST(RezediRequestInput, MemoryFollowsTheBytesThatCame)
{
    RequestInput input;
    const std::string large = test::Request(21, 0x2004, std::string(size_t(kLargestRequest) - kRequestHeaderSize, 'z'));
    EXPECT_EQ(Feed(input, large.substr(0, 100), 100), RequestInput::State::More);
    EXPECT_TRUE(input.started());
    EXPECT_LE(input.capacity(), size_t(2) * platform::net::FrameBuffer::kStep);
    EXPECT_EQ(Feed(input, large.substr(100), 4096), RequestInput::State::Done);
    EXPECT_GE(input.capacity(), large.size());
    input.clear();
    EXPECT_FALSE(input.started());
    EXPECT_EQ(input.capacity(), 0u);

    const std::string small = test::Request(22, 0x2004, EncodeStrings({"s"s}));
    EXPECT_EQ(Feed(input, small, 3), RequestInput::State::Done);
    EXPECT_EQ(input.total(), small.size());
    size_t kept = input.capacity();
    input.clear();
    EXPECT_EQ(input.capacity(), kept);
}

TEST(RezediRequestInput, AnInvalidHeaderEndsTheRead)
{
    std::string request = test::Request(21, 0x2004, "abc");
    request[4] ^= 1;  // the length check no longer matches
    RequestInput input;
    EXPECT_EQ(Feed(input, request, 5), RequestInput::State::Invalid);
}

}  // namespace
}  // namespace vq::rezedi
