/*
 * Drives a recorder through a card with three step machines: setup, start page, and abort or end
 * of job. Each service call does one step at most and returns 0 while more remain, so the caller
 * has to keep calling. Steps special to this device are handled here, while opening, polling,
 * error reading and closing fall through to the shared card code. All three share one
 * MachineState, through which the end of one job can hold back the setup of the next.
 */
#include "plugins/devices/halyard/halyard_machines.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "devaccess/output_driver.h"
#include "platform/ini.h"
#include "plugins/framework/card_abort_machine.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/card_page_output.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"
#include "plugins/devices/halyard/halyard_types.h"

namespace vq::halyard {

using namespace vq::plugin;

namespace {

// Both ends are accepted. Outside them CodeExposure substitutes the fallback and does not clamp,
// so 50 and 30000 both become 400.
constexpr int32_t PRIMESETTER_EXPOSURE_MIN = 100;
constexpr int32_t PRIMESETTER_EXPOSURE_MAX = 20000;
// The value the operator's log names for an out-of-range Primesetter exposure.
constexpr int32_t PRIMESETTER_EXPOSURE_FALLBACK = 400;
constexpr int32_t HERKULES_EXPOSURE_MAX = 255;

// The numbers from the poll step to the device error form a block laid out alike in all three
// enums: poll, get, write, read, finished, device error.
enum SetupStep {
    SDS_REPORT_WRITE_AT_START = 1,
    SDS_DELAY = 2,
    SDS_GET_TYPE = 3,
    SDS_CHECK_TYPE = 4,
    SDS_GET_SOFTWARE = 6,
    SDS_SOFTWARE = 7,
    SDS_GET_HARDWARE = 8,
    SDS_HARDWARE = 9,
    SDS_ONLINE = 12,
    SDS_START_PAGE = 13,
    SDS_CLEAR_ERROR = 14,
    SDS_CHECK_STATUS = 15,
    SDS_STATUS_REPLY = 16,
    SDS_REVERSE_VIDEO = 18,
    SDS_RESOLUTION = 20,
    SDS_EXPOSURE = 21,
    SDS_JOB_NAME = 22,
    SDS_FILM_SAVE = 23,
    SDS_GET_FOOTAGE = 24,
    SDS_FOOTAGE = 25,
    SDS_PUNCHES = 26,
    SDS_POLL = 27,
    SDS_GET_ERROR = 28,
    SDS_WRITE_ERROR = 29,
    SDS_READ_ERROR = 30,
    SDS_READY = 31,
    SDS_DEVICE_ERROR = 32,
    SDS_STOPPED = 33,
};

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
    SSP_GET_FOOTAGE = 11,
    SSP_FOOTAGE = 12,
    SSP_END_JOB = 13,
    SSP_ADVANCE_LENGTH = 14,
    SSP_ADVANCE = 15,
    SSP_POLL = 16,
    SSP_GET_ERROR = 17,
    SSP_WRITE_ERROR = 18,
    SSP_READ_ERROR = 19,
    SSP_DONE = 20,
    SSP_DEVICE_ERROR = 21,
};

enum AbortStep {
    SAP_ABORT = 1,
    SAP_GET_FOOTAGE = 2,
    SAP_FOOTAGE = 3,
    SAP_END_JOB = 4,
    SAP_POLL = 5,
    SAP_GET_ERROR = 6,
    SAP_WRITE_ERROR = 7,
    SAP_READ_ERROR = 8,
    SAP_DONE = 9,
    SAP_DEVICE_ERROR = 10,
};

// Only the poll step is passed in, so the spec works out the steps after it from that number.
// Reordering the end of an enum would send a machine to the wrong step.
const MachineSpec kSetup = SetupMachineSpec(SDS_POLL, true);
const OpeningSteps kOpening = {SDS_GET_SOFTWARE, SDS_SOFTWARE,   SDS_GET_HARDWARE, SDS_HARDWARE,
                               SDS_ONLINE,       SDS_START_PAGE, SDS_CLEAR_ERROR};
const MachineSpec kStart = StartMachineSpec(SSP_POLL, true, SSP_DIMENSIONS);
// Tells the shared closing code which numbers this machine uses for its end-of-page, feed, cut and
// footage steps.
const ClosingSteps kClosing = {SSP_END_PAGE, SSP_COMPLETE, SSP_ADVANCE_LENGTH, SSP_ADVANCE, SSP_CUT,
                               SSP_GET_FOOTAGE, SSP_FOOTAGE, SSP_END_JOB, SSP_DONE};
const AbortMachine kAbort = {AbortMachineSpec(SAP_POLL), SAP_ABORT, SAP_GET_FOOTAGE, SAP_FOOTAGE, SAP_END_JOB};

int Fail(PluginContext* context, int& step, const MachineSpec& spec, uint32_t errorClass, uint32_t number)
{
    return FailStep(context, Machines(), step, spec, errorClass, number);
}

// Ties the shared command handling to this plug-in's state: it judges the card's status and moves
// the step on to next when the command has gone through.
int Command(PluginContext* context, int& step, const MachineSpec& spec, uint8_t status, int next)
{
    return CardCommand(context, Machines(), step, spec, status, next);
}

}  // namespace

