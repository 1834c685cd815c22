// The application and its main frame in this process: RIP mode against the stand-in
// interpreter host (no engine, monitor or output timer without buffered mode; buffered mode with
// and without the page store; the memory check), stand-alone mode's engine and title, and the
// close order, also after a start-up that failed half way.
#include <gtest/gtest.h>
#include "shell/frame/log_view.h"
#include <QScrollBar>
#include <QKeyEvent>

#include <QApplication>
#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "harness/setup/testing/modal_helper.h"
#include "platform/qt/qt_message_loop.h"
#include "plugins/framework/plugin_protocol.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "shell/base/cmd_handler.h"
#include "shell/base/engine_list.h"
#include "shell/base/log_doc.h"
#include "shell/base/recent_file_list.h"
#include "shell/base/registry_settings.h"
#include "shell/frame/rip_status_thread.h"
#include "shell/base/shell_messages.h"
#include "shell/frame/shell_query_handler.h"
#include "shell/base/thread_priority.h"
#include "shell/remote/erip_channel.h"
#include "shell/remote/erip_input_obj.h"
#include "shell/remote/input_interfaces.h"
#include "shell/remote/remote_services.h"
#include "platform/com/classes.h"
#include "platform/com/rpc/com_rpc.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/message_box.h"
#include "shell/frame/recent_file_menu.h"
#include "shell/frame/rip_status_wnd.h"
#include "shell/frame/shell_app.h"
#include "shell/frame/splash_wnd.h"
#include "shell/interp/testing/fake_psi_host.h"
#include "shell/output/output_dlg.h"
#include "shell/output/stitch_messages.h"

#include "shell/frame/tests/shell_app_fixture.h"

namespace vq::shell::ui {
namespace {

namespace fs = std::filesystem;
namespace p = vq::platform;

TEST_F(ShellAppTest, RipModeWithoutBufferedModeRunsTheInterpreterAlone)
{
    WithPlugins();
    WithHost(1 << 20);
    Start();
    EXPECT_TRUE(app->IsRipMode());
    EXPECT_EQ(app->GetTemplateId(), 3);
    EXPECT_EQ(Frame().windowTitle().toStdString(), "KRT Rip 3");
    EXPECT_EQ(Frame().GetEngines().GetSize(), 0);
    EXPECT_EQ(Frame().GetEngineHandler(), nullptr);
    EXPECT_EQ(Frame().GetOutputMonitor(), nullptr);
    EXPECT_FALSE(Frame().IsTimerActive(TIMER_OUTPUT));
    EXPECT_TRUE(Frame().IsTimerActive(TIMER_ENGINE));
    EXPECT_FALSE(Frame().IsOutputMenuEnabled());
    EXPECT_NE(Frame().GetInterpreterDevice(), nullptr);
    EXPECT_EQ(Frame().GetInterpreterState(), INTERPRETER_RUNNING);
    EXPECT_TRUE(host->IsRunning());
    // No banner in RIP mode.
    EXPECT_EQ(Log().find("Started at"), std::string::npos);

    // The boot job opened the input channel; closing asks the interpreter first, and its
    // shutdown job stops the input and closes the window, which closes the channel on its own
    // thread (the channel's reader may need the interpreter's) before the interpreter stops.
    EXPECT_NE(Frame().GetInputChannel(), nullptr);
    Close();
    EXPECT_EQ(closed, (std::vector<std::string>{"shutdown requested", "window position", "engine timer",
                                                "status thread", "input channel", "interpreter", "interpreter host",
                                                "interpreter device", "configuration handler", "device session"}));
}

// The interpreter's output device in direct RIP mode: a page's start, progress and end
// reach the panes, the imaging state and the output listeners; codes by the device table.
TEST_F(ShellAppTest, InterpreterDeviceNoticesInDirectMode)
{
    WithPlugins();
    WithHost(1 << 20);
    Start();
    struct Listener : CRipOutputListener {
        std::vector<std::string> calls;
        void OnOutputProgress(uint32_t done, uint32_t total, uint32_t) override
        {
            calls.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
        }
        void OnOutputPageStart(const char*, const char*, const char*) override { calls.push_back("start"); }
        void OnOutputDone() override { calls.push_back("done"); }
    } listener;
    Frame().AddOutputListener(&listener);
    auto* device = static_cast<shell::test::FakePSIDevice*>(Frame().GetInterpreterDevice());
    ASSERT_NE(device, nullptr);
    device->PlayPage({{10, 20, 0}, {25, 20, 0}});
    ASSERT_TRUE(pump_until([&] { return listener.calls.size() == 4; }));
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"start", "progress 10/20", "progress 25/20", "done"}));
    EXPECT_EQ(Frame().GetPane(ID_PANE_PROGRESS)->text().toStdString(), "25 - 100%");
    EXPECT_EQ(Frame().GetImagingState(), 0);
    // RIP mode clears the message pane.
    EXPECT_EQ(Frame().GetStatusMessage(), "");

    const intptr_t own = static_cast<intptr_t>(device->GetId());
    const intptr_t stale = static_cast<intptr_t>(NewHandlerId());
    struct Case {
        uint32_t code;
        intptr_t sender;
        intptr_t answer;
        int endPages;
    };
    const Case cases[] = {{NOTIFY_END_PAGE, stale, -1, 0}, {NOTIFY_END_PAGE, own, 0, 1}, {NOTIFY_MONITOR, own, 0, 0},
                          {NOTIFY_END_JOB, own, 0, 0},     {NOTIFY_PLUGIN_MESSAGE, own, 0, 0},
                          {NOTIFY_MEDIA_EVENT, 0, 0, 0},   {NOTIFY_OUTPUT_DONE, stale, 0, 0},
                          {999, own, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        device->m_nEndPages = 0;
        p::Message notice{WM_RIP_DEVICE_NOTIFY, c.code, c.sender, nullptr};
        EXPECT_EQ(Frame().OnRipDeviceNotify(notice), c.answer);
        EXPECT_EQ(device->m_nEndPages.load(), c.endPages);
    }
    Frame().RemoveOutputListener(&listener);
}

