/*
 * Checks the shell's command handler from the outside: which message and code reach which
 * operation, what is loaded from and stored in its registry section, and when a state change
 * notifies the window or remakes the status text. The routing test uses a subclass that records
 * its calls; the other tests drive a PlainHandler, partly through HandleMessage with a record's
 * address in lparam and partly by direct calls. Queued text is one shared channel: QueueMessage,
 * LogJobStatus and a failed OpenMappedFile feed the queue that GetNextMessage empties in order. A
 * test must therefore read its records back in the order in which it caused them.
 */
#include "shell/base/cmd_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <cstring>
#include <string>

#include "platform/system_info.h"
#include "shell/base/registry_settings.h"
#include "shell_common_fixture.h"

namespace vq::shell {
namespace {

using namespace std::chrono_literals;
using test::PlainHandler;
using test::RecordingWindow;

// The shared fixture supplies what these tests take from outside the handler: the settings store,
// BreakRegistry to make later writes fail, and a folder for files.
class CmdHandlerTest : public test::RegistryFixture {};

// Every operation the dispatcher can reach, recording its name, its flag and its
// argument, and answering 7 so that the dispatcher's result is seen to be its own.
class RecordingHandler : public PlainHandler {
public:
    using PlainHandler::PlainHandler;

    // Empty means that no operation has run since the routing test last cleared it.
    std::string op;
    // -1 stands for an operation that hands on no flag. The high words sent by the routing test
    // are 0, 1 and 0x8001, so none of them can be mistaken for it.
    int flag = -1;
    // The record's address kept as a number, so that it can be compared with lparam without being
    // followed.
    intptr_t argument = 0;

    // The pointer is converted and must not be followed: the routing test sends 0x1230 as lparam,
    // which is no real record. An override that read a field, or treated the text of ClearJob as a
    // string, would crash there.
    int Note(const char* name, const void* record, int f = -1)
    {
        op = name;
        argument = reinterpret_cast<intptr_t>(record);
        flag = f;
        return 7;
    }

