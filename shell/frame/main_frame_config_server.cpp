// The frame's side of the configuration server: the client and its ping, this computer's
// device entity and the change notices that follow it, the device database loaded from it,
// Configure Rastrel, and the image library's registry defaults the frame writes at creation.
#include <QCoreApplication>

#include <array>
#include <mutex>

#include "harness/plugin_config_db.h"
#include "platform/ascii.h"
#include "platform/com/bstr.h"
#include "platform/format_message.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/system_info.h"
#include "shell/base/bstr_string.h"
#include "shell/base/config_db_session.h"
#include "shell/base/config_settings.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_messages.h"
#include "shell/frame/shell_query_handler.h"
#include "shell/base/shell_strings.h"
#include "shell/frame/config_server_dlg.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/message_box.h"
#include "shell/frame/server_config_source.h"

namespace vq::shell::ui {

namespace p = vq::platform;

namespace {

// The device entities' types: RIP mode's, and the stand-alone output's.
constexpr p::IID kRipDeviceType = IID_ConfigWorkstationType;
constexpr p::IID kStandAloneDeviceType = {
    0xF4BAD936, 0xF4BF, 0x11D1, {0xA2, 0x25, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
// The search found several entities of this computer's name.
constexpr p::HRESULT kSeveralEntities = p::make_hresult(0x8007000D);
constexpr const char* kSource = "MainFrame";

// Turns a failed result into a ComError carrying the caller's line, which is why the callers pass
// __LINE__. Success codes pass, so it suits only calls where any success will do.
void Check(p::HRESULT hr, int line)
{
    if (p::failed(hr))
        p::throw_com_error(hr, kSource, line);
}

// A text an entity operation gives; the call's result.
template <class Call>
p::HRESULT ReadText(Call call, std::string& text)
{
    // On success text is replaced, with an empty string for a null BSTR; on failure it keeps its
    // old value. The BSTR is freed on both paths, which is fine for null too.
    p::BSTR value = nullptr;
    const p::HRESULT hr = call(&value);
    if (p::succeeded(hr))
        text = value ? p::wide_to_ansi(p::bstr_view(value)) : std::string();
    p::SysFreeString(value);
    return hr;
}

// Gives the id under which ConnectConfigServer can look the entity up again and the listener can
// subscribe to it. A failure is thrown as a ComError, so callers need a handler.
std::string EntityIdentifier(p::IDispatch* entity)
{
    p::ComPtr<DIEntityConfig> config;
    Check(entity->QueryInterface(DIEntityConfig::iid, config.put_void()), __LINE__);
    std::string id;
    Check(ReadText([&](p::BSTR* out) { return config->Identifier(out); }, id), __LINE__);
    return id;
}

}  // namespace

// Makes the client and, only if that worked, the ping that reports to the frame's target. With a
// client present or an empty server name it creates nothing; the result just says whether there is
// a client.
bool CMainFrame::OpenConfigServer()
{
    if (!m_pConfigClient && !m_strConfigServer.empty()) {
        // The server's interfaces, callable across processes from here on.
        static std::once_flag registered;
        // The registration holds for the whole process, so it runs once even when the server is
        // changed and this method is called again.
        std::call_once(registered, [] { register_bench_interfaces(); });
        m_pConfigClient = CConfigServerClient::Create(m_strConfigServer);
        if (m_pConfigClient)
            m_pConfigPing = std::make_unique<CConfigServerPing>(m_strConfigServer, m_pTarget.get());
    }
    return m_pConfigClient != nullptr;
}

// Takes the connection down in order: ping, change listener, client. OpenConfigServer may be
// called afterwards to connect to another server.
void CMainFrame::CloseConfigServer()
{
    if (m_pConfigPing || m_pChangeListener || m_pConfigClient)
        TraceCloseStep("configuration server");
    // The ping posts nothing once it is gone; then nothing changes the state behind the lock.
    m_pConfigPing.reset();
    // StopChangeListener takes this lock again on the same thread, as do other methods called with
    // it held, so m_configLock has to be a recursive mutex.
    std::lock_guard guard(m_configLock);
    m_strEntityId.clear();
    // The listener has to stop while the client still exists: dropping the imagers' subscriptions
    // looks up their ids through it and does nothing without it.
    StopChangeListener();
    m_bConfigReachable = false;
    if (m_pConfigClient) {
        m_pConfigClient->Release();
        m_pConfigClient = nullptr;
    }
}

// Uses the search's exception as the answer: a return means yes and any ComError means no, so an
// unreachable server and an unknown computer look alike to the caller.
bool CMainFrame::IsOnConfigServer()
{
    if (!m_pConfigClient)
        return false;
    try {
        m_pConfigClient->FindEntity(m_strComputerName, IID_ConfigWorkstationType);
        return true;
    } catch (const p::ComError&) {
        return false;
    }
}

void CMainFrame::LogConfigLine(const std::string& text) { QueueLogText(text); }

// Returns a copy made under the lock, so the caller's string is unaffected when the id is later
// cleared.
std::string CMainFrame::GetEntityId()
{
    std::lock_guard guard(m_configLock);
    return m_strEntityId;
}

// Gives this computer's entity, or false with entity null. A known id is simply looked up;
// otherwise the entity is searched by computer name, its id and names are stored, and the change
// listener and status agent are started. COM errors are logged here and do not reach the caller.
bool CMainFrame::ConnectConfigServer(p::ComPtr<p::IDispatch>& entity)
{
    entity = nullptr;
    std::lock_guard guard(m_configLock);
    if (!m_bConfigReachable || !m_pConfigClient)
        return false;
    try {
        if (!m_strEntityId.empty()) {
            entity = m_pConfigClient->LookupObject(m_strEntityId);
            return entity != nullptr;
        }
        // The name is read afresh for each search, because a successful connect may have replaced
        // it with the entity's own name further down.
        m_strComputerName = p::computer_name();
        p::ComPtr<p::IDispatch> found;
        try {
            found = m_pConfigClient->FindEntity(m_strComputerName, IsRipMode() ? kRipDeviceType : kStandAloneDeviceType);
        } catch (const p::ComError& error) {
            // Whatever the search gave, a later change makes the frame look again.
            StartChangeListener(true);
            const std::string application = QCoreApplication::applicationName().toStdString();
            // The two expected outcomes of a search, nothing found and several found, get their
            // own log line and return with the look-again listener still running.
            if (error.Error() == p::E_POINTER) {
                LogConfigLine(p::format_message(LoadShellText(IDS_DEVICE_NOT_FOUND), {application, m_strComputerName}));
                return false;
            }
            if (error.Error() == kSeveralEntities) {
                LogConfigLine(p::format_message(LoadShellText(IDS_DEVICE_AMBIGUOUS), {application, m_strComputerName}));
                return false;
            }
            // Passes to the outer handler of this method, which logs the general server error and
            // stops the listener started just above.
            throw;
        }
        if (!found)
            Check(p::E_POINTER, __LINE__);
        m_strEntityId = EntityIdentifier(found.get());
        {
            p::ComPtr<DIEntityConfig> config;
            Check(found->QueryInterface(DIEntityConfig::iid, config.put_void()), __LINE__);
            std::string name;
            // A name that cannot be read is no reason to fail: the computer's own name then stays
            // in use.
            if (p::succeeded(ReadText([&](p::BSTR* out) { return config->Name(out); }, name)))
                m_strComputerName = name;
        }
        p::ComPtr<DIEntity> face;
        const p::HRESULT hr = found->QueryInterface(DIEntity::iid, face.put_void());
        // An entity without this interface is accepted and just has no related entity to read.
        // Other failures are thrown.
        if (hr != p::E_NOINTERFACE)
            Check(hr, __LINE__);
        p::ComPtr<p::IDispatch> related;
        if (face)
            Check(face->Related(related.put()), __LINE__);
        if (related) {
            // The role and application words are optional. Each replaces the present word only if
            // it could be read, and the role only if it is not empty.
            const std::string role = m_pConfigClient->GetEntityItems(related.get());
            if (!role.empty())
                m_strModeWord = role;
            p::ComPtr<DIEntity> owner;
            if (p::succeeded(related->QueryInterface(DIEntity::iid, owner.put_void())) && owner) {
                std::string application;
                if (p::succeeded(ReadText([&](p::BSTR* out) { return owner->Name(out); }, application)))
                    m_strProductWord = application;
            }
        }
        // Comes after the id is stored, because the subscriptions are made for m_strEntityId.
        StartChangeListener(false);
        if (!m_pStatusAgent)
            CreateStatusAgent();
        LogConfigLine(p::format_message(LoadShellText(IDS_CONFIG_SERVER_CONNECTED), {m_strConfigServer}));
        // The caller's pointer is set last, so a step that throws earlier cannot leave it with a
        // half-connected entity.
        entity = std::move(found);
        return true;
    } catch (const p::ComError& error) {
        // Undoes a partial connect. With the id cleared, the next call searches again instead of
        // looking up an entity whose setup failed.
        StopChangeListener();
        m_strEntityId.clear();
        CBStr text;
        text.SetErrorText(error.Error());
        // The error code goes through uint32_t before it is widened, so it stays positive:
        // 0x80004005 is passed as 2147500037 and not as -2147467259.
        LogConfigLine(p::format_message(LoadShellText(IDS_CONFIG_SERVER_ERROR),
                                        {m_strConfigServer, std::string_view(text.GetAnsi()),
                                         int64_t{static_cast<uint32_t>(error.Error())}}));
        entity = nullptr;
        return false;
    }
}

// The form for callers that want the configuration interface. Failures to connect give null, but
// an entity lacking that interface throws, since this Check is outside the other overload's
// handler.
p::ComPtr<DIEntityConfig> CMainFrame::ConnectConfigServer()
{
    // No entity (no server, or the frame logged why) is no error of the monitor's.
    p::ComPtr<p::IDispatch> entity;
    if (!ConnectConfigServer(entity))
        return nullptr;
    p::ComPtr<DIEntityConfig> config;
    Check(entity->QueryInterface(DIEntityConfig::iid, config.put_void()), __LINE__);
    return config;
}

// Replaces any running listener with a new one. With lookAgainOnly it waits for any change that
// could make a failed search succeed; otherwise it subscribes to the found entity and to every
// imager the server knows.
void CMainFrame::StartChangeListener(bool lookAgainOnly)
{
    std::lock_guard guard(m_configLock);
    StopChangeListener();
    if (!m_bConfigReachable)
        return;
    m_pChangeListener = std::make_unique<CConfigChangeListener>();
    // A listener that cannot connect is dropped at once, so a non-null m_pChangeListener means a
    // connected one outside this method.
    if (p::failed(m_pChangeListener->Connect())) {
        StopChangeListener();
        return;
    }
    if (lookAgainOnly) {
        // No entity is known in this case, so the subscription carries an empty id.
        m_pChangeListener->Subscribe(m_pTarget.get(), CONFIG_CHANGE_LOOK_AGAIN, "");
        return;
    }
    // The monitor's notices go to its own target, the entity and device notices to the frame's, so
    // each side handles its changes separately.
    m_pChangeListener->Subscribe(m_pMonitorTarget.get(), CONFIG_CHANGE_MONITOR, m_strEntityId);
    m_pChangeListener->Subscribe(m_pTarget.get(), CONFIG_CHANGE_ENTITY | CONFIG_CHANGE_DEVICE, m_strEntityId);
    SubscribeImagers(true);
}

// Does nothing without a listener, so it may be called at any point of a connect or a close.
void CMainFrame::StopChangeListener()
{
    std::lock_guard guard(m_configLock);
    if (!m_pChangeListener)
        return;
    m_pChangeListener->Unsubscribe(m_pMonitorTarget.get(), CONFIG_CHANGE_MONITOR, m_strEntityId);
    m_pChangeListener->Unsubscribe(m_pTarget.get(), CONFIG_CHANGE_ENTITY | CONFIG_CHANGE_DEVICE, m_strEntityId);
    // This has to precede the reset, since SubscribeImagers returns early without a listener.
    SubscribeImagers(false);
    m_pChangeListener.reset();
}

// Adds or removes a device subscription for each imager in the database. It works from the names
// present at the time of the call, so a caller about to change the database turns the
// subscriptions off first and on again afterwards.
void CMainFrame::SubscribeImagers(bool on)
{
    std::lock_guard guard(m_configLock);
    if (!m_pConfigClient || !m_pChangeListener || !m_pDeviceSession)
        return;
    CShellConfigDB* database = nullptr;
    if (m_pDeviceSession->Lock(&database, false, 0) != p::S_OK || !database)
        return;
    std::vector<std::string> names;
    for (harness::ConfigPosition position = database->GetStartImagerPosition(); position != 0;) {
        std::string name;
        harness::CAImagerConfig* config = nullptr;
        database->GetNextImagerAssoc(position, name, config);
        names.push_back(name);
    }
    for (const std::string& name : names) {
        // The handler is inside the loop, so one unknown imager is skipped and the rest are still
        // handled, and the unlock below is reached.
        try {
            const std::string id = EntityIdentifier(m_pConfigClient->FindFirstEntity(name, nullptr).get());
            if (on)
                m_pChangeListener->Subscribe(m_pTarget.get(), CONFIG_CHANGE_DEVICE, id);
            else
                m_pChangeListener->Unsubscribe(m_pTarget.get(), CONFIG_CHANGE_DEVICE, id);
        } catch (const p::ComError&) {
            // An imager the server does not know sends no notices.
        }
    }
    m_pDeviceSession->Unlock(database, false);
}

// Reloads the device database from the server's entity. Without an entity or a session the present
// database stays in use.
void CMainFrame::LoadServerConfig()
{
    p::ComPtr<p::IDispatch> entity;
    ConnectConfigServer(entity);
    if (!m_pDeviceSession || !entity)
        return;
    // Off for the old names, on for the new: the load may change which imagers there are, and the
    // old ones could no longer be found by name afterwards.
    SubscribeImagers(false);
    CServerConfigSource source(entity);
    // A failed load is reported both in the frame's log and to the listeners. The method still
    // goes on to subscribe the imagers that the database then holds.
    if (p::failed(m_pDeviceSession->LoadFromServer(&source))) {
        const std::string text = CConfigDBSession::GetLastSessionError() + "\r\n";
        LogConfigLine(text);
        LogToListeners(text.c_str());
    }
    SubscribeImagers(true);
}

// Handles the ping's report of whether the server can be reached, where any nonzero value means
// that it can.
intptr_t CMainFrame::OnConfigServerState(intptr_t reachable)
{
    const bool now = reachable != 0;
    {
        std::lock_guard guard(m_configLock);
        // A report that repeats the known state is dropped here, so only real changes clear the id
        // or lead to further work.
        if (now == m_bConfigReachable)
            return 0;
        m_bConfigReachable = now;
        m_strEntityId.clear();
    }
    if (now)
        OnConfigChanged(CONFIG_CHANGE_CONNECT);
    return 0;
}

// Decides under the lock what a notice calls for, then acts after the lock is released. With no
// entity known only the look-again bit counts. With one known, an entity or connect bit forces a
// new search, and a device bit alone only reloads the database.
intptr_t CMainFrame::OnConfigChanged(uintptr_t mask)
{
    bool connect = false;
    bool reload = false;
    {
        std::lock_guard guard(m_configLock);
        if (m_strEntityId.empty()) {
            connect = (mask & CONFIG_CHANGE_LOOK_AGAIN) != 0;
        } else if (mask & (CONFIG_CHANGE_ENTITY | CONFIG_CHANGE_CONNECT)) {
            // Clearing the id makes ConnectConfigServer search by name again; with the id kept it
            // would only look up the same entity.
            m_strEntityId.clear();
            connect = true;
        } else {
            reload = (mask & CONFIG_CHANGE_DEVICE) != 0;
        }
    }
    if (reload)
        LoadServerConfig();
    if (!connect)
        return 0;
    p::ComPtr<p::IDispatch> entity;
    if (!ConnectConfigServer(entity))
        return 0;
    // The database is loaded before the monitor is told, so the monitor finds the new devices when
    // it reacts to the message.
    LoadServerConfig();
    // Outside the lock: the monitor asks the frame for the entity again.
    if (m_pOutputMonitor)
        m_pMonitorTarget->send(WM_CONFIG_CHANGED, CONFIG_CHANGE_MONITOR);
    return 0;
}

void CMainFrame::OnConfigureRastrel()
{
    CConfigServerDlg dialog(this);
    dialog.setWindowTitle(QStringLiteral("Configure Rastrel"));
    dialog.m_strServerName = QString::fromStdString(m_strConfigServer);
    dialog.m_bAllowRemoteManagement = m_pQuery && m_pQuery->m_bRop;
    if (dialog.exec() != QDialog::Accepted)
        return;
    ApplyRastrelSettings(dialog.m_strServerName.toStdString(), dialog.m_bAllowRemoteManagement);
}

// Stores a new server name and the remote management flag, touching only what changed. The same
// name serves as configuration server and as status manager host, yet the two are compared
// separately because the host in use may lag behind.
void CMainFrame::ApplyRastrelSettings(const std::string& server, bool allowRemote)
{
    // Case is ignored: "HOSTA" against "hosta" is no change and writes nothing.
    const bool serverChanged = !p::equal_no_case(server, m_strConfigServer);
    const bool hostChanged = !p::equal_no_case(server, m_strStatMgrHost);
    if (serverChanged || hostChanged) {
        // The settings take pointers to writable strings, so the const argument is copied once for
        // each entry.
        std::string name = server;
        std::string host = server;
        const std::array<ConfigSetting, 2> names = {{{CFG_CONFIGURATION_SERVER, &name},
                                                     {CFG_STAT_MGR_HOST_NAME, &host}}};
        write_config_settings(names);
        // The name goes to the registry as well as to the configuration settings; each key's table
        // entry gives the section and value to write.
        for (ShellConfigKey key : {CFG_CONFIGURATION_SERVER, CFG_STAT_MGR_HOST_NAME}) {
            const ConfigKeyInfo& info = config_key_info(key);
            ShellRegSetString(info.registrySection, info.registryValue, server.c_str());
        }
        if (serverChanged) {
            // The close has to come first, because OpenConfigServer creates nothing while a client
            // exists. An empty new name therefore just leaves the frame disconnected.
            CloseConfigServer();
            m_strConfigServer = server;
            OpenConfigServer();
        }
        if (hostChanged) {
            // A running status agent is not moved to the new host; the operator is asked to
            // restart. m_strStatMgrHost then keeps the old host, so applying the same name again
            // still counts as a host change. Only without an agent is the host taken over and an
            // agent created at once.
            if (m_pStatusAgent) {
                ShellMessageBox(this, QString::fromStdString(LoadShellText(IDS_STATMGR_RESTART)), MB_ICONEXCLAMATION);
            } else {
                m_strStatMgrHost = server;
                CreateStatusAgent();
            }
        }
    }
    // Without a query handler the flag counts as off. The running value is not changed here: the
    // new one is only stored, and the message says that a restart is needed.
    const bool rop = m_pQuery && m_pQuery->m_bRop;
    if (allowRemote != rop) {
        int32_t flag = allowRemote ? 1 : 0;
        const std::array<ConfigSetting, 1> group = {{{CFG_ROP, &flag}}};
        write_config_settings(group);
        ShellMessageBox(this, QString::fromStdString(LoadShellText(IDS_RASTREL_RESTART)), MB_OK);
    }
}

// Makes sure that the image library's registry values exist, filling in only those that are
// missing. Failures are logged and do not stop the frame.
void CMainFrame::InitImageRotationKey()
{
    const std::string key = CRegistryRoot("Shell", ".cfg").GetCompanyKey() + "VAD\\1.0\\ImageRotation";
    struct Default {
        const char* name;
        uint32_t value;
    };
    // Value names with the numbers written when they are absent, all as REG_DWORD.
    static constexpr std::array<Default, 5> kDefaults = {{{"UseVeltrane", 1},
                                                          {"UseVeltraneDCMP", 1},
                                                          {"UseVeltraneROT", 0},
                                                          {"TIFFStripSizeKB", 512},
                                                          {"AllowVirtualMemory", 0}}};
    // Captures by reference, so key is read when the lambda is called; each failure logs the key
    // and the system's text for the code.
    auto fail = [&](uint32_t code) {
        LogMessage(p::format_message(LoadShellText(IDS_ROTATION_KEY_ERROR), {key, GetSystemErrorText(code)}));
    };
    p::RegKey rotation{};
    uint32_t code = p::reg_create_key(p::HKEY_LOCAL_MACHINE, key, p::KEY_ALL_ACCESS, &rotation);
    if (code != p::ERROR_SUCCESS) {
        fail(code);
        return;
    }
    for (const Default& entry : kDefaults) {
        uint32_t type = 0;
        uint32_t value = 0;
        // The size is set afresh for each entry, because the query takes a pointer to it and may
        // change it.
        uint32_t size = sizeof value;
        code = p::reg_query_value(rotation, entry.name, &type, &value, &size);
        if (code == p::ERROR_SUCCESS)
            continue;
        // Only a missing value gets its default; one the user set stays.
        if (code == p::ERROR_FILE_NOT_FOUND)
            code = p::reg_set_value(rotation, entry.name, p::REG_DWORD, &entry.value, sizeof entry.value);
        // Catches a failed query and a failed write alike, since code holds whichever came last.
        // The loop goes on, so one bad value does not keep the others from their defaults.
        if (code != p::ERROR_SUCCESS)
            fail(code);
    }
    // Reached after every pass through the loop, whatever failed in it; the early return above has
    // no open key to close.
    p::reg_close_key(rotation);
}

}  // namespace vq::shell::ui
