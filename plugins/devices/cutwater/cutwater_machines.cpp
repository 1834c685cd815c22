/*
 * Runs a recorder job as three step machines (setup, start page, and abort or end of job) that
 * share one MachineState. Each service call acts on the stored step and returns 0 to be called
 * again, 1 when finished or -1 on failure. Steps with rules of their own are cases here; the
 * others go to the shared card machines, which learn this module's step numbers from the tables
 * near the top. InitDeviceSetupFSM must run before a page's setup and start page, and InitAbortFSM
 * or InitEndJobFSM before ServiceAbortFSM.
 */
#include "plugins/devices/cutwater/cutwater_machines.h"

#include <algorithm>
#include <string>

#include "devaccess/output_driver.h"
#include "platform/ini.h"
#include "plugins/devices/cutwater/cutwater_types.h"
#include "plugins/framework/card_abort_machine.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"

namespace vq::cutwater {

using namespace vq::plugin;

namespace {

// The poll and error steps have the same order in all three enums: poll, get, write and read
// error, done, device error, as 32-37 here, 19-24 and 4-9 below. The spec builders are given only
// the poll step, so keep each group together and in this order.
enum SetupStep {
    SDS_GET_TYPE = 2,
    SDS_FIRMWARE = 3,
    SDS_GET_SOFTWARE = 10,
    SDS_SOFTWARE = 11,
    SDS_GET_HARDWARE = 12,
    SDS_HARDWARE = 13,
    SDS_ONLINE = 17,
    SDS_START_PAGE = 18,
    SDS_CLEAR_ERROR = 19,
    SDS_REVERSE_VIDEO = 20,
    SDS_JOB_NAME = 21,
    SDS_GET_FOOTAGE = 22,
    SDS_FOOTAGE = 23,
    SDS_PUNCHES = 24,
    SDS_EXPOSURE = 25,
    SDS_RESOLUTION = 26,
    SDS_TRAY = 27,
    SDS_POLL = 32,
    SDS_GET_ERROR = 33,
    SDS_WRITE_ERROR = 34,
    SDS_READ_ERROR = 35,
    SDS_READY = 36,
    SDS_DEVICE_ERROR = 37,
    SDS_STOPPED = 38,
};

enum StartStep {
    SSP_SETTLE = 1,
    SSP_WAIT = 2,
    SSP_X_MARGINS = 3,
    SSP_Y_MARGINS = 4,
    SSP_DIMENSIONS = 5,
    SSP_GET_PAGE_FOOTAGE = 6,
    SSP_PAGE_FOOTAGE = 7,
    SSP_END_PAGE = 8,
    SSP_COMPLETE = 9,
    SSP_FEED_ONLINE = 10,
    SSP_FEED_STATUS = 11,
    SSP_CUT = 12,
    SSP_GET_FOOTAGE = 13,
    SSP_FOOTAGE = 14,
    SSP_END_JOB = 15,
    SSP_FINISHED = 16,
    SSP_ADVANCE_LENGTH = 17,
    SSP_ADVANCE = 18,
    SSP_POLL = 19,
    SSP_GET_ERROR = 20,
    SSP_WRITE_ERROR = 21,
    SSP_READ_ERROR = 22,
    SSP_DONE = 23,
    SSP_DEVICE_ERROR = 24,
};

enum AbortStep {
    SAP_ABORT = 1,
    SAP_END_JOB = 2,
    SAP_DELAY = 3,
    SAP_POLL = 4,
    SAP_GET_ERROR = 5,
    SAP_WRITE_ERROR = 6,
    SAP_READ_ERROR = 7,
    SAP_DONE = 8,
    SAP_DEVICE_ERROR = 9,
};

// A command the recorder does not support is logged and passed over.
const MachineSpec kSetup = [] {
    MachineSpec spec = SetupMachineSpec(SDS_POLL, false, TakeRecorderText);
    spec.badStateFormat = ">>>>>setupState = %d\r\n";
    return spec;
}();
// Hands the steps from the software query on to the shared code; at SDS_CLEAR_ERROR a case in this
// file takes over again.
const OpeningSteps kOpening = {SDS_GET_SOFTWARE, SDS_SOFTWARE,   SDS_GET_HARDWARE, SDS_HARDWARE,
                               SDS_ONLINE,       SDS_START_PAGE, SDS_CLEAR_ERROR};
const MachineSpec kStart = [] {
    MachineSpec spec = StartMachineSpec(SSP_POLL, false, SSP_DIMENSIONS, TakeRecorderText);
    spec.getErrorFormat = "ServiceStartPageFSM error;NX5Ret(0x%x)\r\n";
    return spec;
}();
// SSP_COMPLETE is listed here but handled by a case in ServiceStartPageFSM, which chooses between
// feed, cut and finish.
const ClosingSteps kClosing = {SSP_END_PAGE, SSP_COMPLETE, SSP_ADVANCE_LENGTH, SSP_ADVANCE, SSP_CUT,
                               SSP_GET_FOOTAGE, SSP_FOOTAGE, SSP_END_JOB, SSP_FINISHED};
const AbortMachine kAbort = {AbortMachineSpec(SAP_POLL, TakeRecorderText), SAP_ABORT, 0, 0, SAP_END_JOB};

constexpr uint32_t ENGINE_SMALL = 15;
constexpr uint32_t ENGINE_LARGE = 18;

int Command(PluginContext* context, int& step, const MachineSpec& spec, uint8_t status, int next)
{
    // The step is a reference into the shared state, so the move to the next step lasts until the
    // following service call.
    return CardCommand(context, Machines(), step, spec, status, next);
}

int Fail(PluginContext* context, int& step, const MachineSpec& spec, uint32_t errorClass, uint32_t number)
{
    return FailStep(context, Machines(), step, spec, errorClass, number);
}

bool IsTextClass(uint32_t errorClass)
{
    // These are error classes. They happen to equal ENGINE_SMALL and ENGINE_LARGE, which are
    // engine numbers from the type reply, so the two pairs must not be merged.
    return errorClass == 15 || errorClass == 18;
}

bool OnUsb()
{
    const FrameworkState& state = Framework();
    // The index is checked first, so a board number beyond the list counts as not USB and nothing
    // is read past the end.
    return state.board < state.boards.count && (state.boards.boards[state.board].boardWord & devaccess::BOARD_USB);
}

}  // namespace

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
    // A missing entry gives 250 ms, and values outside the range are pulled to its ends: -5
    // becomes 0 and 90000 becomes 60000.
    IniSettings().startPageSettleMs = std::clamp(
        static_cast<int32_t>(platform::get_private_profile_int("cutwater", "StartPageSettle", 250, file)), 0, 60000);
}

