/*
 * Checks the base memory device's default parameter record and query results, and the bookkeeping
 * behind its band memory. Blocks are allocated and freed through free functions rather than device
 * methods, so the tests watch one shared block count around each step. Device lifetime matters
 * too: destroying the last device releases whatever blocks remain.
 */
#include "shell/interp/psi_memory_device.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vq::shell {
namespace {

// Overrides just these two calls with plain success, so everything else the tests see comes from
// the base class.
class TestMemoryDevice : public CPSIMemoryDevice {
public:
    int SetPageDevice(intptr_t, intptr_t, intptr_t, intptr_t) override { return 1; }
    int OutputBand(DeviceParams*, RenderedBand*, int32_t*) override { return 1; }
};

TEST(MemoryDevice, DefaultRecord)
{
    TestMemoryDevice device;
    const DeviceParams* p = device.GetDeviceParams();
    EXPECT_EQ(p->word0, 1);
    EXPECT_EQ(p->colorKind, 0);
    EXPECT_EQ(p->bitsPerSample, 1);
    EXPECT_EQ(p->planeMode, 2);
    EXPECT_FLOAT_EQ(p->xResolution, 1016.0f);
    EXPECT_FLOAT_EQ(p->yResolution, 1016.0f);
    EXPECT_FLOAT_EQ(p->word13, 1296.0f);
    EXPECT_FLOAT_EQ(p->word14, 1728.0f);
    EXPECT_EQ(p->pageWidth, 1296);
    EXPECT_EQ(p->pageHeight, 1728);
    // 5184 is 1296 * 4, not the 162 bytes that 1296 one-bit samples would fill.
    EXPECT_EQ(p->bytesPerLine, 5184);
    EXPECT_EQ(p->linesPerBand, 128);
    EXPECT_EQ(p->bandBuffers, 1);
    EXPECT_EQ(p->bandSize, 0);
    EXPECT_EQ(p->allocBand, &AllocBandMemory);
    EXPECT_EQ(p->freeBand, &FreeBandMemory);
    // Views the record as 32-bit slots. With 8-byte pointers, allocBand and freeBand take two
    // slots each, so word 28 is read from slot 30; the offset of 2 holds only for that pointer
    // size.
    const int32_t* words = reinterpret_cast<const int32_t*>(p);
    for (int w = 28; w <= 34; ++w)
        EXPECT_EQ(words[w + 2], 0) << w;  // two address words before them take four slots
    EXPECT_EQ(p->words28[35 - 28], 1);
    EXPECT_EQ(p->words28[36 - 28], 1);
    EXPECT_EQ(p->words28[37 - 28], 8192);
    EXPECT_EQ(p->colorants, nullptr);
    EXPECT_EQ(p->separationOrder, nullptr);
    EXPECT_EQ(p->maxSeparations, 64);
    EXPECT_EQ(p->colorConversion, nullptr);
    EXPECT_EQ(device.IsOutputEnabled(), 1);
    EXPECT_EQ(device.IsNoBuffer(), 1);
    EXPECT_EQ(device.IsInterruptPending(), 0);
    EXPECT_EQ(device.GetPageDeviceKeys(), nullptr);
    EXPECT_EQ(device.GetMemoryRequirement(), 0u);
    EXPECT_EQ(device.DeviceCall1(7), 1);
    EXPECT_EQ(device.DeviceCall3(1, 2, 3), 1);
    EXPECT_EQ(device.ResetBuffers(), 1);
    uint32_t length = 0;
    EXPECT_EQ(device.Execute(PSIExtCallContext{}, nullptr, nullptr, length), PSI_NOT_HANDLED);
}

TEST(MemoryDevice, BlocksAreTrackedAndFreed)
{
    TestMemoryDevice device;
    // The count is compared with a starting value, so the test does not depend on the list being
    // empty.
    const size_t before = BandMemoryBlockCount();
    void* a = AllocBandMemory(nullptr, 4096);
    void* b = AllocBandMemory(nullptr, 16);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BandMemoryBlockCount(), before + 2);
    FreeBandMemory(nullptr, a);
    EXPECT_EQ(BandMemoryBlockCount(), before + 1);
    FreeBandMemory(nullptr, b);
    EXPECT_EQ(BandMemoryBlockCount(), before);
}

TEST(MemoryDevice, UnknownBlockIsNeitherFreedNorListed)
{
    TestMemoryDevice device;
    void* kept = AllocBandMemory(nullptr, 64);
    // Taken after `kept` is allocated, so the count ends at one below it, however often `kept` is
    // freed.
    const size_t before = BandMemoryBlockCount();
    void* foreign = std::malloc(32);
    FreeBandMemory(nullptr, foreign);
    EXPECT_EQ(BandMemoryBlockCount(), before);
    static_cast<char*>(foreign)[0] = 1;  // still ours to use: the sanitizer would object otherwise
    std::free(foreign);
    FreeBandMemory(nullptr, kept);
    FreeBandMemory(nullptr, kept);  // a second free of the same block is refused, not repeated
    EXPECT_EQ(BandMemoryBlockCount(), before - 1);
}

TEST(MemoryDevice, AbortMarksBlocksTheInterpreterStillHolds)
{
    // Held by pointer so that the test can destroy the device before its last check.
    auto device = std::make_unique<TestMemoryDevice>();
    void* band = AllocBandMemory(nullptr, 1024);
    device->OnAbort();
    EXPECT_GE(AbortedBandMemoryBlockCount(), 1u);
    static_cast<char*>(band)[1023] = 7;  // the interpreter may still render into it
    FreeBandMemory(nullptr, band);       // and frees it when it is done
    // Allocated after the abort and never freed here, so only the device's destruction can bring
    // the count to zero.
    void* leftover = AllocBandMemory(nullptr, 256);
    (void)leftover;
    device.reset();  // the last device frees what the interpreter left
    EXPECT_EQ(BandMemoryBlockCount(), 0u);
}

}  // namespace
}  // namespace vq::shell
