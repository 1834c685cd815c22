/*
 * Turns the recorder's status page into a single answer: 0 to go on, or the error to report.
 * CheckRecorderStatus copies the page into a fixed buffer, checks its length byte, logs a dump,
 * then tests the engine's state bits and after them the fault groups. The first condition that
 * yields an answer ends the check. The tables decide which fault codes are only logged and which
 * are errors, and nothing is kept between calls.
 */
#include "plugins/devices/yardarm/yardarm_status.h"

#include <algorithm>
#include <array>
#include <strings.h>

#include "plugins/devices/yardarm/yardarm_types.h"
#include "plugins/framework/debug_log.h"

namespace vq::yardarm {

namespace {

using plugin::DebugPrint;

// One known fault code: its log line and what it answers (0: logged, the page goes on).
struct FaultCode {
    uint32_t code;
    // A format string that must take exactly one int, the code.
    const char* line;
    uint32_t answer;
};

// Ties one fault flag to the place of its code and to the codes known for it. A code missing from
// the table gets unknownAnswer, so a harmless new code needs its own entry with answer 0.
struct FaultGroup {
    uint8_t bit;             // in byte 18
    size_t codeAt;           // its 16-bit code
    // 0x7FFF drops the top bit before the lookup: bytes 80 CD become 0x00CD, which is 205. Table
    // codes must therefore be written without that bit.
    uint16_t codeMask;
    std::span<const FaultCode> codes;
    const char* unknownLine;
    uint32_t unknownAnswer;
};

// Looked up by equality, so the order of entries does not matter as long as no code appears twice.
const FaultCode kOptics[] = {
    {105, "Error %d: Optics failed to home optics motors\n", ERR_OPTICS},
    {110, "Error %d: Optics laser beam dropped\n", ERR_OPTICS},
    {115, "Error %d: Optics AOD Initialization failed\n", ERR_OPTICS},
    {155, "Error %d: Optics Invalid status\n", ERR_OPTICS},
    {120, "Error %d: Optics spinner contamination check failed\n", 0},
    {125, "Error %d: Optics head calibration check failed\n", 0},
    {130, "Error %d: Optics Laser setup failed\n", 0},
    {135, "Error %d: Optics fetch RES and load LUT failure\n", 0},
    {140, "Error %d: Optics position motors failure\n", 0},
    {145, "Error %d: Optice setup serializer failed\n", 0},
    {150, "Error %d: Optics LPD shutter failed\n", 0},
    {160, "Error %d: Optics beam CO retry failed\n", 0},
    {165, "Error %d: Optics Beam CO failed\n", 0},
    {170, "Error %d: Optics LUT calc failed\n", 0},
    {175, "Error %d: Spinner contamination level 1\n", 0},
    {180, "Error %d: Spinner contamination level 2\n", 0},
};
const FaultCode kTraverse[] = {
    {205, "Error %d: Traverse Non-Fatal error\n", 0},
    {210, "Error %d: Traverse Fatal error\n", ERR_TRAVERSE},
    {215, "Error %d: Traverse invalid status\n", ERR_TRAVERSE},
};
// Both codes answer the same as an unknown one; listing them changes only the log line and its
// level.
const FaultCode kSpinner[] = {
    {305, "Error %d: Spinner error\n", ERR_SPINNER},
    {310, "Error %d: Spinner invalid status\n", ERR_SPINNER},
};
// The warning stages are logged only: 550, tray needs emptying, answers 0, while 555, tray full,
// is an error.
const FaultCode kEnvironment[] = {
    {510, "Error %d: Environment cover opened\n", ERR_ENVIRONMENT},
    {555, "Error %d: Environment chad tray full\n", ERR_ENVIRONMENT},
    {560, "Error %d: Environment temperature limit fail\n", ERR_ENVIRONMENT},
    {565, "Error %d: Environment chad tray missing\n", ERR_ENVIRONMENT},
    {505, "Error %d: Environment temperature limit three\n", 0},
    {515, "Error %d: Environment STB over temperature\n", 0},
    {520, "Error %d: Environment temperature limit two\n", 0},
    {525, "Error %d: Environment fan failure\n", 0},
    {530, "Error %d: Environment temperature limit one\n", 0},
    {535, "Error %d: Environment initialisation error\n", 0},
    {540, "Error %d: Environment temperature chip failure\n", 0},
    {545, "Error %d: Environment ever had temperature chip failure\n", 0},
    {550, "Error %d: Environment chad tray needs emptying\n", 0},
};
const FaultCode kInputPath[] = {
    {605, "Error %d: IDC Disabled\n", ERR_IN_PATH},
    {610, "Error %d: IDC Failed to queue download job\n", 0},
    {615, "Error %d: IDC Failed\n", 0},
};
const FaultCode kOutputPath[] = {
    {705, "Error %d: ODP Abort\n", 0},
    {710, "Error %d: ODP Halted\n", ERR_OUT_PATH},
};
// The first three, wrong media and missing supply, are logged only; the jams and the hardware
// errors after them answer ERR_TRANSPORT.
const FaultCode kTransport[] = {
    {803, "Error %d: Media wrong media\n", 0},
    {805, "Error %d: Media no supply error/fatal\n", 0},
    {810, "Error %d: Media cassette empty error\n", 0},
    {815, "Error %d: Media jam input error\n", ERR_TRANSPORT},
    {820, "Error %d: Media jam drum entrance error\n", ERR_TRANSPORT},
    {825, "Error %d: Media jam punch error\n", ERR_TRANSPORT},
    {830, "Error %d: Media jam output stage1 error\n", ERR_TRANSPORT},
    {835, "Error %d: Media jam output start2 error\n", ERR_TRANSPORT},
    {840, "Error %d: Media jam output stage3 error\n", ERR_TRANSPORT},
    {845, "Error %d: Media jam output stage4 error\n", ERR_TRANSPORT},
    {850, "Error %d: Media punch jam error\n", ERR_TRANSPORT},
    {855, "Error %d: Media Guillotine jam error\n", ERR_TRANSPORT},
    {860, "Error %d: Media conformance failure error\n", ERR_TRANSPORT},
    {865, "Error %d: Media undefined jam error\n", ERR_TRANSPORT},
    {870, "Error %d: Media cassette ID error\n", ERR_TRANSPORT},
    {875, "Error %d: Media system failure error\n", ERR_TRANSPORT},
    {880, "Error %d: Media cassette door error\n", ERR_TRANSPORT},
    {885, "Error %d: Media horizontal tray position error\n", ERR_TRANSPORT},
};
const FaultCode kProcessor[] = {
    {905, "Error %d: Processor not attached error\n", ERR_PROCESSOR},
    {910, "Error %d: Processor feed jam error\n", ERR_PROCESSOR},
    {915, "Error %d: Processor require service error\n", ERR_PROCESSOR},
};

// In the order they are looked at.
const FaultGroup kGroups[] = {
    {2, 24, 0xFFFF, kOptics, "Unknown Optics Fault code %d\n", ERR_OPTICS},
    {3, 26, 0x7FFF, kTraverse, "Unknown Traverse Fault code %d\n", ERR_TRAVERSE},
    {4, 28, 0xFFFF, kSpinner, "Unknown Spinner Fault code %d\n", ERR_SPINNER},
    {7, 34, 0xFFFF, kEnvironment, "Unknown Environment Fault code %d\n", ERR_ENVIRONMENT},
    {5, 30, 0xFFFF, kInputPath, "Unknown Input Data Path Faultcode %d\n", ERR_IN_PATH},
    {6, 32, 0xFFFF, kOutputPath, "Unknown Out Data Path Fault code %d\n", ERR_OUT_PATH},
    {0, 20, 0x7FFF, kTransport, "Unknown Media transport Fault code %d\n", ERR_TRANSPORT},
    {1, 22, 0xFFFF, kProcessor, "Unknown media processor Faultcode %d\n", ERR_PROCESSOR},
};

// Bit 0 is the lowest. The index is not checked, so callers must stay below RECORDER_STATUS_SIZE.
int Bit(const std::array<uint8_t, RECORDER_STATUS_SIZE>& s, size_t at, int bit)
{
    return (s[at] >> bit) & 1;
}

uint32_t Code(const std::array<uint8_t, RECORDER_STATUS_SIZE>& s, size_t at, uint16_t mask)
{
    // High byte first: 02 03 gives 515. It also reads the byte after at, so the last code, at 34,
    // needs a buffer of at least 36 bytes.
    return ((uint32_t(s[at]) << 8) | s[at + 1]) & mask;
}

// Logs more than the check acts on, such as the busy bit and the cassette slots, so a condition
// that gives no error can still be found in the log at level 4.
void Dump(const std::array<uint8_t, RECORDER_STATUS_SIZE>& s)
{
    constexpr uint32_t L = 4;
    DebugPrint(L, "===== Scanner Status Dump ======\n");
    DebugPrint(L, "Busy(%d)   BeamStatus(%d) ContaminationCheckInProgress(%d)  CleanSpinnerMirror(%d)\n",
               Bit(s, 2, 7), s[4] & 3, Bit(s, 4, 5), Bit(s, 4, 6));
    DebugPrint(L, "EngineOverTemp(%d)  ProcessorValid(%d)  ChadTrayGettingFull(%d) ChadTrayFull(%d)\n", Bit(s, 5, 0),
               Bit(s, 5, 2), Bit(s, 5, 3), Bit(s, 5, 4));
    DebugPrint(L, "QueueHeld(%d) QueueStopped(%d) EngineHalted(%d) EnginePaused(%d)\n", Bit(s, 6, 0), Bit(s, 6, 1),
               Bit(s, 6, 2), Bit(s, 6, 3));
    DebugPrint(L, "ShutdownInProgress(%d) NumberOfValidCassettes(%d)\n", Bit(s, 6, 4), s[7]);
    // One byte holds both values, the status in the top three bits and the id in the low five:
    // 0x43 is status 2, cassette 3.
    DebugPrint(L, "Slot 0: Status(%d) CassetteID(%d)\n", s[8] >> 5, s[8] & 0x1F);
    DebugPrint(L, "Slot 1: Status(%d) CassetteID(%d)\n", s[9] >> 5, s[9] & 0x1F);
    DebugPrint(L, "Faults: MediaTransportFault(%d) MediaProcessorFault(%d)\n", Bit(s, 18, 0), Bit(s, 18, 1));
    DebugPrint(L, "Faults: OpticsFault(%d) TraverseFault(%d)\n", Bit(s, 18, 2), Bit(s, 18, 3));
    DebugPrint(L, "Faults: SpinnerFault(%d) InputDataPathFault(%d)\n", Bit(s, 18, 4), Bit(s, 18, 5));
    DebugPrint(L, "Faults: OutputDataPathFault(%d) EnvironmentFault(%d)\n", Bit(s, 18, 6), Bit(s, 18, 7));
    DebugPrint(L, "MTF(%d) MPF(%d) OF(%d) TF(%d) SF(%d) IDPF(%d) ODPF(%d) EF(%d)\n", Code(s, 20, 0x7FFF),
               Code(s, 22, 0xFFFF), Code(s, 24, 0xFFFF), Code(s, 26, 0x7FFF), Code(s, 28, 0xFFFF),
               Code(s, 30, 0xFFFF), Code(s, 32, 0xFFFF), Code(s, 34, 0xFFFF));
    DebugPrint(L, "================================\n");
}

}  // namespace

// The order of the tests sets the priority: when several conditions hold, only the first is
// returned. The type name affects nothing but a log line and may be null.
uint32_t CheckRecorderStatus(std::span<const uint8_t> status, const char* typeName)
{
    std::array<uint8_t, RECORDER_STATUS_SIZE> s{};
    // A longer status is cut to the buffer and a shorter one is padded with zeros, so the fixed
    // offsets below are readable whatever the length; flags in padded bytes read as clear.
    std::copy_n(status.begin(), std::min(status.size(), s.size()), s.begin());
    if (typeName && strcasecmp(typeName, YARDARM_TYPE_NAME) == 0)
        DebugPrint(1, "Device selected(%s) is type %d\n", typeName, 0);
    DebugPrint(1, "Size of YARDARM_RECORDER_STATUS is %d\n", static_cast<int>(RECORDER_STATUS_SIZE));
    // Below two bytes, s[1] would be padding and not the recorder's length byte. This comes before
    // the dump, so a page of another layout is not logged as if it were a status.
    if (status.size() < 2 || s[1] != RECORDER_STATUS_LENGTH)
        return ERR_MODE_SENSE;
    Dump(s);
    // The state bits go before the fault groups. If one is set, the fault codes appear in the dump
    // but get no message of their own.
    if (Bit(s, 4, 5))
        return ERR_CONTAMINATION_CHECK;
    if (Bit(s, 5, 0))
        return ERR_OVER_TEMP;
    // Only the full tray is an error here; the bit below it, tray getting full, is just dumped.
    if (Bit(s, 5, 4))
        return ERR_CHAD_TRAY;
    if (Bit(s, 6, 2))
        return ERR_ENGINE_HALT;
    if (Bit(s, 6, 4))
        return ERR_SHUTDOWN;
    // The first flagged group decides alone, even with answer 0. With byte 18 at 0x84, optics (bit
    // 2) and environment (bit 7) are both flagged; optics code 120 is logged, 0 is returned and
    // the environment code is not looked up.
    for (const FaultGroup& g : kGroups) {
        // A code counts only while its flag is set; a value left in the code bytes without the
        // flag is ignored.
        if (!Bit(s, 18, g.bit))
            continue;
        const uint32_t code = Code(s, g.codeAt, g.codeMask);
        for (const FaultCode& f : g.codes)
            if (f.code == code) {
                // Known codes are logged at level 0, unknown ones at level 1. A code has at most
                // 16 bits, so the cast to int keeps its value.
                DebugPrint(0, f.line, static_cast<int>(code));
                return f.answer;
            }
        DebugPrint(1, g.unknownLine, static_cast<int>(code));
        return g.unknownAnswer;
    }
    // No state bit or fault flag was set. A fault that is only logged returns the same 0, so the
    // caller cannot tell the two apart.
    return 0;
}

}  // namespace vq::yardarm
