#include "harness/plugin_device.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "harness/harness_log.h"
#include "harness/harness_module.h"
#include "harness/imager_config.h"
#include "harness/page_file.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "platform/ascii.h"
#include "platform/system_error.h"
#include "platform/system_info.h"
#include "plugins/framework/hurried_abort.h"

namespace vq::harness {

namespace p = vq::plugin;

namespace {

constexpr const char* HOST_JOB_ID_KEY = "QZXHostJobID";
constexpr uint32_t CLOSE_WAIT_MS = 100;
// How long a close lets a page or the end of a job finish on its own, and then how long it
// waits for the output to end once aborted.
constexpr auto CLOSE_OWN_END_WAIT = std::chrono::seconds(30);
constexpr auto CLOSE_ABORT_WAIT = std::chrono::seconds(10);
constexpr int QUEUE_DRAIN_STEPS = 20;
constexpr uint32_t QUEUE_DRAIN_MS = 50;
constexpr uint32_t END_JOB_WAIT_MS = 100;

std::string text_of(const char* text)
{
    return text ? text : "";
}

}  // namespace

CAPluginDevice::CAPluginDevice() = default;

CAPluginDevice::~CAPluginDevice()
{
    Close();
    // The hooks are this class's: no thread may run one once its destructor has ended.
    StopImageSink(1, 1);
}

int CAPluginDevice::Fail(uint32_t code)
{
    lastError_ = code;
    return 0;
}

// ---------------------------------------------------------------------------------
// Band sizing

int CAPluginDevice::ComputeBandSize(CAPageImage& source, uint64_t budget, uint64_t bandLimit, CABandSize& size)
{
    const auto& record = source.GetRecord();
    if (record.DataWidth <= 0)
        return 0;
    const uint64_t lineBytes = static_cast<uint64_t>(record.DataWidth) / 8 * static_cast<uint64_t>(source.GetPlaneCount());
    if (lineBytes == 0)
        return 0;

    const int64_t sourceLines = source.GetLinesPerBand();
    uint64_t bytes = 0;
    uint64_t lines = 0;
    if (sourceLines == record.ImageHeight || sourceLines <= 0) {
        // At least one line, even when a line is longer than the band limit.
        lines = std::max<uint64_t>(1, bandLimit / lineBytes);
        bytes = std::max(bandLimit, lines * lineBytes);
    } else {
        const uint64_t sourceBand = static_cast<uint64_t>(sourceLines) * lineBytes;
        const uint64_t k = std::max<uint64_t>(1, bandLimit / sourceBand);
        bytes = k * sourceBand;
        lines = k * static_cast<uint64_t>(sourceLines);
    }
    const uint64_t page = platform::page_size();
    bytes = (bytes + page - 1) / page * page;
    if (bytes > INT_MAX || lines > INT_MAX)
        return 0;
    const uint64_t count = std::max<uint64_t>(2, budget / bytes);
    if (count > INT_MAX)
        return 0;
    size.count = static_cast<int>(count);
    size.bytes = static_cast<int>(bytes);
    size.linesPerBand = static_cast<int>(lines);
    return 1;
}

int CAPluginDevice::BandSize(CAPageImage& page, CABandSize& size)
{
    const uint64_t budget = deviceConfig_ ? uint64_t{deviceConfig_->bufferSize} << 20 : bufferBytes_;
    const uint64_t limit = deviceConfig_ ? uint64_t{deviceConfig_->bandSize} << 10 : PD_DEFAULT_BAND_BYTES;
    if (!ComputeBandSize(page, budget, limit, size))
        return 0;
    if (budget / static_cast<uint64_t>(size.bytes) < 2 && deviceConfig_)
        deviceConfig_->bufferSize = static_cast<uint32_t>((2 * static_cast<uint64_t>(size.bytes)) >> 20);
    return 1;
}

// ---------------------------------------------------------------------------------
// Creation

int CAPluginDevice::Bind(CAPlugin* plugin, const char* deviceType, const CAPluginParams* params, const char* address)
{
    if (!plugin || !plugin->IsLoaded())
        return Fail(PD_ERROR_NO_PLUGIN);
    p::deviceCapabilities capabilities{};
    p::deviceConfig config{};
    // A single-device plug-in gives its one type whatever the name.
    if (!plugin->LookupDeviceType(plugin->IsMultipleDevice() ? deviceType : nullptr, &capabilities, &config))
        return Fail(PD_ERROR_NO_DEVICE_TYPE);
    std::lock_guard lock(lock_);
    // A device made from the database before is that no longer.
    setup_ = nullptr;
    cassette_ = nullptr;
    deviceConfig_ = nullptr;
    configDB_.reset();
    deviceName_.clear();
    secondName_.clear();
    bufferBytes_ = PD_DEFAULT_BUFFER_BYTES;
    plugin_ = plugin;
    capabilities_ = capabilities;
    config_ = config;
    deviceType_ = deviceType && *deviceType ? deviceType : std::string(platform::field_text(capabilities.typeName, sizeof capabilities.typeName));
    params_ = params ? *params : plugin->GetParams();
    address_ = text_of(address);
    state_ = PD_CREATED;
    return 1;
}

int CAPluginDevice::Create(CAPlugin* plugin, const char* deviceType, const CAPluginParams* params, const char* address)
{
    return Bind(plugin, deviceType, params, address);
}

int CAPluginDevice::Create(CAPluginHarness* harness, const char* pluginName, const char* deviceType,
                           const CAPluginParams* params, const char* address)
{
    CAPlugin* plugin = harness ? harness->GetPlugin(text_of(pluginName)) : nullptr;
    if (!plugin)
        return Fail(PD_ERROR_NO_PLUGIN);
    return Bind(plugin, deviceType, params, address);
}

int CAPluginDevice::Create(CAPluginConfigDB* configDB, const char* deviceName, const char* secondName)
{
    const CAImagerConfig* stored = configDB && deviceName ? configDB->FindDevice(deviceName) : nullptr;
    if (!stored)
        return Fail(PD_ERROR_NO_DEVICE);
    CAPlugin* plugin = configDB->GetHarness() ? configDB->FindDriver(stored->GetPluginName().c_str()) : nullptr;
    if (!plugin || !plugin->IsLoaded())
        return Fail(PD_ERROR_NO_PLUGIN);

    auto copy = std::make_unique<CAPluginConfigDB>(configDB->GetHarness());
    CAImagerConfig* mine = copy->AddImageDevice(deviceName, *stored);
    if (!mine)
        return Fail(PD_ERROR_NO_DEVICE);
    {
        std::lock_guard lock(lock_);
        setup_ = nullptr;
        cassette_ = nullptr;
        configDB_ = std::move(copy);
        deviceConfig_ = mine;
        plugin_ = plugin;
        capabilities_ = mine->Capabilities();
        config_ = mine->Config();
        address_ = mine->GetDeviceAddress();
        deviceType_ = mine->GetDeviceType();
        params_ = mine->GetParams();
        bufferBytes_ = uint64_t{mine->bufferSize} << 20;
        deviceName_ = deviceName;
        secondName_ = text_of(secondName);
        state_ = PD_CREATED;
    }
    plugin_->Dispatch().NotifySelect(deviceName_.c_str(), secondName_.c_str(), deviceType_.c_str());
    return 1;
}

// ---------------------------------------------------------------------------------
// Job and page

int CAPluginDevice::StartJob(int jobNumber, const char* hostJobId, const char* jobName, const char* setupName)
{
    std::lock_guard lock(lock_);
    if (state_ != PD_CREATED)
        return Fail(PD_ERROR_JOB_STARTED);
    if (!plugin_->Open(this))
        return Fail(PD_ERROR_PLUGIN_HELD);
    plugin_->SetEndPageDelay(deviceConfig_ ? static_cast<int>(std::min<uint32_t>(deviceConfig_->feedWait, INT_MAX)) : 0);
    jobNumber_ = jobNumber ? jobNumber : 1;
    hostJobId_ = text_of(hostJobId);
    jobName_ = text_of(jobName);
    if (deviceConfig_)
        if (const CAImagerSetup* setup = deviceConfig_->LookupSetup(setupName, 1))
            page_ = setup->page;
    state_ = PD_JOB_STARTED;
    return 1;
}

int CAPluginDevice::StartOutput(CAPageImage* page, int setupNumber, int defer)
{
    return StartOutput(page, nullptr, setupNumber, defer);
}

int CAPluginDevice::StartOutput(CAPageImage* page, const char* setupName, int setupNumber, int defer)
{
    {
        std::lock_guard lock(lock_);
        if (deviceConfig_ && !deviceConfig_->enable)
            return Fail(PD_ERROR_DISABLED);
        if (state_ == PD_CREATED)
            return Fail(PD_ERROR_NO_JOB);
        if (state_ != PD_JOB_STARTED || !plugin_ || plugin_->CurrentDevice() != this)
            return Fail(PD_ERROR_BUSY);
        if (!page)
            return Fail(platform::ERROR_INVALID_PARAMETER);
        lastError_ = 0;
        defer_ = defer;
        SetPageSetup(page, 0, nullptr, setupName, setupNumber);
        if (defer)
            return 1;
    }
    // Outside the lock: the page start may wait for the previous page's output thread,
    // which books that page under the lock.
    return StartPage(page, 0);
}

int CAPluginDevice::StartPage(CAPageImage* page, int flag)
{
    if (!page || !plugin_)
        return Fail(platform::ERROR_INVALID_PARAMETER);
    if (IsBusy()) {
        if (OnSinkThread())
            return 1;
        WaitForOutputThread();
    }

    std::string colorName;
    {
        std::lock_guard lock(lock_);
        CABandSize size;
        if (!BandSize(*page, size) || !SetBufferParams(size.count, size.bytes, size.linesPerBand))
            return Fail(PD_ERROR_BANDS);
        bandTable_.assign(static_cast<size_t>(size.count), nullptr);
        for (int i = 0; i < size.count; ++i)
            bandTable_[static_cast<size_t>(i)] = BandAddress(i);
        plugin_->SetBands(bandTable_.data(), size.count, size.bytes, size.linesPerBand);

        page_.SetColorName(std::string(page->GetColorName()).c_str());
        if (flag && setup_)
            setup_->overrideJob = 0;
        RememberCutCounters();
        if (!MergePageHeader(deviceConfig_, setup_, page))
            return 0;
        if (deviceConfig_ && deviceConfig_->IsKRTDEV())
            MapKRTDEVflags();
        if (!page_.GetPluginParams())
            page_.SetPluginParams(params_.GetData());
        if (plugin_->IsMultipleDevice() && !plugin_->SelectDevice(capabilities_, config_, address_.c_str())) {
            RollBackCutCounters();
            return Fail(PD_ERROR_SELECT);
        }
        colorName = page_.GetColorName();
    }

    if (hostJobId_.empty()) {
        const CAPluginDictionary& dictionary = plugin_->GetDictionary();
        if (const p::dictstruction* entry = dictionary.FindKey(HOST_JOB_ID_KEY)) {
            std::vector<char> value(entry->size + 1, '\0');
            uint32_t type = p::DICT_TYPE_BYTES;
            int32_t size = static_cast<int32_t>(entry->size);
            if (params_.GetValue(dictionary, HOST_JOB_ID_KEY, &type, &size, value.data()))
                hostJobId_ = platform::field_text(value.data(), entry->size);
        }
    }

    const std::string jobName = !jobName_.empty() ? jobName_ : std::string(page_.GetJobName());
    plugin_->Dispatch().NotifyStartPage(jobName.c_str(), hostJobId_.empty() ? nullptr : hostJobId_.c_str(),
                                        static_cast<unsigned long>(page_.GetPageNumber()), colorName.c_str());
    return CAPageImageSink::StartPage(page);
}

int CAPluginDevice::AbortPage(bool hurry)
{
    if (!plugin_ || plugin_->CurrentDevice() != this)
        return Fail(PD_ERROR_NOT_HOLDER);
    // The second abort of a page does not wait for the recorder to finish the first.
    if (IsAborted())
        hurry = true;
    plugin_->SetBreakErrorHandlerFlag(1);
    {
        // An end of job waiting for the plug-in takes the abort too.
        std::lock_guard lock(lock_);
        if (endEvent_)
            endEvent_->set();
    }
    StopImageSink(hurry ? static_cast<int>(p::ABORT_HURRIED) : 1, 1);
    plugin_->SetBreakErrorHandlerFlag(0);
    std::lock_guard lock(lock_);
    if (state_ != PD_CREATED && state_ != PD_CLOSED)
        state_ = PD_JOB_STARTED;
    return 1;
}

void CAPluginDevice::HurryAbort()
{
    if (IsBusy())
        StopImageSink(static_cast<int>(p::ABORT_HURRIED), 0);
}

int CAPluginDevice::EndJob(int abort, int wait)
{
    {
        std::lock_guard lock(lock_);
        if (IsBusy() || endEvent_)
            return Fail(PD_ERROR_BUSY);
        if (!plugin_ || state_ == PD_CLOSED)
            return 1;
        // Only this device's job is ended: the plug-in may be held by another device.
        if (plugin_->CurrentDevice() != this || !plugin_->EndJob(abort)) {
            state_ = PD_CREATED;
            return 1;
        }
        endAbort_ = abort;
        endWaits_ = false;
        state_ = PD_ENDING_JOB;
        endEvent_ = std::make_unique<platform::Event>(true, false);
        if (!wait) {
            AttachSink(
                [this] {
                    EndSequence();
                    return 0u;
                },
                platform::THREAD_PRIORITY_NORMAL);
            return 1;
        }
    }
    EndSequence();
    Reset();
    return 1;
}

void CAPluginDevice::EndSequence()
{
    int abort = endAbort_;
    // An error standing between the plug-in's calls is a condition it waits on (its recorder
    // not ready), not work under way.
    auto note_wait = [this] { endWaits_ = (plugin_->GetContext().errorCode & 0xFFFF) != 0; };
    if (!plugin_->OnOpenEndJob()) {
        // The job still ends: its owner waits for the notice.
        harness_log("plug-in " + plugin_->GetName() +
                    " does not support the end of a job (selector 10); the job ends without it");
    } else {
        note_wait();
        while (plugin_->IsBusy()) {
            if (platform::wait_for_single_object(*endEvent_, END_JOB_WAIT_MS) == platform::WAIT_OBJECT_0) {
                abort = 1;
                break;
            }
            plugin_->OnIdle(0);
            note_wait();
        }
        plugin_->OnCloseEndJob(abort);
    }
    endWaits_ = false;
    std::lock_guard lock(lock_);
    state_ = PD_CREATED;
    endEvent_.reset();
    plugin_->Dispatch().NotifyEndJob(plugin_->GetImagingStatus());
}

bool CAPluginDevice::EndsJobAsProcessEnds()
{
    if (!platform::termination_requested())
        return false;
    std::lock_guard lock(lock_);
    return endEvent_ != nullptr;
}

bool CAPluginDevice::WaitUntilIdle(std::chrono::steady_clock::duration limit, bool stuckEnds)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // A page just started has its source attached at once: only a page seen without one
    // twice in a row is taken for one whose source is gone.
    int withoutSource = 0;
    while (IsBusy()) {
        withoutSource = stuckEnds && IsPageWithoutSource() ? withoutSource + 1 : 0;
        if (withoutSource >= 2 || (stuckEnds && (endWaits_ || EndsJobAsProcessEnds())) ||
            std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(CLOSE_WAIT_MS));
    }
    return true;
}

