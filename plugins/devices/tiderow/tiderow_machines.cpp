/*
 * Drives a card-attached recorder through a page with state machines: a service call does the work
 * of one step, leaves the next step in the CardMachine shared through Machines(), and returns.
 * InitDeviceSetupFSM sets the first steps, ServiceDeviceSetupFSM readies the recorder,
 * ServiceStartPageFSM sends the page's geometry and sees to feed and cut, and the abort machine
 * serves both abort and end of job. Steps without a case here go to the framework's common card
 * steps. QueryMagazineNames is different: it waits for its answers in a loop.
 */
#include "plugins/devices/tiderow/tiderow_machines.h"

#include "devaccess/output_driver.h"
#include "plugins/devices/tiderow/tiderow_files.h"
#include "plugins/devices/tiderow/tiderow_types.h"
#include "plugins/framework/card_abort_machine.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/card_module.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::tiderow {

using namespace vq::plugin;

namespace {

// Steps without a case in ServiceDeviceSetupFSM, such as SDS_ONLINE and SDS_POLL, are run by
// CardSetupStep, which learns their numbers from kSetup and kOpening.
enum SetupStep {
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
    SDS_STATUS_REPLY = 16,
    SDS_REVERSE_VIDEO = 18,
    SDS_RESOLUTION = 19,
    SDS_TRAY = 20,
    SDS_GET_FOOTAGE = 21,
    SDS_FOOTAGE = 22,
    SDS_EXPOSURE_MODE = 23,
    SDS_FINE_SCREEN = 24,
    SDS_MAGAZINE_NUMBER = 25,
    SDS_GET_RESOLUTION = 26,
    SDS_RESOLUTION_LIST = 27,
    SDS_JOB_NAME = 28,
    SDS_POLL = 29,
    SDS_GET_ERROR = 30,
    SDS_STOPPED = 35,
};

// There are two ways in: SSP_SETTLE leads through margins and dimensions, while SSP_FEED_ONLINE
// goes straight to the advance or the cut.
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
    SSP_FINISHED = 22,
};

enum AbortStep {
    SAP_ABORT = 1,
    SAP_END_JOB = 2,
    SAP_POLL = 3,
};

// The first byte of the record that SendEngine builds.
enum EngineCommand : uint8_t {
    ENGINE_EXPOSURE_MODE = 15,
    ENGINE_FINE_SCREEN = 16,
    ENGINE_MAGAZINE = 17,
    ENGINE_MAGAZINE_NAME = 19,
};
constexpr uint8_t ENGINE_FAMILY = 20;
constexpr int32_t START_PAGE_SETTLE_MS = 250;
// Status polls of the magazine query before the recorder counts as silent.
constexpr int MAGAZINE_POLLS = 1000;

// A command the recorder does not support is logged and passed over.
const MachineSpec kSetup = SetupMachineSpec(SDS_POLL, false);
// Filled by position, so the order must follow the fields of OpeningSteps. SDS_CLEAR_ERROR is the
// step at which ServiceDeviceSetupFSM takes over again from the common steps.
const OpeningSteps kOpening = {SDS_GET_SOFTWARE, SDS_SOFTWARE,   SDS_GET_HARDWARE, SDS_HARDWARE,
                               SDS_ONLINE,       SDS_START_PAGE, SDS_CLEAR_ERROR};
const MachineSpec kStart = StartMachineSpec(SSP_POLL, false, SSP_DIMENSIONS);
// Also filled by position. SSP_COMPLETE is named here but has its own case in ServiceStartPageFSM,
// which therefore comes before the common handling.
const ClosingSteps kClosing = {SSP_END_PAGE, SSP_COMPLETE, SSP_ADVANCE_LENGTH, SSP_ADVANCE, SSP_CUT,
                               SSP_GET_FOOTAGE, SSP_FOOTAGE, SSP_END_JOB, SSP_FINISHED};
const AbortMachine kAbort = {AbortMachineSpec(SAP_POLL), SAP_ABORT, 0, 0, SAP_END_JOB};

// The card call stands in the caller's argument list, so the command has already been issued when
// CardCommand judges its status. The step goes by reference, and CardCommand moves it on.
int Command(PluginContext* context, int& step, const MachineSpec& spec, uint8_t status, int next)
{
    return CardCommand(context, Machines(), step, spec, status, next);
}

