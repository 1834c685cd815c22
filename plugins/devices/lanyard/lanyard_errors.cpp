/*
 * Holds the lanyard plug-in's error texts as one constant table and hands it out as a span. A row
 * pairs an error class and number with a short and a long text. The machines' code reports errors
 * as such pairs, for example class 0 number 3 for a step outside its state machine, which is
 * "State invalid" here.
 */
#include "plugins/devices/lanyard/lanyard_errors.h"

namespace vq::lanyard {

namespace {

using plugin::ErrorTableEntry;

// Rows whose long text is their short text.
#define ROW(c, n, text) {c, n, text, text}

// Class and number together identify a row: 0x30003c stands under class 6 and under class 0. The
// class 27 rows have a long text of their own, while ROW repeats the short one. A number the
// machines' code reports under class 27 needs its row here to have a text in this table. The row
// with the SCSI end class and empty texts closes the table, so new rows go above it.
const ErrorTableEntry kErrors[] = {
    ROW(0, 0x0, "Invalid error code"),
    ROW(0, 0x1, "NX5 read error"),
    ROW(0, 0x2, "NX5 write error"),
    ROW(0, 0x3, "State invalid"),
    ROW(0, 0x4, "NX5 unsupported"),
    ROW(0, 0x5, "Wrong NX5 ver."),
    ROW(0, 0x6, "Version problem"),
    ROW(0, 0x7, "device mismatch"),
    ROW(0, 0x8, "download gone"),
    ROW(6, 0x169, "SCSI handle invalid"),
    ROW(6, 0x170, "SCSI dll error"),
    ROW(6, 0x30003c, "Data overrun"),
    ROW(0, 0x100001, "Param list bad"),
    ROW(0, 0x100002, "Not enough memory"),
    ROW(0, 0x100003, "Bad mode page"),
    ROW(0, 0x100004, "Mode page not found"),
    ROW(0, 0x100005, "Mode sense failed"),
    ROW(0, 0x100006, "Mode select failed"),
    ROW(0, 0x100007, "Inq. cmd failed"),
    ROW(0, 0x200001, "dinghy hw error"),
    ROW(0, 0x200002, "Invalid cmd"),
    ROW(0, 0x200003, "Invalid cdb field"),
    ROW(0, 0x200004, "Invalid mode page"),
    ROW(0, 0x200005, "Invalid data type"),
    ROW(0, 0x200006, "Lun not supported"),
    ROW(0, 0x200007, "Invalid param list"),
    ROW(0, 0x200008, "Param not supported"),
    ROW(0, 0x200009, "Param val invalid"),
    ROW(0, 0x20000a, "Save not supported"),
    ROW(0, 0x20000b, "Scsi bus reset"),
    ROW(0, 0x20000c, "Mode params changed"),
    ROW(0, 0x20000d, "Microcode changed"),
    ROW(0, 0x20000e, "Inq data changed"),
    ROW(0, 0x30000f, "No connection"),
    ROW(0, 0x9a, "Resource failure"),
    ROW(0, 0x3000a3, "Device not ready"),
    ROW(0, 0x30009c, "Data error"),
    ROW(0, 0x300010, "Invalid request"),
    ROW(0, 0x30001d, "Bus reset"),
    ROW(0, 0x3000a2, "Media write protected"),
    ROW(0, 0x300185, "IO device error"),
    ROW(0, 0x300173, "Invalid block length"),
    ROW(0, 0x30000e, "No such device"),
    ROW(0, 0x3000b5, "IO timeout"),
    ROW(0, 0x30003c, "Data overrun"),
    ROW(0, 0x300011, "Device busy"),
    {27, 0x101, "Initializing", "The lanyard is initializing."},
    {27, 0x102, "Not ready", "The lanyard is not ready."},
    {27, 0x103, "Imaging", "The lanyard is imaging."},
    {27, 0x104, "Pipe error 4", "The communications pipe to the lanyard Monitor is not open."},
    {27, 0x105, "Pipe error 5", "Error writing to the communications pipe on the lanyard Monitor."},
    {27, 0x106, "Pipe error 6", "Error reading from the communications pipe on the lanyard Monitor."},
    {27, 0x107, "Pipe error 7", "Error opening the communications pipe to the lanyard Monitor."},
    {27, 0x108, "Pipe error 8", "Wait error on the communications pipe to the lanyard Monitor."},
    {27, 0x109, "Bad Response", "The lanyard gave a bad response to an issued command."},
    {27, 0x10a, "User Pause", "The user has selected PAUSE on platewatch "},
    {27, 0x10b, "Platesetter ERROR", "There is an error on the platesetter, Please correct it."},
    {27, 0x10c, "Not responding", "The lanyard does not answer the lanyard Monitor."},
    {27, 0x10d, "Restarted under plate", "The lanyard restarted under the plate: the plate is lost."},
    {plugin::ERROR_CLASS_SCSI_END, 0, "", ""},
};

#undef ROW

}  // namespace

// The span covers the whole array, the end row included, so its size is one more than the number
// of real errors. The array is static and constant, so the span stays valid while the module is
// loaded and callers neither copy nor free it.
std::span<const plugin::ErrorTableEntry> ErrorTable()
{
    return kErrors;
}

}  // namespace vq::lanyard
