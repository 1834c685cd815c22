// The output monitor's contract as the main frame sees it, through its stand-ins: the
// fake monitor over real page files, the scripted engine and the scripted dialogs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "output_fixture.h"
#include "shell/app/shell_messages.h"
#include "shell/output/output_replies.h"
#include "shell/output/plugin_output_cmd_handler.h"
#include "shell/output/testing/fake_output_monitor.h"
#include "shell/output/testing/scripted_engine_handler.h"
#include "shell/output/testing/scripted_output_dialogs.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

const char* const JOB_DETAILS_21 =
    "/jobdetails <<\r\n  /HostJobID (Brochure) \r\n  /OutputDevice (imager) \r\n  /PSet (setup) \r\n"
    "  /FileName (page21.tif) \r\n  /FileSize %SIZE% \r\n  /JobName (Brochure) \r\n  /ImageNegate false \r\n"
    "  /ColorName (black) \r\n  /ColorType 1 \r\n  /CtCopies 0 \r\n  /NoCopies 0 \r\n  /JobNumber 0 \r\n"
    "  /ImageHeight 32 \r\n  /ImageWidth 64 \r\n  /PageNumber 1 \r\n  /XResolution 2400.000 \r\n"
    "  /YResolution 2400.000 \r\n>> ";
const char* const PAGE_IDS_ALL = "/Active [ 31 32 33 34 35 ] ";
const char* const PAGE_IDS_FROM_3 = "/Active [ 34 35 ] ";
const char* const PAGE_IDS_PARTIAL = "/partial [ 31 32 ] ";  // 25 bytes: room for two

class OutputContractTest : public OutputTest {
protected:
    // A TIFF page file of its own for each page.
    Page* Add(FakeOutputMonitor& monitor, int queue, uint32_t id, const std::string& jobName = "Tiff job")
    {
        const std::string name = "page" + std::to_string(id) + ".tif";
        write(name, make_tiff_file(make_marked_page(64, 32, id), jobName));
        return monitor.AddPage(queue, dir.string(), name, id, "imager", "setup");
    }
};

QueueIdentRecord Ident(FakeOutputMonitor& monitor, int index)
{
    QueueIdentRecord record;
    std::memset(static_cast<void*>(&record), 0xAA, sizeof record);  // every byte the reply leaves alone shows
    record.index = index;
    EXPECT_EQ(monitor.HandleCommand(WM_SHELL_REQUEST, REQ_QUEUE_IDENT, reinterpret_cast<intptr_t>(&record)), 1u);
    return record;
}

QueueIdentRecord Expected(int index, int identity, int kind, const char* name, const char* text)
{
    QueueIdentRecord record;
    std::memset(static_cast<void*>(&record), 0xAA, sizeof record);
    record.index = index;
    record.identity = identity;
    record.kind = kind;
    std::memcpy(record.name, name, std::strlen(name) + 1);
    record.status = 0;
    std::memcpy(record.text, text, std::strlen(text) + 1);
    return record;
}

