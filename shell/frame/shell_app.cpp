/*
 * Brings the shell process up, runs its event loop and takes it down again. InitInstance works in
 * a fixed order: COM and the run mode, the command line, registration if asked for, the runtime
 * folder, start locks, the instance mutex, class objects, then document and frame. Several of
 * these steps can end the start by returning false; Run calls ExitInstance either way, and null
 * pointers, zero cookies and flags tell it what there is to release. Once the frame exists, its
 * signals lead to the file and About handlers, which share the one log document and its
 * recent-file list.
 */
#include "shell/frame/shell_app.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <QFileDialog>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "platform/named_mutex.h"
#include "platform/runtime_dir.h"
#include "platform/sync.h"
#include "platform/system_info.h"
#include "shell/base/bstr_string.h"
#include "shell/base/config_settings.h"
#include "shell/base/event_log.h"
#include "shell/base/log_doc.h"
#include "shell/base/recent_file_list.h"
#include "shell/frame/server_registration.h"
#include "shell/frame/shell_query_handler.h"
#include "shell/base/shell_strings.h"
#include "shell/base/shell_version.h"
#include "shell/frame/log_view.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/message_box.h"
#include "shell/frame/recent_file_menu.h"
#include "shell/frame/splash_wnd.h"
#include "shell/widgets/sys_colors.h"
#include "shell/output/output_dlg.h"
#include "shell/output/stitch_messages.h"
#include "shell/output/ui/stitch_message_boxes.h"
#include "shell/output/ui/rop_progress_window.h"
#include "shell/remote/erip_channel.h"
#include "shell/output/ui/queue_config_wnd.h"
#include "shell/remote/erip_input_obj.h"
#include "shell/remote/input_interfaces.h"
#include "shell/remote/membuffer_manager.h"
#include "shell/remote/remote_services.h"
#include "shell/remote/rip_interfaces.h"
#include "shell/remote/rop_workstation.h"

namespace vq::shell::ui {

namespace p = vq::platform;
namespace fs = std::filesystem;

namespace {

// The recent-file list of the File menu.
constexpr int kRecentFiles = 4;

// COM security: packet integrity, the server may impersonate its callers.
constexpr uint32_t kAuthenticationLevelPacket = 4;
constexpr uint32_t kImpersonationLevelImpersonate = 3;

// The sizes are compared first because the three-iterator std::equal would read past the end of a
// shorter `other`. So "regserver" matches "RegServer", while "RegServe" fails on its length alone.
bool equals_ignoring_case(const std::string& a, const char* b)
{
    const std::string other = b;
    return a.size() == other.size() &&
           std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, and a plain char above
               // 127 may be negative, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Plain functions rather than lambdas with state: WaitForClients takes a function pointer and
// calls it again before each pause, so it sees the count fall.
long job_input_clients() { return GetRemoteServices().JobInputClass().GetClientCount(); }
long workstation_clients() { return GetRemoteServices().WorkstationClass().GetClientCount(); }

}  // namespace

// `text` arrives with one leading "-" or "/" already removed by Parse. That is why "Embedding" is
// tested in two spellings: "-Embedding" arrives as "Embedding", "--embedding" as "-embedding". A
// switch that matches none of the names is ignored.
void CShellCommandLineInfo::ParseParam(const std::string& text, bool isSwitch, bool)
{
    if (isSwitch) {
        if (equals_ignoring_case(text, "UnregServer"))
            m_bUnregServer = 1;
        else if (equals_ignoring_case(text, "RegServer"))
            m_bRegServer = 1;
        else if (equals_ignoring_case(text, "Embedding") || equals_ignoring_case(text, "-embedding"))
            m_bEmbedding = 1;
        return;
    }
    // The first parameter wins; further ones are dropped without a message.
    if (m_strFileName.empty())
        m_strFileName = text;
}

// Reads the command line on its own, since it can run before there is an application object. An
// empty result means either that nothing is to be held or that nobody asked yet; InitInstance
// tells the cases apart only by calling it again, which for an embedded shell returns empty at
// once.
ClassStartLocks HoldClassStarts(const std::vector<std::string>& arguments)
{
    CShellCommandLineInfo commandLine;
    commandLine.Parse(arguments);
    ClassStartLocks starting;
    // A shell started by COM is the one its activation waits for, under the lock already.
    if (commandLine.m_bEmbedding || commandLine.m_bRegServer || commandLine.m_bUnregServer)
        return starting;
    // The mark is set before the locks are asked for, so that a shell started by COM can see this
    // one through ServerStartMark::held while it is still waiting for a lock.
    starting.mark = std::make_unique<p::rpc::ServerStartMark>(SHELL_CLSID_ERIP_INPUT_OBJ);
    // Computed once, outside the loop: both locks share a single allowance of kServerStartMs
    // instead of the second one starting a fresh wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(p::rpc::kServerStartMs);
    for (const p::CLSID& clsid : {SHELL_CLSID_ERIP_INPUT_OBJ, SHELL_CLSID_ROP_WORKSTATION})
        starting.locks.push_back(std::make_unique<p::rpc::ServerStartLock>(clsid, deadline));
    return starting;
}

// Takes ownership. It has to be called before InitInstance, which looks at the mark to decide
// whether to take the locks itself.
void CShellApp::KeepStartLocks(ClassStartLocks locks)
{
    m_startLocks = std::move(locks);
}

void CShellCommandLineInfo::Parse(const std::vector<std::string>& arguments)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The size test makes a lone "-" or "/" a parameter, not a switch with an empty name. Just
        // one character is stripped below, so a second dash stays part of the switch text.
        const bool isSwitch = argument.size() > 1 && (argument[0] == '-' || argument[0] == '/');
        ParseParam(isSwitch ? argument.substr(1) : argument, isSwitch, i + 1 == arguments.size());
    }
}