// One state for the whole plug-in, created on first use, so only one page can be in progress at a
// time.
MachineState& Machines()
{
    static MachineState state;
    return state;
}

ModuleSettings& IniSettings()
{
    static ModuleSettings settings;
    return settings;
}

void ReadModuleSettings(const std::filesystem::path& file)
{
    ModuleSettings& s = IniSettings();
    const auto read = [&](const char* key, int32_t fallback) {
        return static_cast<int32_t>(platform::get_private_profile_int("halyard", key, fallback, file));
    };
    s.tickle = read("HerkulesTickle", 0);
    s.tickleTime = read("HerkulesTickleTime", 30);
    // Reduced modulo 256 as unsigned, so the delay is always 0 to 255 seconds: 300 becomes 44 and
    // -1 becomes 255.
    s.signasetterDelay = static_cast<int32_t>(static_cast<uint32_t>(read("SignasetterDelay", 0)) % 256);
    // In milliseconds, and clamped instead of wrapped: 90000 becomes 60000 and a negative value
    // becomes 0.
    s.startPageSettleMs = std::clamp(read("StartPageSettle", ModuleSettings{}.startPageSettleMs), 0, 60000);
    DebugPrint(1, " HerkulesTickle: %d, HerkulesTickleTime: %d, SignasetterDelay: %d\r\n", s.tickle, s.tickleTime,
               s.signasetterDelay);
    // The card back end carries the keep-alive settings with every page.
    Framework().pluginWords[0] = static_cast<uint32_t>(s.tickle);
    Framework().pluginWords[1] = static_cast<uint32_t>(s.tickleTime);
}

// Needs the type reply to have been read already. A result of 2 means that the recorder is one
// this plug-in drives.
int CheckCardDeviceType(PluginContext* context)
{
    return CheckCardTarget(context, "AT");
}

// Asks for the recorder's type outside the step machines, and answers false unless a matching
// reply is ready.
bool ProbeCardDeviceType(PluginContext* context)
{
    uint8_t status = GetCardDeviceType();
    // A busy card gets one more look and no waiting loop, so a slow recorder counts as not found.
    if (status == CARD_BUSY)
        status = PollStatus();
    if (status != CARD_RESPONSE_WAITING)
        return false;
    ReadCardResponse();
    return CheckCardDeviceType(context) == 2;
}

uint8_t SendTickle(int on, int enable, int time)
{
    // Engine records carry the number of bytes after the third in their second byte, here 3 for
    // on, enable and time. Each value is cut to one byte.
    const uint8_t record[] = {20, 3, 19, static_cast<uint8_t>(on), static_cast<uint8_t>(enable),
                              static_cast<uint8_t>(time)};
    return SendEngineCommand(record);
}

// Packs the exposure and its companion settings into the two words of the exposure command; how
// they are laid out depends on the recorder family.
ExposureCommand CodeExposure(uint32_t type, int32_t exposure, const HalyardSettings& s)
{
    if (IsPrimesetter(type)) {
        if (exposure < PRIMESETTER_EXPOSURE_MIN || exposure > PRIMESETTER_EXPOSURE_MAX) {
            DebugPrint(0, "ERROR: Primesetter Base Intensity (\"exposure\") value out of range (100-20000)\a! "
                          "using 400\r\n");
            exposure = PRIMESETTER_EXPOSURE_FALLBACK;
        }
        // Focus goes in the upper half of the second word and bias in the lower: focus 3 and bias
        // 5 give 196613.
        return {exposure, s.Opegfocus * 65536 + s.Opegbias};
    }
    if (IsHerkulesFamily(type)) {
        // Clamped before packing, because the mask below would otherwise turn 300 into 44.
        if (exposure > HERKULES_EXPOSURE_MAX) {
            DebugPrint(0, "ERROR: Herkules \"exposure\" value out of range (0-255)\a\r\n");
            exposure = HERKULES_EXPOSURE_MAX;
        }
        // Exposure takes bits 0 to 7, bias 8 to 15, focus 16 to 25 and filter 26 to 29. Exposure
        // 100, bias 2, focus 3 and filter 1 give 0x04030264. The masks keep a large value from
        // spilling into its neighbour.
        const uint32_t value = (static_cast<uint32_t>(exposure) & 0xFF) |
                               (static_cast<uint32_t>(s.Opegbias) & 0xFF) << 8 |
                               (static_cast<uint32_t>(s.Opegfocus) & 0x3FF) << 16 |
                               (static_cast<uint32_t>(s.Opegfilter) & 0xF) << 26;
        return {static_cast<int32_t>(value), 0};
    }
    return {exposure, 0};
}

