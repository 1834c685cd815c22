// A connection's frames as its bytes arrive in pieces of any size, and the memory that a
// peer's announced length can make it take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/com/rpc/wire/frame_assembler.h"

namespace vq::platform::rpc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(const Bytes& body)
{
    auto n = static_cast<uint32_t>(body.size());
    Bytes out = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                 static_cast<uint8_t>(n)};
    out.reserve(out.size() + body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes body_of(size_t size, uint8_t seed)
{
    Bytes body(size);
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 11));
    return body;
}

// Feeds `stream` in pieces of at most `piece` bytes (never more than space() offers) and
// collects the frames; *broken when the assembler gave up.
std::vector<Bytes> assemble(FrameAssembler& frames, const Bytes& stream, size_t piece, bool* broken)
{
    std::vector<Bytes> got;
    size_t at = 0;
    *broken = false;
    for (;;) {
        while (auto message = frames.next(broken)) {
            got.emplace_back(message->bytes().begin(), message->bytes().end());
            return_message(std::move(message));
        }
        if (*broken || at == stream.size())
            return got;
        auto room = frames.space();
        EXPECT_FALSE(room.empty());
        size_t n = std::min({piece, room.size(), stream.size() - at});
        std::memcpy(room.data(), stream.data() + at, n);
        frames.received(n);
        at += n;
    }
}

TEST(FrameAssembler, FramesOfEverySizeComeWholeWhateverThePieces)
{
    // Around the read buffer's size and well beyond it, with empty frames between.
    const std::vector<size_t> sizes = {1, 100, 65531, 65532, 65536, 65537, 200000, 3u << 20};
    Bytes stream = {0, 0, 0, 0};
    std::vector<Bytes> bodies;
    for (size_t i = 0; i < sizes.size(); ++i) {
        bodies.push_back(body_of(sizes[i], static_cast<uint8_t>(i)));
        Bytes f = frame(bodies.back());
        stream.insert(stream.end(), f.begin(), f.end());
        stream.insert(stream.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    }
    for (size_t piece : {size_t(1) << 30, size_t(65536), size_t(4093), size_t(7)}) {
        SCOPED_TRACE(piece);
        FrameAssembler frames(64u << 20);
        bool broken = false;
        std::vector<Bytes> got = assemble(frames, stream, piece, &broken);
        EXPECT_FALSE(broken);
        ASSERT_EQ(got.size(), bodies.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(got[i] == bodies[i]) << "frame " << i << " of " << sizes[i] << " bytes";
        EXPECT_FALSE(frames.in_frame());
    }
}

TEST(FrameAssembler, TheRoomOfALargeBodyFollowsTheBytesNotTheAnnouncedLength)
{
    FrameAssembler frames(64u << 20);
    const Bytes head = {0x03, 0xFF, 0xFF, 0xFF};  // 64 MiB less one byte
    bool broken = false;
    ASSERT_TRUE(assemble(frames, head, head.size(), &broken).empty());
    EXPECT_TRUE(frames.in_frame());
    size_t received = 0;
    for (int round = 0; round < 40; ++round) {
        auto room = frames.space();
        ASSERT_FALSE(room.empty());
        // Never more than the bytes come so far again, or one read buffer.
        EXPECT_LE(room.size(), std::max(received, FrameAssembler::kReadBufferBytes)) << "after " << received;
        size_t n = std::min<size_t>(room.size(), 10000);
        std::memset(room.data(), 0x5A, n);
        frames.received(n);
        received += n;
        ASSERT_EQ(frames.next(&broken), nullptr);
        ASSERT_FALSE(broken);
    }
    EXPECT_TRUE(frames.in_frame());
}

TEST(FrameAssembler, AnAnnouncedLengthPastTheLimitBreaksTheStream)
{
    FrameAssembler frames(1000);
    bool broken = false;
    std::vector<Bytes> got = assemble(frames, frame(body_of(1001, 0)), 1 << 20, &broken);
    EXPECT_TRUE(broken);
    EXPECT_TRUE(got.empty());
    FrameAssembler exact(1000);
    got = assemble(exact, frame(body_of(1000, 0)), 1 << 20, &broken);
    EXPECT_FALSE(broken);
    EXPECT_EQ(got.size(), 1u);
}

// The pool gives back what a large frame took and keeps a bounded number of messages.
TEST(MessagePool, FreesLargeBuffersAndKeepsABoundedNumber)
{
    std::vector<std::unique_ptr<RemoteCallMessage>> taken;
    for (size_t i = 0; i < kPooledMessages + 40; ++i) {
        taken.push_back(take_message());
        taken.back()->receive_raw_bytes(0, i == 0 ? (8u << 20) : 100);
    }
    for (auto& message : taken)
        return_message(std::move(message));
    taken.clear();
    EXPECT_LE(pooled_message_count(), kPooledMessages);
    // No pooled message holds more than the kept size: the 8 MiB went back.
    for (size_t i = 0; i < kPooledMessages + 1; ++i) {
        taken.push_back(take_message());
        EXPECT_LE(taken.back()->trim(0), kPooledBufferBytes);
    }
    for (auto& message : taken)
        return_message(std::move(message));
}

}  // namespace
}  // namespace vq::platform::rpc
