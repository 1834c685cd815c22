// The status manager as a job record sees it: three queueing calls of the harness's
// status-manager client. The client itself is the harness's; this is the seam it plugs in.
#pragma once

#include <string>

namespace vq::shell {

// The status manager's record of one device; passed along, never read here.
struct DevRec;

class StatAgent {
public:
    virtual ~StatAgent() = default;
    // Device state: action 1 idle or success, 2 failure, 3 busy.
    virtual void QEvtFx(long action, long parameter, DevRec* device) = 0;
    virtual void QEvtFxMsg(long action, long parameter, const std::u16string& message, DevRec* device) = 0;
    virtual void QEvtJob(const std::u16string& job_name, DevRec* device, const std::u16string& text,
                         unsigned long number, const std::u16string& third_text) = 0;
};

}  // namespace vq::shell