int CAPluginDevice::Close()
{
    if (!WaitUntilIdle(CLOSE_OWN_END_WAIT, true)) {
        // Waiting for the recorder, the job's end would only run out its own wait.
        if (endWaits_)
            harness_log("device " + deviceName_ + ": the job's end waits for its recorder at " + closeCause_ +
                        "; aborted");
        else
            harness_log("device " + deviceName_ + ": output still running at " + closeCause_ + "; aborted");
        const bool holder = plugin_ && plugin_->CurrentDevice() == this;
        if (holder)
            plugin_->SetBreakErrorHandlerFlag(1);
        {
            std::lock_guard lock(lock_);
            if (endEvent_)
                endEvent_->set();
        }
        // Wakes the output thread's wait for bands and any source's wait for a free one; the
        // close does not wait for the recorder to finish the abort.
        StopImageSink(static_cast<int>(p::ABORT_HURRIED), 0);
        const bool ended = WaitUntilIdle(CLOSE_ABORT_WAIT, false);
        if (holder)
            plugin_->SetBreakErrorHandlerFlag(0);
        if (!ended) {
            harness_log("device " + deviceName_ + ": output did not end after its abort; closed without it");
            return 0;
        }
    }
    if (plugin_) {
        // Only the device that holds the plug-in releases it (and so deselects it).
        if (plugin_->CurrentDevice() == this)
            plugin_->Close();
        CAPluginEventDispatch& dispatch = plugin_->Dispatch();
        for (int i = 0; i < QUEUE_DRAIN_STEPS; ++i) {
            if (dispatch.LogMessagesQueue.IsEmpty() && dispatch.UIMessagesQueue.IsEmpty() &&
                dispatch.MediaEventsQueue.IsEmpty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(QUEUE_DRAIN_MS));
        }
    }
    state_ = PD_CLOSED;
    return 1;
}

