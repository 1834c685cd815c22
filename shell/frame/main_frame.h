// CMainFrame: the shell's main window. Its constructor reads the frame's settings, the
// window's creation builds the menus, the status bar and the engine timer, and StartUp
// brings up, in a fixed order, the title, the configuration-server connection, the
// devices, the engine, the network command service, the output monitor with the output
// timer, the status thread and the interpreter. Closing tears them down in an order in
// which nothing still running calls into something already gone; every teardown step may
// run twice and does nothing the second time.
#pragma once

#include <QBasicTimer>
#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <list>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness_log.h"
#include "platform/com/unknown.h"
#include "shell/base/msg_queue.h"
#include "shell/frame/frame_menus.h"
#include "shell/frame/listener_list.h"
#include "shell/frame/main_frame_input.h"
#include "shell/frame/rip_status_thread.h"
#include "platform/message_target.h"
#include "shell/base/engine_list.h"
#include "shell/base/thread_priority.h"
#include "shell/interp/interp_host.h"
#include "shell/remote/input_frame.h"
#include "shell/remote/remote_services.h"
#include "shell/remote/rop_control.h"

class QAction;
class QLabel;
class QMenu;

namespace vq::harness {
class CAPluginDevice;
class CAPluginHarness;
class StatAgent;
}  // namespace vq::harness

namespace vq::shell {
class CERipChannel;
class CConfigDBSession;
class CLogDoc;
class CNetCommandServer;
class CPSIConfigHandler;
class CShellConfigDB;
class CShellQueryHandler;
class CmdHandler;
class COutputDlg;
class QueueObserver;
class Page;
}  // namespace vq::shell

