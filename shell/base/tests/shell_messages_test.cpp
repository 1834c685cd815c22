/*
 * Checks the shell's message numbers and the helpers that pass requests, notices and texts between
 * its parts. A request is offered to a chain of receivers during the call itself. A notice is
 * posted instead and handled when the loop is pumped, so it must carry its own copy of the data.
 */
#include "shell/base/shell_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vq::shell {
namespace {

TEST(ShellMessages, NumbersOfTheTwoRanges)
{
    EXPECT_EQ(WM_DEVICE_COMMAND, 1029u);
    EXPECT_EQ(WM_CONFIG_SERVER_STATE, 1042u);
    EXPECT_EQ(WM_RIP_DEVICE_NOTIFY, 1038u);
    EXPECT_EQ(WM_CONNECT_PROGRESS_TEXT, 1124u);
    EXPECT_EQ(WM_RIPSTATUS_JOB_END, 1143u);
    // Four numbers serve the progress dialog and the status window alike.
    EXPECT_EQ(WM_PROGRESS_SETPOS, WM_RIPSTATUS_RESET);
    EXPECT_EQ(WM_PROGRESS_SHOWCANCEL, WM_RIPSTATUS_INPUT_NAME);
    EXPECT_EQ(LowHalf(MakeWParam(ID_SEND_ABORT, 1)), 32769u);
    EXPECT_EQ(HighHalf(MakeWParam(DEVCMD_CLEAR_JOB, 0xFFFF)), 0xFFFFu);
}

TEST(ShellMessages, ARequestGoesToTheFirstReceiverThatTakesIt)
{
    std::vector<std::string> asked;
    // Name and answer are captured by value because the receiver outlives this call; the log is
    // shared by reference.
    auto receiver = [&](const char* name, bool takes) {
        return RequestReceiver([&asked, name, takes](uint32_t, uintptr_t, intptr_t) {
            asked.push_back(name);
            return takes;
        });
    };
    const RequestReceiver chain[] = {receiver("frame", false), receiver("monitor", true), receiver("engine", true)};
    // 0 means some receiver took the request. The engine would take it too but is not asked, so
    // the order of the chain decides.
    EXPECT_EQ(OfferRequest(WM_SHELL_REQUEST, REQ_QUEUE_IDENT, 0, chain), 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"frame", "monitor"}));

    asked.clear();
    // An empty receiver is passed over without ending the search, and -1 reports that nobody took
    // the request.
    const RequestReceiver nobody[] = {receiver("frame", false), RequestReceiver(), receiver("engine", false)};
    EXPECT_EQ(OfferRequest(WM_SHELL_REQUEST, 999, 0, nobody), -1);
    EXPECT_EQ(asked, (std::vector<std::string>{"frame", "engine"}));
}

TEST(ShellMessages, APostedNoticeOwnsItsRecordAfterTheSenderIsGone)
{
    platform::ThreadMessageLoop loop;
    ProgressRecord seen;
    HandlerId from = 0;
    platform::MessageTarget frame(loop, [&](platform::Message& m) {
        if (auto* progress = m.record_as<ProgressRecord>())
            seen = *progress;
        from = static_cast<HandlerId>(m.lparam);
        return intptr_t(0);
    });
    HandlerId sender = 0;
    {
        // A device that posts and is deleted before the frame looks.
        struct Device {
            HandlerId id = NewHandlerId();
            ProgressRecord progress{10, 20, 3};
        };
        auto device = std::make_unique<Device>();
        sender = device->id;
        frame.post(WM_DEVICE_NOTIFY, NOTIFY_PROGRESS, static_cast<intptr_t>(device->id),
                   platform::make_record<ProgressRecord>(device->progress));
        // Changed after posting: the frame must still see 10, the value copied when the record was
        // made.
        device->progress.done = 999;
    }
    loop.pump();
    EXPECT_EQ(seen.done, 10);
    EXPECT_EQ(seen.total, 20);
    EXPECT_EQ(seen.value, 3);
    EXPECT_EQ(from, sender);
    EXPECT_NE(NewHandlerId(), sender);
}

TEST(ShellMessages, RecordTextsAreCutAndTerminated)
{
    char field[8];
    std::memset(field, 'x', sizeof field);
    // Eight bytes hold seven characters and the NUL, so "789" is cut off.
    CopyRecordText(field, "0123456789");
    EXPECT_STREQ(field, "0123456");
    CopyRecordText(field, "");
    EXPECT_STREQ(field, "");
}

}  // namespace
}  // namespace vq::shell
