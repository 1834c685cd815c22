// CAPlugin: one loaded plug-in module. It owns the module, the call block it shares
// with the plug-in, the plug-in's identity and the device types, settings template,
// default settings and raster formats the plug-in reports when it loads, the progress
// record and the event dispatch. Every call into the plug-in goes through _PLUGIN,
// which holds the plug-in lock for the call and for the drain of the plug-in's pending
// messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harness/page_image.h"
#include "harness/plugin_dictionary.h"
#include "harness/plugin_event_dispatch.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::harness {

class CAPluginDevice;
class CAPluginDialogDefn;

using CADeviceCapabilities = std::vector<plugin::deviceCapabilities>;
using CADeviceConfigs = std::vector<plugin::deviceConfig>;
using CADeviceGUIDs = std::vector<plugin::PluginGUID>;
using CARasterFormats = std::vector<plugin::rasterFormat>;

// End-of-data states of the call block.
enum EndState : int32_t {
    END_IDLE = 0,
    END_DATA_ENDING = 1,
    END_CLOSE_PAGE = 2,
    END_WAITING_ON_CLOSE = 3,
    END_PAGE_DELAY = 4,
    END_FINISHED = 5,
};

inline constexpr uint32_t DEFAULT_BAND_SIZE = 0x80000;
inline constexpr uint32_t INITIAL_DEVICE_FLAGS = 0x4220;
// Largest settings template or settings record taken from a plug-in.
inline constexpr uint32_t MAX_SETTINGS_BYTES = 16u << 20;

// The lock is the plug-in lock; it is recursive for the thread that holds it.
class CAPlugin : public platform::CriticalSection {
public:
    // The folder the plug-in is told it runs below.
    const std::string& GetBaseFolder() const { return baseFolder_; }
    CAPlugin();
    CAPlugin(const CAPlugin&) = delete;
    CAPlugin& operator=(const CAPlugin&) = delete;
    // A loaded module gets D_SHUTDOWN (when its entry point is known) and is unloaded.
    virtual ~CAPlugin();

    // Loads the module at `path` and asks it what it offers. 0 when it cannot be
    // loaded, lacks PLUGIN or refuses its identity (GetLastError says why).
    int Create(const std::filesystem::path& path, const char* baseFolder = nullptr);

    // Binds the plug-in to a device: 0 when another device holds it.
    int Open(CAPluginDevice* device);
    // Sends the deselect notice and unbinds; the page record and band table the device
    // lent the call block go with it.
    void Close();

    void RegisterMonitor(CAPluginMonitor* monitor) { dispatch_.RegisterMonitor(monitor); }
    void UnregisterMonitor(CAPluginMonitor* monitor) { dispatch_.UnregisterMonitor(monitor); }

    const std::string& GetName() const { return name_; }
    const std::string& GetDevName() const { return devName_; }
    uint32_t GetLastError() const { return lastError_; }
    uint32_t GetDefaultBandSize() const { return defaultBandSize_; }
    int IsMultipleDevice() const { return multipleDevice_; }
    int IsKRTDEV() const { return krtdev_; }
    // Whether its devices hang on a port of an interface card, directly or through a
    // multiplexer: the maker's own plug-ins, and the card modules, which name the
    // multiplexer in their settings.
    int HasInterfaceAddress() const { return krtdev_ || dictionary_.FindKey("/VovaMuxString") != nullptr; }
    bool IsLoaded() const { return module_ != nullptr; }
    bool HasParams() const { return params_.GetSize() > 0; }
    const CAPluginParams& GetParams() const { return params_; }
    const CAPluginDictionary& GetDictionary() const { return dictionary_; }
    int IsActive() const { return currentDevice_ != nullptr; }
    CAPluginDevice* CurrentDevice() const { return currentDevice_; }
    uint16_t GetImagingStatus() const { return imagingStatus_; }
    // A copy: the output thread rewrites the record while a page images.
    ImagingProgress GetProgress() const;
    const CADeviceCapabilities& Capabilities() const { return capabilities_; }
    const CADeviceConfigs& Configs() const { return configs_; }
    const CADeviceGUIDs& DeviceGUIDs() const { return deviceGUIDs_; }
    const CARasterFormats& RasterFormats() const { return rasterFormats_; }
    const plugin::PluginGUID& PluginGUID() const { return pluginGUID_; }
    CAPluginEventDispatch& Dispatch() { return dispatch_; }
    void SetEndPageDelay(int seconds) { endPageDelay_ = seconds; }
    int GetEndPageDelay() const { return endPageDelay_; }
    void SetBreakErrorHandlerFlag(int flag) { breakErrorHandler_ = flag; }
    int GetBreakErrorHandlerFlag() const { return breakErrorHandler_; }
    const plugin::PluginContext& GetContext() const { return context_; }

    std::optional<std::string> GetLogMessage() { return dispatch_.GetLogMessage(); }
    int GetUIMessage(std::string& text, int& style) { return dispatch_.GetUIMessage(text, style); }
    std::optional<MediaEvent> GetMediaEvent() { return dispatch_.GetMediaEvent(); }

    // Protocol operations.

