/*
 * Drives a page on the recorder through the card, one step per call. The setup machine checks the
 * target, opens the recorder and sends modes, resolution and job name; the start page machine
 * sends margins and size, then closes the page with any feed or cut; a third machine serves both
 * abort and end of job. All keep their state in the one CardMachine of Machines(), which
 * InitDeviceSetupFSM prepares before a page's first setup step. A step typically sends one command
 * and names its successor, and steps without a case here go to the framework's shared card steps.
 */
#include "plugins/devices/gunwale/gunwale_machines.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "devaccess/output_driver.h"
#include "platform/ini.h"
#include "plugins/devices/gunwale/gunwale_errors.h"
#include "plugins/framework/card_abort_machine.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"

namespace vq::gunwale {

using namespace vq::plugin;

namespace {

// Values of setupStep. The cases of ServiceDeviceSetupFSM set the order of the run, not the
// numbers; a step without a case there is left to CardSetupStep.
enum SetupStep {
    SDS_REPORT_WRITE_AT_START = 1,
    SDS_GET_TYPE = 2,
    SDS_CHECK_TYPE = 3,
    SDS_GET_SOFTWARE = 5,
    SDS_SOFTWARE = 6,
    SDS_GET_HARDWARE = 7,
    SDS_HARDWARE = 8,
    SDS_ABORT = 11,
    SDS_ONLINE = 12,
    SDS_START_PAGE = 13,
    SDS_CLEAR_ERROR = 14,
    SDS_CHECK_STATUS = 15,
    SDS_BURNOUT_MODE = 16,
    SDS_BURNOUT = 17,
    SDS_REVERSE_VIDEO = 18,
    SDS_DISCHARGE = 19,
    SDS_HEAD_PUNCH = 20,
    SDS_TAIL_PUNCH = 21,
    SDS_RESOLUTION = 22,
    SDS_GET_FOOTAGE = 24,
    SDS_FOOTAGE = 28,
    SDS_JOB_NAME = 30,
    SDS_POLL = 31,
    SDS_GET_ERROR = 32,
    SDS_WRITE_ERROR = 33,
    SDS_READ_ERROR = 34,
    SDS_READY = 35,
    SDS_DEVICE_ERROR = 36,
    SDS_STOPPED = 37,
};

// Values of startStep. ServiceStartPageFSM handles the steps up to the footage reply, the
// completion and the feed entry; the others fall to CardStartStep.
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
    SSP_CUT = 12,
    SSP_GET_FOOTAGE = 13,
    SSP_FOOTAGE = 14,
    SSP_END_JOB = 15,
    SSP_ADVANCE_LENGTH = 16,
    SSP_ADVANCE = 17,
    SSP_POLL = 18,
    SSP_GET_ERROR = 19,
    SSP_WRITE_ERROR = 20,
    SSP_READ_ERROR = 21,
    SSP_DONE = 22,
    SSP_DEVICE_ERROR = 23,
};

enum AbortStep {
    SAP_ABORT = 1,
    SAP_END_JOB = 2,
    SAP_POLL = 3,
    SAP_GET_ERROR = 4,
    SAP_WRITE_ERROR = 5,
    SAP_READ_ERROR = 6,
    SAP_DONE = 7,
    SAP_DEVICE_ERROR = 8,
};

// The remapper goes into this spec and the other two, so a coded recorder error gets the same
// number whichever machine meets it.
const MachineSpec kSetup = SetupMachineSpec(SDS_POLL, true, RemapRecorderError);
// The steps that CardSetupStep needs to run the opening. Its last one, SDS_CLEAR_ERROR, has a case
// here, which is where this module's own steps take over again.
const OpeningSteps kOpening = {SDS_GET_SOFTWARE, SDS_SOFTWARE,   SDS_GET_HARDWARE, SDS_HARDWARE,
                               SDS_ONLINE,       SDS_START_PAGE, SDS_CLEAR_ERROR};
const MachineSpec kStart = StartMachineSpec(SSP_POLL, true, SSP_DIMENSIONS, RemapRecorderError);
const ClosingSteps kClosing = {SSP_END_PAGE, SSP_COMPLETE, SSP_ADVANCE_LENGTH, SSP_ADVANCE, SSP_CUT,
                               SSP_GET_FOOTAGE, SSP_FOOTAGE, SSP_END_JOB, SSP_DONE};
// One machine with two entries: SAP_ABORT for an abort, SAP_END_JOB for the end of a job. The
// zeros match no AbortStep.
const AbortMachine kAbort = {AbortMachineSpec(SAP_POLL, RemapRecorderError), SAP_ABORT, 0, 0, SAP_END_JOB};

// First byte of an engine record: 18 for burn-out and punch modes, 15 for the discharge.
// RECORDER_MODES is the third byte of both kinds.
constexpr uint8_t ENGINE_MODE = 18;
constexpr uint8_t ENGINE_DISCHARGE = 15;
constexpr uint8_t RECORDER_MODES = 20;
constexpr int32_t VALUE_BYTE_MAX = 255;

int Command(PluginContext* context, int& step, const MachineSpec& spec, uint8_t status, int next)
{
    return CardCommand(context, Machines(), step, spec, status, next);
}

int Fail(PluginContext* context, int& step, const MachineSpec& spec, uint32_t errorClass, uint32_t number)
{
    return FailStep(context, Machines(), step, spec, errorClass, number);
}

// Takes the array by reference, so only a field of exactly 32 characters compiles, not a bare
// pointer.
bool UsesRecorderSetting(const char (&mode)[32])
{
    return FieldText(mode) == USE_RECORDER_SETTING;
}

// The step after the discharge: the punch commands the modes ask for, then the resolution.
int AfterDischarge(const GunwaleSettings& s)
{
    // The head punch goes first when both are wanted; SDS_HEAD_PUNCH then tests the tail mode
    // itself.
    if (!UsesRecorderSetting(s.ScreenPunchMode))
        return SDS_HEAD_PUNCH;
    if (!UsesRecorderSetting(s.ScreenTailPunchMode))
        return SDS_TAIL_PUNCH;
    return SDS_RESOLUTION;
}

// Sends a mode's engine command; a value the command cannot carry fails the page.
int SendMode(PluginContext* context, int& step, const std::vector<uint8_t>& record, int next)
{
    // ModeCommand returns an empty record for a value outside 0 to 255. The page then fails with
    // class 20 number 4, the "Bad value" row of the error table, and nothing is sent.
    if (record.empty()) {
        DebugPrint(0, "ERROR: a burn-out or punch value above %d cannot be sent\r\n", VALUE_BYTE_MAX);
        return Fail(context, step, kSetup, RECORDER_STATUS_CLASS, BAD_VALUE);
    }
    return Command(context, step, kSetup, SendEngineCommand(record.data()), next);
}

}  // namespace

