// The output device's extension commands on any operand: the first byte picks the command
// and the reply buffer's size, the rest is the operand's text read as a value tree. A
// reply never passes its buffer and always fits its stated length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/interp/psi_output_device.h"

namespace {

using namespace vq::shell;

const char* const kCommands[] = {
    "devicesetdevice",  "devicegetdevice",   "devicesetcolor",       "devicecustomcolor", "devicesetgamma",
    "devicesettones",   "devicegettransfer", "devicesetpixel",       "devicesetjobid",    "devicegetparams",
    "devicesetparams",  "deviceendpage",     "devicesetoca",         "devicesetsepdetails", "shelllogmessage",
    "devicesetignorespace", "deviceloading", "ignorenegative",
};
constexpr size_t kCount = sizeof kCommands / sizeof *kCommands;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static CPSIColorProfile profile;
    CPSIOutputDevice device;
    device.SetLogSink([](const std::string&) {});
    device.SetColorProfile(&profile);
    DeviceParams params{};
    const char* command = kCommands[data[0] % kCount];
    const uint32_t capacity = (data[0] / kCount) % 2 ? 64 : 4096;
    // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on "/" + a string.
    const std::string text =
        std::string("/").append(command).append(" ").append(reinterpret_cast<const char*>(data + 1), size - 1);
    CPSValueTree tree(text.c_str());
    // Twice, so that curves and settings set by the first call are read by the second.
    for (int round = 0; round < 2; ++round) {
        std::vector<char> reply(capacity + 16, '\x55');
        std::strcpy(reply.data(), "/ok null");
        uint32_t length = capacity;
        PSIExtCallContext context;
        context.name = command;
        context.callWord = &params;
        device.Execute(context, tree.GetRoot(), reply.data(), length);
        if (length >= capacity || reply[length] != '\0' || reply[capacity] != '\x55')
            std::abort();
        uint32_t transferLength = capacity;
        context.name = "devicegettransfer";
        CPSValueTree cyan("/devicegettransfer (Cyan)");
        device.Execute(context, cyan.GetRoot(), reply.data(), transferLength);
        if (transferLength >= capacity || reply[capacity] != '\x55')
            std::abort();
    }
    profile.EndPage();
    return 0;
}
