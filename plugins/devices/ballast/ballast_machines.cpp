/*
 * Runs a page through the recorder card as step machines: each service call does one step, writes
 * the next step number into the shared CardMachine and returns. Set-up reads and checks the card's
 * type, then sends the page's settings; the start-page machine sends margins and dimensions, ends
 * the page, and handles feed, footage and cut. Steps the switches here don't name fall through to
 * the shared card steps, which get their step numbers from the constant tables. InitDeviceSetupFSM
 * must come before a page's service calls, since it sets up both page machines.
 */
#include "plugins/devices/ballast/ballast_machines.h"

#include "devaccess/output_driver.h"
#include "plugins/devices/ballast/ballast_types.h"
#include "plugins/framework/card_abort_machine.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::ballast {

using namespace vq::plugin;

namespace {

// Numbers are private to this plug-in, but kSetup and kOpening hand some of them to the shared
// card code. A step without a case in ServiceDeviceSetupFSM, such as SDS_ONLINE or SDS_POLL, goes
// to CardSetupStep.
enum SetupStep {
    SDS_WRITE_FAULT = 1,
    SDS_GET_TYPE = 2,
    SDS_CHECK_TYPE = 3,
    SDS_GET_SOFTWARE = 5,
    SDS_SOFTWARE = 6,
    SDS_GET_HARDWARE = 7,
    SDS_HARDWARE = 8,
    SDS_ONLINE = 11,
    SDS_START_PAGE = 12,
    SDS_CLEAR_ERROR = 13,
    SDS_GET_FOOTAGE = 14,
    SDS_FOOTAGE = 15,
    SDS_OVERSCAN = 16,
    SDS_REVERSE_VIDEO = 17,
    SDS_RESOLUTION = 19,
    SDS_EXPOSURE = 20,
    SDS_JOB_NAME = 21,
    SDS_SPACING = 22,
    SDS_PUNCHES = 23,
    SDS_POLL = 24,
    SDS_STOPPED = 30,
};

// SSP_END_PAGE, SSP_GET_FOOTAGE, SSP_POLL and SSP_DONE have no case in ServiceStartPageFSM;
// CardStartStep takes them, with the numbers it finds in kClosing and kStart.
enum StartStep {
    SSP_SETTLE = 1,
    SSP_WAIT = 2,
    SSP_X_MARGINS = 3,
    SSP_Y_MARGINS = 4,
    SSP_DIMENSIONS = 5,
    SSP_END_PAGE = 6,
    SSP_COMPLETE = 7,
    SSP_FEED_ONLINE = 8,
    SSP_CUT = 10,
    SSP_END_JOB = 11,
    SSP_ADVANCE_LENGTH = 12,
    SSP_ADVANCE = 13,
    SSP_GET_FOOTAGE = 14,
    SSP_FOOTAGE = 15,
    SSP_POLL = 16,
    SSP_DONE = 20,
};

enum AbortStep {
    SAP_ABORT = 1,
    SAP_GET_FOOTAGE = 2,
    SAP_FOOTAGE = 3,
    SAP_END_JOB = 4,
    SAP_POLL = 5,
};

enum EngineCommand : uint8_t {
    ENGINE_OVERSCAN = 13,
    ENGINE_SPACING = 14,
};
// Serves two ends: CheckTarget compares it with the engine type the card reports, and the overscan
// and spacing records carry it as their third byte.
constexpr uint8_t ENGINE_FAMILY = 22;
constexpr int32_t START_PAGE_SETTLE_MS = 250;
// These match the class and two of the numbers in the module's error table, so a change there must
// be made here too.
constexpr uint32_t ERROR_CLASS_PIE = 22;
constexpr uint32_t PIE_NO_TAKEUP = 2;
constexpr uint32_t PIE_NOT_READY = 254;

// A command the recorder does not support is passed over in set-up and ends the page's
// start-page machine, once End Page has had the recorder's answer.
const MachineSpec kSetup = SetupMachineSpec(SDS_POLL, false);
const OpeningSteps kOpening = {SDS_GET_SOFTWARE, SDS_SOFTWARE,   SDS_GET_HARDWARE, SDS_HARDWARE,
                               SDS_ONLINE,       SDS_START_PAGE, SDS_CLEAR_ERROR};
const MachineSpec kStart = [] {
    MachineSpec spec = StartMachineSpec(SSP_POLL, false, SSP_DIMENSIONS);
    spec.unsupportedStep = SSP_DONE;
    return spec;
}();
// Filled by position, so the order matters more than the step numbers: the cut comes before the
// footage here although SSP_CUT is the smaller number.
const ClosingSteps kClosing = {SSP_END_PAGE, SSP_COMPLETE, 0, 0, SSP_CUT, SSP_GET_FOOTAGE, SSP_FOOTAGE, SSP_END_JOB,
                               SSP_DONE};
const AbortMachine kAbort = {AbortMachineSpec(SAP_POLL), SAP_ABORT, SAP_GET_FOOTAGE, SAP_FOOTAGE, SAP_END_JOB};

// Binds the plug-in's one machine state to CardCommand. `step` refers to a field of that same
// state, so a change to it lasts until the next service call.
int Command(PluginContext* context, int& step, const MachineSpec& spec, uint8_t status, int next)
{
    return CardCommand(context, Machines(), step, spec, status, next);
}

// The card's target: 'A', or 'E' and 'I' with the engine types 22 and 0.
bool TargetPasses(uint32_t deviceType)
{
    // The target letter sits in bits 8 to 15 and the engine type in the top byte. 0x16004500 gives
    // 'E' and 22 and passes; 0x17004500 gives 'E' and 23 and fails; with 'A' the engine isn't
    // looked at.
    const auto target = static_cast<char>((deviceType >> 8) & 0xFF);
    const uint32_t engine = deviceType >> 24;
    return target == 'A' || ((target == 'E' || target == 'I') && (engine == ENGINE_FAMILY || engine == 0));
}

// Without a usable type reply the machine goes to SDS_STOPPED and -1 is returned; a wrong target
// goes through FailStep instead. Just a matching target moves on to SDS_GET_SOFTWARE.
int CheckTarget(PluginContext* context, int& step)
{
    uint32_t deviceType = 0;
    if (!DeviceTypeReply(context, &deviceType)) {
        step = SDS_STOPPED;
        return -1;
    }
    if (!TargetPasses(deviceType)) {
        // Another family's card would image this page wrongly: it stops before anything is sent.
        DebugPrint(1, "Warning: Plugin/NX5 mismatch. Got(Target:0x%0x,ET_%d)\n", (deviceType >> 8) & 0xFF,
                   static_cast<int>(deviceType >> 24));
        return FailStep(context, Machines(), step, kSetup, 0, 5);
    }
    step = SDS_GET_SOFTWARE;
    return 0;
}

uint8_t SendOverscan(bool on)
{
    // The second byte equals the number of value bytes after the family: 1 here, 2 in SendSpacing.
    // The switch is coded 2 for on and 1 for off, not 1 and 0.
    const uint8_t record[] = {ENGINE_OVERSCAN, 1, ENGINE_FAMILY, static_cast<uint8_t>(on ? 2 : 1)};
    return SendEngineCommand(record);
}

uint8_t SendSpacing(int32_t millimetres)
{
    // The value goes low byte first: 2540 mm becomes 1000, or 0x03E8, sent as 0xE8 then 0x03.
    const uint16_t value = SpacingValue(millimetres);
    const uint8_t record[] = {ENGINE_SPACING, 2, ENGINE_FAMILY, static_cast<uint8_t>(value & 0xFF),
                              static_cast<uint8_t>(value >> 8)};
    return SendEngineCommand(record);
}

// 25400 micrometres give 1000; a fraction is cut off towards zero. The product is formed in 64
// bits because ten times a large offset would not fit in 32.
int32_t Thousandths(int32_t micrometres)
{
    return static_cast<int32_t>(static_cast<int64_t>(micrometres) * 10 / 254);
}

}  // namespace