// The boot job's "shellstart" opens the shell's input and remote side once, while the
// start-up waits for it; closing asks the interpreter first, and its shutdown job's
// "shellstop" closes the channel, tells the listeners, withdraws the remote objects and
// closes the window, while the close waits for it.
TEST_F(ShellAppTest, TheBootAndShutdownJobsOpenAndCloseTheShellsInputSide)
{
    struct Listener : CRipOutputListener {
        std::vector<std::string>* events;
        std::string name;
        void OnShellStop() override { events->push_back(name + " stop"); }
        void OnOutputMode(int mode) override { events->push_back(name + " mode " + std::to_string(mode)); }
    };
    std::vector<std::string> events;
    Listener output, interpreter;
    output.events = interpreter.events = &events;
    output.name = "output";
    interpreter.name = "interpreter";

    WithPlugins();
    WithHost(1 << 20);
    Start();
    // The block pool the channel's session reads into is the shell's own class; its
    // job-input stream is served by the object the shell hands its clients: the channel
    // holds it, as no client.
    ASSERT_NE(Frame().GetInputChannel(), nullptr) << Log();
    ERipInputObj* input = ERipInputObj::GetPublished();
    ASSERT_NE(input, nullptr);
    EXPECT_GT(input->GetReferenceCount(), 0u);
    EXPECT_EQ(input->GetClientCount(), 0u);
    EXPECT_TRUE(GetRemoteServices().IsNotifierRunning());
    EXPECT_TRUE(GetRemoteServices().IsRipConfigPublished());
    EXPECT_TRUE(GetRemoteServices().IsRipControllerPublished());
    std::vector<shell::test::FakePSIHost::Call> calls = host->TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "shellstart");
    EXPECT_EQ(calls[0].result, PSI_HANDLED);
    EXPECT_EQ(calls[0].reply, "/ok null");

    // A second "shellstart" of the boot job makes nothing.
    Frame().AddOutputListener(&output);
    Frame().AddInterpreterListener(&interpreter);
    CERipChannel* channel = Frame().GetInputChannel();
    char reply[64] = "/ok null";
    uint32_t length = sizeof reply;
    EXPECT_EQ(Frame().Execute(PSIExtCallContext{"shellstart", PSI_JOB_BOOT}, nullptr, reply, length), PSI_HANDLED);
    EXPECT_EQ(std::string(reply, length), "/ok null");
    EXPECT_EQ(Frame().GetInputChannel(), channel);
    EXPECT_TRUE(events.empty());

    bool destroyed = false;
    QObject::connect(app->GetMainFrame(), &CMainFrame::windowDestroyed, [&] { destroyed = true; });
    Frame().PostClose();
    EXPECT_TRUE(pump_until([&] { return destroyed; }));
    EXPECT_EQ(events, (std::vector<std::string>{"interpreter stop", "output stop"}));
    EXPECT_EQ(Frame().GetInputChannel(), nullptr);
    EXPECT_FALSE(GetRemoteServices().IsNotifierRunning());
    EXPECT_FALSE(GetRemoteServices().IsRipConfigPublished());
    EXPECT_FALSE(GetRemoteServices().IsRipControllerPublished());
    calls = host->TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "shellstop");
    EXPECT_EQ(calls[0].origin, PSI_JOB_SHUTDOWN);
    EXPECT_EQ(calls[0].reply, "/ok null");
    ASSERT_GE(closed.size(), 3u);
    EXPECT_EQ(closed[0], "shutdown requested");
    EXPECT_EQ(closed[1], "window position");
    const auto channelClosed = std::find(closed.begin(), closed.end(), "input channel");
    EXPECT_LT(channelClosed, std::find(closed.begin(), closed.end(), "interpreter"));
    Frame().RemoveOutputListener(&output);
    Frame().RemoveInterpreterListener(&interpreter);
    app->DeleteMainFrame();
    app->ExitInstance();
    app.reset();
    host.reset();
}

