#include "harness/plugin_event_dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/message_target.h"
#include "platform/sync.h"

namespace vq::harness {
namespace {

using platform::Message;
using platform::MessageTarget;
using platform::ThreadMessageLoop;

// Records every call; counts references like the status-agent monitor does.
class RecordingMonitor : public CAPluginMonitor {
public:
    std::vector<std::string> calls;
    long refs = 0;
    platform::Event* watched = nullptr;
    bool watchedWasSet = false;

    long OnSelect(const char* a, const char* b, const char* c) override
    {
        calls.push_back(std::string("select ") + a + "," + b + "," + c);
        return 0;
    }
    long OnStartPage(const char* job, const char* host, unsigned long page, const char* colour) override
    {
        calls.push_back(std::string("start ") + job + "," + (host ? host : "(null)") + "," + std::to_string(page) +
                        "," + colour);
        return 0;
    }
    long OnError(uint16_t code, const char* text) override
    {
        calls.push_back("error " + std::to_string(code) + "," + text);
        return 0;
    }
    long OnProgress(const ImagingProgress* progress) override
    {
        calls.push_back("progress " + std::to_string(progress->linesImaged));
        return 0;
    }
    long OnMediaEvent(const MediaEvent* event) override
    {
        calls.push_back("media " + std::to_string(event->event));
        return 0;
    }
    long OnLogMessage(const char* text) override
    {
        calls.push_back(std::string("log ") + text);
        return 0;
    }
    long OnUIMessage(const char* text, int style) override
    {
        calls.push_back(std::string("ui ") + text + "," + std::to_string(style));
        return 0;
    }
    long OnEndPage(uint16_t status) override
    {
        if (watched)
            watchedWasSet = watched->is_set();
        calls.push_back("endpage " + std::to_string(status));
        return 0;
    }
    long OnEndJob(uint16_t status) override
    {
        calls.push_back("endjob " + std::to_string(status));
        return 0;
    }
    long OnDeselect() override
    {
        calls.push_back("deselect");
        return 0;
    }
    long AddRef() override { return ++refs; }
    long Release() override { return --refs; }
};

// A window on the test thread that keeps what it receives.
struct Window {
    ThreadMessageLoop loop;
    std::vector<Message> received;
    MessageTarget target{loop, [this](Message& m) {
                             received.push_back(std::move(m));
                             return intptr_t{0};
                         }};
};

TEST(PluginEventDispatch, LogTextIsQueuedOnlyOnceATargetIsSet)
{
    CAPluginEventDispatch dispatch;
    RecordingMonitor monitor;
    dispatch.RegisterMonitor(&monitor);

    dispatch.NotifyLogMessage("first");
    EXPECT_FALSE(dispatch.GetLogMessage().has_value());

    platform::Event event(true, false);
    dispatch.SetLogNotify(&event);
    dispatch.NotifyLogMessage("second");
    EXPECT_TRUE(event.is_set());
    EXPECT_EQ(dispatch.GetLogMessage().value_or(""), "second");
    EXPECT_FALSE(dispatch.GetLogMessage().has_value());
    EXPECT_EQ(monitor.calls, (std::vector<std::string>{"log first", "log second"}));
    dispatch.UnregisterMonitor(&monitor);
}

TEST(PluginEventDispatch, EventFormOfTheMessageTargetEnablesItsQueue)
{
    CAPluginEventDispatch dispatch;
    std::string text;
    int style = 7;
    EXPECT_EQ(dispatch.GetUIMessage(text, style), 0);
    EXPECT_EQ(style, 0);

    dispatch.NotifyUIMessage("dropped", 2);
    platform::Event event(false, false);
    dispatch.SetMessageNotify(&event);
    dispatch.NotifyUIMessage("kept", 2);
    EXPECT_TRUE(event.is_set());
    style = 7;
    EXPECT_EQ(dispatch.GetUIMessage(text, style), 1);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(style, 0);  // the queue keeps only the text
    EXPECT_EQ(dispatch.GetUIMessage(text, style), 0);
}

TEST(PluginEventDispatch, WindowTargetCarriesStatusOrItsOwnParameter)
{
    Window window;
    CAPluginEventDispatch dispatch;
    dispatch.SetEndPageNotify(&window.target, platform::WM_USER + 5, 0x21, 0);
    dispatch.SetEndJobNotify(&window.target, platform::WM_USER + 6, 0x22, 4711);
    dispatch.NotifyEndPage(0x3011);
    dispatch.NotifyEndJob(0x0002);
    window.loop.pump();

    ASSERT_EQ(window.received.size(), 2u);
    EXPECT_EQ(window.received[0].id, platform::WM_USER + 5);
    EXPECT_EQ(window.received[0].wparam, 0x21u);  // code 0 << 16 | id
    EXPECT_EQ(window.received[0].lparam, 0x3011);
    EXPECT_EQ(window.received[1].wparam, 0x22u);
    EXPECT_EQ(window.received[1].lparam, 4711);
}

TEST(PluginEventDispatch, ProgressIsPostedAsAnOwnedCopy)
{
    Window window;
    CAPluginEventDispatch dispatch;
    dispatch.SetProgressNotify(&window.target, platform::WM_USER + 7, 3, 0);
    ImagingProgress progress{};
    progress.linesImaged = 100;
    dispatch.NotifyProgress(progress);
    progress.linesImaged = 200;  // the output thread goes on rewriting its record
    dispatch.NotifyProgress(progress);
    std::memset(&progress, 0xEE, sizeof progress);
    window.loop.pump();

    ASSERT_EQ(window.received.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto* copy = window.received[i].record_as<ImagingProgress>();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->linesImaged, 100 * static_cast<int>(i + 1));
        EXPECT_EQ(reinterpret_cast<const ImagingProgress*>(window.received[i].lparam), copy);
    }
}

TEST(PluginEventDispatch, ErrorTextIsPostedAsAnOwnedCopy)
{
    Window window;
    CAPluginEventDispatch dispatch;
    RecordingMonitor monitor;
    dispatch.RegisterMonitor(&monitor);
    dispatch.SetErrorNotify(&window.target, platform::WM_USER + 8, 9, 0);
    {
        std::string text = "Offline";
        dispatch.NotifyError(0x3011, text.c_str());
        text.assign(100, 'x');
    }
    window.loop.pump();
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].wparam, (uintptr_t{0x3011} << 16) | 9);
    EXPECT_STREQ(reinterpret_cast<const char*>(window.received[0].lparam), "Offline");
    ASSERT_NE(window.received[0].record_as<std::string>(), nullptr);
    EXPECT_EQ(*window.received[0].record_as<std::string>(), "Offline");
    EXPECT_EQ(monitor.calls, (std::vector<std::string>{"error 12305,Offline"}));
    dispatch.UnregisterMonitor(&monitor);
}

