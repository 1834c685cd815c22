// A card for the machine tests: it records every frame and answers each opcode from a
// script (status bytes in turn, then 2 for commands and 3 for queries), with responses set
// per query opcode; and what the machine tests share around it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "plugins/framework/card_commands.h"
#include "plugins/framework/framework_clock.h"

namespace vq::devtest {

struct ScriptedCard {
    std::map<uint8_t, std::deque<uint8_t>> statuses;
    std::map<uint8_t, std::vector<uint8_t>> responses;  // type byte, data
    std::vector<std::vector<uint8_t>> frames;
    std::deque<uint8_t> pending;                        // response bytes not read yet

    // Opens the layer's card over this script (one script at a time).
    void Open();
    std::vector<uint8_t> Opcodes() const;
    // A type-2 response of one value; a type-5 text response.
    void Value(uint8_t opcode, uint32_t value);
    void Text(uint8_t opcode, const std::vector<uint8_t>& bytes);
    // The first frame of an opcode; null when none went out.
    const std::vector<uint8_t>* Frame(uint8_t opcode) const;
};

// The machines' clock, moved by the test.
class SteppedClock final : public plugin::SteadyClock {
public:
    uint64_t NowMs() const override { return now; }
    uint64_t now = 5000000;
};

// A frame of an opcode with 32-bit little-endian values.
std::vector<uint8_t> FrameWith(uint8_t opcode, std::initializer_list<int32_t> values);
inline uint32_t ErrorWord(uint32_t errorClass, uint32_t number)
{
    return errorClass << 24 | number;
}

}  // namespace vq::devtest