// What the interpreter host reports of a job's page devices reaches the status window.
TEST_F(ShellAppTest, TheStatusWindowHearsTheJobNameAndTrappingOfTheHost)
{
    WithPlugins();
    WithHost(1 << 20);
    Start();
    CRipStatusLink* link = GetRipStatusThread();
    ASSERT_NE(link, nullptr);
    CRipStatusWnd* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* status = qobject_cast<CRipStatusWnd*>(widget))
            window = status;
    ASSERT_NE(window, nullptr);
    if (!window->IsMarkedVisible())
        CRipStatusThread::ToggleWindow();
    ASSERT_TRUE(pump_until([&] { return window->IsMarkedVisible(); }));
    auto* jobName = qobject_cast<QLabel*>(window->Control(IDC_RS_INPUT_JOB_NAME));
    ASSERT_NE(jobName, nullptr);

    link->InputBegin("as read", "Default", true);
    link->SetInputJobName("as the page device names it");
    EXPECT_TRUE(pump_until([&] { return jobName->text() == QStringLiteral("as the page device names it"); }))
        << jobName->text().toStdString();
    // No name clears the line rather than crashing the reporting thread.
    link->SetInputJobName(nullptr);
    EXPECT_TRUE(pump_until([&] { return jobName->text().isEmpty(); })) << jobName->text().toStdString();

    link->SetInterpreterActive();
    ASSERT_TRUE(pump_until([&] { return window->IsTrappingAvailable(); }));
    link->SetTrapping(true);
    EXPECT_TRUE(pump_until([&] { return window->IsPollerRunning(); }));
}

// A message of the stitch worker, raised on its own thread, becomes a box on this one.
TEST_F(ShellAppTest, StitchMessagesBecomeBoxesWhileTheShellRuns)
{
    WithPlugins();
    Start();
    std::thread([] { PostStitchMessage("XML parser could not parse the string."); }).join();
    ASSERT_TRUE(pump_until([&] { return !boxes.Shown().empty(); }));
    EXPECT_EQ(boxes.Shown()[0].text, QStringLiteral("XML parser could not parse the string."));

    // After the shell the worker only logs.
    Close();
    PostStitchMessage("Error 0x80004005: ");
    QApplication::processEvents();
    EXPECT_EQ(boxes.Shown().size(), 1u);
}

TEST_F(ShellAppTest, BufferedModeWithoutAPageStoreIsLoggedAndRunsWithoutIt)
{
    WithPlugins();
    WithHost(1 << 20);
    WriteConfig("/BufferedMode true", "/Rop true");
    Start();
    // Rop belongs to stand-alone mode.
    EXPECT_EQ(app->GetQueryHandler()->m_bRop, 0);
    EXPECT_NE(Log().find("Initialization error: There is no sheetbank handler installed."), std::string::npos) << Log();
    EXPECT_EQ(Frame().GetBufferedDevice(), nullptr);
    EXPECT_EQ(Frame().GetOutputMonitor(), nullptr);
    EXPECT_FALSE(Frame().IsOutputMenuEnabled());
    EXPECT_EQ(Frame().GetInterpreterState(), INTERPRETER_RUNNING);
}

// The page store beside the program becomes the buffered device: it writes into the page
// buffer folder, made when missing, and its output thread runs at the priority of its role.
TEST_F(ShellAppTest, BufferedModeWithThePageStoreMakesTheBufferedDevice)
{
    WithPlugins();
    WithPageStore();
    WithHost(1 << 20);
    WriteConfig("/BufferedMode true");
    Start();
    harness::CAPluginDevice* device = Frame().GetBufferedDevice();
    ASSERT_NE(device, nullptr) << Log();
    EXPECT_EQ(Log().find("sheetbank handler"), std::string::npos) << Log();
    // No device named in the settings: the page store's first plug-in.
    EXPECT_FALSE(Frame().GetSettings().bufferDevice.empty());
    EXPECT_EQ(device->GetDeviceName(), Frame().GetSettings().bufferDevice);

    ASSERT_NE(device->GetPlugin(), nullptr);
    char value[1024] = {};
    uint32_t type = plugin::DICT_TYPE_BYTES;
    int32_t size = sizeof value;
    ASSERT_EQ(device->GetParams().GetValue(device->GetPlugin()->GetDictionary(), "/QZXFolder", &type, &size, value), 1);
    EXPECT_EQ(std::string(value), (folder / "PageBuff").string() + "/");
    EXPECT_TRUE(fs::is_directory(folder / "PageBuff"));

    // The priority of its role with a page store, never the idle one of a shell without.
    EXPECT_EQ(device->GetOutputPriority(),
              ThreadPriorityForRole(THREAD_ROLE_BUFFERED_OUTPUT, IsHighPriorityClass(), true));
    EXPECT_NE(device->GetOutputPriority(), ThreadPriorityForRole(THREAD_ROLE_BUFFERED_OUTPUT, false, false));

    // The output monitor, its timer and menu come with the buffered device.
    ASSERT_NE(Frame().GetOutputMonitor(), nullptr);
    EXPECT_EQ(Frame().GetOutputMonitor()->m_pBufferedDevice, device);
    EXPECT_TRUE(Frame().IsTimerActive(TIMER_OUTPUT));
    EXPECT_TRUE(Frame().IsOutputMenuEnabled());

    Close();
    EXPECT_NE(std::find(closed.begin(), closed.end(), "buffered device"), closed.end());
}

