/*
 * Builds the error table that device modules share and decides which errors are worth another try.
 * BuildTable joins fixed rows with rows whose text is made at run time, and SharedErrorTable keeps
 * one finished table per module name, so the spans it returns last as long as the process.
 * Separately, ErrorStatus turns a class and number into a warning or a severe status with the help
 * of IsRetried. That decision does not look into the table, so renumbering a retried row has to be
 * matched there by hand.
 */
#include "plugins/devices/yardarm/yardarm_errors.h"

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/framework_state.h"

namespace vq::yardarm {

namespace {

using plugin::ErrorTableEntry;

// A row as written in the source; Add turns it into an ErrorTableEntry. The texts are string
// literals, so they need no owner.
struct Row {
    // 0 throughout the tables below except for row 0x169, which has 6. A row of class 6 is never
    // retried, whatever its number.
    uint32_t errorClass;
    // The whole value identifies the error: 0x173 is over temperature and 0x300173 is a bad block
    // length, so the high digits must not be dropped.
    uint32_t number;
    const char* shortText;
    const char* longText;  // null: the short text
};

// These rows go into the table of any module. Those without a long text show the short one in both
// places.
const Row kScsiRows[] = {
    {0, 0x0, "Invalid error code", nullptr},
    {0, 0x1, "NX5 read error", nullptr},
    {0, 0x2, "NX5 write error", nullptr},
    {0, 0x3, "State invalid", nullptr},
    {0, 0x4, "NX5 unsupported", nullptr},
    {0, 0x5, "Wrong NX5 ver.", nullptr},
    {0, 0x6, "Version problem", nullptr},
    {0, 0x7, "device mismatch", nullptr},
    {0, 0x8, "download gone", nullptr},
    {6, 0x169, "SCSI handle invalid", "Couldn't open a handle to the SCSI class driver for the dinghy"},
};

// Left out unless BuildTable is told to include the recorder's conditions. None of these numbers
// is retried, so each ends as severe. 0x174 and 0x179 share the short text "Processor"; the number
// and the long text tell them apart.
const Row kConditionRows[] = {
    {0, 0x170, "Contamination Check", "The Recorder is performing a contamination check"},
    {0, 0x171, "Clean Mirror", "The recorder's spinner mirror needs to be cleaned."},
    {0, 0x173, "Over Temp", "Engine over temperature error."},
    {0, 0x174, "Processor", "There is an error condition in the processor"},
    {0, 0x175, "Chad Tray", "There is a problem with the chad tray, may be full."},
    {0, 0x176, "Engine halt", "The recording engine is halted.  Exposure is not possible."},
    {0, 0x177, "ShutDown", "The recorder is in the process of shutting down.  Exposure is impossible."},
    {0, 0x178, "Transport", "There is a problem in the media transport.  PLease correct it."},
    {0, 0x179, "Processor", "There is an error condition in the media transport.  Please correct it."},
    {0, 0x17a, "Optics", "There is a problem with the Optics subsysyem.  Please correct it."},
    {0, 0x17b, "Travers error", "There is a problem with the carrige traverse.  Exposure is impossible"},
    {0, 0x17c, "Spinner", "There is a problem with the sppinner mirror sub-system.  Exposure impossible."},
    {0, 0x17d, "In Path", "There is a problem with the input data path. Exposure is impossible."},
    {0, 0x17e, "Out Path", "There is a problem with the output data path. Exposure is impossible."},
    {0, 0x17f, "Environment", "There is an environmental problem with the recorder. Exposure is impossble."},
};

// The rows are not sorted: 0x9a comes after 0x30000f, so a search must not rely on rising numbers.
// 0x106, 0x10c and 0x110 to 0x115 are the rows here that IsRetried lists, in decimal.
const Row kRecorderRows[] = {
    {0, 0x100001, "Param list bad", nullptr},
    {0, 0x100002, "Not enough memory", nullptr},
    {0, 0x100003, "Bad mode page", nullptr},
    {0, 0x100004, "Mode page not found", nullptr},
    {0, 0x100005, "Mode sense failed", nullptr},
    {0, 0x100006, "Mode select failed", nullptr},
    {0, 0x100007, "Inq. cmd failed", nullptr},
    {0, 0x200001, "dinghy hw error", "The dinghy reports that the internal target has failed"},
    {0, 0x200002, "Invalid cmd", "The dinghy reports that an invalid opcode was sent in a command"},
    {0, 0x200003, "Invalid cdb field", "The dinghy reports an invalid field in the CDB"},
    {0, 0x200004, "Invalid mode page", "The dinghy reports the requested mode page is not supported"},
    {0, 0x200005, "Invalid data type", "The dinghy reports an invalid data type or qualifier"},
    {0, 0x200006, "Lun not supported", "The dinghy reports that the Lun is not suported"},
    {0, 0x200007, "Invalid param list", "The dinghy reports an invalid field in the parameter list"},
    {0, 0x200008, "Param not supported", "The dinghy reports that a parameter is not suported"},
    {0, 0x200009, "Param val invalid", "The dinghy reports that a parameter value is invalid"},
    {0, 0x20000a, "Save not supported", "The dinghy reports that saving parameters is not supported"},
    {0, 0x20000b, "Scsi bus reset", "There was a SCSI bus reset"},
    {0, 0x20000c, "Mode params changed", "The dinghy reports that the mode parameters have changed"},
    {0, 0x20000d, "Microcode changed", "The dinghy reports that the Microcode has been changed"},
    {0, 0x20000e, "Inq data changed", "The dinghy reports that the inquiry data has changed"},
    {0, 0x30000f, "dinghy disconnected", "The dinghy device is not connected or powered up."},
    {0, 0x9a, "Resource failure", nullptr},
    {0, 0x3000a3, "Device not ready", nullptr},
    {0, 0x30009c, "Data error", nullptr},
    {0, 0x300010, "Invalid request", nullptr},
    {0, 0x30001d, "Bus reset", nullptr},
    {0, 0x3000a2, "Media write protected", nullptr},
    {0, 0x300185, "IO device error", nullptr},
    {0, 0x300173, "Invalid block length", nullptr},
    {0, 0x30000e, "No such device", nullptr},
    {0, 0x3000b5, "IO timeout", nullptr},
    {0, 0x30003c, "Data overrun", nullptr},
    {0, 0x300011, "Device busy", nullptr},
    {0, 0x100, "Slot A invld", "Slot A is not valid."},
    {0, 0x101, "Media not loaded", "Supply cassette not loaded on the dinghy by user."},
    {0, 0x102, "Media proc invld", "Media processor is invalid."},
    {0, 0x103, "Media cass err", "The media cassette is not selected."},
    {0, 0x104, "Cass A invld", "Supply cassette A is not valid."},
    {0, 0x105, "Cass A error", "Supply cassette A is not in place."},
    {0, 0x106, "Cass A empty", "Supply cassette A is empty."},
    {0, 0x107, "Supply unknown", "Supply cassette present but details are unknown."},
    {0, 0x108, "Supply not loaded", "Supply cassette A is present but not loaded."},
    {0, 0x109, "Supply error", "An unknown error has occurred on the supply cassette."},
    {0, 0x10a, "Processor error 0", "Use of the media processor is invalid."},
    {0, 0x10b, "Service processor", "The mode processor requires service."},
    {0, 0x10c, "Proc warming", "The media processor is warming up."},
    {0, 0x10d, "Proc comms", "The media processor is not ready due to a comms failure."},
    {0, 0x10e, "Proc failed", "The media processor is not ready due to a failure."},
    {0, 0x10f, "Proc error", "The media processor has failed due to an unknown error."},
    {0, 0x110, "Panel open", "The left panel is open on the dinghy."},
    {0, 0x111, "Panel open", "The right panel is open on the dinghy."},
    {0, 0x112, "Cover open", "The output cover is open on the dinghy."},
    {0, 0x113, "Panel open", "The top panel is open on the dinghy."},
    {0, 0x114, "Door open", "The front door is open on the dinghy."},
    {0, 0x115, "Cover open", "The cover is open on the dinghy."},
    {0, 0x116, "Cal required", "The dinghy reports that calibration is required."},
    {0, 0x117, "Laser temp", "The dinghy reports an error with the laser temperature."},
    {0, 0x118, "Laser current", "The dinghy reports that the laser current is high."},
    {0, 0x119, "Laser current", "The dinghy reports a \"laser current max\" error"},
    {0, 0x11a, "Laser EOL", "The dinghy reports a \"laser EOL\" error"},
    {0, 0x11b, "Page aborted", "The previous page did not complete downloading. It has been aborted. Re-queue."},
};

// The recorder status rows: the number and what it names; the short text is "TE <n>h".
struct StatusRow {
    // The entry keeps this full number; only the short text is made from the part StatusShown
    // returns.
    uint32_t number;
    const char* longText;
};
// Long texts may repeat: 0x3AE and 0x3AF are both "Disk bad lock", and their short texts TE AEh
// and TE AFh tell them apart. That works while numbers below 0x400 differ in their low byte. They
// do, because the 0x2xx rows end at 0x23E and the 0x3xx rows begin at 0x380; a new row 0x280 would
// show the same text as 0x380.
const StatusRow kStatusRows[] = {
    {0x200, "System OK & media loaded"}, {0x201, "System OK but no media loaded"},
    {0x202, "Transport failure - Supply Cassette Slot A"}, {0x203, "Transport failure - Supply Cassette Slot B"},
    {0x204, "Transport filure - Take Up Cassette"}, {0x205, "Transport failure - Input"},
    {0x206, "Transport failure - Drum"}, {0x207, "Transport failure - Output"},
    {0x208, "Transport failure - Conformance"}, {0x209, "Transport failure - Punch"},
    {0x20A, "Trnasport failure - Guillotine"}, {0x20B, "Transport failure - Baffles/Guide"},
    {0x20C, "Drum vacuum fail"}, {0x20D, "Input vacuum fail"}, {0x20E, "Output vacuum fail"},
    {0x210, "Loose media in drum"}, {0x211, "Lost control of media"}, {0x212, "Initialising"},
    {0x220, "Trolley not loaded"}, {0x221, "Panel or door open"}, {0x222, "Trolley cover closed"},
    {0x223, "Trolley cover open"}, {0x224, "Pick & Place not home"}, {0x225, "Vacuum bar not home"},
    {0x226, "Missing vacuum"}, {0x227, "Missing nip roller"}, {0x228, "Missing de int wheel"},
    {0x229, "Missing de int mech"}, {0x22A, "Missing flap up"}, {0x22B, "Missing stack down"},
    {0x22C, "Missing div at trolley"}, {0x22D, "Missing div at drum"}, {0x22E, "Missing paper"},
    {0x22F, "Missing plate at drum"}, {0x230, "Plate on conveyor"}, {0x231, "Trolley empty"},
    {0x232, "Lost vacuum in transit"}, {0x233, "Missing stack vacuum bar"}, {0x234, "Missing stack de int"},
    {0x235, "Paper not clear"}, {0x236, "Missing plate in nip"}, {0x237, "Trolley missing"},
    {0x238, "Missing grabbed plate"}, {0x239, "Missing plate on conveyor"}, {0x23A, "No plate on conveyor"},
    {0x23B, "Plate stuck on conveyor"}, {0x23C, "Missing paper trap up"}, {0x23D, "Missing plate recover"},
    {0x23E, "Plate stuck at drum"},
    {0x380, "No Error"}, {0x381, "Sensor fuse blown"}, {0x382, "MBUS parity error"},
    {0x383, "SDM over temperature"}, {0x384, "MCB over temperature"}, {0x385, "Punch Jammed"},
    {0x386, "Guillotine jammed"}, {0x387, "Guides jammed"}, {0x388, "Uncleared fatal error"},
    {0x389, "I/P carriage home"}, {0x38A, "O/P carriage home"}, {0x38B, "Traverse retract failed"},
    {0x38C, "Baffle optics failed"}, {0x38D, "Baffle home failed"}, {0x38E, "Input shoe vacuum failed"},
    {0x38F, "I/P carriage release"}, {0x390, "O/P carriage release"}, {0x391, "Guillotine state"},
    {0x392, "Film loose in drum"}, {0x393, "I/P carriage latch"}, {0x39E, "Disk CDB error"},
    {0x39F, "NCR illegal instruction"}, {0x3A0, "NCR watchdog timeout"}, {0x3A1, "NCR HB parity"},
    {0x3A2, "NCR SCSI gross"}, {0x3A3, "NCR GP timeout"}, {0x3A4, "NCR bad ISR"}, {0x3A5, "Disk bad address"},
    {0x3A6, "Disk write protected"}, {0x3A7, "Disk not formatted"}, {0x3A8, "Disk error"},
    {0x3A9, "NCR misc SCSI error"}, {0x3AA, "NCR bad CDB"}, {0x3AB, "NCR SSI"}, {0x3AC, "Disk s/w error"},
    {0x3AD, "Disk initialisation failure"}, {0x3AE, "Disk bad lock"}, {0x3AF, "Disk bad lock"},
    {0x3B2, "End of media"}, {0x3B3, "Media jammed"}, {0x3B4, "Spinner error"}, {0x3B5, "Traverse error"},
    {0x3B6, "Vacuum error"}, {0x3B7, "Unknown error"}, {0x3B8, "Punch jammed"}, {0x3B9, "Comms frame error"},
    {0x3BA, "Traverse error"}, {0x3BB, "No media in drum"}, {0x3BC, "App timeout"}, {0x3BD, "Offline"},
    {0x3BE, "Media reading"}, {0x3BF, "No cassette"}, {0x3C0, "Reserved"}, {0x3C6, "Trolley not locked"},
    {0x3C7, "Door open"}, {0x3C8, "Trolley cover closed"}, {0x3C9, "Trolley cover open"},
    {0x3CA, "PAP carriage not home"}, {0x3CB, "Vacuum bar not home"}, {0x3CC, "Missing vacuum"},
    {0x3CD, "Missing NIP roller up"}, {0x3CE, "Missing deinterleave wheel up"},
    {0x3CF, "Missing deinterleave mechanism up"}, {0x3D0, "Missing flap up"}, {0x3D1, "Missing stack down"},
    {0x3D2, "Diverter at trolley up"}, {0x3D3, "Diverter at drum up"}, {0x3D4, "Missing plate out at drum"},
    {0x3D5, "Plate on conveyor"}, {0x3D6, "Trolley empty"}, {0x3D7, "Missing vacuum in transit"},
    {0x3D8, "Missing stack up bar"}, {0x3D9, "Missing stack up deinterleave"}, {0x3DA, "Missing plate in NIP"},
    {0x3DB, "Missing trolley"}, {0x3DC, "Missing grabbed plate"}, {0x3DD, "Missing plate out to conveyor"},
    {0x3DE, "No plate on conveyor"}, {0x3DF, "Stuck on conveyor"}, {0x3E0, "Unrecognised error"},
    {0x3E1, "Missing paper trap up"}, {0x3E2, "Missing plate recover"}, {0x3E3, "Plate stuck at drum"},
    {0x3EE, "Traverse limit hit"}, {0x3EF, "Initialisation failed"}, {0x3F0, "Home failed"},
    {0x3F1, "Scan failed"}, {0x3F2, "Position set failed"}, {0x3F3, "Comms timeout"}, {0x3F4, "DSp error"},
    {0x3F8, "Spinner not locked"},
    {0x3102, "Controller initialisation"}, {0x3103, "I/O initialisation"},
    {0x310C, "Aperture motor initialisation"}, {0x310D, "Focus motor initialisation"},
    {0x310E, "Illumination home initialisation"}, {0x310F, "Aperture home initialisation"},
    {0x3110, "Focus home initialisation"}, {0x3111, "Illumination home initialisation"},
    {0x3112, "Aperture home pre-scan"}, {0x3113, "Aperture position pre-scan"}, {0x3114, "Aperture limit pre-scan"},
    {0x3115, "Focus home pre-scan"}, {0x3116, "Focus position pre-scan"},
    {0x3117, "Illumination calculate pre-scan"}, {0x3118, "Illumination home pre-scan"},
    {0x3119, "Illumination position pre-scan"}, {0x311A, "LD laser current setting"},
    {0x311B, "DET laser current reading"}, {0x311C, "LD current out of range"}, {0x311D, "LD current setting"},
    {0x311E, "DET current reading"}, {0x311F, "LD current not found"}, {0x312A, "Input motor failed"},
    {0x312B, "Finger motor failed"}, {0x312C, "Centerer motor failed"}, {0x312D, "Output motor failed"},
    {0x312E, "Feed motor failed"}, {0x312F, "Finger motor home failed"}, {0x3130, "Centerer motor home failed"},
    {0x3134, "No comms"}, {0x3135, "Comms message Rx"}, {0x3136, "Comms message Tx"},
    {0x313E, "System vacuum failure"}, {0x313F, "System air failure"},
};

// 0x404 is the one number here that is retried; the exposure limits, the short mode page and the
// take-up rows end as severe.
const Row kExposureRows[] = {
    {0, 0x401, "Exposure too low", "The nuetral density setting is out of range on the low side."},
    {0, 0x402, "Exposure too high", "The nuetral density setting is out of range on the high side."},
    {0, 0x403, "Mode page short", "The returned mode page shorter than expected."},
    {0, 0x404, "Get ahead wait", "The dinghy is over the get ahead value; waiting for a job to clear."},
    {0, 0x405, "Takeup error 5", "The dinghy takeup cassette is not valid."},
    {0, 0x406, "Takeup error 6", "The dinghy takeup cassette is not selected."},
    {0, 0x407, "Takeup error 7", "The dinghy takeup cassette use is invalid."},
    {0, 0x408, "Takeup missing", "The dinghy takeup cassette is not in place."},
    {0, 0x409, "Takeup full", "The dinghy takeup cassette is full."},
    {0, 0x40a, "Takeup error 10", "Unknown dinghy takeup cassette error."},
};

// The status number as the recorder shows it: the low byte, the low 9 bits from 0x3100 on.
uint32_t StatusShown(uint32_t number)
{
    // 0x23E shows as 3E and 0x380 as 80. For the 0x31xx rows a ninth bit is kept, so 0x3102 shows
    // as 102 and is not mistaken for 0x202, which shows as 02.
    return number < 0x400 ? number & 0xFF : number & 0x1FF;
}

// Owns a module's entries together with the texts built for them. Move it, do not copy it: moving
// a deque hands over its storage, so pointers from Keep stay good, while a copy would hold new
// strings and leave those pointers tied to the old ones.
struct Table {
    std::deque<std::string> texts;  // stable storage of the built texts
    // Filled by BuildTable and left unchanged afterwards, which is what lets SharedErrorTable hand
    // out spans over it.
    std::vector<ErrorTableEntry> entries;