// One state for the whole process, shared by set-up, start page, abort and end of job. It is built
// on first use with footageKeepsZero already set.
CardMachine& Machines()
{
    static CardMachine state = [] {
        CardMachine m;
        m.footageKeepsZero = true;
        return m;
    }();
    return state;
}

void ResetMachines()
{
    // The assignment replaces the whole record, so the flag that Machines() sets at construction
    // has to be set again.
    Machines() = CardMachine{};
    Machines().footageKeepsZero = true;
}

// Flag 1 means the head punch lies outside the image, flag 2 that the tail station is anything but
// "Outside image". The default stations therefore give flags 1. Offsets are turned from
// micrometres into thousandths of an inch before any sum.
PunchCommand CodePunches(const BallastSettings& s, int32_t ph, int32_t yResolution)
{
    // These values are positions in kHeadStations and kTailStations, where inside and outside
    // stand in opposite order. Reordering either list without this enum would swap the stations.
    enum { OUTSIDE_HEAD = 0, INSIDE_HEAD = 1, INSIDE_TAIL = 0, OUTSIDE_TAIL = 1 };
    const int32_t head = HeadStationIndex(FieldText(s.OpegszHeadStation));
    const int32_t tail = TailStationIndex(FieldText(s.OpegszTailStation));
    PunchCommand p{};
    p.mode = PunchModeIndex(FieldText(s.OpegszPunch));
    p.flags = (head == OUTSIDE_HEAD ? 1 : 0) + (tail != OUTSIDE_TAIL ? 2 : 0);
    p.head = Thousandths(s.OpegheadOffset);
    const int32_t t = Thousandths(s.OpegtailOffset);
    if (tail != INSIDE_TAIL) {
        p.tail = t;
    } else {
        // An inside tail is worked out from the page length. With 12000 lines at 1200 the length
        // is 10000; head 500 and tail 1000 give 8500 for an inside head and 9500 for an outside
        // one. A resolution of zero or less makes the length 0.
        const auto length =
            static_cast<int32_t>(yResolution > 0 ? static_cast<int64_t>(ph) * 1000 / yResolution : 0);
        p.tail = head == INSIDE_HEAD ? length - t - p.head : length + p.head - t;
    }
    return p;
}