namespace vq::shell::ui {

class CAlarmDlg;
class CInfoPopupList;
class COutputMonitorWnd;
class CLogView;
class CMediaWarningList;

// The status bar's panes beside the message pane.
inline constexpr int ID_PANE_PAGE = 59143;
inline constexpr int ID_PANE_PROGRESS = 59145;
// The frame's timers: the engine timer and the output timer, both every second.
inline constexpr int TIMER_ENGINE = 1;
inline constexpr int TIMER_OUTPUT = 2;
// The interpreter's states.
inline constexpr int INTERPRETER_NOT_STARTED = 0;
inline constexpr int INTERPRETER_RUNNING = 4;
inline constexpr int INTERPRETER_FAILED = 5;

// Each teardown step, in the order it ran, goes to the debugger output as "close: <step>"
// and to the observer when one is set (tests).
void TraceCloseStep(const char* step);
void SetCloseStepObserver(std::function<void(const std::string&)> observer);

// The change notices the frame subscribes to and sends itself.
inline constexpr uint32_t CONFIG_CHANGE_ENTITY = 0x08;
inline constexpr uint32_t CONFIG_CHANGE_DEVICE = 0x100;
inline constexpr uint32_t CONFIG_CHANGE_LOOK_AGAIN = 0x04 | 0x10;
inline constexpr uint32_t CONFIG_CHANGE_CONNECT = 0x10;
inline constexpr uint32_t CONFIG_CHANGE_MONITOR = 0xC0;

class CMainFrame : public QMainWindow,
                   public CPSIExtHandler,
                   public CInputFrame,
                   public ThreadPriorityOwner,
                   public RopMainFrame,
                   public RipMainFrame {
    Q_OBJECT
public:
    // How the frame makes the objects that other subsystems provide; tests replace them.
    using InterpreterDeviceFactory = std::function<std::unique_ptr<CPSIDevice>()>;
    using OutputMonitorFactory = std::function<std::unique_ptr<COutputDlg>(platform::MessageTarget* owner)>;
    static void SetInterpreterDeviceFactory(InterpreterDeviceFactory factory);
    static void SetOutputMonitorFactory(OutputMonitorFactory factory);

    // The frame of the application whose query handler holds the run mode and the flags.
    CMainFrame(CShellQueryHandler* queryHandler, CLogDoc* document, platform::MessageLoop& loop);
    ~CMainFrame() override;

    // Window creation: placement, menus, status bar, engine timer. False: creation failed.
    bool Create();
    void StartUp();
    // The window's close has run (a close may come while start-up waits on a box).
    bool IsDestroyed() const { return m_bDestroyed; }

    // Logs text (and hands it to the interpreter listeners); any thread.
    void LogMessage(const char* text) override;
    void LogMessage(const std::string& text) { LogMessage(text.c_str()); }
    int UpdateTitle();

    int CreateDevices();
    int OpenDeviceSession();
    int CloseDeviceSession();
    int CreateBufferedDevice();
    int DeleteBufferedDevice();
    int CreateInterpreterDevice();
    int CreateEngines();
    int CreateNetService();
    int StartNetService();
    void CreateOutputMonitor();
    void StartInterpreter();
    int CreateInputChannel();
    void NotifyOutputMode();
    int ConfigureDevices();
    void SaveSettings();

    // The listener lists of the RIP objects; always 1.
    int AddOutputListener(CRipOutputListener* listener) override;
    int RemoveOutputListener(CRipOutputListener* listener) override;
    int AddInterpreterListener(CRipOutputListener* listener) override;
    int RemoveInterpreterListener(CRipOutputListener* listener) override;
    // The window the published objects send their requests to.
    platform::MessageTarget* GetRequestWindow() override { return m_pTarget.get(); }

    // Teardown, each safe when its object is absent.
    void CloseInputChannel();
    void StopInterpreter();
    void DestroyDevices();
    void DestroyOutputMonitor();
    // Before the output monitor goes: the page the engine images is aborted through its
    // device and returns to the top of Active; a page the device ends by itself meanwhile
    // is filed as its end notice says. Nothing changes without a page imaging.
    void AbortImagingPage();
    void StopStatusThread();
    void DeleteAlarmDialog();
    void DeleteNetService();
    void DeleteEngineHandler();
    void CloseConfigServer();

    // The configuration server (main_frame_config_server.cpp): the client and its ping;
    // whether a client exists.
    bool OpenConfigServer();
    // Whether this computer is registered on the server as a workstation.
    bool IsOnConfigServer();
    // This computer's device entity, found and followed (listener, status agent) when the
    // server is reachable; false with a log line when it cannot be had. Any thread.
    bool ConnectConfigServer(platform::ComPtr<platform::IDispatch>& entity);
    // The output monitor's face: the entity as DIEntityConfig, null without one; an entity
    // without that interface is raised.
    platform::ComPtr<DIEntityConfig> ConnectConfigServer() override;
    // The device database from the entity into the session; the previous one stays when
    // that fails.
    void LoadServerConfig();
    intptr_t OnConfigServerState(intptr_t reachable);
    intptr_t OnConfigChanged(uintptr_t mask);
    // Configure Rastrel: the server and remote-management settings.
    void OnConfigureRastrel();
    // What the dialog gave, applied: names compared without case.
    void ApplyRastrelSettings(const std::string& server, bool allowRemote);
    bool IsConfigServerReachable() const { return m_bConfigReachable; }
    std::string GetEntityId();
    std::string GetConfigServer() const { return m_strConfigServer; }
    std::string GetStatMgrHost() const { return m_strStatMgrHost; }
    std::string GetModeWord() const { return m_strModeWord; }
    std::string GetProductWord() const { return m_strProductWord; }
    std::string GetComputerName() const { return m_strComputerName; }
    CConfigChangeListener* GetChangeListener() const { return m_pChangeListener.get(); }
    // The output monitor's window, to which its change notices go.
    platform::MessageTarget* GetMonitorTarget() const { return m_pMonitorTarget.get(); }
    // The status manager's agent with the session's harness (and in RIP mode the page
    // store's) reporting to it; nothing without a status-manager host.
    void CreateStatusAgent();
    // Only once the harnesses are gone: their monitors report to the agent until then.
    void DeleteStatusAgent();
    harness::StatAgent* GetStatusAgent() const { return m_pStatusAgent; }
    // The image library's registry defaults; values already there are kept.
    void InitImageRotationKey();

    // The output timer and the page and job procedures (main_frame_output.cpp).
    void OnTimer(int timer);
    int StartImagingPage(Page* page);
    int StartJob(Page* page);
    int OutputPage(Page* page);
    void OnPageStarted(Page* page);
    void OnEndPage(CmdHandler* handler);
    int FinishPage(CmdHandler* handler, uint32_t status, const std::string& text);
    void EndJob(CmdHandler* handler);
    int OnImagingAborted(CmdHandler* handler, const std::string& text);
    void ReportPageStatus(uint32_t pageId, uint32_t status, const std::string& text);
    void UpdateStatus();
    void AppendToLog(const std::string& text);
    // True when the engine handler took the request.
    bool ForwardToEngine(uintptr_t code, intptr_t record);
    // The operator's abort has ended the imaging page: back on top of Active, or into
    // Completed when it was cancelled.
    void FileAbortedPage();

    // The message handlers (main_frame_handlers.cpp): 0 handled, -1 not.
    intptr_t OnDeviceNotify(platform::Message& message);
    intptr_t OnRipDeviceNotify(platform::Message& message);
    intptr_t OnShellRequest(uintptr_t code, intptr_t record);
    intptr_t OnOutputMonitorCommand(uintptr_t wparam, intptr_t record);
    intptr_t OnDeviceCommand(uintptr_t wparam, intptr_t lparam);
    intptr_t OnQueueChanged(uintptr_t wparam, intptr_t lparam);
    intptr_t OnStatusText();
    intptr_t OnProgressCancel(intptr_t dialog);
    void OnSendAbort();
    // The operator's reset is over: its job has ended.
    void EndReset();
    // Image File (stand-alone) or Print File (with an input channel) over that filter string.
    void OnImageFile(unsigned filterId);
    // Whether the page and progress panes are enabled.
    bool OnUpdateStatusPane() const;
    void RestartInterpreterInput() override;
    // Print File: the paths go to the interpreter through the input channel.
    void PrintFiles(const std::vector<std::string>& paths);

    // The host's handler (shell_command_handler.cpp); called on the interpreter's threads.
    void OnJobParameter(const char* category, const PSValue* value) override;
    int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                uint32_t& replyLength) override;
    void OnOutput(const char* text, uint32_t length) override;
    void OnInterrupt(const char* text, uint32_t length) override;
    void OnJobStarting(const char* jobName) override;
    void OnEndOfData() override;
    void OnAbort() override;
    void OnThreadExit() override;
    void OnLogMessage(const char* text, uint32_t length) override;
    void OnJobBegin(uint32_t jobNumber) override;
    void OnJobEnd() override;
    void OnShutdownFailed() override;
    // The setup names "infosetups" announced last.
    std::list<std::string> GetSetupNames();
    CInfoPopupList* GetInfoPopups() const { return m_pInfoPopups.get(); }
    CMainFrameInput& GetInputPort() { return *m_pInput; }
    bool IsInterpreterJobActive() const { return m_bInterpreterJobActive.load(); }
    int64_t GetInterpreterJob() const { return m_nInterpreterJob.load(); }
    CERipChannel* GetInputChannel() const { return m_pInputChannel.load(); }

