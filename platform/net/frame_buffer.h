// A frame's bytes as they come from a peer. Room is added a step at a time as bytes
// arrive, never at once for the length the peer announced, so a peer that announces much
// and sends little costs little; and once the frame is done, a buffer a large frame has
// grown is given back, so an idle connection keeps nothing of its largest frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vq::platform::net {

class FrameBuffer {
public:
    static constexpr size_t kStep = 64 * 1024;

    // `kept`: the most the buffer holds on to between frames.
    explicit FrameBuffer(size_t kept = kStep) : kept_(kept) {}

    // Where up to `wanted` more bytes go after those received: at most a step. May throw
    // std::bad_alloc.
    std::span<uint8_t> room(size_t wanted);
    void received(size_t count) { size_ += count; }
    // Copies `length` bytes in.
    void append(const uint8_t* bytes, size_t length);

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return size_; }
    // Bytes allocated, received or not.
    size_t capacity() const { return bytes_.capacity(); }

    // Empty for the next frame; a buffer grown past `kept` is freed.
    void clear();

private:
    std::vector<uint8_t> bytes_;
    size_t size_ = 0;
    size_t kept_;
};

// For a server whose peers send large frames, once at its start: blocks from `from` bytes
// up are mapped apart and go back to the system when freed. By default the C library raises
// that size with each large block freed, so the frames of many peers at once end up in
// the heaps of their threads, which keep them.
void map_large_blocks_apart(size_t from = 256 * 1024);

}  // namespace vq::platform::net