    // The valid word the plug-in leaves (a single-device plug-in is not asked: 1).
    int ValidateAddress(const char* text);
    // The plug-in's choice of format for these settings (the preset when it does not
    // answer D_WHICH_RASTER_FORMAT); always 1.
    int WhichRasterFormat(plugin::rasterFormat& format, const void* settings);
    // `compression` when a raster format of the plug-in has the page's colour type (1
    // or 2), its four colour bits and that compression; else -1.
    int CheckFormat(const CAPageImage& page, int compression) const;
    // The records of the device type of that name (the first type for an empty name or
    // a single-device plug-in); 0 when none matches.
    int LookupDeviceType(const char* typeName, plugin::deviceCapabilities* capabilities,
                         plugin::deviceConfig* config) const;
    int16_t GetNextString(plugin::PluginStringQuery* query);
    // 1 when the plug-in has a dialog of that kind with at least one object.
    int HasDialog(int kind, const char* typeName, const char* text);
    // Fills `defn` with the plug-in's dialog of that kind: its template from the
    // plug-in's template table, the word selector 25 returns and the dialog objects.
    // 0 with the last error set (a system error when the template cannot be found, else
    // the plug-in's result) when the plug-in has no such dialog.
    int GetDialog(int kind, CAPluginDialogDefn& defn, const char* typeName, const char* text);
    int SelectDevice(const plugin::deviceCapabilities& capabilities, const plugin::deviceConfig& config,
                     const char* address);

    // Page: start, bands, end of data, end.
    int StartPage(CAPageImage& page, const plugin::deviceCapabilities& capabilities);
    void SetBands(void** bandTable, int bandCount, int ignored, int linesPerBand);
    // Bands to release, or -1 when the plug-in's error could not be waited out.
    long OnWriteData(void* band, int lines, int ringFull, int value);
    long OnIdle(int ringFull);
    // 1 when the page is finished; `bands` gets the bands to release (-1: abort).
    int OnEndOfData(int ringFull, int abort, long& bands);
    int IsBusy() const;
    void OnEndPage(int aborted);
    // An error the harness found in what it feeds the plug-in (the page's source), not
    // one the plug-in reported: it counts toward the imaging status as the plug-in's own
    // errors do and goes out as an error notice.
    void ReportError(uint16_t code, const char* text);

    // End of job.
    int OnOpenEndJob();
    int OnCloseEndJob(int flag);
    int EndJob(int flag);

    // The text of a status code: the plug-in's, else the harness's own table, else
    // "Error Code - %x".
    void GetStatusMessage(std::string& text, uint32_t code);

    int GetMenuOption(plugin::PluginMenuOptionQuery* query);
    int DoMenuOption(plugin::PluginMenuOption* option);

protected:
    // Clocks and sleeps, replaceable for tests.
    virtual std::time_t TimeNow() const;
    virtual uint32_t TickCount() const;
    virtual void SleepMs(uint32_t milliseconds);

    int16_t _PLUGIN(int16_t selector, void* param);
    // 1 to go on after the plug-in's error, 0 to give up.
    int ErrorHandler();
    // A warning the plug-in reported and cleared by itself in its call (a recorder it waited
    // for is ready, or took its command; not one D_CLEAR_ERROR cleared to try again): the
    // host hears it cleared (code 0), and it no longer stands as the page's or the job's
    // end's status.
    void TakeWarningCleared();

private:
    void Reset();
    void SetBaseFolder(const std::string& folder);
    bool Supports(int selector);
    void GetCapabilities();
    void GetParamTemplates();
    void GetRasterFormats();
    void DrainMessages();
    uint16_t ErrorCode() const { return static_cast<uint16_t>(context_.errorCode & 0xFFFF); }
    long ReleaseCount();
    void UpdateProgress();
    int PageDataWidth() const;
    const plugin::deviceCapabilities* DialogDeviceType(const char* typeName) const;
    // Selector 25 for the device type of that name (the first when none matches).
    int16_t QueryDialog(int kind, const char* typeName, const char* text, plugin::DialogDefnParams& query,
                        plugin::DeviceDescription& device, plugin::deviceCapabilities& capabilities,
                        plugin::deviceConfig& config);

    std::string name_;
    std::string devName_;
    std::unique_ptr<platform::Module> module_;
    uint32_t lastError_ = 0;
    uint16_t imagingStatus_ = 0;
    uint32_t defaultBandSize_ = DEFAULT_BAND_SIZE;
    int multipleDevice_ = 0;
    int krtdev_ = 0;
    plugin::PluginContext context_;
    CADeviceCapabilities capabilities_;
    CADeviceConfigs configs_;
    CADeviceGUIDs deviceGUIDs_;
    CARasterFormats rasterFormats_;
    CAPluginDictionary dictionary_;
    CAPluginParams params_;
    // Changed under the plug-in lock; the devices read it without, as a call into the
    // plug-in may hold that lock for long.
    std::atomic<CAPluginDevice*> currentDevice_{nullptr};
    std::time_t pageStartTime_ = 0;
    std::time_t pageEndTime_ = 0;
    int endPageDelay_ = 0;
    mutable std::mutex progressLock_;
    ImagingProgress progress_;
    CAPluginEventDispatch dispatch_;
    plugin::PluginGUID pluginGUID_;
    int breakErrorHandler_ = 0;
    std::string baseFolder_;
};

}  // namespace vq::harness