// Only stores its arguments; start-up belongs to InitInstance. `loop` is kept as a reference and
// must outlive this object.
CShellApp::CShellApp(fs::path programPath, std::vector<std::string> arguments, p::MessageLoop& loop)
    : m_programPath(std::move(programPath)), m_arguments(std::move(arguments)), m_loop(loop)
{
}

CShellApp::~CShellApp()
{
    // The frame's view shows the document: the frame goes first.
    DeleteMainFrame();
    // After ExitInstance both the frame and the document are null already and the destructor finds
    // nothing to do; the order matters when the object goes away without it.
    m_pDocument.reset();
}

// Must run once the Qt application exists, as it asks for the platform name and may show boxes. A
// false return can leave COM, the interpreter host, the event log or the query handler in place,
// so the caller still owes a call to ExitInstance, as Run makes it.
bool CShellApp::InitInstance()
{
    // The flag belongs to the class, not to an object, and ExitInstance leaves it true. Without
    // this line a second shell object in the same process would start in the exiting state.
    CoROPWorkstation::SetExiting(false);
    // Relative paths everywhere in the shell are taken from the program's folder.
    const fs::path folder = m_programPath.parent_path();
    // The error_code overload keeps a failed change of directory from throwing; start-up then goes
    // on in the directory it was started in.
    std::error_code ec;
    fs::current_path(folder, ec);

    // The outcome is remembered because co_uninitialize must balance only an initialisation that
    // succeeded.
    m_bComInitialised = p::succeeded(p::co_initialize_ex(nullptr, p::COINIT_MULTITHREADED));
    // This pointer decides the run mode. `rip` is its copy for the rest of the start, and
    // IsRipMode reads the pointer itself until ExitInstance clears it.
    m_pInterpreterHost = CPSIHost::GetInstance();
    const bool rip = m_pInterpreterHost != nullptr;
    m_pQueryHandler = new CShellQueryHandler(m_pInterpreterHost);
    m_pEventLog = CShellEventLog::GetInstance();

    SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));
    m_pRecentFiles = std::make_unique<CRecentFileList>(kRecentFiles);
    m_pRecentFiles->ReadList();

    // The resource library: missing, the built-in texts serve.
    SetShellResourceLibrary(harness::TextCatalogue::load(folder / (rip ? "shelltexts.txt" : "QJtexts.txt")));

    int32_t rop = 0;
    const std::array<ConfigSetting, 1> ropSetting = {{{CFG_ROP, &rop}}};
    read_config_settings(ropSetting);
    // Groups as (!rip && rop) ? 1 : 0. A setting of 5 gives 1 in stand-alone mode and 0 in RIP
    // mode, so the later tests of m_bRop need not look at the run mode again.
    m_pQueryHandler->m_bRop = !rip && rop ? 1 : 0;

    CShellCommandLineInfo commandLine;
    commandLine.Parse(m_arguments);

    // An unprotected server must not go unnoticed: the failure is logged once the log exists.
    m_hrSecurity = p::rpc::co_initialize_security(kAuthenticationLevelPacket, kImpersonationLevelImpersonate);

    // Comes before the instance mutex and the class objects, so registering works while another
    // shell is running. With both switches given, registering wins. The false return ends the
    // program with code 0, or with 1 if RunRegistration failed.
    if (commandLine.m_bRegServer || commandLine.m_bUnregServer) {
        RunRegistration(commandLine.m_bRegServer != 0);
        return false;
    }

    // The stitch worker's messages are boxes on this thread from here on.
    ShowStitchMessagesAsBoxes();
    // The remote-job workers' progress windows too.
    ShowRopProgressWindows();

    // Needs the text catalogue loaded above. The name is also the name of the instance mutex
    // below, so it has to be set before that is created.
    m_strAppName = LoadShellText(rip ? IDS_EVENT_SOURCE : IDS_APP_TITLE);
    QCoreApplication::setApplicationName(QString::fromStdString(m_strAppName));
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(m_strAppName));

    m_pVersion = std::make_unique<CShellVersion>(rip ? VERSION_RIP : m_pQueryHandler->m_bRop ? VERSION_STANDALONE_ROP
                                                                                                : VERSION_STANDALONE);
    m_pQueryHandler->m_strVersion = m_pVersion->m_strVersion;
    m_pQueryHandler->m_nBuildTime = static_cast<uint32_t>(m_pVersion->m_tRelease);

    // Started by COM, or on a platform that shows no window, nobody would answer a box.
    const QString platform = QGuiApplication::platformName();
    const bool unseen = commandLine.m_bEmbedding || platform == "offscreen" || platform == "minimal";

    uint32_t error = 0;
    std::string refusal;
    if (p::runtime_dir(&error, &refusal).empty()) {
        // Without it there is no COM, mutex or pipe. Started by COM, nobody would answer a
        // box: the server ends, and activation tells its client how.
        // A refusal is on the error output already.
        if (refusal.empty()) {
            // Here only an error code came back. The text is built once so that the error output
            // and the box say the same.
            refusal = "runtime folder unusable: " + GetSystemErrorText(error);
            std::fprintf(stderr, "shell: %s\n", refusal.c_str());
        }
        if (!unseen)
            ShellMessageBox(nullptr, QString::fromStdString(refusal), MB_OK | MB_ICONERROR);
        m_nExitCode = 1;
        return false;
    }
    // The start locks come before the mutex, and the embedded case below counts on that order: a
    // shell started by COM can hold the mutex while one started by hand is still waiting for its
    // locks. A mark that is already there means KeepStartLocks handed the locks over.
    if (!m_startLocks.mark)
        m_startLocks = HoldClassStarts(m_arguments);
    m_pInstanceMutex = p::NamedMutex::create(m_strAppName, false, &error);
    // A wait of zero asks without blocking. WAIT_TIMEOUT means another process holds the mutex,
    // and a mutex that could not be created takes the same way out.
    if (!m_pInstanceMutex || m_pInstanceMutex->wait(0) == p::WAIT_TIMEOUT) {
        const std::string text = LoadShellText(IDS_ALREADY_RUNNING);
        // The shell ends at once, and an activation fails, instead of waiting on a box.
        if (unseen)
            std::fprintf(stderr, "shell: %s\n", text.c_str());
        else
            ShellMessageBox(nullptr, QString::fromStdString(text));
        // ExitInstance calls release() on any mutex still kept here. This one was not acquired, so
        // the pointer has to be empty before returning.
        m_pInstanceMutex.reset();
        m_nExitCode = 1;
        return false;
    }
    // Started by COM while a shell started by hand is still starting (it takes the mutex only
    // once it has the start lock this shell's activation holds): the clients are left to it.
    // That shell is spotted even before it could mark itself starting.
    auto startedByHand = [](const std::vector<std::string>& arguments) {
        // The same three switches as in HoldClassStarts, applied to another process's arguments.
        // The two conditions must stay in step: a kind of start that takes no locks must not be
        // counted here as a shell about to serve the clients.
        CShellCommandLineInfo other;
        other.Parse(arguments);
        return !other.m_bEmbedding && !other.m_bRegServer && !other.m_bUnregServer;
    };
    if (commandLine.m_bEmbedding &&
        (p::rpc::ServerStartMark::held(SHELL_CLSID_ERIP_INPUT_OBJ) || p::other_copy_running(startedByHand))) {
        std::fprintf(stderr, "shell: a shell started by hand is starting; it serves the clients\n");
        m_pInstanceMutex.reset();
        // Differs from the plain failure code 1, so that whoever started this process can tell
        // giving way to another shell from a failed start.
        m_nExitCode = p::rpc::kServerStartedElsewhere;
        return false;
    }

    bool startHidden = false;
    if (!commandLine.m_bEmbedding) {
        // A shell the user started stays when its COM clients come and go.
        p::module_lock();
        // Tells ExitInstance that there is a module lock to undo.
        m_bModuleLocked = true;
    } else {
        // Only an embedded RIP shell stays hidden; an embedded stand-alone shell still shows its
        // window. A file name on an embedded command line is dropped, so the start below takes the
        // new-document branch.
        startHidden = rip;
        commandLine.m_strFileName.clear();
        m_pQueryHandler->m_bEmbedded = 1;
    }
    // Installed for both kinds of start, but the module lock taken above keeps the count of a
    // shell started by hand from reaching zero. The frame is tested because it is made later than
    // the hook. The lambda holds `this`, so ExitInstance has to remove it.
    p::set_module_zero_hook([this] {
        if (m_pMainFrame)
            m_pMainFrame->PostClose();
    });

    // Job input crosses processes by its interfaces' tables; the input channel makes its
    // block pool by class.
    RegisterJobInputInterfaces();
    RegisterRipInterfaces();
    if (p::failed(CMembufferManager::RegisterClass(&m_nBlockPoolCookie)))
        m_nBlockPoolCookie = 0;

    // Runs after the interfaces are registered, since a client may call in as soon as a class
    // object is there. The first failure ends the loop but not the start: a class registered
    // before it stays registered, and ClassObjectsRegistered reports false.
    bool registered = true;
    for (ShellClassObject* object : {&GetRemoteServices().JobInputClass(), &GetRemoteServices().WorkstationClass()}) {
        p::IClassFactory* factory = object->GetFactory();
        uint32_t cookie = 0;
        if (!factory || p::failed(p::co_register_class_object(object->GetClassId(), factory, p::CLSCTX_LOCAL_SERVER,
                                                              p::REGCLS_MULTIPLEUSE, &cookie))) {
            if (factory)
                factory->Release();
            registered = false;
            break;
        }
        // The reference GetFactory returned is kept with its cookie until ExitInstance; on the
        // failure path above it is released on the spot.
        m_classFactories.push_back(factory);
        m_classCookies.push_back(cookie);
    }
    m_bClassObjectsRegistered = registered;
    // The process's one job-input object outlives a shell closed before this one.
    if (ERipInputObj* input = ERipInputObj::GetPublished())
        input->SetShellClosing(false);
    // Drops the mark and the locks only now that the class objects are registered: an activation
    // that was waiting finds them instead of starting another server. It happens after a failed
    // registration too, so nobody is kept waiting for this shell.
    m_startLocks = {};
    // The input channel's "ERip" stream is served by the object the clients are handed.
    CERipChannel::SetERipHandlerFactory([] {
        // The object is looked up at each call rather than captured, so the factory follows
        // whatever is published at that moment and yields null when there is none.
        ERipInputObj* input = ERipInputObj::GetPublished();
        return p::ComPtr<p::IUnknown>(input ? input->GetHandler() : nullptr);
    });

    m_pDocument = std::make_unique<CLogDoc>();
    // The document gets a bare pointer to the list, which this object owns. ExitInstance therefore
    // destroys the document before the list.
    m_pDocument->SetRecentFileList(m_pRecentFiles.get());
    m_pMainFrame = new CMainFrame(m_pQueryHandler, m_pDocument.get(), m_loop);
    if (!m_pMainFrame->Create()) {
        // A frame that cannot be created does not make InitInstance fail. The pointer becomes
        // null, the steps below test it, and Run skips the event loop.
        DeleteMainFrame();
    } else {
        ui::InstallOutputDialogWindows(m_pMainFrame);
        connect(m_pMainFrame, &CMainFrame::fileNewRequested, this, &CShellApp::OnFileNew);
        connect(m_pMainFrame, &CMainFrame::fileOpenRequested, this, &CShellApp::OnFileOpen);
        connect(m_pMainFrame, &CMainFrame::fileSaveRequested, this, &CShellApp::OnFileSave);
        connect(m_pMainFrame, &CMainFrame::fileSaveAsRequested, this, &CShellApp::OnFileSaveAs);
        connect(m_pMainFrame, &CMainFrame::aboutRequested, this, &CShellApp::OnAppAbout);
        if (QMenu* file = m_pMainFrame->GetMenu(0)) {
            auto* recent = new CRecentFileMenu(file, m_pRecentFiles.get(), ID_APP_EXIT);
            connect(recent, &CRecentFileMenu::openRecentFile, this, &CShellApp::OnOpenRecentFile);
        }
        if (commandLine.m_strFileName.empty())
            OnFileNew();
        else
            m_pDocument->OnOpenDocument(commandLine.m_strFileName.c_str());
        // Until its initial update the view ignores resizing and keeps stale scroll sizes.
        m_pDocument->SendInitialUpdate();
        if (!startHidden)
            m_pMainFrame->show();
    }

    if (!commandLine.m_bEmbedding) {
        CSplashWnd* splash = CSplashWnd::GetInstance();
        splash->m_nBitmapId = rip ? IDB_SPLASH_RIP : IDB_SPLASH_STANDALONE;
        if (splash->Create(nullptr))
            splash->repaint();
    }

    m_pDocument->SetPathName(nullptr);
    if (m_pMainFrame && m_pMainFrame->GetLogView())
        m_pMainFrame->GetLogView()->SetTabStops(CLogView::DefaultTabStops());
    m_pDocument->UpdateAllViews(nullptr);

    SetProcessPriority();

    // Left over from a test, these stop the shell mid-write with no word of their own.
    const std::string stops = p::self_stop_settings();
    if (!stops.empty())
        std::fprintf(stderr, "shell: set in the environment, for tests: %s\n", stops.c_str());
    if (m_pMainFrame) {
        if (!rip)
            m_pMainFrame->LogMessage(FormatStartBanner());
        if (!stops.empty()) {
            const p::SelfStop effect = p::self_stop_effect();
            std::string line = "Set in the environment, for tests: ";
            line.append(stops).append(effect == p::SelfStop::kStops ? "; the shell stops itself at the step they name"
                                      : effect == p::SelfStop::kCountsWrites
                                          ? "; the shell counts its writes there and does not stop itself"
                                          : "; without VQ_WRITE_STEPS they do nothing");
            m_pMainFrame->LogMessage(line.append("\r\n"));
        }
        if (p::failed(m_hrSecurity))
            m_pMainFrame->LogMessage(p::format_message("COM security could not be set up: %1 [0x%2!08x!]\r\n",
                                                       {p::hresult_text(m_hrSecurity),
                                                        static_cast<int64_t>(static_cast<uint32_t>(m_hrSecurity))}));
        // Last, so that the banner and the warnings stand in the log ahead of anything the frame's
        // start-up writes.
        m_pMainFrame->StartUp();
    }
    // ExitInstance waits for COM clients and saves the recent-file list only when this is set, so
    // a start that was turned away leaves the saved list as it was.
    m_bStarted = true;
    return true;
}

