/*
 * Drives the card through device set-up, page start and end, abort and end of job, and loads the
 * quillon 630's software. A service function runs the step held in the shared QuillonState and
 * returns, and Command is told which step follows; steps without a case of their own go to the
 * framework's card functions. The Init functions must set the first steps before the service
 * functions run. A download occupies the card from a worker thread, so set-up waits while it runs,
 * and abort, end of job and closing stop it first.
 */
#include "plugins/devices/quillon/quillon_machines.h"

#include <chrono>
#include <string>
#include <thread>

#include "devaccess/output_driver.h"
#include "plugins/devices/marram/marram_machines.h"
#include "plugins/devices/quillon/download_progress.h"
#include "plugins/devices/quillon/quillon_errors.h"
#include "plugins/devices/quillon/quillon_settings.h"
#include "plugins/devices/quillon/quillon_types.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/card_module.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::quillon {

using namespace vq::plugin;

namespace {

// Set-up runs through these roughly in order: type check, serial rate, the 630's download, online,
// start page, error and status checks, name, then the page's own values. The numbers are what
// setupStep holds; AfterTypeCheck and the switch in ServiceDeviceSetupFSM skip the steps a type
// does not need.
enum SetupStep {
    SDS_GET_TYPE = 2,
    SDS_CHECK_TYPE = 3,
    SDS_SERIAL_RATE = 4,
    SDS_BACKEND_STATUS = 7,
    SDS_DOWNLOADING = 9,
    SDS_ONLINE = 11,
    SDS_START_PAGE = 12,
    SDS_CLEAR_ERROR = 13,
    SDS_CHECK_STATUS = 14,
    SDS_STATUS_REPLY = 15,
    SDS_GET_NAME = 16,
    SDS_NAME = 17,
    SDS_REVERSE_VIDEO = 18,
    SDS_EXPOSURE = 20,
    SDS_JOB_NAME = 21,
    SDS_RESOLUTION = 22,
    SDS_PUNCHES = 23,
    SDS_GET_FOOTAGE = 24,
    SDS_FOOTAGE = 25,
    SDS_POLL = 26,
    SDS_READY = 30,
};

// The machine has two ways in: SSP_SETTLE for a page to be imaged, and SSP_FEED_ONLINE for a feed
// or cut without margins and dimensions.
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
    SSP_ADVANCE = 16,
    SSP_POLL = 17,
    SSP_DONE = 21,
};

constexpr int32_t START_PAGE_SETTLE_MS = 250;
constexpr int32_t MENU_SERIAL_RATE = 19200;
constexpr auto MENU_BUSY_LIMIT = std::chrono::seconds(10);
constexpr auto MENU_BUSY_POLL = std::chrono::milliseconds(5);
constexpr auto DOWNLOAD_WAIT_STEP = std::chrono::milliseconds(20);

// A command the recorder does not support is passed over.
const MachineSpec kSetup = SetupMachineSpec(SDS_POLL, false);
const MachineSpec kStart = StartMachineSpec(SSP_POLL, false, SSP_DIMENSIONS);
// ServiceStartPageFSM hands these to CardStartStep, which gets the closing steps that have no case
// there, such as SSP_END_PAGE, SSP_CUT and SSP_DONE.
const ClosingSteps kClosing = {SSP_END_PAGE, SSP_COMPLETE, 0, SSP_ADVANCE, SSP_CUT,
                               SSP_GET_FOOTAGE, SSP_FOOTAGE, SSP_END_JOB, SSP_DONE};

int Command(PluginContext* context, int& step, const MachineSpec& spec, uint8_t status, int next)
{
    return CardCommand(context, Machines(), step, spec, status, next);
}

int AfterTypeCheck(uint32_t type)
{
    return type == TYPE_LI2_ONLY ? SDS_REVERSE_VIDEO : SDS_ONLINE;
}

uint8_t SendSerialRate(int32_t rate)
{
    // The rate travels low byte first in 16 bits: 19200 is 0x4B00, so the record ends in 0, 75. A
    // rate above 65535 would lose its upper bits.
    const uint8_t record[] = {12, 2, 4, static_cast<uint8_t>(rate & 0xFF), static_cast<uint8_t>(rate >> 8)};
    return SendEngineCommand(record);
}

