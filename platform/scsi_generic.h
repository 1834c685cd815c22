// The SCSI printer class driver on Linux's sg driver: each private control of the driver
// and each raster write becomes one CDB in a filled sg_io_hdr, handed to a transport — one
// ioctl(SG_IO) on an sg node (back end "sg"), or a simulated recorder. Errors the driver
// reports: CHECK CONDITION as 0xE0000000 | key << 16 | ASC << 8 | ASCQ (a BUSY status as
// NOT READY 04/02), transport failures as 0xE010xxxx, system errors as 0xE030xxxx.
#pragma once

#include "platform/device.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <scsi/sg.h>
#include <span>
#include <string>
#include <vector>

namespace vq::platform {

// The driver's private controls.
inline constexpr uint32_t SCSI_IOCTL_INQUIRY = 0x80182000;
inline constexpr uint32_t SCSI_IOCTL_MODE_SELECT = 0x8018200C;
inline constexpr uint32_t SCSI_IOCTL_MODE_SENSE = 0x80182010;
inline constexpr uint32_t SCSI_IOCTL_SEQUENCE_BEGIN = 0x80182014;
inline constexpr uint32_t SCSI_IOCTL_SEQUENCE_END = 0x80182018;
inline constexpr uint32_t SCSI_IOCTL_ABORT_EXPOSURE = 0x8018201C;
inline constexpr uint32_t SCSI_IOCTL_DISCHARGE = 0x80182020;
inline constexpr uint32_t SCSI_IOCTL_ERASE = 0x80182024;
inline constexpr uint32_t SCSI_IOCTL_SYNCHRONIZE = 0x80182028;
inline constexpr uint32_t SCSI_IOCTL_TEST_UNIT_READY = 0x8018202C;
inline constexpr uint32_t SCSI_IOCTL_CDB10_OUT = 0x80182030;  // 10-byte CDB, then its data out
inline constexpr uint32_t SCSI_IOCTL_CDB6_OUT = 0x80182034;   // 6-byte CDB, then its data out
inline constexpr uint32_t SCSI_IOCTL_READ_CDB = 0x80182038;
inline constexpr uint32_t SCSI_IOCTL_SKIP_LINES = 0x80182044;
inline constexpr uint32_t SCSI_IOCTL_MODE_SENSE6 = 0x8018204C;
inline constexpr uint32_t SCSI_IOCTL_MODE_SELECT6 = 0x80182050;
inline constexpr uint32_t SCSI_IOCTL_REQUEST_SENSE = 0x80182064;
inline constexpr uint32_t SCSI_IOCTL_GENERIC = 0x80182068;
inline constexpr uint32_t SCSI_IOCTL_JOB_SIZE = 0x80182070;
inline constexpr uint32_t SCSI_IOCTL_INTERFACE_VERSION = 0x80182074;
// The system's published capabilities request, answered with IoScsiCapabilities.
inline constexpr uint32_t IOCTL_SCSI_GET_CAPABILITIES = 0x00041010;
// The system's inquiry-data query: 64 bytes, the recorder's SCSI id at byte 13 where the
// tools read it, the rest zero.
inline constexpr uint32_t IOCTL_SCSI_GET_INQUIRY_DATA = 0x0004100C;
inline constexpr size_t SCSI_INQUIRY_DATA_SIZE = 64;
inline constexpr size_t SCSI_INQUIRY_DATA_ID = 13;

inline constexpr uint32_t SCSI_ERROR_BUSY = 0xE0020402;
inline constexpr uint32_t SCSI_ERROR_CHECK = 0xE0000000;
inline constexpr uint32_t SCSI_ERROR_TRANSPORT = 0xE0100000;
inline constexpr uint32_t SCSI_ERROR_SYSTEM = 0xE0300000;

struct IoScsiCapabilities {
    uint32_t Length;
    uint32_t MaximumTransferLength;
    uint32_t MaximumPhysicalPages;
    uint32_t SupportedAsynchronousEvents;
    uint32_t AlignmentMask;
    uint8_t TaggedQueuing;
    uint8_t AdapterScansDown;
    uint8_t AdapterUsesPio;
    uint8_t reserved;
};
static_assert(sizeof(IoScsiCapabilities) == 24);

// The caller-built command of the generic control: CDB length, 12 CDB bytes, direction
// (non-zero: to the device), data size, then the data.
inline constexpr size_t SCSI_RECORD_HEADER = 24;
inline constexpr uint32_t SCSI_RECORD_MAX_IN = 500;

// CDBs, as the SCSI standards give them.
std::vector<uint8_t> cdb_inquiry(uint8_t page, bool evpd, uint16_t length);
std::vector<uint8_t> cdb_mode_sense6(uint8_t page, uint8_t length);
std::vector<uint8_t> cdb_mode_select6(uint8_t length);
std::vector<uint8_t> cdb_mode_sense10(uint8_t page, uint16_t length);
std::vector<uint8_t> cdb_mode_select10(uint16_t length);
std::vector<uint8_t> cdb_request_sense(uint8_t length);
std::vector<uint8_t> cdb_test_unit_ready();
std::vector<uint8_t> cdb_reserve6();
std::vector<uint8_t> cdb_release6();
std::vector<uint8_t> cdb_print(uint32_t length);           // PRINT (printer), 24-bit length
std::vector<uint8_t> cdb_slew_and_print(uint8_t lines);    // a skip of blank lines, no data
std::vector<uint8_t> cdb_synchronize_buffer();
std::vector<uint8_t> cdb_stop_print();

// The driver's error for a finished command: 0 when it succeeded.
uint32_t scsi_error(const sg_io_hdr_t& header);
// Sense data (fixed or descriptor format) to key, ASC and ASCQ; false when too short.
bool decode_sense(std::span<const uint8_t> sense, uint8_t* key, uint8_t* asc, uint8_t* ascq);
// The words of a driver error ("CHECK CONDITION 2/3A/00 (medium not present)", ...).
std::string scsi_error_text(uint32_t error);
// The operator's words for a driver error: the standard meaning of its sense ("Medium not
// present"), else the sense key's name with the code; a busy recorder as busy; what the
// transport or the system said.
std::string scsi_failure_words(uint32_t error);
// Whether a recorder's answer (a driver error, or the key, ASC and ASCQ of its low 24 bits)
// says it is on its way up and answers once it is: becoming ready, busy, an operation in
// progress, a unit attention after a reset. A medium missing or a fault is not waited out.
bool scsi_recorder_warming_up(uint32_t error);

// Carries out one command; answers 0 or a system errno (the header then says nothing).
// The vendor operations the driver offers without a standard CDB, per recorder family
// (by the INQUIRY vendor); an operation without an entry fails with ERROR_NOT_SUPPORTED.
struct VendorOperation {
    uint32_t control;
    const char* name;
    std::vector<uint8_t> cdb;  // no data either way; job size: bytes 2..5 get the count
};

class ScsiTransport {
public:
    virtual ~ScsiTransport() = default;
    virtual int execute(sg_io_hdr_t& header) = 0;
    // What the adapter can carry.
    virtual IoScsiCapabilities capabilities() = 0;
    // The recorder's target id on its bus; false when the transport cannot tell.
    virtual bool target_id(uint8_t* /*id*/) { return false; }
    // Commands of the recorder behind this transport for the vendor operations its family
    // has none for (the simulated recorder's own); none for a real bus.
    virtual const std::vector<VendorOperation>& own_operations()
    {
        static const std::vector<VendorOperation> none;
        return none;
    }
};

const std::vector<VendorOperation>& vendor_operations(std::string_view vendor);
const char* scsi_control_name(uint32_t control);

// The driver for one opened recorder.
class ScsiPrinterBackend : public DeviceBackend {
public:
    explicit ScsiPrinterBackend(std::unique_ptr<ScsiTransport> transport, uint32_t timeout_ms = 60000);
    ~ScsiPrinterBackend() override;
    uint32_t control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                     uint32_t* returned) override;
    uint32_t write(std::span<const uint8_t> data) override;
    void write_dropped(uint32_t size) override;
    bool busy(uint32_t error) const override { return error == SCSI_ERROR_BUSY; }
    // The last failure's words, for messages.
    std::string last_failure() const;

private:
    uint32_t run(const std::vector<uint8_t>& cdb, int direction, void* data, uint32_t size, uint32_t* moved);
    uint32_t vendor(uint32_t code, std::span<const uint8_t> in);
    // The recorder's family from its INQUIRY vendor, kept under the lock and answered; left
    // unknown when the INQUIRY fails.
    std::string identify();

    std::unique_ptr<ScsiTransport> transport_;
    uint32_t timeout_ms_;
    mutable std::mutex lock_;
    std::string vendor_;
    std::mutex ask_lock_;   // held over the one INQUIRY asked again after the open
    bool reasked_ = false;  // under ask_lock_
    std::string failure_;
    bool stop_sent_ = false;
};

// Registers the back end "sg": Path "/dev/sgN" or "H:C:T:L" (found through sysfs).
void register_sg_backend();
// "H:C:T:L" to its "/dev/sgN" through the sysfs tree under `sysfs` ("/sys" normally).
bool sg_node_of_address(std::string_view address, const std::string& sysfs, std::string* node);

}  // namespace vq::platform
