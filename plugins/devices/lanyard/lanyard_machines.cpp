#include "plugins/devices/lanyard/lanyard_machines.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devaccess/cdbport/scsi_records.h"
#include "devaccess/output_driver.h"
#include "plugins/devices/lanyard/lanyard_monitor.h"
#include "plugins/devices/lanyard/lanyard_prepick.h"
#include "plugins/devices/lanyard/lanyard_settings.h"
#include "plugins/framework/card_page_output.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/scsi_error_text.h"
#include "plugins/framework/message_text.h"

namespace vq::lanyard {

namespace {

using namespace vq::plugin;

constexpr uint32_t LOG_MACHINE = 2;

using IssueScsiClassIoctlFn = int32_t (*)(PluginContext* context, uint32_t code);
using GetInquiryPageFn = int32_t (*)(PluginContext* context, cdbport::InquiryRequest* request);

IssueScsiClassIoctlFn gTestUnitReady = nullptr;

template <class Fn>
Fn Bound(const char* name)
{
    const FrameworkState& state = Framework();
    return state.library ? state.library->Function<Fn>(name) : nullptr;
}

std::string Format(const char* format, auto... values)
{
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string FieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

bool ManualBay(const LanyardSettings& s)
{
    return BayNumber(FieldText(s.Bay, sizeof s.Bay)) == 0;
}

// A message box of the original: shown by the host as a user-interface message.
void ShowMessage(const std::string& text, const char* caption)
{
    DebugPrint(0, "%s: %s\n", caption, text.c_str());
    AppendMessageText(Framework().hostText, text.c_str(), MESSAGE_UI_STYLE_0);
}

bool RestartLine(const std::string& reply)
{
    return reply.find("initializing,") != std::string::npos;
}

// A restart clears the plate picked for the next page: that page describes and loads its own.
void ForgetPick(LanyardMachines& m)
{
    if (!m.prePickPending)
        return;
    m.prePickPending = false;
    DebugPrint(0, "The platesetter restarted: the plate picked for the next page is gone, that page's plate is "
                  "described and loaded again\n");
}

// The controller's reply to a command of the set-up. A restart that answers a command lost
// it, and the page is set up again; once the plate's exposure was taken, the restart cleared
// the exposed plate: the page fails.
int32_t CheckReply(const std::string& key, bool exposed = false)
{
    LanyardMachines& m = Machines();
    if (RestartLine(m.reply)) {
        ForgetPick(m);
        if (exposed) {
            DebugPrint(0, "The platesetter restarted under the plate (%s): the plate is lost, the page fails\n",
                       m.reply.c_str());
            return ERR_RESTARTED;
        }
    }
    return ReplyError(m.reply, key);
}

int32_t Command(const std::string& command)
{
    return SendControllerCommand(command, &Machines().reply) == 0 ? 0 : static_cast<int32_t>(ERR_PIPE_WAIT);
}

enum class MonitorLink { Up, Waiting, Down };

// The monitor's lists for the page. A monitor the plug-in started gets its time, one idle
// tick after another, until it knows the platesetter's state: before that it answers with
// empty lists and a state it does not have yet.
MonitorLink LinkMonitor(PluginContext* context, LanyardMachines& m)
{
    if (!m.monitorLooked) {
        // A monitor that ended since an earlier page (killed, closed) is started again and
        // waited for as at its first start; one of ours still running is only slow. One
        // that ends during the page fails it.
        m.monitorLooked = true;
        if (m.listsRead && !MonitorRunning(m.monitorPid) && MonitorGone()) {
            DebugPrint(0, "The platesetter monitor has ended: the page starts it again\n");
            m.listsRead = false;
            m.listsCurrent = false;
            m.monitorStarted = false;
            m.monitorMissing = false;
            m.monitorPid = 0;
            m.monitorPollMs = 0;
        }
    }
    if (m.listsRead)
        return MonitorLink::Up;
    if (!m.monitorStarted) {
        if (ReadMonitorLists(context))
            return MonitorLink::Up;
        return m.monitorStarted && !m.monitorMissing ? MonitorLink::Waiting : MonitorLink::Down;
    }
    if (m.monitorMissing)
        return MonitorLink::Down;
    const uint64_t now = NowMs();
    // A page after the one that gave up on the monitor waits for it as long again while it
    // still comes up.
    uint64_t since = m.monitorStartMs;
    if (m.setupStartMs > since && m.monitorPid > 0 && !MonitorRunning(m.monitorPid))
        m.monitorPid = 0;  // ended and reaped: its number may go to another process
    if (m.setupStartMs > since && m.monitorPid > 0) {
        since = m.setupStartMs;
        if (!m.startWaitTold)
            DebugPrint(0, "The page waits for the platesetter monitor started %llu s ago: it is still coming up\n",
                       static_cast<unsigned long long>((now - m.monitorStartMs) / 1000));
        m.startWaitTold = true;
    }
    if (now - since < MONITOR_START_WAIT_MS) {
        if (now < m.monitorPollMs)
            return MonitorLink::Waiting;
        m.monitorPollMs = now + MONITOR_START_POLL_MS;
        const int32_t state = AskStatus().state;
        if (state == MONITOR_STATE_FAILED || state == MONITOR_STATE_UNKNOWN || state == MONITOR_QUERYING)
            return MonitorLink::Waiting;
        DebugPrint(LOG_MACHINE, "The monitor started %llu ms ago reports state %d\n",
                   static_cast<unsigned long long>(now - m.monitorStartMs), state);
    }
    return ReadMonitorLists(context) ? MonitorLink::Up : MonitorLink::Down;
}

int32_t CheckState(PluginContext* context, LanyardMachines& m, const LanyardSettings& s)
{
    switch (LinkMonitor(context, m)) {
    case MonitorLink::Up:
        break;
    case MonitorLink::Waiting:
        return 0;
    case MonitorLink::Down:
        ShowMessage("Can't get Resolution list from PWTCH", "Loading PWTCH");
        return ERR_PIPE_OPEN;
    }
    const uint64_t now = NowMs();
    if (now < m.statusPollMs)
        return 0;
    const MonitorStatus status = AskStatus();
    m.flags = status.flags;
    if ((status.state == MONITOR_STATE_UNKNOWN || status.state == MONITOR_QUERYING) &&
        !(status.flags & MONITOR_FLAG_PAUSE)) {
        // The monitor reads the platesetter's catalogue the first time it sees it ready and
        // knows no state until its next poll: the page waits for it, however long it runs,
        // and the log says what for, again when that changes and every minute with the time.
        const char* why = status.state == MONITOR_QUERYING ? "it reads the platesetter's catalogue"
                                                           : "it has no state of the platesetter yet";
        if (!m.monitorWaitTold || m.monitorWaitState != status.state) {
            DebugPrint(0, "The page waits for the platesetter monitor: %s\n", why);
            if (!m.monitorWaitTold)
                m.monitorWaitMs = now;
            m.monitorToldMs = now;
        } else if (now - m.monitorToldMs >= MONITOR_WAIT_TELL_MS) {
            DebugPrint(0, "The page waits for the platesetter monitor: %s (for %llu s now)\n", why,
                       static_cast<unsigned long long>((now - m.monitorWaitMs) / 1000));
            m.monitorToldMs = now;
        }
        m.monitorWaitTold = true;
        m.monitorWaitState = status.state;
        m.listsCurrent = false;
        m.statusPollMs = now + MONITOR_START_POLL_MS;
        return 0;
    }
    m.monitorWaitTold = false;
    m.statusPollMs = 0;
    DebugPrint(LOG_MACHINE, "Initial check of PWT returns %d, flags%08x\n", status.state, status.flags);
    if ((status.flags & MONITOR_FLAG_PAUSE) && !m.prePickPending) {
        DebugPrint(LOG_MACHINE, "The user has selected to PAUSE the recorder from platewatch.exe\n\a");
        return ERR_USER_PAUSE;
    }
    switch (status.state) {
    case MONITOR_READY:
        break;
    case MONITOR_INITIALISING:
        ForgetPick(m);
        return ERR_INITIALISING;
    case MONITOR_NOT_READY:
        return ERR_NOT_READY;
    case MONITOR_IMAGING:
        if (ManualBay(s))
            return ERR_IMAGING;
        break;
    case MONITOR_ERROR:
        DebugPrint(LOG_MACHINE, "There is an ERROR condition on the platesetter\n\a");
        return ERR_PLATESETTER;
    case MONITOR_NOT_RESPONDING:
        return ERR_NOT_RESPONDING;
    case MONITOR_STATE_FAILED:
        return ERR_PIPE_WAIT;
    default:
        return ERR_BAD_RESPONSE;
    }
    // The page's lists are read once the monitor reports the platesetter: lists read before
    // it had read the catalogue are empty or cut short by the read.
    if (!m.listsCurrent) {
        if (!ReadMonitorLists(context)) {
            ShowMessage("Can't get Resolution list from PWTCH", "Loading PWTCH");
            return ERR_PIPE_OPEN;
        }
        m.listsCurrent = true;
        // Asked for its lists, the monitor asks the platesetter again for the slots it gave
        // up: the page waits for that read, and takes the lists after it.
        if (AskStatus().state == MONITOR_QUERYING) {
            m.listsCurrent = false;
            m.statusPollMs = now + MONITOR_START_POLL_MS;
            return 0;
        }
    }
    const std::string media = FieldText(s.MediaName, sizeof s.MediaName);
    if (MediaNumber(media) == 0)
        DebugPrint(0, "Warning: the medium \"%s\" is not in the platesetter monitor's catalogue; the plate goes out "
                      "as medium 0\n",
                   media.c_str());
    m.setupStep = SDS_JOB_NAME;
    m.platesetterTold = true;
    return 0;
}

// The pre-pick decision once the recorder is ready.
int32_t DecideNextPlate(LanyardMachines& m, const LanyardSettings& s, int32_t bay)
{
    if (s.bDisablePrePick || bay == 0) {
        m.setupStep = SDS_READY;
        return 0;
    }
    DebugPrint(LOG_MACHINE, "Checking for next job.....\n");
    const PrePick decision = DecidePrePick(m.baseFolder);
    m.setupStep = SDS_READY;
    if (decision == PrePick::Pick && !(m.flags & MONITOR_FLAG_PAUSE)) {
        m.setupStep = SDS_PRE_PICK;
    } else if (decision == PrePick::Pick) {
        DebugPrint(LOG_MACHINE, "Cant PrePick\n");
        DebugPrint(LOG_MACHINE, "Issuing Bay Unload because FLG_PAUSE is set.....\n");
        return Command(Format("OB B%d", bay));
    } else if (decision == PrePick::DifferentDevice) {
        DebugPrint(LOG_MACHINE, "Cant PrePick\n");
        DebugPrint(LOG_MACHINE, "Not issuing prepick because next job is on different device\n");
    }
    return 0;
}

// One step of the set-up: 0 to go on, else the class 27 number that stops it.
int32_t RunSetupStep(PluginContext* context, LanyardMachines& m)
{
    FrameworkState& state = Framework();
    const PageRecord& page = state.page;
    const LanyardSettings s = PageSettings();
    const int32_t bay = BayNumber(FieldText(s.Bay, sizeof s.Bay));
    const std::string media = FieldText(s.MediaName, sizeof s.MediaName);
    const int32_t width = Millimetres(page.MediaWidth, page.XResolution);
    const int32_t height = Millimetres(page.MediaHeight, page.YResolution);
    const int32_t thickness = ThicknessCode(s.PlateThickness);
    const uint64_t now = NowMs();
    switch (m.setupStep) {
    case SDS_CHECK_STATE:
        return CheckState(context, m, s);
    case SDS_JOB_NAME: {
        std::vector<uint8_t> answer;
        if (MonitorTransact("JOBNAME" + FieldText(page.JobName, sizeof page.JobName) + "\n", &answer) != 0)
            return ERR_PIPE_WAIT;
        m.job = NextJob(m.job);
        if (bay == 0) {
            m.setupStep = SDS_LOAD_PLATE;
        } else if (m.prePickPending) {
            m.prePickPending = false;
            m.setupStep = SDS_EXPOSURE;
        } else {
            m.setupStep = SDS_DESCRIBE_PLATE;
        }
        return 0;
    }
    case SDS_DESCRIBE_PLATE:
        m.setupStep = SDS_DESCRIBE_REPLY;
        return Command(DescribePlateCommand(bay, width, height, thickness, MediaNumber(media), s.bRotate != 0,
                                            s.bPunch != 0, s.nPunchOpt));
    case SDS_DESCRIBE_REPLY:
        m.setupStep = SDS_LOAD_PLATE;
        return CheckReply("CB");
    case SDS_LOAD_PLATE:
        m.setupStep = SDS_LOAD_REPLY;
        m.stepMs = now;
        if (bay == 0)
            return Command(Format("I%d X%d Y%d Z%d P%d", m.job, width, height, thickness, MediaNumber(media)));
        return Command(Format("I%d B%d", m.job, bay));
    case SDS_LOAD_REPLY:
        if (now - m.stepMs < LOAD_REPLY_WAIT_MS)
            return 0;
        m.setupStep = SDS_EXPOSURE;
        return CheckReply(Format("I%d", m.job));
    case SDS_EXPOSURE:
        m.setupStep = SDS_EXPOSURE_REPLY;
        return Command(s.bSend23Parm ? Format("P%d M%d 7:%d 19:56 21:2 5:0 3:%d 23:1", m.job, page.XResolution,
                                              state.imageParams.pw, MediaValue(media))
                                     : Format("P%d M%d 7:%d 19:0 21:2 5:0 3:%d", m.job, page.XResolution,
                                              state.imageParams.pw, MediaValue(media)));
    case SDS_EXPOSURE_REPLY:
        m.setupStep = SDS_TEST_UNIT_READY;
        m.tries = 0;
        m.nextMs = now;
        return CheckReply(Format("P%d", m.job));
    case SDS_TEST_UNIT_READY: {
        if (now < m.nextMs)
            return 0;
        m.nextMs = now + TEST_UNIT_READY_INTERVAL_MS;
        const int32_t result = gTestUnitReady ? gTestUnitReady(context, TEST_UNIT_READY_CONTROL)
                                              : static_cast<int32_t>(devaccess::DRV_NO_LIBRARY);
        DebugPrint(LOG_MACHINE, "TestUnitReady: 0x%08x\n", static_cast<unsigned>(result));
        if (result == 0) {
            m.nextMs = 0;
            return DecideNextPlate(m, s, bay);
        }
        // A recorder that refuses the command will not become ready by waiting.
        if (IsIllegalRequest(static_cast<uint32_t>(result)))
            return result;
        // The wait is long: the host's log says at once what the recorder waits for.
        if (m.tries == 0) {
            const std::string why = ScsiErrorText(static_cast<uint32_t>(result));
            DebugPrint(0, "The page waits for the recorder: %s\n",
                       why.empty() ? Format("error 0x%x", result).c_str() : why.c_str());
        }
        if (++m.tries >= TEST_UNIT_READY_TRIES)
            return static_cast<uint32_t>(result);
        return 0;
    }
    case SDS_PRE_PICK:
        m.setupStep = SDS_PRE_PICK_REPLY;
        m.prePickPending = true;
        return Command(Format("I%d B%d", NextJob(m.job), bay));
    case SDS_PRE_PICK_REPLY:
        m.setupStep = SDS_READY;
        if (const int32_t error = CheckReply(Format("I%d", NextJob(m.job)), true); error != 0) {
            m.prePickPending = false;
            return error;
        }
        return 0;
    default:
        return 0;
    }
}

// What fails the plate while it is exposed: an error, a silent monitor, or a restart, which
// cleared the plate however the platesetter reports afterwards.
bool PlateFails(const MonitorStatus& status)
{
    return status.state == MONITOR_ERROR || status.state == MONITOR_STATE_FAILED ||
           status.state == MONITOR_INITIALISING;
}

int FailPlate(PluginContext* context, const MonitorStatus& status)
{
    LanyardMachines& m = Machines();
    uint32_t error = ERR_PIPE_WAIT;
    if (status.state == MONITOR_ERROR) {
        DebugPrint(LOG_MACHINE, "There is an ERROR condition on the platesetter\n\a");
        error = ERR_PLATESETTER;
    } else if (status.state == MONITOR_INITIALISING) {
        DebugPrint(0, "The platesetter restarted under the plate (the monitor reports it initializing): the plate is "
                      "lost, the page fails\n");
        ForgetPick(m);
        error = ERR_RESTARTED;
    }
    m.startStep = 0;
    ReportPluginError(context, LANYARD_ERROR_CLASS, error, ORIGIN_START_PAGE);
    return -1;
}

bool IsWarning(uint32_t number)
{
    return number == ERR_INITIALISING || number == ERR_NOT_READY || number == ERR_USER_PAUSE ||
           number == ERR_PLATESETTER || number == ERR_NOT_RESPONDING;
}

}  // namespace

int32_t ReplyError(const std::string& reply, const std::string& key)
{
    // The monitor answers a command the platesetter cannot take while it starts up with
    // the platesetter's words: the page waits, and is set up again once it is ready.
    if (reply.find("initializing,") != std::string::npos) {
        DebugPrint(0, "The platesetter restarted (%s): the page is set up again once it is ready\n", reply.c_str());
        return ERR_INITIALISING;
    }
    if (ReplyBegins(reply, key + " E")) {
        DebugPrint(LOG_MACHINE, "ERROR: %s\n", reply.c_str());
        return ERR_BAD_RESPONSE;
    }
    // An empty reply (the platesetter stayed silent) or another line is no acceptance.
    const bool numbered = !key.empty() && std::isdigit(static_cast<unsigned char>(key.back()));
    if (!ReplyBegins(reply, key) ||
        (numbered && reply.size() > key.size() && std::isdigit(static_cast<unsigned char>(reply[key.size()])))) {
        DebugPrint(LOG_MACHINE, "ERROR: no reply to the %s command (\"%s\")\n", key.c_str(), reply.c_str());
        return ERR_BAD_RESPONSE;
    }
    return 0;
}

LanyardMachines& Machines()
{
    static LanyardMachines machines;
    return machines;
}

int32_t ThicknessCode(float thickness)
{
    return thickness >= 4.0f && thickness <= 24.0f ? static_cast<int32_t>(thickness * 25.4f) : 0;
}

int32_t Millimetres(int32_t pixels, int32_t dpi)
{
    if (dpi <= 0 || pixels <= 0)
        return 0;
    return static_cast<int32_t>(static_cast<double>(pixels) / dpi * 25.4);
}

std::string DescribePlateCommand(int32_t bay, int32_t width, int32_t height, int32_t thickness, int32_t media,
                                 bool rotate, bool punch, int32_t punchOption)
{
    std::string command = Format("CB B%d Q1 M%d S%d T%d E100000000 C0 \"%dx%d\" P%d", bay, width, height, thickness,
                                 width, height, media);
    if (rotate)
        command += " 28:1";
    if (punch)
        command += Format(" II_PUNCH_PLATE:%d", punchOption);
    return command;
}

bool ReadMonitorLists(PluginContext* context)
{
    LanyardMachines& m = Machines();
    std::vector<uint8_t> answer;
    if (MonitorTransact("GETRES\r", &answer) != 0) {
        if (!m.monitorStarted && context) {
            m.monitorStarted = true;
            m.monitorStartMs = NowMs();
            std::string error;
            if (!StartMonitor(MonitorProgram(m.baseFolder), &error, &m.monitorPid)) {
                m.monitorMissing = true;
                ShowMessage(error, "Loading PWTCH");
            }
        }
        return false;
    }
    std::vector<int32_t> resolutions = DecodeResolutions(answer.data(), answer.size());
    if (MonitorTransact("GETMEDIA\r", &answer) != 0) {
        ShowMessage("Can't get Media list from PWTCH", "Loading PWTCH");
        return false;
    }
    Lists().resolutions = std::move(resolutions);
    SetMediaList(DecodeMedia(answer.data(), answer.size()));
    m.listsRead = true;
    return true;
}

void PluginInitialise(PluginContext* context)
{
    LanyardMachines& m = Machines();
    m = LanyardMachines{};
    if (context && context->baseFolder)
        m.baseFolder = context->baseFolder;
    // The programs that load the plug-ins only to list them start no monitor: the first
    // page does, when it finds none.
    ReadMonitorLists(nullptr);
}

void ProbeRecorder(void*, PluginContext* context, int number)
{
    const auto open = Bound<devaccess::BIFOpenFn>("BIFOpen");
    const auto close = Bound<devaccess::BIFCloseFn>("BIFClose");
    const auto inquiry = Bound<GetInquiryPageFn>("GetInquiryPage");
    if (!open || !close || !inquiry) {
        ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
        return;
    }
    devaccess::PageImageParams& params = Framework().imageParams;
    const std::string name = ScsiPrinterName(number);
    std::memset(params.deviceName, 0, sizeof params.deviceName);
    std::memcpy(params.deviceName, name.data(), std::min(name.size(), sizeof params.deviceName - 1));
    if (open(context) != 0)
        return;
    uint8_t data[96] = {};
    cdbport::InquiryRequest request{0, 0, data, sizeof data};
    if (inquiry(context, &request) == 0) {
        DebugPrint(1, "VendorId:   %.8s\n", reinterpret_cast<const char*>(data + 8));
        DebugPrint(1, "ProductId:  %.16s\n", reinterpret_cast<const char*>(data + 16));
        DebugPrint(1, "ProductRev: %.4s\n", reinterpret_cast<const char*>(data + 32));
    }
    close(context);
}

int OpenDevice(void*, PluginContext*, const devaccess::BoardEntry*)
{
    gTestUnitReady = Bound<IssueScsiClassIoctlFn>("IssueScsiClassIoctl");
    if (!gTestUnitReady) {
        DebugPrint(0, "Failed to get a function pointer inside cdbport\n");
        return -1;
    }
    Machines().tries = 0;
    Machines().platesetterTold = false;
    Framework().lastErrorText.clear();
    return 0;
}

void ResetDevice() {}

void CloseDevice(PluginContext*) {}

void PluginShutdown(PluginContext*) {}

bool BeginPageSetup(PluginContext* context, const char* module)
{
    FrameworkState& state = Framework();
    const PageRecord& page = state.page;
    DebugPrint(LOG_MACHINE, "InitDeviceSetupFSM\n");
    if (page.CutAfterPage) {
        DebugPrint(LOG_MACHINE, "Manual cut not implemented on the %s.\n", module);
        if (context)
            context->busy = 0;
        state.outputState = OUTPUT_DONE;
    } else if (page.ImageHeight > 0) {
        state.outputState = OUTPUT_IDLE;
        return true;
    } else if (page.PrePageFeed == -page.PostPageFeed) {
        DebugPrint(LOG_MACHINE, ">>Warning -- Zero length feed attempted\n");
        state.outputState = OUTPUT_WEIRD_FEED_STATE;
    } else {
        if (context)
            context->busy = 0;
        state.outputState = OUTPUT_DONE;
    }
    return false;
}

int InitDeviceSetupFSM(PluginContext* context)
{
    LanyardMachines& m = Machines();
    m.lastPercent = -1;
    m.setupStartMs = NowMs();
    m.startWaitTold = false;
    m.monitorLooked = false;
    // The platesetter may have started again with its media set up anew since the last page:
    // each page takes the monitor's lists as they are now.
    m.listsCurrent = false;
    if (BeginPageSetup(context, "lanyard")) {
        m.setupStep = SDS_CHECK_STATE;
        m.startStep = 1;
    }
    return 0;
}

int ServiceDeviceSetupFSM(PluginContext* context)
{
    LanyardMachines& m = Machines();
    if (m.setupStep == SDS_READY)
        return 1;
    if (m.setupStep == SDS_FAILED)
        return 0;
    if (m.setupStep < SDS_CHECK_STATE || m.setupStep > SDS_READY) {
        m.setupStep = SDS_FAILED;
        return ReportPluginError(context, 0, 3, ORIGIN_DEVICE_SETUP) < 0 ? -1 : 0;
    }
    const int32_t error = RunSetupStep(context, m);
    if (error != 0) {
        m.setupStep = SDS_FAILED;
        // A warning waits for D_CLEAR_ERROR to set the page up again.
        return ReportPluginError(context, LANYARD_ERROR_CLASS, static_cast<uint32_t>(error), ORIGIN_DEVICE_SETUP) < 0
                   ? -1
                   : 0;
    }
    return m.setupStep == SDS_READY ? 1 : 0;
}

int ServiceStartPageFSM(PluginContext* context, void*)
{
    LanyardMachines& m = Machines();
    const uint64_t now = NowMs();
    switch (m.startStep) {
    case 1: {
        if (CardLinesPending(context) == 0) {
            m.startStep = 3;
            m.ticks = 0;
            m.nextMs = now;
            return 0;
        }
        // A platesetter that fails or restarts while the raster goes stops the page there.
        if (now < m.nextMs)
            return 0;
        m.nextMs = now + STATUS_POLL_MS;
        const MonitorStatus status = AskStatus();
        return PlateFails(status) ? FailPlate(context, status) : 0;
    }
    case 3: {
        if (now < m.nextMs)
            return 0;
        m.nextMs = now + STATUS_POLL_MS;
        ++m.ticks;
        const MonitorStatus status = AskStatus();
        if (m.ticks % 10 == 0 && !status.text.empty())
            DebugPrint(LOG_MACHINE, "Ticks (%d): Response string on status poll:%s\n", m.ticks, status.text.c_str());
        const LanyardSettings s = PageSettings();
        if (status.state == MONITOR_READY) {
            m.startStep = 4;
            return 1;
        }
        if (!ManualBay(s) && ReplyBegins(status.text, Format("I%d M50", m.job))) {
            DebugPrint(LOG_MACHINE, "Ticks (%d): Caught Response string on status poll:%s\n", m.ticks,
                       status.text.c_str());
            m.startStep = 4;
            return 1;
        }
        // Only a ready platesetter finishes the plate: an error, a silent monitor or a restart
        // (the ready report after it is no plate made) fails it.
        if (PlateFails(status))
            return FailPlate(context, status);
        return 0;
    }
    case 4:
        return 1;
    default:
        ReportPluginError(context, 0, 3, ORIGIN_START_PAGE);
        return -1;
    }
}

void InitAbortFSM()
{
    // A page aborted while it still waited for the monitor or the platesetter's state sent
    // the platesetter nothing: there is nothing to reset or wait for.
    LanyardMachines& m = Machines();
    m.abortStep = m.platesetterTold ? 1 : 13;
}

void InitEndJobFSM(PluginContext*)
{
    Machines().abortStep = 13;
}

int ServiceAbortFSM(PluginContext* context)
{
    LanyardMachines& m = Machines();
    const uint64_t now = NowMs();
    switch (m.abortStep) {
    case 1:
        Command("F");
        m.abortStep = 10;
        m.ticks = 0;
        m.nextMs = now;
        return 0;
    case 10: {
        if (now < m.nextMs)
            return 0;
        m.nextMs = now + ABORT_POLL_MS;
        DebugPrint(LOG_MACHINE, "Waiting for Ready tick:%d\n", ++m.ticks);
        const int32_t state = AskStatus().state;
        if (state == MONITOR_READY || state == MONITOR_STATE_FAILED) {
            m.abortStep = 13;
            return 1;
        }
        // The platesetter still works at the plate: the abort's wait for it stands as a warning.
        ReportRecorderWait(context, LANYARD_ERROR_CLASS, state == MONITOR_IMAGING ? ERR_IMAGING : ERR_NOT_READY,
                           nullptr);
        return 0;
    }
    case 13:
        return 1;
    default:
        DebugPrint(LOG_MACHINE, "Bad State (0x%x) in SAPFSM\n", static_cast<unsigned>(m.abortStep));
        ReportPluginError(context, 0, 3, ORIGIN_ABORT);
        return 1;
    }
}

void ImagingProgress(PluginContext*, int32_t height, int32_t imaged)
{
    LanyardMachines& m = Machines();
    const int32_t percent =
        height > 0 ? static_cast<int32_t>(std::clamp<int64_t>(int64_t{imaged} * 100 / height, 0, 100)) : 0;
    if (percent == m.lastPercent)
        return;
    m.lastPercent = percent;
    std::vector<uint8_t> answer;
    MonitorTransact("PROGRESS" + std::to_string(percent) + "\n", &answer);
}

uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    if (errorClass != LANYARD_ERROR_CLASS)
        return STATUS_SEVERE;
    DebugPrint(1, "Handling ET_LANYARD: 0x%0x\n", number);
    // While the plate is exposed nothing is retried: the page fails.
    return IsWarning(number) && origin != ORIGIN_START_PAGE ? STATUS_WARNING : STATUS_SEVERE;
}

void GetMenuOption(PluginMenuOptionQuery* query)
{
    static const char* const kEntries[] = {"lanyard Soft Reset", "Unload Bay 1", "Unload Bay 2", "Unload Bay 3"};
    if (!query || query->index >= std::size(kEntries))
        return;
    std::strcpy(query->text, kEntries[query->index]);
    query->kind = 1;
}

int16_t DoMenuOption(PluginContext*, const PluginMenuOption* option)
{
    if (!Bound<devaccess::BIFOpenFn>("BIFOpen") || !Bound<devaccess::BIFCloseFn>("BIFClose") ||
        !Bound<IssueScsiClassIoctlFn>("IssueScsiClassIoctl")) {
        DebugPrint(0, "Failed to get a function pointer inside cdbport\n");
        return -1;
    }
    if (!option || option->index > 3)
        return -1;
    const std::string command = option->index == 0 ? std::string("F") : Format("OB B%u", option->index);
    std::string reply;
    if (SendControllerCommand(command, &reply, 64) != 0)
        return -1;
    DebugPrint(1, "%s\n", reply.c_str());
    return 0;
}

}  // namespace vq::lanyard