int SerialRateStep(PluginContext* context, int& step, uint32_t type)
{
    return Command(context, step, kSetup, SendSerialRate(SerialRate(type)),
                   type == TYPE_630 ? SDS_BACKEND_STATUS : AfterTypeCheck(type));
}

// A command's final status: the card is polled while it answers busy, for a while.
uint8_t Settled(uint8_t status)
{
    // steady_clock keeps the limit true when the wall clock is changed. A card still busy after
    // ten seconds leaves as CARD_BUSY, which DoMenuOption takes for a failure like any status but
    // CARD_DONE.
    const auto deadline = std::chrono::steady_clock::now() + MENU_BUSY_LIMIT;
    while (status == CARD_BUSY && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(MENU_BUSY_POLL);
        status = PollStatus();
    }
    return status;
}

int16_t MenuDownloadFailed(PluginContext* context, const char* text)
{
    DebugPrint(0, "quillon 630 Download: %s\r\n", text);
    ReportPluginError(context, RECORDER_CLASS, DOWNLOAD_FAILED, ORIGIN_FRAMEWORK, text);
    return PLUGIN_NOT_HANDLED;
}

// The recorder answers its back-end status when it waits for its software.
int BackendStatusStep(PluginContext* context, int& step)
{
    const uint8_t status = SendEngineCommand(BACKEND_STATUS_COMMAND);
    // Busy names this same step as the next one, so the status is asked for again instead of being
    // taken as a refusal.
    if (status == CARD_BUSY)
        return Command(context, step, kSetup, status, SDS_BACKEND_STATUS);
    if (status != CARD_RESPONSE_WAITING) {
        DebugPrint(0, "Failed to connect to device\r\n");
        step = kSetup.getErrorStep;
        return 0;
    }
    // The reply's bytes are not looked at here: that the recorder answered is enough to start the
    // download, and the worker asks again and logs them.
    ReadCardResponse();
    DebugPrint(4, "Loading 630\r\n");
    Machines().downloadLogged = false;
    Download().Start(DownloadFilePath(), false, Progress());
    step = SDS_DOWNLOADING;
    return 0;
}

// The page waits while a download has the card; logged once.
bool WaitingForDownload(QuillonState& m)
{
    if (!Download().Running())
        return false;
    if (!m.downloadLogged)
        DebugPrint(1, "Waiting for the quillon 630 download\r\n");
    m.downloadLogged = true;
    return true;
}

int DownloadingStep(PluginContext* context, int& step)
{
    QuillonState& m = Machines();
    if (WaitingForDownload(m))
        return 0;
    // Success ends the set-up through FailStep too, with LOAD_FILM, so nothing here leads from a
    // finished download straight to the next set-up step.
    if (Download().Result() == DownloadResult::Completed) {
        DebugPrint(4, "Completed 630 download\r\n");
        return FailStep(context, m, step, kSetup, RECORDER_CLASS, LOAD_FILM);
    }
    DebugPrint(0, "Failed to complete 630 download\r\n");
    const std::string why = Download().FailureText();
    return FailStep(context, m, step, kSetup, RECORDER_CLASS, DOWNLOAD_FAILED, why.empty() ? nullptr : why.c_str());
}

marram::NameCheck NameCheckOf(uint32_t type)
{
    switch (type) {
    case TYPE_300:
    case TYPE_500_530:
    case TYPE_300_R:
    case TYPE_500_R:
        return marram::NameCheck::Match;
    case TYPE_LI2_ONLY:
    case TYPE_830:
    case TYPE_930:
        return marram::NameCheck::None;
    default:
        // Known types not listed above count as Unsupported; an index past the type table gets no
        // name check.
        return type < QUILLON_TYPE_COUNT ? marram::NameCheck::Unsupported : marram::NameCheck::None;
    }
}

}  // namespace

QuillonState& Machines()
{
    static QuillonState state;
    return state;
}

