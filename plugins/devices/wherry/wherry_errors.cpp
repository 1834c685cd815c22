/*
 * Builds the one table that turns wherry's error numbers into short and long texts. Three groups
 * are joined in a fixed order: general rows, the recorder family's SCSI rows from
 * FtrScsiErrorRows, then the module's own conditions, whose last row is the end entry. The state
 * machines report just a class and a number, so each number they raise needs a row here for its
 * text.
 */
#include "plugins/devices/wherry/wherry_errors.h"

#include <vector>

#include "plugins/devices/wherry/ftr_scsi_errors.h"

namespace vq::wherry {

namespace {

using plugin::ErrorTableEntry;

// Rows whose long text is their short text.
#define ROW(c, n, text) {c, n, text, text}

// Row 0x3 is ERR_STATE_INVALID, which the state machines report when they find a step they do not
// know.
const ErrorTableEntry kHead[] = {
    {6, 15, "Scsi driver missing", "Unable to open the SCSI class driver for the Screen FT-R"},
    ROW(0, 0x0, "Invalid error code"),
    ROW(0, 0x1, "NX5 read error"),
    ROW(0, 0x2, "NX5 write error"),
    ROW(0, 0x3, "State invalid"),
    ROW(0, 0x4, "NX5 unsupported"),
    ROW(0, 0x5, "Wrong NX5 ver."),
    ROW(0, 0x6, "Version problem"),
    ROW(0, 0x7, "device mismatch"),
    ROW(0, 0x8, "download gone"),
    {0, 0x32, "Request not supported", "The SCSI driver does not support the request for this recorder."},
};

// After the recorder family's SCSI-side rows: the module's own conditions.
const ErrorTableEntry kOwn[] = {
    {0, 0x600001, "Page too wide", "The page was wider than the maximum allowed on the recorder."},
    {0, 0x600002, "Page too long", "The page was longer than the maximum allowed on the recorder."},
    {0, 0x600003, "Mode page short", "The returned mode page shorter than expected."},
    {0, 0x600004, "Get ahead wait", "The recorder is over the get ahead value; waiting for a job to clear."},
    {0, 0x600005, "HD is full", "The hard drive on the imager is full; waiting for an image to clear."},
    {0, 0x600006, "Job too large", "The hard drive capacity is smaller than the byte count of the job."},
    {0, 0x600007, "Synchronize Issued", "The user has requested that the synchronize command be issued."},
    {0, 0x600008, "Erase Issued", "The user has requested that the erase command be issued."},
    {0, 0x600009, "Punch margin error 1", "The punch margin value is too small. The range is 50-999 mm."},
    {0, 0x60000a, "Punch margin error 2", "The punch margin value is too large. The range is 50-999 mm."},
    {0, 0x60000b, "Image margin error", "The image margin value is too large. The range is 0-999 mm."},
    {0, 0x60000c, "Default page wait", "The initial setup values for the recorder must be changed. Waiting for HD(s) to clear."},
    ROW(0, 0x60010, "Manual mode wait"),
    {0, 0x60000f, "ProductId mismatch", "The SCSI ProductId of the engine doesn't match the plugin."},
    {0, 0x60000d, "Resource error 1", "The plugin could not create or open the required mutex."},
    {0, 0x60000e, "Resource error 2", "The plugin could not acquire the required mutex."},
    {plugin::ERROR_CLASS_SCSI_END, 0, "", ""},
};

#undef ROW

}  // namespace

std::span<const plugin::ErrorTableEntry> ErrorTable()
{
    // The table is joined on the first call and kept for the life of the process, so the returned
    // span stays valid. It must not be changed afterwards, since growing the vector would leave
    // earlier spans dangling.
    static const std::vector<ErrorTableEntry> table = [] {
        std::vector<ErrorTableEntry> rows(std::begin(kHead), std::end(kHead));
        const auto scsi = FtrScsiErrorRows();
        rows.insert(rows.end(), scsi.begin(), scsi.end());
        // These rows go last because they close with the end entry; anything appended later would
        // stand behind it.
        rows.insert(rows.end(), std::begin(kOwn), std::end(kOwn));
        return rows;
    }();
    return table;
}

}  // namespace vq::wherry
