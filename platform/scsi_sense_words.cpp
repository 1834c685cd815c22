// The operator's words for the SCSI printer driver's errors: the standard's meanings of the
// additional sense codes a recorder answers with.
#include "platform/scsi_generic.h"

#include <cstdio>

namespace vq::platform {

namespace {

struct SenseMeaning {
    uint8_t asc;
    uint8_t ascq;
    const char* text;
};

constexpr SenseMeaning kMeanings[] = {
    {0x00, 0x00, "No additional sense information"},
    {0x04, 0x00, "Logical unit not ready, cause not reportable"},
    {0x04, 0x01, "Logical unit is in process of becoming ready"},
    {0x04, 0x02, "Logical unit not ready, initializing command required"},
    {0x04, 0x03, "Logical unit not ready, manual intervention required"},
    {0x04, 0x04, "Logical unit not ready, format in progress"},
    {0x08, 0x00, "Logical unit communication failure"},
    {0x0C, 0x00, "Write error"},
    {0x11, 0x00, "Unrecovered read error"},
    {0x15, 0x00, "Random positioning error"},
    {0x1A, 0x00, "Parameter list length error"},
    {0x20, 0x00, "Invalid command operation code"},
    {0x24, 0x00, "Invalid field in CDB"},
    {0x25, 0x00, "Logical unit not supported"},
    {0x26, 0x00, "Invalid field in parameter list"},
    {0x28, 0x00, "Not ready to ready change, medium may have changed"},
    {0x29, 0x00, "Power on, reset, or bus device reset occurred"},
    {0x2A, 0x01, "Mode parameters changed"},
    {0x30, 0x00, "Incompatible medium installed"},
    {0x3A, 0x00, "Medium not present"},
    {0x3B, 0x00, "Sequential positioning error"},
    {0x3F, 0x00, "Target operating conditions have changed"},
    {0x3F, 0x01, "Microcode has been changed"},
    {0x44, 0x00, "Internal target failure"},
    {0x47, 0x00, "SCSI parity error"},
    {0x4E, 0x00, "Overlapped commands attempted"},
    {0x53, 0x00, "Media load or eject failed"},
};

constexpr const char* kKeys[16] = {"No sense",        "Recovered error", "Not ready",       "Medium error",
                                   "Hardware error",  "Illegal request", "Unit attention",  "Data protect",
                                   "Blank check",     "Vendor specific", "Copy aborted",    "Aborted command",
                                   "Equal",           "Volume overflow", "Miscompare",      "Reserved"};

}  // namespace

std::string scsi_failure_words(uint32_t error)
{
    // The driver reads a BUSY status as becoming ready: the recorder is busy.
    if (error == SCSI_ERROR_BUSY)
        return "Recorder busy";
    if ((error & 0xFFF00000) != SCSI_ERROR_CHECK)
        return scsi_error_text(error);
    const unsigned key = (error >> 16) & 0xF;
    const auto asc = static_cast<uint8_t>(error >> 8);
    const auto ascq = static_cast<uint8_t>(error);
    // A sense key with no additional code says all there is in its own name.
    for (const SenseMeaning& m : kMeanings)
        if (m.asc == asc && m.ascq == ascq && (key == 0 || asc != 0 || ascq != 0))
            return m.text;
    char text[64];
    std::snprintf(text, sizeof text, "%s (sense %X/%02X/%02X)", kKeys[key], key, asc, ascq);
    return text;
}

bool scsi_recorder_warming_up(uint32_t error)
{
    if (error > 0xFFFFF && (error & 0xFFF00000) != SCSI_ERROR_CHECK)
        return false;
    const unsigned key = (error >> 16) & 0xF;
    const auto asc = static_cast<uint8_t>(error >> 8);
    const auto ascq = static_cast<uint8_t>(error);
    if (key == 0x6)
        return true;
    if (key != 0x2 || asc != 0x04)
        return false;
    switch (ascq) {
    case 0x01:  // becoming ready
    case 0x02:  // the driver's reading of BUSY
    case 0x04:  // format in progress
    case 0x07:  // operation in progress
    case 0x08:  // long write in progress
    case 0x09:  // self-test in progress
        return true;
    default:
        return false;
    }
}

}  // namespace vq::platform
