/*
 * Names the recorder's failures and sorts them by how badly they hit a page. A code read from the
 * recorder becomes a row number of class 23 through RecorderErrorRow, and ImagesetterStatus turns
 * such a number into a warning or a severe status. SenseOf unpacks the numbers that carry SCSI
 * sense instead of a row. The functions work on their arguments and constant data alone, so they
 * can be called in any order.
 */
#include "plugins/devices/mizzen/mizzen_errors.h"

#include "plugins/framework/framework_state.h"

namespace vq::mizzen {

namespace {

using plugin::ErrorTableEntry;

// Rows whose long text is their short text.
#define ROW(c, n, text) {c, n, text, text}
// The imagesetter's own error codes, quoted with their names.
#define CODE(n, code, text) {23, n, text, "The mizzen reports the error code " #code ", \"" text "\"."}
// `status` has to be a string literal, since it is joined to the text by literal concatenation; it
// spells the low 16 bits of `n`.
#define STOPPED(n, status, text) \
    {6, n, text, "The mizzen has stopped responding on the SCSI bus. Please wait while it is reset. Status: " status}

// Rows 0x1 to 0x11 of class 23 run without a gap and are what RecorderErrorRow returns, so moving
// one breaks that arithmetic. Numbers repeat between classes: 0x1 is in class 0 and in class 23.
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
    STOPPED(0x600200, "0x0200", "Recorder failure 1"),
    STOPPED(0x600a00, "0x0A00", "Recorder failure 2"),
    STOPPED(0x601300, "0x1300", "Recorder failure 3"),
    CODE(0x1, 1, "Misc Fail"),
    CODE(0x2, 2, "Quit Error"),
    CODE(0x3, 3, "Operation Cont."),
    CODE(0x4, 4, "Fifo Empty"),
    CODE(0x5, 5, "No page to reimage"),
    CODE(0x6, 6, "Touch memory"),
    CODE(0x7, 16, "Polygon"),
    CODE(0x8, 17, "No EOS"),
    CODE(0x9, 32, "Media Jam"),
    CODE(0xa, 33, "Media Out"),
    CODE(0xb, 34, "No Takeup"),
    CODE(0xc, 35, "Cover Open"),
    CODE(0xd, 36, "Door Open"),
    CODE(0xe, 37, "Cutdone pending"),
    CODE(0xf, 38, "Cutter jam"),
    CODE(0x10, 39, "No OLP"),
    CODE(0x11, 40, "No smart cassette"),
    {23, 0x32, "Request not supported", "The SCSI driver does not support the request for this recorder."},
    {23, 0x41, "Not Ready", "Waiting on the mizzen to become idle."},
    ROW(23, 0x42, "Unimplemented"),
    {23, 0x43, "Offline", "The mizzen is offline at the keypad."},
    {23, 0x44, "Local Error", "The mizzen is reporting: \"Local Error\"."},
    {23, 0x80, "Bad resolution", "You have selected an unsupported resolution on the mizzen."},
    {23, 0x81, "Bad exposure", "The exposure value for this job is invalid; Range is 0-255"},
    {23, 0x82, "No Driver", "The required SCSI Class driver is not present or not started."},
    {23, 0x83, "Quality Y error", "The Quality Y mode is not valid for Y resolution over 1800."},
    {23, 0x84, "Half Y config error", "The Half Y mode is not valid forY  resolutions less than 1800."},
    {23, 0x85, "Half Y res error", "In Half Y mode, the X resolution is not twice the Y resolution."},
    ROW(23, 0x86, "Resolution mismatch"),
    {23, 0x87, "Quality Y error", "Quality Y mode invalid at 1800x1800 dpi."},
    ROW(23, 0x88, "Config Error 8"),
    ROW(23, 0x89, "Config Error 9"),
    ROW(23, 0x8a, "Config Error 10"),
    {plugin::ERROR_CLASS_SCSI_END, 0, "", ""},
};

#undef ROW
#undef CODE
#undef STOPPED

}  // namespace

uint32_t RecorderErrorRow(uint32_t code)
{
    if (code >= 1 && code <= 6)
        return code;
    // 16 gives row 7 and 17 gives row 8, straight after the run 1 to 6.
    if (code == 16 || code == 17)
        return code - 16 + 7;
    // 32 gives row 9 and 40 gives row 17, the table's 0x11.
    if (code >= 32 && code <= 40)
        return code - 32 + 9;
    return 0;
}

bool SenseOf(uint32_t number, SenseWords* out)
{
    *out = SenseWords{};
    // 0x040F0203 has 15 here, so it reads as key 2, ASC 3 and qualifier 4, not deferred.
    const uint32_t marker = (number >> 16) & 0xFF;
    if (marker != 15 && marker != 95)
        return false;
    out->deferred = marker == 95;
    out->key = static_cast<uint8_t>((number >> 8) & 0xFF);
    out->asc = static_cast<uint8_t>(number & 0xFF);
    out->ascq = static_cast<uint8_t>(number >> 24);
    return true;
}

uint32_t ImagesetterStatus(uint32_t number, int origin)
{
    // A recorder not ready past the start page's limit fails the page.
    if (number == ERR_NOT_READY && origin == plugin::ORIGIN_START_PAGE)
        return plugin::STATUS_SEVERE;
    // 2 and 8 are row numbers: row 8 is the recorder's code 17, not its code 8.
    if (number == 2 || number == 8 || number == ERR_NOT_READY || number == ERR_OFFLINE)
        return plugin::STATUS_WARNING;
    return plugin::STATUS_SEVERE;
}

std::span<const ErrorTableEntry> ErrorTable()
{
    return kErrors;
}

}  // namespace vq::mizzen