// Takes the version from the version record in stand-alone ROP mode and from the program file
// otherwise; the build number is -1 without a record. The time is read at the call, so a later
// call gives a later time. localtime_r fills a local buffer and so does not share localtime's
// static one with other threads.
std::string CShellApp::FormatStartBanner() const
{
    std::string version;
    if (m_pQueryHandler && m_pQueryHandler->m_bRop && m_pVersion)
        version = m_pVersion->m_strVersion;
    else
        version = GetFileVersionText(m_programPath.c_str());
    const int64_t build = m_pVersion ? static_cast<int64_t>(m_pVersion->m_tBuild) : -1;
    const std::string product = p::format_message(LoadShellText(IDS_BANNER_PRODUCT), {version, build});
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char started[128] = {};
    std::strftime(started, sizeof started, "%c", &local);
    return p::format_message(LoadShellText(IDS_BANNER_STARTED),
                             {LoadShellText(IDS_RASTREL), product, std::string_view(started)});
}

// Uses the program path as it was given. A failure is shown in a box and sets exit code 1; the
// server functions stop at the first piece that fails, and nothing here takes back the pieces done
// before it.
void CShellApp::RunRegistration(bool registering)
{
    const p::HRESULT hr = registering ? RegisterShellServer(m_programPath) : UnregisterShellServer(m_programPath);
    if (p::failed(hr)) {
        ShellMessageBox(nullptr, QString::fromStdString(RegistrationErrorText(hr)), MB_OK | MB_ICONERROR);
        m_nExitCode = 1;
    }
}