// ---------------------------------------------------------------------------------
// Sink hooks

int CAPluginDevice::StartImageSink(int pageLines, int startThread)
{
    if (!plugin_->StartPage(page_, capabilities_)) {
        std::lock_guard lock(lock_);
        RollBackCutCounters();
        return Fail(PD_ERROR_PAGE_START);
    }
    // Set before the output thread starts, so that the page's end always follows it.
    state_ = PD_PAGE_OUTPUT;
    if (!CAPageImageSink::StartImageSink(pageLines, startThread)) {
        std::lock_guard lock(lock_);
        state_ = PD_JOB_STARTED;
        RollBackCutCounters();
        return Fail(PD_ERROR_BANDS);
    }
    std::lock_guard lock(lock_);
    cutCountersSaved_ = false;
    return 1;
}

long CAPluginDevice::OnWriteData(void* band, int lines, int ringFull, int value)
{
    return plugin_->OnWriteData(band, lines, ringFull, value);
}

long CAPluginDevice::OnIdle(int ringFull)
{
    return plugin_->OnIdle(ringFull);
}

int CAPluginDevice::OnEndOfData(int ringFull, int aborted, long& bands)
{
    return plugin_->OnEndOfData(ringFull, aborted, bands);
}

void CAPluginDevice::OnEndPage(int aborted)
{
    if (const uint32_t error = GetSourceError())
        ReportSourceError(error);
    UpdateMedia(aborted);
    plugin_->OnEndPage(aborted);
}

