// enginereport's reads and fields: the resolution set from the standard inquiry, laser
// power per resolution and remaining length from page 0x23, the punch from page 0x24,
// material type and width, and the dryer.
#pragma once

#include "tools/enginereport/engine_texts.h"
#include "tools/scsiprobe/recorder_watch.h"

namespace vq::enginereport {

// The value offsets in page 0x23 and the labels of one resolution set ('1', '2', '3').
struct ResolutionSet {
    const char* labels[4];
    int offsets[4];
    int disabled;  // the row greyed, -1 none
};
const ResolutionSet* resolution_set(uint8_t code);

// Remaining length in tenths of a millimetre as the units show it ("%.2fm", "%.2fft").
std::string remaining_text(uint32_t tenths_mm, int units);

class EngineWatch : public scsiprobe::RecorderWatch {
public:
    EngineWatch(std::string device, int ticks, int units, EngineTexts texts);
    ~EngineWatch() override { stop(); }

protected:
    uint32_t read_locked() override;
    void read_for_worker() override;
    void show() override;
    std::string status_text(uint32_t result) const override;
    std::string transferring_text() const override { return texts_.text(TEXT_TRANSFERRING); }

private:
    EngineTexts texts_;
    const ResolutionSet* set_ = nullptr;
    uint8_t engine_[1024] = {}, punch_[1024] = {};
};

}  // namespace vq::enginereport
