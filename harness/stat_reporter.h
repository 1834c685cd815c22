// The status manager as a reporter of device states and jobs sees it: the queueing calls
// that the shell's job records make. StatAgent is the real one; tests plug in a recorder.
#pragma once

#include <string>

namespace vq::harness {

class DevRec;

class StatReporter {
public:
    virtual ~StatReporter() = default;
    // Device state: action 1 idle or success, 2 failure, 3 busy.
    virtual void QEvtFx(long action, long parameter, DevRec* device) = 0;
    virtual void QEvtFxMsg(long action, long parameter, const std::u16string& message, DevRec* device) = 0;
    virtual void QEvtJob(const std::u16string& job_name, DevRec* device, const std::u16string& text,
                         unsigned long number, const std::u16string& third_text) = 0;
};

}  // namespace vq::harness
