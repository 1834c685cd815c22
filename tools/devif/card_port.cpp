/*
 * Sends commands to an interface card through driver controls and reads back status bytes and
 * response frames. CardPort::open picks a command code from the name, and that code decides how
 * commands travel: the single-board code carries a whole command and its status in one control,
 * the other takes one byte per control and has its status read separately. Statuses and frames
 * come through the same one-byte read, so a command's status has to be taken before its frame.
 * Parsing and decoding are free functions that need no device.
 */
#include "tools/devif/card_port.h"

#include "platform/system_error.h"

#include <cstdio>
#include <thread>

namespace vq::devif {

namespace p = vq::platform;

size_t command_length(int length_class, std::span<const uint8_t> bytes)
{
    size_t n = 0;
    // Class 5 counts itself: a second byte of 3 gives 2 + 3 = 5. A lone first byte gets length 2
    // and so ends as 0 in the final check.
    switch (length_class) {
    case 0:
    case 1: n = 1; break;
    case 2: n = 5; break;
    case 3: n = 9; break;
    case 4: n = 13; break;
    case 5: n = bytes.size() >= 2 ? 2u + bytes[1] : 2u; break;
    default: return bytes.size();
    }
    return bytes.size() >= n ? n : 0;
}

int frame_data_length(uint8_t type)
{
    if (type < 0x40)
        return -1;
    if (type < 0x80)
        return 4;
    if (type < 0xC0)
        return 8;
    if (type < 0xE0)
        return 16;
    return -2;
}

// A failure leaves the frame and the used count untouched, so a caller can retry with more bytes.
// For 0xE0 0x03 and three data bytes, n is 3, at is 2 and used becomes 5.
bool parse_frame(std::span<const uint8_t> bytes, CardFrame* frame, size_t* used, std::string* error)
{
    if (bytes.empty()) {
        *error = "no response from the card";
        return false;
    }
    const uint8_t type = bytes[0];
    int n = frame_data_length(type);
    size_t at = 1;
    if (n == -1) {
        char text[64];
        std::snprintf(text, sizeof text, "unexpected response 0x%02X from the card", type);
        *error = text;
        return false;
    }
    if (n == -2) {
        if (bytes.size() < 2) {
            *error = "response cut short";
            return false;
        }
        n = bytes[1];
        at = 2;
    }
    if (bytes.size() < at + size_t(n)) {
        *error = "response cut short";
        return false;
    }
    frame->type = type;
    frame->data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size_t(n)));
    *used = at + size_t(n);
    return true;
}

bool decode_device_type(const CardFrame& frame, DeviceType* type, std::string* error)
{
    // The size check protects the indexing below; class bytes 0x40 to 0x7F are the ones that carry
    // four bytes.
    if (frame.data.size() < 4 || frame_data_length(frame.type) != 4) {
        *error = "the device type is not a four-byte response";
        return false;
    }
    const uint8_t target = frame.data[1];
    if (target < 'A' || target > 'U' || frame.data[3] > 23) {
        *error = "the device type is out of range";
        return false;
    }
    type->revision = frame.data[0];
    type->target = static_cast<char>(target);
    type->epld = frame.data[2];
    type->firmware_type = frame.data[3];
    return true;
}

std::unique_ptr<CardPort> CardPort::open(std::string_view name, uint32_t* error)
{
    auto device = p::Device::open(name, error);
    if (!device)
        return nullptr;
    // The name must go on past the eleven-character prefix: "BirchmontSB0" is single-board,
    // "BirchmontSB" alone is not.
    const bool single_board = name.size() > 11 && (name.substr(0, 11) == "BirchmontSB" || name.substr(0, 11) == "birchmontSB");
    if (!single_board)
        device->control(CARD_OPEN, nullptr, 0, nullptr, 0, nullptr);
    return std::make_unique<CardPort>(std::move(device), single_board ? SB_COMMAND : CARD_COMMAND);
}

CardPort::CardPort(std::unique_ptr<p::Device> device, uint32_t command_code)
    : device_(std::move(device)), code_(command_code)
{
}

void CardPort::send_only(std::span<const uint8_t> bytes)
{
    uint32_t got = 0;
    if (code_ == SB_COMMAND) {
        device_->control(code_, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0, &got);
        return;
    }
    // The command device of a card pair takes a command a byte at a time.
    for (uint8_t b : bytes)
        device_->control(code_, &b, 1, nullptr, 0, &got);
}