// Maps the frame's setting to a nice value, where lower means more processor time: 1 gives 0, 2
// gives 19, and any other value gives -10, including the 0 used when there is no frame.
void CShellApp::SetProcessPriority()
{
    const int priority = m_pMainFrame ? m_pMainFrame->GetProcessPriority() : 0;
    // Normal, idle, or high: raising needs a privilege the shell seldom has, so a refusal
    // leaves the process where it is.
    const int nice = priority == 1 ? 0 : priority == 2 ? 19 : -10;
    setpriority(PRIO_PROCESS, 0, nice);
}

// Clears the path along with the content: a document without a path is the case in which
// OnFileSave turns to OnFileSaveAs.
void CShellApp::OnFileNew()
{
    if (!m_pDocument)
        return;
    m_pDocument->OnNewDocument();
    m_pDocument->SetPathName(nullptr);
    if (m_pMainFrame)
        m_pMainFrame->UpdateTitle();
}

void CShellApp::OnOpenRecentFile(int index)
{
    if (!m_pDocument || !m_pRecentFiles)
        return;
    // Held in a string of its own because opening can change the list through the document's
    // pointer to it. An empty entry is neither opened nor removed.
    const std::string path = m_pRecentFiles->GetAt(index);
    if (!path.empty() && !m_pDocument->OnOpenDocument(path.c_str()))
        m_pRecentFiles->Remove(index);
}

