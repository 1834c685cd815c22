// The frame's output timer, page procedures and message handlers in this process, over the
// stand-in output monitor (real page files) and the scripted engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/plugin_event_dispatch.h"
#include "page_files.h"
#include "shell_app_fixture.h"
#include "platform/qt/qt_message_loop.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "qt_test_support.h"
#include "shell/base/log_doc.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_messages.h"
#include "shell/frame/shell_query_handler.h"
#include "shell/widgets/alarm_dlg.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/media_warning_list.h"
#include "shell/widgets/message_box.h"
#include "harness/imager_config.h"
#include "shell/base/config_db_session.h"
#include "shell/netsvc/shell_requests.h"
#include "shell/output/plugin_output_cmd_handler.h"
#include "shell/output/testing/fake_output_monitor.h"
#include "shell/output/testing/scripted_engine_handler.h"

namespace vq::shell::ui {
namespace {

namespace fs = std::filesystem;
namespace p = vq::platform;
using shell::test::FakeOutputMonitor;
using shell::test::ScriptedEngineHandler;

bool contains(const std::vector<std::string>& calls, const std::string& call)
{
    for (const std::string& c : calls)
        if (c == call)
            return true;
    return false;
}

class FrameOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_DATA_ROOT", folder.path().c_str(), 1);
        ::setenv("VQ_REGISTRY", (folder / "registry.db").c_str(), 1);
        p::registry_close_store();
        std::string error;
        ASSERT_EQ(p::registry_open_store(folder / "registry.db", &error), p::ERROR_SUCCESS) << error;
        fs::create_directories(folder / "pages");
    }

    void TearDown() override
    {
        frame.reset();
        CMainFrame::SetOutputMonitorFactory({});
        document.reset();
        query.reset();
        p::registry_close_store();
        for (const char* name : {"VQ_DATA_ROOT", "VQ_REGISTRY"})
            ::unsetenv(name);
    }

    // A stand-alone frame with the stand-in monitor and a scripted, ready engine.
    void Start(bool rop = false, bool alarmOnAbort = true, bool audible = false)
    {
        ShellRegSetDWord("Alarm", "Alarm on Abort", alarmOnAbort ? 1 : 0);
        ShellRegSetDWord("Alarm", "Audible Alarm", audible ? 1 : 0);
        query = std::make_unique<CShellQueryHandler>(nullptr);
        query->m_bRop = rop ? 1 : 0;
        document = std::make_unique<CLogDoc>((folder / "Shell.cfg").string());
        CMainFrame::SetOutputMonitorFactory([this](p::MessageTarget* owner) {
            auto made = std::make_unique<FakeOutputMonitor>(owner);
            made->m_bDisableOutput = storedDisabled ? 1 : 0;
            monitor = made.get();
            return std::unique_ptr<COutputDlg>(std::move(made));
        });
        frame = std::make_unique<CMainFrame>(query.get(), document.get(), loop);
        ASSERT_TRUE(frame->Create());
        frame->CreateOutputMonitor();
        ASSERT_NE(monitor, nullptr);
        auto scripted = std::make_unique<ScriptedEngineHandler>(&frame->GetTarget());
        engine = scripted.get();
        frame->ReplaceEngineHandler(std::move(scripted));
        SetReady(true);
        monitor->TakeCalls();
    }

    void SetReady(bool ready)
    {
        p::Message state{WM_DEVICE_NOTIFY, NOTIFY_STATE, ready ? 0 : 1, nullptr};
        frame->OnDeviceNotify(state);
    }

    // A G4 fax page file in the pages folder, put into the Active queue.
    void AddActive(uint32_t id, int job = 1)
    {
        harness::testing::FaxFileOptions options;
        options.compression = 2000;
        options.jobName = "Job" + std::to_string(job);
        const std::string name = "page" + std::to_string(id) + ".fax";
        harness::testing::write_file(folder / "pages" / name,
                                     harness::testing::make_fax_file(kz::testing::make_text_page(64, 32, id), options));
        ASSERT_NE(monitor->AddPage(QUEUE_ACTIVE, (folder / "pages").string(), name, id, "imager", "setup"), nullptr);
    }

    // The page starts on the engine, which plays no notice of its own.
    void StartPage(uint32_t id)
    {
        AddActive(id);
        engine->ScriptPage({});
        frame->OnTimer(TIMER_OUTPUT);
        ASSERT_EQ(frame->GetImagingPageId(), id);
        ASSERT_EQ(monitor->GetQueueIds(QUEUE_IMAGING), std::vector<uint32_t>{id});
        ASSERT_TRUE(engine->WaitIdle());
        monitor->TakeCalls();
        engine->TakeCalls();
    }

    int QueueOf(uint32_t id)
    {
        for (int q = 0; q < QUEUE_COUNT; ++q)
            for (uint32_t each : monitor->GetQueueIds(q))
                if (each == id)
                    return q;
        return -1;
    }

    p::test::TempDir folder;
    p::QtMessageLoop loop;
    ScriptedMessageBoxes boxes;
    std::unique_ptr<CShellQueryHandler> query;
    std::unique_ptr<CLogDoc> document;
    std::unique_ptr<CMainFrame> frame;
    FakeOutputMonitor* monitor = nullptr;
    ScriptedEngineHandler* engine = nullptr;
    bool storedDisabled = false;  // the monitor's stored configuration has output off
};