int CheckCardDeviceType(PluginContext* context)
{
    // The reply packs the target letter above the firmware: 0x431D is target 'C' with firmware 29,
    // just enough for the 630.
    uint32_t v = 0;
    if (CheckCardTarget(context, "AC", &v) != 2)
        return -1;
    Machines().firmware = v & 0xFF;
    if (((v >> 8) & 0xFF) == 'C' && Framework().frameworkSettings.hwMargins && (v & 0xFF) < 23)
        DebugPrint(1, ">>Warning -- quillon firmware: 0x%0x does not support hardware margins\r\n", v & 0xFF);
    return 2;
}

int32_t CodeExposure(PageRecord& page, int32_t filter, int32_t focus, int32_t bias)
{
    // The limit is written back to the page, so 300 becomes 255 there as well as in the word.
    if (page.Exposure > 255) {
        DebugPrint(0, "ERROR: quillon 630 \"exposure\" value out of range (0-255)\a\r\n");
        page.Exposure = 255;
    }
    // Bits 0-7 hold the exposure, 8-15 the bias, 16-25 the focus and 26-28 the filter. With
    // exposure 200, bias 100, focus 195 and filter 1 the word is 0x04C364C8. The masks keep a
    // value too wide for its field from spilling into the next one.
    const auto word = static_cast<uint32_t>(page.Exposure & 0xFF) | static_cast<uint32_t>(bias & 0xFF) << 8 |
                      static_cast<uint32_t>(focus & 0x3FF) << 16 | static_cast<uint32_t>(filter & 7) << 26;
    return static_cast<int32_t>(word);
}

void AdjustMediaStatus(MediaStatusParams* params)
{
    const uint32_t type = SelectedTypeIndex();
    if (type != TYPE_DENSY_300 && type != TYPE_DENSY_500)
        return;
    const FrameworkState& state = Framework();
    params->supply = -1.0f;
    // Footage is kept in tenths, so 123 gives 12.3; -1 stands for a figure that is not known.
    params->takeup = state.footageKnown ? static_cast<float>(state.supplyTenths) * 0.1f : -1.0f;
}

int InitDeviceSetupFSM(PluginContext*)
{
    // Both machines are set here: set-up begins at the type query, and the start machine gets its
    // page entry and its feed entry.
    marram::InitPage(Machines(), SDS_GET_TYPE, SSP_SETTLE, SSP_FEED_ONLINE);
    Machines().downloadLogged = false;
    return 0;
}

