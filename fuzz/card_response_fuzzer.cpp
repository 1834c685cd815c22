// Card responses are outside data: arbitrary bytes read as a response after arbitrary
// commands must neither crash nor read past the response buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devaccess/output_driver.h"
#include "plugins/framework/card_commands.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

extern "C" int32_t FuzzOpen(vq::plugin::PluginContext*, vq::devaccess::BoardEntry*) { return 0; }
extern "C" int32_t FuzzClose(vq::plugin::PluginContext*) { return 0; }
extern "C" int8_t FuzzSend(int32_t, const uint8_t*) { return 3; }
extern "C" int32_t FuzzRead(uint8_t* byte)
{
    if (gSize == 0)
        return 0;
    *byte = *gData++;
    --gSize;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::plugin;
    gData = data;
    gSize = size;
    vq::devaccess::BoardEntry board{};
    board.boardWord = vq::devaccess::BOARD_PCI;
    OpenCardWith({FuzzOpen, FuzzSend, FuzzRead, FuzzClose}, nullptr, &board);
    // Several responses from one input, as a machine reads them one after the other.
    while (gSize > 0) {
        GetCardDeviceType();
        ReadCardResponse();
        TypedResponse typed{};
        GetTypedResponse(&typed);
        char text[CARD_RESPONSE_MAX + 1];
        CopyResponseText(text, sizeof text);
        if (std::strlen(text) > LastCardResponse().count)
            __builtin_trap();
    }
    CloseCard(nullptr);
    return 0;
}