bool PlateOrAcento(uint32_t type)
{
    const TypeGroup group = GroupOf(type);
    return group == TypeGroup::Plate || group == TypeGroup::Acento;
}

// The tray of the page: a magazine or cassette by its list position, 0 for automatic.
int32_t PageTray(const TiderowSettings& s, uint32_t type)
{
    switch (GroupOf(type)) {
    case TypeGroup::Plate:
    case TypeGroup::Acento:
        return MagazineIndex(s);
    case TypeGroup::Cassette:
        return CassetteIndex(s);
    default:
        return 0;
    }
}

// Falls back to the current folder when there is no context or it names no folder, so PreloadMode
// always gets a usable path string.
const char* BaseFolder(const PluginContext* context)
{
    return context && context->baseFolder ? context->baseFolder : ".";
}

}  // namespace

// One state for the whole plug-in, built on first use. The setup, start-page and abort machines
// all work on it, so two pages cannot be in hand at once.
CardMachine& Machines()
{
    static CardMachine state;
    return state;
}

int OpenDevice(void* library, PluginContext* context, const devaccess::BoardEntry* board)
{
    return OpenCardWithoutPorts(library, context, board);
}

void CloseDevice(PluginContext* context)
{
    CloseCardDevice(context);
}

// The order is reset, port, reset: the port is enabled only once the first reset has polled as
// done, and the second reset follows with the port enabled. The status of the first reset comes
// from PollStatus, not from the call itself. A failure is only logged, as there is no result to
// return.
void ResetDevice()
{
    CardReset();
    if (PollStatus() != CARD_DONE)
        return;
    const FrameworkState& state = Framework();
    // A board index outside the table falls back to port 0 instead of reading past the entries.
    const int32_t port = state.board < state.boards.count ? state.boards.boards[state.board].cardPort : 0;
    if (EnableCardPort(port) != CARD_DONE) {
        DebugPrint(1, "--->Trouble issuing NX5 Select Port: 4\r\n");
        return;
    }
    if (CardReset() != CARD_DONE)
        DebugPrint(1, "--->Trouble issuing NX5 Reset: 3\r\n");
}

// The value is a single byte, so callers narrow theirs first. Exposure mode 2, for example, goes
// out as {15, 1, 20, 2}.
uint8_t SendEngine(uint8_t command, uint8_t value)
{
    const uint8_t record[] = {command, 1, ENGINE_FAMILY, value};
    return SendEngineCommand(record);
}

// Asks for one name after another and stops at the first query without an answer or with a blank
// one, so the list has no gaps and index 0 holds name 1. It blocks while it polls, and the card
// must already be open.
std::vector<std::string> QueryMagazineNames()
{
    // Polls only while the card is busy. After MAGAZINE_POLLS tries the status is still CARD_BUSY,
    // which the callers treat like any other missing answer.
    const auto settle = [](uint8_t status) {
        for (int polls = 0; status == CARD_BUSY && polls < MAGAZINE_POLLS; ++polls)
            status = PollStatus();
        return status;
    };
    std::vector<std::string> names;
    uint8_t online = settle(IsDeviceOnline());
    // An answer to the online query is read off first, so that it is not taken for the first
    // magazine name.
    if (online == CARD_RESPONSE_WAITING)
        ReadCardResponse();
    for (size_t n = 1; n <= MAX_MAGAZINES; ++n) {
        if (settle(SendEngine(ENGINE_MAGAZINE_NAME, static_cast<uint8_t>(n))) != CARD_RESPONSE_WAITING)
            break;
        ReadCardResponse();
        // One character more than the longest response leaves room for the terminating zero that
        // the std::string below relies on.
        char text[CARD_RESPONSE_MAX + 1];
        CopyResponseText(text, sizeof text);
        std::string name(text);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\r' || name.back() == '\n'))
            name.pop_back();
        while (!name.empty() && name.front() == ' ')
            name.erase(0, 1);
        if (name.empty())
            break;
        DebugPrint(3, "Magazine name (%d) = <%s>\r\n", static_cast<int>(n), name.c_str());
        names.push_back(name);
    }
    return names;
}

