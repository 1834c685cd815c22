// Committed read-write blocks of virtual memory, what VirtualAlloc with MEM_COMMIT gives.
#pragma once

#include <cstddef>

namespace vq::platform {

// A zero-filled read-write block of `size` bytes, or null when the system refuses it.
void* map_block(size_t size);
// Gives back a block of map_block with the size it was taken with.
void unmap_block(void* block, size_t size);
// Lets the system take back the memory of a block kept for later whenever it needs it: until
// then the block is reused without a fault per page, afterwards its pages come back zeroed.
// The block stays mapped and its contents are undefined.
void offer_block(void* block, size_t size);

}  // namespace vq::platform