// The interpreter needs what the shell takes plus 4 MB; the sum is made in 64 bits, so
// settings whose 32-bit sum wraps round fail the check as they should.
TEST_F(ShellAppTest, TheMemoryCheckStartsTheInterpreterOnlyWithEnoughReserved)
{
    constexpr uint64_t io = 1048576, device = 2 << 20, minimum = 4194304;
    struct Case {
        const char* name;
        uint64_t io;
        uint64_t device;
        uint64_t reserved;
        int state;
    } const cases[] = {
        {"exactly enough", io, device, io + device + minimum, INTERPRETER_RUNNING},
        {"one byte less", io, device, io + device + minimum - 1, INTERPRETER_FAILED},
        {"a sum past 32 bits", 0x7FFFFFFF, (uint64_t{1} << 32) - 0x7FFFFFFF - minimum + 1, 33554432, INTERPRETER_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithPlugins();
        WithHost(c.device);
        WriteConfig("/ReservedMemory " + std::to_string(c.reserved) + " /IOMemorySize " + std::to_string(c.io));
        Start();
        EXPECT_EQ(Frame().GetInterpreterState(), c.state);
        EXPECT_EQ(host->IsRunning(), c.state == INTERPRETER_RUNNING);
        const bool reported = Log().find("Not enough memory reserved for the Rip") != std::string::npos;
        EXPECT_EQ(reported, c.state == INTERPRETER_FAILED) << Log();
        if (c.state == INTERPRETER_FAILED && c.io == io) {
            EXPECT_NE(Log().find(" 1.0MB(I/O) + 2.0MB(Harness) + 0.0MB(sheetbank)+ 4.0MB(Interpreter minimum) > "
                                 "7.0(Reserved)"),
                      std::string::npos)
                << Log();
        }
        Close();
        fs::remove(folder / "plugin");
        closed.clear();
    }
}

TEST_F(ShellAppTest, AFrameWhoseStartUpFailedHalfWayClosesWithWhatItHas)
{
    // No plug-in folder: no device session, so no devices and no interpreter.
    WithHost(1 << 20);
    Start();
    EXPECT_EQ(Frame().GetDeviceSession(), nullptr);
    EXPECT_EQ(Frame().GetInterpreterDevice(), nullptr);
    EXPECT_EQ(Frame().GetInterpreterState(), INTERPRETER_NOT_STARTED);
    Close();
    EXPECT_EQ(closed, (std::vector<std::string>{"window position", "engine timer", "status thread", "interpreter host"}));
}

// A close that comes while dialogs run their loops (a signal's, the shutdown job's) cancels
// them, the innermost first, and tears the frame down only once their callers have gone on
// from them: the program's own loop runs it then.
TEST_F(ShellAppTest, ACloseCancelsTheOpenDialogsAndWaitsForTheirLoops)
{
    Start();
    std::vector<std::string> seen;
    bool destroyed = false;
    QEventLoop program;
    QObject::connect(&Frame(), &CMainFrame::windowDestroyed, [&] {
        destroyed = true;
        program.quit();
    });
    QTimer::singleShot(0, &Frame(), [&] {
        QDialog outer(&Frame());
        outer.setWindowTitle("Outer");
        QTimer::singleShot(0, &outer, [&] {
            QDialog inner(&outer);
            inner.setWindowTitle("Inner");
            QTimer::singleShot(0, &inner, [&] { Frame().PostClose(); });
            seen.push_back(inner.exec() == QDialog::Rejected ? "inner cancelled" : "inner answered");
            seen.push_back(destroyed ? "frame gone" : "frame there");
        });
        seen.push_back(outer.exec() == QDialog::Rejected ? "outer cancelled" : "outer answered");
        seen.push_back(destroyed ? "frame gone" : "frame there");
    });
    // Bounded: a close that never came would fail the test, not hold it.
    QTimer::singleShot(20000, &program, [&] { program.quit(); });
    program.exec();
    ASSERT_TRUE(destroyed) << "the close never ended";
    EXPECT_EQ(seen, (std::vector<std::string>{"inner cancelled", "frame there", "outer cancelled", "frame there"}));
    const auto step = [&](const std::string& name) { return std::find(closed.begin(), closed.end(), name); };
    EXPECT_LT(step("dialog cancelled: Inner"), step("dialog cancelled: Outer"));
    EXPECT_LT(step("dialog cancelled: Outer"), step("window position"));
    app->DeleteMainFrame();
    app->ExitInstance();
    app.reset();
}

TEST_F(ShellAppTest, StandAloneImagesWithTheDefaultPluginEngine)
{
    WithPlugins();
    Start();
    EXPECT_FALSE(app->IsRipMode());
    EXPECT_EQ(app->GetTemplateId(), 2);
    ASSERT_EQ(Frame().GetEngines().GetSize(), 1);
    EXPECT_EQ(Frame().GetEngines().GetAt(0)->GetType(), "Plugin");
    EXPECT_EQ(Frame().GetEngines().GetAt(0)->GetPath(), "Plugin");
    EXPECT_NE(Frame().GetEngineHandler(), nullptr);
    EXPECT_EQ(Frame().windowTitle().toStdString(), "Plugin");
    EXPECT_NE(Frame().GetOutputMonitor(), nullptr);
    EXPECT_TRUE(Frame().IsOutputMenuEnabled());
    // Active, Held and Completed by their queue numbers; Imaging (3) is none of them.
    EXPECT_EQ(Frame().GetQueueIdentity(1), 0);
    EXPECT_EQ(Frame().GetQueueIdentity(2), 3);
    EXPECT_EQ(Frame().GetQueueIdentity(4), 1);
    EXPECT_EQ(Frame().GetQueueIdentity(3), -1);
    // "Configure Rastrel" belongs to Rop mode.
    for (int index = 0; Frame().GetMenu(index); ++index)
        for (QAction* action : Frame().GetMenu(index)->actions())
            EXPECT_NE(action->data().toInt(), ID_CONFIGURE_RASTREL);
    EXPECT_TRUE(GetRemoteServices().IsNotifierRunning());
    EXPECT_TRUE(GetRemoteServices().IsRipConfigPublished());
    EXPECT_EQ(app->GetDocument()->GetLine(0).rfind("Rastrel  ", 0), 0u) << Log();
    // Both timers run; the engine timer's handler ran once at creation.
    EXPECT_TRUE(Frame().IsTimerActive(TIMER_ENGINE));
    EXPECT_TRUE(Frame().IsTimerActive(TIMER_OUTPUT));
    EXPECT_EQ(Frame().GetTimerTicks(TIMER_ENGINE), 1);

    Close();
    EXPECT_FALSE(GetRemoteServices().IsNotifierRunning());
    EXPECT_FALSE(GetRemoteServices().IsRipConfigPublished());
    EXPECT_EQ(closed, (std::vector<std::string>{"window position", "engine timer", "remote objects", "output monitor",
                                                "output timer", "engine handler", "device session"}));
}

// Another engine type in stand-alone mode: logged, the shell runs without an engine.
TEST_F(ShellAppTest, StandAloneWithAnUnknownEngineTypeRunsWithoutAnEngine)
{
    WithPlugins();
    ASSERT_EQ(WriteEngineValue("Serial", "/dev/ttyS0"), 1);
    Start();
    EXPECT_EQ(Frame().GetEngineHandler(), nullptr);
    EXPECT_NE(Log().find("Unknown engine type"), std::string::npos) << Log();
    EXPECT_TRUE(boxes.Shown().empty());
}

// Started by COM in RIP mode: hidden, no output monitor or timer, and the last client's
// release closes the program.
TEST_F(ShellAppTest, StartedByComTheShellEndsWithItsLastClient)
{
    WithPlugins();
    WithHost(1 << 20);
    WriteConfig("/BufferedMode true");
    Start({"--embedding"});
    EXPECT_EQ(CSplashWnd::Current(), nullptr);
    EXPECT_FALSE(Frame().isVisible());
    EXPECT_EQ(app->GetQueryHandler()->m_bEmbedded, 1);
    // Buffered mode belongs to a shell a user started.
    EXPECT_EQ(Frame().GetSettings().bufferedMode, 0);
    EXPECT_EQ(Frame().GetOutputMonitor(), nullptr);
    EXPECT_FALSE(Frame().IsTimerActive(TIMER_OUTPUT));

    ShellClassObject& jobInput = GetRemoteServices().JobInputClass();
    p::IClassFactory* factory = jobInput.GetFactory();
    ASSERT_NE(factory, nullptr);
    p::IUnknown* client = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, p::IID_IUnknown, reinterpret_cast<void**>(&client)), p::S_OK);
    factory->Release();
    EXPECT_EQ(jobInput.GetClientCount(), 1);

    bool destroyed = false;
    QObject::connect(app->GetMainFrame(), &CMainFrame::windowDestroyed, [&] { destroyed = true; });
    client->Release();
    EXPECT_EQ(jobInput.GetClientCount(), 0);
    EXPECT_TRUE(pump_until([&] { return destroyed; }));
    app->DeleteMainFrame();
    app->ExitInstance();
    app.reset();
}

