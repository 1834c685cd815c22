/*
 * Drives a SCSI output device through Linux sg nodes. Control codes and page data become command
 * blocks, which run() passes to a ScsiTransport, turning the outcome into one 32-bit error whose
 * top bits give its class. An sg device is opened by path or SCSI address, asked for its vendor
 * name and reserved; the name later selects the table for family-dependent commands, and the
 * destructor releases the unit before the node closes. The vendor name, last failure text and stop
 * flag are shared between threads under one lock, which is not held while a command runs.
 */
#include "platform/scsi_generic.h"

#include "platform/system_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vq::platform {

namespace {

// Picks one byte of a number for the big-endian fields of a command block: hi(0x012345, 8) is
// 0x23. The cast drops whatever lies above that byte, so a builder's caller must keep the value
// within the field's width.
uint8_t hi(uint32_t v, int shift) { return static_cast<uint8_t>(v >> shift); }

}  // namespace

// With evpd set, the device returns the vital product data page named by page; without it, the
// standard inquiry data, for which page must be 0.
std::vector<uint8_t> cdb_inquiry(uint8_t page, bool evpd, uint16_t length)
{
    return {0x12, static_cast<uint8_t>(evpd ? 1 : 0), page, hi(length, 8), hi(length, 0), 0};
}
std::vector<uint8_t> cdb_mode_sense6(uint8_t page, uint8_t length) { return {0x1A, 0, page, 0, length, 0}; }
// The 0x10 in byte 1 is the page format bit: the parameter list that follows is made of standard
// mode pages. The ten-byte form sets it too.
std::vector<uint8_t> cdb_mode_select6(uint8_t length) { return {0x15, 0x10, 0, 0, length, 0}; }
std::vector<uint8_t> cdb_mode_sense10(uint8_t page, uint16_t length)
{
    return {0x5A, 0, page, 0, 0, 0, 0, hi(length, 8), hi(length, 0), 0};
}
std::vector<uint8_t> cdb_mode_select10(uint16_t length)
{
    return {0x55, 0x10, 0, 0, 0, 0, 0, hi(length, 8), hi(length, 0), 0};
}
std::vector<uint8_t> cdb_request_sense(uint8_t length) { return {0x03, 0, 0, 0, length, 0}; }
std::vector<uint8_t> cdb_test_unit_ready() { return {0x00, 0, 0, 0, 0, 0}; }
std::vector<uint8_t> cdb_reserve6() { return {0x16, 0, 0, 0, 0, 0}; }
std::vector<uint8_t> cdb_release6() { return {0x17, 0, 0, 0, 0, 0}; }
// The length field has three bytes, so 0x012345 goes out as 01 23 45. A longer length would lose
// its top byte here, which is why write() refuses it beforehand.
std::vector<uint8_t> cdb_print(uint32_t length) { return {0x0A, 0, hi(length, 16), hi(length, 8), hi(length, 0), 0}; }
// The line count has a single byte, so longer skips must be split, as control() does for
// SCSI_IOCTL_SKIP_LINES.
std::vector<uint8_t> cdb_slew_and_print(uint8_t lines) { return {0x0B, 0, lines, 0, 0, 0}; }
std::vector<uint8_t> cdb_synchronize_buffer() { return {0x10, 0, 0, 0, 0, 0}; }
std::vector<uint8_t> cdb_stop_print() { return {0x1B, 0, 0, 0, 0, 0}; }

// Reads both sense layouts. False means that no key could be found, and the three outputs are then
// left untouched, so callers set them beforehand.
bool decode_sense(std::span<const uint8_t> sense, uint8_t* key, uint8_t* asc, uint8_t* ascq)
{
    if (sense.size() < 2)
        return false;
    // The top bit of the response code is a validity flag for another field, not part of the code:
    // 0xF0 means the same format as 0x70.
    const uint8_t code = sense[0] & 0x7F;
    if (code == 0x72 || code == 0x73) {  // descriptor format
        if (sense.size() < 4)
            return false;
        *key = sense[1] & 0x0F;
        *asc = sense[2];
        *ascq = sense[3];
        return true;
    }
    if (code != 0x70 && code != 0x71)
        return false;
    // Fixed format keeps the key in byte 2 but the additional codes in bytes 12 and 13. A device
    // may send less than that; the key alone is still worth reporting, so absent codes read as 0.
    if (sense.size() < 3)
        return false;
    *key = sense[2] & 0x0F;
    *asc = sense.size() > 12 ? sense[12] : 0;
    *ascq = sense.size() > 13 ? sense[13] : 0;
    return true;
}

