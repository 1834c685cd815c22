/*
 * Takes a page through the recorder's card as step machines: each service call handles the one
 * step held in the shared MarramState, stores the step to follow and returns, so nothing here
 * blocks. InitDeviceSetupFSM arms the steps, the set-up machine checks the card, waits and sends
 * the page's settings, and the start page machine sends margins and size, ends the page, then
 * feeds and cuts. Steps without a case here go to the framework's common step functions. The
 * pending spindle ties the parts together: error grading sets it, a repeated set-up selects it,
 * and the end of the page makes it current.
 */
#include "plugins/devices/marram/marram_machines.h"

#include <string>

#include "devaccess/output_driver.h"
#include "platform/ini.h"
#include "plugins/devices/marram/marram_settings.h"
#include "plugins/devices/marram/marram_types.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"

namespace vq::marram {

using namespace vq::plugin;

namespace {

// The values do not give the running order; each case names its successor. After the name is asked
// for, for example, the path is 12, 15, then 16 or straight to 13, 14 and 17. Command() can print
// these numbers in the log, so renumbering changes what the log says.
enum SetupStep {
    SDS_GET_TYPE = 2,
    SDS_CHECK_TYPE = 3,
    SDS_START_WAIT = 5,
    SDS_WAIT = 6,
    SDS_ONLINE = 8,
    SDS_START_PAGE = 10,
    SDS_CLEAR_ERROR = 11,
    SDS_GET_NAME = 12,
    SDS_CHECK_STATUS = 13,
    SDS_STATUS_REPLY = 14,
    SDS_NAME = 15,
    SDS_SPINDLE = 16,
    SDS_REVERSE_VIDEO = 17,
    SDS_WRONG_READING = 18,
    SDS_PUNCHES = 19,
    SDS_RESOLUTION = 20,
    SDS_JOB_NAME = 21,
    SDS_GET_FOOTAGE = 22,
    SDS_FOOTAGE = 23,
    SDS_EXPOSURE = 24,
    SDS_SINGLE_BEAM = 25,
    SDS_POLL = 26,
    SDS_READY = 30,
};

// InitPage is given two ways into this machine: SSP_SETTLE as the start step and SSP_FEED_ONLINE
// as the feed step. Both paths can meet again at the advance and cut steps.
enum StartStep {
    SSP_SETTLE = 1,
    SSP_WAIT = 2,
    SSP_X_MARGINS = 3,
    SSP_Y_MARGINS = 4,
    SSP_DIMENSIONS = 5,
    SSP_END_PAGE = 6,
    SSP_COMPLETE = 7,
    SSP_FEED_ONLINE = 8,
    SSP_FEED_STATUS = 9,
    SSP_CUT = 10,
    SSP_GET_FOOTAGE = 11,
    SSP_FOOTAGE = 12,
    SSP_END_JOB = 13,
    SSP_FINISHED = 14,
    SSP_ADVANCE_LENGTH = 15,
    SSP_ADVANCE = 16,
    SSP_POLL = 17,
    SSP_DONE = 21,
};

enum AbortStep {
    SAP_ABORT = 1,
    SAP_GET_FOOTAGE = 2,
    SAP_FOOTAGE = 3,
    SAP_END_JOB = 4,
    SAP_POLL = 5,
};

constexpr uint64_t START_PAGE_SETTLE_MS = 250;

// A command the recorder does not support is passed over.
const MachineSpec kSetup = SetupMachineSpec(SDS_POLL, false);
const MachineSpec kStart = StartMachineSpec(SSP_POLL, false, SSP_DIMENSIONS);
// Filled by position, so the order must follow the fields of ClosingSteps and not the step
// numbers: SSP_ADVANCE_LENGTH (15) stands before SSP_CUT (10).
const ClosingSteps kClosing = {SSP_END_PAGE,    SSP_COMPLETE, SSP_ADVANCE_LENGTH, SSP_ADVANCE, SSP_CUT,
                               SSP_GET_FOOTAGE, SSP_FOOTAGE,  SSP_END_JOB,        SSP_FINISHED};

// Takes the framework's abort spec and changes only its log format. The format has a single
// hexadecimal conversion, so a new text must keep to that one argument.
MachineSpec AbortSpec()
{
    MachineSpec spec = AbortMachineSpec(SAP_POLL);
    spec.getErrorFormat = "ServiceAbortPageFSM error; NX5Ret(0x%x)\r\n";
    return spec;
}

const AbortMachine kAbort = {AbortSpec(), SAP_ABORT, SAP_GET_FOOTAGE, SAP_FOOTAGE, SAP_END_JOB};

// The card call is made while the `status` argument is evaluated, so the command has already been
// issued when this function starts. What remains is to judge the result and pass on `next` as the
// step to follow.
int Command(PluginContext* context, int& step, const MachineSpec& spec, uint8_t status, int next)
{
    // Logged before CardCommand, which takes `step` by reference and may change it; afterwards the
    // message could name the wrong state.
    if (status == CARD_NOT_SUPPORTED && spec.origin == ORIGIN_START_PAGE)
        DebugPrint(2, "Attempt to run an unsuppported NX5 command in state %d\r\n", step);
    return CardCommand(context, Machines(), step, spec, status, next);
}

// Everything except SPINDLE_B gives 'A', even SPINDLE_NONE, so callers must rule out "none" first.
char SpindleLetter(int spindle)
{
    return spindle == SPINDLE_B ? 'B' : 'A';
}

// Selects `spindle` and goes on to Check status.
int Select(PluginContext* context, int& step, int spindle)
{
    return Command(context, step, kSetup, SelectSpindle(SpindleLetter(spindle)), SDS_CHECK_STATUS);
}

// Every branch leads on to SDS_CHECK_STATUS, either as the step after a select command or directly
// at the end when no command was sent.
int SelectSpindleStep(PluginContext* context, int& step, const MarramSettings& s)
{
    MarramState& m = Machines();
    const int32_t cassette = Framework().page.MediaSelect;
    DebugPrint(4, "The cassette is: %d\r\n", cassette);
    switch (SpindleModeOf(s)) {
    case SpindleMode::FlipFlop:
        // The pending spindle is left set after the selection. If this spindle also runs out,
        // NoMediaStatus sees from it that the switch was already tried; SSP_END_PAGE clears it
        // once the page gets there.
        if (m.pendingSpindle != SPINDLE_NONE) {
            DebugPrint(2, "Changing to Spindle %c because of Out-of-film\r\n", SpindleLetter(m.pendingSpindle));
            return Select(context, step, m.pendingSpindle);
        }
        break;
    case SpindleMode::PageSetup:
        // The spindle comes from the page's cassette number alone, not from the pending one: 1
        // selects A and 2 selects B.
        if (cassette == 1 || cassette == 2) {
            const int spindle = cassette == 1 ? SPINDLE_A : SPINDLE_B;
            DebugPrint(2, "Selecting Spindle %c because Cassette # is %d\r\n", SpindleLetter(spindle), cassette);
            return Select(context, step, spindle);
        }
        DebugPrint(2, "Not issuing SelectSpindle for cassette %d\r\n", cassette);
        break;
    case SpindleMode::SpindleA:
    case SpindleMode::SpindleB: {
        const int spindle = SpindleModeOf(s) == SpindleMode::SpindleA ? SPINDLE_A : SPINDLE_B;
        DebugPrint(2, "Selecting Spindle %c because it's hard selected\r\n", SpindleLetter(spindle));
        return Select(context, step, spindle);
    }
    case SpindleMode::Disabled:
        DebugPrint(2, "Spindle selection disabled, no action\r\n");
        break;
    }
    step = SDS_CHECK_STATUS;
    return 0;
}

int PunchStep(PluginContext* context, int& step, const MarramSettings& s)
{
    // With punch control off no punch command goes out at all, which differs from sending one with
    // all punches at zero.
    if (!s.VovaPunchControl) {
        step = SDS_RESOLUTION;
        return 0;
    }
    int32_t side = 0;
    int32_t profile = 0;
    // Side punch and profile stay 0 for recorders outside this family, whatever the settings hold,
    // while head and tail punch are sent for all types.
    if (IsPunchProfileFamily(SelectedTypeIndex())) {
        side = s.VovaSidePunch;
        profile = PunchProfilePosition(FieldText(s.VovaPunchProfileSelection));
    }
    return Command(context, step, kSetup, DoPunches(s.VovaHeadPunch, s.VovaTailPunch, side, profile),
                   SDS_RESOLUTION);
}

}  // namespace

const AbortMachine& AbortSteps()
{
    return kAbort;
}

// A single instance, built on first use, is shared by set-up, start page, abort and the error
// rules, so the plug-in can follow only one page's steps at a time.
MarramState& Machines()
{
    static MarramState state;
    return state;
}

ModuleSettings& IniSettings()
{
    static ModuleSettings settings;
    return settings;
}

void ReadModuleSettings(const std::filesystem::path& file)
{
    // A missing entry reads as 0 and so falls back to the default, like any value outside 1 to
    // 29999. With 500 the wait is half a second; 0 or 30000 gives 2000 ms, so the wait cannot be
    // switched off here.
    const auto wait = static_cast<int32_t>(platform::get_private_profile_int("General", "marram Wait", 0, file));
    IniSettings().waitMs = wait > 0 && wait < 30000 ? wait : DEFAULT_WAIT_MS;
    DebugPrint(1, " marram Wait : %d\r\n", IniSettings().waitMs);
}

int CheckNX5VersionReply(PluginContext* context)
{
    uint32_t v = 0;
    if (!DeviceTypeReply(context, &v))
        return -1;
    // The target is the second lowest byte of the reply: 0x4100 gives 0x41, which is 'A'.
    const uint32_t target = (v >> 8) & 0xFF;
    // 'A' is accepted for every type, before the selected type is even looked at.
    if (target == 'A')
        return 2;
    const uint32_t type = SelectedTypeIndex();
    // An index beyond the table is logged but accepted, and returning here keeps it from reaching
    // AcceptedTargets.
    if (type >= MARRAM_TYPE_COUNT) {
        DebugPrint(1, "Error: Unknown DevType in CheckNX5VersionReply(). %d\r\n", static_cast<int>(type));
        return 2;
    }
    // A zero byte counts as a mismatch without searching the accepted letters.
    if (target != 0 && AcceptedTargets(type).find(static_cast<char>(target)) != std::string_view::npos)
        return 2;
    DebugPrint(1, "Warning: DevType/QuickLogic mismatch. Got(0x%0x)\r\n", target);
    ReportPluginError(context, 0, 7, ORIGIN_DEVICE_SETUP);
    return -1;
}

void CheckDeviceName(std::string_view recorderName, const char* typeName, NameCheck check)
{
    // The copy guarantees a terminating zero for the %s conversions, which a string_view does not.
    const std::string engine(recorderName);
    DebugPrint(3, "Does DevType(%s) match (%s)???\r\n", engine.c_str(), typeName);
    if (check == NameCheck::None)
        return;
    if (check == NameCheck::Unsupported) {
        DebugPrint(2, ">>Warning -- Possibly unsupported device type:\r\n");
        DebugPrint(2, "\tEngine(%s) v. Rip config(%s)\r\n", engine.c_str(), typeName);
        return;
    }
    // The recorder's name has to occur inside the type's name, not the other way round, and case
    // matters. A shortened name matches, a name with extra characters does not, and an empty name
    // matches every type.
    if (std::string_view(typeName).find(recorderName) != std::string_view::npos) {
        DebugPrint(3, "Device type names match\r\n");
        return;
    }
    DebugPrint(1, ">>Warning -- Possible device type mismatch:\r\n");
    DebugPrint(1, "\tEngine(%s) v. Rip config(%s)\r\n", engine.c_str(), typeName);
}

void CheckDeviceName(std::string_view recorderName)
{
    const uint32_t type = SelectedTypeIndex();
    CheckDeviceName(recorderName, TypeName(type), type == TYPE_BLOCKBUSTER ? NameCheck::Unsupported : NameCheck::Match);
}

void InitPage(CardMachine& m, int setupStep, int startStep, int feedStep)
{
    const PageRecord& page = Framework().page;
    InitCardPage(m, setupStep, startStep, feedStep);
    // A page with an image needs no message; the lines below are for pages that only feed or do
    // nothing.
    if (page.ImageHeight > 0)
        return;
    if (HasFeed(page))
        DebugPrint(2, "Prepare to issue an advance of \"%d\" lines\r\n", page.PrePageFeed + page.PostPageFeed);
    else
        DebugPrint(2, ">>Warning -- Zero length feed attempted\r\n");
}

int InitDeviceSetupFSM(PluginContext*)
{
    MarramState& m = Machines();
    InitPage(m, SDS_GET_TYPE, SSP_SETTLE, SSP_FEED_ONLINE);
    // A page without an image never reaches the margins, so a flag left over from an unfinished
    // page would make waiting-state errors severe. For a page with an image the flag is left as it
    // is. The pending spindle is not reset either, because a set-up repeated after "No media"
    // depends on it.
    if (Framework().page.ImageHeight <= 0)
        m.imaging = false;
    return 0;
}

int ServiceDeviceSetupFSM(PluginContext* context)
{
    MarramState& m = Machines();
    const PageRecord& page = Framework().page;
    const uint32_t type = SelectedTypeIndex();
    // A reference into the shared state, so assigning to `step` is what moves the machine on for
    // the next call.
    int& step = m.setupStep;
    const MarramSettings s = PageSettings();
    switch (step) {
    case SDS_GET_TYPE:
        return Command(context, step, kSetup, GetCardDeviceType(), SDS_CHECK_TYPE);
    case SDS_CHECK_TYPE:
        // 2 is the only accepting answer. The check has reported the failure itself, so only the
        // step and the return value are set here.
        if (CheckNX5VersionReply(context) != 2) {
            step = kSetup.failedStep;
            return -1;
        }
        step = SDS_START_WAIT;
        return 0;
    case SDS_START_WAIT:
        DebugPrint(3, "  Start marram wait!\r\n");
        m.waitStartMs = NowMs();
        step = SDS_WAIT;
        return 0;
    case SDS_WAIT:
        // Returning 0 with the step unchanged makes the next call look at the clock again. With a
        // wait of 2000 ms begun at 10000, the machine moves on at 12001.
        if (NowMs() - m.waitStartMs <= static_cast<uint64_t>(IniSettings().waitMs))
            return 0;
        // Whole seconds only: a wait of 2500 ms is logged as 2, one of 500 ms as 0.
        DebugPrint(3, "  marram wait cleared in %d seconds\r\n", IniSettings().waitMs / 1000);
        // A set-up restarted for the other spindle goes straight on.
        step = m.pendingSpindle != SPINDLE_NONE ? SDS_START_PAGE : SDS_ONLINE;
        return 0;
    case SDS_ONLINE:
        return Command(context, step, kSetup, IsDeviceOnline(), SDS_START_PAGE);
    case SDS_START_PAGE: {
        // A mux string from the settings is sent in place of the plain start page command, never
        // in addition to it.
        const std::string_view mux = FieldText(s.VovaMuxString);
        return Command(context, step, kSetup, mux.empty() ? SendStartPage() : SendMuxString(std::string(mux)),
                       SDS_CLEAR_ERROR);
    }
    case SDS_CLEAR_ERROR:
        return Command(context, step, kSetup, ClearCardError(), SDS_GET_NAME);
    case SDS_GET_NAME:
        return Command(context, step, kSetup, GetDeviceName(), SDS_NAME);
    case SDS_NAME: {
        // One byte more than the longest response leaves room for the terminating zero.
        char name[CARD_RESPONSE_MAX + 1];
        CopyResponseText(name, sizeof name);
        CheckDeviceName(name);
        // The name check only logs, so set-up goes on whatever the recorder is called. Recorders
        // outside the spindle family skip the selection.
        step = IsSpindleFamily(type) ? SDS_SPINDLE : SDS_CHECK_STATUS;
        return 0;
    }
    case SDS_SPINDLE:
        return SelectSpindleStep(context, step, s);
    case SDS_CHECK_STATUS:
        return Command(context, step, kSetup, CheckStat(), SDS_STATUS_REPLY);
    case SDS_STATUS_REPLY: {
        // Zeroed so that the log line below prints defined values even if no typed response could
        // be read.
        TypedResponse typed{};
        const bool typedOk = GetTypedResponse(&typed) == 0;
        DebugPrint(4, "Got response packet(%d), %d,%d,%d,%d\r\n", typed.type, typed.values[0], typed.values[1],
                   typed.values[2], typed.values[3]);
        // Only a response that was read and has a nonzero first value leads to the error step; a
        // failed read is treated like a clear status.
        step = typedOk && typed.values[0] != 0 ? kSetup.getErrorStep : SDS_REVERSE_VIDEO;
        return 0;
    }
    case SDS_REVERSE_VIDEO:
        return Command(context, step, kSetup, SetReverseVideo(page.ImageNegate != 0),
                       TakesWrongReading(type) ? SDS_WRONG_READING : SDS_PUNCHES);
    case SDS_WRONG_READING:
        return Command(context, step, kSetup, SetWrongReading(s.VovaWrongReading != 0), SDS_PUNCHES);
    case SDS_PUNCHES:
        return PunchStep(context, step, s);
    case SDS_RESOLUTION:
        return Command(context, step, kSetup, SetResolution(page.XResolution, page.YResolution), SDS_JOB_NAME);
    case SDS_JOB_NAME:
        return Command(context, step, kSetup, SendJobName(PageJobName(page)), SDS_GET_FOOTAGE);
    case SDS_GET_FOOTAGE:
        return Command(context, step, kSetup, GetFootage(), SDS_FOOTAGE);
    case SDS_FOOTAGE:
        HandleFootageReply(m);
        step = SDS_EXPOSURE;
        return 0;
    case SDS_EXPOSURE: {
        // Worked out first because both ways out of this step need it: an exposure of 0 sends no
        // command and moves on at once.
        const int next = IsSingleBeamFamily(type) ? SDS_SINGLE_BEAM : SDS_READY;
        if (page.Exposure == 0) {
            step = next;
            return 0;
        }
        return Command(context, step, kSetup, SetExposure(page.Exposure, 0), next);
    }
    case SDS_SINGLE_BEAM: {
        // The setting shows only in the last byte, 1 for single-beam mode on and 2 for off.
        const uint8_t record[] = {1, 1, 3, static_cast<uint8_t>(s.VovaSingleBeamMode ? 1 : 2)};
        return Command(context, step, kSetup, SendEngineCommand(record), SDS_READY);
    }
    default:
        // Takes the steps that have no case above, such as SDS_POLL and SDS_READY.
        return CardTailStep(context, m, step, kSetup);
    }
}

int ServiceStartPageFSM(PluginContext* context, void* pageParams)
{
    MarramState& m = Machines();
    const PageRecord& page = Framework().page;
    // May be null; the margin and dimension steps then send zeros.
    const auto* params = static_cast<const devaccess::PageImageParams*>(pageParams);
    int& step = m.startStep;
    switch (step) {
    case SSP_SETTLE:
    case SSP_WAIT: {
        const int result = StartPageSettle(m, step, SSP_SETTLE, START_PAGE_SETTLE_MS, SSP_X_MARGINS);
        // StartPageSettle moves `step` through the reference, so the new value shows that the
        // settling time is over. From here until SSP_COMPLETE the waiting states count as severe.
        if (step == SSP_X_MARGINS)
            m.imaging = true;
        return result;
    }
    case SSP_X_MARGINS:
        return Command(context, step, kStart, SetXMargins(params ? params->lm : 0, params ? params->rm : 0),
                       SSP_Y_MARGINS);
    case SSP_Y_MARGINS:
        return Command(context, step, kStart, SetYMargins(params ? params->tm : 0, params ? params->bm : 0),
                       SSP_DIMENSIONS);
    case SSP_DIMENSIONS:
        return Command(context, step, kStart, SetPageDimensions(params ? params->pw : 0, params ? params->ph : 0),
                       SSP_END_PAGE);
    case SSP_END_PAGE:
        // Until the page can be ended the step stays put, and the next call asks again.
        if (!EndPageReady(context, m))
            return 0;
        // The spindle the page went to is the one in use from now on.
        if (m.pendingSpindle != SPINDLE_NONE) {
            // With A current and B pending, B becomes current and nothing is pending, so the next
            // "No media" in flip-flop mode turns to A.
            m.currentSpindle = m.pendingSpindle;
            m.pendingSpindle = SPINDLE_NONE;
        }
        return CardEndPage(context, m, step, kStart, SSP_COMPLETE);
    case SSP_COMPLETE:
        DebugPrint(3, "Imaging COMPLETE\r\n");
        m.imaging = false;
        // A feed comes first if the page has one. Without a feed the page is cut only when it asks
        // for it, otherwise the machine is done.
        if (HasFeed(page)) {
            DebugPrint(3, "Advancing: Pre:%d, Post:%d\r\n", page.PrePageFeed, page.PostPageFeed);
            step = SSP_ADVANCE_LENGTH;
        } else {
            step = page.CutAfterPage ? SSP_CUT : SSP_DONE;
        }
        return 0;
    case SSP_FEED_ONLINE:
        return Command(context, step, kStart, IsDeviceOnline(), SSP_FEED_STATUS);
    case SSP_FEED_STATUS:
        // The path for feed pages: without a feed it goes to the cut step, and CutAfterPage is not
        // consulted here.
        return Command(context, step, kStart, CheckStat(), HasFeed(page) ? SSP_ADVANCE_LENGTH : SSP_CUT);
    case SSP_FINISHED:
        step = SSP_DONE;
        return 0;
    default:
        // Advance, cut, footage and end-of-job steps are run by the framework, which learns from
        // kClosing which of this machine's numbers stands for which step.
        return CardStartStep(context, m, step, kStart, kClosing);
    }
}

// Abort and end of job share one machine and one description, kAbort. This function and
// InitEndJobFSM arm it differently, and ServiceAbortFSM then steps it whichever of them was
// called.
void InitAbortFSM()
{
    InitCardAbort(Machines(), kAbort);
}

void InitEndJobFSM(PluginContext*)
{
    InitCardEndJob(Machines(), kAbort);
}

int ServiceAbortFSM(PluginContext* context)
{
    return ServiceCardAbort(context, Machines(), kAbort);
}

}  // namespace vq::marram
