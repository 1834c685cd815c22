#include "plugins/framework/error_report.h"

#include <cstring>
#include <string>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/rip_pipe.h"
#include "plugins/framework/rip_pipe_message.h"
#include "plugins/framework/scsi_error_text.h"

namespace vq::plugin {

namespace {

constexpr uint32_t LOG_ERROR_TEXT = 4;
constexpr uint32_t LOG_MEDIA = 4;

bool IsEndEntry(const ErrorTableEntry& entry)
{
    return entry.errorClass == ERROR_CLASS_CARD_END || entry.errorClass == ERROR_CLASS_SCSI_END;
}

}  // namespace

size_t FindErrorEntry(uint32_t errorClass, uint32_t number)
{
    const auto common = CommonErrorTable();
    for (size_t i = 0; i < common.size(); ++i)
        if (common[i].errorClass == errorClass && common[i].number == number)
            return i;
    const auto own = ThisDeviceModule().errors;
    for (size_t i = 0; i < own.size() && !IsEndEntry(own[i]); ++i)
        if (own[i].errorClass == errorClass && own[i].number == number)
            return common.size() + i;
    return 0;
}

namespace {

// A SCSI recorder's failure that no table row names, in the recorder's words where the
// module's class-0 rows (sense in their low 24 bits) have them, else the sense's standard
// meaning: the operator is never told an empty reason.
std::string ScsiFailureText(uint32_t errorClass, uint32_t number)
{
    if (!ThisDeviceModule().scsi || !IsScsiDriverCode(number))
        return "";
    if (errorClass == 0 && (number & 0xFF000000) == 0)
        return ScsiErrorText(number);
    const auto own = ThisDeviceModule().errors;
    for (size_t i = 0; i < own.size() && !IsEndEntry(own[i]); ++i)
        if (own[i].errorClass == 0 && own[i].number == (number & 0xFFFFFF))
            return own[i].shortText;
    return ScsiErrorText(number);
}

}  // namespace

std::string RecorderFailureText(uint32_t errorClass, uint32_t number)
{
    return ScsiFailureText(errorClass, number);
}

const ErrorTableEntry& ErrorEntryAt(size_t index)
{
    const auto common = CommonErrorTable();
    if (index < common.size())
        return common[index];
    const auto own = ThisDeviceModule().errors;
    if (index - common.size() < own.size())
        return own[index - common.size()];
    return common[0];
}

uint32_t CommonErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    const bool startPage = origin == ORIGIN_START_PAGE;
    if (errorClass == 2 && (number == 1 || number == 128))
        return startPage ? STATUS_SEVERE : STATUS_WARNING;
    if (errorClass == 5 && number == 4)
        return startPage ? STATUS_WAIT : STATUS_WARNING;
    return STATUS_SEVERE;
}

namespace {

// Remembers the error with the device's words for it (else, for a SCSI failure no table row
// names, the sense's).
void NoteError(uint32_t errorClass, uint32_t number, const char* deviceText)
{
    FrameworkState& state = Framework();
    state.lastError = errorClass << 24 | (number & 0xFFFFFF);
    state.lastErrorMs = NowMs();
    state.lastErrorText = deviceText ? deviceText : "";
    if (state.lastErrorText.empty() && FindErrorEntry(errorClass, number) == 0 && (errorClass | number) != 0)
        state.lastErrorText = ScsiFailureText(errorClass, number);
    state.lastErrorLogged = false;
}

// Who waits on the recorder: the job's end, the abort of a page, or the page.
const char* Waiter()
{
    const FrameworkState& state = Framework();
    if (state.openForEndJob || state.outputState == OUTPUT_ENDING_JOB)
        return "The job's end";
    return state.pageAborted ? "The page's abort" : "The page";
}

// Sets the status word of the error noted last and tells the RIP. A recorder `wait`, or any
// condition short of severe on SCSI, is waited on.
void TellError(PluginContext* context, uint32_t status, bool wait = false)
{
    FrameworkState& state = Framework();
    const uint32_t word = state.lastError;
    if (context)
        context->errorCode = status;
    const ErrorTableEntry& entry = ErrorEntryAt(FindErrorEntry(word >> 24, word & 0xFFFFFF));
    const char* text = state.lastErrorText.empty() ? entry.shortText : state.lastErrorText.c_str();
    SendEventtext(RIP_CLASS_ERROR, RIP_ERROR, word, status, text, RIP_WAIT_ERROR_MS);
    // A page, its abort or the job's end that waits on a recorder condition (on SCSI, any short
    // of severe) goes on waiting: the host's log says what for, once for each condition.
    if (status != STATUS_SEVERE && (wait || ThisDeviceModule().scsi)) {
        if (state.waitingFor != word) {
            state.waitingFor = word;
            DebugPrint(0, "%s waits for the recorder: %s\r\n", Waiter(), text);
        }
        // The host asks for the text of what the page waits for: that line told it.
        state.lastErrorLogged = true;
    }
}

}  // namespace

