// The frames of one connection's stream as its bytes arrive: small frames are cut from a
// read buffer; a body larger than that buffer goes into its own message, whose room grows
// with the bytes received, so a peer's announced length alone allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/com/rpc/wire/remote_call_message.h"

namespace vq::platform::rpc {

class FrameAssembler {
public:
    static constexpr size_t kReadBufferBytes = 64 * 1024;

    // A frame announcing more than `max_frame` bytes breaks the stream.
    explicit FrameAssembler(size_t max_frame) : max_frame_(max_frame) {}
    ~FrameAssembler();
    FrameAssembler(const FrameAssembler&) = delete;
    FrameAssembler& operator=(const FrameAssembler&) = delete;

    // Where the next bytes of the stream go; never empty once next() has given every whole
    // frame held.
    std::span<uint8_t> space();
    // `n` bytes were put at the start of space().
    void received(size_t n);
    // The next whole frame as a message holding its raw bytes; null when more must be read
    // first, or with *broken set when the stream cannot go on.
    std::unique_ptr<RemoteCallMessage> next(bool* broken);
    // Part of a frame is held and the rest has not arrived.
    bool in_frame() const { return body_ != nullptr || end_ > start_; }

private:
    size_t max_frame_;
    std::vector<uint8_t> buffer_;  // the bytes held are buffer_[start_, end_)
    size_t start_ = 0;
    size_t end_ = 0;
    std::unique_ptr<RemoteCallMessage> body_;  // a large frame's body being received
    uint8_t* body_data_ = nullptr;
    size_t body_size_ = 0;
    size_t body_filled_ = 0;
    size_t body_room_ = 0;
};

}  // namespace vq::platform::rpc