// The timer images each page of the Active queue in turn; the engine's end of page files
// it in Completed, and the job ends after its last page.
TEST_F(FrameOutputTest, TheTimerImagesEachActivePageAndFilesItInCompleted)
{
    Start();
    for (uint32_t id : {11u, 12u})
        AddActive(id);
    for (uint32_t id : {11u, 12u}) {
        ScriptedEngineHandler::PageScript script;
        script.steps = {{NOTIFY_PROGRESS, {16, 32, 0}, {}}, {NOTIFY_TEXT_QUEUED, {}, "line one"},
                        {NOTIFY_END_PAGE, {}, {}}, {NOTIFY_OUTPUT_DONE, {}, {}}};
        engine->ScriptPage(script);
        frame->OnTimer(TIMER_OUTPUT);
        EXPECT_EQ(frame->GetImagingPageId(), id);
        EXPECT_EQ(frame->GetImagingState(), 1);
        EXPECT_EQ(frame->GetStatusMessage(), "Imaging");
        // The page and progress panes are live while a page is imaged (no interpreter job here).
        EXPECT_TRUE(frame->GetPane(ID_PANE_PAGE)->isEnabled());
        ASSERT_TRUE(engine->WaitIdle());
        ASSERT_TRUE(pump_until([&] { return QueueOf(id) == QUEUE_COMPLETED; }));
        EXPECT_EQ(frame->GetImagingState(), 0);
        EXPECT_EQ(frame->GetStatusMessage(), "Ready");
        EXPECT_EQ(frame->GetPane(ID_PANE_PAGE)->text().toStdString(), monitor->GetPageName(id));
        EXPECT_FALSE(frame->GetPane(ID_PANE_PROGRESS)->isEnabled());
    }
    // Each page ends its job (its file says the job has one page): a job for each; the end
    // of page goes back to the engine saying whether the shell files the page itself (no
    // remote job).
    const auto calls = engine->TakeCalls();
    const std::string endPage = "EndPage(" + std::to_string(monitor->IsRemotePage(11) ? 0 : 1) + ")";
    EXPECT_EQ(calls, (std::vector<std::string>{"SetJob(1. Job1, 0)", "OutputPage(" + (folder / "pages/page11.fax").string() + ")",
                                               endPage, "ClearJob(0, Job done)", "SetJob(1. Job1, 0)",
                                               "OutputPage(" + (folder / "pages/page12.fax").string() + ")", endPage,
                                               "ClearJob(0, Job done)"}));
    EXPECT_FALSE(frame->IsJobActive());
    bool logged = false;
    for (const std::string& line : document->GetLines())
        logged = logged || line.find("line one") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(FrameOutputTest, WithOutputDisabledTheTimerStartsNothingButStillTellsTheOutputState)
{
    Start();
    AddActive(21);
    EXPECT_EQ(frame->OnOutputMonitorCommand(MakeWParam(DEVCMD_SET_OUTPUT_ENABLED, 1), 0), 0);
    EXPECT_EQ(frame->GetStatusMessage(), "Disabled");
    monitor->TakeCalls();
    for (int tick = 0; tick < 3; ++tick)
        frame->OnTimer(TIMER_OUTPUT);
    EXPECT_EQ(monitor->GetQueueIds(QUEUE_ACTIVE), std::vector<uint32_t>{21});
    const auto calls = monitor->TakeCalls();
    EXPECT_EQ(calls, std::vector<std::string>(3, "HandleCommand(1030, 344, 0)"));
    EXPECT_EQ(frame->GetOutputState(), OUTPUT_DISABLED);
}

// Pages wait in Active while output is disabled: the log says so once when it happens, and
// at start-up when the stored configuration has it off; it says so once when output comes
// back, too.
TEST_F(FrameOutputTest, DisabledOutputIsLoggedOnceWhenItHappens)
{
    const auto said = [&](const char* line) {
        const auto& lines = document->GetLines();
        return std::count(lines.begin(), lines.end(), std::string(line) + "\r\n");
    };
    Start();
    EXPECT_EQ(said("Output disabled."), 0);
    for (int disabled : {1, 1, 0, 0, 1})
        frame->OnOutputMonitorCommand(MakeWParam(DEVCMD_SET_OUTPUT_ENABLED, static_cast<uint32_t>(disabled)), 0);
    EXPECT_EQ(said("Output disabled."), 2);
    EXPECT_EQ(said("Output enabled."), 1);
    frame.reset();
    storedDisabled = true;
    Start();
    EXPECT_TRUE(frame->IsOutputDisabled());
    EXPECT_EQ(said("Output disabled."), 1);
    EXPECT_EQ(said("Output enabled."), 0);
}

// An engine that never reports ready keeps the pages in Active; in Rop mode each page is
// reported off line and finished instead.
TEST_F(FrameOutputTest, AnEngineThatIsNotReadyStartsNothing)
{
    for (bool rop : {false, true}) {
        SCOPED_TRACE(rop ? "Rop" : "stand-alone");
        Start(rop);
        SetReady(false);
        AddActive(31);
        monitor->TakeCalls();
        frame->OnTimer(TIMER_OUTPUT);
        EXPECT_EQ(monitor->GetQueueIds(QUEUE_ACTIVE), std::vector<uint32_t>{31});
        EXPECT_TRUE(monitor->GetQueueIds(QUEUE_IMAGING).empty());
        const auto calls = monitor->TakeCalls();
        EXPECT_EQ(contains(calls, "SetPageJobStatus(31, 104, Off line)"), rop) << ::testing::PrintToString(calls);
        EXPECT_EQ(contains(calls, "FinishPage(31)"), rop);
        TearDown();
        monitor = nullptr;
        SetUp();
    }
}

// A page with three copies: each copy is output at once after the one before; after the
// third the page is filed in Completed.
TEST_F(FrameOutputTest, APageWithThreeCopiesOutputsEachCopyAtOnce)
{
    Start();
    AddActive(41);
    monitor->SetCopies(41, 3);
    engine->ScriptPage({});
    frame->OnTimer(TIMER_OUTPUT);
    ASSERT_TRUE(engine->WaitIdle());
    engine->TakeCalls();
    for (int copy = 1; copy <= 2; ++copy) {
        EXPECT_EQ(frame->FinishPage(frame->GetEngineHandler(), DEVICE_COMPLETED, ""), 1);
        EXPECT_EQ(monitor->GetQueueIds(QUEUE_IMAGING), std::vector<uint32_t>{41});
        const auto calls = engine->TakeCalls();
        ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
        EXPECT_EQ(calls[0].rfind("OutputPage(", 0), 0u);
        ASSERT_TRUE(engine->WaitIdle());
    }
    EXPECT_EQ(frame->FinishPage(frame->GetEngineHandler(), DEVICE_COMPLETED, ""), 1);
    EXPECT_EQ(QueueOf(41), QUEUE_COMPLETED);
}

// Closing the window with a page imaging: before the output monitor goes, the engine's
// device is asked to abort the page, and the device's end notice, handled while the window
// closes, files it. Aborted, the page is back on top of Active, not reported failed; ended
// by itself (before the abort came, or on a device that cannot abort), it is filed as that
// end says, an error without the alarm. Without a page imaging nothing changes.
TEST_F(FrameOutputTest, ClosingWithAPageImagingFilesItBeforeTheMonitorGoes)
{
    struct Case {
        const char* name;
        bool imaging;
        int abortTakes;
        bool endedBefore;  // the device ended the page before the close; its notices wait
        uint32_t end;      // how the device ends the page by itself
        int queue;         // where the page is when the monitor goes
        std::string returned;  // the monitor's call that put it there
        std::string reported;  // the page status reported, empty for none
    };
    const Case cases[] = {
        {"no page imaging", false, 1, false, 0, QUEUE_ACTIVE, "", ""},
        {"aborted", true, 1, false, 0, QUEUE_ACTIVE, "ReturnImagingPage(0, 1, Shell closed)", ""},
        {"film already complete", true, 1, true, DEVICE_COMPLETED, QUEUE_COMPLETED, "ReturnImagingPage(1, 0, )",
         "SetPageJobStatus(61, 100, )"},
        {"cannot abort, completes", true, 0, false, DEVICE_COMPLETED, QUEUE_COMPLETED, "ReturnImagingPage(1, 0, )",
         "SetPageJobStatus(61, 100, )"},
        {"cannot abort, fails", true, 0, false, DEVICE_STATUS_20007, QUEUE_ACTIVE,
         "ReturnImagingPage(0, 1, Job aborted)", "SetPageJobStatus(61, 102, device text)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        engine->m_bAbortTakes = c.abortTakes;
        ScriptedEngineHandler::PageScript end;
        end.steps = {{NOTIFY_END_PAGE, {}, {}}, {NOTIFY_OUTPUT_DONE, {}, {}}};
        end.finalStatus = c.end;
        end.errorText = "device text";
        AddActive(61);
        if (c.imaging) {
            engine->ScriptPage(c.endedBefore ? end : ScriptedEngineHandler::PageScript{});
            if (!c.abortTakes)
                engine->ScriptPage(end);
            frame->OnTimer(TIMER_OUTPUT);
            ASSERT_EQ(frame->GetImagingPageId(), 61u);
            ASSERT_TRUE(engine->WaitIdle());
        }
        AddActive(62);
        engine->TakeCalls();
        monitor->TakeCalls();

        // What the monitor holds as it goes.
        std::vector<std::string> steps, monitorCalls;
        std::vector<uint32_t> active, imaging;
        SetCloseStepObserver([&](const std::string& step) {
            steps.push_back(step);
            if (step == "output monitor") {
                active = monitor->GetQueueIds(QUEUE_ACTIVE);
                imaging = monitor->GetQueueIds(QUEUE_IMAGING);
                monitorCalls = monitor->TakeCalls();
            }
        });
        // The window's close box: the notices of a page that ended wait behind it.
        bool destroyed = false;
        QObject::connect(frame.get(), &CMainFrame::windowDestroyed, [&] { destroyed = true; });
        frame->close();
        EXPECT_TRUE(destroyed);
        SetCloseStepObserver({});

        const auto at = [&](const char* step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
        ASSERT_LT(at("output monitor"), static_cast<long>(steps.size())) << ::testing::PrintToString(steps);
        EXPECT_TRUE(imaging.empty());
        const auto engineCalls = engine->TakeCalls();
        if (c.imaging) {
            EXPECT_LT(at("imaging page"), at("output monitor")) << ::testing::PrintToString(steps);
            EXPECT_TRUE(contains(engineCalls, "AbortDevicePage()")) << ::testing::PrintToString(engineCalls);
            // A page ending while the window closes is never output again.
            EXPECT_TRUE(contains(engineCalls, "EndPage(0)")) << ::testing::PrintToString(engineCalls);
            EXPECT_TRUE(contains(monitorCalls, c.returned)) << ::testing::PrintToString(monitorCalls);
        } else {
            EXPECT_EQ(at("imaging page"), static_cast<long>(steps.size())) << ::testing::PrintToString(steps);
            EXPECT_TRUE(engineCalls.empty()) << ::testing::PrintToString(engineCalls);
        }
        for (const std::string& call : monitorCalls) {
            if (call.rfind("SetPageJobStatus(", 0) == 0) {
                EXPECT_EQ(call, c.reported);
            }
        }
        if (!c.reported.empty()) {
            EXPECT_TRUE(contains(monitorCalls, c.reported)) << ::testing::PrintToString(monitorCalls);
        }
        EXPECT_EQ(active, c.queue == QUEUE_ACTIVE ? (std::vector<uint32_t>{61, 62}) : (std::vector<uint32_t>{62}));
        EXPECT_EQ(std::count_if(engineCalls.begin(), engineCalls.end(),
                                [](const std::string& call) { return call.rfind("OutputPage(", 0) == 0; }),
                  0);
        TearDown();
        monitor = nullptr;
        SetUp();
    }
}

// A page of three copies closed during its second copy keeps the copies done: aborted, it
// goes back on top of Active with one; on a device that cannot abort the second copy ends,
// is counted, and no third copy starts.
TEST_F(FrameOutputTest, ClosingKeepsAPagesCopiesDoneAndStartsNoFurtherCopy)
{
    for (int abortTakes : {1, 0}) {
        SCOPED_TRACE(abortTakes ? "aborted" : "cannot abort");
        Start();
        engine->m_bAbortTakes = abortTakes;
        ScriptedEngineHandler::PageScript copy;
        copy.steps = {{NOTIFY_END_PAGE, {}, {}}, {NOTIFY_OUTPUT_DONE, {}, {}}};
        engine->ScriptPage(copy);
        engine->ScriptPage({});
        engine->ScriptPage(copy);
        AddActive(71);
        monitor->SetCopies(71, 3);
        frame->OnTimer(TIMER_OUTPUT);
        ASSERT_TRUE(pump_until([&] { return monitor->GetCopiesDone(71) == 1; }));
        ASSERT_TRUE(engine->WaitIdle());
        ASSERT_EQ(frame->GetImagingPageId(), 71u);
        engine->TakeCalls();

        std::vector<uint32_t> active;
        int copiesDone = -1;
        SetCloseStepObserver([&](const std::string& step) {
            if (step == "output monitor") {
                active = monitor->GetQueueIds(QUEUE_ACTIVE);
                copiesDone = monitor->GetCopiesDone(71);
            }
        });
        bool destroyed = false;
        QObject::connect(frame.get(), &CMainFrame::windowDestroyed, [&] { destroyed = true; });
        frame->PostClose();
        EXPECT_TRUE(pump_until([&] { return destroyed; }));
        SetCloseStepObserver({});

        EXPECT_EQ(active, std::vector<uint32_t>{71});
        EXPECT_EQ(copiesDone, abortTakes ? 1 : 2);
        for (const std::string& call : engine->TakeCalls())
            EXPECT_NE(call.rfind("OutputPage(", 0), 0u) << call;
        TearDown();
        monitor = nullptr;
        SetUp();
    }
}

// Where FinishPage sends the page being imaged, by the engine's status, the remote job's
// decision, the engine's readiness and the alarm.
TEST_F(FrameOutputTest, FinishPageDecidesWhereThePageGoes)
{
    struct Case {
        const char* name;
        uint32_t status;
        int decision;  // -1: the frame decides
        bool ready;
        bool alarmOnAbort;
        int answer;  // the alarm's button, 0 when no alarm shows
        int result;
        int queue;
        const char* note;
        int pageStatus;  // reported to the monitor, -1 none
        bool jobEnded;
        bool disabled;  // output disabled after, and the status bar says so
    };
    const Case cases[] = {
        {"still imaging", DEVICE_IMAGING, -1, true, true, 0, 1, QUEUE_IMAGING, "", -1, false, false},
        {"completed", DEVICE_COMPLETED, -1, true, true, 0, 1, QUEUE_COMPLETED, "", 100, true, false},
        {"cancelled", DEVICE_CANCELLED, -1, true, true, 0, 1, QUEUE_COMPLETED, "Cancelled", 200, true, false},
        {"cancelled, remote keeps job", DEVICE_CANCELLED, 1, true, true, 0, 1, QUEUE_ACTIVE, "Cancelled", 200, false,
         false},
        {"cancelled, remote ends job", DEVICE_CANCELLED, 0, true, true, 0, 1, QUEUE_ACTIVE, "Cancelled", 200, true,
         false},
        {"error, remote decides", DEVICE_STATUS_20006, 0, true, true, 0, 1, QUEUE_ACTIVE, "Job aborted", 102, true,
         false},
        {"error, engine not ready", DEVICE_STATUS_20006, -1, false, true, 0, 1, QUEUE_ACTIVE, "Job aborted", 102,
         false, false},
        {"error, no alarm: disable", DEVICE_STATUS_20007, -1, true, false, 0, 1, QUEUE_ACTIVE,
         "Output disabled: device text", 102, true, true},
        {"error, alarm: cancel page", 0x20020, -1, true, true, ID_ALARM_CANCEL_PAGE, 1, QUEUE_COMPLETED, "Cancelled",
         103, true, false},
        {"error, alarm: disable", DEVICE_STATUS_20007, -1, true, true, ID_ALARM_DISABLE, 1, QUEUE_ACTIVE,
         "Output disabled: device text", 102, true, true},
        {"error, alarm: redo page", DEVICE_ABORTED, -1, true, true, ID_ALARM_REDO_PAGE, 1, QUEUE_ACTIVE, "device text",
         200, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(false, c.alarmOnAbort);
        StartPage(51);
        if (c.decision >= 0)
            monitor->ScriptFinishPage(51, c.decision);
        SetReady(c.ready);
        if (c.answer)
            test::when_modal<CAlarmDlg>([&](CAlarmDlg* dialog) { dialog->done(c.answer); });
        EXPECT_EQ(frame->FinishPage(frame->GetEngineHandler(), c.status, "device text"), c.result);
        EXPECT_EQ(QueueOf(51), c.queue);
        const auto monitorCalls = monitor->TakeCalls();
        if (c.queue != QUEUE_IMAGING) {
            const int identity = FakeOutputMonitor::kQueues[c.queue].identity;
            const std::string returned = "ReturnImagingPage(" + std::to_string(identity) + ", " +
                                         (*c.note ? "1, " : "0, ") + c.note + ")";
            EXPECT_TRUE(contains(monitorCalls, returned)) << returned << ::testing::PrintToString(monitorCalls);
        }
        const auto engineCalls = engine->TakeCalls();
        if (c.pageStatus >= 0) {
            const std::string text = c.status == DEVICE_COMPLETED ? "" : "device text";
            EXPECT_TRUE(contains(monitorCalls, "SetPageJobStatus(51, " + std::to_string(c.pageStatus) + ", " + text +
                                                   ")"))
                << ::testing::PrintToString(monitorCalls);
        }
        EXPECT_EQ(contains(engineCalls, "ClearJob(0, Job done)"), c.jobEnded) << ::testing::PrintToString(engineCalls);
        EXPECT_EQ(monitor->m_bDisableOutput != 0, c.disabled);
        EXPECT_EQ(frame->IsOutputDisabled(), c.disabled);
        if (c.disabled) {
            EXPECT_EQ(frame->GetStatusMessage(), "Disabled");
        }
        // Stopped by the fault, output waits for the operator, and the log says so once.
        const auto& lines = document->GetLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Output disabled: waiting for the operator\r\n"),
                  c.disabled ? 1 : 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Output disabled.\r\n"), 0);
        if (c.queue != QUEUE_IMAGING) {
            EXPECT_EQ(frame->GetImagingState(), 0);
            EXPECT_EQ(frame->GetImagingPageId(), 0u);
        }
        EXPECT_EQ(frame->GetAlarmDialog(), nullptr);
        TearDown();
        monitor = nullptr;
        SetUp();
    }
}

// A page file path longer than the output-page record holds travels cut beside the page,
// which holds it whole: the page is imaged, never failed for its path's length.
TEST_F(FrameOutputTest, APagePathTooLongForTheRecordIsImagedAllTheSame)
{
    Start(false, false);
    const fs::path deep = folder / std::string(120, 'd') / std::string(120, 'e');
    fs::create_directories(deep);
    harness::testing::FaxFileOptions options;
    options.compression = 2000;
    harness::testing::write_file(deep / "long.fax",
                                 harness::testing::make_fax_file(kz::testing::make_text_page(64, 32, 7), options));
    const std::string path = (deep / "long.fax").string();
    ASSERT_GE(path.size(), 260u);
    ASSERT_NE(monitor->AddPage(QUEUE_ACTIVE, deep.string(), "long.fax", 61, "imager", "setup"), nullptr);
    ScriptedEngineHandler::PageScript end;
    end.steps = {{NOTIFY_END_PAGE, {}, {}}, {NOTIFY_OUTPUT_DONE, {}, {}}};
    end.finalStatus = DEVICE_COMPLETED;
    engine->ScriptPage(end);
    frame->OnTimer(TIMER_OUTPUT);
    EXPECT_TRUE(contains(engine->TakeCalls(), "OutputPage(" + path.substr(0, 259) + ")"));
    EXPECT_TRUE(pump_until([&] { return QueueOf(61) == QUEUE_COMPLETED; }));
    for (const std::string& line : document->GetLines())
        EXPECT_EQ(line.find("Unable to open page"), std::string::npos) << line;
}

// A job the engine refuses to start: the failure is logged with the engine's error and the
// abort alarm decides (here, without the dialog, to disable output).
TEST_F(FrameOutputTest, AJobTheEngineRefusesIsLoggedAndAlarmed)
{
    Start(false, false);
    engine->m_nStartJobResult = 0;
    AddActive(71);
    frame->OnTimer(TIMER_OUTPUT);
    EXPECT_EQ(QueueOf(71), QUEUE_ACTIVE);
    EXPECT_EQ(frame->GetImagingPageId(), 0u);
    EXPECT_EQ(frame->GetImagingState(), 0);
    EXPECT_EQ(monitor->m_bDisableOutput, 1);
    bool logged = false;
    for (const std::string& line : document->GetLines())
        logged = logged || (line.rfind("Unable to start job for ", 0) == 0 && line.find(": job refused") != std::string::npos);
    EXPECT_TRUE(logged);
}

// The operator's abort of a page the device is slow to end: the request is answered at
// once, the page waits in Imaging with the frame aborting and nothing starts; the abort's
// end, before or after the page's end notices, files the page as the abort files it: on top
// of Active, or in Completed when cancelled; no alarm, and the next start takes the top of Active.
TEST_F(FrameOutputTest, AnAbortTheDeviceEndsLaterFilesThePageWhenItEnds)
{
    const struct {
        const char* what;
        int32_t cancel;
        bool pageEndFirst;
        int queue;
        uint32_t next;
    } cases[] = {
        {"abort, its end first", 0, false, QUEUE_ACTIVE, 81},
        {"abort, the page's end first", 0, true, QUEUE_ACTIVE, 81},
        {"cancel, its end first", 1, false, QUEUE_COMPLETED, 82},
        {"cancel, the page's end first", 1, true, QUEUE_COMPLETED, 82},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        engine->m_bAbortWaits = 1;
        StartPage(81);
        AddActive(82);
        AbortRecord record;
        record.pageId = 81;
        record.cancel = c.cancel;
        EXPECT_EQ(frame->OnShellRequest(REQ_ABORT_IMAGING, reinterpret_cast<intptr_t>(&record)), 0);
        ASSERT_TRUE(engine->IsAbortPending());
        EXPECT_EQ(QueueOf(81), QUEUE_IMAGING);
        EXPECT_EQ(frame->GetImagingPageId(), 81u);
        EXPECT_EQ(frame->GetImagingState(), 2);
        EXPECT_EQ(frame->GetStatusMessage(), "Aborting");
        frame->OnTimer(TIMER_OUTPUT);
        QApplication::processEvents();
        EXPECT_EQ(QueueOf(82), QUEUE_ACTIVE);
        for (const std::string& call : engine->TakeCalls())
            EXPECT_EQ(call.rfind("OutputPage(", 0), std::string::npos) << call;

        // The frame's own timer waits until the page is seen filed.
        SetReady(false);
        engine->EndPendingAbort(c.pageEndFirst);
        ASSERT_TRUE(pump_until([&] { return QueueOf(81) == c.queue && frame->GetImagingState() == 0; }));
        EXPECT_EQ(frame->GetImagingPageId(), 0u);
        const auto calls = monitor->TakeCalls();
        // Sent back, Page Info says it waits; cancelled, that it was.
        const std::string note = c.cancel ? "Cancelled" : "Aborted by the operator; waits to be imaged again";
        EXPECT_EQ(std::count(calls.begin(), calls.end(),
                             "ReturnImagingPage(" + std::to_string(c.queue) + ", 1, " + note + ")"),
                  1)
            << ::testing::PrintToString(calls);
        EXPECT_FALSE(frame->IsOutputDisabled());

        SetReady(true);
        engine->ScriptPage({});
        frame->OnTimer(TIMER_OUTPUT);
        EXPECT_EQ(frame->GetImagingPageId(), c.next);
        ASSERT_TRUE(engine->WaitIdle());
        TearDown();
        monitor = nullptr;
        SetUp();
    }
}

// While the alarm is open, an abort or disable request presses one of its buttons.
TEST_F(FrameOutputTest, RequestsWhileTheAlarmIsOpenPressItsButtons)
{
    struct Case {
        uint32_t request;
        int32_t first, second;
        int queue;
        bool disabled;
    };
    const Case cases[] = {
        {REQ_ABORT_IMAGING, 81, 1, QUEUE_COMPLETED, false},  // Cancel Page
        {REQ_ABORT_IMAGING, 81, 0, QUEUE_ACTIVE, true},      // Disable
        {REQ_SET_DISABLE_OUTPUT, 1, 0, QUEUE_ACTIVE, true},  // Disable
        {REQ_SET_DISABLE_OUTPUT, 0, 0, QUEUE_ACTIVE, false}, // Redo Page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.request << " " << c.first << " " << c.second);
        Start();
        StartPage(81);
        intptr_t answered = 1;
        test::when_modal<CAlarmDlg>([&](CAlarmDlg*) {
            int32_t words[35] = {c.first, c.second};
            answered = frame->OnShellRequest(c.request, reinterpret_cast<intptr_t>(words));
        });
        frame->FinishPage(frame->GetEngineHandler(), DEVICE_STATUS_20006, "device text");
        EXPECT_EQ(answered, 0);
        EXPECT_EQ(QueueOf(81), c.queue);
        EXPECT_EQ(frame->IsOutputDisabled(), c.disabled);
        TearDown();
        monitor = nullptr;
        SetUp();
    }
}

// The shell closed while the abort alarm holds a page that ended: the page goes back to
// Active as the alarm's Disable sends it (with what its recorder took and no more), not
// left in Imaging for the next start to take for a page whose imaging had started.
TEST_F(FrameOutputTest, ClosingWithTheAlarmOpenGivesItsPageBack)
{
    Start();
    StartPage(81);
    monitor->TakeCalls();
    std::vector<std::string> calls;
    test::when_modal<CAlarmDlg>([&](CAlarmDlg* alarm) {
        frame->AbortImagingPage();
        calls = monitor->TakeCalls();
        // The close answers the alarm itself.
        alarm->done(ID_ALARM_REDO_PAGE);
    });
    frame->FinishPage(frame->GetEngineHandler(), DEVICE_STATUS_20006, "device text");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ReturnImagingPage(0, 1, Shell closed)"), 1)
        << ::testing::PrintToString(calls);
    EXPECT_EQ(QueueOf(81), QUEUE_ACTIVE);
}

// The real output engine on the null recorder: a page with three copies is imaged three
// times, each copy at once after the one before, and then filed in Completed.
TEST_F(FrameOutputTest, ThreeCopiesThroughTheOutputEngine)
{
    Start();
    CConfigDBSession* session = nullptr;
    // A copy of the recorder in a folder of its own, and a database of its own: modules and
    // sessions are shared within the process.
    const fs::path plugins = folder / "plugins";
    fs::create_directories(plugins);
    fs::copy_file(fs::path(VQ_PLUGIN_DIR) / "nullrecorder.so", plugins / "nullrecorder.so");
    // A database not stored yet opens empty.
    CConfigDBSession::Open(&session, "FramePlugin", plugins.c_str(), nullptr);
    ASSERT_NE(session, nullptr);
    struct Release {
        CConfigDBSession* s;
        ~Release() { s->Release(); }
    } release{session};
    CShellConfigDB* writer = nullptr;
    ASSERT_EQ(session->Lock(&writer, true, 0), p::S_OK);
    ASSERT_NE(writer->AddImageDevice("Imager", "Null Recorder", "Null Recorder", "a", "Film"), nullptr);
    ASSERT_EQ(session->Unlock(writer, true), p::S_OK);
    frame->ReplaceEngineHandler(CreatePluginOutputCmdHandler(session, &frame->GetTarget(), "Plugin"));
    SetReady(true);
    harness::testing::FaxFileOptions options;
    options.compression = 2000;
    options.jobName = "Copies";
    harness::testing::write_file(folder / "pages" / "copies.fax",
                                 harness::testing::make_fax_file(kz::testing::make_text_page(64, 32, 9), options));
    ASSERT_NE(monitor->AddPage(QUEUE_ACTIVE, (folder / "pages").string(), "copies.fax", 91, "Imager", ""), nullptr);
    monitor->SetCopies(91, 3);
    frame->OnTimer(TIMER_OUTPUT);
    ASSERT_TRUE(pump_until([&] { return QueueOf(91) == QUEUE_COMPLETED; }, 30000));
    int imaged = 0;
    for (const std::string& line : document->GetLines())
        imaged += line.rfind("null recorder: page", 0) == 0 ? 1 : 0;
    EXPECT_EQ(imaged, 3);
    // The timer never ran in between: every copy came from the end of the one before.
    const auto calls = monitor->TakeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartImagingPage(91)"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CountImagingCopy()"), 3);
    frame->ReplaceEngineHandler(nullptr);
}

// The text of the status bar's message pane and the output state, first matching row.
TEST_F(FrameOutputTest, UpdateStatusTable)
{
    struct Case {
        bool rop;
        bool remote;
        bool disabled;
        bool ready;
        const char* text;
        int state;
    };
    const Case cases[] = {
        {false, false, false, true, "Ready", OUTPUT_READY},
        {false, false, false, false, "Imager Off Line", OUTPUT_OFF_LINE},
        {false, false, true, true, "Disabled", OUTPUT_DISABLED},
        {true, false, false, true, "Disconnected from Server", OUTPUT_READY},
        {true, false, false, false, "Disconnected from Server", OUTPUT_OFF_LINE},
        {true, false, true, true, "Disconnected from Server", OUTPUT_DISABLED},
        {true, true, true, true, "Paused", OUTPUT_DISABLED},
        {true, true, false, true, "Ready", OUTPUT_READY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rop << c.remote << c.disabled << c.ready);
        Start(c.rop);
        monitor->m_bRemoteMode = c.remote ? 1 : 0;
        frame->OnOutputMonitorCommand(MakeWParam(DEVCMD_SET_OUTPUT_ENABLED, c.disabled ? 1 : 0), 0);
        SetReady(c.ready);
        monitor->TakeCalls();
        frame->UpdateStatus();
        EXPECT_EQ(frame->GetStatusMessage(), c.text);
        EXPECT_EQ(frame->GetOutputState(), c.state);
        EXPECT_EQ(monitor->TakeCalls().back(), "HandleCommand(1030, 344, 0)");
        TearDown();
        monitor = nullptr;
        SetUp();
    }
}

// The progress pane: the lines done as reported, and the share of the total, at most 100 %.
TEST_F(FrameOutputTest, ProgressNoticesShowLinesAndPercent)
{
    Start();
    struct Case {
        int32_t done, total;
        const char* text;
    };
    const Case cases[] = {{5, 0, "5 - 0%"},      {0, 0, "0 - 0%"},      {50, 100, "50 - 50%"},
                          {150, 100, "150 - 100%"}, {1, 1, "1 - 100%"}, {2, 3, "2 - 67%"}};
    for (const Case& c : cases) {
        p::Message notice{WM_DEVICE_NOTIFY, NOTIFY_PROGRESS, 0, p::make_record<ProgressRecord>(ProgressRecord{c.done, c.total, 0})};
        EXPECT_EQ(frame->OnDeviceNotify(notice), 0);
        EXPECT_EQ(frame->GetPane(ID_PANE_PROGRESS)->text().toStdString(), c.text);
    }
}

// Codes of the table whose condition does not hold are answered 0 and change nothing;
// unknown codes -1; an end of page from another sender -1.
TEST_F(FrameOutputTest, DeviceNoticesByCodeAndSender)
{
    Start();
    const intptr_t stale = static_cast<intptr_t>(NewHandlerId());
    struct Case {
        uint32_t code;
        intptr_t sender;
        intptr_t answer;
    };
    const Case cases[] = {
        {NOTIFY_OUTPUT_DONE, stale, 0}, {NOTIFY_TEXT_QUEUED, stale, 0}, {NOTIFY_PAGE_STARTED, stale, 0},
        {NOTIFY_END_JOB, stale, 0},     {NOTIFY_ERROR, stale, 0},       {NOTIFY_PLUGIN_MESSAGE, stale, 0},
        {NOTIFY_PROGRESS, 0, 0},        {NOTIFY_MEDIA_EVENT, 0, 0},     {NOTIFY_END_PAGE, stale, -1},
        {999, stale, -1},               {NOTIFY_OUTPUT_STATE, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        p::Message notice{WM_DEVICE_NOTIFY, c.code, c.sender, nullptr};
        EXPECT_EQ(frame->OnDeviceNotify(notice), c.answer);
        EXPECT_EQ(frame->GetImagingState(), 0);
        EXPECT_TRUE(engine->TakeCalls().empty());
    }
    p::Message mine{WM_DEVICE_NOTIFY, NOTIFY_END_PAGE, static_cast<intptr_t>(engine->GetId()), nullptr};
    EXPECT_EQ(frame->OnDeviceNotify(mine), 0);
    EXPECT_EQ(engine->TakeCalls(), std::vector<std::string>{"EndPage(0)"});
}

// Requests nobody takes: 324 is answered empty, 358 from the log document, others -1.
TEST_F(FrameOutputTest, RequestsNobodyTakesAreAnsweredByTheFrameOrRefused)
{
    Start();
    document->AppendText("first line\r\n");
    std::vector<char> buffer(256);
    LogDataRecord data;
    data.count = static_cast<uint32_t>(buffer.size());
    data.data = buffer.data();
    EXPECT_EQ(frame->OnShellRequest(REQ_LOG_DATA, reinterpret_cast<intptr_t>(&data)), 0);
    EXPECT_GT(data.count, 0u);
    EXPECT_NE(std::string(buffer.data(), data.count).find("first line"), std::string::npos);
    EXPECT_EQ(frame->OnShellRequest(REQ_STATUS_SERVER, 0), 0);
    EXPECT_EQ(frame->OnShellRequest(4242, 0), -1);
    // The output monitor's and the engine's requests reach them.
    FlagRecord flag;
    EXPECT_EQ(frame->OnShellRequest(REQ_GET_DISABLE_OUTPUT, reinterpret_cast<intptr_t>(&flag)), 0);
    ErrorRecord error;
    EXPECT_EQ(frame->OnShellRequest(REQ_ENGINE_ERROR, reinterpret_cast<intptr_t>(&error)), 0);
}

// A media event is taken from its notice, not from the posting device's queue, which may
// be gone: the warning shows for the device the event names.
TEST_F(FrameOutputTest, MediaEventsReachTheWarningList)
{
    Start();
    harness::MediaEvent event{};
    event.recordKind = 1;
    event.event = harness::MEDIA_EVENT_NOT_ENOUGH;
    event.mediaLow = 1;
    std::snprintf(event.deviceName, sizeof event.deviceName, "%s", "imager");
    std::snprintf(event.cassetteName, sizeof event.cassetteName, "%s", "Film");
    p::Message notice{WM_DEVICE_NOTIFY, NOTIFY_MEDIA_EVENT, static_cast<intptr_t>(0xdead),
                      p::make_record<harness::MediaEvent>(event)};
    EXPECT_EQ(frame->OnDeviceNotify(notice), 0);
    ASSERT_NE(frame->GetMediaWarnings(), nullptr);
    ASSERT_EQ(frame->GetMediaWarnings()->Entries().size(), 1u);
    EXPECT_EQ(frame->GetMediaWarnings()->Entries()[0].device, "imager");
}

}  // namespace
}  // namespace vq::shell::ui