// The result is in tenths of an inch, cut off: 25 mm give 9 and 254 mm give 100. The setting's
// upper limit of 2540 mm gives 1000, well within 16 bits.
uint16_t SpacingValue(int32_t millimetres)
{
    return static_cast<uint16_t>(millimetres * 100 / 254);
}

// 1800 lines at 1200 are 1.5 inches, so 15, or 150 for the KnockOut. Parts of a tenth are dropped,
// and a resolution of zero or less gives 0.
int32_t AdvanceLength(int32_t lines, int32_t yResolution, uint32_t typeIndex)
{
    const double inches = yResolution > 0 ? static_cast<double>(lines) / yResolution : 0.0;
    int32_t tenths = static_cast<int32_t>(inches * 10);
    // The KnockOut counts its advance in hundredths.
    if (typeIndex == TYPE_KNOCKOUT_4550)
        tenths *= 10;
    DebugPrint(4, "Advance: Scanlines(%d) Points(%f) Tenths(%d)\n", lines, inches, tenths);
    return tenths;
}

// A missing takeup or a recorder not ready is severe when it arises at start page and a warning
// from any other origin. All other errors give 0.
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    if (errorClass == ERROR_CLASS_PIE && (number == PIE_NO_TAKEUP || number == PIE_NOT_READY))
        return origin == ORIGIN_START_PAGE ? STATUS_SEVERE : STATUS_WARNING;
    // Classes 2 and 5 as every card module.
    return 0;
}

int InitDeviceSetupFSM(PluginContext*)
{
    const PageRecord& page = Framework().page;
    DebugPrint(3, "InitDeviceSetupFSM\n");
    // Both page machines are prepared here. The start-page machine has two possible entries: the
    // settle wait, or SSP_FEED_ONLINE, which skips margins, dimensions and End Page.
    InitCardPage(Machines(), SDS_GET_TYPE, SSP_SETTLE, SSP_FEED_ONLINE);
    if (page.ImageHeight <= 0 && HasFeed(page))
        DebugPrint(3, "Prepare to issue an advance of \"%d\" lines\n", page.PrePageFeed + page.PostPageFeed);
    else if (page.ImageHeight <= 0)
        DebugPrint(1, ">>Warning -- Zero length feed attempted\n");
    return 0;
}

int ServiceDeviceSetupFSM(PluginContext* context)
{
    CardMachine& m = Machines();
    const PageRecord& page = Framework().page;
    // A reference, not a copy: assigning to it moves the machine for the next call.
    int& step = m.setupStep;
    const BallastSettings s = PageSettings();
    const uint32_t type = SelectedTypeIndex();
    switch (step) {
    case SDS_WRITE_FAULT:
        return FailStep(context, m, step, kSetup, 0, 2);
    case SDS_GET_TYPE:
        return Command(context, step, kSetup, GetCardDeviceType(), SDS_CHECK_TYPE);
    case SDS_CHECK_TYPE:
        return CheckTarget(context, step);
    case SDS_CLEAR_ERROR:
        return Command(context, step, kSetup, ClearCardError(), SDS_GET_FOOTAGE);
    case SDS_GET_FOOTAGE:
        return Command(context, step, kSetup, GetFootage(), SDS_FOOTAGE);
    case SDS_FOOTAGE:
        HandleFootageReply(m);
        step = SDS_OVERSCAN;
        return 0;
    case SDS_OVERSCAN:
        return Command(context, step, kSetup, SendOverscan(s.OpegbOverScan != 0), SDS_REVERSE_VIDEO);
    case SDS_REVERSE_VIDEO:
        return Command(context, step, kSetup, SetReverseVideo(page.ImageNegate != 0), SDS_RESOLUTION);
    case SDS_RESOLUTION:
        // An exposure of 0 means none was asked for, so its command is skipped.
        return Command(context, step, kSetup, SetResolution(page.XResolution, page.YResolution),
                       page.Exposure ? SDS_EXPOSURE : SDS_JOB_NAME);
    case SDS_EXPOSURE:
        return Command(context, step, kSetup, SetExposure(page.Exposure, 0), SDS_JOB_NAME);
    case SDS_JOB_NAME:
        // Types without punches are ready after the job name; they get neither spacing nor
        // punches, whatever the settings hold.
        return Command(context, step, kSetup, SendJobName(PageJobName(page)),
                       HasPunches(type) ? SDS_SPACING : kSetup.readyStep);
    case SDS_SPACING:
        return Command(context, step, kSetup, SendSpacing(s.OpegimageSpacing),
                       s.OpegbControlPunch ? SDS_PUNCHES : kSetup.readyStep);
    case SDS_PUNCHES: {
        // The page length comes from the framework's image parameters and the resolution from the
        // page record; the two must describe the same page for an inside tail to land right.
        const PunchCommand p = CodePunches(s, Framework().imageParams.ph, page.YResolution);
        return Command(context, step, kSetup, DoPunches(p.mode, p.head, p.tail, p.flags), kSetup.readyStep);
    }
    default:
        return CardSetupStep(context, m, step, kSetup, kOpening, FieldText(s.VovaMuxString));
    }
}

