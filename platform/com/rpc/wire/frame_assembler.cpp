/*
 * Turns stream bytes into messages through a loop of three calls: the caller reads into space(),
 * reports the count to received(), then calls next() until it returns null. Bytes land in the read
 * buffer or, while body_ is set, straight in that message; all three calls look at body_ to decide
 * which. next() must be drained before space() is asked again, because a finished body has no room
 * left.
 */
#include "platform/com/rpc/wire/frame_assembler.h"

#include <algorithm>
#include <cstring>

namespace vq::platform::rpc {

FrameAssembler::~FrameAssembler()
{
    return_message(std::move(body_));
}

std::span<uint8_t> FrameAssembler::space()
{
    if (body_) {
        if (body_filled_ == body_room_) {
            // Twice what has come, at most what was announced: the room follows the bytes.
            body_room_ = std::min(body_size_, std::max(body_filled_ * 2, body_filled_ + kReadBufferBytes));
            // Growing may move the message's buffer, so the write pointer is taken anew. A body of
            // 1,000,000 bytes gets room for 65,536, then 131,072, 262,144, 524,288 and at last
            // 1,000,000, each step once the room before it is full.
            body_data_ = body_->receive_raw_bytes(0, body_room_);
        }
        return {body_data_ + body_filled_, body_room_ - body_filled_};
    }
    if (buffer_.empty())
        buffer_.resize(kReadBufferBytes);
    if (start_ == end_) {
        start_ = end_ = 0;
    } else if (end_ == buffer_.size()) {
        // A frame's start at the very end: to the front with it.
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameAssembler::received(size_t n)
{
    if (body_)
        body_filled_ += n;
    else
        end_ += n;
}

std::unique_ptr<RemoteCallMessage> FrameAssembler::next(bool* broken)
{
    if (body_) {
        if (body_filled_ < body_size_)
            return nullptr;
        body_size_ = body_filled_ = body_room_ = 0;
        body_data_ = nullptr;
        return std::move(body_);
    }
    for (;;) {
        size_t held = end_ - start_;
        if (held < 4)
            return nullptr;
        const uint8_t* at = buffer_.data() + start_;
        auto length = static_cast<int32_t>(static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
                                           static_cast<uint32_t>(at[2]) << 8 | at[3]);
        if (length <= 0) {
            start_ += 4;  // carries no message
            continue;
        }
        auto size = static_cast<size_t>(length);
        if (size > max_frame_) {
            *broken = true;
            return nullptr;
        }
        if (held - 4 >= size) {
            auto message = take_message();
            message->set_raw_bytes(0, at + 4, size);
            start_ += 4 + size;
            return message;
        }
        // With its four length bytes, a body of up to 65,532 bytes fits the read buffer and waits
        // there for its rest.
        if (4 + size <= buffer_.size()) {
            if (start_ + 4 + size > buffer_.size()) {
                // Room for the rest only at the front.
                std::memmove(buffer_.data(), at, held);
                start_ = 0;
                end_ = held;
            }
            return nullptr;
        }
        // Larger than the buffer: its body goes into a message of its own.
        body_ = take_message();
        body_size_ = size;
        // Less than the whole body is held here, so all these bytes belong to this frame and the
        // read buffer can be emptied after the copy.
        body_filled_ = held - 4;
        body_room_ = std::min(size, std::max(body_filled_, kReadBufferBytes));
        body_data_ = body_->receive_raw_bytes(0, body_room_);
        std::memcpy(body_data_, at + 4, body_filled_);
        start_ = end_ = 0;
        return nullptr;
    }
}

}  // namespace vq::platform::rpc
