// CAPluginDevice: one configured output device bound to one plug-in. It is the page image
// sink whose hooks feed the plug-in band by band, and it adds the job and page control the
// output engines use: create the device (from the configuration database or from a
// plug-in), start a job, start a page (setup choice, header merge and media accounting,
// band sizing, page start on the plug-in, reader start), abort a page, end the job (on
// the caller's thread or on a worker), and route the plug-in's notices to the caller's
// windows or events.
//
// The device works on a private copy of its configuration, made when it is created from
// the database; the media it books and the cut counters it keeps live in that copy.
//
// One lock serialises the job and page calls of the owner's threads with the media
// accounting at the end of a page (output thread) and the end-job notice (worker).
// Waiting for the output thread happens outside it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/page_image.h"
#include "harness/page_image_sink.h"
#include "harness/plugin.h"
#include "harness/plugin_dictionary.h"
#include "platform/sync.h"

namespace vq::harness {

class CACassette;
class CAImagerConfig;
class CAImagerSetup;
class CAPluginConfigDB;
class CAPluginDialogDefn;
class CAPluginHarness;

// Last errors of the device (GetLastError).
inline constexpr uint32_t PD_ERROR_PAGE_START = 0x90000000;       // the plug-in refused the page (selector 2)
inline constexpr uint32_t PD_ERROR_BANDS = 0x90000001;            // band sizing or band buffers failed
inline constexpr uint32_t PD_ERROR_BUSY = 0x90000003;             // output running, wrong state, plug-in held
inline constexpr uint32_t PD_ERROR_NOT_HOLDER = 0x90000004;       // abort on a device not holding its plug-in
inline constexpr uint32_t PD_ERROR_SELECT = 0x90000005;           // the plug-in refused the selection (17)
inline constexpr uint32_t PD_ERROR_NO_DEVICE_TYPE = 0x90000006;   // no device type of that name
inline constexpr uint32_t PD_ERROR_NO_PLUGIN = 0x90000007;        // no harness, or the plug-in is not loaded
inline constexpr uint32_t PD_ERROR_NO_DEVICE = 0x90000008;        // no such device in the database
inline constexpr uint32_t PD_ERROR_PLUGIN_HELD = 0x90000009;      // another device holds the plug-in
inline constexpr uint32_t PD_ERROR_NO_JOB = 0x9000000A;           // output before the job was started
inline constexpr uint32_t PD_ERROR_JOB_STARTED = 0x9000000B;      // job start in a state other than created
inline constexpr uint32_t PD_ERROR_NO_CASSETTE = 0x90000010;      // the setup's cassette is in no slot
inline constexpr uint32_t PD_ERROR_DISABLED = 0x90000012;         // the device is disabled
inline constexpr uint32_t PD_ERROR_NOT_ENOUGH_MEDIA = 0x90000013;  // the cassette cannot hold the page

// Status codes the device gives the plug-in's imaging status when the page's source
// (its page file) fails: class 3, so that the page is not taken for imaged.
inline constexpr uint16_t PD_STATUS_SOURCE_INVALID_DATA = 0x30A0;  // "Invalid Data"
inline constexpr uint16_t PD_STATUS_SOURCE_FAILURE = 0x3060;       // "Data Failure"

// The budget and band limit of a device without configuration.
inline constexpr uint64_t PD_DEFAULT_BUFFER_BYTES = 0x400000;
inline constexpr uint64_t PD_DEFAULT_BAND_BYTES = 512u << 10;

// The bands of one page as the device sizes them.
struct CABandSize {
    int count = 0;         // bands in the ring, at least 2
    int bytes = 0;         // of one band, a multiple of the system page size
    int linesPerBand = 0;  // at least 1
};

class CAPluginDevice : public CAPageImageSink {
public:
    enum PDstate : int {
        PD_CLOSED = 0,
        PD_CREATED = 1,
        PD_JOB_STARTED = 2,
        PD_PAGE_OUTPUT = 3,
        PD_ENDING_JOB = 4,
    };

    CAPluginDevice();
    // Close, then the private database goes.
    ~CAPluginDevice() override;

    // Band sizing: a band of whole source bands (as many as fit the band limit, at least
    // one) or, for a source without bands of its own, as many lines as fit the limit (at
    // least one); rounded up to the system page size; as many bands as the budget holds,
    // at least 2. 0 for a page without a line width or with bands too large to address.
    static int ComputeBandSize(CAPageImage& source, uint64_t budget, uint64_t bandLimit, CABandSize& size);

