// The band blocks of the harness's sinks. Every job's plug-in device has a sink of its own,
// and a fresh block costs a page fault for every page of memory its first page writes; so a
// block given back is kept as the one spare for the next block of the same size, its memory
// offered back to the system meanwhile (taken back only when the system needs it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vq::harness {

// A read-write block of `size` bytes: the spare when it has that size (its contents are
// whatever they were), else a fresh zeroed one; null when none can be had.
uint8_t* TakeBandBlock(size_t size);
// Gives a block of TakeBandBlock back; it becomes the spare, and the spare before it is
// released.
void GiveBandBlock(uint8_t* block, size_t size);

}  // namespace vq::harness
