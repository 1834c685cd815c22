// Splits a byte stream into remote-call messages: a 32-bit big-endian length, then that
// many bytes. A length of 0 or less carries no message; its four bytes are consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vq::platform::rpc {

class FrameReader {
public:
    void feed(const uint8_t* bytes, size_t length);
    // The next whole message, when one has arrived.
    bool next(std::vector<uint8_t>* body);
    // The length announced by the frame being received, 0 between frames; a connection
    // can refuse a peer that announces more than it will hold.
    size_t announced() const;
    size_t buffered() const { return buffer_.size() - position_; }

private:
    void skip_empty_frames();

    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
};

}  // namespace vq::platform::rpc