int InitDeviceSetupFSM(PluginContext*)
{
    const PageRecord& page = Framework().page;
    DebugPrint(3, "InitDeviceSetupFSM\r\n");
    // Sets up both machines at once: the setup machine's first step and the two entries of the
    // start-page machine, which has no init function of its own here.
    InitCardPage(Machines(), SDS_GET_TYPE, SSP_SETTLE, SSP_FEED_ONLINE);
    if (page.ImageHeight <= 0 && HasFeed(page))
        DebugPrint(3, "Prepare to issue an advance of \"%d\" lines\r\n", page.PrePageFeed + page.PostPageFeed);
    else if (page.ImageHeight <= 0)
        DebugPrint(1, ">>Warning -- Zero length feed attempted\r\n");
    return 0;
}

// The path is type check, revisions, online and error clearing, then video, resolution, tray and
// footage, then the options of the type group, and last the job name. Each call handles the
// current step only; the caller repeats it until the machine is ready or has failed.
int ServiceDeviceSetupFSM(PluginContext* context)
{
    CardMachine& m = Machines();
    const PageRecord& page = Framework().page;
    int& step = m.setupStep;
    const TiderowSettings s = PageSettings();
    const uint32_t type = SelectedTypeIndex();
    switch (step) {
    case SDS_GET_TYPE:
        return Command(context, step, kSetup, GetCardDeviceType(), SDS_CHECK_TYPE);
    case SDS_CHECK_TYPE:
        // Another family's card stops the page before anything is sent for it.
        if (CheckCardTarget(context, "AQU") != 2) {
            // The step is moved to SDS_STOPPED before the failure is returned, so a further call
            // does not start the type check again.
            step = SDS_STOPPED;
            return -1;
        }
        step = SDS_GET_SOFTWARE;
        return 0;
    case SDS_HARDWARE:
        // Plate and Acento types get an abort before they are brought online; the other groups go
        // online directly.
        return LogRevision(step, "Hardware", PlateOrAcento(type) ? SDS_ABORT : SDS_ONLINE);
    case SDS_ABORT:
        return Command(context, step, kSetup, CardAbort(), SDS_ONLINE);
    case SDS_CLEAR_ERROR:
        return Command(context, step, kSetup, ClearCardError(), SDS_CHECK_STATUS);
    case SDS_CHECK_STATUS:
        return Command(context, step, kSetup, CheckStat(), SDS_STATUS_REPLY);
    case SDS_STATUS_REPLY: {
        TypedResponse typed{};
        const bool answered = GetTypedResponse(&typed) == 0;
        if (answered)
            DebugPrint(4, "Got response packet(%d), %d,%d,%d,%d\r\n", typed.type, typed.values[0], typed.values[1],
                       typed.values[2], typed.values[3]);
        // A missing reply counts as no error: only an answer with a first value other than 0 leads
        // to the error query.
        step = answered && typed.values[0] != 0 ? SDS_GET_ERROR : SDS_REVERSE_VIDEO;
        return 0;
    }
    case SDS_REVERSE_VIDEO:
        return Command(context, step, kSetup, SetReverseVideo(page.ImageNegate != 0), SDS_RESOLUTION);
    case SDS_RESOLUTION:
        // Tray 0 means automatic, so no tray command is sent for it and the step is skipped.
        return Command(context, step, kSetup, SetResolution(page.XResolution, page.YResolution),
                       PageTray(s, type) > 0 ? SDS_TRAY : SDS_GET_FOOTAGE);
    case SDS_TRAY:
        return Command(context, step, kSetup, SelectTray(PageTray(s, type)), SDS_GET_FOOTAGE);
    case SDS_GET_FOOTAGE:
        return Command(context, step, kSetup, GetFootage(), SDS_FOOTAGE);
    case SDS_FOOTAGE:
        HandleFootageReply(m);
        // The exposure mode takes precedence: with VovaSetExposureMode on, an Acento goes by
        // SDS_EXPOSURE_MODE to the job name and passes over the fine-screen steps. With it off, an
        // Acento takes the fine-screen steps and a Plate goes straight to the job name.
        if (PlateOrAcento(type) && s.VovaSetExposureMode)
            step = SDS_EXPOSURE_MODE;
        else
            step = GroupOf(type) == TypeGroup::Acento ? SDS_FINE_SCREEN : SDS_JOB_NAME;
        return 0;
    case SDS_EXPOSURE_MODE: {
        int32_t mode = ExposureModeIndex(s);
        // Preload as set is only a wish. PreloadMode checks it against the queue, and 2 becomes 1
        // when, say, the next page is for another device.
        if (mode == EXPOSURE_PRELOAD)
            mode = PreloadMode(BaseFolder(context), FieldText(s.VovaVirtualSelection));
        return Command(context, step, kSetup, SendEngine(ENGINE_EXPOSURE_MODE, static_cast<uint8_t>(mode)),
                       SDS_JOB_NAME);
    }
    case SDS_FINE_SCREEN:
        // Without OpegbPreLoad the magazine number and the resolution list are both passed over.
        return Command(context, step, kSetup, SendEngine(ENGINE_FINE_SCREEN, s.OpegbFineScreenMode ? 1 : 0),
                       s.OpegbPreLoad ? SDS_MAGAZINE_NUMBER : SDS_JOB_NAME);
    case SDS_MAGAZINE_NUMBER:
        return Command(context, step, kSetup, SendEngine(ENGINE_MAGAZINE, static_cast<uint8_t>(s.OpegvMgzn)),
                       SDS_GET_RESOLUTION);
    case SDS_GET_RESOLUTION:
        return Command(context, step, kSetup, GetResolution(), SDS_RESOLUTION_LIST);
    case SDS_RESOLUTION_LIST: {
        char text[CARD_RESPONSE_MAX + 1];
        CopyResponseText(text, sizeof text);
        // The list is only logged; no later step depends on it.
        DebugPrint(3, "Res List looks like this: (%s)\r\n", text);
        step = SDS_JOB_NAME;
        return 0;
    }
    case SDS_JOB_NAME:
        return Command(context, step, kSetup, SendJobName(PageJobName(page)), kSetup.readyStep);
    default:
        return CardSetupStep(context, m, step, kSetup, kOpening, FieldText(s.VovaMuxString));
    }
}