// `pageParams` may be null: margins and dimensions are then sent as 0. The start step was set by
// InitDeviceSetupFSM, so this machine has no init of its own here.
int ServiceStartPageFSM(PluginContext* context, void* pageParams)
{
    CardMachine& m = Machines();
    const PageRecord& page = Framework().page;
    const auto* params = static_cast<const devaccess::PageImageParams*>(pageParams);
    int& step = m.startStep;
    switch (step) {
    case SSP_SETTLE:
    case SSP_WAIT:
        return StartPageSettle(m, step, SSP_SETTLE, START_PAGE_SETTLE_MS, SSP_X_MARGINS);
    case SSP_X_MARGINS:
        return Command(context, step, kStart, SetXMargins(params ? params->lm : 0, params ? params->rm : 0),
                       SSP_Y_MARGINS);
    case SSP_Y_MARGINS:
        return Command(context, step, kStart, SetYMargins(params ? params->tm : 0, params ? params->bm : 0),
                       SSP_DIMENSIONS);
    case SSP_DIMENSIONS:
        // End Page follows (in the closing steps): without it the recorder never films the page.
        return Command(context, step, kStart, SetPageDimensions(params ? params->pw : 0, params ? params->ph : 0),
                       SSP_END_PAGE);
    case SSP_COMPLETE:
        DebugPrint(3, "Imaging COMPLETE\n");
        // Without a cut the page's feeds went to the card as raster lines.
        if (!page.CutAfterPage) {
            step = SSP_DONE;
            return 1;
        }
        // A page with a cut goes on to the online check, then through advance and footage if it
        // has a feed, or straight to the cut if not.
        step = SSP_FEED_ONLINE;
        return 0;
    case SSP_FEED_ONLINE:
        return Command(context, step, kStart, IsDeviceOnline(), HasFeed(page) ? SSP_ADVANCE_LENGTH : SSP_CUT);
    case SSP_CUT:
        return Command(context, step, kStart, CutMedia(), SSP_DONE);
    case SSP_END_JOB:
        return Command(context, step, kStart, SendEndJob(), SSP_DONE);
    case SSP_ADVANCE_LENGTH:
        return Command(context, step, kStart,
                       SetAdvanceLength(AdvanceLength(page.PrePageFeed + page.PostPageFeed, page.YResolution,
                                                      SelectedTypeIndex())),
                       SSP_ADVANCE);
    case SSP_ADVANCE:
        return Command(context, step, kStart, AdvanceMedia(), SSP_GET_FOOTAGE);
    case SSP_FOOTAGE:
        HandleFootageReply(m);
        // After an advance the page ends either with the cut or, when none is wanted, with the end
        // of the job.
        step = page.CutAfterPage ? SSP_CUT : SSP_END_JOB;
        return 0;
    default:
        return CardStartStep(context, m, step, kStart, kClosing);
    }
}

void InitAbortFSM()
{
    InitCardAbort(Machines(), kAbort);
}

// Uses the same kAbort steps and the same machine state as InitAbortFSM, so a change to that table
// affects both ends.
void InitEndJobFSM(PluginContext*)
{
    InitCardEndJob(Machines(), kAbort);
}

int ServiceAbortFSM(PluginContext* context)
{
    return ServiceCardAbort(context, Machines(), kAbort);
}

}  // namespace vq::ballast