void CAPluginDevice::ReportSourceError(uint32_t error)
{
    {
        // Written from the output thread while the owner may start or refuse a page.
        std::lock_guard lock(lock_);
        lastError_ = error;
    }
    const uint16_t code = error == ERROR_INVALID_DATA ? PD_STATUS_SOURCE_INVALID_DATA : PD_STATUS_SOURCE_FAILURE;
    std::string text = load_harness_string(0x1000u + (code & 0xFFFu)).value_or("Error");
    text += ": page file: ";
    text += platform::system_message(error).value_or("error " + std::to_string(error));
    plugin_->ReportError(code, text.c_str());
}

// ---------------------------------------------------------------------------------
// Cut counters of a page that fails to start

void CAPluginDevice::RememberCutCounters()
{
    cutCountersSaved_ = deviceConfig_ != nullptr;
    if (deviceConfig_) {
        savedFeedSinceCut_ = deviceConfig_->feedLengthSinceCut;
        savedPagesSinceCut_ = deviceConfig_->pagesSinceCut;
    }
}

void CAPluginDevice::RollBackCutCounters()
{
    if (cutCountersSaved_ && deviceConfig_) {
        deviceConfig_->feedLengthSinceCut = savedFeedSinceCut_;
        deviceConfig_->pagesSinceCut = savedPagesSinceCut_;
    }
    cutCountersSaved_ = false;
}

