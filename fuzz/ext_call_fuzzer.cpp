// Extension-call texts as the interpreter hands them to the host's dispatcher; the first
// byte picks the reply buffer's capacity.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/interp/psi_host.h"

namespace {

using namespace vq::shell;

// Answers every call with a reply longer than most buffers.
class Answering : public CPSIExtHandler {
public:
    int Execute(const PSIExtCallContext& context, const PSValue*, char* reply, uint32_t& length) override
    {
        if (context.name[0] != 'c')
            return PSI_NOT_HANDLED;
        SetReply(reply, length, "/ok (a reply that is longer than a small buffer holds)");
        return 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CPSILibraryHost host;
    static Answering handler;
    static bool added = (host.AddHandler(&handler), true);
    (void)added;
    if (size == 0)
        return 0;
    const uint32_t capacity = data[0];
    std::vector<char> text(data + 1, data + size);  // exactly the call, nothing after it
    std::vector<char> reply(capacity + 1, '\x7f');
    uint32_t length = capacity;
    host.DispatchExtCall(nullptr, text.data(), static_cast<uint32_t>(text.size()), reply.data(), &length);
    if (length > capacity || reply[capacity] != '\x7f')
        __builtin_trap();
    return 0;
}
