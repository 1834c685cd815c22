#include "harness/band_block_pool.h"

#include <mutex>
#include <utility>

#include "platform/virtual_block.h"

namespace vq::harness {

namespace {

struct Spare {
    std::mutex mutex;
    uint8_t* block = nullptr;
    size_t size = 0;
};

// Never destroyed: a sink that outlives the statics still gives its block back here; the
// spare goes with the process.
Spare& TheSpare()
{
    static Spare* spare = new Spare;
    return *spare;
}

}  // namespace

uint8_t* TakeBandBlock(size_t size)
{
    if (size == 0)
        return nullptr;
    Spare& spare = TheSpare();
    uint8_t* block = nullptr;
    size_t blockSize = 0;
    {
        std::lock_guard lock(spare.mutex);
        block = std::exchange(spare.block, nullptr);
        blockSize = std::exchange(spare.size, 0);
    }
    if (block && blockSize == size)
        return block;
    // A spare of another size is released before a new block is mapped beside it.
    platform::unmap_block(block, blockSize);
    return static_cast<uint8_t*>(platform::map_block(size));
}

void GiveBandBlock(uint8_t* block, size_t size)
{
    if (!block)
        return;
    platform::offer_block(block, size);
    Spare& spare = TheSpare();
    uint8_t* older = block;
    size_t olderSize = size;
    {
        std::lock_guard lock(spare.mutex);
        std::swap(older, spare.block);
        std::swap(olderSize, spare.size);
    }
    platform::unmap_block(older, olderSize);
}

}  // namespace vq::harness