// One bit per punch option, with the centre flag apart at 0x100: punches 1 and 3 with centring
// give 0x105.
int32_t PunchFlags(const HalyardSettings& s)
{
    return (s.OpegbPunchEnable1 ? 0x01 : 0) | (s.OpegbPunchEnable2 ? 0x02 : 0) | (s.OpegbPunchEnable3 ? 0x04 : 0) |
           (s.OpegbFeedPunchEnable ? 0x08 : 0) | (s.OpegbHeadPunchEnable ? 0x10 : 0) |
           (s.OpegbPunchCenter ? 0x100 : 0);
}

// Decides how serious an error is from where it happened. A pair that is not singled out here is
// severe.
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    const bool setupOrAbort = origin == ORIGIN_DEVICE_SETUP || origin == ORIGIN_ABORT;
    // The same error makes a starting page wait, but elsewhere it is only a warning.
    if (errorClass == 5 && number == 4)
        return origin == ORIGIN_START_PAGE ? STATUS_WAIT : STATUS_WARNING;
    if (setupOrAbort && errorClass == 2 && number == 128)
        return STATUS_WARNING;
    // These three are tolerated only in setup and abort; during a start page they are severe.
    if (setupOrAbort && errorClass == HALYARD_ERROR_CLASS && (number == 2 || number == 3 || number == 17))
        return STATUS_WARNING;
    return STATUS_SEVERE;
}

int InitDeviceSetupFSM(PluginContext*)
{
    // Setup begins at the delay step. The two start-page entries are the imaging path, from
    // settling onwards, and the feed path, which skips margins and dimensions.
    InitCardPage(Machines(), SDS_DELAY, SSP_SETTLE, SSP_FEED_ONLINE);
    Machines().delayCalls = 0;
    return 0;
}

int ServiceDeviceSetupFSM(PluginContext* context)
{
    MachineState& m = Machines();
    const PageRecord& page = Framework().page;
    int& step = m.setupStep;
    // Copied afresh on each call, so a step sees the page settings as they are at that moment.
    const HalyardSettings s = PageSettings();
    switch (step) {
    case SDS_REPORT_WRITE_AT_START:
        return Fail(context, step, kSetup, 0, 2);
    case SDS_DELAY: {
        const uint64_t delayMs = static_cast<uint64_t>(IniSettings().signasetterDelay) * 1000;
        const uint64_t since = NowMs() - m.abortFinishedMs;
        // Holds the next setup until the delay since the last finished job has passed. It returns
        // 0 without touching the card, and the first setup, with no earlier job, goes straight on.
        if (m.abortFinished && since <= delayMs) {
            // Logs on every fifteenth waiting call only. The remainder is rounded up: a delay of
            // 5000 ms with 3200 gone reports 2.
            if (++m.delayCalls % 15 == 0)
                DebugPrint(3, "Signasetter delay not expired, %d ticks remain\r\n",
                           static_cast<int>((delayMs - since + 999) / 1000));
            return 0;
        }
        step = SDS_GET_TYPE;
        return 0;
    }
    case SDS_GET_TYPE:
        return Command(context, step, kSetup, GetCardDeviceType(), SDS_CHECK_TYPE);
    case SDS_CHECK_TYPE:
        // A recorder of another kind ends the setup at once, before any setting is sent to it.
        if (CheckCardDeviceType(context) != 2) {
            step = SDS_STOPPED;
            return -1;
        }
        // From here the shared code runs the revision, online and start-page steps listed in
        // kOpening, until SDS_CLEAR_ERROR brings control back.
        step = SDS_GET_SOFTWARE;
        return 0;
    case SDS_CLEAR_ERROR:
        return Command(context, step, kSetup, ClearCardError(), SDS_REVERSE_VIDEO);
    case SDS_CHECK_STATUS:
        return Command(context, step, kSetup, CheckStat(), SDS_STATUS_REPLY);
    case SDS_STATUS_REPLY: {
        TypedResponse typed{};
        step = GetTypedResponse(&typed) == 0 && typed.values[0] != 0 ? SDS_GET_ERROR : SDS_REVERSE_VIDEO;
        return 0;
    }
    case SDS_REVERSE_VIDEO:
        return Command(context, step, kSetup, SetReverseVideo(page.ImageNegate != 0), SDS_RESOLUTION);
    case SDS_RESOLUTION:
        // An exposure of 0 means that none was given, so the exposure step is left out.
        return Command(context, step, kSetup, SetResolution(page.XResolution, page.YResolution),
                       page.Exposure == 0 ? SDS_JOB_NAME : SDS_EXPOSURE);
    case SDS_EXPOSURE: {
        const ExposureCommand e = CodeExposure(SelectedTypeIndex(), page.Exposure, s);
        return Command(context, step, kSetup, SetExposure(e.exposure, e.second), SDS_JOB_NAME);
    }
    case SDS_JOB_NAME:
        return Command(context, step, kSetup, SendJobName(PageJobName(page)), SDS_FILM_SAVE);
    case SDS_FILM_SAVE: {
        const uint8_t record[] = {11, 1, 19, static_cast<uint8_t>(s.OpegbFilmSaveMode ? 1 : 0)};
        return Command(context, step, kSetup, SendEngineCommand(record), SDS_GET_FOOTAGE);
    }
    case SDS_GET_FOOTAGE:
        return Command(context, step, kSetup, GetFootage(), SDS_FOOTAGE);
    case SDS_FOOTAGE:
        HandleFootageReply(m);
        // When the RIP does not control the punches, no punch command is sent, not even one with
        // all flags off.
        if (!s.OpegbPunchControl) {
            DebugPrint(3, "Punches not controlled by Rip\r\n");
            step = SDS_READY;
            return 0;
        }
        step = SDS_PUNCHES;
        return 0;
    case SDS_PUNCHES:
        return Command(context, step, kSetup, DoPunches(PunchFlags(s), s.OpegfsPunchPos, s.OpegssPunchPos,
                                                        s.OpegminFilmFeed),
                       SDS_READY);
    // Also takes the polling and error steps that Command moves to, so a step added to the enum
    // without a case ends up here.
    default:
        return CardSetupStep(context, m, step, kSetup, kOpening, FieldText(s.VovaMuxString));
    }
}

