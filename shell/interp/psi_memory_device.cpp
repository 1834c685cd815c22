/*
 * Hands band memory to the interpreter from one list shared by all devices, and gives the raster
 * device plain default answers. Each device starts with its own copy of the default record, which
 * carries AllocBandMemory and FreeBandMemory as callbacks, so the interpreter's blocks enter and
 * leave the list through that record. Devices are counted, and what is left in the list is freed
 * when the count drops to zero. An abort only flags blocks; the flag is counted but does not
 * change how a block is freed.
 */
#include "shell/interp/psi_memory_device.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "shell/interp/psi_host.h"

namespace vq::shell {
namespace {

DeviceParams MakeDefaultParams()
{
    // The braces zero every field that is not set below.
    DeviceParams p{};
    p.word0 = 1;
    p.colorKind = 0;
    p.bitsPerSample = 1;
    p.planeMode = 2;
    p.xResolution = 1016.0f;
    p.yResolution = 1016.0f;
    p.word13 = 1296.0f;
    p.word14 = 1728.0f;
    p.pageWidth = 1296;
    p.pageHeight = 1728;
    p.bytesPerLine = 5184;
    p.linesPerBand = 128;
    p.bandBuffers = 1;
    p.bandSize = 0;
    p.allocBand = AllocBandMemory;
    p.freeBand = FreeBandMemory;
    // The array starts at word 28 of the record, so word 35 is element 7.
    p.words28[35 - 28] = 1;
    p.words28[36 - 28] = 1;
    p.words28[37 - 28] = 8192;
    p.maxSeparations = 64;
    return p;
}

struct BandBlock {
    void* block;
    bool aborted;
};

struct BandMemory {
    std::mutex lock;
    std::vector<BandBlock> blocks;
};

BandMemory& Memory()
{
    static BandMemory* memory = new BandMemory;  // outlives every device, even at exit
    return *memory;
}

std::atomic<int> g_devices{0};

}  // namespace

const DeviceParams& DefaultDeviceParams()
{
    static const DeviceParams params = MakeDefaultParams();
    return params;
}

extern "C" void* AllocBandMemory(void*, uint32_t size)
{
    // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
    // requested.
    void* block = std::malloc(size ? size : 1);
    if (!block)
        return nullptr;
    BandMemory& memory = Memory();
    std::lock_guard<std::mutex> guard(memory.lock);
    memory.blocks.push_back({block, false});
    return block;
}

extern "C" void FreeBandMemory(void*, void* block)
{
    if (!block)
        return;
    BandMemory& memory = Memory();
    {
        std::lock_guard<std::mutex> guard(memory.lock);
        for (auto it = memory.blocks.begin(); it != memory.blocks.end(); ++it) {
            if (it->block == block) {
                // The entry goes before the memory: once freed, the address may be handed out
                // again and recorded by another thread.
                memory.blocks.erase(it);
                std::free(block);
                return;
            }
        }
    }
    // Not ours, or already freed: freeing it could only corrupt the heap.
    if (CPSILibraryHost* host = CPSILibraryHost::Current())
        host->LogMessage("Band memory %p is unknown and is not freed.", block);
}

void FreeAllBandMemory()
{
    BandMemory& memory = Memory();
    std::vector<BandBlock> blocks;
    {
        std::lock_guard<std::mutex> guard(memory.lock);
        // Emptied in one step under the lock, so a block freed by the interpreter meanwhile is no
        // longer found and is not freed twice.
        blocks.swap(memory.blocks);
    }
    for (const BandBlock& b : blocks)
        std::free(b.block);
}

void MarkBandMemoryAborted()
{
    BandMemory& memory = Memory();
    std::lock_guard<std::mutex> guard(memory.lock);
    for (BandBlock& b : memory.blocks)
        b.aborted = true;
}

size_t BandMemoryBlockCount()
{
    BandMemory& memory = Memory();
    std::lock_guard<std::mutex> guard(memory.lock);
    return memory.blocks.size();
}

size_t AbortedBandMemoryBlockCount()
{
    BandMemory& memory = Memory();
    std::lock_guard<std::mutex> guard(memory.lock);
    size_t n = 0;
    for (const BandBlock& b : memory.blocks)
        n += b.aborted ? 1 : 0;
    return n;
}

// Copies the default record, so changes to this device's parameters do not reach other devices.
CPSIMemoryDevice::CPSIMemoryDevice() : m_params(DefaultDeviceParams())
{
    ++g_devices;
    m_bInterruptPending = 0;
}

CPSIMemoryDevice::~CPSIMemoryDevice()
{
    // The interpreter is stopped before its last device goes.
    if (--g_devices == 0)
        FreeAllBandMemory();
}

int CPSIMemoryDevice::Execute(const PSIExtCallContext&, const PSValue*, char*, uint32_t&)
{
    return PSI_NOT_HANDLED;
}

void CPSIMemoryDevice::OnEndOfData() {}

void CPSIMemoryDevice::OnAbort()
{
    // The interpreter may still be rendering into its bands on another thread.
    MarkBandMemoryAborted();
}

int CPSIMemoryDevice::DeviceCall1(intptr_t)
{
    return 1;
}

int CPSIMemoryDevice::DeviceCall3(intptr_t, intptr_t, intptr_t)
{
    return 1;
}

void CPSIMemoryDevice::DeviceCall4(intptr_t, intptr_t, intptr_t, intptr_t) {}

// Puts both flags back to their initial value and leaves m_bOutputEnabled alone.
int CPSIMemoryDevice::ResetBuffers()
{
    m_bSecondFlag = 1;
    m_bNoBuffer = 1;
    return 1;
}

}  // namespace vq::shell
