/*
 * Wraps the SCSI-printer driver's controls for the status tools. The typed commands build an input
 * buffer and pass through io_control, which handles a missing device and masks the result to 24
 * bits. Raster blocks take a separate path: an overlapped write with a bounded wait, reported as
 * plain success or failure. A port may exist without a device, so calls on it return an error and
 * do not crash.
 */
#include "tools/devif/recorder_port.h"

#include "devaccess/cdbport/scsi_records.h"
#include "platform/scsi_generic.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cstdio>

namespace vq::devif {

namespace p = vq::platform;

std::string recorder_name(int n)
{
    return "DorvaneScsiPrinter" + std::to_string(n);
}

// Key 0x06 with additional codes 0x29 and 0x00 packs to 0x062900, the form that the error tables
// and is_unit_attention compare against.
bool pack_sense(std::span<const uint8_t> sense, uint32_t* packed)
{
    uint8_t key = 0, asc = 0, ascq = 0;
    if (!p::decode_sense(sense, &key, &asc, &ascq))
        return false;
    *packed = (uint32_t(key) << 16) | (uint32_t(asc) << 8) | ascq;
    return true;
}

bool is_unit_attention(uint32_t result)
{
    return result == UNIT_ATTENTION_RESET || result == UNIT_ATTENTION_CONDITIONS || result == UNIT_ATTENTION_INQUIRY;
}

std::vector<uint8_t> mode_parameter_list(std::span<const uint8_t> page)
{
    return cdbport::vendor_mode_list(page);
}

RecorderPort RecorderPort::open(std::string_view name, uint32_t* error)
{
    uint32_t e = 0;
    auto device = p::Device::open(name, &e);
    if (error)
        *error = e;
    return RecorderPort(std::move(device));
}

RecorderPort::RecorderPort(std::unique_ptr<p::Device> device) : device_(std::move(device)) {}

uint32_t RecorderPort::io_control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                                  uint32_t* returned)
{
    uint32_t got = 0;
    // Cleared before the device check, so the count reads 0 when there is no device.
    if (returned)
        *returned = 0;
    if (!device_)
        return p::ERROR_INVALID_HANDLE;
    const uint32_t e = device_->control(code, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                        static_cast<uint32_t>(out.size()), &got);
    if (returned)
        *returned = got;
    return tool_result(e);
}

uint32_t RecorderPort::control(uint32_t code)
{
    if (!device_)
        return RESULT_INVALID_HANDLE;
    return io_control(code, {}, {}, nullptr);
}

uint32_t RecorderPort::inquiry(uint8_t page, bool evpd, std::span<uint8_t> buffer, uint32_t* count)
{
    // Zeroing first means that bytes the recorder does not return read as 0, not as leftovers from
    // an earlier call.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    const uint8_t in[2] = {page, uint8_t(evpd ? 1 : 0)};
    return io_control(SCSI_INQUIRY, in, buffer, count);
}

uint32_t RecorderPort::mode_sense(uint8_t page, std::span<uint8_t> buffer, uint32_t* count)
{
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    const uint8_t in[2] = {page, 0};
    return io_control(SCSI_MODE_SENSE, in, buffer, count);
}

uint32_t RecorderPort::mode_select(std::span<const uint8_t> list)
{
    return io_control(SCSI_MODE_SELECT, list, {}, nullptr);
}

uint32_t RecorderPort::command_out(std::span<const uint8_t> cdb, std::span<const uint8_t> data)
{
    if (cdb.size() != 6 && cdb.size() != 10)
        return p::ERROR_INVALID_PARAMETER;
    // The driver gets one input buffer, CDB first and data right behind it: a 10-byte CDB with 512
    // data bytes makes 522.
    std::vector<uint8_t> in(cdb.begin(), cdb.end());
    in.insert(in.end(), data.begin(), data.end());
    return io_control(cdb.size() == 10 ? SCSI_CDB10_OUT : SCSI_CDB6_OUT, in, {}, nullptr);
}

uint32_t RecorderPort::command_in(std::span<const uint8_t> cdb10, std::span<uint8_t> data, uint32_t* count)
{
    if (cdb10.size() != 10)
        return p::ERROR_INVALID_PARAMETER;
    return io_control(SCSI_CDB10_IN, cdb10, data, count);
}

uint32_t RecorderPort::scsi_id(uint8_t* id)
{
    uint8_t reply[64] = {};
    uint32_t got = 0;
    const uint32_t e = io_control(SCSI_GET_INQUIRY_DATA, {}, reply, &got);
    if (e)
        return e;
    // Byte 13 exists only if at least 14 bytes came back; otherwise the id is left unset.
    if (got < 14)
        return p::ERROR_INVALID_PARAMETER;
    *id = reply[13];
    return 0;
}

bool RecorderPort::write_block(std::span<const uint8_t> block, int steps, int step_ms)
{
    if (!device_)
        return false;
    // The pending write uses this local object and the caller's block, so the function must not
    // return while the write is in flight.
    p::DeviceOverlapped o;
    uint32_t e = device_->write(block.data(), static_cast<uint32_t>(block.size()), o);
    if (e == p::ERROR_SUCCESS)
        return true;
    if (e != p::ERROR_IO_PENDING)
        return false;
    // The total wait is at most about steps times step_ms: 10 steps of 100 ms give one second.
    for (int i = 0; i < steps; ++i) {
        if (p::wait_for_single_object(o.event, static_cast<uint32_t>(step_ms)) == p::WAIT_OBJECT_0)
            break;
    }
    uint32_t bytes = 0;
    // Asks without waiting, so a write still running shows up as ERROR_IO_INCOMPLETE.
    e = device_->result(o, &bytes, false);
    if (e == p::ERROR_IO_INCOMPLETE) {
        // Not done in time: the write must end before its bytes go away.
        device_->cancel();
        // Waits for the cancelled write to end; even if it finished after all, the block counts as
        // failed.
        device_->result(o, &bytes, true);
        return false;
    }
    return e == p::ERROR_SUCCESS;
}

}  // namespace vq::devif
