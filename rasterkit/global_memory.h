// Memory blocks that know their size, in place of the design's global memory: packed
// bitmaps made by the library are such blocks, and their owners free them with global_free.
#pragma once

#include <cstddef>

namespace vq::rasterkit {

// A block of size bytes (zero-filled when asked), aligned for any type; null when the
// memory is not there.
void* global_alloc(size_t size, bool zero = true);
// The size the block was allocated with; 0 for null.
size_t global_size(const void* block);
// Frees a block of global_alloc; null is ignored.
void global_free(void* block);

}  // namespace vq::rasterkit
