#include "platform/net/frame_buffer.h"

#include <algorithm>
#include <cstring>
#include <malloc.h>

namespace vq::platform::net {

std::span<uint8_t> FrameBuffer::room(size_t wanted)
{
    size_t step = std::min(wanted, kStep);
    if (bytes_.size() < size_ + step)
        bytes_.resize(size_ + step);
    return {bytes_.data() + size_, step};
}

void FrameBuffer::append(const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        std::span<uint8_t> to = room(length);
        std::memcpy(to.data(), bytes, to.size());
        received(to.size());
        bytes += to.size();
        length -= to.size();
    }
}

void FrameBuffer::clear()
{
    size_ = 0;
    if (bytes_.capacity() > kept_)
        std::vector<uint8_t>().swap(bytes_);
}

void map_large_blocks_apart(size_t from)
{
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(from));
}

}  // namespace vq::platform::net