    int DeviceCommand300(void* r) override { return Note("DeviceCommand300", r); }
    int DeviceCommand301(void* r) override { return Note("DeviceCommand301", r); }
    int DeviceCommand302(void* r) override { return Note("DeviceCommand302", r); }
    int DeviceCommand368(void* r) override { return Note("DeviceCommand368", r); }
    int DeviceCommand363(void* r) override { return Note("DeviceCommand363", r); }
    int OutputPage(OutputPageRecord* r) override { return Note("OutputPage", r); }
    // The operation has no record, so the noted argument is 0 and the routing test leaves code 369
    // out of its lparam comparison.
    int EndPage(int f) override { return Note("EndPage", nullptr, f); }
    int GetJobStatusEx(JobStatusRecord* r) override { return Note("GetJobStatusEx", r); }
    int GetNextMessage(NextMessageRecord* r) override { return Note("GetNextMessage", r); }
    int GetMediaFootage(MediaRecord* r) override { return Note("GetMediaFootage", r); }
    int GetImageProgress(ImageProgressRecord* r) override { return Note("GetImageProgress", r); }
    int GetOnlineStatus(OnlineStatusRecord* r) override { return Note("GetOnlineStatus", r); }
    int GetJobStatus(JobStatusRecord* r) override { return Note("GetJobStatus", r); }
    int GetError(ErrorRecord* r) override { return Note("GetError", r); }
    int Abort(AbortRecord* r) override { return Note("Abort", r); }
    int OnTimer() override { return Note("OnTimer", nullptr); }
    int ConfigureDevices() override { return Note("ConfigureDevices", nullptr); }
    int SetJob(const JobStartRecord* r) override { return Note("SetJob", r); }
    int DeviceCommand376(void* r) override { return Note("DeviceCommand376", r); }
    int ClearJob(int f, const char* t) override { return Note("ClearJob", t, f); }
    int AbortJob(int f, const char* t) override { return Note("AbortJob", t, f); }
    int OnEndJob() override { return Note("OnEndJob", nullptr); }
    int OnError() override { return Note("OnError", nullptr); }
    int SetOutputEnabled(int f, void* r) override { return Note("SetOutputEnabled", r, f); }
    int GetMenuOptions(void* r) override { return Note("GetMenuOptions", r); }
    // The item is a number and not an address. It goes through intptr_t so that it fits the same
    // field: an lparam of 5 arrives as item 5 and is noted as 5.
    int RunMenuCommand(int item) override { return Note("RunMenuCommand", reinterpret_cast<void*>(intptr_t(item))); }
};

// One expected route. The code is the low word of wparam; the high word is varied by the test and
// is not part of the row.
struct Route {
    uint32_t message;
    uint32_t code;
    const char* op;  // null: not taken
    // True where the high word of wparam must arrive as the operation's int.
    bool passesFlag;
};

// The same code means different things under different messages, so rows are also needed for pairs
// that are refused. Code 309 is GetNextMessage under WM_DEVICE_NOTIFY but is not taken under
// WM_DEVICE_COMMAND or WM_SHELL_REQUEST, and 305 is taken under WM_SHELL_REQUEST but not under
// WM_DEVICE_NOTIFY. Two codes, 338 and 32769, lead to the same Abort. A new route in the
// dispatcher needs its row here.
const Route kRoutes[] = {
    {platform::WM_TIMER, 1, "OnTimer", false},
    {platform::WM_TIMER, 77, "OnTimer", false},
    {WM_DEVICE_COMMAND, 300, "DeviceCommand300", false},
    {WM_DEVICE_COMMAND, 301, "DeviceCommand301", false},
    {WM_DEVICE_COMMAND, 302, "DeviceCommand302", false},
    {WM_DEVICE_COMMAND, 363, "DeviceCommand363", false},
    {WM_DEVICE_COMMAND, 368, "DeviceCommand368", false},
    {WM_DEVICE_COMMAND, 309, nullptr, false},
    {WM_DEVICE_NOTIFY, 309, "GetNextMessage", false},
    {WM_DEVICE_NOTIFY, 313, "GetJobStatusEx", false},
    {WM_DEVICE_NOTIFY, 314, "OutputPage", false},
    {WM_DEVICE_NOTIFY, 364, "ClearJob", true},
    {WM_DEVICE_NOTIFY, 369, "EndPage", true},
    {WM_DEVICE_NOTIFY, 370, "SetJob", false},
    {WM_DEVICE_NOTIFY, 371, "AbortJob", true},
    {WM_DEVICE_NOTIFY, 372, "SetOutputEnabled", true},
    {WM_DEVICE_NOTIFY, 376, "DeviceCommand376", false},
    {WM_DEVICE_NOTIFY, 380, "OnEndJob", false},
    {WM_DEVICE_NOTIFY, 381, "OnError", false},
    {WM_DEVICE_NOTIFY, 385, "GetMenuOptions", false},
    {WM_DEVICE_NOTIFY, 386, "RunMenuCommand", false},
    {WM_DEVICE_NOTIFY, 32773, "ConfigureDevices", false},
    {WM_DEVICE_NOTIFY, 300, nullptr, false},
    {WM_DEVICE_NOTIFY, 305, nullptr, false},
    {WM_DEVICE_NOTIFY, 316, nullptr, false},
    {WM_DEVICE_NOTIFY, 318, nullptr, false},
    {WM_DEVICE_NOTIFY, 373, nullptr, false},
    {WM_SHELL_REQUEST, 305, "GetJobStatus", false},
    {WM_SHELL_REQUEST, 306, "GetMediaFootage", false},
    {WM_SHELL_REQUEST, 310, "GetOnlineStatus", false},
    {WM_SHELL_REQUEST, 311, "GetImageProgress", false},
    {WM_SHELL_REQUEST, 338, "Abort", false},
    {WM_SHELL_REQUEST, 32769, "Abort", false},
    {WM_SHELL_REQUEST, 339, "GetError", false},
    {WM_SHELL_REQUEST, 309, nullptr, false},
    {WM_SHELL_REQUEST, 331, nullptr, false},
    {WM_OUTPUT_MONITOR_COMMAND, 306, nullptr, false},
    {WM_RIP_DEVICE_NOTIFY, 316, nullptr, false},
};

TEST_F(CmdHandlerTest, HandleMessageDispatchesExactlyTheTable)
{
    RecordingHandler handler(nullptr, "Engine", "");
    for (const Route& route : kRoutes) {
        // The route may not depend on the high word, so each row is sent with three of them.
        // 0x8001 has its top bit set: the flag must arrive as 32769, which fails if the half word
        // is taken as a signed number.
        for (uint32_t high : {0u, 1u, 0x8001u}) {
            SCOPED_TRACE(::testing::Message() << "message " << route.message << " code " << route.code << " high "
                                              << high);
            // Without the reset, a row that is not taken would still show the operation of the row
            // before it.
            handler.op.clear();
            handler.flag = -1;
            // Code 386 carries a menu item in lparam, so it gets a small number that survives the
            // conversion to int. The other rows get a value that is merely recognisable.
            const intptr_t lparam = route.code == 386 ? 5 : 0x1230;
            const intptr_t result = handler.HandleMessage(route.message, MakeWParam(route.code, high), lparam);
            // A refused pair must give 0 and reach no operation. The 7 of a taken route can't be
            // confused with this, so the result also shows that HandleMessage returns the
            // operation's own answer.
            if (!route.op) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(handler.op, "");
                continue;
            }
            EXPECT_EQ(result, 7);
            EXPECT_EQ(handler.op, route.op);
            if (route.passesFlag) {
                EXPECT_EQ(handler.flag, static_cast<int>(high));
            }
            // OnTimer, EndPage, OnEndJob, OnError and ConfigureDevices receive no argument and
            // note 0, so comparing them with lparam would fail. RunMenuCommand stays in the
            // comparison because its item is lparam itself.
            if (route.message != platform::WM_TIMER && route.code != 369 && route.code != 380 && route.code != 381 &&
                route.code != 32773) {
                EXPECT_EQ(handler.argument, lparam);
            }
        }
    }
}

TEST_F(CmdHandlerTest, ConstructionLoadsTheSectionWithItsDefaults)
{
    PlainHandler handler(nullptr, "Engine", "the engine");
    // A new handler has state 0 but has not yet made a text for it: the displayed state is -1 and
    // the text is "Unknown" until SetState runs.
    EXPECT_EQ(handler.GetStatusText(), "Unknown");
    EXPECT_EQ(handler.GetDisplayedState(), -1);
    EXPECT_EQ(handler.GetState(), 0u);
    EXPECT_EQ(handler.GetDebug(), 0u);
    // The defaults depend on the machine, so the expected values are built from its name. A
    // computer called "abc" gives the path \\abc\Pagebuff; without a name the path is empty and
    // not a share with a missing host.
    const std::string computer = platform::computer_name();
    EXPECT_EQ(handler.GetInterfaceName(), computer);
    EXPECT_EQ(handler.GetInterfaceDescription(), "");
    EXPECT_EQ(handler.GetPath(), computer.empty() ? "" : "\\\\" + computer + "\\Pagebuff");
    EXPECT_EQ(handler.GetMuxString(), "");
    EXPECT_EQ(handler.GetMaxWidth(), 0.0);

    // The values are stored before the second handler is made, because the section is loaded by
    // the constructor.
    ShellRegSetDWord("Engine", "Debug", 3);
    ShellRegSetString("Engine", "Name", "imager-a");
    ShellRegSetString("Engine", "Path", "/srv/pagebuff");
    // Sizes are stored as text. "40.250" loads as 40.25, while a text that is no number loads as
    // 0.0, the same value as a missing one.
    ShellRegSetString("Engine", "Max Width", "40.250");
    ShellRegSetString("Engine", "Max Depth", "nonsense");
    ShellRegSetString("Engine", "X Resolutions", "1200 2400");
    PlainHandler configured(nullptr, "Engine", "");
    EXPECT_EQ(configured.GetDebug(), 3u);
    EXPECT_EQ(configured.GetInterfaceName(), "imager-a");
    EXPECT_EQ(configured.GetPath(), "/srv/pagebuff");
    EXPECT_DOUBLE_EQ(configured.GetMaxWidth(), 40.25);
    EXPECT_EQ(configured.GetMaxDepth(), 0.0);
    EXPECT_EQ(configured.GetXResolutions(), "1200 2400");
}

TEST_F(CmdHandlerTest, SettingsAreWrittenWhenTheyDifferAndKeptOnlyWhenWritten)
{
    PlainHandler handler(nullptr, "Engine", "");
    const std::string name = handler.GetInterfaceName();
    const std::string path = handler.GetPath();
    // The defaults are handed back unchanged. The comparison is with the values in memory, so a
    // default that was never stored counts as equal and stays out of the registry.
    EXPECT_EQ(handler.SetInterfaceSettings(name, "", path, ""), 0);  // nothing differs
    std::string stored;
    EXPECT_EQ(ShellRegGetString("Engine", "Name", stored), 0);         // and nothing was written

    // The result is 1 as soon as something was written, but values are written singly: Description
    // and MUX String appear in the store while Name, which did not change, is still absent.
    EXPECT_EQ(handler.SetInterfaceSettings(name, "film", path, "mux 1"), 1);
    EXPECT_EQ(ShellRegGetString("Engine", "Description", stored), 1);
    EXPECT_EQ(stored, "film");
    EXPECT_EQ(ShellRegGetString("Engine", "MUX String", stored), 1);
    EXPECT_EQ(stored, "mux 1");
    EXPECT_EQ(ShellRegGetString("Engine", "Name", stored), 0);

    // The width goes out with three decimals, as "40.250". The depth of 0 equals the loaded
    // default and is not written, and the same call repeated below finds no difference and gives
    // 0.
    EXPECT_EQ(handler.SetResolutionSettings(40.25, 0, "2400", ""), 1);
    EXPECT_EQ(ShellRegGetString("Engine", "Max Width", stored), 1);
    EXPECT_EQ(stored, "40.250");
    EXPECT_EQ(ShellRegGetString("Engine", "Max Depth", stored), 0);
    EXPECT_EQ(handler.SetResolutionSettings(40.25, 0, "2400", ""), 0);

    EXPECT_EQ(handler.SetDebug(2), 1);
    // Both the variable and the default passed to the read are 0, so a 2 can have come from the
    // store alone.
    uint32_t debug = 0;
    EXPECT_EQ(ShellRegGetDWord("Engine", "Debug", debug, 0), 1);
    EXPECT_EQ(debug, 2u);

    // A store that cannot be written keeps the values as they were.
    BreakRegistry();
    // Each of the four values differs, yet the result is 0 and the members stay as they were. A
    // caller gets the same 0 for a failed write as for settings that did not differ.
    EXPECT_EQ(handler.SetInterfaceSettings("other", "other", "other", "other"), 0);
    EXPECT_EQ(handler.GetInterfaceDescription(), "film");
    EXPECT_EQ(handler.SetResolutionSettings(1, 2, "3", "4"), 0);
    EXPECT_DOUBLE_EQ(handler.GetMaxWidth(), 40.25);
    EXPECT_EQ(handler.SetDebug(9), 0);
    EXPECT_EQ(handler.GetDebug(), 2u);
}

TEST_F(CmdHandlerTest, SetStateNotifiesOnceAndRefreshesTheTextEveryThirtySeconds)
{
    RecordingWindow window;
    auto now = std::chrono::steady_clock::time_point{} + 1000s;
    // The handler is given the window as its target, and the clock is a lambda that reads a local
    // variable, so no real time passes in the test.
    PlainHandler handler(&window.target, "Engine", "");
    handler.SetClock([&] { return now; });

    // Reset goes through the same notice as SetState. The notice is already in window.seen without
    // a pump, unlike the notices for queued text, which are pumped before they are counted.
    EXPECT_EQ(handler.Reset(), 1);
    EXPECT_EQ(handler.GetState(), DEVICE_RESET);
    EXPECT_EQ(handler.GetStatusText(), "Unknown");  // another state keeps a text that is not "Ready"
    ASSERT_EQ(window.seen.size(), 1u);
    EXPECT_EQ(window.seen[0].id, WM_DEVICE_NOTIFY);
    EXPECT_EQ(window.seen[0].wparam, NOTIFY_STATE);
    EXPECT_EQ(window.seen[0].lparam, static_cast<intptr_t>(DEVICE_RESET));

    // State 0 replaces the text whatever it was, and the displayed state now follows. This is the
    // second notice.
    EXPECT_EQ(handler.SetState(0), 1);
    EXPECT_EQ(handler.GetStatusText(), "Ready");
    EXPECT_EQ(handler.GetDisplayedState(), 0);
    EXPECT_EQ(handler.SetState(0), 0);
    EXPECT_EQ(window.seen.size(), 2u);  // the same state twice: one notice

    // The text is "Ready" at this point, which is the text that an off-line state may replace;
    // compare the reset above, where "Unknown" stayed.
    EXPECT_EQ(handler.SetState(0x20002), 1);
    EXPECT_EQ(handler.GetStatusText(), "Off line");
    EXPECT_EQ(window.seen.size(), 3u);

    // Without a window nobody is told, and nothing fails.
    PlainHandler alone(nullptr, "Alone", "");
    // The state is still taken and the message still queued, so a reader that asks later finds it.
    EXPECT_EQ(alone.SetState(5), 1);
    alone.QueueMessage("nobody listens");
    EXPECT_EQ(alone.GetQueuedMessageCount(), 1u);
}

TEST_F(CmdHandlerTest, TheSameStateRemakesTheTextOnlyAfterThirtySecondsAndNotWhileBusy)
{
    auto now = std::chrono::steady_clock::time_point{} + 1000s;
    PlainHandler handler(nullptr, "Engine", "");
    // The lambda captures the time by reference: adding to it below moves the handler's clock.
    handler.SetClock([&] { return now; });
    // Leaving state 0 and coming back makes a real change under the test's clock, which fixes the
    // time of the next refresh.
    handler.SetState(0x20002);
    handler.SetState(0);  // next refresh: now + 30 s
    handler.SetStatusText("Warming up");
    // At 29 s the handler's own text is left alone. One second later exactly 30 s have passed and
    // the refresh is due, so the limit itself counts as reached.
    now += 29s;
    EXPECT_EQ(handler.SetState(0), 0);
    EXPECT_EQ(handler.GetStatusText(), "Warming up");
    now += 1s;
    // While the handler is busy a due refresh is held back but not used up: the first call after
    // m_bBusy is cleared remakes the text at the same clock time.
    handler.m_bBusy = 1;
    handler.SetState(0);
    EXPECT_EQ(handler.GetStatusText(), "Warming up");
    handler.m_bBusy = 0;
    // Remaking the text is not a change of state, so the result is still 0.
    EXPECT_EQ(handler.SetState(0), 0);
    EXPECT_EQ(handler.GetStatusText(), "Ready");

    // Off line only replaces "Ready"; a derived handler's text stays.
    handler.SetStatusText("Door open");
    handler.SetState(0x20005);
    EXPECT_EQ(handler.GetStatusText(), "Door open");
}

// A message longer than the record's 127 characters goes out whole, in pieces one after the
// other: all but the last say that it continues.
TEST_F(CmdHandlerTest, MessagesQueueInOrderWholeInPiecesAndAnnounceThemselves)
{
    RecordingWindow window;
    PlainHandler handler(&window.target, "Engine", "");
    // 255 characters make three records: 127 of x, 127 of y and the single z. With the two
    // messages that follow, five records are read.
    handler.QueueMessage(std::string(127, 'x') + std::string(127, 'y') + "z");
    handler.QueueErrorMessage("paper out");
    // The three parts are joined without separators and framed like an error message, giving ">
    // abc <".
    handler.QueueMessage3("a", "b", "c");
    window.pump();
    // There is one notice per queued message and not per piece: three notices for five records. A
    // reader must go on until DEVICE_NO_MESSAGE, or pieces would be left in the queue.
    ASSERT_EQ(window.seen.size(), 3u);
    for (const auto& seen : window.seen) {
        EXPECT_EQ(seen.id, WM_DEVICE_NOTIFY);
        EXPECT_EQ(seen.wparam, NOTIFY_TEXT_QUEUED);
        // The notice names its sender by id and not by address.
        EXPECT_EQ(static_cast<HandlerId>(seen.lparam), handler.GetId());
    }

    NextMessageRecord record;
    // The record is filled with z and has no terminator, so the 127 characters compared below end
    // correctly only if the handler writes one.
    std::memset(record.text, 'z', sizeof record.text);
    EXPECT_EQ(handler.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_NEXT_MESSAGE, reinterpret_cast<intptr_t>(&record)),
              1);
    EXPECT_EQ(record.status, DEVICE_MESSAGE_CONTINUES);
    EXPECT_EQ(std::string(record.text), std::string(127, 'x'));
    handler.GetNextMessage(&record);
    EXPECT_EQ(record.status, DEVICE_MESSAGE_CONTINUES);
    EXPECT_EQ(std::string(record.text), std::string(127, 'y'));
    handler.GetNextMessage(&record);
    EXPECT_EQ(record.status, 0u);
    EXPECT_STREQ(record.text, "z");
    handler.GetNextMessage(&record);
    EXPECT_EQ(record.status, 0u);
    EXPECT_STREQ(record.text, "> paper out <");
    handler.GetNextMessage(&record);
    EXPECT_STREQ(record.text, "> abc <");
    // An empty queue also answers 1, so the status, and not the result, tells the reader to stop.
    EXPECT_EQ(handler.GetNextMessage(&record), 1);
    EXPECT_EQ(record.status, DEVICE_NO_MESSAGE);
}

