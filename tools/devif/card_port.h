// The tools' interface to the NX5 interface cards through their drivers ("pers0".."pers3"
// command devices, "Birchmont<n>" card pairs, "BirchmontSB<n>" single-board PCI cards):
// the command channel with its length classes, response frames, and the few commands the
// tools use (reset, poll, device type, port select, cut and discharge).
#pragma once

#include "platform/device.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vq::devif {

// Driver controls.
inline constexpr uint32_t CARD_OPEN = 0x80050000;
inline constexpr uint32_t CARD_FIFO_STATE = 0x80050008;
inline constexpr uint32_t CARD_DEVICE_TYPE = 0x80050010;
inline constexpr uint32_t CARD_COMMAND = 0x80050004;
inline constexpr uint32_t PCI_RESET = 0x80040000;
inline constexpr uint32_t PCI_SELECT_PORT = 0x80040004;
inline constexpr uint32_t SB_COMMAND = 0x80040030;

// Card commands and statuses.
inline constexpr uint8_t CMD_RESET = 0x01;
inline constexpr uint8_t CMD_DISCHARGE = 0x07;
inline constexpr uint8_t CMD_CUT = 0x08;
inline constexpr uint8_t CMD_POLL = 0x1F;
inline constexpr uint8_t CMD_DEVICE_TYPE = 0x20;
inline constexpr uint8_t CMD_SELECT_PORT = 0x41;
inline constexpr uint8_t STATUS_BUSY = 1;
inline constexpr uint8_t STATUS_DONE = 2;
inline constexpr uint8_t STATUS_RESPONSE = 3;
inline constexpr int STATUS_NO_REPLY = 253;
inline constexpr uint8_t NO_BOARD = 0xFF;

// Bytes of a command of that length class; 0 when `bytes` is too short for its class.
// Above class 5 the caller's count is the length.
size_t command_length(int length_class, std::span<const uint8_t> bytes);

// One response frame: the class byte and its data.
struct CardFrame {
    uint8_t type = 0;
    std::vector<uint8_t> data;
};
// Data bytes a frame of that class byte carries, -1 for an unexpected class and -2 for a
// text frame (its length byte follows).
int frame_data_length(uint8_t type);
// A frame from the start of `bytes`; false with a reason when it is short or unexpected.
bool parse_frame(std::span<const uint8_t> bytes, CardFrame* frame, size_t* used, std::string* error);

struct DeviceType {
    uint8_t revision = 0;  // firmware, major in the high nibble
    char target = 0;       // 'A'-'U'
    uint8_t epld = 0;
    uint8_t firmware_type = 0;  // 0-23
};
// The device type from a frame's four bytes; false with a reason when out of range.
bool decode_device_type(const CardFrame& frame, DeviceType* type, std::string* error);

class CardPort {
public:
    // Opens a card's command device by name; null with the system error.
    static std::unique_ptr<CardPort> open(std::string_view name, uint32_t* error);
    explicit CardPort(std::unique_ptr<platform::Device> device, uint32_t command_code);

    uint32_t command_code() const { return code_; }

    // One command of a length class with its status byte back: the status, or
    // STATUS_NO_REPLY when no byte came.
    int send(int length_class, std::span<const uint8_t> bytes);
    // One command without room for a status; the control's result is not used.
    void send_only(std::span<const uint8_t> bytes);
    // The next status or response byte, STATUS_NO_REPLY when none.
    int read_byte();
    // A response frame, byte by byte.
    bool read_frame(CardFrame* frame, std::string* error);

    // Reset: 0x01 answered busy, then polls until done; false with a reason.
    bool reset(std::chrono::milliseconds limit, std::string* error);
    bool device_type(DeviceType* type, std::string* error);
    int select_port(uint32_t port);
    // 0x08 cut or 0x07 discharge sent alone, its status read, then a poll every `every`
    // while busy, giving up after `limit`: the last status (STATUS_BUSY when it gave up).
    int media_command(uint8_t command, std::chrono::milliseconds every, std::chrono::milliseconds limit);
    // ISA boards: the FIFO holds data, and the device type byte (NO_BOARD without one).
    bool fifo_has_data(bool* has);
    uint8_t isa_device_type();

private:
    std::unique_ptr<platform::Device> device_;
    uint32_t code_;
};

}  // namespace vq::devif