// Reads the reply to the device type query, so that command must have completed. It returns 2 when
// the firmware fits, otherwise it reports an error and returns -1.
int CheckFirmware(PluginContext* context, uint32_t type, bool usb)
{
    TypedResponse typed{};
    if (GetTypedResponse(&typed) != 0) {
        ReportPluginError(context, 0, 1, ORIGIN_DEVICE_SETUP);
        return -1;
    }
    // The low byte is the firmware number, the next one the target letter and the top byte the
    // engine. For example, 0x0F004D10 means firmware 16, target 'M' and engine 15, which passes
    // for a small format type.
    const auto v = static_cast<uint32_t>(typed.values[0]);
    const uint32_t target = (v >> 8) & 0xFF;
    const uint32_t engine = v >> 24;
    // Kept for SDS_PUNCHES, which compares it with the firmware that centre punching needs.
    Machines().firmware = v & 0xFF;
    const bool small = IsSmallFormat(type);
    // Target 'A' passes with any engine and format; other targets must fit the engine, the format
    // and, for the large engine, the connection.
    bool passes = target == 'A';
    if (!passes && engine == ENGINE_SMALL && small) {
        passes = target == 'M';
        if (!passes)
            DebugPrint(1, "Warning: Plugin/NX5 mismatch. Got(Target:0x%0x,Expected:0x%0x)\r\n", target, 0x4D);
    } else if (!passes && engine == ENGINE_LARGE && !small) {
        // On the large engine the letter depends on how the board is attached: 'N' over USB, 'M'
        // otherwise.
        const uint32_t expected = usb ? 'N' : 'M';
        passes = target == expected;
        if (!passes)
            DebugPrint(1, "Warning: Plugin/NX5 mismatch. Got(Target:0x%0x,Expected:0x%0x)\r\n", target, 0x4E);
    } else if (!passes && (engine == ENGINE_SMALL || engine == ENGINE_LARGE)) {
        // The engine is a known one but belongs to the other format, so no target letter other
        // than 'A' can pass.
        DebugPrint(0, "Warning: NX5 firmware is not compatible with the selected device type\r\n");
        DebugPrint(0, "         Load the correct NX5 firmware using utilities\r\n");
    } else if (!passes) {
        DebugPrint(1, "Warning: Plugin/NX5 mismatch. Got(Target:0x%0x,ET_%d)\r\n", target, static_cast<int>(engine));
    }
    if (passes)
        return 2;
    ReportPluginError(context, 0, 5, ORIGIN_DEVICE_SETUP);
    return -1;
}