// The shell serves the job-input object itself, and the block pool its input channel
// makes by class, while it runs.
TEST_F(ShellAppTest, TheShellServesTheJobInputObjectAndItsBlockPool)
{
    WithPlugins();
    Start();
    ShellClassObject& jobInput = GetRemoteServices().JobInputClass();
    p::IClassFactory* factory = jobInput.GetFactory();
    ASSERT_NE(factory, nullptr);
    IERipInput* input = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IERipInput::iid, reinterpret_cast<void**>(&input)), p::S_OK);
    factory->Release();
    EXPECT_EQ(static_cast<p::IUnknown*>(input), ERipInputObj::GetPublished()->GetUnknown());
    EXPECT_EQ(jobInput.GetClientCount(), 1);
    // No input channel yet: the object has no session to give.
    int32_t session = 0;
    EXPECT_EQ(input->OpenSession(0, &session), p::E_FAIL);
    EXPECT_EQ(session, -1);
    input->Release();
    EXPECT_EQ(jobInput.GetClientCount(), 0);

    p::IClassFactory* pool = nullptr;
    ASSERT_EQ(p::get_running_class_object(CLSID_MembufferManager, p::CLSCTX_INPROC_SERVER, p::IClassFactory::iid,
                                          reinterpret_cast<void**>(&pool)),
              p::S_OK);
    pool->Release();
    Close();
    EXPECT_EQ(p::get_running_class_object(CLSID_MembufferManager, p::CLSCTX_INPROC_SERVER, p::IClassFactory::iid,
                                          reinterpret_cast<void**>(&pool)),
              p::REGDB_E_CLASSNOTREG);
}

