#include "plugins/framework/card_page_output.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <strings.h>

#include "devaccess/output_driver.h"
#include "platform/cpu_level.h"
#include "platform/scsi_generic.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_init.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/page_setup.h"

namespace vq::plugin {

namespace {

constexpr uint32_t LOG_PAGE = 2;

template <class Fn>
Fn Bound(const char* name)
{
    const FrameworkState& state = Framework();
    return state.library ? state.library->Function<Fn>(name) : nullptr;
}

std::string LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", &local);
    return text;
}

// A page that ends with an error frees the harness from its idle calls.
void EndPage(PluginContext* context)
{
    Framework().outputState = OUTPUT_DONE;
    context->busy = 0;
}

void Fail(PluginContext* context, uint32_t errorClass, int32_t number)
{
    ReportPluginError(context, errorClass, static_cast<uint32_t>(number), ORIGIN_FRAMEWORK);
    EndPage(context);
}

// Turns `words` 32-bit words in place; with AVX2, 32 bytes at a time (the whole raster of a
// page passes here once).
VQ_TWIN_LOOP(void, SwapWordsInPlace, (uint8_t* at, size_t words), (at, words))
{
    for (size_t i = 0; i < words; ++i) {
        uint32_t word;
        std::memcpy(&word, at + 4 * i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(at + 4 * i, &word, 4);
    }
}

// The harness hands raster lines over as host-order 32-bit words; the card back end and the
// recorder take them most significant byte first. Each delivered line is turned once, in
// its band, before the card back end reads it.
// A SCSI recorder answering BUSY to the raster holds the page while its write is tried
// again: the wait is said once it lasts, as a card's busy command is.
void WatchRasterBusy(PluginContext* context)
{
    const auto busyMs = Bound<devaccess::OutputBusyMsFn>("OutputBusyMs");
    if (!busyMs)
        return;
    RecorderBusy& busy = Framework().rasterBusy;
    if (busyMs(context) > 0)
        NoteRecorderBusy(context, busy);
    else
        EndRecorderBusy(context, busy);
}

void ToCardByteOrder(PluginContext* context)
{
    if constexpr (std::endian::native == std::endian::big)
        return;
    if (ThisDeviceModule().scsi)
        return;  // cdbport turns the words as it fills its blocks
    FrameworkState& state = Framework();
    const int32_t lineBytes = (context->pageRecord ? context->pageRecord->DataWidth : state.page.DataWidth) / 8;
    const int32_t perBand = context->linesPerBand;
    if (!context->bandTable || perBand <= 0 || context->bandCount <= 0 || lineBytes < 4)
        return;
    while (state.linesInCardOrder < context->linesDelivered) {
        const int32_t line = state.linesInCardOrder;
        const int32_t first = line % perBand;
        const int32_t count = std::min(perBand - first, context->linesDelivered - line);
        auto* at = static_cast<uint8_t*>(context->bandTable[(line / perBand) % context->bandCount]) +
                   static_cast<size_t>(first) * static_cast<size_t>(lineBytes);
        SwapWordsInPlace(at, static_cast<size_t>(count) * static_cast<size_t>(lineBytes / 4));
        state.linesInCardOrder += count;
    }
}

// A SCSI recorder is reached by its device name; its module opens "board" 0.
const devaccess::BoardEntry kScsiBoard{};

const devaccess::BoardEntry* PageBoard()
{
    const FrameworkState& state = Framework();
    if (ThisDeviceModule().scsi)
        return &kScsiBoard;
    return state.board < state.boards.count ? &state.boards.boards[state.board] : nullptr;
}

// The SCSI printer the page opens, into the record BIFOpen reads.
void NameScsiPrinter(PluginContext* context)
{
    FrameworkState& state = Framework();
    const uint32_t offset = ThisDeviceModule().cardSelectionOffset;
    std::string_view name;
    if (offset != 0 && offset + 32 <= state.settings.size())
        name = std::string_view(reinterpret_cast<const char*>(state.settings.data() + offset), 32);
    state.scsiDevice = ScsiDeviceName(state.scsiPrinters, name);
    ApplyScsiFields(state.scsiSettings, state.scsiDevice, state.scsiPrinters, &state.imageParams);
    context->pluginSlot = &state.imageParams;
}

// The board named by the settings' card selection, else the first.
uint32_t ChooseBoard()
{
    const FrameworkState& state = Framework();
    const uint32_t offset = ThisDeviceModule().cardSelectionOffset;
    if (state.boards.count <= 1 || offset == 0 || offset + 32 > state.settings.size())
        return 0;
    const char* wanted = reinterpret_cast<const char*>(state.settings.data() + offset);
    const std::string name(wanted, strnlen(wanted, 32));
    for (uint32_t i = 0; i < state.boards.count; ++i)
        if (strcasecmp(state.boards.names[i].c_str(), name.c_str()) == 0)
            return i;
    return 0;
}

// How long a page waits for a recorder warming up when its family names no wait: as long as
// for a busy recorder.
constexpr uint32_t DEFAULT_OPEN_READY_WAIT_MS = 60000;
// A recorder warming up is asked again at this pace, within the hold of its warning.
constexpr uint64_t OPEN_RETRY_MS = 1000;
static_assert(OPEN_RETRY_MS < CLEAR_ERROR_HOLD_MS);

enum class Opening { Opened, Waiting, Failed };

// Opens the SCSI recorder of the page or of the job's end. A recorder whose INQUIRY answers
// that it is warming up is asked again between the page's calls, where a cancel reaches the
// page, as long as its family waits for a recorder not ready: the page waits with a warning
// that stands while it waits. Any other driver's error from the open is the recorder's
// answer to its Standard Inquiry: the page fails naming it.
Opening OpenScsiRecorder(PluginContext* context)
{
    FrameworkState& state = Framework();
    const auto open = Bound<devaccess::BIFOpenFn>("BIFOpen");
    if (!open) {
        state.openWaiting = false;
        Fail(context, 6, devaccess::DRV_NO_LIBRARY);
        return Opening::Failed;
    }
    // One library serves every SCSI plug-in of the process: what it says of this page goes
    // to this plug-in's log, not to the one initialised last.
    if (const auto init = Bound<devaccess::InitDll32Fn>("InitDll32")) {
        const std::string path = state.library->Path().string();
        init(path.c_str(), DevicePrintLog, state.frameworkSettings.debugLevel);
    }
    NameScsiPrinter(context);
    const int32_t result = open(context);
    if (result == 0) {
        // The recorder waited for is ready: its warning stood only while the wait lasted.
        if (state.openWaiting && state.openWaitReported && context && context->errorCode == STATUS_WARNING)
            context->errorCode = 0;
        state.openWaiting = false;
        return Opening::Opened;
    }
    const auto number = static_cast<uint32_t>(result);
    const std::string words = RecorderFailureText(6, number);
    const uint64_t now = NowMs();
    const uint32_t wait = ThisDeviceModule().openReadyWaitMs ? ThisDeviceModule().openReadyWaitMs
                                                             : DEFAULT_OPEN_READY_WAIT_MS;
    const bool warmingUp = platform::scsi_recorder_warming_up(number);
    if (warmingUp && (!state.openWaiting || now - state.openWaitSinceMs < wait)) {
        if (!state.openWaiting)
            state.openWaitSinceMs = now;
        state.openWaiting = true;
        state.openNextMs = now + OPEN_RETRY_MS;
        ReportRecorderWait(context, 6, number, words.empty() ? nullptr : words.c_str());
        context->busy = 1;
        return Opening::Waiting;
    }
    state.openWaiting = false;
    const std::string text = words.empty() ? "" : "The recorder did not answer its INQUIRY at open: " + words;
    ReportPluginError(context, 6, number, ORIGIN_FRAMEWORK, text.empty() ? nullptr : text.c_str());
    EndPage(context);
    return Opening::Failed;
}

// The page once its device is open: the module's device, the set-up and the page started.
void BeginPage(PluginContext* context)
{
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    if (state.boards.count == 0 && !module.scsi) {
        Fail(context, 6, devaccess::DRV_NO_CARD);
        return;
    }
    state.board = module.scsi ? 0 : ChooseBoard();
    const devaccess::BoardEntry& board = *PageBoard();
    if (module.OpenDevice(state.library.get(), context, &board) < 0) {
        Fail(context, 6, devaccess::DRV_NO_CARD);
        return;
    }
    const auto enable = Bound<devaccess::EnablePrivateBusFn>("EnablePrivateBus");
    if (!enable) {
        Fail(context, 6, devaccess::DRV_NO_LIBRARY);
        return;
    }
    if (!(board.boardWord & devaccess::BOARD_USB)) {
        DebugPrint(LOG_PAGE, "Enable PCI BIF port %d\r\n", board.pciPort);
        if (const int32_t result = enable(board.pciPort); result != 0)
            ReportPluginError(context, 6, static_cast<uint32_t>(result), ORIGIN_FRAMEWORK);
    }
    module.ResetDevice();
    context->busy = 1;
    const PageRecord& page = state.page;
    DebugPrint(LOG_PAGE, "topMargin(%d) bottomMargin(%d) prePageFeed(%d) postPageFeed(%d) imageHeight(%d)\r\n",
               page.TopMargin, page.BottomMargin, page.PrePageFeed, page.PostPageFeed, page.ImageHeight);
    const std::string jobName(page.JobName, strnlen(page.JobName, sizeof page.JobName));
    DebugPrint(LOG_PAGE, "Job(%d) page(%d): \"%s\" started on: %s", page.JobNumber, page.PageNumber,
               jobName.c_str(), LocalTimeText().c_str());
    module.InitDeviceSetupFSM(context);
    context->linesImaged = 0;
    context->linesConsumed = 0;
    if (SetupPageImage(context) != 0) {
        DebugPrint(LOG_PAGE, ">>Warning -- Internal error: startPage Failed. Code(%d)\r\n",
                   static_cast<int>(state.lastError & 0xFFFF));
        EndPage(context);
    }
}

// The job's end once its recorder is open.
void BeginEndJob(PluginContext* context)
{
    context->busy = 1;
    Framework().outputState = OUTPUT_ENDING_JOB;
    ThisDeviceModule().InitEndJobFSM(context);
}

}  // namespace

int16_t CardOpen(PluginContext* context)
{
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    state.lastError = 0;
    state.lastErrorText.clear();
    state.firstStatus = 0;
    state.waitingFor = 0;
    state.printStarted = false;
    state.pageAborted = false;
    state.linesInCardOrder = 0;
    state.openWaiting = false;
    state.openForEndJob = false;
    state.rasterBusy = {};
    context->errorCode = 0;

    const auto open = Bound<devaccess::BIFOpenFn>("BIFOpen");
    if (!open || !Bound<devaccess::OutputIdleFn>("OutputIdle")) {
        Fail(context, 6, devaccess::DRV_NO_LIBRARY);
        return PLUGIN_HANDLED;
    }
    if (module.scsi) {
        if (OpenScsiRecorder(context) != Opening::Opened)
            return PLUGIN_HANDLED;
    } else if (const int32_t result = open(context); result != 0) {
        Fail(context, 6, result);
        return PLUGIN_HANDLED;
    }
    BeginPage(context);
    return PLUGIN_HANDLED;
}

int16_t CardOutput(PluginContext* context, uint32_t ringFull)
{
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    const PageRecord& page = state.page;
    const auto idle = Bound<devaccess::OutputIdleFn>("OutputIdle");
    if (state.openWaiting) {
        if (NowMs() >= state.openNextMs && OpenScsiRecorder(context) == Opening::Opened)
            state.openForEndJob ? BeginEndJob(context) : BeginPage(context);
        return PLUGIN_HANDLED;
    }
    switch (state.outputState) {
    case OUTPUT_IDLE: {
        const int r = module.ServiceDeviceSetupFSM(context);
        if (r < 0) {
            EndPage(context);
        } else if (r > 0 && (ringFull || context->linesDelivered >= page.ImageHeight)) {
            DebugPrint(LOG_PAGE, ">Starting Page: freebands(%d) ripped(%d) imageHeight(%d)\r\n", context->freeBands,
                       context->linesDelivered, page.ImageHeight);
            state.outputState = OUTPUT_FILLING;
        }
        break;
    }
    case OUTPUT_FILLING: {
        ToCardByteOrder(context);
        const int32_t d = idle ? idle(context, nullptr) : devaccess::DRV_NO_LIBRARY;
        if (d == 0)
            WatchRasterBusy(context);
        if (d != 0) {
            Fail(context, 6, d);
        } else if (context->linesImaged >= -state.imageParams.topMargin &&
                   (context->linesDelivered >= context->linesPerBand * context->bandCount ||
                    context->linesDelivered >= page.ImageHeight)) {
            state.outputState = OUTPUT_STARTED;
            state.printStarted = true;
        }
        break;
    }
    case OUTPUT_STARTED: {
        const int r = module.ServiceStartPageFSM(context, &state.imageParams);
        ToCardByteOrder(context);
        uint32_t deviceErrors = 0;
        const int32_t d = idle ? idle(context, &deviceErrors) : devaccess::DRV_NO_LIBRARY;
        if (d == 0)
            WatchRasterBusy(context);
        if (d != 0) {
            Fail(context, 6, d);
        } else if (deviceErrors != 0) {
            Fail(context, 7, std::countr_zero(deviceErrors));
        } else if (r == 0) {
            if (context->ringWord0)
                ReportPluginError(context, 6, devaccess::DRV_UNDERRUN, ORIGIN_FRAMEWORK);
        } else if (r < 0) {
            EndPage(context);
        } else {
            if (context->linesImaged < page.ImageHeight) {
                DebugPrint(LOG_PAGE, ">>Warning -- %d line(s) of raster data were not imaged\r\n",
                           page.ImageHeight - context->linesImaged);
                // Lines past the device's length were clipped on purpose: the page is
                // imaged. Lines that never reached the film make a failed page.
                const int32_t clipped = std::max(0, page.ImageHeight - state.imageParams.printHeight);
                if (context->linesImaged < page.ImageHeight - clipped) {
                    ReportPluginError(context, 6, devaccess::DRV_UNDERRUN, ORIGIN_FRAMEWORK);
                } else {
                    context->linesImaged = page.ImageHeight;
                    context->linesConsumed = page.ImageHeight;
                }
            }
            EndPage(context);
        }
        ReportImagingProgress(context);
        if (module.ImagingProgress)
            module.ImagingProgress(context, page.ImageHeight, context->linesImaged);
        break;
    }
    case OUTPUT_DONE:
        break;
    case OUTPUT_CUTTING: {
        const int r = module.ServiceStartPageFSM(context, &state.imageParams);
        if (r == 1) {
            DebugPrint(LOG_PAGE, "Cut complete\r\n");
            EndPage(context);
        } else if (r < 0) {
            DebugPrint(LOG_PAGE, "Cut Error\r\n");
            EndPage(context);
        }
        break;
    }
    case OUTPUT_ENDING_JOB:
        if (module.ServiceAbortFSM(context) != 0)
            EndPage(context);
        break;
    case OUTPUT_WEIRD_FEED_STATE:
        EndPage(context);
        break;
    default:
        DebugPrint(LOG_PAGE, ">>ERROR: Illegal Output State: (%d)\r\n", state.outputState);
        break;
    }
    return PLUGIN_HANDLED;
}

int16_t CardClose(PluginContext* context)
{
    FrameworkState& state = Framework();
    DebugPrint(LOG_PAGE, ">Close, State(%s)  Abort(%s) lastError(0x%x) d_err(0x%x) ss(%d)\r\n",
               OutputStateName(state.outputState), state.pageAborted ? "True" : "False", state.lastError,
               context ? context->errorCode : 0, context ? context->ringWord0 : 0);
    state.abortStartMs = NowMs();
    state.outputState = OUTPUT_IDLE;
    state.openWaiting = false;  // a page closed while it waited for its recorder never opened it
    if (ThisDeviceModule().scsi)
        return PLUGIN_HANDLED;  // the recorder stays open until D_WAIT_ON_CLOSE
    const auto close = Bound<devaccess::BIFCloseFn>("BIFClose");
    if (!close)
        ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
    else
        close(context);
    return PLUGIN_HANDLED;
}

int CloseScsiRecorder(PluginContext* context)
{
    const auto close = Bound<devaccess::BIFCloseFn>("BIFClose");
    if (!close) {
        ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
        return -1;
    }
    close(context);
    return 0;
}

int32_t CardLinesPending(PluginContext* context)
{
    if (!context)
        return 0;
    if (const auto pending = Bound<devaccess::OutputPendingFn>("OutputPending"))
        return pending(context);
    return std::max(0, Framework().page.ImageHeight - context->linesImaged);
}

int16_t CardOpenEndJob(PluginContext* context)
{
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    DebugPrint(LOG_PAGE, "OpenEndJob: PrintStarted(%s) PageAborted(%s)\r\n", state.printStarted ? "True" : "False",
               state.pageAborted ? "True" : "False");
    if (!state.printStarted && !state.pageAborted) {
        context->busy = 0;
        return PLUGIN_HANDLED;
    }
    const devaccess::BoardEntry* board = PageBoard();
    if (!board || module.OpenDevice(state.library.get(), context, board) < 0) {
        Fail(context, 6, devaccess::DRV_NO_CARD);
        return PLUGIN_HANDLED;
    }
    // The job's end says its own waits, also one for what the page waited on.
    state.waitingFor = 0;
    if (module.scsi) {
        state.openWaiting = false;
        state.openForEndJob = true;
        if (OpenScsiRecorder(context) != Opening::Opened)
            return PLUGIN_HANDLED;
    }
    BeginEndJob(context);
    return PLUGIN_HANDLED;
}

}  // namespace vq::plugin
