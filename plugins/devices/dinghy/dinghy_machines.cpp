/*
 * Runs the recorder through a page as step machines that are polled: an Init function sets the
 * first step, and the matching Service function does a little work per call and answers 0 to be
 * called again or 1 when done. Commands go to the cdbport library through functions looked up by
 * name at each use, which is why OpenDevice checks the required names first. Machines() holds the
 * steps and Media() the supply left, which travels from the recorder's cassette page to the host's
 * media status query and back into the cassette record when the recorder has lost its supply. The
 * order for a page is set-up, then start page, then end of job or abort.
 */
#include "plugins/devices/dinghy/dinghy_machines.h"

#include <cstring>
#include <iterator>
#include <string>

#include "devaccess/output_driver.h"
#include "plugins/devices/dinghy/dinghy_media.h"
#include "plugins/devices/dinghy/dinghy_registry.h"
#include "plugins/devices/dinghy/dinghy_settings.h"
#include "plugins/devices/dinghy/dinghy_status.h"
#include "plugins/devices/dinghy/dinghy_types.h"
#include "plugins/devices/lanyard/lanyard_machines.h"
#include "plugins/devices/yardarm/yardarm_machines.h"
#include "plugins/devices/yardarm/yardarm_status.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/card_page_output.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::dinghy {