TEST(PluginEventDispatch, MediaEventsAreCopiedIntoTheirQueue)
{
    Window window;
    CAPluginEventDispatch dispatch;
    MediaEvent event{};
    event.recordKind = 1;
    event.event = MEDIA_EVENT_PAGE_ENDED;
    std::strcpy(event.cassetteName, "Film 1");
    dispatch.NotifyMediaEvent(event);  // no target: not kept
    EXPECT_FALSE(dispatch.GetMediaEvent().has_value());

    dispatch.SetMediaNotify(&window.target, platform::WM_USER + 9, 1, 0);
    dispatch.NotifyMediaEvent(event);
    event.event = MEDIA_EVENT_PAGE_ABORTED;
    window.loop.pump();
    ASSERT_EQ(window.received.size(), 1u);
    EXPECT_EQ(window.received[0].lparam, reinterpret_cast<intptr_t>(&dispatch.MediaEventsQueue));
    const auto kept = dispatch.GetMediaEvent();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->event, MEDIA_EVENT_PAGE_ENDED);
    EXPECT_STREQ(kept->cassetteName, "Film 1");
}

// Nobody takes the events of a device open for days: the queue keeps the latest only.
TEST(PluginEventDispatch, MediaEventsNobodyTakesAreDroppedOldestFirst)
{
    Window window;
    CAPluginEventDispatch dispatch;
    dispatch.SetMediaNotify(&window.target, platform::WM_USER + 9, 1, 0);
    MediaEvent event{};
    event.event = MEDIA_EVENT_TAKEN;
    const int32_t posted = static_cast<int32_t>(MEDIA_EVENT_QUEUE_DEPTH) + 40;
    for (int32_t i = 0; i < posted; ++i) {
        event.mediaUsed = static_cast<float>(i);
        dispatch.NotifyMediaEvent(event);
    }
    EXPECT_EQ(dispatch.MediaEventsQueue.Count(), MEDIA_EVENT_QUEUE_DEPTH);
    for (int32_t i = posted - static_cast<int32_t>(MEDIA_EVENT_QUEUE_DEPTH); i < posted; ++i) {
        const auto kept = dispatch.GetMediaEvent();
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->mediaUsed, static_cast<float>(i));
    }
    EXPECT_FALSE(dispatch.GetMediaEvent().has_value());
}