int ReportPluginError(PluginContext* context, uint32_t errorClass, uint32_t number, int origin,
                      const char* deviceText)
{
    FrameworkState& state = Framework();
    NoteError(errorClass, number, deviceText);
    uint32_t status = 0;
    if (const auto rules = ThisDeviceModule().ErrorStatus)
        status = rules(errorClass, number, origin);
    if (status == 0)
        status = CommonErrorStatus(errorClass, number, origin);
    TellError(context, status);
    state.openWaitReported = false;
    if (state.firstStatus == 0)
        state.firstStatus = status;
    return status == STATUS_SEVERE ? -1 : 0;
}

void ReportRecorderWait(PluginContext* context, uint32_t errorClass, uint32_t number, const char* deviceText)
{
    NoteError(errorClass, number, deviceText);
    TellError(context, STATUS_WARNING, true);
    Framework().openWaitReported = true;
}

namespace {

// Said again at this pace, within the hold of its warning, so that it stands while it lasts.
constexpr uint64_t BUSY_SAID_AGAIN_MS = 1000;
static_assert(BUSY_SAID_AGAIN_MS < CLEAR_ERROR_HOLD_MS);
constexpr uint32_t BUSY_CLASS = 2;
constexpr uint32_t BUSY_NUMBER = 128;

}  // namespace

void NoteRecorderBusy(PluginContext* context, RecorderBusy& busy, uint64_t sayAfterMs)
{
    const uint64_t now = NowMs();
    if (!busy.waiting) {
        busy.waiting = true;
        busy.sinceMs = now;
        busy.saidMs = 0;
        return;
    }
    if (now - busy.sinceMs < sayAfterMs || (busy.saidMs != 0 && now - busy.saidMs < BUSY_SAID_AGAIN_MS))
        return;
    // Each wait is told the host's log once, whoever waited before it.
    if (busy.saidMs == 0)
        Framework().waitingFor = 0;
    busy.saidMs = now;
    const deviceCapabilities* type = SelectedDevice();
    const size_t length = type ? strnlen(type->typeName, sizeof type->typeName) : 0;
    const std::string name = length ? std::string(type->typeName, length) : std::string("the recorder");
    ReportRecorderWait(context, BUSY_CLASS, BUSY_NUMBER, ("Recorder busy: " + name + " takes no command").c_str());
}

void EndRecorderBusy(PluginContext* context, RecorderBusy& busy)
{
    if (!busy.waiting)
        return;
    busy.waiting = false;
    if (busy.saidMs == 0)
        return;
    const FrameworkState& state = Framework();
    DebugPrint(0, "The recorder took its command after %llu s busy\r\n",
               static_cast<unsigned long long>((NowMs() - busy.sinceMs) / 1000));
    if (context && context->errorCode == STATUS_WARNING && state.lastError == (BUSY_CLASS << 24 | BUSY_NUMBER))
        context->errorCode = 0;
}

