#include "harness/plugin.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>
#include <unistd.h>

#include "harness/harness_module.h"
#include "harness/plugin_dialog_defn.h"
#include "platform/debug_output.h"
#include "platform/ascii.h"
#include "platform/system_error.h"

namespace vq::harness {

namespace p = vq::plugin;

namespace {

constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
// A plug-in without a template table, a template id it does not know, a template it
// describes wrongly.
constexpr uint32_t ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr uint32_t ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr uint32_t ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr size_t PROGRESS_TEXT_MAX = 63;
constexpr int ABORT_END_PAGE_DELAY = 5;
constexpr uint32_t CLASS_0_WAIT_MS = 2000;

unsigned status_class(uint32_t code)
{
    return p::status_class(code);
}

// The whole current folder, however long: a folder cut to a fixed size would be no folder.
std::string current_directory()
{
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    return ec ? std::string() : folder.string();
}

}  // namespace

CAPlugin::CAPlugin()
{
    Reset();
}

CAPlugin::~CAPlugin()
{
    if (module_) {
        if (context_.entryPoint)
            _PLUGIN(p::D_SHUTDOWN, nullptr);
        capabilities_.clear();
        configs_.clear();
        deviceGUIDs_.clear();
        module_.reset();
    }
}

void CAPlugin::Reset()
{
    module_.reset();
    lastError_ = 0;
    defaultBandSize_ = DEFAULT_BAND_SIZE;
    multipleDevice_ = 0;
    currentDevice_ = nullptr;
    breakErrorHandler_ = 0;
    std::memset(&pluginGUID_, 0, sizeof pluginGUID_);
    {
        std::lock_guard lock(progressLock_);
        std::memset(&progress_, 0, sizeof progress_);
        progress_.always1 = 1;
    }
    std::memset(&context_, 0, sizeof context_);
    context_.deviceFlags = INITIAL_DEVICE_FLAGS;
    context_.hostLevel = static_cast<int32_t>(p::HOST_INTERFACE_LEVEL);
    context_.pendingKind = p::MESSAGE_NONE;
    SetBaseFolder(current_directory());
}

void CAPlugin::SetBaseFolder(const std::string& folder)
{
    baseFolder_ = folder;
    context_.baseFolder = baseFolder_.c_str();
}

std::time_t CAPlugin::TimeNow() const
{
    return std::time(nullptr);
}

uint32_t CAPlugin::TickCount() const
{
    return platform::tick_count();
}

void CAPlugin::SleepMs(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int CAPlugin::Create(const std::filesystem::path& path, const char* baseFolder)
{
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    std::string reason;
    module_ = platform::Module::open(ec ? path : full, &reason);
    if (!module_) {
        lastError_ = std::filesystem::exists(full, ec) ? ERROR_BAD_EXE_FORMAT : platform::ERROR_MOD_NOT_FOUND;
        platform::debug_printf("harness: cannot load %s: %s", full.c_str(), reason.c_str());
        return 0;
    }
    context_.entryPoint = module_->function<p::PluginEntry>(p::PLUGIN_ENTRY_NAME);
    if (!context_.entryPoint) {
        lastError_ = platform::ERROR_PROC_NOT_FOUND;
        module_.reset();
        return 0;
    }

    std::memset(&pluginGUID_, 0, sizeof pluginGUID_);
    const int16_t identity = _PLUGIN(p::SELECTOR_PLUGIN_GUID, &pluginGUID_);
    if (identity != p::PLUGIN_HANDLED) {
        lastError_ = static_cast<uint32_t>(static_cast<int32_t>(identity));
        return 0;  // the module stays loaded until the object goes
    }

    if (baseFolder)
        SetBaseFolder(baseFolder);

    p::InitialiseParams initialise{p::HOST_INTERFACE_LEVEL};
    _PLUGIN(p::D_INITIALISE, &initialise);

    GetCapabilities();
    GetParamTemplates();
    GetRasterFormats();

    name_ = full.filename().string();
    const std::string stem = full.stem().string();
    if (multipleDevice_ || capabilities_.empty())
        devName_ = stem;
    else
        devName_ = platform::field_text(capabilities_.front().typeName, sizeof capabilities_.front().typeName);
    krtdev_ = name_.size() >= 6 && strncasecmp(name_.c_str(), "krtdev", 6) == 0;
    return 1;
}

int16_t CAPlugin::_PLUGIN(int16_t selector, void* param)
{
    std::lock_guard lock(*this);
    if (!module_ || !context_.entryPoint)
        return p::PLUGIN_NOT_HANDLED;
    const int16_t result = context_.entryPoint(selector, &context_, param);
    DrainMessages();
    return result;
}

void CAPlugin::DrainMessages()
{
    // The plug-in may queue another message while it answers D_LIB_SELECT: read the
    // kind again after every fetch.
    while (context_.pendingKind != p::MESSAGE_NONE) {
        const int32_t kind = context_.pendingKind;
        context_.pendingKind = p::MESSAGE_NONE;
        char text[p::LIB_SELECT_BUFFER_SIZE] = {};
        p::LibSelectParams fetch{0, p::LIB_SELECT_BUFFER_SIZE, text};
        if (context_.entryPoint(p::D_LIB_SELECT, &context_, &fetch) != p::PLUGIN_HANDLED)
            continue;
        const std::string message(platform::field_text(text, sizeof text));
        switch (kind) {
        case p::MESSAGE_LOG: dispatch_.NotifyLogMessage(message.c_str()); break;
        case p::MESSAGE_UI_STYLE_1: dispatch_.NotifyUIMessage(message.c_str(), 1); break;
        case p::MESSAGE_UI_STYLE_2: dispatch_.NotifyUIMessage(message.c_str(), 2); break;
        case p::MESSAGE_UI_STYLE_0: dispatch_.NotifyUIMessage(message.c_str(), 0); break;
        default: break;  // unknown kinds are fetched and dropped
        }
    }
}

bool CAPlugin::Supports(int selector)
{
    p::SelectorSupportParams question{static_cast<uint32_t>(selector)};
    return _PLUGIN(p::D_SELECTOR_SUPPORT, &question) == p::PLUGIN_HANDLED;
}

void CAPlugin::GetCapabilities()
{
    Supports(p::SELECTOR_HOST_CENTRING);  // plug-ins note the question; the answer is not used
    p::deviceCapabilities capabilities{};
    p::deviceConfig config{};

    if (!Supports(p::D_FIND_DEVICE_TYPE)) {
        multipleDevice_ = 0;
        p::CapabilitiesParams single{&capabilities, &config};
        if (_PLUGIN(p::D_CAPABILITIES, &single) == p::PLUGIN_HANDLED) {
            capabilities_.push_back(capabilities);
            configs_.push_back(config);
        }
        return;
    }

    multipleDevice_ = 1;
    p::FindDeviceTypeParams find{1, &capabilities, &config, 0};
    for (;;) {
        capabilities = {};
        config = {};
        find.found = 0;
        if (_PLUGIN(p::D_FIND_DEVICE_TYPE, &find) != p::PLUGIN_HANDLED || !find.found)
            break;
        capabilities_.push_back(capabilities);
        configs_.push_back(config);
        find.first = 0;
        p::PluginGUID guid{};
        if (_PLUGIN(p::SELECTOR_DEVICE_GUID, &guid) != p::PLUGIN_HANDLED)
            guid = {};
        deviceGUIDs_.push_back(guid);
    }
}

void CAPlugin::GetParamTemplates()
{
    uint32_t templateSize = 0;
    p::StioParams sizeQuery{0, 0, &templateSize};
    if (_PLUGIN(p::D_CBSTIOTEMPL, &sizeQuery) != p::PLUGIN_HANDLED || templateSize == 0)
        return;
    if (templateSize > MAX_SETTINGS_BYTES) {
        platform::debug_printf("harness: %s: settings template of %u bytes refused", name_.c_str(), templateSize);
        return;
    }
    std::vector<uint8_t> block(templateSize);
    p::StioParams fill{0, 0, block.data()};
    if (_PLUGIN(p::D_GETSTIOTEMPL, &fill) == p::PLUGIN_HANDLED && !dictionary_.Create(std::move(block)))
        platform::debug_output("harness: a settings template that breaks its layout was refused\n");

    uint32_t settingsSize = 0;
    p::StioParams dataSize{0, 0, &settingsSize};
    if (_PLUGIN(p::D_CBSTIODATA, &dataSize) != p::PLUGIN_HANDLED || settingsSize == 0)
        return;
    if (settingsSize > MAX_SETTINGS_BYTES) {
        platform::debug_printf("harness: settings record of %u bytes refused", settingsSize);
        return;
    }
    std::vector<uint8_t> settings(settingsSize);
    p::StioParams defaults{0, 0, settings.data()};
    if (_PLUGIN(p::D_GETSTIODATA, &defaults) == p::PLUGIN_HANDLED)
        params_.Create(settings.data(), settings.size());
}

void CAPlugin::GetRasterFormats()
{
    auto enumerate = [this](int16_t selector, bool rewriteCompression) {
        p::RasterFormatEnumParams query{0, 0, sizeof(p::rasterFormat), 0, {}};
        for (;;) {
            query.found = 0;
            if (_PLUGIN(selector, &query) != p::PLUGIN_HANDLED || !query.found)
                break;
            ++query.index;
            p::rasterFormat format = query.format;
            if (rewriteCompression)
                format.compression = format.compression ? 400 : -1;
            rasterFormats_.push_back(format);
        }
    };
    if (Supports(p::SELECTOR_ENUM_RASTER_FORMAT))
        enumerate(p::SELECTOR_ENUM_RASTER_FORMAT, false);
    else if (Supports(p::D_GET_RASTER_FORMAT))
        enumerate(p::D_GET_RASTER_FORMAT, true);
    else
        rasterFormats_.push_back(p::DEFAULT_RASTER_FORMAT);
}

int CAPlugin::Open(CAPluginDevice* device)
{
    std::lock_guard lock(*this);
    if (currentDevice_ && currentDevice_ != device)
        return 0;
    currentDevice_ = device;
    return 1;
}

void CAPlugin::Close()
{
    dispatch_.NotifyDeselect();
    std::lock_guard lock(*this);
    currentDevice_ = nullptr;
    // Both belong to the device that goes: an end of job run for the next device must
    // not find them.
    context_.pageRecord = nullptr;
    context_.bandTable = nullptr;
    context_.bandCount = 0;
    context_.freeBands = 0;
}

int CAPlugin::ValidateAddress(const char* text)
{
    if (!multipleDevice_)
        return 1;
    char address[p::DEVICE_ADDRESS_MAX + 1] = {};
    if (text)
        std::memcpy(address, text, strnlen(text, p::DEVICE_ADDRESS_MAX));
    p::ValidAddressParams query{1, address};
    _PLUGIN(p::D_VALID_ADDRESS, &query);
    return static_cast<int>(query.valid);
}

int CAPlugin::WhichRasterFormat(p::rasterFormat& format, const void* settings)
{
    p::WhichRasterFormatParams query{settings, 0, sizeof(p::rasterFormat), p::DEFAULT_RASTER_FORMAT};
    query.format.compression = 0;
    if (Supports(p::D_WHICH_RASTER_FORMAT))
        _PLUGIN(p::D_WHICH_RASTER_FORMAT, &query);
    format = query.format;
    return 1;
}

int CAPlugin::CheckFormat(const CAPageImage& page, int compression) const
{
    const auto& record = page.GetRecord();
    if (record.ColorType != 1 && record.ColorType != 2)
        return -1;
    for (const auto& format : rasterFormats_) {
        if (format.colorType == record.ColorType &&
            std::equal(std::begin(format.colorBits), std::end(format.colorBits), std::begin(record.ColorBits)) &&
            format.compression == compression)
            return compression;
    }
    return -1;
}

int CAPlugin::LookupDeviceType(const char* typeName, p::deviceCapabilities* capabilities,
                               p::deviceConfig* config) const
{
    if (capabilities_.empty())
        return 0;
    size_t index = 0;
    if (typeName && *typeName && multipleDevice_) {
        auto it = std::find_if(capabilities_.begin(), capabilities_.end(), [&](const p::deviceCapabilities& c) {
            return platform::field_text(c.typeName, sizeof c.typeName) == typeName;
        });
        if (it == capabilities_.end())
            return 0;
        index = static_cast<size_t>(it - capabilities_.begin());
    }
    if (capabilities)
        *capabilities = capabilities_[index];
    if (config)
        *config = configs_[index];
    return 1;
}

const p::deviceCapabilities* CAPlugin::DialogDeviceType(const char* typeName) const
{
    if (capabilities_.empty())
        return nullptr;
    if (typeName && *typeName && multipleDevice_)
        for (const auto& c : capabilities_)
            if (platform::field_text(c.typeName, sizeof c.typeName) == typeName)
                return &c;
    return &capabilities_.front();
}

int16_t CAPlugin::GetNextString(p::PluginStringQuery* query)
{
    return _PLUGIN(p::D_GETSTRING, query);
}

int16_t CAPlugin::QueryDialog(int kind, const char* typeName, const char* text, p::DialogDefnParams& query,
                              p::DeviceDescription& device, p::deviceCapabilities& capabilities,
                              p::deviceConfig& config)
{
    device = {text ? 3u : 2u, nullptr, nullptr, text, nullptr};
    if (const auto* found = DialogDeviceType(typeName)) {
        capabilities = *found;
        config = configs_[static_cast<size_t>(found - capabilities_.data())];
        device.capabilities = &capabilities;
        device.config = &config;
    }
    query = {static_cast<uint32_t>(kind), 0, 0, &device, 0, 0};
    return _PLUGIN(p::D_GETDLGDEFN, &query);
}

int CAPlugin::HasDialog(int kind, const char* typeName, const char* text)
{
    p::DialogDefnParams query{};
    p::DeviceDescription device{};
    p::deviceCapabilities capabilities{};
    p::deviceConfig config{};
    const int16_t result = QueryDialog(kind, typeName, text, query, device, capabilities, config);
    if (result == p::PLUGIN_HANDLED && query.count >= 1)
        return 1;
    lastError_ = static_cast<uint32_t>(static_cast<int32_t>(result));
    return 0;
}

int CAPlugin::GetDialog(int kind, CAPluginDialogDefn& defn, const char* typeName, const char* text)
{
    std::lock_guard lock(*this);
    p::DialogDefnParams query{};
    p::DeviceDescription device{};
    p::deviceCapabilities capabilities{};
    p::deviceConfig config{};
    const int16_t result = QueryDialog(kind, typeName, text, query, device, capabilities, config);
    if (result != p::PLUGIN_HANDLED || query.count < 1) {
        lastError_ = static_cast<uint32_t>(static_cast<int32_t>(result));
        return 0;
    }
    if (query.count > DIALOG_OBJECTS_MAX) {
        platform::debug_printf("harness: %s: dialog %d has %u objects; refused", name_.c_str(), kind, query.count);
        lastError_ = platform::ERROR_INVALID_PARAMETER;
        return 0;
    }
    const auto table = module_ ? module_->function<p::PluginDialogTemplateEntry>(p::PLUGIN_DIALOG_TEMPLATE_NAME)
                               : nullptr;
    if (!table) {
        lastError_ = ERROR_RESOURCE_TYPE_NOT_FOUND;
        return 0;
    }
    const p::PluginDialogTemplate* source = table(query.templateId);
    if (!source) {
        lastError_ = ERROR_RESOURCE_NAME_NOT_FOUND;
        return 0;
    }
    CAPluginDialogDefn loaded;
    if (!loaded.LoadTemplate(*source)) {
        lastError_ = ERROR_RESOURCE_DATA_NOT_FOUND;
        return 0;
    }
    std::vector<p::Doobri> objects(query.count);
    p::DoobrisParams fetch{query.outWord, objects.data(), &device};
    const int16_t fetched = _PLUGIN(p::D_GETDOOBRIS, &fetch);
    if (fetched != p::PLUGIN_HANDLED) {
        lastError_ = static_cast<uint32_t>(static_cast<int32_t>(fetched));
        return 0;
    }
    loaded.SetDefnWord(query.outWord);
    loaded.SetDialogClass(module_->function<p::PluginDialogClassEntry>(p::PLUGIN_DIALOG_CLASS_NAME));
    for (const auto& object : objects)
        loaded.AddDoobri(object);
    defn = std::move(loaded);
    return 1;
}

int CAPlugin::SelectDevice(const p::deviceCapabilities& capabilities, const p::deviceConfig& config,
                           const char* address)
{
    p::deviceCapabilities caps = capabilities;
    p::deviceConfig cfg = config;
    char text[p::DEVICE_ADDRESS_MAX + 1] = {};
    if (address)
        std::memcpy(text, address, strnlen(address, p::DEVICE_ADDRESS_MAX));
    const uint32_t level = (caps.deviceFlags[0] & p::DEVICE_FLAG_WANTS_BASE_FOLDER) ? 4 : 3;
    p::DeviceDescription device{level, &caps, &cfg, text, context_.baseFolder};
    const int16_t result = _PLUGIN(p::D_SELECT_DEVICE, &device);
    if (result == p::PLUGIN_HANDLED)
        return 1;
    lastError_ = static_cast<uint32_t>(static_cast<int32_t>(result));
    return 0;
}

int CAPlugin::StartPage(CAPageImage& page, const p::deviceCapabilities& capabilities)
{
    context_.deviceFlags = capabilities.kindWord;
    context_.pageRecord = &page.GetRecord();
    context_.errorCode = 0;
    context_.reportedCode = 0;
    if (_PLUGIN(p::D_OPEN, nullptr) != p::PLUGIN_HANDLED)
        return 0;

    context_.endState = END_DATA_ENDING;
    imagingStatus_ = 0;
    const auto& record = page.GetRecord();
    std::unique_lock progressLock(progressLock_);
    progress_.bytesImaged = 0;
    progress_.totalBytes = static_cast<uint32_t>(int64_t{record.DataWidth} / 8 * record.ImageHeight);
    progress_.elapsedSeconds = 0;
    progress_.always1 = 1;
    progress_.linesDelivered = 0;
    progress_.linesImaged = 0;
    progress_.imageWidth = record.ImageWidth;
    progress_.imageHeight = record.ImageHeight;
    progress_.deviceFlags = context_.deviceFlags;
    progress_.topMargin = record.TopMargin;
    progress_.bottomMargin = record.BottomMargin;
    progress_.leftMargin = record.LeftMargin;
    progress_.rightMargin = record.RightMargin;
    progress_.mediaWidth = record.MediaWidth;
    progress_.mediaHeight = record.MediaHeight;
    progressLock.unlock();
    pageStartTime_ = pageEndTime_ = TimeNow();
    return 1;
}

void CAPlugin::SetBands(void** bandTable, int bandCount, int, int linesPerBand)
{
    context_.linesDelivered = 0;
    context_.linesReleased = 0;
    context_.linesConsumed = 0;
    context_.linesImaged = 0;
    context_.ringWord0 = 0;
    context_.ringWord1 = 0;
    context_.freeBands = bandCount;
    context_.bandCount = bandCount;
    context_.bandTable = bandTable;
    context_.linesPerBand = linesPerBand;
    context_.busy = 0;
    context_.word92 = 0;
    context_.word96 = 0;
}

int CAPlugin::PageDataWidth() const
{
    return context_.pageRecord ? context_.pageRecord->DataWidth : 0;
}

long CAPlugin::ReleaseCount()
{
    const int64_t h = context_.linesPerBand;
    if (h <= 0 || !context_.pageRecord)
        return 0;
    const int64_t c = context_.linesConsumed;
    const int64_t r = context_.linesReleased;
    int64_t released = 0;
    int64_t result = 0;
    if (c != context_.pageRecord->ImageHeight) {
        released = c / h * h;  // whole bands only
        result = (released - r) / h;
    } else {
        released = c;  // the last, partly filled band goes too
        result = ((c + h - 1) / h * h - r) / h;
    }
    context_.linesReleased = static_cast<int32_t>(released);
    return static_cast<long>(result);
}

ImagingProgress CAPlugin::GetProgress() const
{
    std::lock_guard lock(progressLock_);
    return progress_;
}

void CAPlugin::UpdateProgress()
{
    ImagingProgress now;
    {
        std::lock_guard lock(progressLock_);
        progress_.elapsedSeconds = static_cast<int32_t>(TimeNow() - pageStartTime_);
        progress_.linesImaged = context_.linesImaged;
        progress_.bytesImaged = static_cast<uint32_t>(int64_t{PageDataWidth()} / 8 * context_.linesImaged);
        progress_.linesDelivered = context_.linesDelivered;
        now = progress_;
    }
    dispatch_.NotifyProgress(now);
}

long CAPlugin::OnWriteData(void* band, int lines, int ringFull, int value)
{
    context_.linesDelivered += lines;
    p::OutputParams output{band, static_cast<uint32_t>(lines), static_cast<uint32_t>(ringFull), 0, value};
    const bool standing = ErrorCode() != 0;
    _PLUGIN(p::D_OUTPUT, &output);
    if (standing && ErrorCode() == 0)
        TakeWarningCleared();
    if (ErrorCode() && !ErrorHandler())
        return -1;
    UpdateProgress();
    return ReleaseCount();
}

long CAPlugin::OnIdle(int ringFull)
{
    p::IdleParams idle{static_cast<uint32_t>(ringFull)};
    const bool standing = ErrorCode() != 0;
    _PLUGIN(p::D_IDLE, &idle);
    if (standing && ErrorCode() == 0)
        TakeWarningCleared();
    if (ErrorCode() && !ErrorHandler())
        return -1;
    return ReleaseCount();
}

int CAPlugin::OnEndOfData(int ringFull, int abort, long& bands)
{
    bands = 0;
    for (;;) {
        switch (context_.endState) {
        case END_IDLE:
            return 1;
        case END_DATA_ENDING: {
            const long released = OnIdle(ringFull);
            bands = released;
            if (released < 0)
                return 0;
            UpdateProgress();
            if (abort || (context_.linesImaged >= context_.linesDelivered && context_.busy == 0)) {
                // The film is whole now; the close and its waits come after the news.
                if (!abort && ErrorCode() == 0 && status_class(imagingStatus_) == 0 && context_.pageRecord &&
                    context_.linesImaged >= context_.pageRecord->ImageHeight)
                    dispatch_.NotifyPageImaged();
                pageEndTime_ = TimeNow();
                context_.endState = END_CLOSE_PAGE;
                continue;
            }
            return 0;
        }
        case END_CLOSE_PAGE: {
            p::CloseParams close{static_cast<uint32_t>(abort)};
            _PLUGIN(p::D_CLOSE, &close);
            const bool failed = ErrorCode() && !ErrorHandler();
            // The page is closed either way: go on to the wait rather than close again.
            context_.endState = Supports(p::D_WAIT_ON_CLOSE) ? END_WAITING_ON_CLOSE : END_PAGE_DELAY;
            if (failed) {
                bands = -1;
                return 0;
            }
            continue;
        }
        case END_WAITING_ON_CLOSE: {
            p::WaitOnCloseParams wait{0, 16, static_cast<uint32_t>(abort), 0};
            _PLUGIN(p::D_WAIT_ON_CLOSE, &wait);
            if (wait.callAgain)
                return 0;
            context_.endState = END_FINISHED;
            continue;
        }
        case END_PAGE_DELAY: {
            int delay = endPageDelay_;
            if (abort && delay < ABORT_END_PAGE_DELAY)
                delay = ABORT_END_PAGE_DELAY;
            if (TimeNow() - pageEndTime_ < delay)
                return 0;
            context_.endState = END_FINISHED;
            continue;
        }
        case END_FINISHED:
        default:
            context_.endState = END_IDLE;
            return 1;
        }
    }
}

int CAPlugin::IsBusy() const
{
    return context_.endState > END_IDLE || context_.busy != 0;
}

void CAPlugin::OnEndPage(int aborted)
{
    if (!aborted)
        imagingStatus_ = 0;
    dispatch_.NotifyEndPage(imagingStatus_);
    context_.endState = END_IDLE;
}

void CAPlugin::ReportError(uint16_t code, const char* text)
{
    std::lock_guard lock(*this);
    const std::string message = text ? text : "";
    const size_t n = std::min(message.size(), PROGRESS_TEXT_MAX);
    {
        std::lock_guard progressLock(progressLock_);
        std::memcpy(progress_.errorText, message.data(), n);
        progress_.errorText[n] = '\0';
    }
    if (status_class(code) >= status_class(imagingStatus_))
        imagingStatus_ = code;
    dispatch_.NotifyError(code, message.c_str());
}

int CAPlugin::OnOpenEndJob()
{
    const int16_t result = _PLUGIN(p::D_OPEN_ENDJOB, nullptr);
    if (ErrorCode())
        ErrorHandler();
    return result == p::PLUGIN_HANDLED;
}

int CAPlugin::OnCloseEndJob(int flag)
{
    p::CloseEndJobParams close{static_cast<uint32_t>(flag)};
    return _PLUGIN(p::D_CLOSE_ENDJOB, &close) == p::PLUGIN_HANDLED;
}

void CAPlugin::TakeWarningCleared()
{
    const auto reported = static_cast<uint16_t>(context_.reportedCode);
    if (reported == 0 || ErrorCode() != 0 || status_class(reported) >= p::STATUS_CLASS_OPERATOR)
        return;
    std::string text;
    GetStatusMessage(text, reported);
    context_.reportedCode = 0;
    {
        std::lock_guard lock(*this);
        if (imagingStatus_ == reported)
            imagingStatus_ = 0;
    }
    dispatch_.NotifyError(0, text.c_str());
}

int CAPlugin::EndJob(int)
{
    return currentDevice_ && context_.pageRecord ? 1 : 0;
}

void CAPlugin::GetStatusMessage(std::string& text, uint32_t code)
{
    char buffer[p::ERROR_TEXT_BUFFER_SIZE] = {};
    p::ErrorTextParams query{code & 0xFFF, buffer};
    if (_PLUGIN(p::D_ERROR_TEXT, &query) == p::PLUGIN_HANDLED) {
        text = platform::field_text(buffer, sizeof buffer);
        return;
    }
    // The device status texts come from the harness's own table, never a translation.
    if (auto own = load_harness_string(0x1000 + (code & 0xFFF))) {
        text = own->substr(0, p::ERROR_TEXT_BUFFER_SIZE - 1);
        return;
    }
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Error Code - %x", code & 0xFFFF);
    text = fallback;
}

int CAPlugin::ErrorHandler()
{
    const uint32_t start = TickCount();
    for (;;) {
        const uint16_t code = ErrorCode();
        if (code != context_.reportedCode) {
            context_.reportedCode = code;
            std::string text;
            GetStatusMessage(text, code);
            const size_t n = std::min(text.size(), PROGRESS_TEXT_MAX);
            {
                std::lock_guard lock(progressLock_);
                std::memcpy(progress_.errorText, text.data(), n);
                progress_.errorText[n] = '\0';
            }
            p::ErrorIconParams icon{0, static_cast<uint32_t>(code & 0xFFF), 0};
            if (_PLUGIN(p::D_ERROR_ICON, &icon) == p::PLUGIN_HANDLED) {
                std::lock_guard lock(progressLock_);
                progress_.errorIcon = icon.icon;
            }
            UpdateProgress();
            if (status_class(code) >= status_class(imagingStatus_))
                imagingStatus_ = code;
            dispatch_.NotifyError(code, text.c_str());
        }

        _PLUGIN(p::D_CLEAR_ERROR, nullptr);
        if (breakErrorHandler_)
            context_.errorCode = 0;

        const uint16_t reported = static_cast<uint16_t>(context_.reportedCode);
        const uint16_t current = ErrorCode();
        if (status_class(reported) == 0 && status_class(imagingStatus_) == 0)
            return 1;
        if (status_class(current) > status_class(imagingStatus_))
            imagingStatus_ = current;

        switch (status_class(reported)) {
        case p::STATUS_CLASS_INFORMATION:
            if (status_class(imagingStatus_) >= p::STATUS_CLASS_OPERATOR || TickCount() - start >= CLASS_0_WAIT_MS)
                return 0;
            _PLUGIN(p::D_IDLE, nullptr);
            SleepMs(20);
            SleepMs(50);
            break;
        case p::STATUS_CLASS_TRANSIENT_1:
        case p::STATUS_CLASS_TRANSIENT_2:
            if (current != reported)
                return 0;
            _PLUGIN(p::D_IDLE, nullptr);
            SleepMs(50);
            break;
        case p::STATUS_CLASS_OPERATOR:
            if (status_class(current) == p::STATUS_CLASS_OPERATOR)
                return 0;
            SleepMs(50);
            break;
        default:
            // Fatal, and every class without a meaning of its own (5 to 15), which
            // would otherwise be waited on for ever.
            return 0;
        }
    }
}

int CAPlugin::GetMenuOption(p::PluginMenuOptionQuery* query)
{
    if (!query)
        return 1;
    query->text[0] = '\0';
    if (!Supports(p::D_GETMENUOPTION))
        return 1;
    const int16_t result = _PLUGIN(p::D_GETMENUOPTION, query);
    if (result == p::PLUGIN_HANDLED)
        return 1;
    lastError_ = static_cast<uint32_t>(static_cast<int32_t>(result));
    return 0;
}

int CAPlugin::DoMenuOption(p::PluginMenuOption* option)
{
    if (!option)
        return 1;
    if (!Supports(p::D_DOMENUOPTION))
        return 1;
    const int16_t result = _PLUGIN(p::D_DOMENUOPTION, option);
    if (result == p::PLUGIN_HANDLED)
        return 1;
    lastError_ = static_cast<uint32_t>(static_cast<int32_t>(result));
    return 0;
}

}  // namespace vq::harness