TEST(PluginEventDispatch, WindowTargetWithoutMessageKeepsNothing)
{
    Window window;
    CAPluginNotify notify;
    notify.Create(&window.target, 0, 1, 0);
    CALogMessageQueue queue;
    queue.Enable(true);
    EXPECT_EQ(notify.Notify(0, queue, "text"), 0);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(notify.Notify(0, 5), 0);

    CAPluginNotify none;
    EXPECT_EQ(none.Notify(0, 5), 1);
    EXPECT_EQ(none.Notify(0, queue, "text"), 0);
}

TEST(PluginEventDispatch, MonitorsAreCountedOnceAndCalledBeforeTheTarget)
{
    RecordingMonitor first;
    RecordingMonitor second;
    platform::Event endPage(true, false);
    {
        CAPluginEventDispatch dispatch;
        dispatch.RegisterMonitor(&first);
        dispatch.RegisterMonitor(&second);
        dispatch.RegisterMonitor(&first);
        EXPECT_EQ(first.refs, 1);
        EXPECT_EQ(dispatch.Monitors().size(), 2u);

        RecordingMonitor stranger;
        dispatch.UnregisterMonitor(&stranger);
        EXPECT_EQ(stranger.refs, 0);

        dispatch.SetEndPageNotify(&endPage);
        first.watched = &endPage;
        dispatch.NotifySelect("dev", "second", "type");
        dispatch.NotifyStartPage("job", nullptr, 3, "Black");
        dispatch.NotifyEndPage(0);
        EXPECT_FALSE(first.watchedWasSet);
        EXPECT_TRUE(endPage.is_set());
        dispatch.NotifyEndJob(1);
        dispatch.NotifyDeselect();
        EXPECT_EQ(first.calls, (std::vector<std::string>{"select dev,second,type", "start job,(null),3,Black",
                                                         "endpage 0", "endjob 1", "deselect"}));
        EXPECT_EQ(second.calls, first.calls);
    }
    // Destroying the dispatch releases every monitor.
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(second.refs, 0);
}

TEST(PluginEventDispatch, ALogLineLosesThePluginsMarkAtTheStartOfEachLine)
{
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"%$Error: Primesetter not ready\r\n", "Error: Primesetter not ready\r\n"},
        {"%$first\r\n%$second\r\n", "first\r\nsecond\r\n"},
        {"no mark", "no mark"},
        // Only a line's first two characters can be the mark.
        {"100%$ done\n%$%$twice", "100%$ done\n%$twice"},
        {"%$", ""},
        {"%", "%"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PluginLogLine(c.text), c.line) << c.text;
}

}  // namespace
}  // namespace vq::harness
