// A host handler for runs of the real interpreter without the shell: keeps what the jobs
// print and answers the boot and shutdown jobs' "shellstart" and "shellstop".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "shell/interp/cpsi_filter.h"
#include "shell/interp/interp_host.h"

namespace vq::shell::test {

class JobOutputHandler : public CPSIExtHandler {
public:
    int Execute(const PSIExtCallContext& context, const PSValue*, char* reply, uint32_t& length) override
    {
        const std::string name = context.name;
        if (name != "shellstart" && name != "shellstop")
            return PSI_NOT_HANDLED;
        SetReply(reply, length, "/ok null");
        return PSI_HANDLED;
    }
    void OnOutput(const char* text, uint32_t length) override
    {
        std::lock_guard guard(m_lock);
        if (text)
            m_output.append(text, length);
    }
    std::string Text()
    {
        std::lock_guard guard(m_lock);
        return m_output;
    }

private:
    std::mutex m_lock;
    std::string m_output;
};

}  // namespace vq::shell::test