int ServiceDeviceSetupFSM(PluginContext* context)
{
    QuillonState& m = Machines();
    PageRecord& page = Framework().page;
    const uint32_t type = SelectedTypeIndex();
    // A reference into the shared state, so that a new step survives to the next call.
    int& step = m.setupStep;
    const QuillonSettings s = PageSettings();
    switch (step) {
    case SDS_GET_TYPE:
        if (WaitingForDownload(m))  // one from the menu
            return 0;
        return Command(context, step, kSetup, GetCardDeviceType(), SDS_CHECK_TYPE);
    case SDS_CHECK_TYPE:
        if (CheckCardDeviceType(context) != 2) {
            step = kSetup.failedStep;
            return -1;
        }
        // From firmware 29 on, the serial rate is set whatever the type. Below it the 630 is
        // refused, and the others skip the rate step.
        if (m.firmware >= MIN_630_FIRMWARE) {
            step = SDS_SERIAL_RATE;
            return 0;
        }
        if (type == TYPE_630) {
            DebugPrint(1, "Error: Firmware version 1.13 or later needed for 630\r\n");
            ReportPluginError(context, 0, 6, ORIGIN_DEVICE_SETUP);
            step = kSetup.failedStep;
            return -1;
        }
        step = AfterTypeCheck(type);
        return 0;
    case SDS_SERIAL_RATE:
        return SerialRateStep(context, step, type);
    case SDS_BACKEND_STATUS:
        return BackendStatusStep(context, step);
    case SDS_DOWNLOADING:
        return DownloadingStep(context, step);
    case SDS_ONLINE:
        return Command(context, step, kSetup, IsDeviceOnline(), SDS_START_PAGE);
    case SDS_START_PAGE: {
        // A configured mux string is sent in place of the plain start page command.
        const std::string_view mux = FieldText(s.VovaMuxString);
        return Command(context, step, kSetup, mux.empty() ? SendStartPage() : SendMuxString(std::string(mux)),
                       SDS_CLEAR_ERROR);
    }
    case SDS_CLEAR_ERROR:
        return Command(context, step, kSetup, ClearCardError(), SDS_CHECK_STATUS);
    case SDS_CHECK_STATUS:
        return Command(context, step, kSetup, CheckStat(), SDS_STATUS_REPLY);
    case SDS_STATUS_REPLY: {
        // Zeroed so the log line has defined values when no typed reply comes. A reply that cannot
        // be read does not count as an error; it takes a nonzero first value to go to
        // getErrorStep.
        TypedResponse typed{};
        const bool typedOk = GetTypedResponse(&typed) == 0;
        DebugPrint(4, "Got response packet(%d), %d,%d,%d,%d\r\n", typed.type, typed.values[0], typed.values[1],
                   typed.values[2], typed.values[3]);
        step = typedOk && typed.values[0] != 0 ? kSetup.getErrorStep : SDS_GET_NAME;
        return 0;
    }
    case SDS_GET_NAME:
        return Command(context, step, kSetup, GetDeviceName(), SDS_NAME);
    case SDS_NAME: {
        char name[CARD_RESPONSE_MAX + 1];
        CopyResponseText(name, sizeof name);
        marram::CheckDeviceName(name, TypeName(type), NameCheckOf(type));
        step = SDS_REVERSE_VIDEO;
        return 0;
    }
    case SDS_REVERSE_VIDEO: {
        // An exposure of 0 or -1 is not sent, so its step is passed over. TYPE_LI2_ONLY is
        // finished after this command.
        int next = page.Exposure != 0 && page.Exposure != -1 ? SDS_EXPOSURE : SDS_JOB_NAME;
        if (type == TYPE_LI2_ONLY)
            next = SDS_READY;
        return Command(context, step, kSetup, SetReverseVideo(page.ImageNegate != 0), next);
    }
    case SDS_EXPOSURE: {
        // The 630 takes exposure, bias, focus and filter as one packed word; the other types take
        // the page's number as it is.
        const int32_t exposure =
            type == TYPE_630 ? CodeExposure(page, s.Opegfilter, s.Opegfocus, s.Opegbias) : page.Exposure;
        return Command(context, step, kSetup, SetExposure(exposure, 0), SDS_JOB_NAME);
    }
    case SDS_JOB_NAME:
        return Command(context, step, kSetup, SendJobName(PageJobName(page)), SDS_RESOLUTION);
    case SDS_RESOLUTION:
        return Command(context, step, kSetup, SetResolution(page.XResolution, page.YResolution),
                       type == TYPE_630 ? SDS_PUNCHES : SDS_GET_FOOTAGE);
    case SDS_PUNCHES:
        return Command(context, step, kSetup, DoPunches(s.VovaPunchControl, s.VovaPunchFilmFeed, 0, 0),
                       SDS_GET_FOOTAGE);
    case SDS_GET_FOOTAGE:
        return Command(context, step, kSetup, GetFootage(), SDS_FOOTAGE);
    case SDS_FOOTAGE:
        HandleFootageReply(m);
        step = SDS_READY;
        return 0;
    // SDS_POLL and SDS_READY have no case above, so they are served here by the framework's tail.
    default:
        return CardTailStep(context, m, step, kSetup);
    }
}