// After the settling time it sends margins, dimensions and the footage query, one per call, and
// then hands over to the common closing steps at SSP_END_PAGE. The caller must pass a
// PageImageParams or null, because the pointer is cast unchecked; null sends zeros.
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
        return Command(context, step, kStart, SetPageDimensions(params ? params->pw : 0, params ? params->ph : 0),
                       SSP_GET_PAGE_FOOTAGE);
    case SSP_GET_PAGE_FOOTAGE:
        return Command(context, step, kStart, GetFootage(), SSP_PAGE_FOOTAGE);
    case SSP_PAGE_FOOTAGE:
        HandleFootageReply(m);
        step = SSP_END_PAGE;
        return 0;
    case SSP_COMPLETE:
        DebugPrint(3, "Imaging COMPLETE\r\n");
        // A feed comes before any cut. CutAfterPage is looked at here only for a page without
        // feed; otherwise the common steps go on from SSP_ADVANCE_LENGTH.
        if (HasFeed(page)) {
            DebugPrint(3, "Advancing: Pre:%d, Post:%d\r\n", page.PrePageFeed, page.PostPageFeed);
            step = SSP_ADVANCE_LENGTH;
        } else {
            step = page.CutAfterPage ? SSP_CUT : SSP_FINISHED;
        }
        return 0;
    case SSP_FEED_ONLINE:
        // The entry without an image: no margins or dimensions are sent, and without a feed it
        // goes on to SSP_CUT.
        return Command(context, step, kStart, IsDeviceOnline(), HasFeed(page) ? SSP_ADVANCE_LENGTH : SSP_CUT);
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
    InitCardEndJob(Machines(), kAbort);
}

// Serves both InitAbortFSM and InitEndJobFSM: which of the two ran last decides what the shared
// machine does here, so one of them must come first.
int ServiceAbortFSM(PluginContext* context)
{
    return ServiceCardAbort(context, Machines(), kAbort);
}

}  // namespace vq::tiderow
