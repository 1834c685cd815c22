// Everything a plug-in reports leaves the harness here: log and user-interface texts,
// progress, errors, media events, end of page and job, selection and release. Two
// kinds of receivers sit side by side: registered monitors, called directly on the
// thread that runs the plug-in call, and one notification target per notice kind,
// which posts a window message or sets an event so that a window-side owner can
// collect the data from queues at its own pace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_target.h"
#include "platform/sync.h"

namespace vq::harness {

// The progress of the current page of one plug-in.
struct ImagingProgress {
    uint32_t bytesImaged;           // DataWidth / 8 * lines imaged
    uint32_t totalBytes;            // DataWidth / 8 * ImageHeight
    int32_t elapsedSeconds;         // since the page started
    int32_t always1;
    int32_t linesDelivered;
    int32_t linesImaged;
    int32_t imageWidth;
    int32_t imageHeight;
    uint32_t deviceFlags;           // of the device type
    int32_t topMargin;
    int32_t bottomMargin;
    int32_t leftMargin;
    int32_t rightMargin;
    int32_t mediaWidth;
    int32_t mediaHeight;
    int16_t errorIcon;              // icon number of the last error
    char errorText[64];             // text of the last error, terminated
    uint8_t padding126[2];
};
static_assert(offsetof(ImagingProgress, deviceFlags) == 32);
static_assert(offsetof(ImagingProgress, mediaHeight) == 56);
static_assert(offsetof(ImagingProgress, errorIcon) == 60);
static_assert(offsetof(ImagingProgress, errorText) == 62);
static_assert(sizeof(ImagingProgress) == 128);

// A media event of the plug-in device (copied whole).
struct MediaEvent {
    int32_t recordKind;             // 1
    int32_t event;                  // 1 media taken, 2 not enough media, 3 page ended, 4 page aborted
    char deviceName[64];
    char cassetteName[32];
    char slotName[16];
    float mediaUsed;
    int32_t clearTakeup;
    int32_t mediaLow;
};
static_assert(offsetof(MediaEvent, deviceName) == 8);
static_assert(offsetof(MediaEvent, cassetteName) == 72);
static_assert(offsetof(MediaEvent, slotName) == 104);
static_assert(offsetof(MediaEvent, mediaUsed) == 120);
static_assert(offsetof(MediaEvent, mediaLow) == 128);
static_assert(sizeof(MediaEvent) == 132);

inline constexpr int32_t MEDIA_EVENT_TAKEN = 1;
inline constexpr int32_t MEDIA_EVENT_NOT_ENOUGH = 2;
inline constexpr int32_t MEDIA_EVENT_PAGE_ENDED = 3;
inline constexpr int32_t MEDIA_EVENT_PAGE_ABORTED = 4;

// The receiver interface; implementations count their references.
class CAPluginMonitor {
public:
    CAPluginMonitor() = default;
    CAPluginMonitor(const CAPluginMonitor&) {}
    CAPluginMonitor& operator=(const CAPluginMonitor&) { return *this; }

    virtual long OnSelect(const char* deviceName, const char* secondName, const char* deviceType) = 0;
    virtual long OnStartPage(const char* jobName, const char* hostJobId, unsigned long pageNumber,
                             const char* colorName) = 0;
    virtual long OnError(uint16_t code, const char* text) = 0;
    virtual long OnProgress(const ImagingProgress* progress) = 0;
    virtual long OnMediaEvent(const MediaEvent* event) = 0;
    virtual long OnLogMessage(const char* text) = 0;
    virtual long OnUIMessage(const char* text, int style) = 0;
    virtual long OnEndPage(uint16_t status) = 0;
    // The device took the page's last line and ended the page without an error: called on
    // the output thread before the page is closed towards the plug-in, so that a receiver
    // can record the page imaged before anything else can end the process.
    virtual long OnPageImaged() { return 0; }
    virtual long OnEndJob(uint16_t status) = 0;
    virtual long OnDeselect() = 0;
    virtual long AddRef() = 0;
    virtual long Release() = 0;

protected:
    virtual ~CAPluginMonitor() = default;
};

using CAMonitorList = std::vector<CAPluginMonitor*>;

// A queue of items handed from the plug-in's thread to the window thread; with a depth,
// the oldest items nobody took are dropped past it.
template <class T>
class CAEventQueue {
public:
    explicit CAEventQueue(size_t depth = 0) : depth_(depth) {}
    ~CAEventQueue() { Flush(); }

