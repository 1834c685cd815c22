/*
 * Runs a yardarm recorder through three step machines: setting up a page, finishing it, and
 * aborting or ending the job. A service call does at most one step and returns 0 while there is
 * more to do, so the caller has to keep calling. The step numbers and the capabilities read during
 * set-up live in the one object from Machines(), which the image details and the supply figures
 * depend on. Set-up reserves the unit as its last step, and the page's end or an abort releases
 * it. Recorder functions are looked up by name and may be absent.
 */
#include "plugins/devices/yardarm/yardarm_machines.h"

#include <cstring>
#include <string>

#include "devaccess/output_driver.h"
#include "platform/scsi_generic.h"
#include "plugins/devices/lanyard/lanyard_machines.h"
#include "plugins/devices/yardarm/yardarm_details.h"
#include "plugins/devices/yardarm/yardarm_settings.h"
#include "plugins/devices/yardarm/yardarm_status.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/card_page_output.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/scsi_variant.h"

namespace vq::yardarm {

namespace {

using namespace vq::plugin;

constexpr uint32_t LOG_MACHINE = 2;
constexpr uint8_t STATUS_PAGE = 0x27;
constexpr uint8_t MEDIA_PAGE = 0x21;

using SelectModePageFn = int32_t (*)(const uint8_t* page, uint32_t length);
using GenericScsiCommandFn = int32_t (*)(uint8_t* record);
using GetRecorderCapabilitiesFn = int32_t (*)(PluginContext* context, cdbport::RecorderCapabilities* caps);
using GetInquiryPageFn = int32_t (*)(PluginContext* context, cdbport::InquiryRequest* request);
using GetJobStatusFn = int32_t (*)(PluginContext* context, int32_t dumpFlag, cdbport::JobStatusSummary* summary);

// Bound when a recorder was found at D_INITIALISE.
GetInquiryPageFn gInquiry = nullptr;

// Stops at the first name that is not found. The function type here only serves the null test;
// nothing is called through it.
bool AllBound(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (!Bound<void (*)()>(name))
            return false;
    return true;
}

// The caller must have checked gInquiry. The count comes from a single byte, so it is at most 255,
// and it is 0 when the inquiry fails.
int32_t QueuedJobCount(PluginContext* context, int32_t* count)
{
    uint8_t data[JOB_STATUS_REQUEST] = {};
    cdbport::InquiryRequest request{0xE7, 1, data, sizeof data};
    const int32_t result = gInquiry(context, &request);
    *count = result == 0 ? data[JOB_COUNT_BYTE] : 0;
    return result;
}

// Values are passed on unconverted; the origin and eject calculations turn them into the
// recorder's units.
PageDetails DetailsOfPage(const YardarmSettings& s)
{
    const FrameworkState& state = Framework();
    PageDetails d;
    d.xResolution = state.page.XResolution;
    d.yResolution = state.page.YResolution;
    d.pw = state.imageParams.pw;
    d.ph = state.imageParams.ph;
    d.exposure = state.page.Exposure;
    d.job = state.page.JobNumber;
    d.page = state.page.PageNumber;
    d.feedFudgeFactor = state.imageParams.feedFudgeFactor;
    d.punches = s.VovaEnablePunches != 0;
    d.centering = s.VovaEnablePunchCentering != 0;
    d.fsPivot = s.OpegfsPivotPosition;
    d.ssPivot = s.OpegssPivotPosition;
    d.minimumFeed = s.OpegminimumFilmFeed;
    d.mediaName = MediaName(FieldText(s.OpegszMediaSelection));
    return d;
}

int32_t SendImageDetails(const YardarmSettings& s, const cdbport::RecorderCapabilities& caps)
{
    const std::vector<uint8_t> list = ImageDetailsList(DetailsOfPage(s), caps);
    // An empty list means PageOrigins found no place for the image, so nothing is sent and set-up
    // stops with an error.
    if (list.empty()) {
        DebugPrint(0, "SendyardarmImageDetails: the centred image begins before the medium\n");
        return static_cast<int32_t>(ERR_PARAM_LIST);
    }
    const auto select = Bound<SelectModePageFn>("SelectModePage");
    const int32_t result = select ? select(list.data(), static_cast<uint32_t>(list.size()))
                                  : static_cast<int32_t>(devaccess::DRV_NO_LIBRARY);
    if (result != 0)
        DebugPrint(2, "SendyardarmImageDetails: SelectModePage returned: 0x%x\n", static_cast<unsigned>(result));
    return result;
}

// One step of the set-up: 0 to go on, else the class-0 value that stops it.
int32_t RunSetupStep(PluginContext* context, YardarmMachines& m)
{
    const YardarmSettings s = PageSettings();
    // Each case names the next step before doing its work. If the result is not 0,
    // ServiceDeviceSetupFSM replaces that step with SDS_FAILED.
    switch (m.setupStep) {
    case SDS_STATUS:
        m.setupStep = SDS_JOB_COUNT;
        return RecorderStatus();
    case SDS_JOB_COUNT: {
        m.setupStep = SDS_CAPABILITIES;
        // Without the inquiry function the check is skipped, not failed, so the page can still go
        // ahead.
        if (!gInquiry) {
            DebugPrint(LOG_MACHINE, "lpfnGetInquiryPage pointer is not loaded, skipping job count check\n");
            return 0;
        }
        int32_t count = 0;
        if (const int32_t result = QueuedJobCount(context, &count); result != 0) {
            DebugPrint(LOG_MACHINE, "yardarmGetQueuedJobCount: Failed to get job inquiry page, returned: 0x%x\n",
                       static_cast<unsigned>(result));
            return result;
        }
        DebugPrint(LOG_MACHINE, "Job Status Page: jobCount is %d\n", count);
        // A limit of 0 or less turns the check off. With a limit of 2, one queued job lets the
        // page through and two hold it.
        if (s.VovaJobGetAhead > 0 && count >= s.VovaJobGetAhead) {
            DebugPrint(LOG_MACHINE, "Holding job while recorder is over GetAhead\n");
            return static_cast<int32_t>(ERR_GET_AHEAD);
        }
        return 0;
    }
    case SDS_CAPABILITIES: {
        m.setupStep = SDS_DETAILS;
        const auto read = Bound<GetRecorderCapabilitiesFn>("GetRecorderCapabilities");
        const int32_t result = read ? read(context, &m.caps) : static_cast<int32_t>(devaccess::DRV_NO_LIBRARY);
        DebugPrint(LOG_MACHINE, "ND exposure range: %d to %d\n", static_cast<int>(m.caps.densityMin),
                   static_cast<int>(m.caps.densityMax));
        // A maximum of 0 is taken as no range to check, and the read's own result decides.
        // Otherwise both limits are allowed values: with 100 to 300, 300 passes and 301 is too
        // high.
        if (m.caps.densityMax != 0) {
            const int64_t exposure = Framework().page.Exposure;
            if (exposure < m.caps.densityMin)
                return static_cast<int32_t>(ERR_EXPOSURE_LOW);
            if (exposure > m.caps.densityMax)
                return static_cast<int32_t>(ERR_EXPOSURE_HIGH);
            return 0;
        }
        return result;
    }
    case SDS_DETAILS:
        m.setupStep = SDS_RESERVE;
        return SendImageDetails(s, m.caps);
    case SDS_RESERVE:
        m.setupStep = SDS_READY;
        // Reserving comes last, so a set-up that fails in an earlier step has not taken the unit.
        return ReserveUnit(true);
    default:
        return 0;
    }
}

// A start-page step that failed: reported, and the page fails.
int FailPage(PluginContext* context, int32_t value)
{
    // Logged before the reset below, so the line shows the step that failed.
    DebugPrint(LOG_MACHINE, "Cmd in state %d completed with error 0x%08x\n", Machines().startStep,
               static_cast<unsigned>(value));
    // Step 0 has no case in ServiceStartPageFSM, so another call there reports an invalid state
    // until a new set-up puts the step back to 1.
    Machines().startStep = 0;
    ReportPluginError(context, 0, static_cast<uint32_t>(value), ORIGIN_START_PAGE);
    return -1;
}

}  // namespace

void UpdateFootage()
{
    const int32_t tenths = SupplyTenths(FieldText(PageSettings().OpegszMediaSelection), Machines().caps);
    FrameworkState& state = Framework();
    // SupplyTenths answers -1 when it cannot tell, for instance before set-up has read the
    // capabilities.
    state.footageKnown = tenths >= 0;
    state.supplyTenths = tenths;
    state.takeupTenths = -10;  // the take-up is not known: -1.0
}

YardarmMachines& Machines()
{
    static YardarmMachines machines;
    return machines;
}

// Taking the array by reference makes sizeof its full size. The buffer is cleared first, so bytes
// that a short answer does not fill read as zero.
int32_t ReadPage(uint8_t code, uint8_t (&buffer)[PAGE_BUFFER])
{
    const auto read = Bound<GetModePageFn>("GetModePage");
    std::memset(buffer, 0, sizeof buffer);
    return read ? read(code, buffer, sizeof buffer) : static_cast<int32_t>(devaccess::DRV_NO_LIBRARY);
}

int32_t ReserveUnit(bool reserve)
{
    const char* name = reserve ? "yardarmReserveUnit" : "yardarmReleaseUnit";
    const auto command = Bound<GenericScsiCommandFn>("GenericScsiCommand");
    if (!command) {
        DebugPrint(0, "%s: Can't issue \"GenericScsiCommand()\", old DLL\n", name);
        return 1;
    }
    // The record holds the command length in its first four bytes, the command from byte 4 and the
    // direction at byte 16. 0x16 and 0x17 are the six-byte SCSI commands RESERVE and RELEASE;
    // their other bytes stay zero.
    uint8_t record[platform::SCSI_RECORD_HEADER] = {};
    const uint32_t cdbLength = 6, direction = 1;
    std::memcpy(record, &cdbLength, 4);
    record[4] = reserve ? 0x16 : 0x17;
    std::memcpy(record + 16, &direction, 4);
    return command(record);
}

int32_t RecorderStatus()
{
    uint8_t page[PAGE_BUFFER];
    if (const int32_t result = ReadPage(STATUS_PAGE, page); result != 0) {
        DebugPrint(LOG_MACHINE, "GetModePage returned: 0x%x, Can't get Recorder Status Mode Page\n",
                   static_cast<unsigned>(result));
        return result;
    }
    const deviceCapabilities* type = SelectedDevice();
    return static_cast<int32_t>(
        CheckRecorderStatus(std::span<const uint8_t>(page, RECORDER_STATUS_SIZE), type ? type->typeName : nullptr));
}

int32_t SupplyTenths(std::string_view selection, const cdbport::RecorderCapabilities& caps)
{
    const int index = MediaIndex(selection);
    // A selection that is not in the media list, or an empty list, counts as an unknown supply.
    if (index < 0 || static_cast<size_t>(index) >= Media().size())
        return -1;
    // Before the capabilities are read the divisor is 0: the supply is not known yet.
    if (caps.unitsDivisor == 0)
        return -1;
    // A supply of 30480 in millimetres at divisor 10 is 3048 mm, or 120 inches, and is returned as
    // 1200. The cast further down drops anything below a tenth.
    const double value = double(Media()[static_cast<size_t>(index)].supply) / caps.unitsDivisor;
    double inches = -1;
    if (caps.unitsCode == cdbport::UNITS_MILLIMETRES)
        inches = value * 0.03937008;
    else if (caps.unitsCode == cdbport::UNITS_INCHES)
        inches = value;
    else
        inches = value / 72.0;  // points
    const int32_t tenths = static_cast<int32_t>(inches * 10);
    DebugPrint(1, "GetMediaStatus(yardarm index %d): supply=%d.%d (inches)\n", index, tenths / 10, tenths % 10);
    return tenths;
}

void PluginInitialise(PluginContext* context)
{
    Machines() = YardarmMachines{};
    // Emptied before the read, so if the page cannot be had the supply is unknown and no older
    // figures are used.
    SetMedia({});
    WithRecorder(context, [] {
        uint8_t page[PAGE_BUFFER];
        if (const int32_t result = ReadPage(MEDIA_PAGE, page); result != 0) {
            DebugPrint(0, "GetModePage returned: 0x%x\n", static_cast<unsigned>(result));
            return;
        }
        SetMedia(DecodeMediaPage(page));
    });
}

void ProbeRecorder(void*, PluginContext* context, int number)
{
    const auto open = Bound<devaccess::BIFOpenFn>("BIFOpen");
    const auto close = Bound<devaccess::BIFCloseFn>("BIFClose");
    gInquiry = Bound<GetInquiryPageFn>("GetInquiryPage");
    if (!open || !close || !gInquiry) {
        // Cleared even if it was found itself, so gInquiry is set only when opening and closing
        // are possible too.
        gInquiry = nullptr;
        ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
        return;
    }
    devaccess::PageImageParams& params = Framework().imageParams;
    const std::string name = ScsiPrinterName(number);
    std::memset(params.deviceName, 0, sizeof params.deviceName);
    // One byte less than the field is copied into cleared memory, so the name stays
    // zero-terminated and a longer one is cut.
    std::memcpy(params.deviceName, name.data(), std::min(name.size(), sizeof params.deviceName - 1));
    // A trial open: the recorder is closed again at once, and only if the open succeeded.
    if (open(context) == 0)
        close(context);
}

int OpenDevice(void*, PluginContext* context, const devaccess::BoardEntry*)
{
    // One missing name fails the open. GetInquiryPage is not in the list, since set-up can do
    // without the job count.
    if (!AllBound({"BIFOpen", "BIFClose", "SelectModePage", "IssueRecorderSetup", "IssueLineworkImageDetails",
                   "GetModePage", "GetScannerStatus", "GetRecorderCapabilities", "GetJobStatus",
                   "SetSupplyCassetteDetails", "DoPostPageProcessing", "GenericScsiCommand"})) {
        ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
        return -1;
    }
    Framework().lastErrorText.clear();
    return 0;
}

void ResetDevice() {}

void CloseDevice(PluginContext*) {}

void PluginShutdown(PluginContext*) {}

int InitDeviceSetupFSM(PluginContext* context)
{
    YardarmMachines& m = Machines();
    // When this returns false, both steps stay where they were and the caller still gets 0.
    // startStep is rewound here as well, so the finishing machine is ready for the new page.
    if (lanyard::BeginPageSetup(context, "dinghy")) {
        m.setupStep = SDS_STATUS;
        m.startStep = 1;
    }
    return 0;
}

int ServiceDeviceSetupFSM(PluginContext* context)
{
    YardarmMachines& m = Machines();
    if (m.setupStep == SDS_READY) {
        DebugPrint(LOG_MACHINE, "Job setup complete.\n");
        return 1;
    }
    // After a failure, calls do nothing and return 0 until InitDeviceSetupFSM starts over.
    if (m.setupStep == SDS_FAILED)
        return 0;
    // SDS_STATUS is tested by itself, so its number need not lie next to those of the other steps.
    if (m.setupStep != SDS_STATUS && (m.setupStep < SDS_JOB_COUNT || m.setupStep > SDS_RESERVE)) {
        m.setupStep = SDS_FAILED;
        return ReportPluginError(context, 0, 3, ORIGIN_DEVICE_SETUP) < 0 ? -1 : 0;
    }
    // RunSetupStep moves setupStep on, so the number is kept here for the log.
    const int step = m.setupStep;
    const int32_t error = RunSetupStep(context, m);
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
    YardarmMachines& m = Machines();
    switch (m.startStep) {
    case 1:
        // Waits over as many calls as it takes, so the unit is not released while the card still
        // has lines to send.
        if (CardLinesPending(context) == 0)
            m.startStep = 2;
        return 0;
    case 2:
        // A unit not released or a recorder in fault after the page is no finished page.
        if (const int32_t result = ReserveUnit(false); result != 0)
            return FailPage(context, result);
        m.startStep = 3;
        return 0;
    case 3:
        if (const int32_t result = RecorderStatus(); result != 0)
            return FailPage(context, result);
        m.startStep = 4;
        return 0;
    case 4: {
        uint8_t page[PAGE_BUFFER];
        if (const int32_t result = ReadPage(MEDIA_PAGE, page); result != 0) {
            DebugPrint(0, "Post Image: GetModePage returned: 0x%x\n", static_cast<unsigned>(result));
            return FailPage(context, result);
        }
        RefreshSupply(DecodeMediaPage(page));
        // Comes after the media figures are renewed, because SupplyTenths takes the supply from
        // the media list.
        UpdateFootage();
        m.startStep = 5;
        return 0;
    }
    case 5:
        return 1;
    default:
        ReportPluginError(context, 0, 3, ORIGIN_START_PAGE);
        return -1;
    }
}

void InitAbortFSM()
{
    Machines().abortStep = 1;
}

void InitEndJobFSM(PluginContext*)
{
    Machines().abortStep = 10;
}

// Two paths share this machine: an abort takes steps 1, 2 and 13, the end of a job 10, 12 and 13.
// Step 13 does not move on, so further calls return 1 again.
int ServiceAbortFSM(PluginContext* context)
{
    YardarmMachines& m = Machines();
    switch (m.abortStep) {
    case 1: {
        m.aborted = true;
        if (const auto select = Bound<SelectModePageFn>("SelectModePage")) {
            const std::vector<uint8_t> list = AbortDownloadList();
            // A failure here is logged and the abort goes on, so step 2 still tries to release the
            // unit.
            if (const int32_t result = select(list.data(), static_cast<uint32_t>(list.size())); result != 0)
                DebugPrint(0, "yardarmAbortDownload: SelectModePage returned: 0x%x\n", static_cast<unsigned>(result));
        }
        m.abortStep = 2;
        return 0;
    }
    case 2:
        ReserveUnit(false);
        m.abortStep = 13;
        return 0;
    case 10:
        m.aborted = false;
        m.abortStep = 12;
        return 0;
    case 12:
        UpdateFootage();
        m.abortStep = 13;
        return 0;
    case 13:
        Framework().lastErrorText.clear();
        return 1;
    default:
        DebugPrint(LOG_MACHINE, "Bad State (0x%x) in SAPFSM\n", static_cast<unsigned>(m.abortStep));
        ReportPluginError(context, 0, 3, ORIGIN_ABORT);
        // An unknown step ends the machine with 1, so the caller does not go on waiting for it.
        return 1;
    }
}

int16_t DoMenuOption(PluginContext* context, const PluginMenuOption* option)
{
    // GetJobStatus is called below without a null test, so it has to be in this list.
    if (!AllBound({"BIFOpen", "BIFClose", "GetJobStatus", "StoreImpositionValues", "GetScannerStatus", "Flush",
                   "GenericScsiCommand", "GetModePage"})) {
        DebugPrint(0, "Failed to get a function pointer inside cdbport\n");
        return 0;
    }
    if (!option || option->index > 2)
        return 0;
    WithRecorder(context, [&] {
        uint8_t page[PAGE_BUFFER];
        int32_t result = 0;
        if (option->index == 1) {
            cdbport::JobStatusSummary summary{};
            result = Bound<GetJobStatusFn>("GetJobStatus")(context, 1, &summary);
        } else {
            // Index 0 reads the status page and 2 the media page; 1 was handled above. The data is
            // not passed on, and a failure shows only in the log, as the function returns 0 either
            // way.
            result = ReadPage(option->index == 0 ? STATUS_PAGE : MEDIA_PAGE, page);
        }
        if (result != 0)
            DebugPrint(0, "GetModePage returned: 0x%x\n", static_cast<unsigned>(result));
    });
    return 0;
}

}  // namespace vq::yardarm