TEST_F(OutputContractTest, QueueIdentityRepliesByteForByte)
{
    FakeOutputMonitor monitor;
    const QueueIdentRecord expected[] = {
        Expected(0, 0, 1, "&Active", ""),   Expected(1, 1, 4, "&Completed", ""), Expected(2, 2, 3, "Imaging", ""),
        Expected(3, 3, 2, "&Held", ""),     Expected(4, 4, 5, "&Save", ""),
        Expected(5, 5, 0, "", "Queue does not exist"), Expected(6, 5, 0, "", "Queue does not exist"),
    };
    for (const QueueIdentRecord& e : expected) {
        SCOPED_TRACE(e.index);
        QueueIdentRecord got = Ident(monitor, e.index);
        EXPECT_EQ(std::memcmp(&got, &e, sizeof got), 0);
    }
    // The frame's start-up asks 0, 1, 2, ... until kind 0.
    int asked = 0;
    while (Ident(monitor, asked).kind != 0)
        ++asked;
    EXPECT_EQ(asked, 5);

    FlagRecord flag;
    std::memset(static_cast<void*>(&flag), 0xAA, sizeof flag);
    EXPECT_EQ(monitor.HandleCommand(WM_SHELL_REQUEST, REQ_GET_DISABLE_OUTPUT, reinterpret_cast<intptr_t>(&flag)), 1u);
    FlagRecord off;
    std::memset(static_cast<void*>(&off), 0xAA, sizeof off);
    off.value = 0;
    off.status = 0;
    off.text[0] = '\0';
    EXPECT_EQ(std::memcmp(&flag, &off, sizeof flag), 0);
    flag.value = 7;
    monitor.HandleCommand(WM_SHELL_REQUEST, REQ_SET_DISABLE_OUTPUT, reinterpret_cast<intptr_t>(&flag));
    monitor.HandleCommand(WM_SHELL_REQUEST, REQ_GET_DISABLE_OUTPUT, reinterpret_cast<intptr_t>(&flag));
    EXPECT_EQ(flag.value, 1);

    // What the monitor takes and what it leaves to the engine.
    EXPECT_EQ(monitor.HandleCommand(WM_DEVICE_NOTIFY, NOTIFY_PROGRESS, 0), 1u);
    EXPECT_EQ(monitor.HandleCommand(WM_DEVICE_NOTIFY, NOTIFY_OUTPUT_STATE, OUTPUT_READY), 1u);
    EXPECT_EQ(monitor.HandleCommand(WM_DEVICE_NOTIFY, NOTIFY_END_PAGE, 0), 0u);
    EXPECT_EQ(monitor.HandleCommand(WM_QUEUE_CHANGED, MakeWParam(QUEUE_CONTENTS_CHANGED, 1), 0), 1u);
    EXPECT_EQ(monitor.HandleCommand(WM_SHELL_REQUEST, REQ_JOB_STATUS, 0), 0u);
    EXPECT_EQ(monitor.HandleCommand(WM_SHELL_REQUEST, REQ_QUEUE_PAGES, 0), 1u);
    EXPECT_EQ(monitor.OnConfigChanged(CONFIG_CHANGED_OUTPUT_MONITOR), 1);
    EXPECT_EQ(monitor.OnConfigChanged(0x40), 0);

    // The frame's chain: monitor first for what it takes, the engine for the rest.
    PluginOutputCmdHandler engine(nullptr, nullptr, "Plugin");
    const RequestReceiver chain[] = {
        [](uint32_t, uintptr_t, intptr_t) { return false; },
        [&](uint32_t m, uintptr_t w, intptr_t l) { return monitor.HandleCommand(m, w, l) != 0; },
        [&](uint32_t m, uintptr_t w, intptr_t l) { return engine.HandleMessage(m, w, l) != 0; },
    };
    JobStatusRecord status;
    EXPECT_EQ(OfferRequest(WM_SHELL_REQUEST, REQ_JOB_STATUS, reinterpret_cast<intptr_t>(&status), chain), 0);
    EXPECT_STREQ(status.text, "Completed");
    EXPECT_EQ(OfferRequest(WM_SHELL_REQUEST, 999, 0, chain), -1);
}