    // State the procedures keep, for the application and its tests.
    int GetImagingState() const { return m_nImagingState; }
    int GetOutputState() const { return m_nOutputState; }
    bool IsEngineReady() const { return m_bEngineReady; }
    bool IsJobActive() const { return m_bJobActive; }
    uint32_t GetImagingPageId() const { return m_nImagingPageId; }
    std::string GetStatusMessage() const;
    CAlarmDlg* GetAlarmDialog() const { return m_pAlarmDlg; }
    CMediaWarningList* GetMediaWarnings() const { return m_pMediaWarnings.get(); }
    // Replaces the engine handler (tests script the engine with it).
    void ReplaceEngineHandler(std::unique_ptr<CmdHandler> handler);
    bool IsBootPhase2() const { return m_pInput->IsBootPhase2(); }

    // ThreadPriorityOwner
    int GetThreadPriority(int role) const override;

    // CInputFrame
    void LogText(const char* text, size_t length) override;
    void LogSystemError(const char* text, platform::HRESULT code) override;
    int GetThreadPriority(int role) override;
    platform::IUnknown* GetPrintFileHandler() override { return m_pInput->GetHandler(); }
    uint32_t GetConfigValue(const char* name) override;
    bool IsEmbedded() override;
    void PostClose() override;

    platform::MessageTarget& GetTarget() { return *m_pTarget; }
    CLogView* GetLogView() const { return m_pLogView; }
    CLogDoc* GetDocument() const { return m_pDocument; }
    bool IsRipMode() const { return m_bRipMode; }