namespace {

using namespace vq::plugin;
using yardarm::Bound;

constexpr uint32_t LOG_MACHINE = 2;

using GetScannerStatusFn = int32_t (*)(PluginContext*, cdbport::ScannerStatusRecord*);
using SetSupplyCassetteDetailsFn = int32_t (*)(PluginContext*, const uint8_t*);
using AbortDownloadFn = int32_t (*)(PluginContext*);
using GetJobStatusFn = int32_t (*)(PluginContext*, int32_t, cdbport::JobStatusSummary*);
using GetRecorderCapabilitiesFn = int32_t (*)(PluginContext*, cdbport::RecorderCapabilities*);
using IssueRecorderSetupFn = int32_t (*)(PluginContext*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
using IssueLineworkImageDetailsFn = int32_t (*)(PluginContext*);
using DoPostPageProcessingFn = int32_t (*)(PluginContext*, int32_t);
using FlushFn = int32_t (*)(PluginContext*, int32_t);

// Stands for the result of a call whose function is not bound, so that it takes the same error
// path as a failed command.
constexpr int32_t NO_LIBRARY = static_cast<int32_t>(devaccess::DRV_NO_LIBRARY);

// Null when no device is selected, which callers have to allow for.
const char* SelectedTypeName()
{
    const deviceCapabilities* type = SelectedDevice();
    return type ? type->typeName : nullptr;
}

// The scanner status and its verdict; `read` gets the read's own failure.
uint32_t ScannerStatus(PluginContext* context, int32_t* read)
{
    cdbport::ScannerStatusRecord record{};
    const auto get = Bound<GetScannerStatusFn>("GetScannerStatus");
    *read = get ? get(context, &record) : NO_LIBRARY;
    // A failed read also gives verdict 0, so callers must look at `read` before they trust the
    // verdict.
    if (*read != 0)
        return 0;
    return CheckScannerStatus(record.bytes, SelectedTypeName());
}

// Tells the recorder what is in its supply cassette, from the last known supply, the page record
// and the settings. The result goes back to RunSetupStep, where anything but 0 stops the set-up.
int32_t LoadMediaDetails(PluginContext* context)
{
    const DinghySettings s = PageSettings();
    const PageRecord& page = Framework().page;
    // A name that matches no type falls back to the length word of type 0.
    const int type = TypeOfName(SelectedTypeName() ? SelectedTypeName() : "");
    const MediaDetails details =
        DetailsFor(Media().remainingTenths, page.MediaWidth, page.YResolution,
                   LengthWord(type == TYPE_NONE ? 0 : static_cast<uint32_t>(type)), FieldText(s.XMediaThickness),
                   FieldText(s.XMediaSelection), s.XNoInterleaf != 0);
    const auto record = CassetteRecord(details);
    const auto send = Bound<SetSupplyCassetteDetailsFn>("SetSupplyCassetteDetails");
    const int32_t result = send ? send(context, record.data()) : NO_LIBRARY;
    DebugPrint(LOG_MACHINE, "SetSupplyCassetteDetails returned: 0x%08x", static_cast<unsigned>(result));
    return result;
}

// One step of the set-up: 0 to go on, else the class-0 value that stops it.
int32_t RunSetupStep(PluginContext* context, DinghyMachines& m)
{
    const DinghySettings s = PageSettings();
    // Most cases move setupStep on before they send their command. That next step counts only if
    // the command answers 0, because ServiceDeviceSetupFSM overwrites it with SDS_FAILED on an
    // error.
    switch (m.setupStep) {
    case SDS_STATUS: {
        int32_t read = 0;
        const uint32_t verdict = ScannerStatus(context, &read);
        if (read != 0)
            return read;
        if (verdict == ERR_DOWNLOAD_ACTIVE) {
            m.setupStep = SDS_ABORT_DOWNLOAD;
            return 0;
        }
        if (verdict == ERR_SUPPLY_UNKNOWN) {
            // The count is raised before the test: the first three unknown supplies each lead to a
            // load, and the fourth makes it 4, fails the test and lets the page go on to the job
            // status. InitDeviceSetupFSM sets it back to 0.
            if (++m.mediaLoads <= MEDIA_LOADS) {
                DebugPrint(LOG_MACHINE, "SDSFSM: Prepare to load the media!!!!\n");
                m.setupStep = SDS_LOAD_MEDIA;
                return 0;
            }
            DebugPrint(LOG_MACHINE, "Skip loading again, continue with job download\n");
        } else if (verdict != 0) {
            return static_cast<int32_t>(verdict);
        }
        m.setupStep = SDS_JOB_STATUS;
        return 0;
    }
    // Goes back to the status step, so the recorder is asked again whether it now knows its
    // supply.
    case SDS_LOAD_MEDIA:
        m.setupStep = SDS_STATUS;
        return LoadMediaDetails(context);
    case SDS_ABORT_DOWNLOAD:
        // The recorder still holds a download: abort it, and the page is queued again.
        if (const auto abort = Bound<AbortDownloadFn>("AbortDownload"))
            abort(context);
        return static_cast<int32_t>(ERR_DOWNLOAD_ACTIVE);
    case SDS_JOB_STATUS: {
        m.setupStep = SDS_CAPABILITIES;
        cdbport::JobStatusSummary summary{};
        // Called without a null test, as are the later steps, because OpenDevice refuses the
        // device when one of these names is missing.
        Bound<GetJobStatusFn>("GetJobStatus")(context, 0, &summary);
        DebugPrint(LOG_MACHINE, "Job Status Page: Current Id(%d), Active(%d), Completed(%d)\n", summary.currentJob,
                   summary.activeJobs, summary.completedJobs);
        // A limit of 0 or less turns the hold off. With a limit of 2, one active job lets the page
        // through and two hold it.
        if (s.VovaJobGetAhead > 0 && summary.activeJobs >= s.VovaJobGetAhead) {
            DebugPrint(LOG_MACHINE, "Holding job while recorder is over GetAhead\n");
            return static_cast<int32_t>(yardarm::ERR_GET_AHEAD);
        }
        return 0;
    }
    case SDS_CAPABILITIES: {
        m.setupStep = SDS_RECORDER_SETUP;
        const int32_t result = Bound<GetRecorderCapabilitiesFn>("GetRecorderCapabilities")(context, &m.caps);
        // A read that failed leaves no range to check against.
        if (result != 0)
            return result;
        // Both limits at 0 mean that no range was given, and the exposure goes unchecked.
        // Otherwise the limits themselves are allowed: with a range of 100 to 300, 300 passes and
        // 301 is too high.
        if (m.caps.densityMin != 0 || m.caps.densityMax != 0) {
            DebugPrint(LOG_MACHINE, "ND exposure range: %d to %d\n", static_cast<int>(m.caps.densityMin),
                       static_cast<int>(m.caps.densityMax));
            const int64_t exposure = Framework().page.Exposure;
            if (exposure < m.caps.densityMin)
                return static_cast<int32_t>(yardarm::ERR_EXPOSURE_LOW);
            if (exposure > m.caps.densityMax)
                return static_cast<int32_t>(yardarm::ERR_EXPOSURE_HIGH);
        }
        return 0;
    }
    case SDS_RECORDER_SETUP: {
        m.setupStep = SDS_LINEWORK;
        const devaccess::PageImageParams& p = Framework().imageParams;
        return Bound<IssueRecorderSetupFn>("IssueRecorderSetup")(context, p.feedFudgeFactor, p.slowScanOffset,
                                                                 p.fastScanOffset, ImpositionMode(s), s.XFastEject,
                                                                 s.VovaEnablePunches);
    }
    case SDS_LINEWORK:
        m.setupStep = SDS_READY;
        return Bound<IssueLineworkImageDetailsFn>("IssueLineworkImageDetails")(context);
    // ServiceDeviceSetupFSM sorts out the finished, failed and unknown steps before it calls, so
    // none of them is carried out here.
    default:
        return 0;
    }
}

// Ties the first job in the recorder's list to a name in the job map. It gives up quietly when the
// status can't be read or the list is shorter than 4, since the map is not worth failing a page
// for. `level` is the debug level for a failed registry write, `logged` whether the job is also
// traced.
void RecordFirstJob(PluginContext* context, const char* name, uint32_t level, bool logged)
{
    cdbport::JobStatusSummary summary{};
    const auto status = Bound<GetJobStatusFn>("GetJobStatus");
    if (!status || status(context, 0, &summary) != 0 || summary.listLength < 4)
        return;
    if (logged)
        DebugPrint(LOG_MACHINE, "Job ID is %d; Name(%s)\n", summary.firstJob, name);
    RecordJobName(summary.firstJob, name, level);
}

// The wait for the host's media status query, at most MEDIA_STATUS_CALLS calls.
bool MediaStatusWaited(DinghyMachines& m)
{
    // Calls are counted only while the host has not asked. With a limit of 50, the first 50 calls
    // answer false and the 51st ends the wait. Callers must clear statusAsked and calls before
    // they start waiting.
    return Media().statusAsked || ++m.calls > MEDIA_STATUS_CALLS;
}

}  // namespace

// A single instance, built on first use and handed out by reference, so every step function works
// on the same state.
DinghyMachines& Machines()
{
    static DinghyMachines machines;
    return machines;
}

MediaState& Media()
{
    static MediaState media;
    return media;
}

void TakeSupplyLeft()
{
    uint8_t page[yardarm::PAGE_BUFFER];
    if (const int32_t result = yardarm::ReadPage(CASSETTE_PAGE, page); result != 0) {
        DebugPrint(LOG_MACHINE, "GetModePage returned: 0x%x\n", static_cast<unsigned>(result));
        return;
    }
    // A page too short to read, or a supply of 0, leaves the previous figure in place.
    if (const auto tenths = SupplyLeftTenths(page); tenths && *tenths != 0)
        Media().remainingTenths = *tenths;
}

int OpenDevice(void*, PluginContext* context, const devaccess::BoardEntry*)
{
    // These names include the ones the set-up steps call without a null test, so a name must not
    // be dropped here while such a call remains. AbortDownload is not in the list and is tested
    // wherever it is used.
    for (const char* name : {"IssueRecorderSetup", "IssueLineworkImageDetails", "GetModePage", "GetScannerStatus",
                             "GetRecorderCapabilities", "GetJobStatus", "SetSupplyCassetteDetails",
                             "DoPostPageProcessing"})
        if (!Bound<void (*)()>(name)) {
            ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
            return -1;
        }
    Framework().lastErrorText.clear();
    return 0;
}

// This hook and the next two have nothing to do: the steps are set again by the Init functions.
void ResetDevice() {}

void CloseDevice(PluginContext*) {}

void PluginShutdown(PluginContext*) {}

void PluginInitialise(PluginContext*)
{
    // Resets the step machines only. Media() is left alone, so the supply left and the cassette id
    // carry over.
    Machines() = DinghyMachines{};
}

// Arms the set-up and the start page together, as the start page has no Init function of its own.
// The load count and the abort mark are cleared even when BeginPageSetup answers false, in which
// case both steps stay where they were.
int InitDeviceSetupFSM(PluginContext* context)
{
    DinghyMachines& m = Machines();
    m.mediaLoads = 0;
    m.aborted = false;
    if (lanyard::BeginPageSetup(context, "dinghy")) {
        m.setupStep = SDS_STATUS;
        m.startStep = 1;
    }
    return 0;
}

// Does one step per call. A page without trouble takes five calls (status, job status,
// capabilities, recorder set-up, linework), and the sixth answers 1. An error gives -1 when
// ReportPluginError answers below 0, else 0.
int ServiceDeviceSetupFSM(PluginContext* context)
{
    DinghyMachines& m = Machines();
    if (m.setupStep == SDS_READY)
        return 1;
    // A failed set-up idles here, without sending or reporting anything more, until
    // InitDeviceSetupFSM starts it again.
    if (m.setupStep == SDS_FAILED)
        return 0;
    if (m.setupStep < SDS_STATUS || m.setupStep > SDS_LINEWORK) {
        // Marked failed before the report, so that an unknown step, such as the initial 0, is
        // reported once and not on every call.
        m.setupStep = SDS_FAILED;
        return ReportPluginError(context, 0, 3, ORIGIN_DEVICE_SETUP) < 0 ? -1 : 0;
    }
    // Kept because RunSetupStep changes setupStep, and the log line has to name the step that
    // failed.
    int step = m.setupStep;
    int32_t error = RunSetupStep(context, m);
    if (error == 0 && m.setupStep == SDS_ABORT_DOWNLOAD) {
        // A download still held is aborted in the same call.
        step = m.setupStep;
        error = RunSetupStep(context, m);
    }
    if (error != 0) {
        DebugPrint(LOG_MACHINE, "Cmd in state %d completed with error 0x%08x\n", step, static_cast<unsigned>(error));
        m.setupStep = SDS_FAILED;
        // A warning waits for D_CLEAR_ERROR to set the page up again.
        return ReportPluginError(context, 0, static_cast<uint32_t>(error), ORIGIN_DEVICE_SETUP) < 0 ? -1 : 0;
    }
    return 0;
}

int ServiceStartPageFSM(PluginContext* context, void*)
{
    DinghyMachines& m = Machines();
    switch (m.startStep) {
    // Nothing is asked of the recorder until the card has no more lines pending.
    case 1:
        if (CardLinesPending(context) <= 0)
            m.startStep = 2;
        return 0;
    case 2:
        RecordFirstJob(context, Framework().page.JobName, 1, true);
        // The supply is read before statusAsked is cleared, so the host's next query gets the new
        // figure. While the supply is still unknown (-1) a query does not set statusAsked, and
        // step 3 then waits out its full count.
        TakeSupplyLeft();
        Media().statusAsked = false;
        m.calls = 0;
        m.startStep = 3;
        return 0;
    case 3:
        if (!MediaStatusWaited(m))
            return 0;
        if (const auto post = Bound<DoPostPageProcessingFn>("DoPostPageProcessing"))
            post(context, 0);
        Framework().lastErrorText.clear();
        m.startStep = 4;
        return 0;
    case 4:
        return 1;
    // Also reached with a startStep of 0, when no page set-up has armed the machine.
    default:
        ReportPluginError(context, 0, 3, ORIGIN_START_PAGE);
        return -1;
    }
}

// The abort and the end of job share abortStep and ServiceAbortFSM: the abort enters at 1, the end
// of job at 10, and both finish through 13.
void InitAbortFSM()
{
    Machines().abortStep = 1;
}

void InitEndJobFSM(PluginContext*)
{
    Machines().abortStep = 10;
}

int ServiceAbortFSM(PluginContext* context)
{
    DinghyMachines& m = Machines();
    switch (m.abortStep) {
    case 1:
        // Remembered for the end of job, which then skips its wait. The next page's set-up clears
        // it.
        m.aborted = true;
        if (const auto abort = Bound<AbortDownloadFn>("AbortDownload"))
            abort(context);
        m.abortStep = 13;
        return 0;
    case 10: {
        // A job whose last page was given back (a cancel, the host's close) has no host left
        // to ask for the media status.
        const bool givenBack = m.aborted;
        m.aborted = false;
        TakeSupplyLeft();
        Media().statusAsked = false;
        m.calls = 0;
        m.abortStep = givenBack ? 13 : 12;
        return 0;
    }
    case 12:
        if (MediaStatusWaited(m))
            m.abortStep = 13;
        return 0;
    case 13:
        Framework().lastErrorText.clear();
        return 1;
    // Answers 1 after the report, so an unknown step ends the polling.
    default:
        DebugPrint(LOG_MACHINE, "Bad State (0x%x) in SAPFSM\n", static_cast<unsigned>(m.abortStep));
        ReportPluginError(context, 0, 3, ORIGIN_ABORT);
        return 1;
    }
}

// Answers the host's media query and also learns from it. The first query after a page gets the
// supply left, if known; any other query is answered with -1, and a supply it brings is taken as
// new media.
void AnswerMediaStatus(MediaStatusParams* params)
{
    MediaState& media = Media();
    // Copied first, because the same fields carry the answer back.
    const float supply = params->supply, takeup = params->takeup;
    params->status = -1;
    params->spare = -1.0f;
    if (media.remainingTenths != -1 && !media.statusAsked) {
        media.statusAsked = true;
        // Tenths are split for printing: 12.34 inches becomes 123 and prints as 12.3.
        const int32_t s = Whole(supply * 10.0), t = Whole(takeup * 10.0);
        DebugPrint(5, "GetMediaStatus(%d): supply=%d.%d,takeup=%d.%d(inches)\n", media.remainingTenths, s / 10,
                   s % 10, t / 10, t % 10);
        params->supply = static_cast<float>(media.remainingTenths) * 0.1f;
        params->takeup = -1.0f;
        return;
    }
    // Both 0 and -1 mean that the host has no supply to tell of.
    if (supply != 0.0f && supply != -1.0f) {
        const int32_t tenths = Whole(supply * 10.0);
        DebugPrint(LOG_MACHINE, "Grabbing New media value of %d.%d from GetMediaStatus\n", tenths / 10, tenths % 10);
        media.remainingTenths = tenths;
        // A new supply is a new cassette.
        media.cassetteId = media.cassetteId < 0 ? 1 : media.cassetteId + 1;
        StoreCassetteId(static_cast<uint32_t>(media.cassetteId));
    }
    params->supply = -1.0f;
    params->takeup = -1.0f;
}

void GetMenuOption(PluginMenuOptionQuery* query)
{
    // The order is the index that DoMenuOption acts on: 0 ejects, 1 asks for the job list. An
    // index past the end leaves the query untouched.
    static const char* const kEntries[] = {"Eject Exposed Media", "Dump dinghy Job List"};
    if (!query || query->index >= std::size(kEntries))
        return;
    std::strcpy(query->text, kEntries[query->index]);
    query->kind = 1;
}

int16_t DoMenuOption(PluginContext* context, const PluginMenuOption* option)
{
    for (const char* name : {"BIFOpen", "BIFClose", "GetJobStatus", "StoreImpositionValues", "GetScannerStatus", "Flush"})
        if (!Bound<void (*)()>(name)) {
            DebugPrint(0, "Failed to get a function pointer inside cdbport\n");
            return 0;
        }
    if (!option || option->index > 1)
        return 0;
    // A return inside the lambda leaves only the lambda; the menu call answers 0 whatever happens.
    yardarm::WithRecorder(context, [&] {
        if (option->index == 1) {
            cdbport::JobStatusSummary summary{};
            Bound<GetJobStatusFn>("GetJobStatus")(context, 1, &summary);
            return;
        }
        int32_t read = 0;
        const uint32_t verdict = ScannerStatus(context, &read);
        if (read != 0) {
            DebugPrint(1, "Can't cut with recorder status: %x\n", static_cast<unsigned>(read));
            return;
        }
        // Only an unknown supply holds back the eject; other verdicts let it go ahead.
        if (verdict == ERR_SUPPLY_UNKNOWN) {
            DebugPrint(0, "Can't cut media with recorder not loaded\n");
            return;
        }
        // Flush answers 0 also when nothing was imposed: only an eject it sent is a job.
        const bool imposed = ImposedMediaStored();
        if (Bound<FlushFn>("Flush")(context, Framework().imageParams.feedFudgeFactor) == 0 && imposed)
            RecordFirstJob(context, MEDIA_EJECT, 2, false);
    });
    return 0;
}

}  // namespace vq::dinghy