// The single state shared by the setup, start page and abort machines. It outlives a page, so each
// page has to be initialised anew.
CardMachine& Machines()
{
    static CardMachine state;
    return state;
}

ModuleSettings& IniSettings()
{
    static ModuleSettings settings;
    return settings;
}

void ReadModuleSettings(const std::filesystem::path& file)
{
    // Clamped to between 0 and one minute: -5 becomes 0 and 90000 becomes 60000.
    IniSettings().startPageSettleMs = std::clamp(
        static_cast<int32_t>(platform::get_private_profile_int("gunwale", "StartPageSettle", 250, file)), 0, 60000);
}

std::vector<uint8_t> ModeCommand(uint8_t kind, uint8_t mode, int count, float first, float second)
{
    // The second byte counts the bytes after the third, and the fifth counts the mode byte plus
    // its values. Burn-out mode 35 with lengths 10.7 and 12 gives 18, 5, 20, 2, 3, 35, 10, 12; a
    // mode alone has count 1 and a second byte of 3.
    std::vector<uint8_t> record = {ENGINE_MODE, static_cast<uint8_t>(count + 2), RECORDER_MODES, kind,
                                   static_cast<uint8_t>(count), mode};
    // With any other count the two values are neither checked nor sent. The casts drop the
    // fraction before the range check, so 255.9 passes as 255 while 256 gives the empty record.
    if (count == 3) {
        const auto a = static_cast<int32_t>(first);
        const auto b = static_cast<int32_t>(second);
        if (a < 0 || a > VALUE_BYTE_MAX || b < 0 || b > VALUE_BYTE_MAX)
            return {};
        record.push_back(static_cast<uint8_t>(a));
        record.push_back(static_cast<uint8_t>(b));
    }
    return record;
}

