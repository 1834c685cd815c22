/*
 * Turns a recorder result into a readable message by a linear search of a constant table. One
 * master table serves scsiprobe directly, and a shorter copy for enginereport is filtered from it
 * at compile time, so a text is edited in one place for both tools. The caller picks a table
 * through one of the two accessors and passes it to the lookup with the result. Nothing here
 * changes at run time, so there is no setup call and no order to keep.
 */
#include "tools/devif/recorder_errors.h"

#include <cstdio>
#include <iterator>

namespace vq::devif {

namespace {

// In the order they are searched.
constexpr RecorderErrorText ROWS[] = {
    {0x000000, 111, "No Additional Sense Information"},
    {0x020401, 112, "E701 ENGINE is being initialized."},
    {0x02A180, 113, "E722 The processor is not ready."},
    {0x0280A1, 114, "E001 The engine is warming up."},
    {0x0280A2, 115, "E002 The engine is cooling down."},
    {0x040880, 116, "E704 SCSI communication failure with the engine."},
    {0x043B80, 117, "E020 Plate feed error."},
    {0x043B81, 118, "E021 Plate jam in the feeder."},
    {0x043B82, 119, "E024 Plate jam on the drum."},
    {0x043B85, 120, "E031 Plate eject error."},
    {0x043B86, 121, "E032 Plate jam at the exit."},
    {0x043B87, 122, "E033 Plate jam in the punch."},
    {0x044081, 123, "E501 Laser unit failure."},
    {0x044082, 124, "E502 Laser power out of range."},
    {0x044083, 125, "E503 Laser temperature out of range."},
    {0x044090, 126, "E510 Drum motor failure."},
    {0x044091, 127, "E511 Carriage motor failure."},
    {0x044700, 128, "E703 SCSI parity error."},
    {0x04B080, 129, "E050 Punch unit failure."},
    {0x04B081, 130, "E051 Punch position error."},
    {0x04B082, 131, "E052 Punch motor failure."},
    {0x04B083, 132, "E053 Punch sensor failure."},
    {0x04B084, 133, "E054 Punch waste box is full."},
    {0x04B085, 134, "E055 Punch die is not set."},
    {0x04B086, 135, "E056 Punch timing error."},
    {0x04B087, 136, "E057 Punch home position error."},
    {0x04B088, 137, "E058 Punch clamp error."},
    {0x04B089, 138, "E059 Punch communication error."},
    {0x04B0A0, 139, "E025 Plate transport error."},
    {0x04B281, 140, "E801 Processor communication error."},
    {0x051A00, 141, "E709 Parameter list length error."},
    {0x052000, 142, "E710 Invalid command operation code."},
    {0x052400, 143, "E711 Invalid field in the command."},
    {0x052500, 144, "E712 Logical unit not supported."},
    {0x052600, 145, "E713 Invalid field in the parameter list."},
    {0x052601, 146, "E714 Parameter not supported."},
    {0x052602, 147, "E715 Parameter value invalid."},
    {0x052680, 148, "E730 Image size exceeds the plate."},
    {0x052C00, 149, "E716 Command sequence error."},
    {0x058086, 150, "E721 Resolution not supported."},
    {0x059280, 151, "E732 Material not supported."},
    {0x062900, 152, "E717 Power on, reset, or bus device reset occurred."},
    {0x063F00, 153, "E718 Operating conditions have changed."},
    {0x063F03, 154, "E719 Inquiry data has changed."},
    {0x0980FF, 155, "E702 Engine is in the off line condition.."},
    {0x099080, 156, "E012 Engine door is open."},
    {0x099381, 157, "E017 Plate cassette is not set."},
    {0x099480, 158, "E734 Processor is off line."},
    {0x099580, 159, "E735 Processor error."},
    {0x09A080, 160, "E601 Stop key is pressed."},
    {0x09A480, 161, "E733 Processor has no chemistry."},
    {0x09C080, 167, "E708 Engine memory error."},
    {0x09A190, 168, "E021 Plate jam in the feeder."},
    {0x098083, 169, "E043 Slip sheet removal error."},
    {0x098090, 170, "E003 No plates in the cassette."},
    {0x098091, 171, "E004 Plate size does not match the cassette."},
    {0x098092, 172, "E005 Wrong plate type loaded."},
    {0x098093, 173, "E017 Plate cassette is not set."},
    {0x0980A0, 174, "E022 Plate jam on the feed path."},
    {0x099680, 175, "E060 Dryer temperature error."},
    {0x099681, 176, "E061 Dryer heater failure."},
    {0x099682, 177, "E062 Dryer fan failure."},
    {0x0B4E00, 178, "E720 Overlapped commands attempted."},
    {0x00009A, 181, "The device does not respond."},
    {0x3000A3, 182, "The device is not ready."},
    {0x30009C, 183, "The device reported a data error."},
    {0x300010, 184, "The request could not be carried out."},
    {0x30001D, 185, "The device's media has changed."},
    {0x3000A2, 186, "The device is not connected."},
    {0x300185, 187, "The I/O bus was reset."},
    {0x300173, 188, "The device did not answer in time."},
    {0x30000E, 189, "Not enough memory to carry out the request."},
    {0x3000B5, 196, "The request timed out."},
    {0x30003C, 197, "The device reported an I/O error."},
    {0x300011, 198, "The selected device is busy."},
    {0x100001, 199, "The SCSI-printer driver failed to start the request"},
    {0x100002, 200, "The SCSI-printer driver has no buffer for the request"},
    {0x100003, 201, "The recorder did not accept the mode page"},
    {0x100004, 202, "The requested mode page is not available on the recorder"},
    {0x100005, 203, "The recorder's answer was cut short"},
    {0x100006, 204, "The recorder did not accept the command sequence"},
    {0x100007, 207, "The inquiry command failed on the recorder"},
    {0x200001, 208, "Hardware error, internal target failure"},
};
// Adding or removing a row means changing this count, and also the 81 in the filtered table below
// unless the row is one that the filter drops. The two sizes are tied by 83 - 2 = 81.
static_assert(std::size(ROWS) == 83);

// enginereport has no slip-sheet rows.
constexpr bool enginereport_row(uint32_t code) { return code != 0x098083 && code != 0x098093; }

// Holds copies of the rows that pass the filter, in their master order, so the search order is the
// same for both tools. The text pointers are copied, not the strings, which are literals and live
// as long as the program.
struct EnginereportRows {
    RecorderErrorText rows[81];
    constexpr EnginereportRows() : rows{}
    {
        // Here n counts the rows kept, not the rows visited, so the copy has no gaps where a row
        // was dropped. If more than 81 rows passed, the write past the array would stop the
        // constant evaluation and so the build. If fewer passed, the build would go on and the
        // last rows would keep code 0 and a null text.
        size_t n = 0;
        for (const auto& r : ROWS)
            if (enginereport_row(r.code))
                rows[n++] = r;
    }
};
// Being constexpr makes the compiler run the filter, which is what turns an overfull table into a
// build error.
constexpr EnginereportRows ENGINEREPORT_ROWS;

}  // namespace

// The span refers to the static table itself, so it stays valid for the whole run and callers may
// keep it.
std::span<const RecorderErrorText> scsiprobe_errors() { return ROWS; }

std::span<const RecorderErrorText> enginereport_errors() { return ENGINEREPORT_ROWS.rows; }

// The result must already be masked to 24 bits, since the codes are compared whole. A result of 0
// is no special case: it matches the first row and gives "No Additional Sense Information".
std::string recorder_error_text(std::span<const RecorderErrorText> table, uint32_t result)
{
    for (const auto& row : table)
        if (row.code == result)
            return row.text;
    // The longest message is 15 characters of label, 3 for " 0x", 8 hex digits and the terminator,
    // 27 in all, so it fits. A result of 18 prints as 0x12.
    char text[48];
    std::snprintf(text, sizeof text, "%s 0x%x", "Unknown Error #", result);
    return text;
}

}  // namespace vq::devif