void CShellApp::OnFileOpen()
{
    // The current directory stays on the program's folder, which relative paths rely on.
    const QString name = QFileDialog::getOpenFileName(m_pMainFrame, QString::fromStdString(LoadShellText(IDS_OPEN_FILE_TITLE)),
                                                      QString(), QString(), nullptr,
                                                      QFileDialog::DontResolveSymlinks);
    // A cancelled dialog returns an empty name. The pointer from constData belongs to a temporary
    // that lives until the end of this statement, long enough for the call.
    if (!name.isEmpty() && m_pDocument)
        m_pDocument->OnOpenDocument(name.toLocal8Bit().constData());
}

void CShellApp::OnFileSave()
{
    if (!m_pDocument)
        return;
    const std::string path = m_pDocument->GetPathName();
    if (path.empty()) {
        OnFileSaveAs();
        return;
    }
    SaveDocumentTo(path);
}

void CShellApp::OnFileSaveAs()
{
    if (!m_pDocument)
        return;
    const QString name = QFileDialog::getSaveFileName(
        m_pMainFrame, QString::fromStdString(LoadShellText(IDS_SAVE_FILE_TITLE)),
        QString::fromLocal8Bit(m_pDocument->GetPathName().c_str()), QString(), nullptr, QFileDialog::DontResolveSymlinks);
    if (name.isEmpty())
        return;
    // Copied into a string, since the path is needed again after the save, when the temporary byte
    // array would be gone.
    const std::string path = name.toLocal8Bit().constData();
    // Path and title change only after a successful save. After a failed one the document keeps
    // its old path, and the next plain save goes there.
    if (SaveDocumentTo(path)) {
        m_pDocument->SetPathName(path.c_str());
        if (m_pMainFrame)
            m_pMainFrame->UpdateTitle();
    }
}