// A client that never lets go holds the exit only for the polls allowed.
TEST_F(ShellAppTest, ExitWaitsForClientsAtMostItsPolls)
{
    WithPlugins();
    Start();
    p::IClassFactory* factory = GetRemoteServices().WorkstationClass().GetFactory();
    p::IUnknown* client = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, p::IID_IUnknown, reinterpret_cast<void**>(&client)), p::S_OK);
    factory->Release();
    app->m_nExitPolls = 5;
    app->m_nExitPollMs = 20;
    const auto started = std::chrono::steady_clock::now();
    Close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(GetRemoteServices().WorkstationClass().GetClientCount(), 1);
    client->Release();
    EXPECT_EQ(GetRemoteServices().WorkstationClass().GetClientCount(), 0);
}

// A network command service that cannot start: Retry tries again as often as asked, Ignore
// and Abort go on without it.
TEST_F(ShellAppTest, ANetworkServiceThatCannotStartAsksAbortRetryIgnore)
{
    // The service's port, given by the registry, is held by this test.
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
    WithPlugins();
    ASSERT_EQ(ShellRegSetDWord("Net Api", "Sheetlink Port", ntohs(address.sin_port)), 1);
    ASSERT_EQ(ShellRegSetDWord(nullptr, "Start Server", 1), 1);
    boxes.Answer(IDRETRY);
    boxes.Answer(IDRETRY);
    boxes.Answer(IDIGNORE);
    Start();
    ASSERT_EQ(boxes.Shown().size(), 3u);
    for (const MessageBoxRequest& box : boxes.Shown()) {
        EXPECT_TRUE(box.text.startsWith(QStringLiteral("Unable to initialize server for remote operation. accept refused")))
            << box.text.toStdString();
        EXPECT_EQ(box.type & MB_TYPEMASK, MB_ABORTRETRYIGNORE);
    }
    EXPECT_NE(Frame().GetNetService(), nullptr);
    // The start-up went on.
    EXPECT_NE(Frame().GetOutputMonitor(), nullptr);
    Close();
    EXPECT_NE(std::find(closed.begin(), closed.end(), "network service"), closed.end());

    boxes.Answer(IDABORT);
    Start();
    EXPECT_EQ(boxes.Shown().size(), 4u);
    EXPECT_NE(Frame().GetOutputMonitor(), nullptr);
    ::close(holder);
}