TEST_F(CmdHandlerTest, HandlerIdsAreNeverGivenTwice)
{
    HandlerId first;
    {
        PlainHandler a(nullptr, "Engine", "");
        // The first handler is destroyed before the second is made, which would let an id derived
        // from its address or from a free slot come back. The id must grow instead, so that a late
        // notice can't point to a newer handler.
        first = a.GetId();
    }
    PlainHandler b(nullptr, "Engine", "");
    EXPECT_NE(b.GetId(), first);
    EXPECT_GT(b.GetId(), first);
}

TEST_F(CmdHandlerTest, JobStatusFollowsCancelAbortBusyInThatOrder)
{
    PlainHandler handler(nullptr, "Engine", "");
    JobStatusRecord record;
    // With nothing busy, aborted or cancelled the answer is "Completed", also for a handler that
    // has had no job yet.
    handler.GetJobStatusEx(&record);
    EXPECT_EQ(record.code, DEVICE_COMPLETED);
    EXPECT_STREQ(record.text, "Completed");
    handler.m_bBusy = 1;
    handler.GetJobStatus(&record);
    EXPECT_EQ(record.code, DEVICE_IMAGING);
    EXPECT_STREQ(record.text, "Imaging");

    AbortRecord abort;
    handler.SetError(0x90000005, "device gone");
    // The abort counts even though the output could not be aborted: the status below is "Aborted"
    // while the test has left m_bBusy at 1.
    EXPECT_EQ(handler.Abort(&abort), 1);  // AbortOutput failed: the record's error is cleared
    EXPECT_EQ(abort.errorCode, 0u);
    handler.GetJobStatus(&record);
    EXPECT_EQ(record.code, DEVICE_ABORTED);
    EXPECT_STREQ(record.text, "Aborted");

    // Now AbortOutput succeeds, and the record receives the handler's error instead of a cleared
    // one. With cancel set as well, the status becomes "Cancelled", ahead of the earlier abort and
    // of busy.
    handler.abortOutputResult = 1;
    abort.cancel = 1;
    EXPECT_EQ(handler.HandleMessage(WM_SHELL_REQUEST, ID_SEND_ABORT, reinterpret_cast<intptr_t>(&abort)), 1);
    EXPECT_EQ(abort.errorCode, 0x90000005u);
    EXPECT_STREQ(abort.errorText, "device gone");
    handler.GetJobStatus(&record);
    EXPECT_EQ(record.code, DEVICE_CANCELLED);
    EXPECT_STREQ(record.text, "Cancelled");

    OnlineStatusRecord online;
    // This answer follows the device state and not the job: a cancelled job still leaves state 0
    // on line. The code returned is the state itself.
    handler.GetOnlineStatus(&online);
    EXPECT_STREQ(online.text, "On line");
    handler.SetState(0x20002);
    handler.GetOnlineStatus(&online);
    EXPECT_EQ(online.code, 0x20002u);
    EXPECT_STREQ(online.text, "Off line");

    ErrorRecord error;
    // An error text has one record and is cut to its 127 characters, whereas a queued message of
    // that length would go out in pieces.
    handler.SetError(1, std::string(300, 'e'));
    handler.GetError(&error);
    EXPECT_EQ(std::strlen(error.text), 127u);
}