TEST_F(OutputContractTest, PagesMoveThroughTheQueuesAndEveryCallIsRecorded)
{
    FakeOutputMonitor monitor;
    ASSERT_TRUE(Add(monitor, QUEUE_ACTIVE, 11));
    ASSERT_TRUE(Add(monitor, QUEUE_ACTIVE, 12));
    ASSERT_TRUE(Add(monitor, QUEUE_ACTIVE, 13));
    std::filesystem::remove(dir / "page11.tif");  // a page whose file went away is dropped

    std::unique_ptr<Page> next(monitor.GetNextActivePage());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetId(), 12u);
    EXPECT_EQ(monitor.GetQueueIds(QUEUE_ACTIVE), (std::vector<uint32_t>{12, 13}));
    EXPECT_EQ(monitor.StartImagingPage(12), 1);
    EXPECT_EQ(monitor.StartImagingPage(13), 0);  // Imaging holds one page
    std::unique_ptr<Page> imaging(monitor.CloneImagingPage());
    ASSERT_TRUE(imaging);
    EXPECT_EQ(imaging->GetId(), 12u);
    EXPECT_EQ(imaging->GetStatus(), PAGE_STATUS_IMAGING);

    EXPECT_EQ(monitor.FinishPage(12), FINISH_PAGE_SHELL_DECIDES);
    EXPECT_EQ(monitor.FinishPage(99), FINISH_PAGE_SHELL_DECIDES);
    monitor.CountImagingCopy();
    monitor.ReturnImagingPage(FakeOutputMonitor::kQueues[QUEUE_ACTIVE].identity, 1, "Cancelled");
    EXPECT_EQ(monitor.GetQueueIds(QUEUE_ACTIVE), (std::vector<uint32_t>{12, 13}));  // on top of Active
    EXPECT_TRUE(monitor.GetQueueIds(QUEUE_IMAGING).empty());

    EXPECT_EQ(monitor.StartImagingPage(13), 1);
    monitor.ReturnImagingPage(FakeOutputMonitor::kQueues[QUEUE_COMPLETED].identity, 0, "");
    EXPECT_EQ(monitor.GetQueueIds(QUEUE_COMPLETED), (std::vector<uint32_t>{13}));
    monitor.RemovePage(13);
    EXPECT_FALSE(std::filesystem::exists(dir / "page13.tif"));
    EXPECT_EQ(monitor.GetPageName(13), "");

    // A remote job's decision: 2 deletes the page with its file.
    EXPECT_EQ(monitor.StartImagingPage(12), 1);
    monitor.ScriptFinishPage(12, 2);
    EXPECT_EQ(monitor.FinishPage(12), 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "page12.tif"));
    EXPECT_EQ(monitor.IsRemoteMode(), 0);

    EXPECT_EQ(monitor.TakeCalls(), (std::vector<std::string>{
                                       "GetNextActivePage()",
                                       "StartImagingPage(12)",
                                       "StartImagingPage(13)",
                                       "CloneImagingPage()",
                                       "FinishPage(12)",
                                       "FinishPage(99)",
                                       "CountImagingCopy()",
                                       "ReturnImagingPage(0, 1, Cancelled)",
                                       "StartImagingPage(13)",
                                       "ReturnImagingPage(1, 0, )",
                                       "RemovePage(13)",
                                       "GetPageName(13)",
                                       "StartImagingPage(12)",
                                       "FinishPage(12)",
                                       "IsRemoteMode()",
                                   }));
}

TEST_F(OutputContractTest, JobDetailsReplyByteForByte)
{
    FakeOutputMonitor monitor;
    ASSERT_TRUE(Add(monitor, QUEUE_HELD, 21, "Brochure"));
    char reply[1024];
    uint32_t length = sizeof reply;
    ASSERT_EQ(monitor.GetJobDetails(reply, length, 21), 1);
    const std::string text(reply, length);
    std::string expected = JOB_DETAILS_21;
    expected.replace(expected.find("%SIZE%"), 6, std::to_string(std::filesystem::file_size(dir / "page21.tif")));
    EXPECT_EQ(text, expected) << text;
    EXPECT_EQ(std::strlen(reply), length);

    length = sizeof reply;
    EXPECT_EQ(monitor.GetJobDetails(reply, length, 0), 0);
    EXPECT_EQ(std::string(reply, length), "/error (GetJobDetails; ErrInfo: invalid page id; )");
    length = sizeof reply;
    EXPECT_EQ(monitor.GetJobDetails(reply, length, 22), 0);
    EXPECT_EQ(std::string(reply, length), "/error (GetJobDetails; ErrInfo: invalid page id; )");

    // A text as long as the buffer does not fit: its terminator needs a byte.
    length = static_cast<uint32_t>(text.size());
    EXPECT_EQ(monitor.GetJobDetails(reply, length, 21), 0);
    EXPECT_EQ(std::string(reply, length), "/error (GetJobDetails; ErrInfo: overflown response buffer; )");
    length = 20;
    EXPECT_EQ(monitor.GetJobDetails(reply, length, 21), 0);
    EXPECT_EQ(std::string(reply, length), "/error (GetJobDetai");
}