// Judges a command the kernel accepted. Adapter and driver faults come first, because the SCSI
// status means nothing when the command never got through. The result is 0 or a class in the top
// twelve bits with the detail below it, the form scsi_error_text() takes apart again.
uint32_t scsi_error(const sg_io_hdr_t& h)
{
    // This driver flag only says that sense data was collected. It comes along with an ordinary
    // CHECK CONDITION, so it must not count as a transport failure.
    constexpr unsigned DRIVER_SENSE = 0x08;
    if (h.host_status != 0 || (h.driver_status & ~DRIVER_SENSE) != 0)
        return SCSI_ERROR_TRANSPORT | (static_cast<uint32_t>(h.host_status & 0xFF) << 8) | (h.driver_status & 0xFF);
    // The mask drops bits 0 and 7, which are not part of the status code.
    switch (h.status & 0x7E) {
    case 0x00: return 0;  // GOOD
    case 0x02: {          // CHECK CONDITION
        uint8_t key = 0, asc = 0, ascq = 0;
        // Only the bytes the driver says it wrote are decoded, and never more than the buffer
        // holds; the rest of the buffer is just the zeros it started with.
        if (!decode_sense({h.sbp, std::min<size_t>(h.sb_len_wr, h.mx_sb_len)}, &key, &asc, &ascq))
            return SCSI_ERROR_TRANSPORT | 0xFF02;  // CHECK CONDITION without sense data
        // Key 5, codes 24 and 00 (hex) give SCSI_ERROR_CHECK | 0x052400, printed as "CHECK
        // CONDITION 5/24/00 (illegal request)".
        return SCSI_ERROR_CHECK | (static_cast<uint32_t>(key) << 16) | (static_cast<uint32_t>(asc) << 8) | ascq;
    }
    case 0x08: return SCSI_ERROR_BUSY;  // BUSY reads as NOT READY, becoming ready
    // 0xFF in the host byte marks failures found here rather than by the adapter. A reservation
    // conflict, status 0x18, becomes 0xFF18 in the low bits and prints as host 0xFF, driver 0x18.
    default: return SCSI_ERROR_TRANSPORT | 0xFF00 | (h.status & 0xFF);
    }
}

std::string scsi_error_text(uint32_t error)
{
    char text[96];
    // The top twelve bits tell the class. The sense key sits just below them, in bits 16 to 19, so
    // it never disturbs this comparison and always stays within the 16 names.
    if ((error & 0xFFF00000) == SCSI_ERROR_CHECK) {
        static const char* const keys[16] = {"no sense", "recovered error", "not ready", "medium error",
                                             "hardware error", "illegal request", "unit attention", "data protect",
                                             "blank check", "vendor specific", "copy aborted", "aborted command",
                                             "equal", "volume overflow", "miscompare", "reserved"};
        std::snprintf(text, sizeof text, "CHECK CONDITION %X/%02X/%02X (%s)", (error >> 16) & 0xF, (error >> 8) & 0xFF,
                      error & 0xFF, keys[(error >> 16) & 0xF]);
    } else if ((error & 0xFFF00000) == SCSI_ERROR_TRANSPORT) {
        std::snprintf(text, sizeof text, "transport failure (host 0x%02X, driver 0x%02X)", (error >> 8) & 0xFF,
                      error & 0xFF);
    } else if ((error & 0xFFF00000) == SCSI_ERROR_SYSTEM) {
        std::snprintf(text, sizeof text, "system error %u (%s)", error & 0xFFFF, std::strerror(int(error & 0xFFFF)));
    } else {
        std::snprintf(text, sizeof text, "error 0x%08X", error);
    }
    return text;
}