int ServiceStartPageFSM(PluginContext* context, void* pageParams)
{
    QuillonState& m = Machines();
    const PageRecord& page = Framework().page;
    // May be null; the margins and dimensions are then sent as 0.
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
                       SSP_END_PAGE);
    case SSP_COMPLETE:
        DebugPrint(3, "Imaging COMPLETE\r\n");
        // A feed goes before a cut: with both asked for, SSP_ADVANCE is next and CutAfterPage is
        // not looked at here.
        if (HasFeed(page)) {
            DebugPrint(3, "Advancing: Pre:%d, Post:%d\r\n", page.PrePageFeed, page.PostPageFeed);
            step = SSP_ADVANCE;
        } else {
            step = page.CutAfterPage ? SSP_CUT : SSP_DONE;
        }
        return 0;
    case SSP_FEED_ONLINE:
        return Command(context, step, kStart, IsDeviceOnline(), SSP_FEED_STATUS);
    case SSP_FEED_STATUS:
        // This path is there for a feed or a cut without a page, so when the page has no feed it
        // goes on to the cut.
        return Command(context, step, kStart, CheckStat(), HasFeed(page) ? SSP_ADVANCE : SSP_CUT);
    default:
        return CardStartStep(context, m, step, kStart, kClosing);
    }
}

void InitAbortFSM()
{
    // Stop joins the worker, so no record can still be going to the card when the abort steps
    // begin.
    StopRunningDownload();
    InitCardAbort(Machines(), marram::AbortSteps());
}

void InitEndJobFSM(PluginContext*)
{
    StopRunningDownload();
    InitCardEndJob(Machines(), marram::AbortSteps());
}

int ServiceAbortFSM(PluginContext* context)
{
    return ServiceCardAbort(context, Machines(), marram::AbortSteps());
}

int16_t DoMenuOption(PluginContext* context, const PluginMenuOption* option)
{
    if (option->index != MENU_DOWNLOAD)
        return PLUGIN_HANDLED;
    DebugPrint(1, "DoMenuOption: Download quillon 630\r\n");
    // The card has one user at a time: a page's, a set-up's download or this one.
    const FrameworkState& state = Framework();
    // The order matters: the device is opened after the other tests have passed, and the count
    // test guards boards[0].
    if (CardIsOpen() || Download().Running() || state.boards.count == 0 ||
        ThisDeviceModule().OpenDevice(state.library.get(), context, &state.boards.boards[0]) < 0)
        return MenuDownloadFailed(context, "Can't open interface to recorder");
    const char* failure = nullptr;
    // The rate is sent once the reset has settled, and not at all if the reset fails.
    if (Settled(CardReset()) != CARD_DONE)
        failure = "Failed to reset interface";
    else if (Settled(SendSerialRate(MENU_SERIAL_RATE)) != CARD_DONE)
        failure = "Failed to set serial data rate on interface";
    if (failure) {
        CloseCardDevice(context);
        return MenuDownloadFailed(context, failure);
    }
    Download().Start(DownloadFilePath(), true, Progress());
    // Waits in 20 ms slices, so a progress window can serve its events between them.
    Progress()->WaitFor([] { return Download().WaitEnded(DOWNLOAD_WAIT_STEP); });
    // The worker uses the card until it ends, so closing has to come after the wait.
    CloseCardDevice(context);
    switch (Download().Result()) {
    case DownloadResult::Completed:
        return PLUGIN_HANDLED;
    case DownloadResult::Aborted:
        DebugPrint(4, "FAILED to complete 630 download\r\n");
        return PLUGIN_HANDLED;  // the user's own choice
    default:
        DebugPrint(4, "FAILED to complete 630 download\r\n");
        // The text is filled for a file that is missing or refused; a record the card rejects
        // leaves it empty, hence the fallback wording.
        const std::string why = Download().FailureText();
        return MenuDownloadFailed(context, why.empty() ? "Download fails, see the log" : why.c_str());
    }
}

void StopRunningDownload()
{
    // Tested first so that Stop is not called, and prints nothing, when no download runs. A thread
    // that has finished is left for Start, Stop or the destructor to join.
    if (Download().Running())
        Download().Stop();
}

void CloseDevice(PluginContext* context)
{
    StopRunningDownload();
    CloseCardDevice(context);
}

void PluginShutdown(PluginContext*)
{
    // Stop is called even when nothing runs, which also joins a thread that has finished by
    // itself.
    Download().Stop();
}

}  // namespace vq::quillon