    // What the steps made, for the application and its tests.
    CConfigDBSession* GetDeviceSession() const { return m_pDeviceSession; }
    const CEngineArray& GetEngines() const { return m_engines; }
    CmdHandler* GetEngineHandler() const { return m_pEngineHandler.get(); }
    COutputDlg* GetOutputMonitor() const { return m_pOutputMonitor.get(); }
    CNetCommandServer* GetNetService() const { return m_pNetServer.get(); }
    harness::CAPluginDevice* GetBufferedDevice() const { return m_pBufferedDevice.get(); }
    CPSIDevice* GetInterpreterDevice() const { return m_pInterpreterDevice.get(); }
    int GetInterpreterState() const { return m_nInterpreterState; }
    bool IsTimerActive(int timer) const;
    int GetTimerTicks(int timer) const { return timer == TIMER_ENGINE ? m_nEngineTicks : m_nOutputTicks; }
    bool IsOutputMenuEnabled() const;
    // The top-level menus in the menu bar's order.
    QMenu* GetMenu(int index) const;

    // The menu commands (main_frame_commands.cpp). A command runs only while its rule
    // enables it.
    void OnCommand(int id);
    FrameMenuState GetMenuState() const;
    // The rules applied to the items of a menu about to show.
    void UpdateMenuItems(QMenu* menu);
    void OnConfigureRip();
    // Rebuilt "&Device" menu, in stand-alone mode with a device session.
    void BuildDeviceMenu();
    const DeviceMenuModel& GetDeviceMenuModel() const { return m_deviceMenu; }
    QMenu* GetDeviceMenu() const { return m_pDeviceMenu; }
    void OnSelectDevice(int id);
    void OnPluginOption(int id);
    // The output monitor's window: shown when hidden, hidden when shown; made the first time.
    void ToggleMonitorWindow();
    COutputMonitorWnd* GetMonitorWindow() const { return m_pMonitorWnd.get(); }
    bool IsMonitorWindowVisible() const;
    bool GetAlarmOnAbort() const { return m_nAlarmOnAbort != 0; }
    bool GetAudibleAlarm() const { return m_nAudibleAlarm != 0; }
    QLabel* GetPane(int id) const;
    int GetProcessPriority() const { return m_nProcessPriority; }
    int GetQueueIdentity(int kind) const;
    bool IsOutputDisabled() const { return m_bOutputDisabled != 0; }