TEST_F(OutputContractTest, PageIdRepliesByteForByte)
{
    FakeOutputMonitor monitor;
    for (uint32_t id : {31, 32, 33, 34, 35})
        ASSERT_TRUE(Add(monitor, QUEUE_ACTIVE, id));
    char reply[256];
    struct Case {
        const char* key;
        int queue;
        int start;
        uint32_t capacity;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"Active", QUEUE_ACTIVE, 0, 256, 1, PAGE_IDS_ALL},
        {"Active", QUEUE_ACTIVE, 3, 256, 1, PAGE_IDS_FROM_3},
        {"Active", QUEUE_ACTIVE, 9, 256, 1, PAGE_IDS_ALL},  // a start past the end counts from 0
        {"Active", QUEUE_ACTIVE, 0, 25, 1, PAGE_IDS_PARTIAL},
        {"Held", QUEUE_HELD, 0, 256, 1, "/ok [ ]"},
        {"Active", QUEUE_ACTIVE, 0, 12, 0, "/error (Get"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.queue << " from " << c.start << " in " << c.capacity);
        uint32_t length = c.capacity;
        EXPECT_EQ(monitor.GetPageIDs(reply, length, c.key, c.queue, c.start), c.result);
        EXPECT_EQ(std::string(reply, length), c.text);
    }
}

TEST_F(OutputContractTest, ThePluginEngineIsReadyAfterItsReset)
{
    platform::ThreadMessageLoop loop;
    std::vector<intptr_t> states;
    platform::MessageTarget frame(loop, [&](platform::Message& m) {
        if (m.id == WM_DEVICE_NOTIFY && m.wparam == NOTIFY_STATE)
            states.push_back(m.lparam);
        return intptr_t(0);
    });
    std::unique_ptr<CmdHandler> engine = CreatePluginOutputCmdHandler(nullptr, &frame, "Imager 1");
    EXPECT_STREQ(engine->GetRuntimeClassName(), "PluginOutputCmdHandler");
    EXPECT_EQ(engine->Reset(), 1);
    EXPECT_EQ(states, (std::vector<intptr_t>{DEVICE_RESET, DEVICE_READY}));
    EXPECT_EQ(engine->GetState(), 0u);
    EXPECT_EQ(engine->IsReady(), 1);
    EXPECT_EQ(engine->GetStatusText(), "Ready");

    // Tests put their own engine behind the same factory.
    auto previous = SetPluginOutputCmdHandlerFactory(
        [](CConfigDBSession*, platform::MessageTarget* owner, const std::string& name) -> std::unique_ptr<CmdHandler> {
            return std::make_unique<ScriptedEngineHandler>(owner, name);
        });
    std::unique_ptr<CmdHandler> scripted = CreatePluginOutputCmdHandler(nullptr, &frame, "Imager 1");
    EXPECT_NE(dynamic_cast<ScriptedEngineHandler*>(scripted.get()), nullptr);
    SetPluginOutputCmdHandlerFactory(std::move(previous));
    EXPECT_EQ(dynamic_cast<ScriptedEngineHandler*>(CreatePluginOutputCmdHandler(nullptr, &frame, "x").get()), nullptr);
}