// ---------------------------------------------------------------------------------
// Status, notices and plain access

void CAPluginDevice::GetStatusMessage(std::string& text, uint32_t code)
{
    if (plugin_) {
        plugin_->GetStatusMessage(text, code);
        return;
    }
    if (auto own = load_harness_string(0x1000u + (code & 0xFFFu))) {
        text = own->substr(0, p::ERROR_TEXT_BUFFER_SIZE - 1);
        return;
    }
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Error Code - %x", code & 0xFFFFu);
    text = fallback;
}

void CAPluginDevice::NotifyLog(uint32_t stringId)
{
    if (!plugin_)
        return;
    if (auto text = load_harness_string(stringId))
        plugin_->Dispatch().NotifyLogMessage(text->c_str());
}

#define FORWARD_NOTIFY(Name)                                                                              \
    void CAPluginDevice::Name(platform::MessageTarget* window, uint32_t message, uint16_t id, intptr_t parameter) \
    {                                                                                                     \
        if (plugin_)                                                                                      \
            plugin_->Dispatch().Name(window, message, id, parameter);                                     \
    }                                                                                                     \
    void CAPluginDevice::Name(platform::Event* event)                                                     \
    {                                                                                                     \
        if (plugin_)                                                                                      \
            plugin_->Dispatch().Name(event);                                                              \
    }