    // Returns a pointer into the string just stored. A deque does not move its elements when it
    // grows at the end; in a vector, a short text held inside the string object would move and
    // leave the pointer dangling.
    const char* Keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }
    void Add(std::span<const Row> rows)
    {
        // A row without a long text gets its short text twice, so readers of the table need no
        // null check for these rows.
        for (const Row& r : rows)
            entries.push_back({r.errorClass, r.number, r.shortText, r.longText ? r.longText : r.shortText});
    }
};

// The driver-missing row comes first and the end entry last, with the fixed and built rows between
// them in the order of the calls below.
Table BuildTable(const char* module, bool recorderConditions)
{
    Table t;
    // Both texts contain the module name, so they are temporaries that Keep has to store; with
    // "dinghy" the short one reads "dinghy driver missing".
    t.entries.push_back({6, 15, t.Keep(std::string(module) + " driver missing"),
                         t.Keep("Unable to open the SCSI class driver for the " + std::string(module))});
    t.Add(kScsiRows);
    if (recorderConditions)
        t.Add(kConditionRows);
    t.Add(kRecorderRows);
    for (const StatusRow& r : kStatusRows) {
        // The longest result is seven characters, such as TE 13Fh, plus the terminating zero.
        char text[16];
        // Two rows differ in the case of the prefix: 0x3116 gives Te 116h and 0x312F gives Te
        // 12Fh. Code that matches on the short text has to allow for that.
        const bool lower = r.number == 0x3116 || r.number == 0x312F;
        // %02X pads to two digits but lets three through: 0x201 gives TE 01h and 0x3102 gives TE
        // 102h.
        std::snprintf(text, sizeof text, "%s %02Xh", lower ? "Te" : "TE", StatusShown(r.number));
        // The buffer lives for one turn of the loop, so Keep stores a copy. The long text is a
        // literal and goes in as it is.
        t.entries.push_back({0, r.number, t.Keep(text), r.longText});
    }
    t.Add(kExposureRows);
    // Closes the table, so new rows belong above this line.
    t.entries.push_back({plugin::ERROR_CLASS_SCSI_END, 0, "", ""});
    return t;
}

}  // namespace

