/*
 * Takes a bollard page through set-up and start page, and ends or aborts its job, as step machines
 * that share one CardMachine and move on with repeated service calls. InitDeviceSetupFSM has to
 * come first, as it hands over the first steps for both set-up and start page. The service
 * functions handle the recorder's own steps and pass the rest to the shared card machines, which
 * know this file's step numbers from the spec and step tables. ReadModuleSettings supplies the
 * make film and settle values those steps use. In the steps handled here, 0 asks for another call,
 * 1 ends the page and -1 stops it.
 */
#include "plugins/devices/bollard/bollard_machines.h"

#include <algorithm>
#include <string>

#include "devaccess/output_driver.h"
#include "platform/ini.h"
#include "plugins/framework/card_abort_machine.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"

namespace vq::bollard {

using namespace vq::plugin;

namespace {

// The numbers are labels, not the running order: each step names its successor, so clearing the
// error (13) leads to reverse video (15), and resolution (20) to footage (21). The spec is given
// only SDS_POLL, and the steps from poll to device error follow each other alike in all three
// enums, so keep that run in order.
enum SetupStep {
    SDS_GET_TYPE = 2,
    SDS_CHECK_TYPE = 3,
    SDS_GET_SOFTWARE = 5,
    SDS_SOFTWARE = 6,
    SDS_GET_HARDWARE = 7,
    SDS_HARDWARE = 8,
    SDS_ONLINE = 10,
    SDS_START_PAGE = 11,
    SDS_PSET = 12,
    SDS_CLEAR_ERROR = 13,
    SDS_STATUS_REPLY = 14,
    SDS_REVERSE_VIDEO = 15,
    SDS_MAKE_FILM = 16,
    SDS_PUNCHES = 17,
    SDS_TX_MODE = 18,
    SDS_JOB_NAME = 19,
    SDS_RESOLUTION = 20,
    SDS_GET_FOOTAGE = 21,
    SDS_CHECK_STATUS = 22,
    SDS_FOOTAGE = 24,
    SDS_POLL = 27,
    SDS_GET_ERROR = 28,
    SDS_WRITE_ERROR = 29,
    SDS_READ_ERROR = 30,
    SDS_READY = 31,
    SDS_DEVICE_ERROR = 32,
    SDS_STOPPED = 33,
};

// Margins (4, 5) go before dimensions (3), then End Page (6).
enum StartStep {
    SSP_SETTLE = 1,
    SSP_WAIT = 2,
    SSP_DIMENSIONS = 3,
    SSP_X_MARGINS = 4,
    SSP_Y_MARGINS = 5,
    SSP_END_PAGE = 6,
    SSP_COMPLETE = 7,
    SSP_FEED_ONLINE = 8,
    SSP_FEED_STATUS = 9,
    SSP_CUT = 10,
    SSP_GET_FOOTAGE = 11,
    SSP_FOOTAGE = 12,
    SSP_END_JOB = 13,
    SSP_POLL = 14,
    SSP_GET_ERROR = 15,
    SSP_WRITE_ERROR = 16,
    SSP_READ_ERROR = 17,
    SSP_DONE = 18,
    SSP_DEVICE_ERROR = 19,
};

enum AbortStep {
    SAP_ABORT = 2,
    SAP_GET_FOOTAGE = 3,
    SAP_FOOTAGE = 4,
    SAP_END_JOB = 5,
    SAP_POLL = 6,
    SAP_GET_ERROR = 7,
    SAP_WRITE_ERROR = 8,
    SAP_READ_ERROR = 9,
    SAP_DONE = 10,
    SAP_DEVICE_ERROR = 11,
};

MachineSpec WithNonPending(MachineSpec spec, const char* format)
{
    spec.nonPendingFormat = format;
    return spec;
}

// A command the recorder does not support is logged and passed over.
const MachineSpec kSetup =
    WithNonPending(SetupMachineSpec(SDS_POLL, false), "Non-pending result: (0x%x) ServiceDeviceSetupFSM\r\n");
const OpeningSteps kOpening = {SDS_GET_SOFTWARE, SDS_SOFTWARE,   SDS_GET_HARDWARE, SDS_HARDWARE,
                               SDS_ONLINE,       SDS_START_PAGE, SDS_PSET};
const MachineSpec kStart = WithNonPending(StartMachineSpec(SSP_POLL, false, SSP_Y_MARGINS),
                                          "Non-pending result: (0x%x) ServiceStartPageFSM\r\n");
// Start steps are numbered from 1, so the two zeros name no step of this machine.
const ClosingSteps kClosing = {SSP_END_PAGE, SSP_COMPLETE, 0, 0, SSP_CUT,
                               SSP_GET_FOOTAGE, SSP_FOOTAGE, SSP_END_JOB, SSP_DONE};

MachineSpec AbortSpec()
{
    MachineSpec spec = WithNonPending(AbortMachineSpec(SAP_POLL), "Non-pending result: (0x%x) ServiceAbortFSM\r\n");
    spec.name = "ASFSM";
    spec.getErrorFormat = "ServiceAbortPageFSM error; NX5Ret(0x%x)\r\n";
    return spec;
}

// One table serves both the abort and the end of job.
const AbortMachine kAbort = {AbortSpec(), SAP_ABORT, SAP_GET_FOOTAGE, SAP_FOOTAGE, SAP_END_JOB};

// The step is passed by reference because CardCommand moves it on; callers of this function name
// the next step and do not set it themselves.
int Command(PluginContext* context, int& step, const MachineSpec& spec, uint8_t status, int next)
{
    return CardCommand(context, Machines(), step, spec, status, next);
}

void AdvanceWarning()
{
    DebugPrint(2, "Warning! Advance not supported on the bollard\r\n");
}

}  // namespace

// One machine for the whole process, created on first use, so set-up, start page and abort see the
// same steps and footage.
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
    ModuleSettings& s = IniSettings();
    // A missing entry counts as 1, so film is made unless the ini file says 0.
    s.makeFilm = static_cast<int32_t>(platform::get_private_profile_int("bollard", "Make Film", 1, file));
    // The settle time is in milliseconds, 250 by default and held between 0 and 60000: an entry of
    // 90000 becomes 60000.
    s.startPageSettleMs = std::clamp(
        static_cast<int32_t>(platform::get_private_profile_int("bollard", "StartPageSettle", 250, file)), 0, 60000);
    DebugPrint(1, " Make Film : %s\r\n", s.makeFilm ? "TRUE" : "FALSE");
}

