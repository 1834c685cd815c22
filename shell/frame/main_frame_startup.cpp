// The frame's start-up sequence and the objects its steps make.
#include <QCoreApplication>
#include <QMenu>

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "harness/imager_config.h"
#include "harness/plugin.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_device.h"
#include "harness/plugin_harness.h"
#include "harness/setup/device_setup_dialog.h"
#include "platform/com/hresult.h"
#include "platform/format_message.h"
#include "platform/paths.h"
#include "plugins/framework/plugin_protocol.h"
#include "shell/base/config_settings.h"
#include "platform/system_info.h"
#include "shell/base/cmd_handler.h"
#include "shell/base/config_db_session.h"
#include "shell/base/registry_settings.h"
#include "shell/frame/rip_status_thread.h"
#include "shell/base/shell_messages.h"
#include "shell/frame/shell_query_handler.h"
#include "shell/base/shell_strings.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/message_box.h"
#include "shell/interp/ui/oca_progress_dlg.h"
#include "shell/frame/rip_status_wnd.h"
#include "shell/frame/server_config_source.h"
#include "shell/interp/cpsi_config_handler.h"
#include "shell/interp/psi_output_device.h"
#include "shell/netsvc/net_command_server.h"
#include "shell/output/output_dlg.h"
#include "shell/output/plugin_output_cmd_handler.h"
#include "shell/remote/erip_channel.h"
#include "shell/remote/job_folders.h"

