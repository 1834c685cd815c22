/*
 * Feeds FrameReader raw stream bytes and takes whole frame bodies out with next(), which returns
 * false until a complete frame is buffered. Each frame is a 32-bit big-endian length followed by
 * that many bytes, and lengths of zero or below are passed over without a body.
 */
#include <gtest/gtest.h>

#include "platform/com/rpc/wire/frame_reader.h"
#include "wire_test_support.h"

namespace vq::platform::rpc {
namespace {

using test::Bytes;
using test::hex;

TEST(FrameReader, SkipsEmptyAndNegativeFramesAndReadsTheNext)
{
    FrameReader reader;
    // FFFFFFFF and 80000000 are negative as signed lengths, so the next length follows them
    // directly.
    Bytes stream = hex("00000000 FFFFFFFF 00000002 4142 80000000 00000001 43");
    reader.feed(stream.data(), stream.size());
    Bytes body;
    ASSERT_TRUE(reader.next(&body));
    EXPECT_EQ(body, hex("4142"));
    ASSERT_TRUE(reader.next(&body));
    EXPECT_EQ(body, hex("43"));
    EXPECT_FALSE(reader.next(&body));
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(FrameReader, WaitsForWholeFramesFedByteByByte)
{
    FrameReader reader;
    Bytes stream = hex("00000003 414243 00000000 00000001 44");
    Bytes body;
    std::vector<Bytes> got;
    for (uint8_t b : stream) {
        reader.feed(&b, 1);
        while (reader.next(&body))
            got.push_back(body);
    }
    EXPECT_EQ(got, (std::vector<Bytes>{hex("414243"), hex("44")}));
}

TEST(FrameReader, TellsTheAnnouncedLength)
{
    FrameReader reader;
    Bytes stream = hex("7FFFFFFF 41");
    reader.feed(stream.data(), stream.size());
    // The announced length can be read before the body is there, so a caller can judge it without
    // waiting for 2 GiB.
    EXPECT_EQ(reader.announced(), 0x7FFFFFFFu);
    Bytes body;
    EXPECT_FALSE(reader.next(&body));
}

}  // namespace
}  // namespace vq::platform::rpc
