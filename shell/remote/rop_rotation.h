// The orientation a remote page should have, and the progress of the job threads' work.
#pragma once

#include <cstdint>
#include <string>

#include "shell/remote/rop_job_host.h"

namespace vq::shell {

struct RopRotation {
    int angle = 0;  // 0, 90, 180 or 270 degrees
    bool mirror = false;
    bool operator==(const RopRotation&) const = default;
};

// From the page's option bits with 0x20, else from its device's setup; rotate-to-fit
// turns the page only when it fits the media better turned. Options that name no single
// orientation are logged and give none.
RopRotation ComputeRotation(const RemoteJobPage* page, RemoteJobHost& host);

// The step captions of the progress window, by step 0..6.
const char* RopStepCaption(int step);

// The progress a worker reports: the window (null when none) and its current step.
struct RopProgressInfo {
    RopProgressWindow* window = nullptr;
    int32_t step = 0;
};

// The copy's progress routine, `context` a RopProgressInfo: bytes copied as a percentage
// of the whole, in 64 bits so files beyond 4 GB count right. Always asks to go on.
uint32_t RopCopyProgressRoutine(uint64_t total, uint64_t transferred, void* context);
// A new step changes the window's caption.
int RotateProgressCallback(int percent, int step, RopProgressInfo& info);

}  // namespace vq::shell
