/*
 * Stands in for the card's driver: four free functions are handed to the card layer, and they
 * reach the open script through one global pointer. Each frame sent is stored, answered with a
 * scripted or default status, and may queue response bytes that later reads take one at a time.
 * Open has to come before the first frame, and the script has to outlive the card's use.
 */
#include "plugins/devices/testing/scripted_card.h"

#include "devaccess/output_driver.h"
#include "plugins/framework/device_module.h"

namespace vq::devtest {

namespace {

ScriptedCard* gCard = nullptr;

// Code 5 carries its own count: a frame[1] of 3 gives 5 bytes, opcode and count included. Code 2
// is the opcode and one 32-bit value, code 3 two, the default four.
size_t FrameLength(int32_t lengthCode, const uint8_t* frame)
{
    switch (lengthCode) {
    case 5: return frame[1] + 2u;
    case 0:
    case 1: return 1;
    case 2: return 5;
    case 3: return 9;
    default: return 17;
    }
}

int32_t Open(plugin::PluginContext*, devaccess::BoardEntry*) { return 0; }
int32_t Close(plugin::PluginContext*) { return 0; }

int8_t Send(int32_t lengthCode, const uint8_t* frame)
{
    ScriptedCard& card = *gCard;
    card.frames.emplace_back(frame, frame + FrameLength(lengthCode, frame));
    const uint8_t opcode = frame[0];
    uint8_t status = opcode >= 0x20 && opcode < 0x40 ? plugin::CARD_RESPONSE_WAITING : plugin::CARD_DONE;
    // A scripted status is used up by one frame; once the queue is empty the default returns.
    if (auto it = card.statuses.find(opcode); it != card.statuses.end() && !it->second.empty()) {
        status = it->second.front();
        it->second.pop_front();
    }
    if (status == plugin::CARD_RESPONSE_WAITING) {
        static const std::vector<uint8_t> kZero = {0x40, 0, 0, 0, 0};
        const auto response = card.responses.find(opcode);
        const std::vector<uint8_t>& bytes = response == card.responses.end() ? kZero : response->second;
        // Replaces whatever an earlier response left unread.
        card.pending.assign(bytes.begin(), bytes.end());
    }
    return static_cast<int8_t>(status);
}

int32_t Read(uint8_t* byte)
{
    if (gCard->pending.empty())
        return 0;
    *byte = gCard->pending.front();
    gCard->pending.pop_front();
    return 1;
}

}  // namespace

void ScriptedCard::Open()
{
    gCard = this;
    devaccess::BoardEntry board{};
    board.boardWord = devaccess::BOARD_PCI;
    plugin::OpenCardWith({vq::devtest::Open, Send, Read, Close}, nullptr, &board);
}

std::vector<uint8_t> ScriptedCard::Opcodes() const
{
    std::vector<uint8_t> opcodes;
    for (const auto& frame : frames)
        opcodes.push_back(frame[0]);
    return opcodes;
}

void ScriptedCard::Value(uint8_t opcode, uint32_t value)
{
    // 0x01020304 goes out as 40 04 03 02 01.
    responses[opcode] = {0x40, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

void ScriptedCard::Text(uint8_t opcode, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> response = {0xE0, static_cast<uint8_t>(bytes.size())};
    response.insert(response.end(), bytes.begin(), bytes.end());
    responses[opcode] = response;
}

const std::vector<uint8_t>* ScriptedCard::Frame(uint8_t opcode) const
{
    for (const auto& frame : frames)
        if (frame[0] == opcode)
            return &frame;
    return nullptr;
}

std::vector<uint8_t> FrameWith(uint8_t opcode, std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> bytes = {opcode};
    // -2 becomes FE FF FF FF: the unsigned cast keeps the shift on the bit pattern.
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return bytes;
}

}  // namespace vq::devtest
