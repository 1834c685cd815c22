// The raster memory device: the interpreter's raster parameter record and the band
// memory the interpreter allocates through it. The output device is its one
// implementation.
//
// Band memory: every block handed out is kept in one process-wide, locked list. An
// aborted job marks its blocks instead of freeing them, since the interpreter may still be
// rendering into them on its own thread; they go when the interpreter frees them or when
// the last device is destroyed. A block the list does not know is never freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/interp/cpsi_abi.h"
#include "shell/interp/interp_host.h"

namespace vq::shell {

// The process-wide default record (1296 x 1728 at 1016 dpi, 128 lines per band).
const DeviceParams& DefaultDeviceParams();

// The interpreter's memory callbacks.
extern "C" void* AllocBandMemory(void* context, uint32_t size);
extern "C" void FreeBandMemory(void* context, void* block);
// Frees every recorded block and empties the list.
void FreeAllBandMemory();
// Marks every recorded block as belonging to an aborted job; nothing is freed.
void MarkBandMemoryAborted();
size_t BandMemoryBlockCount();
size_t AbortedBandMemoryBlockCount();

class CPSIMemoryDevice : public CPSIDevice {
public:
    CPSIMemoryDevice();
    ~CPSIMemoryDevice() override;

    int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                uint32_t& replyLength) override;
    void OnEndOfData() override;
    void OnAbort() override;

    virtual int DeviceCall1(intptr_t value);
    DeviceParams* GetDeviceParams() override { return &m_params; }
    const PSValue* GetPageDeviceKeys() override { return nullptr; }
    uint64_t GetMemoryRequirement() override { return 0; }
    int SetPageDevice(intptr_t a, intptr_t b, intptr_t c, intptr_t d) override = 0;
    int DeviceCall3(intptr_t a, intptr_t b, intptr_t c) override;
    void DeviceCall4(intptr_t a, intptr_t b, intptr_t c, intptr_t d) override;
    int OutputBand(DeviceParams* params, RenderedBand* band, int32_t* repeat) override = 0;
    virtual int ResetBuffers();

    int IsOutputEnabled() const { return m_bOutputEnabled; }
    int GetSecondFlag() const { return m_bSecondFlag; }
    int IsNoBuffer() const { return m_bNoBuffer; }

protected:
    DeviceParams m_params;
    int32_t m_bOutputEnabled = 1;
    int32_t m_bSecondFlag = 1;
    int32_t m_bNoBuffer = 1;
};

}  // namespace vq::shell