TEST_F(CmdHandlerTest, JobAndMediaRecords)
{
    PlainHandler handler(nullptr, "Engine", "");
    JobStartRecord job{"job", 42, "remote-7", "imager", "setup"};
    EXPECT_EQ(handler.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_START_JOB, reinterpret_cast<intptr_t>(&job)), 1);
    EXPECT_EQ(handler.GetJobNumber(), 42u);
    EXPECT_EQ(handler.GetJobId(), "remote-7");
    // The flag travels in the high word of wparam and the text in lparam. Afterwards the job id is
    // empty, so the aborted job can't be found by it.
    EXPECT_EQ(handler.HandleMessage(WM_DEVICE_NOTIFY, MakeWParam(DEVCMD_ABORT_JOB, 1),
                                    reinterpret_cast<intptr_t>("Job aborted")),
              1);
    EXPECT_EQ(handler.GetJobId(), "");

    // Each field gets a value of its own, to show which of them are passed on: supply and value3
    // arrive, while the status comes back as 0 and the text as empty.
    handler.m_media.supply = 120.5;
    handler.m_media.value3 = 9;
    handler.m_media.status = 3;
    CopyRecordText(handler.m_media.text, "take-up full");
    MediaRecord media;
    EXPECT_EQ(handler.HandleMessage(WM_SHELL_REQUEST, REQ_MEDIA_FOOTAGE, reinterpret_cast<intptr_t>(&media)), 1);
    EXPECT_EQ(media.supply, 120.5);
    EXPECT_EQ(media.value3, 9u);
    EXPECT_EQ(media.status, 0u);
    EXPECT_STREQ(media.text, "");

    // The base's answers of the operations a derived handler fills in.
    EXPECT_EQ(handler.EndPage(1), 0);
    EXPECT_EQ(handler.GetImageProgress(nullptr), 0);
    EXPECT_EQ(handler.GetMenuOptions(nullptr), 0);
    EXPECT_EQ(handler.RunMenuCommand(3), 0);
    EXPECT_EQ(handler.SpareOperation(), 0);
    EXPECT_EQ(handler.OnTimer(), 1);
    EXPECT_EQ(handler.ConfigureDevices(), 1);
    EXPECT_EQ(handler.OnEndJob(), 1);
    EXPECT_EQ(handler.OnError(), 1);
    EXPECT_EQ(handler.SetOutputEnabled(1, nullptr), 1);
    EXPECT_EQ(handler.DeviceCommand376(nullptr), 1);
}