std::vector<uint8_t> BurnoutCommand(const GunwaleSettings& s)
{
    // Any text other than the two below sends mode 0 without lengths. "Use Recorder Setting" does
    // not get this far in the setup, because SDS_BURNOUT_MODE skips the command.
    const std::string_view mode = FieldText(s.ScreenBurnoutMode);
    uint8_t value = 0;
    int count = 1;
    if (mode == "Enable with Recorder Lengths") {
        value = 3;
    } else if (mode == "Enable with RIP Lengths") {
        value = 35;
        count = 3;
    }
    DebugPrint(2, "Set burnout mode to %d with %d args\r\n", value, count);
    return ModeCommand(KIND_BURNOUT, value, count, s.ScreenbolLeadingEdge, s.ScreenbolTrailingEdge);
}

std::vector<uint8_t> PunchCommand(uint8_t kind, const char* mode, float punchMargin, float imageMargin)
{
    const std::string_view m = mode;
    // Mode 2, without margins, stands for any text other than the two below. Only the RIP margins
    // mode carries the two margins, which makes its count 3.
    uint8_t value = 2;
    int count = 1;
    if (m == "Disable Punches") {
        value = 0;
    } else if (m == "Enable with RIP Margins") {
        value = 1;
        count = 3;
    }
    DebugPrint(2, kind == KIND_HEAD_PUNCH ? "Set punch mode to %d with %d args\r\n"
                                          : "Set Tail punch mode to %d with %d args\r\n",
               value, count);
    return ModeCommand(kind, value, count, punchMargin, imageMargin);
}

uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    // Class 5 number 4 is a wait while a page starts and a warning elsewhere. Class 2 number 128
    // is a warning only in setup or abort, so the same error at page start is severe.
    if (errorClass == 5 && number == 4)
        return origin == ORIGIN_START_PAGE ? STATUS_WAIT : STATUS_WARNING;
    if ((origin == ORIGIN_DEVICE_SETUP || origin == ORIGIN_ABORT) && errorClass == 2 && number == 128)
        return STATUS_WARNING;
    return STATUS_SEVERE;
}

int InitDeviceSetupFSM(PluginContext*)
{
    // Names the first setup step and the two entries of the start page machine: SSP_SETTLE, which
    // leads on to margins and size, and SSP_FEED_ONLINE, which goes straight to feed or cut.
    InitCardPage(Machines(), SDS_GET_TYPE, SSP_SETTLE, SSP_FEED_ONLINE);
    Framework().pluginNegate = PageSettings().sdpImageNegate ? 1 : 0;
    return 0;
}