// Called through the machine specs once the recorder's error has been read. Errors outside the two
// text classes leave reportedText untouched.
void TakeRecorderText(CardMachine& m)
{
    if (!IsTextClass(m.deviceErrorClass))
        return;
    const std::string& text = m.deviceErrorText;
    DebugPrint(2, "Recorder error %u/%u: %s\r\n", m.deviceErrorClass, m.deviceErrorNumber, text.c_str());
    // Drops a three-character mark that opens with a bracket: "[S]Jam" is reported as "Jam". The
    // min keeps substr within a text shorter than three characters, which becomes empty.
    // deviceErrorText keeps its mark, because ErrorStatus looks for the warning prefix there.
    m.reportedText = !text.empty() && text[0] == '[' ? text.substr(std::min<size_t>(3, text.size())) : text;
}

uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    // For these classes the number and origin play no part. The answer depends on the text stored
    // last, so the text must be in place before the status is asked for.
    if (IsTextClass(errorClass))
        return Machines().deviceErrorText.starts_with(WARNING_PREFIX) ? STATUS_WARNING : STATUS_SEVERE;
    // Only a starting page waits on 5/4; setup and abort go on with a warning.
    if (errorClass == 5 && number == 4)
        return origin == ORIGIN_START_PAGE ? STATUS_WAIT : STATUS_WARNING;
    // The same error on a starting page falls through to severe.
    if ((origin == ORIGIN_DEVICE_SETUP || origin == ORIGIN_ABORT) && errorClass == 2 && number == 128)
        return STATUS_WARNING;
    return STATUS_SEVERE;
}

int InitDeviceSetupFSM(PluginContext*)
{
    // Prepares both page machines at once. SSP_FEED_ONLINE is a second way into the start page
    // machine, as no case below steps to it.
    InitCardPage(Machines(), SDS_GET_TYPE, SSP_SETTLE, SSP_FEED_ONLINE);
    return 0;
}

int ServiceDeviceSetupFSM(PluginContext* context)
{
    MachineState& m = Machines();
    const PageRecord& page = Framework().page;
    int& step = m.setupStep;
    const CutwaterSettings s = PageSettings();
    const uint32_t type = SelectedTypeIndex();
    switch (step) {
    case SDS_GET_TYPE:
        return Command(context, step, kSetup, GetCardDeviceType(), SDS_FIRMWARE);
    case SDS_FIRMWARE:
        // Any result but 2 ends the setup. The step is parked at SDS_STOPPED so that a later call
        // does not read the reply again.
        if (CheckFirmware(context, type, OnUsb()) != 2) {
            step = SDS_STOPPED;
            return -1;
        }
        step = SDS_GET_SOFTWARE;
        return 0;
    case SDS_CLEAR_ERROR:
        return Command(context, step, kSetup, ClearCardError(), SDS_REVERSE_VIDEO);
    case SDS_REVERSE_VIDEO:
        return Command(context, step, kSetup, SetReverseVideo(page.ImageNegate != 0), SDS_JOB_NAME);
    case SDS_JOB_NAME:
        // Small formats jump from the job name straight to the exposure and so send neither the
        // footage query nor the punches.
        return Command(context, step, kSetup, SendJobName(PageJobName(page)),
                       IsSmallFormat(type) ? SDS_EXPOSURE : SDS_GET_FOOTAGE);
    case SDS_GET_FOOTAGE:
        return Command(context, step, kSetup, GetFootage(), SDS_FOOTAGE);
    case SDS_FOOTAGE:
        HandleFootageReply(m, !IsSmallFormat(type));
        step = SDS_PUNCHES;
        return 0;
    case SDS_PUNCHES: {
        const bool centre = s.OpegbPunchCenterEnable != 0;
        // With punching off the command still goes out, with four zeros, and does not just drop
        // out of the sequence.
        if (!s.OpegbPunchEnable)
            return Command(context, step, kSetup, DoPunches(0, 0, 0, 0), SDS_EXPOSURE);
        // Centre punching needs a minimum firmware; an older one fails the setup with error 0/6
        // before any punch command is sent.
        if (centre && m.firmware < CENTRE_PUNCH_FIRMWARE)
            return Fail(context, step, kSetup, 0, 6);
        // The first argument packs the side above the system number: side 1 with system 3 gives
        // 0x103. The two positions are sent as 0 unless centre punching is on.
        return Command(context, step, kSetup,
                       DoPunches(PunchSideIndex(s) << 8 | PunchSystemNumber(s), s.OpegminFilmFeed,
                                 centre ? s.OpegfsPunchPosition : 0, centre ? s.OpegssPunchPosition : 0),
                       SDS_EXPOSURE);
    }
    case SDS_EXPOSURE:
        // Small formats take the exposure from the page, the others take the spinner speed from
        // the settings.
        return Command(context, step, kSetup, SetExposure(IsSmallFormat(type) ? page.Exposure : s.OpegspinnerSpeed, 0),
                       SDS_RESOLUTION);
    case SDS_RESOLUTION:
        // Types without cassettes have no tray to select and are ready after this command.
        return Command(context, step, kSetup, SetResolution(page.XResolution, page.YResolution),
                       HasCassettes(type) ? SDS_TRAY : SDS_READY);
    case SDS_TRAY:
        return Command(context, step, kSetup, SelectTray(CassetteTray(s)), SDS_READY);
    default:
        return CardSetupStep(context, m, step, kSetup, kOpening, FieldText(s.VovaMuxString));
    }
}