TEST_F(CmdHandlerTest, LogJobStatusWritesOneLinePerKind)
{
    PlainHandler handler(nullptr, "Engine", "");
    handler.m_strJobName = "Brochure";
    handler.SetError(5, "film jam");
    // The start is set three seconds back. The completed line may say 3 or 4 seconds, because the
    // clock can tick between this line and the log call.
    handler.m_timeJobStart = std::time(nullptr) - 3;
    handler.m_bTruncation = 1;
    for (int kind = 0; kind <= 6; ++kind)
        handler.LogJobStatus(kind);
    EXPECT_EQ(handler.GetQueuedMessageCount(), 5u);  // kinds 0 and 6 queue nothing

    const std::string time = R"(\d\d:\d\d:\d\d \d\d/\d\d/\d\d)";
    // Kinds 1 to 5 in order. The imaging line leaves its error column empty though an error is
    // set, and the truncation note and the seconds belong to the completed line alone. The first
    // four strings hold real tabs; the last is a raw string whose \t is read by the regular
    // expression.
    const std::string expected[] = {
        "Brochure\tImaging\t\t" + time,
        "Brochure\tAborted\tfilm jam\t" + time,
        "Brochure\tCancelled\tfilm jam\t" + time,
        "Brochure\tRetry\tfilm jam\t" + time,
        R"(Brochure\tCompleted\t\[possible truncation\] [34] seconds\t)" + time,
    };
    for (const std::string& pattern : expected) {
        NextMessageRecord record;
        handler.GetNextMessage(&record);
        EXPECT_TRUE(std::regex_match(record.text, std::regex(pattern))) << record.text;
    }
}

