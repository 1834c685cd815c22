// The SCSI command exports the device modules send through the open recorder.
#include "devaccess/cdbport/cdbport.h"
#include "devaccess/cdbport/scsi_state.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cstring>

namespace vq::cdbport {

namespace p = vq::platform;

namespace {

// Sends single SCSI commands to the open recorder and reports how they went. The exports share one
// path: check that a recorder is open, check the arguments, build the input block, call
// driver_control, then log and trace the outcome and pass an error through low24. Mode selects are
// assembled in the commandBuffer of the shared ScsiState, so each overwrites the one before.
// read_capabilities fills the capabilities the recorder set-up relies on, and ClearLastFastSkip
// works off the white lines still owed to the recorder.
constexpr uint32_t function_of(uint32_t code) { return (code >> 2) & 0xFFF; }

}  // namespace

// The driver takes two input bytes, the page code and the flag for vital product data. The error
// comes back raw; callers shorten it with low24 themselves.
uint32_t inquiry(uint8_t page, bool evpd, uint8_t* buffer, uint32_t size, uint32_t* returned)
{
    const uint8_t in[2] = {page, uint8_t(evpd ? 1 : 0)};
    return driver_control(p::SCSI_IOCTL_INQUIRY, in, 2, buffer, size, returned);
}

// Reads the capability tables into the shared state, page 0xC9 first and 0xD9 only if the first
// table says that another follows. `traceHeader` is a format string and has to take two integers,
// the page and the length, in that order.
uint32_t read_capabilities(const char* traceHeader)
{
    ScsiState& s = state();
    for (uint8_t page : {uint8_t(0xC9), uint8_t(0xD9)}) {
        uint8_t table[255] = {};
        uint32_t got = 0;
        if (uint32_t e = inquiry(page, true, table, sizeof table, &got))
            return e;
        trace(2, traceHeader, page, int(got));
        dump(2, table, got);
        const TableEnd end = walk_capability_table(
            {table, got}, &s.capabilities, [](const std::string& line) { scsi_log(3, "%s", line.c_str()); },
            [](uint8_t code, std::span<const uint8_t> data) {
                // Code 255 marks a continuation in the next table and carries no data to dump;
                // code 0 ends the tables.
                if (code == 255) {
                    trace(2, "\r\nProceed to next table!");
                    return;
                }
                trace(2, "\r\nCode: %02X; Length: %d", code, int(data.size()));
                dump(2, data.data(), data.size());
                if (code == 0)
                    trace(2, "\r\nEND OF TABLE REACHED");
            });
        // Set as soon as one table is in, so the capabilities count as read even if the second
        // inquiry then fails and its error is returned.
        s.capabilitiesRead = true;
        // Asking for the second page is pointless unless the walk ended on the marker for a next
        // table.
        if (end != TableEnd::Next)
            break;
    }
    return 0;
}

}  // namespace vq::cdbport

using namespace vq::cdbport;
namespace p = vq::platform;

namespace {

bool open_or_log(const char* line)
{
    if (state().recorder)
        return true;
    // A null line makes the check silent; the caller then learns of the closed recorder only from
    // SCSI_NOT_OPEN.
    if (line)
        scsi_log(1, "%s", line);
    return false;
}

// A vendor operation this recorder family has no command for is named, never guessed.
void log_unsupported(uint32_t code, uint32_t e)
{
    // Other errors have been logged by the caller already, so they add nothing here.
    if (e == p::ERROR_NOT_SUPPORTED)
        scsi_log(0, "[cdbport]: the recorder has no command for \"%s\" (IOCTL Code 0x%04x)\n",
                 p::scsi_control_name(code), function_of(code));
}

}  // namespace

