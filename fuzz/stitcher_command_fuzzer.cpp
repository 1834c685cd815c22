// Arbitrary text through the stitcher's interpretation of a stitch command: a merge job or
// one of its messages, never a crash. The job is not run, so nothing is written.
#include <cstdint>
#include <string>

#include "platform/com/hresult.h"
#include "quiltmaker/merge_job.h"
#include "quiltmaker/stitch_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    vq::quiltmaker::CMergeJob job;
    std::string message;
    try {
        const bool taken = vq::quiltmaker::InterpretStitchCommand(text, job, message);
        if (!taken && message.empty())
            __builtin_trap();  // every refusal carries its message
    } catch (const vq::platform::ComError&) {
    }
    return 0;
}
