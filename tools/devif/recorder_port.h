// The tools' interface to SCSI recorders through the SCSI-printer driver
// ("DorvaneScsiPrinter<n>"): every control with its result masked to 24 bits (0xKKAAQQ for
// a recorder's sense, 0x10/0x20/0x30 in the top byte for the driver's own failures),
// inquiry and mode sense into zeroed buffers, mode select lists, 512-byte raster writes.
#pragma once

#include "platform/device.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vq::devif {

inline constexpr uint32_t SCSI_INQUIRY = 0x80182000;
inline constexpr uint32_t SCSI_MODE_SENSE = 0x80182010;
inline constexpr uint32_t SCSI_MODE_SELECT = 0x8018200C;
inline constexpr uint32_t SCSI_TEST_UNIT_READY = 0x8018202C;
inline constexpr uint32_t SCSI_RESERVE = 0x80182014;
inline constexpr uint32_t SCSI_RELEASE = 0x80182018;
inline constexpr uint32_t SCSI_DISCHARGE = 0x80182020;
inline constexpr uint32_t SCSI_CDB10_OUT = 0x80182030;
inline constexpr uint32_t SCSI_CDB6_OUT = 0x80182034;
inline constexpr uint32_t SCSI_CDB10_IN = 0x80182038;
inline constexpr uint32_t SCSI_GET_INQUIRY_DATA = 0x0004100C;

// The results the tools tell apart.
inline constexpr uint32_t RESULT_INVALID_HANDLE = 18;  // the wrappers' own, nothing sent
inline constexpr uint32_t UNIT_ATTENTION_RESET = 0x062900;
inline constexpr uint32_t UNIT_ATTENTION_CONDITIONS = 0x063F00;
inline constexpr uint32_t UNIT_ATTENTION_INQUIRY = 0x063F03;
inline constexpr size_t RASTER_BLOCK = 512;

// "DorvaneScsiPrinter<n>".
std::string recorder_name(int n);
// A driver's result as the tools see it: its low 24 bits.
inline uint32_t tool_result(uint32_t error) { return error & 0xFFFFFF; }
// Sense data (fixed or descriptor) packed as 0xKKAAQQ; false when it is too short.
bool pack_sense(std::span<const uint8_t> sense, uint32_t* packed);
bool is_unit_attention(uint32_t result);
// The mode parameter list for one page: an 8-byte header whose byte 7 gives the 8-byte
// block descriptor (block length 512), then the page.
std::vector<uint8_t> mode_parameter_list(std::span<const uint8_t> page);

class RecorderPort {
public:
    // Opens "\\.\<name>"; a port whose open failed keeps no device, and every call on it
    // fails as the system fails a call on an invalid handle (6), or with
    // RESULT_INVALID_HANDLE where a wrapper refuses.
    static RecorderPort open(std::string_view name, uint32_t* error = nullptr);
    RecorderPort() = default;
    explicit RecorderPort(std::unique_ptr<platform::Device> device);

    bool is_open() const { return device_ != nullptr; }
    void close() { device_.reset(); }

    // One control, as the system carries it out (6 on no device).
    uint32_t io_control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned);
    // A buffer-less control through the tools' wrapper (18 on no device).
    uint32_t control(uint32_t code);

    // Zero the buffer, then fill it; the bytes returned in *count.
    uint32_t inquiry(uint8_t page, bool evpd, std::span<uint8_t> buffer, uint32_t* count = nullptr);
    uint32_t mode_sense(uint8_t page, std::span<uint8_t> buffer, uint32_t* count = nullptr);
    uint32_t mode_select(std::span<const uint8_t> list);
    uint32_t test_unit_ready() { return io_control(SCSI_TEST_UNIT_READY, {}, {}, nullptr); }
    // Commands of the caller's CDB with data out, or data in (the same buffer).
    uint32_t command_out(std::span<const uint8_t> cdb, std::span<const uint8_t> data);
    uint32_t command_in(std::span<const uint8_t> cdb10, std::span<uint8_t> data, uint32_t* count);
    // The SCSI id from the system's inquiry-data query (byte 13).
    uint32_t scsi_id(uint8_t* id);
    // One 512-byte raster block, overlapped: an immediate completion goes on, a pending one is
    // waited for in `steps` steps of `step_ms`; false when it failed or did not end in time.
    bool write_block(std::span<const uint8_t> block, int steps, int step_ms);

private:
    std::unique_ptr<platform::Device> device_;
};

}  // namespace vq::devif