FORWARD_NOTIFY(SetLogNotify)
FORWARD_NOTIFY(SetProgressNotify)
FORWARD_NOTIFY(SetErrorNotify)
FORWARD_NOTIFY(SetEndPageNotify)
FORWARD_NOTIFY(SetEndJobNotify)
FORWARD_NOTIFY(SetMessageNotify)
FORWARD_NOTIFY(SetMediaNotify)
#undef FORWARD_NOTIFY

int CAPluginDevice::ValidateAddress(const char* text)
{
    return plugin_ ? plugin_->ValidateAddress(text) : 0;
}

int CAPluginDevice::GetDialog(int kind, CAPluginDialogDefn& defn)
{
    if (!plugin_)
        return Fail(PD_ERROR_NO_PLUGIN);
    if (plugin_->IsMultipleDevice() && !plugin_->SelectDevice(capabilities_, config_, address_.c_str()))
        return Fail(PD_ERROR_SELECT);
    if (!plugin_->GetDialog(kind, defn, nullptr, nullptr))
        return Fail(plugin_->GetLastError());
    return 1;
}

void CAPluginDevice::SetParams(const CAPluginParams* params)
{
    std::lock_guard lock(lock_);
    if (params)
        params_ = *params;
    else
        params_ = plugin_ ? plugin_->GetParams() : CAPluginParams{};
}

int CAPluginDevice::IsActive() const
{
    return plugin_ && plugin_->CurrentDevice() == this ? 1 : 0;
}

std::optional<ImagingProgress> CAPluginDevice::GetProgress() const
{
    if (!plugin_)
        return std::nullopt;
    return plugin_->GetProgress();
}

std::optional<std::string> CAPluginDevice::GetLogMessage()
{
    return plugin_ ? plugin_->GetLogMessage() : std::nullopt;
}

uint16_t CAPluginDevice::GetImagingStatus() const
{
    return plugin_ ? plugin_->GetImagingStatus() : 0;
}

std::optional<MediaEvent> CAPluginDevice::GetMediaEvent()
{
    return plugin_ ? plugin_->GetMediaEvent() : std::nullopt;
}

}  // namespace vq::harness
