/*
 * Carries a page from open to close, and a job to its end, on behalf of the device module. OPOpen
 * copies the host's page record and settings into the shared FrameworkState, tells the RIP about
 * the page and starts the device setup machine; repeated OPOutput calls then advance outputState
 * until PageDone clears busy. OPClose reports the outcome and may begin an abort, which
 * OPWaitOnClose steps before it closes the device. The later calls read the copies OPOpen made, so
 * they describe the page opened last. Modules with an access library branch off into the Card
 * functions.
 */
#include "plugins/framework/page_output.h"
#include "plugins/framework/card_page_output.h"

#include <cstring>
#include <strings.h>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/hurried_abort.h"
#include "plugins/framework/page_setup.h"
#include "plugins/framework/rip_pipe.h"
#include "plugins/framework/rip_pipe_message.h"
#include "plugins/framework/settings_template.h"

namespace vq::plugin {

namespace {

constexpr uint32_t LOG_PAGE = 2;

// Reads the job ID and pipe name out of the raw settings bytes. They are copied with memcpy
// because tailOffset need not be aligned for the struct. A settings block too short to hold the
// tail gives job ID 0 and an empty pipe name.
PluginSettingsTail SettingsTail()
{
    const FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    PluginSettingsTail tail{};
    if (module.tailOffset + SETTINGS_TAIL_SIZE <= state.settings.size()) {
        const uint8_t* at = state.settings.data() + module.tailOffset;
        std::memcpy(&tail.XSteermanJobID, at + offsetof(PluginSettingsTail, XSteermanJobID), 4);
        std::memcpy(tail.XSteermanPipeName, at + offsetof(PluginSettingsTail, XSteermanPipeName),
                    sizeof tail.XSteermanPipeName);
    }
    return tail;
}

uint32_t JobId()
{
    return static_cast<uint32_t>(SettingsTail().XSteermanJobID);
}

// strnlen bounds the copy, so a name that fills the whole field without a terminator is still read
// correctly.
std::string JobName(const PageRecord& page)
{
    return std::string(page.JobName, strnlen(page.JobName, sizeof page.JobName));
}

// Nothing is returned, so the page goes on whether or not the message got through.
void SendJob(uint32_t code, uint32_t f1, uint32_t f2, const char* text = nullptr)
{
    SendEventtext(RIP_CLASS_JOB, code, f1, f2, text, RIP_WAIT_JOB_MS);
}

// Ends a page after success and failure alike; a failure has been reported before this is called.
// Once the state is OUTPUT_DONE, further OPOutput calls only clear busy again.
void PageDone(PluginContext* context)
{
    Framework().outputState = OUTPUT_DONE;
    context->busy = 0;
}

}  // namespace

uint32_t SeparationOf(const PageRecord& page)
{
    // The first match wins and the values come before the name: 0, 1, 1 gives 2, and a colour
    // named "Black" whose first value is 1 gives 1, not 4.
    for (uint32_t i = 0; i < 3; ++i)
        if (page.ColorValues[i] >= 1)
            return i + 1;
    const std::string name(page.ColorName, strnlen(page.ColorName, sizeof page.ColorName));
    return strcasecmp(name.c_str(), "Black") == 0 ? 4 : 0;
}

int16_t OPOpen(PluginContext* context)
{
    // Declined before any state is touched, so the previous page's copies stay as they were.
    if (!context || !context->pageRecord || context->pageRecord->PageHeaderVersion < PAGE_HEADER_VERSION)
        return PLUGIN_NOT_HANDLED;
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    if (module.accessLibrary) {
        RotateDebugLog(state.frameworkSettings.logfileLimitKb);
        state.outputState = OUTPUT_DONE;
    }
    // The copied record still holds the host's PluginParams pointer, so the settings behind it are
    // copied as well. PluginParams must point at no fewer than settingsSize bytes; when it is null
    // the module's defaults are used.
    state.page = *context->pageRecord;
    state.settings.assign(module.settingsSize, 0);
    if (state.page.PluginParams)
        std::memcpy(state.settings.data(), state.page.PluginParams, module.settingsSize);
    else
        FillDefaultSettings(state.settings.data());
    // These belong to one page. A pageAborted left over from the page before would make
    // OPWaitOnClose step an abort nobody asked for. jobStartSent is not reset here, because it
    // lasts for the whole job.
    state.firstStatus = 0;
    state.progressSent = false;
    state.pageAborted = false;
    context->errorCode = 0;

    // A host may open a page without having selected a device. The default type's capabilities are
    // then used, since the page limits are worked out from state.selected; the config is dropped.
    if (!state.deviceSelected) {
        deviceConfig config{};
        module.CopyCapAndConfig(&state.selected, &config, module.defaultType);
        state.deviceSelected = true;
    }

    const PluginSettingsTail tail = SettingsTail();
    // Comes before the RipPipeIsOpen test below, so that the job start can go out with page 1.
    if (tail.XSteermanPipeName[0])
        InitPipeClient(tail.XSteermanPipeName, sizeof tail.XSteermanPipeName);
    const PageRecord& page = state.page;
    const std::string jobName = JobName(page);
    const uint32_t jobId = JobId();
    // The flag keeps a second opening of page 1 from announcing the job twice. An abort or the end
    // of the job clears it.
    if (page.PageNumber == 1 && !state.jobStartSent && RipPipeIsOpen()) {
        SendJob(RIP_JOB_START, jobId, static_cast<uint32_t>(page.JobNumber), jobName.c_str());
        state.jobStartSent = true;
    }
    SendJob(RIP_PAGE_START, jobId, static_cast<uint32_t>(page.PageNumber));
    SendJob(RIP_IMAGE_SIZE, static_cast<uint32_t>(page.ImageWidth), static_cast<uint32_t>(page.ImageHeight));
    SendJob(RIP_RESOLUTION, static_cast<uint32_t>(page.XResolution), static_cast<uint32_t>(page.YResolution));
    const std::string colour(page.ColorName, strnlen(page.ColorName, sizeof page.ColorName));
    SendJob(RIP_COLOUR, static_cast<uint32_t>(page.ColorType), SeparationOf(page), colour.c_str());
    SendJob(RIP_PLUGIN, module.deviceCode, 0, module.pluginName);

    DebugPrint(LOG_PAGE, "OPOpen: job %d page %d\r\n", page.JobNumber, page.PageNumber);
    if (module.accessLibrary)
        return CardOpen(context);
    // The failure reaches the host through the reported error and the cleared busy, not through
    // the return value, which stays PLUGIN_HANDLED.
    if (module.OpenDevice(nullptr, context, nullptr) < 0) {
        ReportPluginError(context, 6, 3, ORIGIN_FRAMEWORK);
        PageDone(context);
        return PLUGIN_HANDLED;
    }
    module.ResetDevice();
    context->busy = 1;
    module.InitDeviceSetupFSM(context);
    return PLUGIN_HANDLED;
}

int16_t OPOutput(PluginContext* context, uint32_t ringFull)
{
    if (!context)
        return PLUGIN_HANDLED;
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    if (module.accessLibrary)
        return CardOutput(context, ringFull);
    switch (state.outputState) {
    case OUTPUT_IDLE:
        context->busy = 1;
        // Until the setup machine returns a positive value the state stays idle and the next call
        // steps it again. The output file is opened only after that; SetupOutputFile has already
        // reported its own error.
        if (module.ServiceDeviceSetupFSM(context) > 0) {
            if (module.OpenOutputFile && SetupOutputFile(context) != 0) {
                PageDone(context);
                break;
            }
            state.outputState = OUTPUT_STARTED;
        }
        break;
    case OUTPUT_FILLING:
        state.outputState = OUTPUT_STARTED;
        break;
    case OUTPUT_STARTED:
        ReportImagingProgress(context);
        // Bands are written before the start-page machine is stepped, and a write error ends the
        // page without that step.
        if (module.WriteOutputBands) {
            uint32_t deviceError = 0;
            if (const int result = module.WriteOutputBands(context, &deviceError); result != 0) {
                ReportPluginError(context, module.outputErrorClass, static_cast<uint32_t>(result), ORIGIN_START_PAGE);
                PageDone(context);
                break;
            }
        }
        // Only a result of 1 ends the page. The image parameters are passed just for modules with
        // OpenOutputFile, because SetupOutputFile filled them in.
        if (module.ServiceStartPageFSM(context, module.OpenOutputFile ? &state.imageParams : nullptr) == 1)
            PageDone(context);
        break;
    case OUTPUT_CUTTING:
    case OUTPUT_ADVANCING:
        if (module.ServiceStartPageFSM(context, nullptr) == 1)
            PageDone(context);
        break;
    // Entered from OPOpenEndJob. The end of job is stepped through ServiceAbortFSM, and any
    // nonzero result finishes it.
    case OUTPUT_ENDING_JOB:
        if (module.ServiceAbortFSM(context) != 0)
            PageDone(context);
        break;
    case OUTPUT_WEIRD_FEED_STATE:
    case OUTPUT_DONE:
    default:
        PageDone(context);
        break;
    }
    return PLUGIN_HANDLED;
}

int16_t OPClose(PluginContext* context, const CloseParams* params)
{
    FrameworkState& state = Framework();
    const uint32_t jobId = JobId();
    const uint32_t pageNumber = static_cast<uint32_t>(state.page.PageNumber);
    // Null params count as a normal close. On an abort the message has to go out before the pipe
    // is closed, and clearing jobStartSent lets the next page 1 announce its job.
    if (params && params->aborted) {
        SendJob(RIP_PAGE_ABORTED, jobId, pageNumber);
        CloseRipPipe();
        state.jobStartSent = false;
        // A page still waiting for its recorder to open has nothing on it to abort.
        if (!state.openWaiting) {
            // The abort is only begun here. OPWaitOnClose does the stepping and measures its time
            // limit from abortStartMs.
            ThisDeviceModule().InitAbortFSM();
            state.pageAborted = true;
            state.abortStartMs = NowMs();
        }
    } else {
        SendJob(RIP_PAGE_DONE, jobId, pageNumber);
    }
    if (ThisDeviceModule().accessLibrary)
        return CardClose(context);
    if (context)
        context->busy = 0;
    return PLUGIN_HANDLED;
}

int16_t OPWaitOnClose(PluginContext* context, WaitOnCloseParams* params)
{
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    bool again = false;
    if (state.pageAborted) {
        // A host that will not wait (a second cancel, its close) gives the abort only the time
        // to reach the recorder.
        const uint64_t limit = params && params->aborted >= ABORT_HURRIED ? HURRIED_ABORT_WAIT_MS : ABORT_WAIT_MS;
        // The machine is stepped once before the limit is tested, so even a late call gives it one
        // more chance. An unfinished hurried abort asks for another call at 1500 ms and gives up
        // at 2000 ms, logging 2 s.
        const uint64_t waited = NowMs() - state.abortStartMs;
        const bool finished = module.ServiceAbortFSM(context) != 0;
        again = !finished && waited < limit;
        if (!finished && !again)
            DebugPrint(0, "The recorder did not finish the abort in %llu s: the recorder was left in its abort\r\n",
                       static_cast<unsigned long long>(waited / 1000));
        state.pageAborted = again;
        if (!again && module.accessLibrary && context)
            context->errorCode = 0;  // the aborted page's status ends with it
    }
    // The device stays open while the abort machine still needs it, and is closed on the call that
    // finishes or gives up.
    if (!again) {
        module.CloseDevice(context);
        if (module.scsi)
            CloseScsiRecorder(context);
    }
    if (params)
        params->callAgain = again ? 1 : 0;
    return PLUGIN_HANDLED;
}

int16_t OPOpenEndJob(PluginContext* context)
{
    if (!context)
        return PLUGIN_HANDLED;
    const DeviceModule& module = ThisDeviceModule();
    if (module.accessLibrary)
        return CardOpenEndJob(context);
    if (module.OpenDevice(nullptr, context, nullptr) < 0) {
        ReportPluginError(context, 6, 3, ORIGIN_FRAMEWORK);
        PageDone(context);
        return PLUGIN_HANDLED;
    }
    module.InitEndJobFSM(context);
    Framework().outputState = OUTPUT_ENDING_JOB;
    context->busy = 1;
    return PLUGIN_HANDLED;
}

int16_t OPCloseEndJob(PluginContext* context)
{
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    if (module.scsi) {
        // Cleared here as well as at the end, because the early return below skips the last lines.
        if (context)
            context->busy = 0;
        state.openWaiting = false;  // an end of job closed while it waited for its recorder
        state.openForEndJob = false;
        module.CloseDevice(context);
        if (CloseScsiRecorder(context) != 0) {
            // Without BIFClose the RIP hears nothing more of the job.
            CloseRipPipe();
            state.jobStartSent = false;
            state.outputState = OUTPUT_DONE;
            return PLUGIN_HANDLED;
        }
    } else {
        module.CloseDevice(context);
    }
    // Has to precede CloseRipPipe. The end of job brings no page record of its own, so the job's
    // ID, number and name come from the page opened last.
    SendJob(RIP_JOB_END, JobId(), static_cast<uint32_t>(state.page.JobNumber), JobName(state.page).c_str());
    CloseRipPipe();
    state.jobStartSent = false;
    state.outputState = OUTPUT_DONE;
    if (context)
        context->busy = 0;
    return PLUGIN_HANDLED;
}

}  // namespace vq::plugin
