// The plug-in device's page header merge and media accounting: the setup chosen for a
// page, the page's size and line width completed, the setup's attributes merged into the
// working page, media sizes, feeds and cuts from the device's configuration and
// cassettes, the media check, the product line's address options, and the media booked
// when the page ends. All of it works on the device's private configuration.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "harness/device_address.h"
#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/media_cassette.h"
#include "harness/plugin_device.h"

namespace vq::harness {

namespace {

constexpr uint32_t LOG_RESOLUTION_DIFFERS = 6;
constexpr uint32_t LOG_CLEAR_TAKEUP = 11;
constexpr uint32_t LOG_MEDIA_LOW = 12;

constexpr int MIN_DEFAULT_WIDTH = 8500;
constexpr int MIN_DEFAULT_HEIGHT = 11000;
constexpr int PUNCH_STYLE_STATIONS = 2;

// A product of lengths and resolutions truncated into the record's 32-bit fields,
// saturating; NaN gives 0. Resolutions and sizes come from page files and the registry.
int32_t trunc_int(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// ceil of a product of floats, taken after rounding the product to a thousandth: a float
// such as 0.3 times 1000 lands a hair above 300 and must not become 301.
int32_t ceil_product(double value)
{
    return trunc_int(std::ceil(std::round(value * 1000.0) / 1000.0));
}

// A resolution scaled by (1000 - factor) thousandths, kept where the record's whole part
// can hold it: the factor comes from a stored setup.
float scaled_resolution(uint32_t factor, float resolution)
{
    const double scaled = (1000.0 - factor) * resolution * 0.001;
    if (std::isnan(scaled))
        return 0.0f;
    return static_cast<float>(std::clamp(scaled, -2147483520.0, 2147483520.0));
}

void copy_name(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

int CAPluginDevice::SetPageSetup(CAPageImage* page, int, void*, const char* setupName, int setupNumber)
{
    if (!page)
        return 1;
    std::lock_guard lock(lock_);
    setup_ = nullptr;
    if (deviceConfig_) {
        if (setupName) {
            setup_ = deviceConfig_->LookupSetup(setupName, 0);
            setupNumber_ = setupNumber >= 0 ? setupNumber : CAPageImage::PSetNumberFromName(setupName);
        } else {
            setupNumber_ = std::max(setupNumber, 0);
            char name[32];
            std::snprintf(name, sizeof name, CAPageImage::PSetNameFormat, setupNumber_);
            setup_ = deviceConfig_->LookupSetup(name, 0);
        }
        if (!setup_)
            setup_ = deviceConfig_->LookupSetup("", 0);
    } else {
        setupNumber_ = -1;
    }

    if (setup_ && setup_->overrideJob &&
        (std::fabs(page->GetXResReal() - setup_->page.GetXResReal()) > 1.0f ||
         std::fabs(page->GetYResReal() - setup_->page.GetYResReal()) > 1.0f))
        NotifyLog(LOG_RESOLUTION_DIFFERS);

    if (page->GetImageWidth() == 0)
        page->SetImageWidth(std::max(trunc_int(double{page->GetXResReal()} * capabilities_.maxWidth), MIN_DEFAULT_WIDTH));
    if (page->GetImageHeight() == 0)
        page->SetImageHeight(
            std::max(trunc_int(double{page->GetYResReal()} * capabilities_.maxLength), MIN_DEFAULT_HEIGHT));

    const int64_t w = page->GetImageWidth();
    const int32_t* bits = page->GetColorBits();
    int64_t dataWidth = w;
    switch (page->GetColorType()) {
    case 2: dataWidth = w * 8; break;
    case 3: dataWidth = bits[0] == -6 ? w * 8 : w * 24; break;
    case 4: dataWidth = w * 32; break;
    case 5:
    case 6: dataWidth = int64_t{bits[0]} * w; break;
    default: break;
    }
    // A width no line can have leaves the page without one; band sizing refuses it.
    page->SetDataWidth(dataWidth > 0 && dataWidth <= INT32_MAX - 31 ? static_cast<int>(dataWidth) : 0);
    return 1;
}

MediaEvent CAPluginDevice::MakeMediaEvent(int32_t kind) const
{
    MediaEvent event{};
    event.recordKind = 1;
    event.event = kind;
    copy_name(event.deviceName, sizeof event.deviceName, deviceName_);
    if (setup_)
        copy_name(event.cassetteName, sizeof event.cassetteName, setup_->cassette);
    if (deviceConfig_)
        copy_name(event.slotName, sizeof event.slotName,
                  deviceConfig_->SupplyStation().GetSlotName(page_.GetMediaSelect() - 1));
    event.mediaUsed = mediaUsed_;
    return event;
}

void CAPluginDevice::SendMediaEvent(const MediaEvent& event)
{
    if (plugin_)
        plugin_->Dispatch().NotifyMediaEvent(event);
}

int CAPluginDevice::MergePageHeader(CAImagerConfig* config, CAImagerSetup* setup, CAPageImage* page)
{
    std::lock_guard lock(lock_);
    mediaUsed_ = 0;
    cassette_ = nullptr;
    if (page)
        page_ = *page;
    if (!config || !setup)
        return 1;

    CAPageImage& w = page_;
    if (setup->overrideJob) {
        const CAPageImage& s = setup->page;
        w.SetXResolution(s.GetXResolution());
        w.SetYResolution(s.GetYResolution());
        w.SetImageNegate(s.GetImageNegate());
        w.SetMarginNegate(s.GetMarginNegate());
        w.SetExposure(s.GetExposure());
        w.SetOutputAttributes(s.GetOutputAttributes());
        w.SetLeftMargin(s.GetLeftMargin());
        w.SetRightMargin(s.GetRightMargin());
        w.SetTopMargin(s.GetTopMargin());
        w.SetBottomMargin(s.GetBottomMargin());
        w.SetCentrePageOnMedia(s.GetCentrePageOnMedia());
        w.SetCentrePageOnMediaLength(s.GetCentrePageOnMediaLength());
        w.SetTrimThePage(s.GetTrimThePage());
        w.SetInsertSheet(s.GetInsertSheet());
        w.SetNoCopies(s.GetNoCopies());
        if (s.GetPluginParams())
            w.SetPluginParams(s.GetPluginParams());
    }

    float x = w.GetXResReal();
    float y = w.GetYResReal();
    if (config->HasVariableResolution() && setup->scaleEnable) {
        x = scaled_resolution(setup->xscaleFactor, x);
        y = scaled_resolution(setup->yscaleFactor, y);
        w.SetXResolution(x);
        w.SetYResolution(y);
    }

    if (!config->HasCassettes())
        return 1;

    w.SetMediaSelect(config->SupplyIndex(setup->cassette.c_str()));
    CACassette* k = config->LookupCassette(setup->cassette.c_str());
    cassette_ = k;

    // Lengths in inches; a page without a resolution has no length to book.
    const double feed = config->feedLengthBetweenPage * 0.5;
    double length = 0;
    if (!config->IsXFeed()) {
        w.SetMediaWidth(trunc_int(double{k ? k->width : config->SetterWidth()} * x));
        w.SetMediaHeight(trunc_int(double{k ? k->height : config->SetterLength()} * y));
        const int32_t feeds = trunc_int(y * feed);
        w.SetPrePageFeed(feeds);
        w.SetPostPageFeed(feeds);
        if (y > 0)
            length = (static_cast<double>(w.GetImageHeight()) + w.GetBottomMargin() + w.GetTopMargin() + w.GetPrePageFeed() +
                      w.GetPostPageFeed()) /
                     y;
    } else {
        w.SetMediaWidth(trunc_int(double{k ? k->width : config->SetterLength()} * y));
        w.SetMediaHeight(trunc_int(double{k ? k->height : config->SetterWidth()} * x));
        const int32_t feeds = trunc_int(x * feed);
        w.SetPrePageFeed(feeds);
        w.SetPostPageFeed(feeds);
        const double v = config->IsFullDrum() && w.GetMediaHeight() > 0 ? w.GetMediaHeight() : w.GetImageWidth();
        if (x > 0)
            length = (static_cast<double>(w.GetRightMargin()) + w.GetLeftMargin() + w.GetPrePageFeed() + w.GetPostPageFeed() + v) / x;
    }
    float used = static_cast<float>(length + config->feedPageAdjust);
    if (config->IsSheetFed())
        used = 1.0f;
    mediaUsed_ = used;

    if (k && !config->disableMM && used > k->length) {
        SendMediaEvent(MakeMediaEvent(MEDIA_EVENT_NOT_ENOUGH));
        return Fail(PD_ERROR_NOT_ENOUGH_MEDIA);
    }
    if (w.GetMediaSelect() == 0 && !config->disableCM)
        return Fail(PD_ERROR_NO_CASSETTE);

    config->feedLengthSinceCut += used;
    config->pagesSinceCut += 1;

    const int allowed = config->minimumCut ? (config->feedLengthSinceCut >= config->minimumCutLength ? 1 : 0) : 1;
    if (config->cutAfterJob || (config->cutAfterPage && config->pagesSinceCut > config->cutAfterPageCount))
        w.SetCutAfterPage(allowed);
    else if (config->maximumCut && config->feedLengthSinceCut > config->maximumCutLength)
        w.SetCutAfterPage(allowed);

    if (config->IsRollFed() && w.GetCutAfterPage())
        mediaUsed_ = used + config->feedCutAdjust;

    if (k && !config->disableMM)
        SendMediaEvent(MakeMediaEvent(MEDIA_EVENT_TAKEN));
    return 1;
}

void CAPluginDevice::UpdateMedia(int aborted)
{
    std::lock_guard lock(lock_);
    CAImagerConfig* config = deviceConfig_;
    if (config && config->HasCassettes()) {
        MediaEvent event = MakeMediaEvent(aborted ? MEDIA_EVENT_PAGE_ABORTED : MEDIA_EVENT_PAGE_ENDED);
        if (page_.GetCutAfterPage()) {
            config->feedLengthSinceCut = 0;
            config->pagesSinceCut = 0;
            if (!config->IsSheetFed() && !config->takeupOLP) {
                event.clearTakeup = 1;
                config->enable = 0;
                NotifyLog(LOG_CLEAR_TAKEUP);
            }
        }
        if (!config->disableMM && cassette_ && !aborted) {
            // The check before the page leaves room for the page, not for its cut feed.
            cassette_->length = std::max(0.0f, cassette_->length - mediaUsed_);
            if (cassette_->warning && cassette_->length < cassette_->warnLength) {
                event.mediaLow = 1;
                NotifyLog(LOG_MEDIA_LOW);
            }
        }
        if (!(config->disableMM && (config->takeupOLP || !event.clearTakeup)))
            SendMediaEvent(event);
    }
    // Every page's end returns the device to its job, with or without cassettes.
    if (state_ != PD_CLOSED && state_ != PD_CREATED && state_ != PD_ENDING_JOB)
        state_ = PD_JOB_STARTED;
}

void CAPluginDevice::MapKRTDEVflags()
{
    std::lock_guard lock(lock_);
    CAImagerConfig* config = deviceConfig_;
    if (!config)
        return;
    const CAImagerSetup* setup = setup_;
    char text[64];

    if (config->NumSupplyCassettes() > 1 && page_.GetMediaSelect() != 0) {
        std::snprintf(text, sizeof text, "%d", page_.GetMediaSelect());
        insertOption(address_, "k", text);
        removeOption(address_, "t");
    }
    if (setup && config->HasPSets() && setup->psetPassThru) {
        uint32_t n = setup->psetNumber;
        if (n == 0)
            n = static_cast<uint32_t>(setupNumber_);
        // 32-bit arithmetic, as the stored number is: it wraps rather than overflows.
        std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(setup->psetOverride ? n + 1000u : n));
        insertOption(address_, "k", text);
    }
    if (setup && setup->punchEnable) {
        std::string punch;
        if (config->PunchStyle() == PUNCH_STYLE_STATIONS) {
            const float y = page_.GetYResReal();
            const std::string* stations[3] = {&setup->punchStn1, &setup->punchStn2, &setup->punchStn3};
            const float distances[3] = {setup->punchDst1, setup->punchDst2, setup->punchDst3};
            for (int i = 0; i < 3; ++i) {
                if (i > 0)
                    punch += ",";
                if (strcasecmp(stations[i]->c_str(), "off") != 0)
                    punch += *stations[i] + std::to_string(trunc_int(double{y} * distances[i]));
            }
        } else if (!setup->punchDefault) {
            punch = std::to_string(static_cast<int32_t>(setup->punchNum));
        }
        std::transform(punch.begin(), punch.end(), punch.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        insertOption(address_, "p", punch.c_str());
    }
    if (config->PlateStyle() != 0 && cassette_ && cassette_->thickness != 0) {
        double t = cassette_->thickness;
        if (t <= 1.0)
            t *= 1000.0;
        std::snprintf(text, sizeof text, "%d,%d,%d", ceil_product(double{cassette_->width} * 25.4),
                      ceil_product(double{cassette_->height} * 25.4), ceil_product(t));
        insertOption(address_, "z", text);
    }
}

}  // namespace vq::harness