// A name too long for the message record gives up its middle, never the status and time
// after it; the name's start and end stay, cut between characters.
TEST_F(CmdHandlerTest, ALongNameKeepsTheStatusAndTimeOfItsLines)
{
    std::string twoByte;
    for (int i = 0; i < 115; ++i)
        twoByte.append("\xC3\xA9");
    // The first two names differ in length, the third in the size of its characters. charBytes is
    // the unit in which the kept parts are measured below.
    const struct {
        const char* what;
        std::string name;
        size_t charBytes;
    } cases[] = {
        {"128 characters", std::string(64, 'a').append(64, 'z'), 1},
        {"230 characters", std::string(115, 'a').append(115, 'z'), 1},
        {"230 bytes of two-byte characters", twoByte, 2},
    };
    const std::string time = R"(\d\d:\d\d:\d\d \d\d/\d\d/\d\d)";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlainHandler handler(nullptr, "Engine", "");
        handler.m_strJobName = c.name;
        handler.m_timeJobStart = std::time(nullptr);
        // Both lines are queued before they are read, so a first line that was split into two
        // records would push the completed line out of its place and fail the match.
        handler.LogJobStatus(CmdHandler::JOB_LOG_IMAGING);
        handler.LogJobStatus(CmdHandler::JOB_LOG_COMPLETED);
        for (const std::string& status : {std::string(R"(\tImaging\t\t)"), std::string(R"(\tCompleted\t[01] seconds\t)")}) {
            NextMessageRecord record;
            handler.GetNextMessage(&record);
            const std::string text = record.text;
            std::smatch parts;
            // The first group is the kept start of the name and the second its kept end, on either
            // side of the three dots.
            ASSERT_TRUE(std::regex_match(text, parts, std::regex("(.+)\\.\\.\\.(.+)" + status + time))) << text;
            EXPECT_EQ(c.name.rfind(parts[1].str(), 0), 0u) << text;
            EXPECT_TRUE(c.name.ends_with(parts[2].str())) << text;
            // The completed line needs 21 characters for "Completed", the seconds and the tabs, 17
            // for the time and 3 for the dots. From 127 that leaves 86 for the name, so 80 is a
            // lower limit that a cut between characters still meets.
            EXPECT_GE(parts[1].length() + parts[2].length(), 80) << text;
            // Remainders can't be negative, so a sum of 0 means that both parts are whole
            // characters. An odd length in the two-byte case would be half an é.
            EXPECT_EQ(parts[1].length() % c.charBytes + parts[2].length() % c.charBytes, 0u) << text;
        }
    }
}