// COM security that could not be set up leaves the server unprotected: the log says so.
TEST_F(ShellAppTest, ACOMSecurityFailureIsLogged)
{
    WithPlugins();
    // Set up once already in this process: the shell's own call comes too late.
    p::rpc::co_initialize_security(4, 3);
    Start();
    const std::vector<std::string> lines(app->GetDocument()->GetLines().begin(), app->GetDocument()->GetLines().end());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Rastrel  ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("COM security could not be set up: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("[0x80010119]"), std::string::npos) << lines[1];
}

// A placement saved on a larger desktop is pulled back inside this one; none: the strip
// at the top left.
TEST_F(ShellAppTest, TheWindowIsPlacedInsideTheDesktop)
{
    WithPlugins();
    Start();
    EXPECT_EQ(Frame().pos(), QPoint(0, 0));
    EXPECT_EQ(Frame().size(), QSize(640, 115));
    Close();

    const int32_t left = 100000, top = 50000, right = left + 800, bottom = top + 200;
    ASSERT_EQ(ShellRegSaveRect("window", "MainFrame", &left, &top, &right, &bottom), 15);
    Start();
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    // Against the desktop's far edges, give or take the window frame.
    EXPECT_LE(std::abs(Frame().x() - (desktop.width() - 800)), 4) << Frame().x();
    EXPECT_LE(std::abs(Frame().y() - (desktop.height() - 200)), 4) << Frame().y();
    EXPECT_EQ(Frame().size(), QSize(800, 200));
}

// The main window enlarged, or its log sent to the end with Ctrl+End, shows the newest
// lines down to its bottom edge.
TEST_F(ShellAppTest, TheLogViewShowsItsEndAfterTheWindowIsEnlarged)
{
    WithPlugins();
    Start();
    CLogView* view = Frame().GetLogView();
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < 60; ++i)
        Frame().LogMessage("Processing \"" + std::to_string(i) + ". eight(Gray)\" - complete." + std::string(i % 7 ? 0 : 300, ' ') + "x");
    Frame().LogMessage("the last line");
    ASSERT_TRUE(pump_until([&] { return Log().ends_with("the last line\r\n"); }));
    const auto atEnd = [&](const char* when) {
        SCOPED_TRACE(when);
        view->viewport()->grab();
        ASSERT_FALSE(view->LastPaintedLines().empty());
        EXPECT_EQ(view->LastPaintedLines().back(), "the last line");
        EXPECT_EQ(view->verticalScrollBar()->value() + view->viewport()->height(), view->GetTotalSize().height());
    };
    Frame().show();
    QApplication::processEvents();
    atEnd("shown");
    Frame().resize(1590, 900);
    QApplication::processEvents();
    atEnd("enlarged");
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
    QApplication::sendEvent(view, &home);
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
    QApplication::sendEvent(view, &end);
    atEnd("Ctrl+End");
}

// The log's files join the File menu's recent-file list, which is kept for the next start;
// choosing an entry opens that log, and an entry that cannot be opened leaves the list.
TEST_F(ShellAppTest, TheFileMenuListsTheRecentLogFiles)
{
    WithPlugins();
    const fs::path older = folder / "older.log";
    std::ofstream(older) << "an older line\r\n";
    const fs::path gone = folder / "gone.log";
    ASSERT_EQ(ShellRegSetString(CRecentFileList::SECTION, "File1", older.c_str()), 1);
    ASSERT_EQ(ShellRegSetString(CRecentFileList::SECTION, "File2", gone.c_str()), 1);
    Start();
    CRecentFileList& recent = *app->GetRecentFiles();
    // Today's log in front of the two kept.
    ASSERT_EQ(recent.GetCount(), 3);
    const std::string today = app->GetDocument()->GetPathName();
    EXPECT_EQ(recent.GetAt(0), today);
    EXPECT_EQ(recent.GetAt(1), older.string());
    EXPECT_EQ(recent.GetAt(2), gone.string());

    QMenu* file = Frame().GetMenu(0);
    Q_EMIT file->aboutToShow();
    std::vector<std::string> shown;
    for (QAction* action : file->actions())
        shown.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"&Image File...\tCtrl+P", "-", "Configure &Devices...",
                                               "Configure &Log...", "Configure &Queue...", "-", "&New Log", "&Open Log...",
                                               "&Save Log", "Save Log  &As...", "-",
                                               "&1 " + recent.GetDisplayName(0),
                                               "&2 " + recent.GetDisplayName(1), "&3 " + recent.GetDisplayName(2),
                                               "-", "E&xit"}));
    auto entry = [&](int index) {
        for (QAction* action : file->actions())
            if (action->data().toInt() == ID_FILE_MRU_FILE1 + index)
                return action;
        return static_cast<QAction*>(nullptr);
    };

    const size_t lines = app->GetDocument()->GetLines().size();
    ASSERT_NE(entry(2), nullptr);
    entry(2)->trigger();
    EXPECT_EQ(recent.GetCount(), 2);
    EXPECT_EQ(app->GetDocument()->GetLines().size(), lines);
    EXPECT_EQ(app->GetDocument()->GetPathName(), today);

    ASSERT_NE(entry(1), nullptr);
    entry(1)->trigger();
    EXPECT_EQ(app->GetDocument()->GetPathName(), older.string());
    EXPECT_EQ(Log(), "an older line\r\n");
    EXPECT_EQ(recent.GetAt(0), older.string());

    Close();
    std::string value;
    EXPECT_EQ(ShellRegGetString(CRecentFileList::SECTION, "File1", value), 1);
    EXPECT_EQ(value, older.string());
    EXPECT_EQ(ShellRegGetString(CRecentFileList::SECTION, "File2", value), 1);
    EXPECT_EQ(value, today);
    EXPECT_EQ(ShellRegGetString(CRecentFileList::SECTION, "File3", value), 0);
}