    // Creation.
    int Create(CAPlugin* plugin, const char* deviceType, const CAPluginParams* params, const char* address);
    int Create(CAPluginHarness* harness, const char* pluginName, const char* deviceType, const CAPluginParams* params,
               const char* address);
    // Takes a private copy of the device's configuration; sends the select notice.
    int Create(CAPluginConfigDB* configDB, const char* deviceName, const char* secondName);

    // Job and page.
    int StartJob(int jobNumber, const char* hostJobId, const char* jobName, const char* setupName);
    int StartOutput(CAPageImage* page, const char* setupName, int setupNumber, int defer);
    int StartOutput(CAPageImage* page, int setupNumber, int defer);
    // Slot 24: starts a page whose setup StartOutput chose (directly, or later when it
    // deferred the start).
    virtual int StartPage(CAPageImage* page, int flag);
    // Aborts the page and waits for its end. Hurried (or a second abort of the page), the
    // plug-in gives its recorder only seconds to take the abort before it closes the device.
    int AbortPage(bool hurry = false);
    // Hurries the abort another thread makes of the page, without waiting for it: the
    // recorder gets only seconds more to take it, also when that abort has not reached the
    // page yet. Nothing once the page has ended.
    void HurryAbort();
    // With wait the end sequence runs on the calling thread; without, on a worker, and the
    // end-job notice follows from there.
    int EndJob(int abort, int wait);
    // Waits until idle, releases the plug-in (deselect notice) and lets its queues drain. A
    // page or end of job that does not end on its own within the close's time is aborted; a
    // page no source feeds any more, or an end of job waiting for its recorder, at once. 0 when the output has not ended even then: the
    // plug-in stays held, and the device must outlive its output thread.
    int Close();
    // What closes the device, as the lines of a close that aborts its output say it: "the
    // close" unless set.
    void SetCloseCause(std::string cause) { closeCause_ = std::move(cause); }

    // Header merge and media accounting.
    int SetPageSetup(CAPageImage* page, int compression, void* ignored, const char* setupName, int setupNumber);
    int MergePageHeader(CAImagerConfig* config, CAImagerSetup* setup, CAPageImage* page);
    void UpdateMedia(int aborted);
    void MapKRTDEVflags();
    void NotifyLog(uint32_t stringId);

    void GetStatusMessage(std::string& text, uint32_t code);

    // Notification targets, forwarded to the plug-in's event dispatch.
    void SetLogNotify(platform::MessageTarget* window, uint32_t message, uint16_t id, intptr_t parameter);
    void SetLogNotify(platform::Event* event);
    void SetProgressNotify(platform::MessageTarget* window, uint32_t message, uint16_t id, intptr_t parameter);
    void SetProgressNotify(platform::Event* event);
    void SetErrorNotify(platform::MessageTarget* window, uint32_t message, uint16_t id, intptr_t parameter);
    void SetErrorNotify(platform::Event* event);
    void SetEndPageNotify(platform::MessageTarget* window, uint32_t message, uint16_t id, intptr_t parameter);
    void SetEndPageNotify(platform::Event* event);
    void SetEndJobNotify(platform::MessageTarget* window, uint32_t message, uint16_t id, intptr_t parameter);
    void SetEndJobNotify(platform::Event* event);
    void SetMessageNotify(platform::MessageTarget* window, uint32_t message, uint16_t id, intptr_t parameter);
    void SetMessageNotify(platform::Event* event);
    void SetMediaNotify(platform::MessageTarget* window, uint32_t message, uint16_t id, intptr_t parameter);
    void SetMediaNotify(platform::Event* event);

    int ValidateAddress(const char* text);
    // The plug-in's dialog of that kind for this device: a multi-device plug-in is told
    // the device first (failure PD_ERROR_SELECT); a plug-in that has no such dialog
    // leaves its own last error here.
    int GetDialog(int kind, CAPluginDialogDefn& defn);
    void SetDeviceName(const char* name) { deviceName_ = name ? name : ""; }
    // The plug-in's default settings for null.
    void SetParams(const CAPluginParams* params);