const char* scsi_control_name(uint32_t control)
{
    switch (control) {
    case SCSI_IOCTL_SEQUENCE_BEGIN: return "begin command sequence";
    case SCSI_IOCTL_SEQUENCE_END: return "end command sequence";
    case SCSI_IOCTL_ABORT_EXPOSURE: return "abort exposure";
    case SCSI_IOCTL_DISCHARGE: return "discharge media";
    case SCSI_IOCTL_ERASE: return "erase";
    case SCSI_IOCTL_JOB_SIZE: return "announce job size";
    case SCSI_IOCTL_INTERFACE_VERSION: return "interface version";
    default: return "unknown control";
    }
}

// Takes the vendor field of the INQUIRY data and returns the commands of that family. The tables
// are static, so the reference stays valid for the life of the process. An empty table is a valid
// answer: vendor() then looks at the transport's own operations before it reports the command as
// unsupported.
const std::vector<VendorOperation>& vendor_operations(std::string_view vendor)
{
    // Only these are known: the FT-R family's command sequence and exposure abort (the
    // unit's reservation and STOP PRINT), the RUZ engines' reservation and the mizzen's job
    // size; anything else fails naming the operation rather than guessing.
    static const std::vector<VendorOperation> crosfield, creo, generic;
    static const std::vector<VendorOperation> ruz = {
        {SCSI_IOCTL_SEQUENCE_BEGIN, "reserve unit", {0x16, 0, 0, 0, 0, 0}},
        {SCSI_IOCTL_SEQUENCE_END, "release unit", {0x17, 0, 0, 0, 0, 0}},
    };
    // The mizzen imagesetters take the page's byte count in a vendor command of their own.
    static const std::vector<VendorOperation> prepress = {
        {SCSI_IOCTL_JOB_SIZE, "announce the job size", {0x24, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    static const std::vector<VendorOperation> screen = {
        {SCSI_IOCTL_SEQUENCE_BEGIN, "begin command sequence", {0x16, 0, 0, 0, 0, 0}},
        {SCSI_IOCTL_SEQUENCE_END, "end command sequence", {0x17, 0, 0, 0, 0, 0}},
        {SCSI_IOCTL_ABORT_EXPOSURE, "abort exposure", {0x1B, 0, 0, 0, 0, 0}},
    };
    // Prefixes are compared because the vendor field has a fixed width of eight characters and is
    // padded with spaces.
    auto starts = [&](std::string_view prefix) {
        if (vendor.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(vendor[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
                return false;
        return true;
    };
    if (vendor.substr(0, 7) == "PREPRES")
        return prepress;
    if (starts("Crosfld") || starts("FFEI"))
        return crosfield;
    if (starts("Creo"))
        return creo;
    if (starts("SCREEN"))
        return screen;
    // The trailing space is part of the test: "RUZ     " matches, a longer name that merely begins
    // with these letters does not.
    if (starts("RUZ "))
        return ruz;
    return generic;
}

// Talks to the device at once, so the transport must be ready for commands when it is handed over.
// Neither a failed inquiry nor a refused reservation stops the construction; the reason stays
// readable through last_failure().
ScsiPrinterBackend::ScsiPrinterBackend(std::unique_ptr<ScsiTransport> transport, uint32_t timeout_ms)
    : transport_(std::move(transport)), timeout_ms_(timeout_ms)
{
    identify();
    // A recorder that knows no reservations still prints.
    uint32_t moved = 0;
    run(cdb_reserve6(), SG_DXFER_NONE, nullptr, 0, &moved);
}

// Sends a standard INQUIRY and keeps the vendor field, bytes 8 to 15, which is why at least 16
// bytes must have arrived. On failure the name known before stays. It takes lock_ itself, as does
// run(), so it must not be called with that lock held.
std::string ScsiPrinterBackend::identify()
{
    uint8_t data[36] = {};
    uint32_t moved = 0;
    const bool known =
        run(cdb_inquiry(0, false, sizeof data), SG_DXFER_FROM_DEV, data, sizeof data, &moved) == 0 && moved >= 16;
    std::lock_guard guard(lock_);
    if (known)
        vendor_.assign(reinterpret_cast<const char*>(data + 8), 8);
    return vendor_;
}

// The release still reaches the device because members, the transport among them, are destroyed
// only after this body has run.
ScsiPrinterBackend::~ScsiPrinterBackend()
{
    uint32_t moved = 0;
    run(cdb_release6(), SG_DXFER_NONE, nullptr, 0, &moved);
}

std::string ScsiPrinterBackend::last_failure() const
{
    std::lock_guard guard(lock_);
    return failure_;
}

// The single way to the device for all commands. Returns 0 with the bytes really transferred in
// *moved, or an error with *moved at 0 and the text for last_failure() updated. A later success
// does not clear that text. moved must not be null.
uint32_t ScsiPrinterBackend::run(const std::vector<uint8_t>& cdb, int direction, void* data, uint32_t size,
                                 uint32_t* moved)
{
    sg_io_hdr_t h{};
    uint8_t sense[64] = {};
    // The sg header wants a pointer to writable bytes, so the caller's constant command is copied.
    // The copy and the sense buffer must live until execute() returns.
    std::vector<uint8_t> command(cdb);
    h.interface_id = 'S';
    // A transfer of zero bytes is declared as none, whatever direction the caller named.
    h.dxfer_direction = size == 0 ? SG_DXFER_NONE : direction;
    h.cmd_len = static_cast<unsigned char>(command.size());
    h.cmdp = command.data();
    h.mx_sb_len = sizeof sense;
    h.sbp = sense;
    h.dxferp = data;
    h.dxfer_len = size;
    h.timeout = timeout_ms_;
    *moved = 0;
    const int system = transport_->execute(h);
    // A system error means the request itself failed, so the status fields of the header are not
    // looked at. errno 19 becomes SCSI_ERROR_SYSTEM | 0x13.
    uint32_t error = system != 0 ? SCSI_ERROR_SYSTEM | (static_cast<uint32_t>(system) & 0xFFFF) : scsi_error(h);
    if (error == 0) {
        // resid is the part of the buffer not transferred: 36 bytes asked and resid 20 give 16
        // moved. The clamp keeps an odd value from a driver from yielding a count below 0 or above
        // size.
        const int resid = std::clamp(h.resid, 0, static_cast<int>(size));
        *moved = size - static_cast<uint32_t>(resid);
    } else {
        char op[32];
        std::snprintf(op, sizeof op, "command 0x%02X: ", command.empty() ? 0 : command[0]);
        // Taken only now, after the device has answered, so last_failure() on another thread does
        // not wait for a slow command.
        std::lock_guard guard(lock_);
        failure_ = op + scsi_error_text(error);
    }
    return error;
}

// Looks the control code up by vendor family, then among the transport's own operations, and sends
// the first match; a family's entry thus wins over the transport's.
uint32_t ScsiPrinterBackend::vendor(uint32_t code, std::span<const uint8_t> in)
{
    // A recorder whose INQUIRY failed at the open (a unit attention after a reset) is asked
    // again before its family's command is looked up, once: a recorder that still does not
    // answer is not asked before each of its commands.
    std::string family;
    {
        // Lock order is ask_lock_ first, then lock_. The inner scope frees lock_ again because
        // identify() takes it.
        std::lock_guard asking(ask_lock_);  // a command on another thread waits for the answer
        {
            std::lock_guard guard(lock_);
            family = vendor_;
        }
        if (family.empty() && !reasked_) {
            // Set before asking, so a failed answer counts as the one retry too.
            reasked_ = true;
            family = identify();
        }
    }
    for (const auto* table : {&vendor_operations(family), &transport_->own_operations()})
        for (const auto& op : *table) {
            if (op.control != code)
                continue;
            // The table is shared and constant, so the job size is written into a copy.
            auto cdb = op.cdb;
            // The four bytes go into bytes 2 to 5 of the command exactly as given, with no change
            // of byte order; the caller must supply the order the device expects.
            if (code == SCSI_IOCTL_JOB_SIZE && in.size() >= 4 && cdb.size() >= 6)
                std::memcpy(cdb.data() + 2, in.data(), 4);
            uint32_t moved = 0;
            return run(cdb, SG_DXFER_NONE, nullptr, 0, &moved);
        }
    std::lock_guard guard(lock_);
    failure_ = std::string("the recorder family \"") + family + "\" has no command for \"" + scsi_control_name(code) +
               "\"";
    return ERROR_NOT_SUPPORTED;
}

// Dispatches a control code. Errors are either Win32 codes, for bad arguments and unknown
// controls, or the SCSI classes passed up from run(). *returned counts only bytes placed in out,
// so controls that send data leave it at 0. It must not be null.
uint32_t ScsiPrinterBackend::control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                                     uint32_t* returned)
{
    *returned = 0;
    // Caps a length at what a two-byte field can hold. The command and the transfer must name the
    // same length, so both use the capped value.
    auto fits16 = [](size_t n) { return static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF)); };
    switch (code) {
    case IOCTL_SCSI_GET_CAPABILITIES: {
        if (out.size() < sizeof(IoScsiCapabilities))
            return ERROR_INSUFFICIENT_BUFFER;
        IoScsiCapabilities caps = transport_->capabilities();
        caps.Length = sizeof caps;
        std::memcpy(out.data(), &caps, sizeof caps);
        *returned = sizeof caps;
        return ERROR_SUCCESS;
    }
    case SCSI_IOCTL_INTERFACE_VERSION: {
        if (out.size() < 4)
            return ERROR_INSUFFICIENT_BUFFER;
        const uint32_t version = 2;  // this driver maps blocks of any size
        std::memcpy(out.data(), &version, 4);
        *returned = 4;
        return ERROR_SUCCESS;
    }
    case SCSI_IOCTL_INQUIRY: {
        // Input is two bytes: the page, then a flag that is nonzero for vital product data.
        if (in.size() < 2)
            return ERROR_INVALID_PARAMETER;
        const uint16_t n = fits16(out.size());
        return run(cdb_inquiry(in[0], in[1] != 0, n), SG_DXFER_FROM_DEV, out.data(), n, returned);
    }
    case SCSI_IOCTL_MODE_SELECT:
        if (in.size() > 0xFFFF)
            return ERROR_INVALID_PARAMETER;
        {
            // Copied because the sg header takes a non-const data pointer for both directions.
            std::vector<uint8_t> list(in.begin(), in.end());
            uint32_t moved = 0;
            return run(cdb_mode_select10(fits16(list.size())), SG_DXFER_TO_DEV, list.data(),
                       static_cast<uint32_t>(list.size()), &moved);
        }
    // Returns the bare mode pages: header and block descriptors are cut off.
    // SCSI_IOCTL_MODE_SENSE6 below hands over the device's answer as it came, header included.
    case SCSI_IOCTL_MODE_SENSE: {
        if (in.empty())
            return ERROR_INVALID_PARAMETER;
        // Room beyond the caller's buffer for the 8-byte header and up to 256 bytes of block
        // descriptors, so that cutting them off does not shorten the pages.
        std::vector<uint8_t> data(std::min<size_t>(out.size() + 8 + 256, 0xFFFF));
        uint32_t moved = 0;
        const uint32_t e = run(cdb_mode_sense10(in[0], fits16(data.size())), SG_DXFER_FROM_DEV, data.data(),
                               static_cast<uint32_t>(data.size()), &moved);
        if (e != 0)
            return e;
        if (moved < 8)
            return SCSI_ERROR_TRANSPORT | 0xFF01;  // a mode header cut short
        // Bytes 6 and 7 of the header hold the length of the block descriptors. With one
        // descriptor of 8 bytes the pages start at 16; if 40 bytes arrived, 24 are left to copy,
        // or fewer if out is smaller.
        const size_t start = 8 + ((size_t(data[6]) << 8) | data[7]);
        // The descriptor length comes from the device. Without this check a length beyond the
        // received data would make moved - start wrap around to a huge count.
        if (start > moved)
            return SCSI_ERROR_TRANSPORT | 0xFF01;
        const size_t n = std::min<size_t>(moved - start, out.size());
        std::memcpy(out.data(), data.data() + start, n);
        *returned = static_cast<uint32_t>(n);
        return ERROR_SUCCESS;
    }
    case SCSI_IOCTL_MODE_SENSE6: {
        if (in.empty())
            return ERROR_INVALID_PARAMETER;
        const uint8_t n = static_cast<uint8_t>(std::min<size_t>(out.size(), 255));
        return run(cdb_mode_sense6(in[0], n), SG_DXFER_FROM_DEV, out.data(), n, returned);
    }
    case SCSI_IOCTL_MODE_SELECT6: {
        if (in.size() > 255)
            return ERROR_INVALID_PARAMETER;
        std::vector<uint8_t> list(in.begin(), in.end());
        uint32_t moved = 0;
        return run(cdb_mode_select6(static_cast<uint8_t>(list.size())), SG_DXFER_TO_DEV, list.data(),
                   static_cast<uint32_t>(list.size()), &moved);
    }
    case SCSI_IOCTL_REQUEST_SENSE: {
        const uint8_t n = static_cast<uint8_t>(std::min<size_t>(out.size(), 252));
        return run(cdb_request_sense(n), SG_DXFER_FROM_DEV, out.data(), n, returned);
    }
    case SCSI_IOCTL_TEST_UNIT_READY: {
        uint32_t moved = 0;
        return run(cdb_test_unit_ready(), SG_DXFER_NONE, nullptr, 0, &moved);
    }
    case SCSI_IOCTL_SYNCHRONIZE: {
        uint32_t moved = 0;
        return run(cdb_synchronize_buffer(), SG_DXFER_NONE, nullptr, 0, &moved);
    }
    case IOCTL_SCSI_GET_INQUIRY_DATA: {
        uint8_t id = 0;
        if (out.size() < SCSI_INQUIRY_DATA_SIZE)
            return ERROR_INSUFFICIENT_BUFFER;
        if (!transport_->target_id(&id))
            return ERROR_INVALID_FUNCTION;
        // The record is cleared so that the target's ID is the only field that can be nonzero.
        std::fill(out.begin(), out.begin() + SCSI_INQUIRY_DATA_SIZE, uint8_t{0});
        out[SCSI_INQUIRY_DATA_ID] = id;
        *returned = SCSI_INQUIRY_DATA_SIZE;
        return ERROR_SUCCESS;
    }
    // The input is a complete command block, sent unchanged. Its own length field should agree
    // with the size of out, since nothing here adjusts it.
    case SCSI_IOCTL_READ_CDB: {
        if (in.empty() || in.size() > 16)
            return ERROR_INVALID_PARAMETER;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(out.size(), 0xFFFF));
        return run(std::vector<uint8_t>(in.begin(), in.end()), SG_DXFER_FROM_DEV, out.data(), n, returned);
    }
    case SCSI_IOCTL_CDB10_OUT:
    case SCSI_IOCTL_CDB6_OUT: {
        // The input is a command block followed directly by its data: for the 10-byte form, 522
        // bytes are 10 of command and 512 to send. The size test comes first so that the
        // subtraction cannot wrap.
        const size_t cdb_size = code == SCSI_IOCTL_CDB10_OUT ? 10 : 6;
        if (in.size() < cdb_size || in.size() - cdb_size > 0xFFFFFF)
            return ERROR_INVALID_PARAMETER;
        std::vector<uint8_t> data(in.begin() + static_cast<std::ptrdiff_t>(cdb_size), in.end());
        uint32_t moved = 0;
        return run(std::vector<uint8_t>(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(cdb_size)),
                   SG_DXFER_TO_DEV, data.data(), static_cast<uint32_t>(data.size()), &moved);
    }
    case SCSI_IOCTL_SKIP_LINES: {
        if (in.size() < 4)
            return ERROR_INVALID_PARAMETER;
        uint32_t lines = 0;
        std::memcpy(&lines, in.data(), 4);
        // One command moves at most 255 lines, so 600 lines go out as 255, 255 and 90, and 0 sends
        // nothing. If a step fails, those before it have already been carried out.
        while (lines > 0) {
            const uint8_t step = static_cast<uint8_t>(std::min<uint32_t>(lines, 255));
            uint32_t moved = 0;
            if (uint32_t e = run(cdb_slew_and_print(step), SG_DXFER_NONE, nullptr, 0, &moved))
                return e;
            lines -= step;
        }
        return ERROR_SUCCESS;
    }
    // The record holds the command length at 0, the command from 4, the direction at 16 and the
    // data size at 20, followed after the header by any data to send. A nonzero direction means
    // towards the device.
    case SCSI_IOCTL_GENERIC: {
        if (in.size() < SCSI_RECORD_HEADER)
            return ERROR_INVALID_PARAMETER;
        uint32_t cdb_length = 0, direction = 0, size = 0;
        std::memcpy(&cdb_length, in.data(), 4);
        std::memcpy(&direction, in.data() + 16, 4);
        std::memcpy(&size, in.data() + 20, 4);
        // The command's space lies between offsets 4 and 16, hence the limit of 12.
        if (cdb_length == 0 || cdb_length > 12)
            return ERROR_INVALID_PARAMETER;
        std::vector<uint8_t> cdb(in.begin() + 4, in.begin() + 4 + cdb_length);
        if (direction != 0) {
            // Written as a subtraction, not as header plus size, because a huge size from the
            // record could overflow the sum. The header check above keeps the difference from
            // wrapping.
            if (in.size() - SCSI_RECORD_HEADER < size)
                return ERROR_INVALID_PARAMETER;
            std::vector<uint8_t> data(in.begin() + SCSI_RECORD_HEADER, in.begin() + SCSI_RECORD_HEADER + size);
            uint32_t moved = 0;
            return run(cdb, SG_DXFER_TO_DEV, data.data(), size, &moved);
        }
        // A read is cut to the smallest of the three limits rather than refused: 100 bytes asked
        // with room for 64 reads 64.
        const uint32_t n = std::min<uint32_t>({size, SCSI_RECORD_MAX_IN, static_cast<uint32_t>(out.size())});
        return run(cdb, SG_DXFER_FROM_DEV, out.data(), n, returned);
    }
    case SCSI_IOCTL_SEQUENCE_BEGIN:
    case SCSI_IOCTL_SEQUENCE_END:
    case SCSI_IOCTL_ABORT_EXPOSURE:
    case SCSI_IOCTL_DISCHARGE:
    case SCSI_IOCTL_ERASE:
    case SCSI_IOCTL_JOB_SIZE: return vendor(code, in);
    default: return ERROR_INVALID_FUNCTION;
    }
}

// Sends one block as a single PRINT command. A larger block than the three-byte length allows is
// refused, not split.
uint32_t ScsiPrinterBackend::write(std::span<const uint8_t> data)
{
    if (data.size() > 0xFFFFFF)
        return ERROR_INVALID_PARAMETER;
    {
        std::lock_guard guard(lock_);
        // New data re-arms write_dropped(), so a later drop sends its STOP PRINT again.
        stop_sent_ = false;
    }
    // The header's pointer is not const, but with SG_DXFER_TO_DEV the buffer is only read.
    void* p = const_cast<uint8_t*>(data.data());
    uint32_t moved = 0;
    return run(cdb_print(static_cast<uint32_t>(data.size())), SG_DXFER_TO_DEV, p,
               static_cast<uint32_t>(data.size()), &moved);
}

void ScsiPrinterBackend::write_dropped(uint32_t /*size*/)
{
    // The recorder had started the page: tell it once that the rest will not come.
    {
        std::lock_guard guard(lock_);
        if (stop_sent_)
            return;
        // Set under the lock before the command goes out, so two threads dropping blocks together
        // send one STOP PRINT between them. It stays set even if the command fails.
        stop_sent_ = true;
    }
    uint32_t moved = 0;
    run(cdb_stop_print(), SG_DXFER_NONE, nullptr, 0, &moved);
}

namespace {

// A file that is missing or unreadable gives an empty line, which the caller takes as no limit
// known.
std::string read_line(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Owns the descriptor from construction on and closes it when destroyed.
class SgTransport : public ScsiTransport {
public:
    SgTransport(int fd, std::string node) : fd_(fd), node_(std::move(node)) {}
    ~SgTransport() override { ::close(fd_); }
    // Reports only whether the kernel took the request: 0 or errno. A command the device rejected
    // also returns 0, with its status left in the header for scsi_error().
    int execute(sg_io_hdr_t& header) override
    {
        return ::ioctl(fd_, SG_IO, &header) < 0 ? errno : 0;
    }
    IoScsiCapabilities capabilities() override
    {
        IoScsiCapabilities caps{};
        int tablesize = 0, reserved = 0;
        if (::ioctl(fd_, SG_GET_SG_TABLESIZE, &tablesize) < 0 || tablesize <= 0)
            tablesize = 128;
        if (::ioctl(fd_, SG_GET_RESERVED_SIZE, &reserved) < 0)
            reserved = 0;
        caps.MaximumPhysicalPages = static_cast<uint32_t>(tablesize);
        // Each table entry is counted as one memory page: 128 entries of 4096 bytes allow 524288
        // bytes.
        caps.MaximumTransferLength = static_cast<uint32_t>(tablesize) * static_cast<uint32_t>(::getpagesize());
        // The host's limit in sysfs, when the node has one.
        const auto name = std::filesystem::path(node_).filename().string();
        const std::string kb = read_line("/sys/class/scsi_generic/" + name + "/device/max_sectors");
        // The digit test keeps text that is no number away from stoul, which would throw. The
        // value counts sectors of 512 bytes and can only lower the limit: 512 sectors bring 524288
        // down to 262144.
        if (!kb.empty() && std::all_of(kb.begin(), kb.end(), ::isdigit))
            caps.MaximumTransferLength = std::min<uint32_t>(caps.MaximumTransferLength,
                                                            static_cast<uint32_t>(std::stoul(kb)) * 512u);
        caps.AlignmentMask = 0x1FF;
        return caps;
    }
    bool target_id(uint8_t* id) override
    {
        struct sg_scsi_id sid {};
        if (::ioctl(fd_, SG_GET_SCSI_ID, &sid) < 0)
            return false;
        *id = static_cast<uint8_t>(sid.scsi_id);
        return true;
    }

private:
    int fd_;
    std::string node_;
};

// Accepts a node's path or, when the text does not begin with a slash, a SCSI address to look up.
// Returns null with the reason in *message, which must not be null.
std::unique_ptr<DeviceBackend> open_sg(const DeviceConfig& config, std::string* message)
{
    std::string node = config.path;
    // node is both the address viewed and the place for the result. That works because the lookup
    // writes the result only after its last use of the address.
    if (!node.empty() && node[0] != '/' && !sg_node_of_address(node, "/sys", &node)) {
        *message = "device " + config.name + ": no sg node for the SCSI address \"" + config.path + "\" (" +
                   device_key_text(config.name) + ")";
        return nullptr;
    }
    if (node.empty()) {
        *message = "device " + config.name + ": back end \"sg\" needs a Path (" + device_key_text(config.name) + ")";
        return nullptr;
    }
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *message = "device " + config.name + ": cannot open " + node + ": " + std::strerror(errno);
        return nullptr;
    }
    int version = 0;
    // SG_IO with this header layout came with version 3 of the sg driver, which reports itself as
    // 30000 or more. Other devices fail the request itself. The descriptor has no owner yet, so it
    // is closed by hand.
    if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 || version < 30000) {
        ::close(fd);
        *message = "device " + config.name + ": " + node + " is not an sg node";
        return nullptr;
    }
    // From here the transport owns fd. The back end's constructor sends its first commands before
    // this returns.
    return std::make_unique<ScsiPrinterBackend>(std::make_unique<SgTransport>(fd, node));
}

}  // namespace

// Finds the node by listing the address's folder in sysfs: if 2:0:4:0 has an entry sg3 there, the
// result is /dev/sg3. The sysfs root is a parameter, so another tree can stand in for /sys. *node
// is written only on success.
bool sg_node_of_address(std::string_view address, const std::string& sysfs, std::string* node)
{
    std::error_code ec;
    const std::filesystem::path dir =
        std::filesystem::path(sysfs) / "class/scsi_device" / std::string(address) / "device/scsi_generic";
    // An address is a single path part; a slash or ".." would lead the lookup out of the
    // scsi_device folder. The path above is only text until the iterator opens it.
    if (address.find('/') != std::string_view::npos || address.find("..") != std::string_view::npos)
        return false;
    // With ec given, a folder that does not exist yields no entries instead of an exception, and
    // the lookup ends in false.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("sg")) {
            *node = "/dev/" + name;
            return true;
        }
    }
    return false;
}

// May be called repeatedly and from several threads: the back end is registered once.
void register_sg_backend()
{
    static std::once_flag once;
    std::call_once(once, [] { register_device_backend("sg", {open_sg, false}); });
}

}  // namespace vq::platform
