/*
 * Gathers stream bytes in one vector: feed() appends, next() copies one body out and moves
 * position_ past it, and the following feed() drops what lies before position_. Both skip empty
 * frames, so between calls position_ stands at a positive length or at fewer than four bytes.
 */
#include "platform/com/rpc/wire/frame_reader.h"

#include "platform/com/rpc/wire/data_stream.h"

namespace vq::platform::rpc {

namespace {

int32_t length_at(const uint8_t* p)
{
    return DataReader(p, 4).read_i32();
}

}  // namespace

void FrameReader::feed(const uint8_t* bytes, size_t length)
{
    // Consumed bytes go before the buffer grows, so it never holds more than one frame's
    // worth of history.
    if (position_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    skip_empty_frames();
}

void FrameReader::skip_empty_frames()
{
    while (buffered() >= 4 && length_at(buffer_.data() + position_) <= 0)
        position_ += 4;
}

size_t FrameReader::announced() const
{
    if (buffered() < 4)
        return 0;
    // The skipping in feed() and next() leaves a positive length here; a negative one would turn
    // into a huge size_t.
    return static_cast<size_t>(length_at(buffer_.data() + position_));
}

bool FrameReader::next(std::vector<uint8_t>* body)
{
    skip_empty_frames();
    size_t length = announced();
    if (length == 0 || buffered() < 4 + length)
        return false;
    const uint8_t* start = buffer_.data() + position_ + 4;
    body->assign(start, start + length);
    position_ += 4 + length;
    skip_empty_frames();
    return true;
}

}  // namespace vq::platform::rpc