    // 0 (the item dropped) when the queue is not enabled; else appended, 1.
    int Post(T item)
    {
        std::lock_guard lock(lock_);
        if (!enabled_)
            return 0;
        if (depth_ != 0 && items_.size() >= depth_)
            items_.pop_front();
        items_.push_back(std::move(item));
        return 1;
    }
    size_t Count() const
    {
        std::lock_guard lock(lock_);
        return items_.size();
    }
    // The oldest item, removed; nothing when empty.
    std::optional<T> Get()
    {
        std::lock_guard lock(lock_);
        if (items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    void Flush()
    {
        std::lock_guard lock(lock_);
        items_.clear();
    }
    void Enable(bool enabled)
    {
        std::lock_guard lock(lock_);
        enabled_ = enabled;
    }
    bool IsEnabled() const
    {
        std::lock_guard lock(lock_);
        return enabled_;
    }
    bool IsEmpty() const
    {
        std::lock_guard lock(lock_);
        return items_.empty();
    }

private:
    mutable platform::CriticalSection lock_;
    std::deque<T> items_;
    bool enabled_ = false;
    size_t depth_;
};

class CALogMessageQueue : public CAEventQueue<std::string> {
public:
    int PostMessage(std::string text) { return Post(std::move(text)); }
    std::optional<std::string> GetMessage() { return Get(); }
};

// Media events are posted for every page and cassette change while nothing may ask for
// them: a device open for days keeps only the latest.
inline constexpr size_t MEDIA_EVENT_QUEUE_DEPTH = 256;

class CAMediaEventQueue : public CAEventQueue<MediaEvent> {
public:
    CAMediaEventQueue() : CAEventQueue<MediaEvent>(MEDIA_EVENT_QUEUE_DEPTH) {}
    int PostMediaEvent(const MediaEvent& event) { return Post(event); }
    std::optional<MediaEvent> GetMediaEvent() { return Get(); }
};

// One notification target: a window message or an event.
class CAPluginNotify {
public:
    enum Kind { NONE = 0, WINDOW = 1, EVENT = 2 };

    // Window form: posts `message` to `window` with wParam = (code << 16) | id and
    // lParam = `parameter`, or the notice's data when `parameter` is 0.
    void Create(platform::MessageTarget* window, uint32_t message, uint16_t id, intptr_t parameter);
    // Event form: sets the event.
    void Create(platform::Event* event);

    // Notifies; the window form posts `record` with the message, so that data the
    // notice points at stays valid until the message is handled. Returns 1; 0 when a
    // window target has no window or message.
    int Notify(uint32_t code, intptr_t data, std::unique_ptr<platform::MessageRecord> record = nullptr);
    // Queues the item and notifies with the queue's address, only when the target is a
    // window (with window and message) or an event; 0 when the item is not kept.
    int Notify(uint32_t code, CALogMessageQueue& queue, std::string text);
    int Notify(uint32_t code, CAMediaEventQueue& queue, const MediaEvent& event);

    Kind kind() const { return kind_; }

private:
    bool IsTarget() const;

    Kind kind_ = NONE;
    platform::MessageTarget* window_ = nullptr;
    uint32_t message_ = 0;
    uint16_t id_ = 0;
    intptr_t parameter_ = 0;
    platform::Event* event_ = nullptr;
};

// The record posted with a progress notice (lParam points at its value).
using ProgressRecord = platform::Record<ImagingProgress>;
// The record posted with an error notice: its text (lParam points at the text).
using ErrorTextRecord = platform::Record<std::string>;

class CAPluginEventDispatch {
public:
    CAPluginEventDispatch() = default;
    CAPluginEventDispatch(const CAPluginEventDispatch&) = delete;
    CAPluginEventDispatch& operator=(const CAPluginEventDispatch&) = delete;
    // Unregisters every monitor, then drops the queues.
    ~CAPluginEventDispatch();

    void NotifySelect(const char* deviceName, const char* secondName, const char* deviceType);
    void NotifyDeselect();
    void NotifyStartPage(const char* jobName, const char* hostJobId, unsigned long pageNumber,
                         const char* colorName);
    void NotifyLogMessage(const char* text);
    // The window target receives an owned copy of the record.
    void NotifyProgress(const ImagingProgress& progress);
    // The window target receives an owned copy of the text.
    void NotifyError(uint16_t code, const char* text);
    void NotifyUIMessage(const char* text, int style);
    void NotifyMediaEvent(const MediaEvent& event);
    void NotifyEndPage(uint16_t status);
    void NotifyPageImaged();
    void NotifyEndJob(uint16_t status);

    // Setting the log, message or media target enables its queue.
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

    std::optional<std::string> GetLogMessage() { return LogMessagesQueue.GetMessage(); }
    // 0 when the queue is empty; else the oldest text moves into `text`, 1. The style
    // out is always 0 (the queue keeps only the text).
    int GetUIMessage(std::string& text, int& style);
    std::optional<MediaEvent> GetMediaEvent() { return MediaEventsQueue.GetMediaEvent(); }

    // A monitor already registered is ignored; else appended and AddRef'd.
    void RegisterMonitor(CAPluginMonitor* monitor);
    // When registered: Release, then removed (the others keep their order).
    void UnregisterMonitor(CAPluginMonitor* monitor);
    const CAMonitorList& Monitors() const { return monitors_; }

    CALogMessageQueue LogMessagesQueue;
    CALogMessageQueue UIMessagesQueue;
    CAMediaEventQueue MediaEventsQueue;

private:
    CAPluginNotify unused_;  // constructed first, never notified
    CAPluginNotify log_;
    CAPluginNotify progress_;
    CAPluginNotify media_;
    CAPluginNotify error_;
    CAPluginNotify message_;
    CAPluginNotify endPage_;
    CAPluginNotify endJob_;
    CAMonitorList monitors_;
};

// A plug-in's log text as a log line: the plug-in framework starts each line it logs with
// the mark "%$", which is no part of what the operator reads.
std::string PluginLogLine(std::string_view text);

}  // namespace vq::harness