    // The settings as LoadSettings left them.
    struct Settings {
        int32_t logStandardOut = 0;
        int32_t reservedMemory = 33554432;
        int32_t ioMemorySize = 1048576;
        int32_t ioBufferSize = 4096;
        int32_t ioTimeout = 120000;
        int32_t numRenderers = 1;
        std::string captureDirectory;
        int32_t bufferedMode = 0;
        std::string bufferDevice;
        int32_t processPriority = 1;
    };
    const Settings& GetSettings() const { return m_settings; }

Q_SIGNALS:
    void fileNewRequested();
    void fileOpenRequested();
    void fileSaveRequested();
    void fileSaveAsRequested();
    void aboutRequested();
    // The window was destroyed: the application's message loop ends.
    void windowDestroyed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void LoadSettings();
    void PlaceWindow();
    void BuildMenus();
    QMenu* AddMenu(QWidget* parent, const MenuEntry& entry);
    void RenderDeviceMenu();
    // Minimizing hides the output monitor's window, a restore shows it again.
    void OnFrameSize(bool minimized);
    // The interpreter's panel component, when one is registered, runs that panel.
    void RunPanelCommand(int command);
    void BuildStatusBar();
    // The framework's close: the window's destruction steps, then it hides for good.
    void OnClose();
    void OnDestroy();
    // Every modal dialog still open, the alarm's aside, ends as Cancel; how many there were.
    int CancelOpenDialogs();
    intptr_t HandleMessage(platform::Message& message);
    // The shell's own messages; nothing when the message is not one of them.
    std::optional<intptr_t> HandleShellMessage(platform::Message& message);
    bool IsEngineNotice(intptr_t lparam) const;
    bool IsRopMode() const;
    void ForgetJob();
    void ShowProgress(int32_t done, int32_t total);
    void DrainEngineMessages(CmdHandler* handler);
    uint32_t EngineError(std::string* text);
    // The output listeners hear a device's log line.
    void LogToListeners(const char* text);
    // Appends a whole message to the log text queue, as a line of its own, and asks the
    // window to drain it.
    void QueueLogText(const std::string& text);
    // Appends a piece of the interpreter's output; a piece that does not start a message
    // is taken only as the rest of one still open. Answers whether it was taken.
    bool QueueOutputText(std::string_view piece, bool starts);
    void NotifyLogText();
    void DrainLogText();
    // Ends an interpreter message that never finished, so the messages held behind it show.
    void CutHeldLogText();
    // The log's last words at the close: what is queued, and the line end of a message
    // left open, so that the next start's first line is a line of its own.
    void EndOpenLogLine();
    void ShellStart(char* reply, uint32_t& replyLength, int& result);
    void ShellStop();
    int QueueGetPageIds(const PSValue* argument, char* reply, uint32_t& replyLength);
    void OnInfoMessage(const std::string* text);
    // The change listener: started for the entity (or, when it was not found, for the
    // notices that make the frame look again), and stopped.
    void StartChangeListener(bool lookAgainOnly);
    void StopChangeListener();
    // The frame's 0x100 subscription of every imager of the session's database.
    void SubscribeImagers(bool on);
    // A line into the log document, from any thread.
    void LogConfigLine(const std::string& text);

    CShellQueryHandler* m_pQuery;
    bool m_bRipMode = false;
    std::thread::id m_guiThread = std::this_thread::get_id();
    CLogDoc* m_pDocument;
    CLogView* m_pLogView = nullptr;
    std::unique_ptr<platform::MessageTarget> m_pTarget;

    Settings m_settings;
    int32_t m_nAudibleAlarm = 1;
    int32_t m_nAlarmOnAbort = 1;
    std::string m_strConfigServer;
    std::string m_strStatMgrHost;
    int32_t m_bStartServer = 0;
    std::string m_strComputerName;
    std::string m_strModeWord;
    std::string m_strProductWord;
    int32_t m_nProcessPriority = 1;