TEST_F(CmdHandlerTest, AMappedFileIsWholeOrAnErrorMessage)
{
    const auto path = folder.path() / "page.fax";
    // The stream is a temporary and closes at the end of the statement, so the ten bytes are in
    // the file before it is mapped.
    std::ofstream(path) << "0123456789";
    PlainHandler handler(nullptr, "Engine", "");
    ASSERT_EQ(handler.OpenMappedFile(path.string()), 1);
    EXPECT_EQ(handler.GetMappedView().size(), 10u);
    EXPECT_EQ(std::memcmp(handler.GetMappedView().data(), "0123456789", 10), 0);
    handler.CloseMappedFile();
    // A closed file leaves a view that tests as false, which is how a user tells it from a mapped
    // one.
    EXPECT_FALSE(handler.GetMappedView());

    const std::string missing = (folder.path() / "gone.fax").string();
    // A failure is reported twice: as the handler's error, here with the system's number for a
    // missing file, and as a queued message naming the path. The reason after the path is not
    // compared, because its wording belongs to the system.
    EXPECT_EQ(handler.OpenMappedFile(missing), 0);
    ErrorRecord error;
    handler.GetError(&error);
    EXPECT_EQ(error.code, 2u);
    NextMessageRecord record;
    handler.GetNextMessage(&record);
    EXPECT_EQ(std::string(record.text).rfind("> " + missing + ": ", 0), 0u) << record.text;
}

}  // namespace
}  // namespace vq::shell