// The module name alone is the key. The flag counts on the first call for a name, when the table
// is built; a later call with the same name gets that table back whatever flag it passes.
std::span<const ErrorTableEntry> SharedErrorTable(const char* module, bool recorderConditions)
{
    // One table per module for the life of the process.
    static std::deque<std::pair<std::string, Table>> tables;
    for (auto& [name, table] : tables)
        if (name == module)
            return table.entries;
    // Growing the deque at its end leaves earlier tables in place, so spans already given out for
    // other modules stay valid. The new table is moved in, not copied, for the reason given at
    // Table.
    return tables.emplace_back(module, BuildTable(module, recorderConditions)).second.entries;
}

std::span<const ErrorTableEntry> ErrorTable()
{
    return SharedErrorTable("yardarm", true);
}

bool IsRetried(uint32_t errorClass, uint32_t number)
{
    // In hex: 0x106 supply empty, 0x10C processor warming, 0x110 to 0x115 open panels, doors and
    // covers, 0x404 get ahead. The range includes both ends, so 277 (0x115) is retried and 278
    // (0x116, calibration required) is not.
    return errorClass == 0 && (number == 262 || number == 268 || (number >= 272 && number <= 277) || number == 1028);
}

// The third argument has no effect on the result. Class 6 is logged under its own label and is
// still severe; a class other than 0 and 6 is severe without a log line.
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int)
{
    if (errorClass == 0) {
        plugin::DebugPrint(1, "Handling ET_PLUGIN: %x\n", number);
        if (IsRetried(errorClass, number)) {
            plugin::DebugPrint(1, "For this error, I am retrying...\n");
            return plugin::STATUS_WARNING;
        }
    } else if (errorClass == 6) {
        plugin::DebugPrint(1, "Handling ET_VERROR: %x\n", number);
    }
    return plugin::STATUS_SEVERE;
}

}  // namespace vq::yardarm
