/*
 * Wraps private anonymous mappings and keeps no record of sizes, so the caller must.
 */
#include "platform/virtual_block.h"

#include <sys/mman.h>

namespace vq::platform {

void* map_block(size_t size)
{
    if (size == 0)
        return nullptr;
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null.
    return block == MAP_FAILED ? nullptr : block;
}

void unmap_block(void* block, size_t size)
{
    if (block && size > 0)
        ::munmap(block, size);
}

void offer_block(void* block, size_t size)
{
    // Writing to a page afterwards cancels its pending release.
    if (block && size > 0)
        ::madvise(block, size, MADV_FREE);
}

}  // namespace vq::platform