extern "C" {

int32_t GetInquiryPage(PluginContext* /*context*/, InquiryRequest* request)
{
    if (!open_or_log("DumpInquiryData: SCSI handle not open\n"))
        return SCSI_NOT_OPEN;
    // A null buffer is accepted as long as the size is 0 too; the other exports with a buffer and
    // a size use the same rule.
    if (!request || (!request->buffer && request->size))
        return int32_t(p::ERROR_INVALID_PARAMETER);
    uint32_t got = 0;
    if (uint32_t e = inquiry(request->pageCode, request->evpd != 0, request->buffer, request->size, &got)) {
        trace(4, "GetInquiryPage failed with driver error: 0x%08x\r\n", e);
        return low24(e);
    }
    trace(2, "\r\nInquiry page %d: returned length(%d)\r\n", request->pageCode, int(got));
    dump(2, request->buffer, got);
    return 0;
}

int32_t GetInquiryData(PluginContext* /*context*/)
{
    if (!open_or_log(nullptr))
        return SCSI_NOT_OPEN;
    uint8_t buffer[512];
    // Page 0 without the flag is the standard inquiry data; with the flag it is the list of vital
    // product data pages the device supports.
    for (bool evpd : {false, true}) {
        // Cleared for each round, so the second answer cannot show bytes of the first.
        std::memset(buffer, 0, sizeof buffer);
        uint32_t got = 0;
        if (uint32_t e = inquiry(0, evpd, buffer, sizeof buffer, &got)) {
            scsi_log(1, "[cdbport]: GetInquiryData's DeviceIoControl returned FALSE: gle(%x)\n", e);
            return low24(e);
        }
        trace(2, "\r\nInquiry page %d: len(%d)", 0, int(got));
        dump(2, buffer, got);
    }
    // Runs last and also renews the stored capabilities; an error in either inquiry above returns
    // before it.
    if (uint32_t e = read_capabilities("\r\nGetInqData: Inquiry page %d: len(%d)")) {
        scsi_log(1, "[cdbport]: GetInquiryData's DeviceIoControl returned FALSE: gle(%x)\n", e);
        return low24(e);
    }
    return 0;
}

int32_t ModeSense6(uint8_t pageCode, uint8_t* buffer, uint32_t size)
{
    if (!open_or_log(nullptr))
        return SCSI_NOT_OPEN;
    if (!buffer && size)
        return int32_t(p::ERROR_INVALID_PARAMETER);
    // Cleared before the command, so a failed or short answer leaves zeros and not what the caller
    // had there.
    if (size)
        std::memset(buffer, 0, size);
    uint32_t got = 0;
    // The 6-byte form takes the page code as its only input byte, where GetModePage passes two.
    if (uint32_t e = driver_control(p::SCSI_IOCTL_MODE_SENSE6, &pageCode, 1, buffer, size, &got)) {
        scsi_log(3, "ModeSense6(0x%02x) failed with driver error: 0x%08x\r\n", pageCode, e);
        trace(4, "\r\nModeSense6(0x%02x) failed with driver error: 0x%08x", pageCode, e);
        return low24(e);
    }
    scsi_log(3, "[cdbport]: Mode Page6: 0x%02x: len(%d)\r\n", pageCode, int(got));
    trace(2, "\r\nModeSense6 for Page Code 0x%02x, length %d; buffer dump follows", pageCode, int(got));
    dump(2, buffer, got);
    return 0;
}

// Sends the caller's list unchanged, header included. SelectModePage is the counterpart that takes
// a bare page and adds the header.
int32_t ModeSelect6(const uint8_t* list, uint32_t length)
{
    if (!open_or_log(nullptr))
        return SCSI_NOT_OPEN;
    // The limit is checked before the copy into commandBuffer; 512 bytes is also the most
    // SelectModePage puts there.
    if (length > 512 || (!list && length))
        return int32_t(p::ERROR_INVALID_PARAMETER);
    ScsiState& s = state();
    std::memcpy(s.commandBuffer.data(), list, length);
    // Byte 3 of the 6-byte form's 4-byte header is the length of the block descriptors, and the
    // page starts behind them. With 8 descriptor bytes the page code is at offset 12. A list too
    // short to reach it counts as code 0.
    const uint32_t descriptors = length > 3 ? s.commandBuffer[3] : 0;
    // The low six bits are the page code and the two above are flags: 0x9C gives 0x1C. The code
    // serves the messages only; the list itself is sent with the flags.
    const uint8_t code = length > 4 + descriptors ? s.commandBuffer[4 + descriptors] & 0x3F : 0;
    if (uint32_t e = driver_control(p::SCSI_IOCTL_MODE_SELECT6, s.commandBuffer.data(), length, nullptr, 0, nullptr)) {
        scsi_log(3, "nSelectMisomexModePage6(0x%02x) failed with driver error: 0x%08x\r\n", code, e);
        trace(4, "\r\nSelectMisomexModePage6(0x%02x) failed with driver error: 0x%08x", code, e);
        dump(4, s.commandBuffer.data(), length);
        return low24(e);
    }
    trace(2, "\r\nSelectMisomexModePage6 for Page Code 0x%02x, length %d; buffer dump follows", code, int(length));
    dump(2, s.commandBuffer.data(), length);
    return 0;
}

int32_t GetModePage(uint8_t pageCode, uint8_t* buffer, uint32_t size)
{
    if (!open_or_log(nullptr))
        return SCSI_NOT_OPEN;
    if (!buffer && size)
        return int32_t(p::ERROR_INVALID_PARAMETER);
    if (size)
        std::memset(buffer, 0, size);
    // The second input byte is 0; this form of the command takes two.
    const uint8_t in[2] = {pageCode, 0};
    uint32_t got = 0;
    if (uint32_t e = driver_control(p::SCSI_IOCTL_MODE_SENSE, in, 2, buffer, size, &got)) {
        scsi_log(3, "GetModePage(0x%02x) failed with driver error: 0x%08x\r\n", pageCode, e);
        trace(4, "\r\nGetModePage(0x%02x) failed with driver error: 0x%08x", pageCode, e);
        return low24(e);
    }
    scsi_log(3, "[cdbport]: Mode Page 0x%02x: len(%d)\r\n", pageCode, int(got));
    trace(2, "\r\nSenseModePage for Page Code 0x%02x, length %d; buffer dump follows", pageCode, int(got));
    dump(2, buffer, got);
    return 0;
}

int32_t SelectModePage(const uint8_t* page, uint32_t length)
{
    if (!open_or_log(nullptr))
        return SCSI_NOT_OPEN;
    // 504 bytes of page and 8 of header make up the 512 bytes allowed for a list.
    if (length > 504 || (!page && length))
        return int32_t(p::ERROR_INVALID_PARAMETER);
    ScsiState& s = state();
    uint8_t* list = s.commandBuffer.data();
    const uint32_t total = length + 8;
    // The first two bytes are the total length with the header, high byte first: a 60-byte page
    // gives 68, sent as 0x00 0x44.
    const uint8_t header[8] = {uint8_t(total >> 8), uint8_t(total), 0, 0x10, 0, 0, 0, 8};
    std::memcpy(list, header, 8);
    if (length)
        std::memcpy(list + 8, page, length);
    // Taken from the page without its two flag bits, for the messages; an empty page reports code
    // 0.
    const uint8_t code = length ? page[0] & 0x3F : 0;
    if (uint32_t e = driver_control(p::SCSI_IOCTL_MODE_SELECT, list, total, nullptr, 0, nullptr)) {
        scsi_log(3, "nSelectModePage(0x%02x) failed with driver error: 0x%08x\r\n", code, e);
        trace(4, "\r\nSelectModePage(0x%02x) failed with driver error: 0x%08x", code, e);
        dump(4, list, total);
        return low24(e);
    }
    trace(2, "\r\nSelectModePage for Page Code 0x%02x, length %d; buffer dump follows", code, int(total));
    dump(2, list, total);
    return 0;
}

// Skips at once and returns the result of skip_lines. The number of lines done is dropped, and the
// white lines owed in the shared state are not touched.
int32_t FastSkip(uint32_t count)
{
    if (!open_or_log(nullptr))
        return SCSI_NOT_OPEN;
    uint32_t done = 0;
    return skip_lines(count, &done);
}

// Sends the white lines still owed as a skip, then clears both the count and the pending mark.
// With nothing owed it only clears them.
int32_t ClearLastFastSkip()
{
    if (!open_or_log(nullptr))
        return SCSI_NOT_OPEN;
    ScsiState& s = state();
    if (s.whiteLines) {
        uint32_t done = 0;
        const int32_t r = skip_lines(s.whiteLines, &done);
        // Progress is booked before the error is looked at, so a repeated call skips just the
        // rest: 100 owed and 60 done before an error leaves 40. The min keeps the unsigned count
        // from wrapping if more were reported than owed.
        s.whiteLines -= std::min(done, s.whiteLines);
        if (r)
            return r;
    }
    s.whiteLines = 0;
    s.whitePending = false;
    scsi_log(3, "ClearLastFastSkip\r\n");
    return 0;
}

int32_t IssueScsiClassIoctl(PluginContext* /*context*/, uint32_t code)
{
    if (!open_or_log("DumpInquiryData: SCSI handle not open\n"))
        return SCSI_NOT_OPEN;
    if (uint32_t e = driver_control(code, nullptr, 0, nullptr, 0, nullptr)) {
        scsi_log(1, "IssueScsiClassIoctl() failed with driver error: 0x%08x\n", e);
        // Adds a plain message when the driver knows no such command, so that this is not taken
        // for a failing device.
        log_unsupported(code, e);
        return low24(e);
    }
    // function_of takes bits 2 to 13, where a Windows control code keeps its function number:
    // 0x4D014 gives 0x405.
    scsi_log(3, "IOCTL Code 0x%04x, completed successfully\n", function_of(code));
    return 0;
}

int32_t IssueIoctlWithData(PluginContext* /*context*/, uint32_t code, const void* buffer, uint32_t size)
{
    if (!open_or_log("IssueIoctlWithData: SCSI handle not open\n"))
        return SCSI_NOT_OPEN;
    if (!buffer && size)
        return int32_t(p::ERROR_INVALID_PARAMETER);
    // Traced before the call, so the data is on record even if the driver refuses it.
    trace(2, "\r\nIssueIoctlWithData buffer dump\r\n");
    dump(2, buffer, size);
    if (uint32_t e = driver_control(code, buffer, size, nullptr, 0, nullptr)) {
        scsi_log(1, "IssueIoctlWithData() failed with driver error: 0x%08x\n", e);
        log_unsupported(code, e);
        trace(4, "\r\nIssueIoctlWithData() failed with driver error: 0x%08x\r\n", e);
        return low24(e);
    }
    scsi_log(3, "IOCTL Code 0x%04x, completed successfully\n", function_of(code));
    return 0;
}

int32_t IssueCSIRequestSense(uint8_t* buffer, uint32_t size)
{
    if (!open_or_log("DumpInquiryData: SCSI handle not open\n"))
        return SCSI_NOT_OPEN;
    if (!buffer && size)
        return int32_t(p::ERROR_INVALID_PARAMETER);
    const uint8_t in[2] = {0, 0};
    uint32_t got = 0;
    if (uint32_t e = driver_control(p::SCSI_IOCTL_REQUEST_SENSE, in, 2, buffer, size, &got)) {
        scsi_log(1, "IssueScsiClassIoctl() failed with driver error: 0x%08x\n", e);
        return low24(e);
    }
    scsi_log(3, "IOCTL Code 0x%04x, completed successfully\n", function_of(p::SCSI_IOCTL_REQUEST_SENSE));
    // The length shown is what the driver returned, which may be less than the caller's buffer.
    trace(2, "\r\nIssueCSIRequestSense buffer dump[0x%02x]\r\n", got);
    dump(2, buffer, got);
    return 0;
}

int32_t CSIWrite(const void* buffer, uint32_t size)
{
    if (!open_or_log(nullptr))
        return SCSI_NOT_OPEN;
    if (!buffer && size)
        return int32_t(p::ERROR_INVALID_PARAMETER);
    const int32_t r = single_write(buffer, size, 1024);
    // The trace shows the result as WriteFile would, 1 for success, while the caller gets the code
    // of single_write, where 0 is success.
    trace(2, "\r\nCSIWrite buffer dump (WriteFile returned %d)\r\n", r == 0 ? 1 : 0);
    dump(2, buffer, size);
    return r;
}

int32_t CSIReadPrintStatus(uint8_t* buffer)
{
    if (!open_or_log("CSIReadPrintStatus: SCSI handle not open\n"))
        return SCSI_NOT_OPEN;
    // The buffer's size is not passed: the caller has to provide at least 32 bytes.
    if (!buffer)
        return int32_t(p::ERROR_INVALID_PARAMETER);
    // Bytes 7 and 8 are the transfer length, 0x0020, which is 32 and matches the size given to the
    // driver below. The two have to change together.
    static const uint8_t cdb[10] = {0x28, 0x00, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
    uint32_t got = 0;
    if (uint32_t e = driver_control(p::SCSI_IOCTL_READ_CDB, cdb, sizeof cdb, buffer, 32, &got)) {
        scsi_log(1, "CSIReadPrintStatus() failed with driver error: 0x%08x\n", e);
        trace(4, "\r\nCSIReadPrintStatus() failed with driver error: 0x%08x\n\n", e);
        return low24(e);
    }
    scsi_log(3, "IOCTL Code 0x%04x, completed successfully\n", function_of(p::SCSI_IOCTL_READ_CDB));
    trace(2, "\r\nCSIReadPrintStatus buffer dump (returned %d)\r\n", int(got));
    dump(2, buffer, 32);
    return 0;
}

int32_t CSIRead(const uint8_t* cdb, uint32_t cdbLength, uint8_t* buffer, uint32_t* size)
{
    if (!open_or_log("CSIRead: SCSI handle not open\n"))
        return SCSI_NOT_OPEN;
    // The capacity is read through `size`, so it may not be null; the buffer may be null when the
    // capacity is 0.
    if (!cdb || !size || (!buffer && *size))
        return int32_t(p::ERROR_INVALID_PARAMETER);
    uint32_t got = 0;
    if (uint32_t e = driver_control(p::SCSI_IOCTL_READ_CDB, cdb, cdbLength, buffer, *size, &got)) {
        scsi_log(1, "CSIRead() failed with driver error: 0x%08x\n", e);
        return low24(e);
    }
    *size = got;
    scsi_log(3, "IOCTL Code 0x%04x, completed successfully\n", function_of(p::SCSI_IOCTL_READ_CDB));
    trace(2, "\r\nCSIRead returned the following buffer\r\n");
    dump(2, buffer, got);
    return 0;
}

// Sends any command block the caller describes. The record holds the command length at 0, the
// command from 4, the direction at 16 and the data size at 20, with the data behind the header. A
// nonzero direction sends data, zero receives it.
int32_t GenericScsiCommand(uint8_t* record)
{
    if (!open_or_log("GenericScsiCommand: SCSI handle not open\n"))
        return SCSI_NOT_OPEN;
    if (!record)
        return int32_t(p::ERROR_INVALID_PARAMETER);
    uint32_t cdbLength = 0, direction = 0, size = 0;
    // Copied byte by byte because the record is a plain byte pointer and need not be aligned for
    // 32-bit reads.
    std::memcpy(&cdbLength, record, 4);
    std::memcpy(&direction, record + 16, 4);
    std::memcpy(&size, record + 20, 4);
    trace(2, "\r\nGeneric Scsi CDB 0x%02x:", record[4]);
    // The command field ends where the direction begins, at 16, so at most 12 bytes are shown
    // whatever length the record claims.
    dump(2, record + 4, std::min<uint32_t>(cdbLength, 12));
    if (direction && size) {
        trace(2, "\r\nOutgoing Generic Scsi Command 0x%02x Buffer Dump:", record[4]);
        dump(2, record + p::SCSI_RECORD_HEADER, size);
    }
    // The driver answers at most 500 bytes: the area past them is never written.
    const uint32_t out = direction ? 0 : std::min(size, p::SCSI_RECORD_MAX_IN);
    // The answer goes to a buffer of its own, so the caller's record stays as it was if the
    // command fails.
    std::vector<uint8_t> incoming(out);
    uint32_t got = 0;
    // The request is 27 bytes plus outgoing data: 100 bytes to send make 127, while a command that
    // receives is sent as 27.
    const uint32_t in_size = 27 + (direction ? size : 0);
    std::vector<uint8_t> request(record, record + p::SCSI_RECORD_HEADER + (direction ? size : 0));
    // Brings the copy to exactly the announced size; bytes added here are zero and are not read
    // from the caller's record.
    request.resize(in_size, 0);
    if (uint32_t e = driver_control(p::SCSI_IOCTL_GENERIC, request.data(), in_size, out ? incoming.data() : nullptr,
                                    out, &got)) {
        scsi_log(1, "GenericScsiCommand() failed with driver error: 0x%08x\n", e);
        return low24(e);
    }
    scsi_log(3, "IOCTL Code 0x%04x, completed successfully\n", function_of(p::SCSI_IOCTL_GENERIC));
    // Only a receiving command that brought bytes changes the record. The caller needs room behind
    // the header for the answer.
    if (!direction && got) {
        trace(2, "\r\nIncoming(returning) Generic Scsi Command 0x%02x Buffer Dump:", record[4]);
        dump(2, incoming.data(), got);
        std::memcpy(record + p::SCSI_RECORD_HEADER, incoming.data(), got);
    }
    return 0;
}

// Cancels what is in progress on the open recorder. With none open there is nothing to cancel, and
// a failed cancel is only logged, so the result is 0 in each case.
int32_t AbortPendingIO(PluginContext* /*context*/)
{
    ScsiState& s = state();
    if (s.recorder) {
        if (uint32_t e = s.recorder->cancel()) {
            scsi_log(1, "CancelIO failed: Error[0x%08x] to follow:\n", e);
            log_system_text(1, e);
        }
    }
    trace(1, "\r\nAbortPendingIO called");
    return 0;
}

}  // extern "C"