int16_t OPErrorText(ErrorTextParams* params)
{
    FrameworkState& state = Framework();
    if (!params || !params->buffer)
        return PLUGIN_NOT_HANDLED;
    DebugPrint(LOG_ERROR_TEXT, "OPErrorText: [%x,%d], lastError=0x%x\r\n", params->code, params->code,
               state.lastError);
    params->buffer[0] = '\0';
    const size_t index = FindErrorEntry(state.lastError >> 24, state.lastError & 0xFFFFFF);
    // A module forgets its device's words when its abort ends, before the host asks for
    // the failed page's reason: a SCSI failure's words follow from its code again.
    std::string words = state.lastErrorText;
    if (words.empty() && index == 0 && state.lastError != 0)
        words = ScsiFailureText(state.lastError >> 24, state.lastError & 0xFFFFFF);
    if (index == 0 && words.empty())
        return PLUGIN_HANDLED;
    const ErrorTableEntry& entry = ErrorEntryAt(index);
    const char* text = words.empty() ? entry.shortText : words.c_str();
    const size_t n = strnlen(text, ERROR_TEXT_BUFFER_SIZE - 1);
    std::memcpy(params->buffer, text, n);
    params->buffer[n] = '\0';
    // The host asks for the text of one error more than once; the log tells it once.
    const auto logs = ThisDeviceModule().LogsErrorText;
    if (logs ? logs(state.lastError) : !state.lastErrorLogged)
        DebugPrint(0, "Error: %s\r\n", words.empty() ? entry.longText : text);
    state.lastErrorLogged = true;
    return PLUGIN_HANDLED;
}

int16_t ClearError(PluginContext* context)
{
    FrameworkState& state = Framework();
    if (NowMs() - state.lastErrorMs <= CLEAR_ERROR_HOLD_MS)
        return PLUGIN_HANDLED;
    // The wait for a recorder to open came before the device's set-up: nothing to redo.
    const bool setUp = !state.openWaitReported;
    // A page whose first report was a warning sets its device up again.
    if (setUp && state.firstStatus != 0 && (state.firstStatus & 0xF000) == 0) {
        if (const auto arm = ThisDeviceModule().InitDeviceSetupFSM)
            arm(context);
    }
    if (context)
        context->errorCode = 0;
    if (const auto cleared = ThisDeviceModule().ErrorCleared; setUp && cleared)
        cleared(context);
    return PLUGIN_HANDLED;
}

void ReportImagingProgress(PluginContext* context)
{
    FrameworkState& state = Framework();
    if (!RipPipeIsOpen() || !context)
        return;
    const uint64_t now = NowMs();
    if (state.progressSent && now - state.lastProgressMs <= PROGRESS_INTERVAL_MS)
        return;
    const uint64_t lineBytes = static_cast<uint64_t>(state.page.ImageWidth > 0 ? state.page.ImageWidth : 0) / 8;
    const uint64_t imaged = static_cast<uint64_t>(context->linesImaged > 0 ? context->linesImaged : 0) * lineBytes;
    const uint64_t total = static_cast<uint64_t>(state.page.ImageHeight > 0 ? state.page.ImageHeight : 0) * lineBytes;
    SendEventtext(RIP_CLASS_PROGRESS, RIP_IMAGING_PROGRESS, static_cast<uint32_t>(imaged),
                  static_cast<uint32_t>(total), nullptr, RIP_WAIT_PROGRESS_MS);
    state.progressSent = true;
    state.lastProgressMs = now;
}

void SetMediaFootage(int32_t supplyTenths, int32_t takeupTenths)
{
    FrameworkState& state = Framework();
    state.footageKnown = true;
    state.supplyTenths = supplyTenths;
    state.takeupTenths = takeupTenths;
}

int16_t GetMediaStatus(MediaStatusParams* params)
{
    if (!params)
        return PLUGIN_NOT_HANDLED;
    if (const auto answer = ThisDeviceModule().AnswerMediaStatus) {
        answer(params);
        return PLUGIN_HANDLED;
    }
    const FrameworkState& state = Framework();
    params->status = -1;
    params->spare = -1.0f;
    if (state.footageKnown) {
        params->supply = static_cast<float>(state.supplyTenths) * 0.1f;
        params->takeup = static_cast<float>(state.takeupTenths) * 0.1f;
        DebugPrint(LOG_MEDIA, "GetMediaStatus: supply=%d.%d,takeup=%d.%d(inches)\r\n", state.supplyTenths / 10,
                   state.supplyTenths % 10, state.takeupTenths / 10, state.takeupTenths % 10);
    } else {
        params->supply = -1.0f;
        params->takeup = -1.0f;
    }
    if (const auto adjust = ThisDeviceModule().AdjustMediaStatus)
        adjust(params);
    return PLUGIN_HANDLED;
}

}  // namespace vq::plugin
