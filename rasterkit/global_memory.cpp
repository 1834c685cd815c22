#include "global_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace vq::rasterkit {

namespace {

// The size sits in front of the block; the prefix keeps the block aligned as malloc's are.
constexpr size_t kPrefix = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

// Page bitmaps run to tens of megabytes and are written whole soon after: on large pages
// the first writes cost a few faults instead of thousands.
constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kLargeBlock = 4 * kLargePage;

void prefer_large_pages(void* raw, size_t size)
{
    const auto first = (reinterpret_cast<uintptr_t>(raw) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(raw) + size) & ~(kLargePage - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

void* global_alloc(size_t size, bool zero)
{
    if (size > SIZE_MAX - kPrefix)
        return nullptr;
    void* raw = zero ? std::calloc(1, size + kPrefix) : std::malloc(size + kPrefix);
    if (!raw)
        return nullptr;
    if (size >= kLargeBlock)
        prefer_large_pages(raw, size + kPrefix);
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