// Packs the three stations into one word, head in the low byte, first tail in the next, second
// tail above: positions 1, 2 and 3 would give 0x30201. Offsets are sent in hundredths with the
// rest cut off, so 1.239 becomes 123.
PunchCommand CodePunches(const BollardSettings& s)
{
    const auto position = [](const char (&field)[32]) { return StationPosition(FieldText(field)); };
    const auto hundredths = [](float offset) { return static_cast<int32_t>(offset * 100.0f); };
    return {position(s.VovaHeadPunchStation) | position(s.VovaTailPunch1Station) << 8 |
                position(s.VovaTailPunch2Station) << 16,
            hundredths(s.VovaHeadPunchOffset), hundredths(s.VovaTailPunch1Offset), hundredths(s.VovaTailPunch2Offset)};
}

// Every error gets an answer here, with severe as the fallback: 2/128 warns, but 2/1 is severe.
// Only 5/4 depends on the origin, since a page being started can wait for the recorder.
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    if (errorClass == 2 && number == 128)
        return STATUS_WARNING;
    if (errorClass == 5 && number == 4)
        return origin == ORIGIN_START_PAGE ? STATUS_WAIT : STATUS_WARNING;
    return STATUS_SEVERE;
}

int InitDeviceSetupFSM(PluginContext*)
{
    // The last argument is the entry for a page without an image; starting there skips settling,
    // margins and End Page.
    InitCardPage(Machines(), SDS_GET_TYPE, SSP_SETTLE, SSP_FEED_ONLINE);
    return 0;
}