    CPSIHost* m_pHost = nullptr;
    CConfigDBSession* m_pDeviceSession = nullptr;
    std::unique_ptr<CPSIConfigHandler> m_pConfigHandler;
    std::unique_ptr<harness::CAPluginHarness> m_pBufferedHarness;
    std::unique_ptr<CShellConfigDB> m_pBufferedConfigDB;
    std::unique_ptr<harness::CAPluginDevice> m_pBufferedDevice;
    std::unique_ptr<CPSIDevice> m_pInterpreterDevice;
    CEngineArray m_engines;
    std::unique_ptr<CmdHandler> m_pEngineHandler;
    std::unique_ptr<CNetCommandServer> m_pNetServer;
    std::unique_ptr<COutputDlg> m_pOutputMonitor;
    std::unique_ptr<CRipStatusLink> m_pStatusLink;
    bool m_bStatusThread = false;
    std::atomic<CERipChannel*> m_pInputChannel{nullptr};
    // The channel the shutdown job stopped, closed later on the frame's thread: its reader
    // may need the interpreter's thread, which runs that job, to end its request.
    std::atomic<CERipChannel*> m_pStoppedChannel{nullptr};
    std::unique_ptr<CMainFrameInput> m_pInput;
    CMsgQueue m_logText;
    // Keeps each producer's text in line with the piece that may still be open.
    std::mutex m_logLineLock;
    bool m_bLogLineOpen = false;
    // Whole messages arriving while an interpreter message is still open wait behind it,
    // for its rest or for m_logHoldTimer, whichever comes first.
    std::vector<std::string> m_heldLogText;
    // The harness's lines (a device's close among them) go into the log while the frame
    // lives; then to whoever had them before.
    harness::HarnessLogSink m_previousHarnessLog;
    CLockedStringList m_setupNames;
    std::unique_ptr<CInfoPopupList> m_pInfoPopups;
    std::atomic<bool> m_bInterpreterJobActive{false};
    CConfigServerClient* m_pConfigClient = nullptr;
    std::unique_ptr<CConfigServerPing> m_pConfigPing;
    std::unique_ptr<CConfigChangeListener> m_pChangeListener;
    // The frame's configuration-server state; the output monitor connects from its threads.
    std::recursive_mutex m_configLock;
    bool m_bConfigReachable = false;
    std::string m_strEntityId;
    std::unique_ptr<platform::MessageTarget> m_pMonitorTarget;
    harness::StatAgent* m_pStatusAgent = nullptr;
    // The harnesses reporting to the agent: each registers once.
    std::set<harness::CAPluginHarness*> m_reportedHarnesses;
    CListenerList m_outputListeners;
    CListenerList m_interpreterListeners;
    // Passes the output monitor's queue state to the output listeners.
    std::unique_ptr<QueueObserver> m_pQueueRelay;

    int m_nImagingState = 0;
    int m_nInterpreterState = INTERPRETER_NOT_STARTED;
    int32_t m_bOutputDisabled = 1;
    int m_nActiveQueue = -1;
    int m_nHeldQueue = -1;
    int m_nCompletedQueue = -1;
    int m_nOutputState = 5;
    bool m_bEngineReady = false;
    bool m_bJobActive = false;
    int64_t m_nJobNumber = -1;
    std::string m_strJobId;
    std::string m_strJobDevice;
    // The interpreter's job in progress; -1 while it runs none.
    std::atomic<int64_t> m_nInterpreterJob{-1};
    // What the status window names: the operator's reset until its job has ended, the
    // close to the end.
    std::atomic<RipStopping> m_stopping{RipStopping::kNone};
    // The operator reset the running job: the reason of its stop.
    std::atomic<bool> m_bOperatorReset{false};
    // The shutdown job a close asked for cannot close the window: the close does it itself.
    std::atomic<bool> m_bShutdownFailed{false};
    uint32_t m_nImagingPageId = 0;
    // The imaging page whose abort the engine still waits for; 0 when none.
    uint32_t m_nAbortedPageId = 0;
    double m_dPageSupply = 0;
    double m_dPageExposed = 0;
    int64_t m_timeLastPageEnd = 0;
    std::string m_strStatusText;
    std::string m_strPageName;
    std::string m_strColorName;
    CAlarmDlg* m_pAlarmDlg = nullptr;
    std::unique_ptr<CMediaWarningList> m_pMediaWarnings;

    QBasicTimer m_engineTimer;
    QBasicTimer m_outputTimer;
    QBasicTimer m_logHoldTimer;
    int m_nEngineTicks = 0;
    int m_nOutputTicks = 0;
    QLabel* m_pPagePane = nullptr;
    QLabel* m_pProgressPane = nullptr;
    std::vector<QMenu*> m_menus;
    QMenu* m_pOutputMenu = nullptr;
    QMenu* m_pDeviceMenu = nullptr;
    DeviceMenuModel m_deviceMenu;
    std::unique_ptr<COutputMonitorWnd> m_pMonitorWnd;
    bool m_bDestroyed = false;
    // The close cancelled dialogs: it goes on once their loops have returned.
    bool m_bDialogsCancelled = false;
    // The frame closes: no page or copy starts, no page is output again, no alarm is asked.
    bool m_bClosing = false;
    // Output is being stopped by a fault, which logs a line of its own.
    bool m_bStoppingOnFault = false;
};

}  // namespace vq::shell::ui