int CardPort::send(int length_class, std::span<const uint8_t> bytes)
{
    const size_t n = command_length(length_class, bytes);
    // A command too short for its class is never sent, not even in part.
    if (n == 0)
        return STATUS_NO_REPLY;
    if (code_ != SB_COMMAND) {
        send_only(bytes.first(n));
        return read_byte();
    }
    uint8_t status = 0;
    uint32_t got = 0;
    const uint32_t e = device_->control(code_, bytes.data(), static_cast<uint32_t>(n), &status, 1, &got);
    return e == p::ERROR_SUCCESS && got == 1 ? status : STATUS_NO_REPLY;
}

int CardPort::read_byte()
{
    uint8_t byte = 0;
    uint32_t got = 0;
    const uint32_t e = device_->control(code_, nullptr, 0, &byte, 1, &got);
    return e == p::ERROR_SUCCESS && got == 1 ? byte : STATUS_NO_REPLY;
}

// Parses again after each byte, so nothing beyond the frame is taken from the card: class byte
// 0x40 is complete after five reads.
bool CardPort::read_frame(CardFrame* frame, std::string* error)
{
    std::vector<uint8_t> bytes;
    for (;;) {
        size_t used = 0;
        std::string why;
        if (parse_frame(bytes, frame, &used, &why))
            return true;
        // No further byte can turn an unexpected class into a frame, so reading stops here; the
        // other failures just need more bytes.
        if (!bytes.empty() && frame_data_length(bytes[0]) == -1) {
            *error = why;
            return false;
        }
        const int b = read_byte();
        if (b == STATUS_NO_REPLY) {
            *error = bytes.empty() ? "no response from the card" : "response cut short";
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(b));
    }
}

bool CardPort::reset(std::chrono::milliseconds limit, std::string* error)
{
    const uint8_t reset[1] = {CMD_RESET};
    int status = send(0, reset);
    // The limit runs from the first status and is checked before each sleep, so the call can
    // outlast it by one sleep and poll.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (status == STATUS_BUSY) {
        if (std::chrono::steady_clock::now() >= give_up) {
            *error = "the card stayed busy after the reset";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const uint8_t poll[1] = {CMD_POLL};
        status = send(0, poll);
    }
    if (status != STATUS_DONE) {
        char text[64];
        std::snprintf(text, sizeof text, "the card answered the reset with status %d", status);
        *error = text;
        return false;
    }
    return true;
}

bool CardPort::device_type(DeviceType* type, std::string* error)
{
    const uint8_t ask[1] = {CMD_DEVICE_TYPE}, poll[1] = {CMD_POLL};
    // Both statuses are dropped, but each send also reads a byte, so the frame starts after those
    // two.
    send(0, ask);
    send(0, poll);
    CardFrame frame;
    return read_frame(&frame, error) && decode_device_type(frame, type, error);
}

int CardPort::select_port(uint32_t port)
{
    // Low byte first: port 0x0102 goes out as 0x41 0x02 0x01 0x00 0x00.
    const uint8_t command[5] = {CMD_SELECT_PORT, uint8_t(port), uint8_t(port >> 8), uint8_t(port >> 16),
                                uint8_t(port >> 24)};
    return send(2, command);
}

int CardPort::media_command(uint8_t command, std::chrono::milliseconds every, std::chrono::milliseconds limit)
{
    const uint8_t frame[1] = {command}, poll[1] = {CMD_POLL};
    send_only(frame);
    int status = read_byte();
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // With a limit of zero there is no poll, and the first status is returned even when busy.
    while (status == STATUS_BUSY && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(every);
        send_only(poll);
        status = read_byte();
    }
    return status;
}

bool CardPort::fifo_has_data(bool* has)
{
    uint8_t in[4] = {}, out[4] = {};
    uint32_t got = 0;
    // On failure the output keeps its old value, so the return value must be looked at first.
    if (device_->control(CARD_FIFO_STATE, in, 4, out, 4, &got) != p::ERROR_SUCCESS || got < 1)
        return false;
    *has = (out[0] & 1) != 0;
    return true;
}

uint8_t CardPort::isa_device_type()
{
    uint8_t in[4] = {}, type = NO_BOARD;
    uint32_t got = 0;
    if (device_->control(CARD_DEVICE_TYPE, in, 4, &type, 1, &got) != p::ERROR_SUCCESS || got != 1)
        return NO_BOARD;
    return type;
}

}  // namespace vq::devif