// Expects a document; both callers test for one first. The result lets OnFileSaveAs decide whether
// to adopt the new path.
bool CShellApp::SaveDocumentTo(const std::string& path)
{
    if (m_pDocument->OnSaveDocument(path.c_str()))
        return true;
    // Read before anything else, because loading and formatting the message may themselves change
    // errno.
    const int error = errno;
    const std::string text =
        p::format_message(LoadShellText(IDS_SAVE_FAILED), {path, std::string_view(std::strerror(error))});
    ShellMessageBox(m_pMainFrame, QString::fromStdString(text), MB_OK | MB_ICONEXCLAMATION);
    return false;
}

CAboutDlg::CAboutDlg(const std::string& product, const std::string& version, const std::string& date,
                     const std::string& caption, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(this);
    // Holds pointers to the constructor's arguments, which is enough because QLabel keeps its own
    // copy of the text. The labels and buttons have the dialog as parent and are deleted with it.
    const std::pair<const char*, const std::string*> fields[] = {{"182", &product}, {"183", &version}, {"211", &date}};
    for (const auto& [id, text] : fields) {
        auto* label = new QLabel(QString::fromStdString(*text), this);
        label->setObjectName(QString::fromLatin1(id));
        layout->addWidget(label);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

void CShellApp::OnAppAbout()
{
    const bool rip = IsRipMode();
    // RIP and ROP modes show the version from the version record; plain stand-alone mode, or a
    // shell without a record, shows the program file's own version.
    const bool useRecord = rip || (m_pQueryHandler && m_pQueryHandler->m_bRop);
    const std::string product = p::format_message(
        LoadShellText(IDS_BANNER_PRODUCT),
        {LoadShellText(rip ? IDS_EVENT_SOURCE : IDS_RASTREL), static_cast<int64_t>(m_pVersion ? m_pVersion->m_tBuild : -1)});
    const std::string version = useRecord && m_pVersion ? m_pVersion->m_strVersion : GetFileVersionText(m_programPath.c_str());
    const std::string date = m_pVersion ? m_pVersion->m_strTime + "  " + m_pVersion->m_strDate : std::string();
    CAboutDlg dialog(product, version, date, LoadShellText(rip ? IDS_ABOUT_RIP : IDS_ABOUT_RASTREL), m_pMainFrame);
    dialog.exec();
}

// Run has it called each time the event loop is about to sleep. Work added here must be short and
// must not post events, or the loop would wake again straight away.
bool CShellApp::OnIdle(long)
{
    if (m_pMainFrame)
        if (COutputDlg* monitor = m_pMainFrame->GetOutputMonitor())
            monitor->UpdateMoveButtons();
    return false;
}

int CShellApp::Run()
{
    if (!InitInstance()) {
        const int code = m_nExitCode;
        ExitInstance();
        return code;
    }
    // A close during start-up has already ended the window, and its end went to no loop.
    if (m_pMainFrame && !m_pMainFrame->IsDestroyed()) {
        QEventLoop loop;
        // Queued, so that the loop ends in an event of its own after the code that emitted the
        // signal has returned; the frame deleted below is then no longer in the middle of its own
        // handler.
        connect(m_pMainFrame, &CMainFrame::windowDestroyed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        QMetaObject::Connection idle;
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
            idle = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { OnIdle(0); });
        loop.exec();
        // The dispatcher outlives this loop and would go on calling OnIdle from any later one.
        // Without a dispatcher the connection is empty and this does nothing.
        disconnect(idle);
    }
    DeleteMainFrame();
    return ExitInstance() == 0 ? m_nExitCode : 1;
}

// Can be called repeatedly: Run, ExitInstance and the destructor all do, and the null pointer
// makes the later calls do nothing. The output dialog windows were installed on the frame and are
// removed while it still exists.
void CShellApp::DeleteMainFrame()
{
    if (m_pMainFrame)
        ui::RemoveOutputDialogWindows();
    delete m_pMainFrame;
    m_pMainFrame = nullptr;
}

// Returns at once with no clients left. With the defaults it waits at most 10 x 100 ms = 1 s per
// call, so 2 s for the two classes, and then gives up without an error. The thread sleeps and
// handles no events meanwhile.
void CShellApp::WaitForClients(long (*clients)())
{
    for (int i = 0; i < m_nExitPolls && clients() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nExitPollMs));
}

// Follows a failed InitInstance as well as a full run, so it tests what exists before releasing
// it. Objects go before the things they point to: frame, document, recent list, then query
// handler, interpreter host and finally COM.
int CShellApp::ExitInstance()
{
    if (m_pInstanceMutex) {
        m_pInstanceMutex->release();
        m_pInstanceMutex.reset();
    }
    if (m_pEventLog) {
        CShellEventLog::ReleaseInstance();
        m_pEventLog = nullptr;
    }
    // Ends a job server's call waiting in Process for an output monitor.
    CoROPWorkstation::SetExiting(true);
    // The clients are waited for while the class objects are still registered, and only if the
    // start completed.
    if (m_bStarted) {
        WaitForClients(job_input_clients);
        WaitForClients(workstation_clients);
    }
    // These three hooks are removed before the frame and document go, so that none of them is
    // called during the teardown below.
    p::set_module_zero_hook({});
    SetStitchMessagePoster({});
    CERipChannel::SetERipHandlerFactory({});
    for (uint32_t cookie : m_classCookies)
        if (p::failed(p::co_revoke_class_object(cookie)))
            break;
    m_classCookies.clear();
    // Gives back the reference taken from GetFactory, after the attempt to revoke the class
    // objects.
    for (p::IClassFactory* factory : m_classFactories)
        factory->Release();
    m_classFactories.clear();
    if (m_nBlockPoolCookie != 0) {
        p::co_revoke_class_object(m_nBlockPoolCookie);
        m_nBlockPoolCookie = 0;
    }
    // With the zero hook already removed, this unlock may bring the module count to zero without
    // asking the frame to close.
    if (m_bModuleLocked) {
        m_bModuleLocked = false;
        p::module_unlock();
    }
    DeleteMainFrame();
    m_pDocument.reset();
    // Kept for the next start of a shell that ran.
    if (m_pRecentFiles && m_bStarted)
        m_pRecentFiles->WriteList();
    m_pRecentFiles.reset();
    m_pVersion.reset();
    // Deleted after the frame, which was given this pointer, and before the interpreter host,
    // which the handler was made with.
    delete m_pQueryHandler;
    m_pQueryHandler = nullptr;
    if (m_pInterpreterHost) {
        m_pInterpreterHost = nullptr;
        CPSIHost::ReleaseInstance();
    }
    if (m_bComInitialised) {
        m_bComInitialised = false;
        p::co_uninitialize();
    }
    return 0;
}

}  // namespace vq::shell::ui