    int GetState() const { return state_.load(); }
    uint32_t GetLastError() const { return lastError_.load(); }
    CAPlugin* GetPlugin() const { return plugin_; }
    const plugin::deviceCapabilities& Capabilities() const { return capabilities_; }
    const plugin::deviceConfig& Config() const { return config_; }
    CAPageImage& GetPage() { return page_; }
    const CAPageImage& GetPage() const { return page_; }
    int IsActive() const;
    // Through the plug-in, a copy; nothing when unbound.
    std::optional<ImagingProgress> GetProgress() const;
    std::optional<std::string> GetLogMessage();
    uint16_t GetImagingStatus() const;
    std::optional<MediaEvent> GetMediaEvent();

    const std::string& GetDeviceName() const { return deviceName_; }
    const std::string& GetDeviceAddress() const { return address_; }
    const std::string& GetHostJobId() const { return hostJobId_; }
    const CAPluginParams& GetParams() const { return params_; }
    // The device's private configuration and what the last page chose in it.
    CAImagerConfig* DeviceConfig() const { return deviceConfig_; }
    CAImagerSetup* CurrentSetup() const { return setup_; }
    CACassette* CurrentCassette() const { return cassette_; }
    int SetupNumber() const { return setupNumber_; }
    float MediaUsed() const { return mediaUsed_; }

    // Sink hooks.
    int StartImageSink(int pageLines, int startThread) override;
    long OnWriteData(void* band, int lines, int ringFull, int value) override;
    long OnIdle(int ringFull) override;
    int OnEndOfData(int ringFull, int aborted, long& bands) override;
    void OnEndPage(int aborted) override;

private:
    // The base form would skip the page set-up; the device's own form replaces it.
    using CAPageImageSink::StartPage;

    int Bind(CAPlugin* plugin, const char* deviceType, const CAPluginParams* params, const char* address);
    int Fail(uint32_t code);
    int BandSize(CAPageImage& page, CABandSize& size);
    // The end sequence: selectors 10, idle while busy, 11, then state 1 and the notice.
    void EndSequence();
    // Waits until the output is idle: false when `limit` passed first or, with `stuckEnds`,
    // a page no source feeds any more, an end of job waiting for its recorder, or an end of
    // job still running once the process was asked to end was seen.
    bool WaitUntilIdle(std::chrono::steady_clock::duration limit, bool stuckEnds);
    // The job's end runs while the process was asked to end: the close does not wait it out.
    bool EndsJobAsProcessEnds();
    // Cut counters as they were before the page was counted, for a page that then fails
    // to start.
    void RememberCutCounters();
    void RollBackCutCounters();
    MediaEvent MakeMediaEvent(int32_t kind) const;
    void SendMediaEvent(const MediaEvent& event);
    // The page's source failed: the error becomes the device's, and the plug-in's imaging
    // status and an error notice tell the owner the page was not imaged.
    void ReportSourceError(uint32_t error);

    mutable platform::CriticalSection lock_;
    std::atomic<int> state_{PD_CLOSED};
    int defer_ = 0;
    std::string deviceName_;
    std::string closeCause_ = "the close";
    std::string secondName_;
    std::unique_ptr<CAPluginConfigDB> configDB_;
    CAImagerConfig* deviceConfig_ = nullptr;
    CAImagerSetup* setup_ = nullptr;
    CACassette* cassette_ = nullptr;
    int setupNumber_ = -1;
    CAPlugin* plugin_ = nullptr;
    std::string deviceType_;
    plugin::deviceCapabilities capabilities_{};
    plugin::deviceConfig config_{};
    std::string address_;
    CAPluginParams params_;
    std::atomic<uint32_t> lastError_{0};
    int jobNumber_ = 0;
    std::string hostJobId_;
    std::string jobName_;
    CAPageImage page_;
    float mediaUsed_ = 0;

    uint64_t bufferBytes_ = PD_DEFAULT_BUFFER_BYTES;
    std::vector<void*> bandTable_;
    int endAbort_ = 0;
    std::unique_ptr<platform::Event> endEvent_;
    // The end of job has an error standing: it waits for its recorder rather than works.
    std::atomic<bool> endWaits_{false};
    bool cutCountersSaved_ = false;
    float savedFeedSinceCut_ = 0;
    uint32_t savedPagesSinceCut_ = 0;
};

}  // namespace vq::harness
