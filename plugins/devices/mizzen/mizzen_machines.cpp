/*
 * Runs the recorder through SCSI commands, as step machines that do a little work on each call and
 * keep their place between calls. InitDeviceSetupFSM sends a page with an image through set-up and
 * then imaging, and a page with only a feed straight to the feed steps. Aborting a page and ending
 * a job share a third machine. The steps, waits and recorder readings live in the one object
 * Machines() returns, and the library's functions in gBound, which must be bound before a command
 * can go out.
 */
#include "plugins/devices/mizzen/mizzen_machines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "devaccess/cdbport/scsi_records.h"
#include "devaccess/output_driver.h"
#include "platform/ini.h"
#include "platform/scsi_generic.h"
#include "plugins/devices/mizzen/mizzen_errors.h"
#include "plugins/devices/mizzen/mizzen_settings.h"
#include "plugins/devices/mizzen/mizzen_types.h"
#include "plugins/framework/card_page_output.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/scsi_variant.h"

namespace vq::mizzen {

namespace {

using namespace vq::plugin;

constexpr uint32_t LOG_MACHINE = 2;
// Stands in for the driver's answer when the ioctl function is not bound. 130 is 0x82, the "No
// Driver" row of class 23, so it can be reported like any other failure.
constexpr uint32_t NO_IOCTL = 130;
constexpr uint8_t RECOVERY_LUN = 1;

using GetInquiryPageFn = int32_t (*)(PluginContext* context, cdbport::InquiryRequest* request);
using GenericFn = int32_t (*)(uint8_t* record);
using IoctlFn = int32_t (*)(PluginContext* context, uint32_t code);
using IoctlDataFn = int32_t (*)(PluginContext* context, uint32_t code, const void* buffer, uint32_t size);

// Null until an entry point binds them: OpenDevice, ProbeRecorder and DoMenuOption each look up
// the functions they use, and refuse to go on if one is missing.
struct Bindings {
    GetInquiryPageFn inquiry = nullptr;
    GenericFn generic = nullptr;
    IoctlFn ioctl = nullptr;
    IoctlDataFn ioctlData = nullptr;
    devaccess::BIFOpenFn open = nullptr;
    devaccess::BIFCloseFn close = nullptr;
};
Bindings gBound;

// The cast is unchecked, so `Fn` must match the signature the library exports under that name.
// Gives null when no library is loaded.
template <class Fn>
Fn Bound(const char* name)
{
    const FrameworkState& state = Framework();
    return state.library ? reinterpret_cast<Fn>(state.library->Function<void*>(name)) : nullptr;
}

// One of the imagesetter's commands: 0 or cdbport's error. `data` is sent, or receives
// the answer.
int32_t Send(const Command& command, std::span<uint8_t> data = {})
{
    if (!gBound.generic)
        return static_cast<int32_t>(devaccess::DRV_NO_LIBRARY);
    // The record holds a header followed by the data, and the library works on this copy, so an
    // answer has to be copied back out of it.
    std::vector<uint8_t> record = CommandRecord(command, data);
    const int32_t result = gBound.generic(record.data());
    // The caller's buffer is written only after a successful read, and the smaller of the two
    // sizes limits the copy.
    if (result == 0 && !command.toDevice && !data.empty())
        std::memcpy(data.data(), record.data() + platform::SCSI_RECORD_HEADER,
                    std::min<size_t>(data.size(), command.size));
    return result;
}

int32_t Control(PluginContext* context, uint32_t code)
{
    return gBound.ioctl ? gBound.ioctl(context, code) : static_cast<int32_t>(NO_IOCTL);
}

// TEST UNIT READY twice: the first clears what the recorder kept from before.
int32_t TestUnitReady(PluginContext* context)
{
    // This result is dropped; only the second test decides whether the recorder is ready.
    Control(context, platform::SCSI_IOCTL_TEST_UNIT_READY);
    return Control(context, platform::SCSI_IOCTL_TEST_UNIT_READY);
}

bool NotReady(int32_t result)
{
    return result != 0 && ((static_cast<uint32_t>(result) >> 16) & 0xFF) == 2;
}

// Finds which probed recorder the settings name, ignoring case, to pick its entry in `caps` and
// `ports`. A name that matches none gives 0, so the first recorder's readings are used.
int RecorderIndex(const MizzenSettings& s)
{
    const std::string name(s.DriverName, strnlen(s.DriverName, sizeof s.DriverName));
    for (int i = 0; i < MAX_SCSI_PRINTERS; ++i)
        if (strcasecmp(name.c_str(), ScsiPrinterName(i).c_str()) == 0)
            return i;
    return 0;
}

uint32_t DeviceType()
{
    const FrameworkState& state = Framework();
    return state.deviceSelected ? state.selected.deviceFlags[1] : 0;
}

// Two zero lengths are taken as no reading, and the lengths kept earlier stand.
void KeepLengths(const EngineStatus& status)
{
    FrameworkState& state = Framework();
    if (status.supply != 0 || status.takeup != 0) {
        state.footageKnown = true;
        // Hundredths become tenths, rounded down: 1234 is kept as 123.
        state.supplyTenths = static_cast<int32_t>(status.supply / 10);
        state.takeupTenths = static_cast<int32_t>(status.takeup / 10);
    }
}

void LogLengths(const EngineStatus& status)
{
    DebugPrint(LOG_MACHINE, "Supply Len:\t%d.%d\n", static_cast<int>(status.supply / 100),
               static_cast<int>(status.supply % 100));
    DebugPrint(LOG_MACHINE, "Takeup Len:\t%d.%d\n", static_cast<int>(status.takeup / 100),
               static_cast<int>(status.takeup % 100));
}

// Besides filling `status`, a successful read refreshes the framework's supply and take-up
// lengths, so a caller may want it for that effect alone, as the end of a job does.
int32_t ReadEngine(EngineStatus* status, uint8_t lun = 0)
{
    std::array<uint8_t, STATUS_PAGE0_SIZE> page{};
    const int32_t result = Send(ReadStatus(0, lun), page);
    // After a failed read the decoder gets an empty span, so the zeroed page is not mistaken for
    // an answer.
    ReadEngineStatus(result == 0 ? std::span<const uint8_t>(page) : std::span<const uint8_t>(), status);
    if (result == 0)
        KeepLengths(*status);
    return result;
}

void DumpEngine(const EngineStatus& e)
{
    DebugPrint(LOG_MACHINE, "\n\n=== mizzen Engine Status Dump ====\n");
    DebugPrint(LOG_MACHINE, "Poly Error:  \t%d\n", e.polygonError);
    DebugPrint(LOG_MACHINE, "Paper Jam:   \t%d\n", e.paperJam);
    DebugPrint(LOG_MACHINE, "Wait:        \t%d\n", e.wait);
    DebugPrint(LOG_MACHINE, "No OLP:      \t%d\n", e.noOnlineProcessor);
    DebugPrint(LOG_MACHINE, "Connect:     \t%d\n", e.connect);
    DebugPrint(LOG_MACHINE, "Loop Short:  \t%d\n", e.loopShort);
    DebugPrint(LOG_MACHINE, "Paper Out:   \t%d\n", e.paperOut);
    DebugPrint(LOG_MACHINE, "No Takeup:   \t%d\n", e.noTakeup);
    DebugPrint(LOG_MACHINE, "Supply Door: \t%d\n", e.supplyDoor);
    DebugPrint(LOG_MACHINE, "Takeup Door: \t%d\n", e.takeupDoor);
    DebugPrint(LOG_MACHINE, "Cut Done:   \t%d\n", e.cutDone);
    DebugPrint(LOG_MACHINE, "EngineState: \t%d\n", e.engineState);
    DebugPrint(LOG_MACHINE, "EngineMode: \t%d\n", e.engineMode);
    LogLengths(e);
}

const char* SetupStepName(int step)
{
    switch (step) {
    case SUS_CHECKPARAMS: return "SUS_CHECKPARAMS";
    case SUS_SETJOBSIZE: return "SUS_SETJOBSIZE";
    case SUS_CHECKRECORDERSTATUS: return "SUS_CHECKRECORDERSTATUS";
    case SUS_CHECK_ENGINE_STATE: return "SUS_CHECK_ENGINE_STATE";
    case SUS_STARTIMAGE: return "SUS_STARTIMAGE";
    case SUS_WAITING_ON_ENGINE: return "SUS_WAITING_ON_ENGINE";
    default: return "Unknown!";
    }
}

// A fixed-size field may be full and have no terminator; strnlen stops at its end.
std::string Text(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// One step of the set-up: 0 to go on, else the class 23 code that fails it.
uint32_t RunSetupStep(PluginContext* context, MizzenMachines& m)
{
    // A case may move `setupStep` on before its command has run. That is sound because
    // ServiceDeviceSetupFSM overwrites the step with SUS_FAILED whenever this returns an error.
    FrameworkState& state = Framework();
    const MizzenSettings s = PageSettings();
    switch (m.setupStep) {
    case SUS_CHECKPARAMS: {
        if (!gBound.generic)
            return ERR_NO_COMMAND;
        const ParameterCheck check =
            CheckParameters(state.page.XResolution, state.page.YResolution, state.page.Exposure, s.QualityY != 0);
        // Kept for later steps: the start record and the choice of exposure slot both need the
        // same answer.
        m.halfY = check.halfY;
        m.setupStep = SUS_CHECKRECORDERSTATUS;
        return check.error;
    }
    case SUS_CHECKRECORDERSTATUS:
        m.setupStep = SUS_SETJOBSIZE;
        if (!gBound.ioctl)
            return NO_IOCTL;
        // The driver's result goes out unchanged as a class 23 number; ErrorStatus unpacks any
        // sense it carries.
        return static_cast<uint32_t>(TestUnitReady(context));
    case SUS_SETJOBSIZE: {
        m.setupStep = SUS_CHECK_ENGINE_STATE;
        // Stays 0 when the ini file turns the job size off; the ioctl is still sent, with that 0.
        uint32_t bytes = 0;
        if (m.ini.sendJobsize) {
            // 2400 pixels by 1000 lines give 300 * 1000 = 300000 bytes. Pixels beyond a multiple
            // of 8 are dropped, negative sizes count as 0, and the 64-bit product is capped below
            // rather than wrapped.
            const uint64_t size = uint64_t(std::max(0, state.imageParams.pw) / 8) * uint64_t(std::max(0, state.imageParams.ph));
            bytes = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
            DebugPrint(LOG_MACHINE, "Jobsize %d KBytes\n", static_cast<int>(bytes / 1024));
        }
        if (!gBound.ioctlData)
            return NO_IOCTL;
        return static_cast<uint32_t>(gBound.ioctlData(context, platform::SCSI_IOCTL_JOB_SIZE, &bytes, 4));
    }
    case SUS_CHECK_ENGINE_STATE: {
        EngineStatus e;
        if (const int32_t result = ReadEngine(&e); result != 0)
            return static_cast<uint32_t>(result);
        DumpEngine(e);
        // Returning 0 keeps the set-up alive for one more step, which asks the recorder for its
        // error code so that the report can name the cause.
        if (e.error != 0) {
            m.setupStep = SUS_READ_ERROR;
            return 0;
        }
        if (e.engineMode == 1)
            return ERR_OFFLINE;
        if (e.engineMode == 2)
            return ERR_LOCAL;
        m.setupStep = SUS_STARTIMAGE;
        // A busy engine holds back only a recorder with exactly one page buffer, as ProbeRecorder
        // read it; with any other count the image is started at once.
        if (e.engineState != 0) {
            if (m.ports[static_cast<size_t>(RecorderIndex(s))].pageBuffers == 1) {
                DebugPrint(LOG_MACHINE, "Waiting for previous job to clear on a mizzen with 1 PageBuffer\n");
                // When the time is up, SUS_WAITING_ON_ENGINE goes back to SUS_CHECK_ENGINE_STATE,
                // so the engine is read afresh and the wait repeats while it is still busy.
                m.waitUntilMs = NowMs() + ENGINE_WAIT_MS;
                m.setupStep = SUS_WAITING_ON_ENGINE;
            } else {
                DebugPrint(LOG_MACHINE, "Not waiting for mizzen: Engine State: %d\n", e.engineState);
            }
        }
        return 0;
    }
    case SUS_STARTIMAGE: {
        // Reached only if the command below succeeds; on an error the caller replaces it with
        // SUS_FAILED.
        m.setupStep = SUS_READY;
        StartImageRequest r;
        r.xResolution = state.page.XResolution;
        r.yResolution = state.page.YResolution;
        r.pw = static_cast<uint32_t>(std::max(0, state.imageParams.pw));
        r.ph = static_cast<uint32_t>(std::max(0, state.imageParams.ph));
        r.negate = s.PlateNegate != 0;
        r.qualityY = s.QualityY != 0;
        r.halfY = m.halfY;
        r.deviceType = DeviceType();
        // Counted up before use, so the first page after initialising, an abort or the end of a
        // job is 1.
        r.pageCounter = ++m.pageCounter;
        r.jobName = Text(state.page.JobName, sizeof state.page.JobName);
        r.punchUnit = m.caps[static_cast<size_t>(RecorderIndex(s))].punchUnit;
        r.oldPunchEnables = m.ini.oldPunchEnables;
        r.headPunch = Text(s.HeadPunch, sizeof s.HeadPunch);
        r.tailPunch = Text(s.TailPunch, sizeof s.TailPunch);
        r.headPunchOffset = s.HeadPunchOffset;
        r.tailPunchOffset = s.TailPunchOffset;
        r.plateLeader = s.PlateLeader;
        std::copy(s.DebugValue, s.DebugValue + 4, r.debug.begin());
        std::vector<uint8_t> record = StartImageRecord(r);
        return static_cast<uint32_t>(Send(StartImage(), record));
    }
    case SUS_WAITING_ON_ENGINE:
        // The wait is a comparison with the clock on each call, not a sleep, so the caller is not
        // held up.
        if (NowMs() >= m.waitUntilMs)
            m.setupStep = SUS_CHECK_ENGINE_STATE;
        return 0;
    case SUS_READ_ERROR: {
        // This step ends the set-up whatever it reads, since each way out of it returns an error.
        m.setupStep = SUS_FAILED;
        std::array<uint8_t, STATUS_PAGE1_SIZE> page{};
        if (const int32_t result = Send(ReadStatus(1), page); result != 0)
            return static_cast<uint32_t>(result);
        uint32_t code = 0;
        ReadErrorCode(page, &code);
        DebugPrint(LOG_MACHINE, "mizzen Error Code: %d\n", static_cast<int>(code));
        // The engine said it failed: a code of 0 still fails the page, reported, rather
        // than leaving it waiting.
        const uint32_t row = RecorderErrorRow(code);
        // Code 33 gives row 10, "Media Out"; code 0, or one outside the table such as 20, gives
        // ERR_MISC_FAIL.
        return row != 0 ? row : ERR_MISC_FAIL;
    }
    default:
        return 0;
    }
}

int Report(PluginContext* context, uint32_t number, int origin)
{
    return ReportPluginError(context, MIZZEN_ERROR_CLASS, number, origin);
}

// Not ready: wait and repeat `step`, until the limit.
int WaitNotReady(PluginContext* context, MizzenMachines& m, int step)
{
    const uint64_t now = NowMs();
    // 0 means no wait is running. A command that succeeds puts it back to 0, so the limit covers
    // one unbroken stretch of refusals and not the page's total.
    if (m.notReadySinceMs == 0)
        m.notReadySinceMs = now;
    if (now - m.notReadySinceMs >= NOT_READY_LIMIT_MS) {
        DebugPrint(LOG_MACHINE, "mizzen not ready for %d seconds\n", static_cast<int>(NOT_READY_LIMIT_MS / 1000));
        m.startStep = SPS_FAILED;
        // With this origin ImagesetterStatus makes ERR_NOT_READY severe; from other origins it is
        // a warning.
        Report(context, ERR_NOT_READY, ORIGIN_START_PAGE);
        return -1;
    }
    // SPS_NOT_READY returns to this step once the pause is over, and the same command is sent
    // again.
    m.repeatStep = step;
    m.waitUntilMs = now + NOT_READY_WAIT_MS;
    m.startStep = SPS_NOT_READY;
    return 0;
}

// Moving to SPS_FAILED first means later calls only return -1, and the error is reported once.
int FailStart(PluginContext* context, MizzenMachines& m, int32_t result)
{
    m.startStep = SPS_FAILED;
    Report(context, static_cast<uint32_t>(result), ORIGIN_START_PAGE);
    return -1;
}

void PollStatus(MizzenMachines& m)
{
    const int32_t f = m.ini.readStatusFrequency;
    // A frequency of 0 or less turns the polling off, and also keeps the division below from
    // dividing by zero.
    if (f <= 0)
        return;
    // The setting is in reads per second: 4 gives 250 ms. The floor is 100 ms, so 20 does not give
    // 50.
    const uint64_t period = std::max<uint64_t>(1000 / static_cast<uint64_t>(f), 100);
    const uint64_t now = NowMs();
    // `polled` is cleared for each page, so the first call of a page reads at once.
    if (m.polled && now - m.lastPollMs < period)
        return;
    m.polled = true;
    m.lastPollMs = now;
    EngineStatus e;
    // A failed read is passed over; polling alone does not fail a page.
    if (ReadEngine(&e) == 0)
        DebugPrint(LOG_MACHINE, "In-job real time recorder status: %d\n", e.engineState);
}

// Changes one slot of the recorder's exposure page. The whole page is read first and written back,
// so the other slots keep their values; if the read fails, nothing is written.
int32_t SendExposure(MizzenMachines& m)
{
    const FrameworkState& state = Framework();
    std::array<uint8_t, EXPOSURE_PAGE_SIZE> page{};
    if (const int32_t result = Send(ReadParameters(PAGE_EXPOSURE), page); result != 0)
        return result;
    DebugPrint(LOG_MACHINE, " === Exposure Values ===\n");
    for (size_t slot = FIRST_EXPOSURE_SLOT; slot < EXPOSURE_PAGE_SIZE; ++slot)
        DebugPrint(LOG_MACHINE, "Slot %d: %d\n", static_cast<int>(slot), page[slot]);
    const size_t slot = ExposureSlot(state.page.XResolution, state.page.YResolution, PageSettings().QualityY != 0,
                                     m.halfY);
    // Clamped before the cast, which would otherwise wrap: 256 would become 0.
    page[slot] = static_cast<uint8_t>(std::clamp(state.page.Exposure, 0, 255));
    DebugPrint(LOG_MACHINE, "Sending mizzen exposure: %d\n", state.page.Exposure);
    return Send(WriteExposure(), page);
}

void ReadIni(const std::filesystem::path& file)
{
    // The settings go straight into the shared machine object, where set-up, polling and the menu
    // read them. The second argument of `value` is used when the key is absent.
    MizzenIni& ini = Machines().ini;
    auto value = [&](const char* key, int32_t fallback) {
        return static_cast<int32_t>(platform::get_private_profile_int("General", key, fallback, file));
    };
    ini.readStatusFrequency = value("mizzenReadStatusFrequency", 4);
    DebugPrint(1, "mizzenReadStatusFrequency: %d\r\n", ini.readStatusFrequency);
    ini.sendJobsize = value("SendmizzenJobsize", 1) != 0;
    DebugPrint(1, "SendmizzenJobsize: %s\r\n", ini.sendJobsize ? "TRUE" : "FALSE");
    // Both units are kept as read; CustomCutFor settles the length and its menu text.
    ini.customFeed100ths = value("CustomFeed100ths", 0);
    DebugPrint(1, "mizzen custom feed in 100ths of inches: %d\r\n", ini.customFeed100ths);
    ini.customFeedMms = value("CustomFeedMms", 0);
    DebugPrint(1, "mizzen custom feed in mms: %d\r\n", ini.customFeedMms);
    ini.oldPunchEnables = value("UseOldmizzen62PunchEnables", 0) != 0;
    DebugPrint(1, "UseOldmizzen62PunchEnables: %d\r\n", ini.oldPunchEnables ? 1 : 0);
}

// The timed recovery on logical unit 1, by whole seconds since it began.
void RecoveryStatus()
{
    DebugPrint(LOG_MACHINE, "Issuing Read Status for Page %d on Lun %d\n", 0, RECOVERY_LUN);
    std::array<uint8_t, STATUS_PAGE0_SIZE> page{};
    const int32_t result = Send(ReadStatus(0, RECOVERY_LUN), page);
    DebugPrint(LOG_MACHINE, "Read mizzen Status Page 0, results: 0x%08x\n", static_cast<unsigned>(result));
    // A failure is only logged, and the timeline carries on with its later actions.
    if (result != 0)
        return;
    EngineStatus e;
    // Decoded here and not through ReadEngine, so the kept supply and take-up lengths are left
    // alone during a recovery.
    ReadEngineStatus(page, &e);
    DebugPrint(LOG_MACHINE, "mizzen Status Page 0 values:\n");
    for (size_t i = 0; i < e.flags.size(); ++i)
        DebugPrint(LOG_MACHINE, "byte %d:      \t0x%02x\n", static_cast<int>(i), e.flags[i]);
    DebugPrint(LOG_MACHINE, "EngineState: \t%d\n", e.engineState);
    DebugPrint(LOG_MACHINE, "Error:       \t%d\n", e.error);
    DebugPrint(LOG_MACHINE, "EngineMode:  \t%d\n", e.engineMode);
}

void RunRecovery(RecoveryAction action)
{
    switch (action) {
    case RecoveryAction::ReadStatus: RecoveryStatus(); return;
    case RecoveryAction::ReleaseDisconnect: {
        DebugPrint(LOG_MACHINE, "Issuing Release Disconnect on Lun %d\n", RECOVERY_LUN);
        const int32_t result = Send(ReleaseDisconnect(RECOVERY_LUN));
        DebugPrint(LOG_MACHINE, "Release Disconnect results: 0x%08x\n", static_cast<unsigned>(result));
        return;
    }
    case RecoveryAction::Abort: {
        DebugPrint(LOG_MACHINE, "Issuing Abort on Lun %d\n", RECOVERY_LUN);
        const int32_t result = Send(Abort(RECOVERY_LUN));
        DebugPrint(LOG_MACHINE, "Abort mizzen Page, results: 0x%08x\n", static_cast<unsigned>(result));
        return;
    }
    }
}

// Indexed by the value of RecoveryAction, as Due casts the index to the action, so the order here
// must follow that type and there must be an entry for each element of `done_`.
constexpr uint64_t kRecoveryAt[] = {5, 7, 9};  // seconds

}  // namespace

void RecoveryTimeline::Start(uint64_t nowMs)
{
    startMs_ = nowMs;
    done_ = {};
}

// Returns the actions whose time has come, each once per Start, in order of time. A first call
// after 7.5 s returns the actions for 5 and 7 together; one after 9.2 s then returns the last.
// `nowMs` must not be earlier than the start, as the subtraction is unsigned.
std::vector<RecoveryAction> RecoveryTimeline::Due(uint64_t nowMs)
{
    const uint64_t seconds = (nowMs - startMs_) / 1000;
    std::vector<RecoveryAction> due;
    for (size_t i = 0; i < done_.size(); ++i)
        if (!done_[i] && seconds >= kRecoveryAt[i]) {
            done_[i] = true;
            due.push_back(static_cast<RecoveryAction>(i));
        }
    return due;
}

bool RecoveryTimeline::Finished(uint64_t nowMs) const
{
    return nowMs - startMs_ >= RECOVERY_MS;
}

// Counts down from 15 for the log: the actions show 10, 8 and 6.
int RecoveryTimeline::Remaining(RecoveryAction action)
{
    return 15 - static_cast<int>(kRecoveryAt[static_cast<size_t>(action)]);
}

// Built on the first call and shared from then on. The references handed out stay valid, so
// callers may hold one across calls.
MizzenMachines& Machines()
{
    static MizzenMachines machines;
    return machines;
}

// Replaces the function Send uses. Opening the device, probing or running a menu option binds the
// library's own function again, so the replacement has to be set after those.
void UseCommandPort(CommandPort port)
{
    gBound.generic = port;
}

uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    if (errorClass == 6) {
        // Only the low half is compared, so 0x600200 matches 0x0200.
        const uint32_t low = number & 0xFFFF;
        if (low == 0x0200 || low == 0x0A00 || low == 0x1300) {
            DebugPrint(1, "The mizzen Recorder has stopped responding. Status: 0x%04x\n", low);
            // Makes the next InitAbortFSM choose the timed recovery over a plain abort command.
            Machines().recorderReset = true;
            return STATUS_WAIT;
        }
        DebugPrint(1, "Unhandled error code: 0x%08x\n", number);
        return STATUS_SEVERE;
    }
    // Classes other than 6 and 23 get 0, with no status chosen here.
    if (errorClass != MIZZEN_ERROR_CLASS)
        return 0;
    // The sense is only written to the log. Its marker in bits 16 to 23 keeps such a number from
    // equalling the small ones listed as warnings, so it comes out severe.
    if (SenseWords sense; SenseOf(number, &sense)) {
        if (sense.deferred) {
            DebugPrint(1, "mizzen has reported a deferred SCSI error:\n");
            DebugPrint(1, "\tDeferred Sense Key: 0x%02x\n", sense.key);
            DebugPrint(1, "\tASC:                0x%02x\n", sense.asc);
            DebugPrint(1, "\tASC Qualifier:      0x%02x\n", sense.ascq);
        } else {
            DebugPrint(1, "mizzen has reported a SCSI error:\n");
            DebugPrint(1, "\tSense Key:     0x%02x\n", sense.key);
            DebugPrint(1, "\tASC:           0x%02x\n", sense.asc);
            DebugPrint(1, "\tASC Qualifier: 0x%02x\n", sense.ascq);
        }
    }
    return ImagesetterStatus(number, origin);
}

// Reads the ini settings, so the framework must already know its settings file.
void PluginInitialise(PluginContext*)
{
    MizzenMachines& m = Machines();
    ReadIni(Framework().frameworkSettings.file);
    m.pageCounter = 0;
    m.recorderReset = false;
    SetPunchUnit(m.caps[0].punchUnit);
}

// Asks one recorder for its capabilities and port details and keeps them under its number, where
// the set-up later finds the punch unit and the count of page buffers.
void ProbeRecorder(void*, PluginContext* context, int number)
{
    DebugPrint(1, ">>   *  *  *  *  *  *  *  *  *  *  *  *  *  *  *   GetScsiPrinterInquiryDat\n");
    gBound.open = Bound<devaccess::BIFOpenFn>("BIFOpen");
    gBound.close = Bound<devaccess::BIFCloseFn>("BIFClose");
    gBound.inquiry = Bound<GetInquiryPageFn>("GetInquiryPage");
    gBound.generic = Bound<GenericFn>("GenericScsiCommand");
    if (!gBound.open || !gBound.close || !gBound.inquiry || !gBound.generic) {
        ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
        return;
    }
    // `number` indexes `caps` and `ports` below, so it is checked before use.
    if (number < 0 || number >= MAX_SCSI_PRINTERS)
        return;
    devaccess::PageImageParams& params = Framework().imageParams;
    const std::string name = ScsiPrinterName(number);
    std::memset(params.deviceName, 0, sizeof params.deviceName);
    // The field was cleared and at most its size less one is copied, so the name stays terminated
    // even if cut short.
    std::memcpy(params.deviceName, name.data(), std::min(name.size(), sizeof params.deviceName - 1));
    if (gBound.open(context) != 0)
        return;
    uint8_t standard[128] = {};
    // The first request asks for only 5 bytes; the full 128 are asked for if that one succeeds.
    cdbport::InquiryRequest first{0, 0, standard, 5};
    cdbport::InquiryRequest whole{0, 0, standard, sizeof standard};
    if (gBound.inquiry(context, &first) == 0 && gBound.inquiry(context, &whole) == 0) {
        // Bytes 16 to 31 of a standard inquiry are the product name, padded with no terminator,
        // hence the explicit length.
        const std::string product(reinterpret_cast<const char*>(standard + 16), 16);
        DebugPrint(1, "Device: %s\n", product.c_str());
    }
    MizzenMachines& m = Machines();
    const auto n = static_cast<size_t>(number);
    std::array<uint8_t, MACHINE_CAPS_SIZE> caps{};
    // The two reads stand apart: if this one fails, the port details are still asked for and the
    // recorder is still closed.
    if (Send(ReadParameters(PAGE_MACHINE_CAPS), caps) == 0 && ReadMachineCaps(caps, &m.caps[n]))
        DebugPrint(1, "mizzen Machine Caps bytes 1 and 2: 0x%02x, 0x%02x\n", m.caps[n].byte1, m.caps[n].byte2);
    std::array<uint8_t, PORT_INFO_SIZE> port{};
    if (Send(ReadParameters(PAGE_PORT_INFO), port) == 0 && ReadPortInfo(port, &m.ports[n]))
        DebugPrint(1, "mizzen SCSI port info: %d, %d, %d, %d; PageBuffers: %d\n", m.ports[n].bytes[0],
                   m.ports[n].bytes[1], m.ports[n].bytes[2], m.ports[n].bytes[3], m.ports[n].pageBuffers);
    gBound.close(context);
}

// Binds the functions the page machines need and sends nothing to the recorder. One missing
// function is reported and refuses the device.
int OpenDevice(void*, PluginContext* context, const devaccess::BoardEntry*)
{
    gBound.ioctl = Bound<IoctlFn>("IssueScsiClassIoctl");
    gBound.ioctlData = Bound<IoctlDataFn>("IssueIoctlWithData");
    gBound.generic = Bound<GenericFn>("GenericScsiCommand");
    if (!gBound.ioctl || !gBound.ioctlData || !gBound.generic) {
        ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
        return -1;
    }
    Framework().lastErrorText.clear();
    return 0;
}

void ResetDevice() {}
void CloseDevice(PluginContext*) {}
void PluginShutdown(PluginContext*) {}

// Chooses the path of a page and resets its waits. It must run before the two service functions,
// which carry on from the steps set here.
int InitDeviceSetupFSM(PluginContext*)
{
    DebugPrint(LOG_MACHINE, "InitDeviceSetupFSM\n");
    FrameworkState& state = Framework();
    MizzenMachines& m = Machines();
    const PageRecord& page = state.page;
    m.notReadySinceMs = 0;
    m.polled = false;
    // A page with an image readies both machines: the set-up steps, and the page steps that follow
    // them.
    if (page.ImageHeight > 0) {
        state.outputState = OUTPUT_IDLE;
        m.setupStep = SUS_CHECKPARAMS;
        m.startStep = SPS_IMAGING;
        m.recorderReset = false;
        return 0;
    }
    const int64_t feed = int64_t(page.PrePageFeed) + page.PostPageFeed;
    // Each feed is tested, not the sum: 100 and -100 add up to 0 but still enter the feed path,
    // and SPS_LENGTH then finishes the page without moving media.
    if (page.PrePageFeed != 0 || page.PostPageFeed != 0) {
        DebugPrint(LOG_MACHINE, "Prepare to issue an advance of \"%d\" lines\n", static_cast<int>(feed));
        m.startStep = SPS_FEED_READY;
        state.outputState = OUTPUT_CUTTING;
        return 0;
    }
    DebugPrint(LOG_MACHINE, ">>Warning -- Zero length feed attempted\n");
    state.outputState = OUTPUT_WEIRD_FEED_STATE;
    return 0;
}

// Does one set-up step per call. Returns 1 once the image is started and 0 while there is more to
// do; a failing step returns what the error report returns, and calls after that give 0.
int ServiceDeviceSetupFSM(PluginContext* context)
{
    MizzenMachines& m = Machines();
    if (m.setupStep == SUS_READY)
        return 1;
    if (m.setupStep == SUS_FAILED)
        return 0;
    // Kept because RunSetupStep moves the step on; the log must name the step that failed and not
    // the next one.
    const int step = m.setupStep;
    if (step < SUS_CHECKPARAMS || step > SUS_READY) {
        m.setupStep = SUS_FAILED;
        return ReportPluginError(context, 0, ERR_STATE_INVALID, ORIGIN_DEVICE_SETUP);
    }
    const uint32_t error = RunSetupStep(context, m);
    if (error != 0) {
        DebugPrint(LOG_MACHINE, "Cmd in SDSFSM() state %s completed with error 0x%08x\n", SetupStepName(step), error);
        m.setupStep = SUS_FAILED;
        return Report(context, error, ORIGIN_DEVICE_SETUP);
    }
    return m.setupStep == SUS_READY ? 1 : 0;
}

// Does one step of the page per call: 0 asks for another call, 1 means the page is done, -1 that
// it failed. With an image the order is waiting for lines, exposure, image, then any feed or cut.
int ServiceStartPageFSM(PluginContext* context, void*)
{
    MizzenMachines& m = Machines();
    const PageRecord& page = Framework().page;
    switch (m.startStep) {
    case SPS_IMAGING:
        // The image command must wait until the card has no lines left to send; meanwhile the
        // recorder's status is polled.
        if (CardLinesPending(context) > 0) {
            PollStatus(m);
            return 0;
        }
        // An exposure of 0 leaves the recorder's own values untouched.
        m.startStep = page.Exposure != 0 ? SPS_EXPOSURE : SPS_IMAGE;
        return 0;
    case SPS_EXPOSURE: {
        const int32_t result = SendExposure(m);
        if (NotReady(result))
            return WaitNotReady(context, m, SPS_EXPOSURE);
        if (result != 0)
            return FailStart(context, m, result);
        // Cleared so that the image command gets the full not-ready limit for itself.
        m.notReadySinceMs = 0;
        m.startStep = SPS_IMAGE;
        return 0;
    }
    case SPS_IMAGE: {
        const int32_t result = Send(Image());
        if (NotReady(result))
            return WaitNotReady(context, m, SPS_IMAGE);
        if (result != 0) {
            DebugPrint(LOG_MACHINE, "Error: 0x%08x issuing Image Command\n", static_cast<unsigned>(result));
            return FailStart(context, m, result);
        }
        DebugPrint(LOG_MACHINE, "Imaging COMPLETE\n");
        m.notReadySinceMs = 0;
        // A cut or either feed, even a negative one, leads to the feed steps; otherwise the page
        // ends here.
        m.startStep = page.CutAfterPage || page.PrePageFeed || page.PostPageFeed ? SPS_LENGTH : SPS_DONE;
        return 0;
    }
    case SPS_FEED_READY: {
        // A page with only a feed has skipped the set-up, so this is its one check that the
        // recorder is ready.
        if (const int32_t result = TestUnitReady(context); result != 0)
            return FailStart(context, m, result);
        m.startStep = SPS_LENGTH;
        return 0;
    }
    case SPS_LENGTH: {
        const int64_t lines = int64_t(page.PrePageFeed) + page.PostPageFeed;
        m.feedHundredths = static_cast<uint16_t>(FeedHundredths(lines, page.YResolution));
        // For the log only: 1200 lines at 2400 to the inch are 36 points. A resolution of 0 would
        // divide by zero, so it gives 0.
        const double points = page.YResolution > 0 ? double(lines) / page.YResolution * 72.0 : 0.0;
        DebugPrint(LOG_MACHINE, "Advance: Scanlines(%d) Points(%f) 100s(%d)\n", static_cast<int>(lines), points,
                   m.feedHundredths);
        // The cut comes first because its command carries the feed length too; one command then
        // does both, even when the length is 0.
        if (page.CutAfterPage) {
            m.startStep = SPS_CUT;
        } else if (lines != 0) {
            m.startStep = SPS_ADVANCE;
        } else {
            DebugPrint(LOG_MACHINE, "\nWarning: Invalid state in mizzen SPSFSM()\n");
            m.startStep = SPS_DONE;
        }
        return 0;
    }
    case SPS_ADVANCE:
    case SPS_CUT: {
        // A recorder that is not ready is not retried here, unlike for exposure and image: any
        // error fails the page.
        const int32_t result = Send(m.startStep == SPS_CUT ? Cut(m.feedHundredths) : Advance(m.feedHundredths));
        if (result != 0)
            return FailStart(context, m, result);
        m.startStep = SPS_MEDIA;
        return 0;
    }
    case SPS_MEDIA: {
        EngineStatus e;
        // Read after the media has moved, so that the framework's kept lengths include this feed.
        if (const int32_t result = ReadEngine(&e); result != 0)
            return FailStart(context, m, result);
        LogLengths(e);
        m.startStep = SPS_FED;
        return 0;
    }
    case SPS_FED:
        m.startStep = SPS_DONE;
        return 0;
    case SPS_NOT_READY:
        if (NowMs() >= m.waitUntilMs)
            m.startStep = m.repeatStep;
        return 0;
    case SPS_DONE:
        return 1;
    case SPS_FAILED:
        return -1;
    default:
        ReportPluginError(context, 0, ERR_STATE_INVALID, ORIGIN_START_PAGE);
        return -1;
    }
}

void InitAbortFSM()
{
    MizzenMachines& m = Machines();
    // Step 1 sends an abort command; step 2 starts the timed recovery of a recorder that stopped
    // responding.
    m.abortStep = m.recorderReset ? 2 : 1;
}

// Enters the abort machine at a step of its own, so ServiceAbortFSM serves the end of a job as
// well.
void InitEndJobFSM(PluginContext*)
{
    Machines().abortStep = 10;
}

// Does one step per call and returns 1 when finished. Its three ways in, steps 1, 2 and 10, all
// end at step 14, which clears the error text and the page counter.
int ServiceAbortFSM(PluginContext* context)
{
    MizzenMachines& m = Machines();
    FrameworkState& state = Framework();
    switch (m.abortStep) {
    case 1:
        // The result is ignored: the page counts as aborted whether or not the recorder took the
        // command.
        Send(Abort(0));
        state.pageAborted = true;
        m.abortStep = 14;
        return 0;
    case 2:
        m.recovery.Start(NowMs());
        m.abortStep = 3;
        return 0;
    case 3: {
        const uint64_t now = NowMs();
        for (const RecoveryAction action : m.recovery.Due(now)) {
            DebugPrint(LOG_MACHINE, "mizzen Scsi Reset: %d seconds remaining\n", RecoveryTimeline::Remaining(action));
            RunRecovery(action);
        }
        // Tested after the due actions have run, so a late call still carries them out before the
        // recovery ends.
        if (m.recovery.Finished(now)) {
            state.pageAborted = true;
            m.recorderReset = false;
            m.abortStep = 14;
        }
        return 0;
    }
    case 10: {
        EngineStatus e;
        // Read for the media lengths it keeps; a failure does not hold up the end of the job.
        ReadEngine(&e);
        m.abortStep = 14;
        return 0;
    }
    case 14:
        state.lastErrorText.clear();
        m.pageCounter = 0;
        return 1;
    default:
        DebugPrint(LOG_MACHINE, "Bad State (0x%x) in SAPFSM\n", static_cast<unsigned>(m.abortStep));
        ReportPluginError(context, 0, ERR_STATE_INVALID, ORIGIN_ABORT);
        // Returning 1 ends the abort, so a caller that repeats until it is finished does not loop
        // on an unknown step.
        return 1;
    }
}

// Describes the menu entry at `index`. Text left empty means there is no entry, which is the case
// past index 6.
void GetMenuOption(PluginMenuOptionQuery* query)
{
    if (!query)
        return;
    static const char* const kEntries[] = {"Advance 3 inches", "Advance 6 inches", "Advance 9 inches", "-",
                                           "Cut with system default length", "Cut with no advance"};
    query->text[0] = 0;
    query->value = query->index;
    if (query->index < std::size(kEntries)) {
        std::snprintf(query->text, sizeof query->text, "%s", kEntries[query->index]);
        // Index 3 is the separator line, the one entry of kind 0. DoMenuOption refuses it by the
        // same number, so reordering the entries means changing both functions.
        query->kind = query->index == 3 ? 0 : 1;
        return;
    }
    if (query->index == 6) {
        const MizzenIni& ini = Machines().ini;
        const CustomCut cut = CustomCutFor(ini.customFeed100ths, ini.customFeedMms);
        std::snprintf(query->text, sizeof query->text, "%s", cut.text.c_str());
        query->kind = 1;
    }
}

// Runs one menu entry outside any page, so it binds, opens and closes for itself. Returns 0 on
// success and -1 otherwise.
int16_t DoMenuOption(PluginContext* context, const PluginMenuOption* option)
{
    gBound.open = Bound<devaccess::BIFOpenFn>("BIFOpen");
    gBound.close = Bound<devaccess::BIFCloseFn>("BIFClose");
    gBound.ioctl = Bound<IoctlFn>("IssueScsiClassIoctl");
    gBound.generic = Bound<GenericFn>("GenericScsiCommand");
    if (!gBound.open || !gBound.close || !gBound.ioctl || !gBound.generic) {
        DebugPrint(0, "Failed to get a function pointer inside cdbport\n");
        return -1;
    }
    // Refused before the open, so nothing has to be closed on this way out.
    if (!option || option->index == 3 || option->index > 6)
        return -1;
    if (gBound.open(context) != 0)
        return -1;
    int32_t result = TestUnitReady(context);
    const MizzenIni& ini = Machines().ini;
    // If the recorder is not ready no command is sent, but the code still goes on to log the error
    // and close.
    if (result == 0) {
        switch (option->index) {
        case 0:
        case 1:
        // In hundredths of an inch: index 0 gives 300, index 1 gives 600 and index 2 gives 900,
        // matching the menu's 3, 6 and 9 inches.
        case 2: result = Send(Advance(static_cast<uint16_t>(300 * (option->index + 1)))); break;
        case 4: result = Send(Cut(CUT_DEFAULT_LENGTH)); break;
        case 5: result = Send(Cut(0)); break;
        default: {
            const CustomCut cut = CustomCutFor(ini.customFeed100ths, ini.customFeedMms);
            if (cut.text.empty()) {
                DebugPrint(0, "Warning: A custom cut and feed menu item was selected, with no length!\n");
                // `result` is still 0 here, so choosing the entry with no length set logs a
                // warning and returns success.
                break;
            }
            DebugPrint(0, "Issue custom cut and feed of %.2f inches\n", cut.hundredths / 100.0);
            result = Send(Cut(cut.hundredths));
        }
        }
    }
    if (result != 0)
        DebugPrint(0, "Menu command %d failed with error: 0x%08X\n", static_cast<int>(option->index),
                   static_cast<unsigned>(result));
    // Each path after a successful open comes through here, whether the command worked or not.
    gBound.close(context);
    return result == 0 ? 0 : -1;
}

}  // namespace vq::mizzen
