/*
 * Supplies a fixed table that pairs a class and an error number with the words for it.
 * FtrScsiErrorRows gives out a view of the whole table, and the search for a number is left to the
 * caller. The table is constant and is never changed while the program runs, so callers can share
 * it.
 */
#include "plugins/devices/wherry/ftr_scsi_errors.h"

namespace vq::wherry {

namespace {

using plugin::ErrorTableEntry;

// Rows whose long text is their short text.
#define ROW(c, n, text) {c, n, text, text}

// A sense number packs key, code and qualifier into one value: 0x43b80 is key 4, code 3B,
// qualifier 80, "Plate empty 1". The rows are not sorted by number, as 0x440a4 stands before
// 0x44090 and 0x98090 after 0x9c080, so a binary search would miss entries. Each number occurs
// once, but a text may not: "Checksum byte error" belongs to both 0x52680 and 0x52c80, so the
// number is needed to tell them apart. Only the first row has a class other than 0. A new row
// needs a number that is not yet in the table.
const ErrorTableEntry kRows[] = {
    ROW(6, 0x169, "SCSI handle invalid"),
    ROW(0, 0x100001, "Param list bad"),
    ROW(0, 0x100002, "Not enough memory"),
    ROW(0, 0x100003, "Bad mode page"),
    ROW(0, 0x100004, "Mode page not found"),
    ROW(0, 0x100005, "Mode sense failed"),
    ROW(0, 0x100006, "Mode select failed"),
    ROW(0, 0x100007, "Inq. cmd failed"),
    ROW(0, 0x300011, "Device in use"),
    ROW(0, 0x30001d, "Bus reset"),
    ROW(0, 0x200001, "Misc. hw error"),
    ROW(0, 0x20401, "Initializing"),
    ROW(0, 0x280a1, "Processor washing"),
    ROW(0, 0x280a2, "Processor not ready"),
    ROW(0, 0x2a180, "Buffer full"),
    ROW(0, 0x2a280, "Setup busy"),
    ROW(0, 0x40880, "Internal communication error"),
    ROW(0, 0x43b80, "Plate empty 1"),
    ROW(0, 0x43b81, "Plate empty 2"),
    ROW(0, 0x43b82, "Plate empty 3"),
    ROW(0, 0x43b85, "Plate jam 1"),
    ROW(0, 0x43b86, "Plate jam 2"),
    ROW(0, 0x43b87, "Plate jam 3"),
    ROW(0, 0x44081, "Diagnostic error 1"),
    ROW(0, 0x44082, "Diagnostic error 2"),
    ROW(0, 0x44083, "Diagnostic error 3"),
    ROW(0, 0x44084, "Diagnostic error 4"),
    ROW(0, 0x440a1, "Diagnostic error 20"),
    ROW(0, 0x440a2, "Diagnostic error 21"),
    ROW(0, 0x440a3, "Diagnostic error 22"),
    ROW(0, 0x440a4, "Diagnostic error 23"),
    ROW(0, 0x44090, "Diagnostic error 10"),
    ROW(0, 0x44091, "Diagnostic error 11"),
    ROW(0, 0x44700, "I/F error 1"),
    ROW(0, 0x49180, "Switch error 1"),
    ROW(0, 0x49181, "Switch error 2"),
    ROW(0, 0x49182, "I/F Board error 1"),
    ROW(0, 0x49183, "I/F Board error 2"),
    ROW(0, 0x49184, "I/F Board error 3"),
    ROW(0, 0x49185, "I/F Board error 4"),
    ROW(0, 0x49186, "I/F Board error 5"),
    ROW(0, 0x49187, "I/F Board error 6"),
    ROW(0, 0x49188, "I/F Board error 7"),
    ROW(0, 0x49191, "Disk 1 error"),
    ROW(0, 0x49192, "Disk 2 error"),
    ROW(0, 0x4b080, "Machine error 1"),
    ROW(0, 0x4b081, "Machine error 2"),
    ROW(0, 0x4b082, "Machine error 3"),
    ROW(0, 0x4b083, "Machine error 4"),
    ROW(0, 0x4b084, "Machine error 5"),
    ROW(0, 0x4b085, "Machine error 6"),
    ROW(0, 0x4b086, "Machine error 7"),
    ROW(0, 0x4b087, "Machine error 8"),
    ROW(0, 0x4b088, "Machine error 9"),
    ROW(0, 0x4b089, "Machine error 10"),
    ROW(0, 0x4b08b, "Machine error 11"),
    ROW(0, 0x4b0a0, "Download error 1"),
    ROW(0, 0x4b281, "Disk 1 error 1"),
    ROW(0, 0x4b282, "Disk 1 error 2"),
    ROW(0, 0x4b283, "Disk 1 error 3"),
    ROW(0, 0x4b284, "Disk 1 error 4"),
    ROW(0, 0x4b291, "Disk 2 error 1"),
    ROW(0, 0x4b292, "Disk 2 error 2"),
    ROW(0, 0x4b293, "Disk 2 error 3"),
    ROW(0, 0x4b294, "Disk 2 error 4"),
    ROW(0, 0x4d082, "P.D. error"),
    ROW(0, 0x51a00, "I/F command error 1"),
    ROW(0, 0x52000, "I/F command error 2"),
    ROW(0, 0x52400, "I/F command error 3"),
    ROW(0, 0x52500, "I/F error 2"),
    ROW(0, 0x52600, "Parameter error 1"),
    ROW(0, 0x52601, "Parameter error 2"),
    ROW(0, 0x52602, "Parameter error 3"),
    ROW(0, 0x52680, "Checksum byte error"),
    ROW(0, 0x52c00, "I/F error 3"),
    ROW(0, 0x52c80, "Checksum byte error"),
    ROW(0, 0x58086, "Parameter error 4"),
    ROW(0, 0x59280, "Parameter error 5"),
    ROW(0, 0x62900, "Unit attention 1"),
    ROW(0, 0x63f00, "Unit attention 2"),
    ROW(0, 0x63f03, "Unit attention 3"),
    ROW(0, 0x980ff, "Offline"),
    ROW(0, 0x99080, "Door open"),
    ROW(0, 0x99381, "Material change error 2"),
    ROW(0, 0x99480, "Invalid mode error"),
    ROW(0, 0x99580, "Discharge command error"),
    ROW(0, 0x9a080, "Stop"),
    ROW(0, 0x9a480, "Command timing error"),
    ROW(0, 0x9c080, "Image data error"),
    ROW(0, 0x98090, "Waste tank full"),
    ROW(0, 0x98091, "Empty EAC"),
    ROW(0, 0x98092, "Empty EST"),
    ROW(0, 0x980a0, "Plate set error"),
    ROW(0, 0x99680, "Punch dust check"),
    ROW(0, 0x99681, "Pump check"),
    ROW(0, 0x99682, "Tray check"),
    ROW(0, 0x94e00, "I/F error 4"),
    ROW(0, 0x9d083, "AFP power off"),
};

#undef ROW

}  // namespace

// The span points into kRows, which has static storage, so it stays valid for the whole run and
// the caller has nothing to free. Its length comes from the array itself, so an added row is
// included without a count to update here.
std::span<const ErrorTableEntry> FtrScsiErrorRows()
{
    return kRows;
}

}  // namespace vq::wherry