int ServiceStartPageFSM(PluginContext* context, void* pageParams)
{
    MachineState& m = Machines();
    const PageRecord& page = Framework().page;
    const auto* params = static_cast<const devaccess::PageImageParams*>(pageParams);
    int& step = m.startStep;
    const HalyardSettings s = PageSettings();
    switch (step) {
    case SSP_SETTLE:
    case SSP_WAIT:
        // Both steps share this call, which keeps its progress in step and moves on to the margins
        // once the settling time is over.
        return StartPageSettle(m, step, SSP_SETTLE, IniSettings().startPageSettleMs, SSP_X_MARGINS);
    case SSP_X_MARGINS:
        // One setting serves both arguments, so the margins of an axis are always equal.
        return Command(context, step, kStart, SetXMargins(s.OpegfsMargin, s.OpegfsMargin), SSP_Y_MARGINS);
    case SSP_Y_MARGINS:
        return Command(context, step, kStart, SetYMargins(s.OpegssMargin, s.OpegssMargin), SSP_DIMENSIONS);
    case SSP_DIMENSIONS:
        // Without page parameters the dimensions are sent as 0 by 0.
        return Command(context, step, kStart, SetPageDimensions(params ? params->pw : 0, params ? params->ph : 0),
                       SSP_END_PAGE);
    case SSP_COMPLETE:
        DebugPrint(3, "Imaging COMPLETE\r\n");
        // A feed is tested first, so a page that also asks for a cut is still advanced before
        // anything else.
        if (HasFeed(page)) {
            DebugPrint(3, "Advancing: Pre:%d, Post:%d\r\n", page.PrePageFeed, page.PostPageFeed);
            step = SSP_ADVANCE_LENGTH;
        } else {
            step = page.CutAfterPage ? SSP_CUT : SSP_DONE;
        }
        // Reports the end in the same call when neither feed nor cut is due; otherwise the caller
        // has to come back.
        return step == SSP_DONE ? 1 : 0;
    case SSP_FEED_ONLINE:
        // Entry for a page that is fed or cut without being imaged; with no feed wanted, it goes
        // directly to the cut.
        return Command(context, step, kStart, IsDeviceOnline(), HasFeed(page) ? SSP_ADVANCE_LENGTH : SSP_CUT);
    default:
        return CardStartStep(context, m, step, kStart, kClosing);
    }
}

void InitAbortFSM()
{
    InitCardAbort(Machines(), kAbort);
}

// Uses the same state and step table as an abort, so ServiceAbortFSM can carry out both.
void InitEndJobFSM(PluginContext*)
{
    InitCardEndJob(Machines(), kAbort);
}

int ServiceAbortFSM(PluginContext* context)
{
    MachineState& m = Machines();
    // Caught before the shared code so that the finishing time is recorded. Without it, SDS_DELAY
    // would have no moment to count from and the next setup would start at once.
    if (m.abortStep == kAbort.spec.readyStep) {
        m.abortFinished = true;
        m.abortFinishedMs = NowMs();
        return 1;
    }
    return ServiceCardAbort(context, m, kAbort);
}

}  // namespace vq::halyard
