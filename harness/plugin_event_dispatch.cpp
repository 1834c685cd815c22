/*
 * Passes each plug-in report to the registered monitors first, on the calling thread, and then,
 * for the kinds that have one, to a single notification target. Log texts, interface texts and
 * media events wait in queues whose address is the notice's data; progress and errors travel in a
 * record owned by the posted message; end of page and end of job send just their status. A queue
 * accepts items only once enabled, which setting its target does, so texts reported earlier reach
 * the monitors alone.
 */
#include "harness/plugin_event_dispatch.h"

#include <algorithm>

namespace vq::harness {

void CAPluginNotify::Create(platform::MessageTarget* window, uint32_t message, uint16_t id, intptr_t parameter)
{
    kind_ = WINDOW;
    window_ = window;
    message_ = message;
    id_ = id;
    parameter_ = parameter;
    // Each form clears the other's fields, so a target switched from an event to a window keeps no
    // trace of the event.
    event_ = nullptr;
}

void CAPluginNotify::Create(platform::Event* event)
{
    kind_ = EVENT;
    window_ = nullptr;
    message_ = 0;
    id_ = 0;
    parameter_ = 0;
    event_ = event;
}

bool CAPluginNotify::IsTarget() const
{
    // False for a target never set, which makes the queueing forms of Notify drop the item instead
    // of storing it for nobody.
    return (kind_ == WINDOW && window_ && message_) || (kind_ == EVENT && event_);
}

int CAPluginNotify::Notify(uint32_t code, intptr_t data, std::unique_ptr<platform::MessageRecord> record)
{
    switch (kind_) {
    case WINDOW: {
        if (!window_ || !message_)
            return 0;
        // Code 3 with id 7 gives 0x00030007; code bits above the low 16 are cut off.
        const uintptr_t wparam = (static_cast<uintptr_t>(code & 0xFFFF) << 16) | id_;
        // A nonzero parameter takes the place of the data, so the receiver then gets no queue
        // address or status in lParam. The record is posted either way.
        window_->post(message_, wparam, parameter_ ? parameter_ : data, std::move(record));
        return 1;
    }
    case EVENT:
        // An event carries neither code nor data, and a record passed along is destroyed when this
        // call returns; the woken side has to fetch what it needs from the queues.
        if (event_)
            event_->set();
        return 1;
    default:
        // Having no target set is not a failure.
        return 1;
    }
}

int CAPluginNotify::Notify(uint32_t code, CALogMessageQueue& queue, std::string text)
{
    // The item is queued before the notice goes out, since a receiver woken first could find the
    // queue empty.
    if (!IsTarget() || !queue.PostMessage(std::move(text)))
        return 0;
    Notify(code, reinterpret_cast<intptr_t>(&queue));
    return 1;
}

int CAPluginNotify::Notify(uint32_t code, CAMediaEventQueue& queue, const MediaEvent& event)
{
    if (!IsTarget() || !queue.PostMediaEvent(event))
        return 0;
    // The event also travels in the message: the receiver may handle it after the device
    // and its queue are gone.
    Notify(code, reinterpret_cast<intptr_t>(&queue), platform::make_record<MediaEvent>(event));
    return 1;
}

CAPluginEventDispatch::~CAPluginEventDispatch()
{
    // UnregisterMonitor erases the entry it is given, so each pass shortens the list and the loop
    // ends.
    while (!monitors_.empty())
        UnregisterMonitor(monitors_.front());
}

void CAPluginEventDispatch::NotifySelect(const char* deviceName, const char* secondName, const char* deviceType)
{
    // Walks a copy of the list, as the other notices do: a callback may register or unregister a
    // monitor, which would invalidate iterators into the original. A monitor added during the
    // round is first called in the next one.
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnSelect(deviceName, secondName, deviceType);
}

void CAPluginEventDispatch::NotifyDeselect()
{
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnDeselect();
}

void CAPluginEventDispatch::NotifyStartPage(const char* jobName, const char* hostJobId, unsigned long pageNumber,
                                            const char* colorName)
{
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnStartPage(jobName, hostJobId, pageNumber, colorName);
}

void CAPluginEventDispatch::NotifyLogMessage(const char* text)
{
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnLogMessage(text);
    // Monitors get a null text as it is, but a std::string cannot be built from null, so the queue
    // gets an empty one.
    log_.Notify(0, LogMessagesQueue, text ? text : "");
}

void CAPluginEventDispatch::NotifyProgress(const ImagingProgress& progress)
{
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnProgress(&progress);
    // The plug-in's record is rewritten while the message waits: post a copy.
    auto record = std::make_unique<ProgressRecord>(progress);
    // Taken before the move below, which leaves the local pointer null. Moving the unique_ptr does
    // not move the record, so the address stays good.
    const auto data = reinterpret_cast<intptr_t>(&record->value);
    progress_.Notify(0, data, std::move(record));
}

void CAPluginEventDispatch::NotifyError(uint16_t code, const char* text)
{
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnError(code, text);
    auto record = std::make_unique<ErrorTextRecord>(text ? text : "");
    // The string object stays in place inside the heap record, so even a short text stored within
    // the object itself keeps its address.
    const auto data = reinterpret_cast<intptr_t>(record->value.c_str());
    error_.Notify(code, data, std::move(record));
}

void CAPluginEventDispatch::NotifyUIMessage(const char* text, int style)
{
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnUIMessage(text, style);
    message_.Notify(0, UIMessagesQueue, text ? text : "");
}

void CAPluginEventDispatch::NotifyMediaEvent(const MediaEvent& event)
{
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnMediaEvent(&event);
    media_.Notify(0, MediaEventsQueue, event);
}

void CAPluginEventDispatch::NotifyEndPage(uint16_t status)
{
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnEndPage(status);
    // The status goes as data with code 0, so a window reads it from lParam, unless the target was
    // set with a nonzero parameter.
    endPage_.Notify(0, status);
}

void CAPluginEventDispatch::NotifyPageImaged()
{
    // Goes to monitors only; no notification target exists for this notice.
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnPageImaged();
}

void CAPluginEventDispatch::NotifyEndJob(uint16_t status)
{
    for (auto* monitor : CAMonitorList(monitors_))
        monitor->OnEndJob(status);
    endJob_.Notify(0, status);
}

void CAPluginEventDispatch::SetLogNotify(platform::MessageTarget* window, uint32_t message, uint16_t id,
                                         intptr_t parameter)
{
    log_.Create(window, message, id, parameter);
    // Enabled even for a null window or a zero message, but nothing gathers then, as Notify
    // refuses such a target before it queues.
    LogMessagesQueue.Enable(true);
}

void CAPluginEventDispatch::SetLogNotify(platform::Event* event)
{
    log_.Create(event);
    LogMessagesQueue.Enable(true);
}

void CAPluginEventDispatch::SetProgressNotify(platform::MessageTarget* window, uint32_t message, uint16_t id,
                                              intptr_t parameter)
{
    // Progress has no queue to enable, since its data goes with the message itself.
    progress_.Create(window, message, id, parameter);
}

void CAPluginEventDispatch::SetProgressNotify(platform::Event* event)
{
    progress_.Create(event);
}

void CAPluginEventDispatch::SetErrorNotify(platform::MessageTarget* window, uint32_t message, uint16_t id,
                                           intptr_t parameter)
{
    error_.Create(window, message, id, parameter);
}

void CAPluginEventDispatch::SetErrorNotify(platform::Event* event)
{
    error_.Create(event);
}

void CAPluginEventDispatch::SetEndPageNotify(platform::MessageTarget* window, uint32_t message, uint16_t id,
                                             intptr_t parameter)
{
    endPage_.Create(window, message, id, parameter);
}

void CAPluginEventDispatch::SetEndPageNotify(platform::Event* event)
{
    endPage_.Create(event);
}

void CAPluginEventDispatch::SetEndJobNotify(platform::MessageTarget* window, uint32_t message, uint16_t id,
                                            intptr_t parameter)
{
    endJob_.Create(window, message, id, parameter);
}

void CAPluginEventDispatch::SetEndJobNotify(platform::Event* event)
{
    endJob_.Create(event);
}

void CAPluginEventDispatch::SetMessageNotify(platform::MessageTarget* window, uint32_t message, uint16_t id,
                                             intptr_t parameter)
{
    message_.Create(window, message, id, parameter);
    UIMessagesQueue.Enable(true);
}

void CAPluginEventDispatch::SetMessageNotify(platform::Event* event)
{
    message_.Create(event);
    UIMessagesQueue.Enable(true);
}

void CAPluginEventDispatch::SetMediaNotify(platform::MessageTarget* window, uint32_t message, uint16_t id,
                                           intptr_t parameter)
{
    media_.Create(window, message, id, parameter);
    MediaEventsQueue.Enable(true);
}

void CAPluginEventDispatch::SetMediaNotify(platform::Event* event)
{
    media_.Create(event);
    MediaEventsQueue.Enable(true);
}

int CAPluginEventDispatch::GetUIMessage(std::string& text, int& style)
{
    // Set before the queue is asked, so it is 0 even when there is no message; the text is then
    // left unchanged.
    style = 0;
    auto message = UIMessagesQueue.GetMessage();
    if (!message)
        return 0;
    text = std::move(*message);
    return 1;
}

void CAPluginEventDispatch::RegisterMonitor(CAPluginMonitor* monitor)
{
    // Ignoring a repeated registration keeps one list entry and one reference per monitor, matched
    // by the single Release on removal.
    if (!monitor || std::find(monitors_.begin(), monitors_.end(), monitor) != monitors_.end())
        return;
    monitors_.push_back(monitor);
    monitor->AddRef();
}

void CAPluginEventDispatch::UnregisterMonitor(CAPluginMonitor* monitor)
{
    auto it = std::find(monitors_.begin(), monitors_.end(), monitor);
    if (it == monitors_.end())
        return;
    // Erased before Release, so the list no longer holds the pointer when the monitor may be
    // deleted. An unknown monitor has returned above without a Release.
    monitors_.erase(it);
    monitor->Release();  // may delete the monitor
}

std::string PluginLogLine(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        // The mark is dropped only at the start of a line: "%$Size 5%$\n%$Done" becomes "Size
        // 5%$\nDone". The extra step leaves i on the '$', so lineStart turns false and a second
        // mark right behind the first is kept.
        if (lineStart && text.compare(i, 2, "%$") == 0)
            ++i;
        else
            line += text[i];
        lineStart = text[i] == '\n' || text[i] == '\r';
    }
    return line;
}

}  // namespace vq::harness
