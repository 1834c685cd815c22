/*
 * Holds the fixed table of errors common to the modules and lends it out as a read-only span.
 * FindErrorEntry searches it row by row for a class and number before it turns to the module's own
 * rows, and ErrorEntryAt turns the resulting index back into a row. A stored error word carries
 * the class above the low 24 bits and the number in them, so 6/2 is kept as 0x06000002 and split
 * again for the search.
 */
#include <array>

#include "plugins/framework/error_report.h"

namespace vq::plugin {

namespace {

// Entries without a long text of their own repeat the short text in the log.
#define E(cls, num, text) ErrorTableEntry{cls, num, text, text}
// The short text is what the RIP and the host's error buffer get when the device gave no words of
// its own; the long one goes to the log line of OPErrorText.
#define L(cls, num, text, long_text) ErrorTableEntry{cls, num, text, long_text}

// The first row must stay first: index 0 is also the answer for an error not found, and
// ErrorEntryAt falls back to it. The class and number together are the key, while texts may
// repeat, as 2/22 and 2/32 do. The first match wins, so a second row with the same key would never
// be reached, nor would a module's row that repeats one from here. COMMON_ERROR_COUNT has to
// change with the rows: too many do not compile, and too few leave blank rows at the end.
const std::array<ErrorTableEntry, COMMON_ERROR_COUNT> kCommon = {{
    L(0, 0, "Invalid error code", "An unidentified error condition has occurred"),
    L(0, 1, "NX5 read error", "The plugin is having trouble reading the NX5 ISA board"),
    L(0, 2, "NX5 write error", "The plugin is having trouble writing to the NX5 card"),
    L(0, 3, "State invalid", "An unidentified error has caused the plugin to enter an unknown state"),
    L(0, 4, "NX5 unsupported", "An attempt was made to run an unsupported command on the NX5"),
    L(0, 5, "Wrong NX5 ver.", "This plugin does not support the installed NX5 card"),
    L(0, 6, "Version problem", "The NX5 firmware is too old to run with this Plugin"),
    L(0, 7, "device mismatch", "The selected device type is not supported by the installed NX5"),
    L(0, 8, "download gone", "The download file for the selected device cannot be found"),

    E(1, 1, "No eng. response"), E(1, 2, "Data buffer not full"), E(1, 3, "Bad eng. response"),
    E(1, 4, "Invalid NX5 state"), E(1, 5, "Bad NX5 context"), E(1, 6, "Sheetlink U error"),
    E(1, 7, "Sheetlink Invalid"), E(1, 8, "Missed EOJ"), E(1, 9, "LI5 present!"), E(1, 10, "Interface error"),

    E(2, 1, "Recorder not ready"), E(2, 3, "Positioning error"), E(2, 4, "Positioning error"),
    E(2, 5, "Takeup error 6"), E(2, 6, "Paper jam"), E(2, 7, "Gate Stuck"), E(2, 8, "Film already loaded"),
    E(2, 9, "Supply error 1"), E(2, 10, "Supply error 2"), E(2, 11, "Takeup error 1"),
    E(2, 12, "Takeup error 2"), E(2, 13, "Supply error 3"), E(2, 14, "Takeup error 3"),
    E(2, 15, "Operator timeout"), E(2, 16, "Takeup error 4"), E(2, 17, "Polygon error"),
    E(2, 18, "No film loaded"), E(2, 19, "Already threaded"), E(2, 20, "Film not threaded"),
    E(2, 21, "No takeup cass."), E(2, 22, "Door open"), E(2, 23, "Processor timeout"),
    E(2, 24, "Proc. not ready"), E(2, 25, "Waiting for proc."), E(2, 26, "No page waiting"),
    E(2, 27, "Supply empty"), E(2, 28, "Takeup error 5"), E(2, 29, "Capstan failure"),
    E(2, 30, "Page too long"), E(2, 31, "Operator abort"), E(2, 32, "Door open"), E(2, 33, "Xport offline"),
    E(2, 34, "Video test"), E(2, 35, "Invalid command"), E(2, 36, "No vacuum"), E(2, 37, "Punch error 1"),
    E(2, 38, "Punch error 2"), E(2, 39, "PCS error 1"), E(2, 40, "PCS error 2"), E(2, 41, "PCS error 3"),
    E(2, 42, "PCS error 4"), E(2, 43, "Loadable drv error"), E(2, 44, "No material pulled"),
    E(2, 45, "Resolution error"), E(2, 46, "Eng. Status error"), E(2, 47, "Illegal cassette"),
    E(2, 48, "Eng. needs service"), E(2, 50, "No reverse video"), E(2, 51, "No film processor"),
    E(2, 52, "Can't override door"), E(2, 53, "Invalid Xport mode"),
    L(2, 128, "Device busy", "Selected output device is busy"),

    E(5, 1, "NX5 unsupported"), E(5, 2, "NX5 failure"), E(5, 3, "No GO signal"),
    L(5, 4, "Devices busy", "There are no available output devices on the NXRI"),

    L(6, 1, "No driver", "Could not access the hardware drivers for PCI and/or NX5"),
    L(6, 2, "No Dorvane DLL", "Couldn't find or load Dorvane DLL"),
    L(6, 3, "No NX5 card", "Can't find the NX5 card"),
    L(6, 4, "Data underrun", "There was an underrun in the driver while imaging"),
    L(6, 5, "Start failed 1", "Imaging start failed because of memory/driver problems"),
    L(6, 6, "Bad DMA channel", "Bad or invalid DMA channel"),
    L(6, 7, "Left marg. too wide", "Left margin too wide"),
    L(6, 8, "Top marg. too long", "Top margin too long"),
    L(6, 9, "Neg. margin error", "A negative margin is set larger than the image"),
    L(6, 10, "too much margin", "Memory needed to expand right/left margins exceeds Printer Buffer"),
    L(6, 11, "NX5 already open", "The driver to access the NX5 is already open"),
    L(6, 12, "Can't alloc mem", "Couldn't allocate dynamic memory"),
    L(6, 13, "Write fault", "Couldn't write video data to the PCI driver"),
    L(6, 20, "Can't open PCIcf", "Can't open the pcicf.sys driver. Make sure it is installed."),
    L(6, 21, "Can't open clcmem", "Can't open the clcmem.sys driver. Make sure it is installed."),
    L(6, 23, "Illegal error", "Illegal error"),
}};

#undef E
#undef L

}  // namespace

// The span's size is also the offset of the module's rows: with 91 rows here, a module's third row
// has index 91 + 2 = 93.
std::span<const ErrorTableEntry> CommonErrorTable()
{
    return kCommon;
}

}  // namespace vq::plugin