int ServiceDeviceSetupFSM(PluginContext* context)
{
    CardMachine& m = Machines();
    const PageRecord& page = Framework().page;
    // A reference, so that assigning to it moves the shared machine; a copy would repeat the same
    // step for ever.
    int& step = m.setupStep;
    const BollardSettings s = PageSettings();
    switch (step) {
    case SDS_GET_TYPE:
        return Command(context, step, kSetup, GetCardDeviceType(), SDS_CHECK_TYPE);
    case SDS_CHECK_TYPE:
        // Anything but a result of 2 for target A parks the machine in SDS_STOPPED and fails the
        // page before any settings are sent.
        if (CheckCardTarget(context, "A") != 2) {
            step = SDS_STOPPED;
            return -1;
        }
        step = SDS_GET_SOFTWARE;
        return 0;
    case SDS_PSET:
        // Without a selected pset the command is skipped, but the error is still cleared.
        if (!s.VovaSelPset) {
            step = SDS_CLEAR_ERROR;
            return 0;
        }
        return Command(context, step, kSetup, SetRecorderPset(s.VovaPsetNum), SDS_CLEAR_ERROR);
    case SDS_CLEAR_ERROR:
        return Command(context, step, kSetup, ClearCardError(), SDS_REVERSE_VIDEO);
    case SDS_CHECK_STATUS:
        return Command(context, step, kSetup, CheckStat(), SDS_STATUS_REPLY);
    case SDS_STATUS_REPLY: {
        TypedResponse typed{};
        step = GetTypedResponse(&typed) == 0 && typed.values[0] != 0 ? SDS_GET_ERROR : SDS_GET_FOOTAGE;
        return 0;
    }
    case SDS_REVERSE_VIDEO:
        return Command(context, step, kSetup, SetReverseVideo(page.ImageNegate != 0), SDS_MAKE_FILM);
    case SDS_MAKE_FILM:
        return Command(context, step, kSetup, SetMakeFilm(IniSettings().makeFilm != 0), SDS_PUNCHES);
    case SDS_PUNCHES: {
        // With punching off nothing is sent for it, and set-up goes straight on to the transmit
        // mode.
        if (!s.VovaPunchSel) {
            step = SDS_TX_MODE;
            return 0;
        }
        const PunchCommand p = CodePunches(s);
        return Command(context, step, kSetup, DoPunches(p.stations, p.head, p.tail1, p.tail2), SDS_TX_MODE);
    }
    case SDS_TX_MODE:
        return Command(context, step, kSetup, SetTxMode(), SDS_JOB_NAME);
    case SDS_JOB_NAME:
        return Command(context, step, kSetup, SendJobName(PageJobName(page)), SDS_RESOLUTION);
    case SDS_RESOLUTION:
        return Command(context, step, kSetup, SetResolution(page.XResolution, page.YResolution), SDS_GET_FOOTAGE);
    case SDS_GET_FOOTAGE:
        return Command(context, step, kSetup, GetFootage(), SDS_FOOTAGE);
    case SDS_FOOTAGE:
        // The footage is the last thing set-up reads; its reply has to be taken in before the
        // machine is marked ready.
        HandleFootageReply(m);
        step = SDS_READY;
        return 0;
    // The opening steps in kOpening and the polling and error steps have no case here and run in
    // the shared code.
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
    case SSP_SETTLE:
    case SSP_WAIT:
        return StartPageSettle(m, step, SSP_SETTLE, IniSettings().startPageSettleMs, SSP_X_MARGINS);
    case SSP_X_MARGINS:
        // Null page parameters give zero margins, and zero dimensions below, rather than a
        // failure.
        return Command(context, step, kStart, SetXMargins(params ? params->lm : 0, params ? params->rm : 0),
                       SSP_Y_MARGINS);
    case SSP_Y_MARGINS:
        return Command(context, step, kStart, SetYMargins(params ? params->tm : 0, params ? params->bm : 0),
                       SSP_DIMENSIONS);
    case SSP_DIMENSIONS:
        return Command(context, step, kStart, SetPageDimensions(params ? params->pw : 0, params ? params->ph : 0),
                       SSP_END_PAGE);
    case SSP_COMPLETE:
        DebugPrint(3, "Imaging COMPLETE\r\n");
        // The cut is looked at before the feeds, so a page with both goes to the cut and logs no
        // advance warning here. Without either, the page ends at once with 1 and no footage is
        // read.
        if (page.CutAfterPage) {
            step = SSP_CUT;
            return 0;
        }
        if (!HasFeed(page)) {
            step = SSP_DONE;
            return 1;
        }
        // The recorder takes no advance: the page is finished without one.
        AdvanceWarning();
        step = SSP_GET_FOOTAGE;
        return 0;
    case SSP_FEED_ONLINE:
        return Command(context, step, kStart, IsDeviceOnline(), SSP_FEED_STATUS);
    case SSP_FEED_STATUS:
        if (HasFeed(page))
            AdvanceWarning();
        // The step after the status check is chosen now: a page that does not cut goes on to read
        // the footage.
        return Command(context, step, kStart, CheckStat(), page.CutAfterPage ? SSP_CUT : SSP_GET_FOOTAGE);
    default:
        return CardStartStep(context, m, step, kStart, kClosing);
    }
}

void InitAbortFSM()
{
    InitCardAbort(Machines(), kAbort);
}

void InitEndJobFSM(PluginContext*)
{
    // Uses the same machine and table as InitAbortFSM, so ServiceAbortFSM runs whichever of the
    // two was set up last.
    InitCardEndJob(Machines(), kAbort);
}

int ServiceAbortFSM(PluginContext* context)
{
    return ServiceCardAbort(context, Machines(), kAbort);
}

}  // namespace vq::bollard