// Dialogs and message boxes are grey with black text; other windows keep their colours.
// Save Log As writes the lines held into the file the operator names, and the log goes on
// there. Save Log is offered only after a line could not be written to that file, and
// writes them all; a file it cannot write is named in a box.
TEST_F(ShellAppTest, SaveLogAndSaveLogAsWriteTheLog)
{
    Start();
    QMenu* file = Frame().GetMenu(0);
    ASSERT_NE(file, nullptr);
    auto item = [&](int id) {
        Q_EMIT file->aboutToShow();
        for (QAction* action : file->actions())
            if (action->data().toInt() == id)
                return action;
        return static_cast<QAction*>(nullptr);
    };
    auto logged = [&](const std::string& line) {
        Frame().LogMessage(line + "\r\n");
        return pump_until([&] { return Log().find(line) != std::string::npos; });
    };
    ASSERT_NE(item(ID_FILE_SAVE), nullptr);
    EXPECT_EQ(item(ID_FILE_SAVE)->text(), "&Save Log");
    EXPECT_FALSE(item(ID_FILE_SAVE)->isEnabled());
    ASSERT_NE(item(ID_FILE_SAVE_AS), nullptr);
    EXPECT_TRUE(item(ID_FILE_SAVE_AS)->isEnabled());
    ASSERT_TRUE(logged("a line before saving"));

    const fs::path saved = folder / "saved.log";
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            answer.stop();
            harness::testing::choose_file(*dialog, QString::fromStdString(saved.string()));
            QMetaObject::invokeMethod(dialog, "accept");
        }
    });
    answer.start(10);
    item(ID_FILE_SAVE_AS)->trigger();
    ASSERT_TRUE(pump_until([&] { return app->GetDocument()->GetPathName() == saved.string(); })) << Log();
    EXPECT_EQ(p::test::read_text(saved), Log());
    ASSERT_TRUE(logged("a line after saving"));
    EXPECT_EQ(p::test::read_text(saved), Log());
    EXPECT_FALSE(item(ID_FILE_SAVE)->isEnabled());

    // A folder where the log file was: the line stays in memory and Save Log is offered.
    fs::remove(saved);
    fs::create_directory(saved);
    ASSERT_TRUE(logged("a line the file missed"));
    ASSERT_TRUE(item(ID_FILE_SAVE)->isEnabled());
    item(ID_FILE_SAVE)->trigger();
    ASSERT_TRUE(pump_until([&] { return !boxes.Shown().empty(); }));
    EXPECT_NE(boxes.Shown().back().text.toStdString().find("Unable to save the log to " + saved.string()),
              std::string::npos)
        << boxes.Shown().back().text.toStdString();
    EXPECT_TRUE(item(ID_FILE_SAVE)->isEnabled());

    fs::remove(saved);
    item(ID_FILE_SAVE)->trigger();
    ASSERT_TRUE(pump_until([&] { return !item(ID_FILE_SAVE)->isEnabled(); }));
    EXPECT_EQ(p::test::read_text(saved), Log());
    EXPECT_NE(Log().find("a line the file missed"), std::string::npos);
}

// An interpreter message still open when the shell closes gets its line end in the log
// file, so that the next start's first line, appended to the same file, is a line of its own.
TEST_F(ShellAppTest, AMessageLeftOpenAtTheCloseEndsItsLine)
{
    WithHost(1 << 20);
    Start();
    const std::string file = app->GetDocument()->GetPathName();
    ASSERT_FALSE(file.empty());
    const std::string open = "%%[ Warning: the job was cut short";
    Frame().OnInterrupt(open.data(), static_cast<uint32_t>(open.size()));
    ASSERT_TRUE(pump_until([&] { return Log().find(open) != std::string::npos; })) << Log();
    Close();
    const std::string text = p::test::read_text(file);
    EXPECT_NE(text.find(open + "\r\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\n")) << text;
}

TEST_F(ShellAppTest, DialogsAndMessageBoxesAreGreyWithBlackText)
{
    WithPlugins();
    Start();
    QDialog dialog;
    QMessageBox box;
    for (QWidget* window : std::initializer_list<QWidget*>{&dialog, &box}) {
        // As they are when they are shown.
        window->ensurePolished();
        EXPECT_EQ(window->palette().color(QPalette::Window), QColor(192, 192, 192));
        EXPECT_EQ(window->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
    EXPECT_NE(Frame().palette().color(QPalette::Window), QColor(192, 192, 192));
}

// Registration stops at the first failing step and says so.
TEST_F(ShellAppTest, ARegistrationThatFailsShowsTheFailingStatus)
{
    std::ofstream(folder / "blocker").close();
    ::setenv("VQ_REGISTRY", (folder / "blocker" / "registry.db").c_str(), 1);
    p::registry_close_store();
    app = std::make_unique<CShellApp>(folder / "shell", std::vector<std::string>{"/RegServer"}, loop);
    EXPECT_FALSE(app->InitInstance());
    EXPECT_EQ(app->GetExitCode(), 1);
    EXPECT_EQ(app->GetMainFrame(), nullptr);
    app->ExitInstance();
    app.reset();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_TRUE(boxes.Shown()[0].text.startsWith(QStringLiteral("Register/unregister error: (08007")))
        << boxes.Shown()[0].text.toStdString();
}

}  // namespace
}  // namespace vq::shell::ui