int ServiceDeviceSetupFSM(PluginContext* context)
{
    CardMachine& m = Machines();
    const PageRecord& page = Framework().page;
    // A reference into the shared state: assigning it is what moves the machine on at the next
    // call.
    int& step = m.setupStep;
    // A copy made on each call, so views taken from its fields hold only until this call returns.
    const GunwaleSettings s = PageSettings();
    switch (step) {
    case SDS_REPORT_WRITE_AT_START:
        return Fail(context, step, kSetup, 0, 2);
    case SDS_GET_TYPE:
        return Command(context, step, kSetup, GetCardDeviceType(), SDS_CHECK_TYPE);
    case SDS_CHECK_TYPE:
        // Any answer but 2 parks the machine in SDS_STOPPED and ends the setup with -1, before any
        // recorder mode is sent.
        if (CheckCardTarget(context, "AQU") != 2) {
            step = SDS_STOPPED;
            return -1;
        }
        step = SDS_GET_SOFTWARE;
        return 0;
    case SDS_ABORT:
        return Command(context, step, kSetup, CardAbort(), SDS_ONLINE);
    case SDS_CLEAR_ERROR:
        return Command(context, step, kSetup, ClearCardError(), SDS_CHECK_STATUS);
    case SDS_CHECK_STATUS:
        return Command(context, step, kSetup, CheckStat(), SDS_BURNOUT_MODE);
    case SDS_BURNOUT_MODE: {
        // Reads the reply to the CheckStat of the step before. A first value other than 0 sends
        // the machine to fetch the error before any mode is changed.
        TypedResponse typed{};
        if (GetTypedResponse(&typed) == 0 && typed.values[0] != 0) {
            DebugPrint(4, "Got response packet(%d), %d,%d,%d,%d\r\n", typed.type, typed.values[0], typed.values[1],
                       typed.values[2], typed.values[3]);
            step = SDS_GET_ERROR;
            return 0;
        }
        if (UsesRecorderSetting(s.ScreenBurnoutMode)) {
            DebugPrint(2, "Not changing burnout mode\r\n");
            step = SDS_REVERSE_VIDEO;
        } else {
            step = SDS_BURNOUT;
        }
        return 0;
    }
    case SDS_BURNOUT:
        return SendMode(context, step, BurnoutCommand(s), SDS_REVERSE_VIDEO);
    case SDS_REVERSE_VIDEO: {
        // Either flag makes the page negative; both together do not cancel out.
        const bool negate = page.ImageNegate != 0 || s.sdpImageNegate != 0;
        DebugPrint(3, "gunwale: Sending %d for SetReverseVideo()\r\n", negate ? 1 : 0);
        // "Use Recorder Setting" leaves only the discharge to the recorder: the punch
        // modes still go out.
        return Command(context, step, kSetup, SetReverseVideo(negate),
                       UsesRecorderSetting(s.DischargeMode) ? AfterDischarge(s) : SDS_DISCHARGE);
    }
    case SDS_DISCHARGE: {
        const std::string_view mode = FieldText(s.DischargeMode);
        // Only "Standard Mode" gives 0; any other text gives 1. The record for it is 15, 1, 20, 0.
        const uint8_t flag = mode == "Standard Mode" ? 0 : 1;
        DebugPrint(2, "Setting discharge mode(%s) to %d\r\n", std::string(mode).c_str(), flag);
        const uint8_t record[] = {ENGINE_DISCHARGE, 1, RECORDER_MODES, flag};
        return Command(context, step, kSetup, SendEngineCommand(record), AfterDischarge(s));
    }
    case SDS_HEAD_PUNCH:
        // The temporary string gives PunchCommand a terminated text and lives until the whole
        // SendMode call is done.
        return SendMode(context, step,
                        PunchCommand(KIND_HEAD_PUNCH, std::string(FieldText(s.ScreenPunchMode)).c_str(),
                                     s.ScreenPunchMargin, s.ScreenImageMargin),
                        UsesRecorderSetting(s.ScreenTailPunchMode) ? SDS_RESOLUTION : SDS_TAIL_PUNCH);
    case SDS_TAIL_PUNCH:
        return SendMode(context, step,
                        PunchCommand(KIND_TAIL_PUNCH, std::string(FieldText(s.ScreenTailPunchMode)).c_str(),
                                     s.ScreenTailPunchMargin, s.ScreenTailImageMargin),
                        SDS_RESOLUTION);
    case SDS_RESOLUTION:
        return Command(context, step, kSetup, SetResolution(page.XResolution, page.YResolution), SDS_GET_FOOTAGE);
    case SDS_GET_FOOTAGE:
        return Command(context, step, kSetup, GetFootage(), SDS_FOOTAGE);
    // The footage is asked for in one step and its reply handled in the next. No command is sent
    // here, so the step is set by hand.
    case SDS_FOOTAGE:
        HandleFootageReply(m, false);
        step = SDS_JOB_NAME;
        return 0;
    case SDS_JOB_NAME:
        return Command(context, step, kSetup, SendJobName(PageJobName(page)), SDS_READY);
    default:
        return CardSetupStep(context, m, step, kSetup, kOpening, FieldText(s.VovaMuxString));
    }
}

