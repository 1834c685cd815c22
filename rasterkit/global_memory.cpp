#include "global_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vq::rasterkit {

namespace {

// The size sits in front of the block; the prefix keeps the block aligned as malloc's are.
constexpr size_t kPrefix = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

}  // namespace

void* global_alloc(size_t size, bool zero)
{
    if (size > SIZE_MAX - kPrefix)
        return nullptr;
    void* raw = zero ? std::calloc(1, size + kPrefix) : std::malloc(size + kPrefix);
    if (!raw)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    return static_cast<uint8_t*>(raw) + kPrefix;
}

size_t global_size(const void* block)
{
    if (!block)
        return 0;
    size_t size;
    std::memcpy(&size, static_cast<const uint8_t*>(block) - kPrefix, sizeof size);
    return size;
}

void global_free(void* block)
{
    if (block)
        std::free(static_cast<uint8_t*>(block) - kPrefix);
}

}  // namespace vq::rasterkit