TEST_F(OutputContractTest, TheScriptedEnginePostsItsPageFromItsOwnThread)
{
    platform::ThreadMessageLoop loop;
    struct Seen {
        uintptr_t code;
        intptr_t lparam;
        ProgressRecord progress;
    };
    std::vector<Seen> seen;
    platform::MessageTarget frame(loop, [&](platform::Message& m) {
        ProgressRecord* p = m.record_as<ProgressRecord>();
        seen.push_back({m.wparam, m.lparam, p ? *p : ProgressRecord{}});
        return intptr_t(0);
    });
    ScriptedEngineHandler engine(&frame);
    engine.ScriptPage({{{NOTIFY_PROGRESS, {10, 100, 0}, {}},
                        {NOTIFY_TEXT_QUEUED, {}, "film low"},
                        {NOTIFY_PROGRESS, {100, 100, 0}, {}},
                        {NOTIFY_END_PAGE, {}, {}}},
                       DEVICE_ABORTED,
                       "film jam"});

    JobStartRecord job{"Brochure", 4, "", "imager", "setup"};
    EXPECT_EQ(engine.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_START_JOB, reinterpret_cast<intptr_t>(&job)), 1);
    OutputPageRecord page;
    CopyRecordText(page.path, "/pages/p 1.tif");
    EXPECT_EQ(engine.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_OUTPUT_PAGE, reinterpret_cast<intptr_t>(&page)), 1);
    EXPECT_EQ(page.status, 0u);
    ASSERT_TRUE(engine.WaitIdle());
    loop.pump();

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].code, NOTIFY_PROGRESS);
    EXPECT_EQ(seen[0].progress.done, 10);
    EXPECT_EQ(seen[1].code, NOTIFY_TEXT_QUEUED);
    EXPECT_EQ(seen[2].progress.done, 100);
    EXPECT_EQ(seen[3].code, NOTIFY_END_PAGE);
    for (const Seen& s : seen)
        EXPECT_EQ(static_cast<HandlerId>(s.lparam), engine.GetId());

    NextMessageRecord message;
    engine.GetNextMessage(&message);
    EXPECT_STREQ(message.text, "film low");
    EXPECT_EQ(engine.HandleMessage(WM_DEVICE_NOTIFY, MakeWParam(NOTIFY_END_PAGE, 1), 0), 1);
    JobStatusRecord status;
    engine.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_JOB_STATUS, reinterpret_cast<intptr_t>(&status));
    EXPECT_EQ(status.code, DEVICE_ABORTED);
    EXPECT_STREQ(status.text, "film jam");
    EXPECT_EQ(engine.TakeCalls(),
              (std::vector<std::string>{"SetJob(Brochure, 4)", "OutputPage(/pages/p 1.tif)", "EndPage(1)"}));
}

TEST_F(OutputContractTest, ScriptedDialogsAnswerAndKeepWhatTheCallerPreset)
{
    {
        CImageFile unscripted;
        EXPECT_EQ(unscripted.DoModal(), IDCANCEL);  // no dialog runs without a runner
    }
    ScriptedOutputDialogs dialogs;
    dialogs.Answer(IDOK, [](CPrintFile& d) {
        d.m_files = {"/in/a.ps", "/in/b c.ps"};
        d.m_strSetup = d.m_setups.at(1);
    });
    dialogs.Answer(IDOK, [](CInputMonitorFolderDlg& d) {
        d.m_strFolder = "/hot/in";
        d.SetFromRotationItem(5);
    });

    CPrintFile print;
    print.m_setups = {"Proof", "Plate"};
    EXPECT_EQ(print.DoModal(), IDOK);
    EXPECT_EQ(print.m_strSetup, "Plate");
    EXPECT_EQ(print.m_files.size(), 2u);
    ASSERT_EQ(dialogs.printFilesSeen.size(), 1u);
    EXPECT_TRUE(dialogs.printFilesSeen[0].m_files.empty());

    CInputMonitorFolderDlg folder;
    folder.m_strDevice = "imager";
    EXPECT_EQ(folder.DoModal(), IDOK);
    EXPECT_EQ(folder.m_strFolder, "/hot/in");
    EXPECT_EQ(folder.m_nRotation, 3);
    EXPECT_EQ(folder.m_bFit, 1);
    EXPECT_EQ(folder.GetRotationItem(), 5);
    EXPECT_EQ(dialogs.inputFoldersSeen.at(0).m_strDevice, "imager");

    CImageFile image;
    EXPECT_EQ(image.DoModal(), IDCANCEL);
    EXPECT_EQ(dialogs.unscripted, 1);

    for (int item = 0; item < 6; ++item) {
        CInputMonitorFolderDlg d;
        d.SetFromRotationItem(item);
        EXPECT_EQ(d.GetRotationItem(), item);
    }
}

}  // namespace
}  // namespace vq::shell::test