int ServiceStartPageFSM(PluginContext* context, void* pageParams)
{
    CardMachine& m = Machines();
    const PageRecord& page = Framework().page;
    const auto* params = static_cast<const devaccess::PageImageParams*>(pageParams);
    int& step = m.startStep;
    switch (step) {
    // Both steps go to the same helper, which waits out the configured settle time before the
    // margins are sent.
    case SSP_SETTLE:
    case SSP_WAIT:
        return StartPageSettle(m, step, SSP_SETTLE, IniSettings().startPageSettleMs, SSP_X_MARGINS);
    case SSP_X_MARGINS:
        // Null parameters are allowed: margins and dimensions are then sent as 0.
        return Command(context, step, kStart, SetXMargins(params ? params->lm : 0, params ? params->rm : 0),
                       SSP_Y_MARGINS);
    case SSP_Y_MARGINS:
        return Command(context, step, kStart, SetYMargins(params ? params->tm : 0, params ? params->bm : 0),
                       SSP_DIMENSIONS);
    case SSP_DIMENSIONS:
        return Command(context, step, kStart, SetPageDimensions(params ? params->pw : 0, params ? params->ph : 0),
                       SSP_GET_PAGE_FOOTAGE);
    case SSP_GET_PAGE_FOOTAGE:
        return Command(context, step, kStart, GetFootage(), SSP_PAGE_FOOTAGE);
    case SSP_PAGE_FOOTAGE:
        HandleFootageReply(m, false);
        step = SSP_END_PAGE;
        return 0;
    case SSP_COMPLETE:
        DebugPrint(3, "Imaging COMPLETE\r\n");
        // A feed takes precedence over the cut here. With neither, the machine is done at once and
        // returns 1 in this same call; otherwise it returns 0 to be called again.
        if (HasFeed(page)) {
            DebugPrint(3, "Advancing: Pre:%d, Post:%d\r\n", page.PrePageFeed, page.PostPageFeed);
            step = SSP_ADVANCE_LENGTH;
        } else {
            step = page.CutAfterPage ? SSP_CUT : SSP_DONE;
        }
        return step == SSP_DONE ? 1 : 0;
    case SSP_FEED_ONLINE:
        // This entry sends no margins or dimensions. Without a feed it goes to the cut whatever
        // CutAfterPage says.
        return Command(context, step, kStart, IsDeviceOnline(), HasFeed(page) ? SSP_ADVANCE_LENGTH : SSP_CUT);
    default:
        return CardStartStep(context, m, step, kStart, kClosing, false);
    }
}

void InitAbortFSM()
{
    InitCardAbort(Machines(), kAbort);
}

// Prepares the same machine as InitAbortFSM, so ServiceAbortFSM then runs whichever of the two was
// initialised last.
void InitEndJobFSM(PluginContext*)
{
    InitCardEndJob(Machines(), kAbort);
}

int ServiceAbortFSM(PluginContext* context)
{
    return ServiceCardAbort(context, Machines(), kAbort);
}

}  // namespace vq::gunwale