namespace vq::shell::ui {

namespace p = vq::platform;
namespace fs = std::filesystem;

namespace {

// The output monitor's queue state, told to the output listeners.
class QueueStateRelay final : public QueueObserver {
public:
    // Keeps a reference to the listener list, not a copy: listeners added later are told as well,
    // and the list must outlive the relay.
    explicit QueueStateRelay(CListenerList& listeners) : m_listeners(listeners) {}
    void OnQueueState(const QueueStateRecord& state) override
    {
        QueueStateEvent event;
        event.queue = state.queue;
        event.count = state.count;
        event.items = state.entries;
        event.itemCount = state.count;
        m_listeners.ForEach([&](CRipOutputListener& listener) { listener.OnQueueState(event); });
    }

private:
    CListenerList& m_listeners;
};

// The version text the network command service announces.
constexpr const char* kNetServiceVersion = "1.0.8";
// 4 MB, the least that must be left for the interpreter itself; StartInterpreter prints it as the
// 4.0 in its memory message, so the two must change together.
constexpr uint64_t kInterpreterMinimum = 4194304;

// A function's static is made at first use, so a factory can be set before any frame exists. Left
// empty, CreateInterpreterDevice makes a CPSIOutputDevice.
CMainFrame::InterpreterDeviceFactory& device_factory()
{
    static CMainFrame::InterpreterDeviceFactory factory;
    return factory;
}

// Empty by default, which makes CreateOutputMonitor build a COutputDlg. A factory set here also
// does without the log line that counts the pages in Active.
CMainFrame::OutputMonitorFactory& monitor_factory()
{
    static CMainFrame::OutputMonitorFactory factory;
    return factory;
}

// A design folder below the program's folder, its components matched without regard to
// case as the design's file system matches them ("Plugin\Device" is plugin/device/).
std::string program_subfolder(const std::string& designPath)
{
    // The current directory is the program's folder once the application has started.
    std::error_code ignored;
    fs::path found = fs::current_path(ignored);
    std::string rest = designPath;
    for (char& c : rest)
        if (c == '\\')
            c = '/';
    for (const auto& part : fs::path(rest)) {
        // A trailing slash yields an empty last component, which must not be taken as a folder
        // name.
        if (part.empty() || part == ".")
            continue;
        // The name as written wins; the folder is searched only when that does not exist. With
        // plugin/ on disk, "Plugin" is missing and the scan finds "plugin". Of several names that
        // differ only in case, the first listed is taken.
        fs::path next = found / part;
        std::error_code ec;
        if (!fs::exists(next, ec)) {
            for (const auto& entry : fs::directory_iterator(found, ec)) {
                const std::string name = entry.path().filename().string();
                // The lengths are compared first because std::equal reads as many characters from
                // the second name as the first one has.
                if (name.size() == part.string().size() &&
                    std::equal(name.begin(), name.end(), part.string().begin(),
                               [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                           std::tolower(static_cast<unsigned char>(b)); })) {
                    next = entry.path();
                    break;
                }
            }
        }
        // A component that matches nothing is kept as written, so the result may name a folder
        // that does not exist; the caller finds out when it opens it.
        found = next;
    }
    return found.string();
}

// A figure of the memory message: bytes in MB with one decimal, rounded up.
double megabytes_up(uint64_t bytes)
{
    // 104857.6 bytes are a tenth of a MB, so ceil() works on tenths: 1500000 bytes are 14.3
    // tenths, rounded up to 15 and shown as 1.5. The figure shown does not understate the need.
    return std::ceil(static_cast<double>(bytes) / 104857.6) / 10.0;
}

// Tells the RIP status window what the interpreter host reports.
class StatusLink final : public CRipStatusLink {
public:
    void SetInterpreterActive() override { CRipStatusThread::SetInterpreterActive(); }
    void SetWorkingDirectory(const char*) override {}
    void InputBegin(const char* jobName, const char* setupName, bool sizeKnown) override
    {
        // A null name becomes an empty one, since a string cannot be built from a null pointer.
        CRipStatusThread::InputBegin(jobName ? jobName : "", setupName ? setupName : "", sizeKnown);
    }
    void InputProgress(uint64_t bytes, uint64_t total) override
    {
        // The window counts in 32 bits: large jobs are shown in proportion.
        while (total > UINT32_MAX) {
            // Both are halved together, so their ratio stays: 1500000000 of 6000000000 becomes
            // 750000000 of 3000000000, which fits. A bytes value no larger than total then fits
            // too.
            bytes >>= 1;
            total >>= 1;
        }
        CRipStatusThread::InputProgress(static_cast<uint32_t>(bytes), static_cast<uint32_t>(total));
    }
    void InputPercent(uint32_t percent) override { CRipStatusThread::InputPercent(percent); }
    void InputEnd() override { CRipStatusThread::InputEnd(); }
    void SetJobTrapping(bool interpreted) override { CRipStatusThread::SetJobTrapping(interpreted); }
    void SetTrapping(bool on) override { CRipStatusThread::SetTrapping(on); }
    void SetInputJobName(const char* name) override { CRipStatusThread::SetInputJobName(name ? name : ""); }
};

// The page buffer folder as the output monitor reads it ("BufferQueueDirectory"), by
// default PageBuff/ under the data root; made when missing.
std::string PageBufferFolder()
{
    std::string design;
    const std::array<ConfigSetting, 1> setting = {{{CFG_BUFFER_QUEUE_DIRECTORY, &design}}};
    read_config_settings(setting);
    std::error_code ec;
    // Both an unset folder and the design's default lead to the data root; another setting is
    // resolved against the current directory.
    fs::path folder = design.empty() || design == ".\\PageBuff\\"
                          ? p::data_root() / "PageBuff"
                          : p::resolve_design_path(design, fs::current_path(ec));
    // An error is not reported here: the path is returned all the same, and a folder that could
    // not be made shows up when it is used.
    fs::create_directories(folder, ec);
    std::string text = folder.lexically_normal().string();
    // The path returned ends in a slash, so a file name can be appended directly.
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

}  // namespace

// Must be called before the frame's start-up: CreateInterpreterDevice reads the factory once, when
// it makes the device. An empty factory restores the default.
void CMainFrame::SetInterpreterDeviceFactory(InterpreterDeviceFactory factory)
{
    device_factory() = std::move(factory);
}

void CMainFrame::SetOutputMonitorFactory(OutputMonitorFactory factory) { monitor_factory() = std::move(factory); }

// The steps build on each other: the device session serves the engine, the page store must exist
// before the monitor in RIP mode, and the interpreter needs its device. Results are mostly not
// tested here, because each later step checks for itself what it needs.
void CMainFrame::StartUp()
{
    UpdateTitle();
    OpenConfigServer();
    CreateDevices();
    CreateEngines();
    if (CreateNetService())
        StartNetService();
    // Closed while its box waited: nothing more is started on a window already closed.
    if (m_bDestroyed)
        return;
    CreateOutputMonitor();
    if (IsRipMode()) {
        // Without it its commands are greyed: the log says why.
        if (const p::HRESULT panel = RipPanelState(); p::failed(panel))
            LogMessage(RipPanelFailureText(panel));
        CRipStatusThread* status = CRipStatusThread::Start(GetThreadPriority(THREAD_ROLE_MAIN),
                                                           [](CRipStatusShared& shared) {
                                                               return std::unique_ptr<CRipStatusWindowFace>(
                                                                   new CRipStatusWnd(shared));
                                                           });
        // Null when the status thread did not start; the shell then goes on without the link.
        if (status) {
            m_bStatusThread = true;
            // SetRipStatusThread receives a bare pointer, so the frame's member must keep the link
            // alive while it is set.
            m_pStatusLink = std::make_unique<StatusLink>();
            SetRipStatusThread(m_pStatusLink.get());
            // These states were settled before the status window existed, so it is told of them
            // once now.
            CRipStatusThread::SetBufferedDevice(m_pBufferedDevice != nullptr);
            CRipStatusThread::SetOutputDisabled(m_pOutputMonitor && m_bOutputDisabled);
        }
    }
    // Comes after the status link is set, so that the interpreter's first reports already reach
    // the window.
    StartInterpreter();
    if (!IsRipMode()) {
        StartNotifierThread(GetThreadPriority(THREAD_ROLE_REMOTE_NOTIFIER));
        RegisterRipControllerShell();
        RegisterRipConfig();
    }
}

// Makes the RIP mode objects in the order of their dependence. Without a device session there is
// no configuration handler, page store or interpreter device, and 0 is returned.
int CMainFrame::CreateDevices()
{
    if (!IsRipMode())
        return 1;
    m_pHost->AddHandler(this);
    if (!OpenDeviceSession())
        return 0;
    m_pConfigHandler = std::make_unique<CPSIConfigHandler>(m_pDeviceSession);
    m_pHost->AddHandler(m_pConfigHandler.get());
    // A failure is logged there and does not stop the start: the interpreter device is then
    // initialized with a null page store.
    CreateBufferedDevice();
    CreateStatusAgent();
    return CreateInterpreterDevice();
}

// May be called again: CreateDevices and CreateEngines both ask for the session, and the second
// call finds it open.
int CMainFrame::OpenDeviceSession()
{
    if (m_pDeviceSession)
        return 1;
    const std::string folder = program_subfolder(LoadShellText(IDS_PLUGIN_FOLDER));
    // This computer's entity, when the server is reachable, is where the database comes from.
    p::ComPtr<p::IDispatch> entity;
    ConnectConfigServer(entity);
    std::unique_ptr<CServerConfigSource> source;
    if (entity)
        source = std::make_unique<CServerConfigSource>(entity);
    CConfigDBSession* session = nullptr;
    // Open can report a failure and still deliver a session, so the code and the pointer are
    // judged separately below.
    const p::HRESULT hr =
        CConfigDBSession::Open(&session, LoadShellText(IDS_CONFIG_DB_NAME).c_str(), folder.c_str(), source.get());
    if (p::failed(hr)) {
        const std::string text = CConfigDBSession::GetLastSessionError();
        LogMessage(text + "\r\n");
    }
    // Only a missing session or E_FAIL gives up. With another failure code the error is logged and
    // the session is used. One that came with E_FAIL is released here, as nobody else holds it for
    // the frame.
    if (!session || hr == p::E_FAIL) {
        if (session)
            session->Release();
        return 0;
    }
    // The frame takes over the reference that Open returned; CloseDeviceSession releases it.
    m_pDeviceSession = session;
    BuildDeviceMenu();
    // For a session opened when the monitor already exists; at start-up CreateOutputMonitor passes
    // it on.
    if (m_pOutputMonitor)
        m_pOutputMonitor->SetConfigDB(m_pDeviceSession);
    SubscribeImagers(true);
    // In RIP mode the harnesses report once the page store is made: its presence sets the
    // session's category, and it reports too.
    if (!IsRipMode())
        CreateStatusAgent();
    return 1;
}

int CMainFrame::CloseDeviceSession()
{
    if (m_pDeviceSession) {
        TraceCloseStep("device session");
        // Forgotten before the release, while the harness can still be asked for. A later harness
        // may get the same address and would otherwise pass for one already reported.
        if (m_pDeviceSession->GetHarness())
            m_reportedHarnesses.erase(m_pDeviceSession->GetHarness());
        m_pDeviceSession->Release();
        m_pDeviceSession = nullptr;
    }
    return 1;
}

// Makes the page store of RIP mode with buffering. Returns 1 also when none is wanted or one
// exists already, and 0 only when making it failed.
int CMainFrame::CreateBufferedDevice()
{
    if (!IsRipMode() || !m_settings.bufferedMode || m_pBufferedDevice)
        return 1;
    // Harness, database and device stay in local owners until all three have been made, so an
    // early return destroys what there is and leaves the frame's members empty.
    auto harness = std::make_unique<harness::CAPluginHarness>();
    if (!harness->Create(program_subfolder("sheetbank").c_str(), LoadShellText(IDS_BASE_FOLDER).c_str())) {
        LogMessage(LoadShellText(IDS_NO_SHEETBANK) + "\r\n");
        return 0;
    }
    // With no device chosen, the harness's first plug-in is taken and its name is kept in the
    // settings, so later readers see the choice.
    if (m_settings.bufferDevice.empty()) {
        harness::PluginPosition position = harness->GetStartPluginPosition();
        std::string name;
        harness::CAPlugin* plugin = nullptr;
        harness->GetNextPluginAssoc(position, name, plugin);
        m_settings.bufferDevice = name;
    }
    auto database = std::make_unique<CShellConfigDB>(harness.get());
    const std::string& name = m_settings.bufferDevice;
    harness::CAImagerConfig* config = database->AddImageDevice(name.c_str(), name.c_str(), name.c_str(), "", "");
    if (!config) {
        LogMessage(p::format_message(LoadShellText(IDS_BUFFERED_CONFIG_DEVICE), {name}));
        return 0;
    }
    // The page store writes into the page buffer, whose queues the output monitor reads.
    if (harness::CAPlugin* plugin = harness->GetPlugin(name)) {
        std::string folder = PageBufferFolder();
        uint32_t type = plugin::DICT_TYPE_BYTES;
        // The size includes the terminating null: "/data/PageBuff/" has 15 characters and is
        // stored with 16 bytes.
        int32_t size = static_cast<int32_t>(folder.size() + 1);
        config->GetParams().SetValue(plugin->GetDictionary(), "/QZXFolder", &type, &size, folder.c_str());
    }
    auto device = std::make_unique<harness::CAPluginDevice>();
    if (!device->Create(database.get(), name.c_str(), name.c_str())) {
        LogMessage(LoadShellText(IDS_BUFFERED_DEVICE_FAILED) + "\r\n");
        return 0;
    }
    // The device was created on the database, and the database on the harness: the frame must keep
    // all three for as long as the device lives.
    m_pBufferedHarness = std::move(harness);
    m_pBufferedConfigDB = std::move(database);
    m_pBufferedDevice = std::move(device);
    // Asked once the device is the frame's: its role's priority is that with a page store.
    m_pBufferedDevice->SetOutputPriority(GetThreadPriority(THREAD_ROLE_BUFFERED_OUTPUT));
    if (m_pOutputMonitor)
        m_pOutputMonitor->m_pBufferedDevice = m_pBufferedDevice.get();
    return 1;
}

// Returns 0 when the device could not be closed and was left running. In both cases the frame's
// three members are empty afterwards.
int CMainFrame::DeleteBufferedDevice()
{
    if (m_pBufferedDevice || m_pBufferedConfigDB || m_pBufferedHarness)
        TraceCloseStep("buffered device");
    // The monitor holds a bare pointer, so it is cleared before the device is closed or destroyed.
    if (m_pOutputMonitor)
        m_pOutputMonitor->m_pBufferedDevice = nullptr;
    if (m_pBufferedDevice && !m_pBufferedDevice->Close()) {
        // Its output thread still runs in it and in its plug-in: they are left to the
        // process's end rather than have the close wait for ever.
        TraceCloseStep("buffered device left running");
        (void)m_pBufferedDevice.release();
        (void)m_pBufferedConfigDB.release();
        (void)m_pBufferedHarness.release();
        return 0;
    }
    // Destroyed in the reverse order of their making: the device uses the database, and the
    // database the harness.
    m_pBufferedDevice.reset();
    m_pBufferedConfigDB.reset();
    // Done while the harness still exists, so that its address is not left in the set for another
    // harness to match.
    m_reportedHarnesses.erase(m_pBufferedHarness.get());
    m_pBufferedHarness.reset();
    return 1;
}

// Needs the host and the device session. The page store may be missing: a null pointer is then
// passed to Initialize.
int CMainFrame::CreateInterpreterDevice()
{
    if (!m_pHost || !m_pDeviceSession)
        return 0;
    std::unique_ptr<CPSIDevice> device =
        device_factory() ? device_factory()() : std::unique_ptr<CPSIDevice>(new CPSIOutputDevice);
    if (!device)
        return 0;
    if (CPSIColorProfile* profile = m_pHost->GetColorProfile()) {
        // The factory must be set first, because the next call uses it to make the dialog.
        profile->SetProgressDialogFactory(CreateOcaProgressDialog);
        profile->CreateProgressDialog(m_pTarget.get());
    }
    // Pages stored into the page buffer are noted there until their clients are told.
    if (auto* output = dynamic_cast<CPSIOutputDevice*>(device.get()); output && m_pBufferedDevice)
        output->SetUntoldNoteFolder(PageBufferFolder());
    m_pInterpreterDevice = std::move(device);
    return m_pInterpreterDevice->Initialize(m_pDeviceSession, m_pBufferedDevice.get(), m_settings.numRenderers,
                                            m_pTarget.get());
}

// Makes the handler for the first engine in the list; further entries are not used here. RIP mode
// without buffering has no output engine, which counts as success.
int CMainFrame::CreateEngines()
{
    if (IsRipMode() && !m_settings.bufferedMode)
        return 1;
    BuildEngineList(m_engines, false);
    // The old handler goes before a new one is made, so on a failure below the frame has none
    // rather than the previous one.
    DeleteEngineHandler();
    if (m_engines.GetAt(0)->GetType() == ENGINE_TYPE_PLUGIN) {
        if (!OpenDeviceSession())
            return 0;
        m_pEngineHandler = CreatePluginOutputCmdHandler(m_pDeviceSession, m_pTarget.get(), m_engines.GetAt(0)->GetPath());
    } else if (IsRipMode()) {
        ShellMessageBox(this, QString::fromStdString(LoadShellText(IDS_UNKNOWN_ENGINE)));
        // In RIP mode an unknown engine is replaced in the list by a plug-in entry, but no handler
        // is made from it in this call.
        m_engines.RemoveAll();
        m_engines.AddNew(ENGINE_TYPE_PLUGIN, ENGINE_TYPE_PLUGIN);
        return 0;
    } else {
        // No handler can be made for it: the shell runs without an engine.
        LogMessage(LoadShellText(IDS_UNKNOWN_ENGINE) + ": " + m_engines.GetAt(0)->GetType() + "\r\n");
        // The session was of use only to a plug-in engine, so it is closed.
        CloseDeviceSession();
    }
    // A handler whose reset fails is not kept as the chosen engine: the setting is cleared and 0
    // is returned.
    if (m_pEngineHandler && !m_pEngineHandler->Reset()) {
        ClearEngineValue();
        return 0;
    }
    UpdateTitle();
    return 1;
}

// Only makes the server, and only if the setting asks for it; StartNetService starts it. Returns 1
// in either case.
int CMainFrame::CreateNetService()
{
    ShellRegGetBool(nullptr, "Start Server", m_bStartServer, 0);
    if (m_bStartServer && !m_pNetServer) {
        const std::string program = QCoreApplication::applicationName().toStdString();
        m_pNetServer = std::make_unique<CNetCommandServer>(program.c_str(), kNetServiceVersion, m_pTarget.get());
        // Set before the server starts, so that no command can arrive before the check is in
        // place. It accepts only paths for which IsInJobFolders holds.
        m_pNetServer->SetPathCheck([](const char* path) { return IsInJobFolders(path); });
    }
    return 1;
}

int CMainFrame::StartNetService()
{
    while (m_pNetServer) {
        const char* error = m_pNetServer->Start();
        // Both a null and an empty text mean that the server has started.
        if (!error || !*error)
            return 1;
        const QString text = QString::fromStdString(LoadShellText(IDS_NET_SERVER_FAILED)) + QString::fromUtf8(error);
        switch (ShellMessageBox(this, text, MB_ABORTRETRYIGNORE | MB_ICONEXCLAMATION)) {
        // This break leaves only the switch; the loop then calls Start() again.
        case IDRETRY:
            break;
        case IDABORT:
            return 0;
        default:
            // Ignore, or the box closed without a choice, as the shell's close closes it:
            // trying again would open it again and hold the close up for ever.
            return 1;
        }
    }
    return 1;
}

void CMainFrame::CreateOutputMonitor()
{
    const bool startedByCom = m_pQuery && m_pQuery->m_bEmbedded;
    // None is made in RIP mode when the shell was started through COM or when there is no page
    // store, whose pages it would show. Outside RIP mode it is made unless one exists.
    if (!(IsRipMode() && startedByCom) && !m_pOutputMonitor && !(IsRipMode() && !m_pBufferedDevice)) {
        if (monitor_factory()) {
            m_pOutputMonitor = monitor_factory()(m_pTarget.get());
        } else {
            auto monitor = std::make_unique<COutputDlg>(m_pTarget.get());
            // Told before Create() is called, like the database, frame and page store below, so
            // that they are known while the window is being built.
            monitor->SetRopMode(IsRopMode());
            m_pOutputMonitor = std::move(monitor);
        }
        if (m_pOutputMonitor) {
            m_pOutputMonitor->SetConfigDB(m_pDeviceSession);
            m_pOutputMonitor->SetMainFrame(this);
            m_pOutputMonitor->m_pBufferedDevice = m_pBufferedDevice.get();
            // A monitor that cannot be created is dropped at once; the steps below and the rest of
            // the frame then see a null pointer and do without.
            if (!m_pOutputMonitor->Create())
                m_pOutputMonitor.reset();
        }
        if (m_pOutputMonitor) {
            m_pQueueRelay = std::make_unique<QueueStateRelay>(m_outputListeners);
            m_pOutputMonitor->AddQueueObserver(m_pQueueRelay.get());
        }
        if (m_pOutputMonitor && !monitor_factory()) {
            QueueItemsRecord active;
            m_pOutputMonitor->HandleCommand(WM_SHELL_REQUEST, REQ_GET_QUEUE_ITEMS, reinterpret_cast<intptr_t>(&active));
            LogMessage("Output monitor: " + std::to_string(active.items) + " pages in Active\r\n");
        }
        if (m_pOutputMonitor) {
            // The number of queues is not known beforehand: they are asked for by index until the
            // monitor refuses or returns kind 0.
            for (int index = 0;; ++index) {
                QueueIdentRecord record;
                record.index = index;
                if (!m_pOutputMonitor->HandleCommand(WM_SHELL_REQUEST, REQ_QUEUE_IDENT,
                                                     reinterpret_cast<intptr_t>(&record)) ||
                    record.kind == 0)
                    break;
                // Kinds 1, 2 and 4 are the queues the frame moves pages between or keeps track of;
                // others are passed over. FinishPage and OnImagingAborted use these identities as
                // targets.
                if (record.kind == 1)
                    m_nActiveQueue = record.identity;
                else if (record.kind == 2)
                    m_nHeldQueue = record.identity;
                else if (record.kind == 4)
                    m_nCompletedQueue = record.identity;
            }
            // The monitor holds this setting, so the frame takes it over; if the request is not
            // answered, the frame's flag stays as it is.
            FlagRecord disabled;
            if (m_pOutputMonitor->HandleCommand(WM_SHELL_REQUEST, REQ_GET_DISABLE_OUTPUT,
                                                reinterpret_cast<intptr_t>(&disabled)))
                m_bOutputDisabled = disabled.value;
            // Pages wait in Active with no other word of why.
            if (m_bOutputDisabled)
                LogMessage(LoadShellText(IDS_OUTPUT_DISABLED_LOG));
            // One tick a second. Started last, because the page procedures it sets going need the
            // queue identities and the disabled flag read above.
            m_outputTimer.start(1000, this);
        }
    }
    if (QMenu* output = m_pOutputMenu)
        output->setEnabled(m_pOutputMonitor != nullptr);
}

void CMainFrame::StartInterpreter()
{
    // Only the first attempt goes through: after INTERPRETER_FAILED or while it is running, the
    // call does nothing.
    if (m_nInterpreterState != INTERPRETER_NOT_STARTED || !IsRipMode() || !m_pInterpreterDevice)
        return;
    // In 64 bits: the sum of large settings must not wrap round and pass the check.
    const uint64_t io = static_cast<uint32_t>(m_settings.ioMemorySize);
    const uint64_t device = m_pInterpreterDevice->GetMemoryRequirement();
    // Without a page store this share stays 0. Otherwise it is one band per renderer plus the
    // buffer: 4 renderers, a 2 MB band and a 10 MB buffer make 18 MB. A negative renderer count is
    // taken as 0.
    uint64_t store = 0;
    if (m_pBufferedConfigDB) {
        uint32_t band = 0;
        const uint64_t buffer = m_pBufferedConfigDB->MaxBufferSize(&band);
        store = static_cast<uint64_t>(std::max(m_settings.numRenderers, 0)) * band + buffer;
    }
    const uint64_t sum = io + device + store;
    const uint64_t reserved = static_cast<uint32_t>(m_settings.reservedMemory);
    // With 64 MB reserved and 61 MB needed by the rest, 64 < 65 holds and the interpreter is not
    // started; with 60 MB needed it just passes.
    if (reserved < sum + kInterpreterMinimum) {
        char text[512];
        std::snprintf(text, sizeof text, LoadShellText(IDS_RIP_MEMORY).c_str(), megabytes_up(io), megabytes_up(device),
                      megabytes_up(store), 4.0, static_cast<double>(reserved) / 1048576.0);
        LogMessage(text);
        m_nInterpreterState = INTERPRETER_FAILED;
        return;
    }
    PSIStartParams params;
    params.outputDevice = m_pInterpreterDevice.get();
    // The interpreter receives all that is left over, at least 4 MB after the check above: 64 MB
    // reserved less 40 MB leaves 24 MB.
    params.interpreterMemory = reserved - sum;
    m_nInterpreterState = m_pHost->StartInterpreter(params, InterpreterThreadStart, this) ? INTERPRETER_RUNNING
                                                                                         : INTERPRETER_FAILED;
}

int CMainFrame::CreateInputChannel()
{
    auto* channel = new CERipChannel(this);
    // The frame's own reference. On success it passes to m_pInputChannel; on failure it is
    // released below.
    channel->AddRef();
    RipSessionParams params = GetSessionParams();
    params.threadPriority = GetThreadPriority(THREAD_ROLE_INPUT);
    const p::HRESULT hr = channel->Start(params);
    if (p::failed(hr)) {
        LogSystemError(LoadShellText(IDS_INPUT_HANDLER_FAILED).c_str(), hr);
        // Closed before the release, because a start that failed part way may have left something
        // open in the channel.
        channel->CloseAll();
        channel->Release();
        return 0;
    }
    m_pInputChannel = channel;
    return 1;
}

// Returns 0 only when the operator cancels at the warning, which is shown only on a configuration
// server. No session, a failed lock and a cancelled dialog all return 1.
int CMainFrame::ConfigureDevices()
{
    if (IsOnConfigServer() && ShellMessageBox(this, QString::fromStdString(LoadShellText(IDS_CONFIG_LOCAL_ONLY)),
                                              MB_OKCANCEL | MB_ICONEXCLAMATION) == IDCANCEL)
        return 0;
    if (!m_pDeviceSession)
        return 1;
    CShellConfigDB* database = nullptr;
    // The database is held locked while the dialog edits it. Without the lock no dialog opens.
    if (p::failed(m_pDeviceSession->Lock(&database, true, 0)))
        return 1;
    bool accepted = false;
    {
        // The inner block destroys the dialog, which works on the locked database, before Unlock
        // gives that database back.
        harness::CADeviceSetupDialog dialog(database, this);
        dialog.AddCategory("Imager Setups");
        dialog.SetFlags(0x6FF1F);
        accepted = dialog.DoModal() == IDOK;
    }
    // Called after Cancel too, since the lock must be given back in either case; the flag tells
    // whether the operator accepted the changes.
    if (p::failed(m_pDeviceSession->Unlock(database, accepted))) {
        const std::string text = LoadShellText(IDS_ERROR_SAVING_CONFIG);
        if (m_pDocument)
            LogMessage(text);
    }
    return 1;
}

}  // namespace vq::shell::ui