int ServiceStartPageFSM(PluginContext* context, void* pageParams)
{
    MachineState& m = Machines();
    const PageRecord& page = Framework().page;
    const auto* params = static_cast<const devaccess::PageImageParams*>(pageParams);
    const bool small = IsSmallFormat(SelectedTypeIndex());
    int& step = m.startStep;
    switch (step) {
    case SSP_SETTLE:
    case SSP_WAIT:
        // Both steps share one call, since the settle and the wait after it are a single pause
        // before the margins.
        return StartPageSettle(m, step, SSP_SETTLE, IniSettings().startPageSettleMs, SSP_X_MARGINS);
    case SSP_X_MARGINS:
        // Without page parameters the margins, and later the dimensions, are sent as zeros.
        return Command(context, step, kStart, SetXMargins(params ? params->lm : 0, params ? params->rm : 0),
                       SSP_Y_MARGINS);
    case SSP_Y_MARGINS:
        return Command(context, step, kStart, SetYMargins(params ? params->tm : 0, params ? params->bm : 0),
                       SSP_DIMENSIONS);
    case SSP_DIMENSIONS:
        // Only the larger formats read the footage again before the page ends.
        return Command(context, step, kStart, SetPageDimensions(params ? params->pw : 0, params ? params->ph : 0),
                       small ? SSP_END_PAGE : SSP_GET_PAGE_FOOTAGE);
    case SSP_GET_PAGE_FOOTAGE:
        return Command(context, step, kStart, GetFootage(), SSP_PAGE_FOOTAGE);
    case SSP_PAGE_FOOTAGE:
        HandleFootageReply(m, true);
        step = SSP_END_PAGE;
        return 0;
    case SSP_COMPLETE:
        // Every page ends on the recorder before its feeds and its cut.
        DebugPrint(3, "Imaging COMPLETE\r\n");
        // A feed goes first, and CutAfterPage is looked at here only when there is none. A page
        // with neither feed nor cut is finished at once.
        if (HasFeed(page)) {
            DebugPrint(3, "Advancing: Pre:%d, Post:%d\r\n", page.PrePageFeed, page.PostPageFeed);
            step = SSP_ADVANCE_LENGTH;
        } else {
            step = page.CutAfterPage ? SSP_CUT : SSP_FINISHED;
        }
        return 0;
    case SSP_FEED_ONLINE:
        return Command(context, step, kStart, IsDeviceOnline(), SSP_FEED_STATUS);
    case SSP_FEED_STATUS:
        // On this path a missing feed always leads to the cut, whatever CutAfterPage says.
        return Command(context, step, kStart, CheckStat(), HasFeed(page) ? SSP_ADVANCE_LENGTH : SSP_CUT);
    case SSP_FINISHED:
        return 1;
    default:
        // Takes the end of page, the advance, the cut and the error steps; the last argument is
        // false for small formats.
        return CardStartStep(context, m, step, kStart, kClosing, !small);
    }
}

void InitAbortFSM()
{
    InitCardAbort(Machines(), kAbort);
}

void InitEndJobFSM(PluginContext*)
{
    // Uses the same table and step variable as the abort, so starting one replaces the progress of
    // the other.
    InitCardEndJob(Machines(), kAbort);
}

int ServiceAbortFSM(PluginContext* context)
{
    MachineState& m = Machines();
    int& step = m.abortStep;
    // Counted in seconds and held to 0-120 below: 5 waits 5000 ms, and 200 waits 120000 ms.
    const int32_t delay = PageSettings().OpegdelayBetweenJobs;
    if (step == SAP_DELAY) {
        // Waited through the idle calls, one look each: the recorder is given the time
        // after the job without holding the plug-in.
        if (NowMs() - m.jobEndMs < static_cast<uint64_t>(std::clamp(delay, 0, 120)) * 1000)
            return 0;
        step = SAP_DONE;
        return 0;
    }
    // Stamped before the end of job command is handled, and again on each call that finds the
    // machine at this step, so the delay runs from the last of them.
    if (step == SAP_END_JOB)
        m.jobEndMs = NowMs();
    // A delay of 0 or less leaves SAP_DELAY out and goes straight to done.
    return ServiceCardAbort(context, m, kAbort, delay > 0 ? SAP_DELAY : SAP_DONE);
}

}  // namespace vq::cutwater
