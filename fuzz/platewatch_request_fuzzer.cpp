// Pipe requests through platewatch's dispatcher, after a catalogue of long media names
// when the first byte asks for one: every reply within the 512-byte write buffer and in
// its layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/platewatch/comms_thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::platewatch;
    if (size < 1)
        return 0;
    CCommsThread comms;
    if (data[0] & 1) {
        for (int slot = 1; slot <= kMediaSlots; ++slot) {
            comms.set_query_state(slot, 0, 0, kStatusQuerying);
            comms.take_line((slot <= 16 ? "CM P" + std::to_string(slot) : "CP P" + std::to_string(slot - 16)) +
                            " \"" + std::string(140, static_cast<char>('A' + slot)) + "\" E" + std::to_string(slot));
        }
        for (int slot = 1; slot <= kResolutionSlots; ++slot) {
            comms.set_query_state(0, slot, 0, kStatusQuerying);
            comms.take_line("CR R1  " + std::to_string(slot * 600));
        }
    }
    comms.set_query_state(0, 0, (data[0] & 2) ? 30 : 0, static_cast<int>((data[0] >> 2) % 8) - 1);
    comms.dispatch(data + 1, size - 1);
    const auto reply = comms.last_reply();
    if (reply.size() > 512)
        std::abort();
    return 0;
}
