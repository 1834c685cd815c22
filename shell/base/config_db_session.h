// CConfigDBSession: the process's one shared access point to the plug-in configuration
// database. It owns the plug-in harness over the plug-in folder, one committed database
// that any number of readers share, and at most one writer copy that a commit stores:
// in the registry (HKEY_LOCAL_MACHINE\<base>\<name>\Config, one registry transaction) and
// as value-tree text in the device backup file "DeviceBackup" of the plug-in folder
// (replaced whole), so that a crash leaves each store with the old database or the new.
// At start-up the database comes from the configuration server when one is given, else
// the backup file, else the registry. A database stored in the backup file or the
// registry that could not be loaded is never committed over: until a load from the
// configuration server succeeds, commits are refused with CONFIG_E_FAILED.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "harness/plugin_config_db.h"
#include "platform/com/hresult.h"
#include "platform/sync.h"

namespace vq::harness {
class CAPluginHarness;
}

namespace vq::shell {

// A configuration that could not be read or stored; its text is the last session error.
inline constexpr platform::HRESULT CONFIG_E_FAILED = platform::make_hresult(0xA0004001);
// A writer's lock that timed out: ERROR_TIMEOUT as it stands, not as an HRESULT.
inline constexpr platform::HRESULT CONFIG_LOCK_TIMEOUT = 1460;

// The configuration server's read operation, as the session needs it.
class ConfigServerSource {
public:
    virtual ~ConfigServerSource() = default;
    // The text stored under `name` ("ConfigDB": the database as value-tree text with its
    // values at the top level); a failed result when it cannot be had.
    virtual platform::HRESULT Read(const char* name, std::string& text) = 0;
};

// A database of the session: how many holders have it locked, and whether it was
// committed (or loaded at start-up).
class CShellConfigDB : public harness::CAPluginConfigDB {
public:
    explicit CShellConfigDB(harness::CAPluginHarness* harness) : CAPluginConfigDB(harness) {}
    // A copy of the database's contents, unheld and uncommitted.
    CShellConfigDB(const CShellConfigDB& other) : CAPluginConfigDB(other) {}
    CShellConfigDB& operator=(const CShellConfigDB&) = delete;

    std::atomic<int32_t> useCount{0};
    uint8_t committed = 0;
};

class CConfigDBSession {
public:
    // The device backup file's name in the plug-in folder.
    static constexpr const char* BACKUP_FILE = "DeviceBackup";

    // Makes a session (reference count 1) over the plug-ins of `folder` (relative to the
    // program's folder) and loads its database. E_INVALIDARG (no name) and E_FAIL (no
    // plug-ins) give no session; otherwise *session is set, with S_OK or CONFIG_E_FAILED
    // when no stored database could be loaded.
    static platform::HRESULT Open(CConfigDBSession** session, const char* name, const char* folder,
                                  ConfigServerSource* source);

    uint32_t AddRef();
    // Deletes the session at 0.
    uint32_t Release();

    // A reader gets the committed database (or the committed copy waiting for the last
    // reader of the old one); a writer gets a new copy, waiting while another writer has
    // one: up to `timeoutMs` (0 no wait, -1 no limit), then CONFIG_LOCK_TIMEOUT, or
    // E_ABORT when Cancel is called. Every database handed out goes back through Unlock.
    platform::HRESULT Lock(CShellConfigDB** database, bool writer, int32_t timeoutMs);
    // Gives a database back; the writer's copy with `commit` is stored and becomes the
    // committed database (once its last reader gave the old one back). S_OK or
    // CONFIG_E_FAILED (stored in memory but not in the registry or the backup file, or refused).
    platform::HRESULT Unlock(CShellConfigDB* database, bool commit);
    // Writers waiting in Lock return E_ABORT.
    platform::HRESULT Cancel();
    // Replaces the database with the configuration server's and commits it. S_FALSE
    // without a source, S_OK when loaded, CONFIG_E_FAILED when not.
    platform::HRESULT LoadFromServer(ConfigServerSource* source);

    harness::CAPluginHarness* GetHarness() const { return harness_.get(); }
    const std::string& GetName() const { return name_; }
    const std::filesystem::path& GetBackupPath() const { return backupPath_; }
    // The session's own error text (a writer copy that could not be made).
    std::string GetErrorText() const;

    // The message of the last failure of Open, of start-up loading, of a commit or of a
    // load from the configuration server, for every session of the process.
    static std::string GetLastSessionError();

    // Points of a commit at which a test may stop the process.
    enum class CommitPoint { kRegistryWritten, kBackupWritten };
    // Called at each point of every commit; none in the shell.
    static void SetCommitObserver(std::function<void(CommitPoint)> observer);

private:
    CConfigDBSession() = default;
    ~CConfigDBSession();
    CConfigDBSession(const CConfigDBSession&) = delete;
    CConfigDBSession& operator=(const CConfigDBSession&) = delete;

    platform::HRESULT Init(const char* name, const char* folder, ConfigServerSource* source);
    platform::HRESULT LoadBackup(CShellConfigDB& database, bool& stored);
    platform::HRESULT LoadRegistry(CShellConfigDB& database, bool& stored);
    // Writes the database to the registry and the backup file.
    platform::HRESULT Store(CShellConfigDB& database);
    // The pending committed copy becomes the committed database.
    void Exchange();

    std::unique_ptr<CShellConfigDB> committed_;
    std::unique_ptr<CShellConfigDB> writer_;
    std::unique_ptr<harness::CAPluginHarness> harness_;
    std::string name_;
    platform::Event writerDone_{true, false};
    platform::Event abort_{true, false};
    mutable platform::CriticalSection lock_;
    std::atomic<uint32_t> references_{1};
    std::string errorText_;
    std::filesystem::path backupPath_;
    // A stored database failed to load; its text, repeated when a commit is refused.
    bool storedLoadFailed_ = false;
    std::string loadError_;
};

}  // namespace vq::shell
