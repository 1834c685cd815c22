/*
 * Keeps a plug-in configuration database in memory for many readers and one writer at a time, and
 * persists what the writer commits. Init fills committed_ from the server, the backup file or the
 * registry. Lock hands readers the committed object and gives a writer a copy in writer_; Unlock
 * passes that copy to Store, marks it committed, and Exchange moves it into committed_ once the
 * old one has no holders. lock_ guards both pointers and the use counts, while writerDone_ and
 * abort_ wake waiting writers. Failure texts go to a process-wide string under a lock of its own.
 */
#include "shell/base/config_db_session.h"

#include <chrono>
#include <mutex>
#include <new>

#include "harness/plugin_archive.h"
#include "harness/plugin_harness.h"
#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "shell/base/atomic_file.h"
#include "shell/base/bstr_string.h"
#include "shell/base/ps_archive.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_strings.h"

namespace vq::shell {

namespace p = platform;
using p::HRESULT;

namespace {

// A backup file larger than this is no database this shell wrote.
constexpr size_t kMaxBackupBytes = size_t{64} << 20;

std::mutex g_error_lock;
std::string g_last_error;
std::mutex g_observer_lock;
std::function<void(CConfigDBSession::CommitPoint)> g_observer;

void set_last_error(std::string text)
{
    std::lock_guard guard(g_error_lock);
    g_last_error = std::move(text);
}

void notify(CConfigDBSession::CommitPoint point)
{
    // The observer is copied and then called outside g_observer_lock, so it may call
    // SetCommitObserver itself without deadlocking.
    std::function<void(CConfigDBSession::CommitPoint)> observer;
    {
        std::lock_guard guard(g_observer_lock);
        observer = g_observer;
    }
    if (observer)
        observer(point);
}

std::string out_of_memory_text(const std::string& name)
{
    return name + ": " + GetSystemErrorText(static_cast<uint32_t>(p::E_OUTOFMEMORY));
}

const char* config_group()
{
    return shell_string(IDS_CONFIG_GROUP);
}

// Whether any key of the tree at `key` holds a value; true when that cannot be told.
bool holds_values(p::RegKey key)
{
    // Searches depth first and stops at the first value found. Every registry error answers true,
    // because the caller uses the answer to decide whether something might be lost by overwriting.
    p::RegKeyInfo info;
    if (p::reg_query_info_key(key, &info) != p::ERROR_SUCCESS)
        return true;
    if (info.values > 0)
        return true;
    std::string name;
    for (uint32_t index = 0; index < info.sub_keys; ++index) {
        if (p::reg_enum_key(key, index, &name) != p::ERROR_SUCCESS)
            return true;
        p::RegKey sub;
        if (p::reg_open_key(key, name, p::KEY_READ, &sub) != p::ERROR_SUCCESS)
            return true;
        // The subkey is closed before the result is looked at, so the early return leaves no
        // handle open.
        const bool found = holds_values(sub);
        p::reg_close_key(sub);
        if (found)
            return true;
    }
    return false;
}

// A stored database has its "Devices" group and at least one value somewhere.
bool holds_database(p::RegKey config)
{
    p::RegKey devices;
    // A missing "Devices" key means no database even if other values exist. Any other failure to
    // open it, such as denied access, counts as a database that is there.
    const uint32_t r = p::reg_open_key(config, "Devices", p::KEY_READ, &devices);
    if (r == p::ERROR_FILE_NOT_FOUND)
        return false;
    if (r != p::ERROR_SUCCESS)
        return true;
    p::reg_close_key(devices);
    return holds_values(config);
}

// Holds a reference to the session while an operation runs.
class Hold {
public:
    explicit Hold(CConfigDBSession* session) : session_(session) { session_->AddRef(); }
    ~Hold() { session_->Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    CConfigDBSession* session_;
};

}  // namespace

std::string CConfigDBSession::GetLastSessionError()
{
    std::lock_guard guard(g_error_lock);
    return g_last_error;
}

void CConfigDBSession::SetCommitObserver(std::function<void(CommitPoint)> observer)
{
    std::lock_guard guard(g_observer_lock);
    g_observer = std::move(observer);
}

HRESULT CConfigDBSession::Open(CConfigDBSession** session, const char* name, const char* folder,
                               ConfigServerSource* source)
{
    // Cleared first, so that a text found after this call does not come from an earlier failure.
    set_last_error({});
    if (!session)
        return p::E_POINTER;
    *session = nullptr;
    if (!name || !*name) {
        set_last_error(shell_string(IDS_NO_CONFIG_DB_NAME));
        return p::E_INVALIDARG;
    }
    auto* created = new (std::nothrow) CConfigDBSession;
    if (!created) {
        set_last_error(out_of_memory_text(name));
        return p::E_OUTOFMEMORY;
    }
    HRESULT hr = p::E_FAIL;
    try {
        hr = created->Init(name, folder, source);
    } catch (const std::bad_alloc&) {
        // Running out of memory inside Init is reported as E_FAIL, which takes the path below that
        // drops the half-built session. Other failures, such as CONFIG_E_FAILED, still hand the
        // session out.
        set_last_error(out_of_memory_text(name));
        hr = p::E_FAIL;
    }
    if (hr == p::E_FAIL) {
        created->Release();
        return p::E_FAIL;
    }
    *session = created;
    return hr;
}

// The explicit resets are needed because harness_ is declared after the two databases: implicit
// destruction runs in reverse order and would delete the harness first.
CConfigDBSession::~CConfigDBSession()
{
    // The databases point to the harness's plug-ins: they go first.
    writer_.reset();
    committed_.reset();
    harness_.reset();
}

uint32_t CConfigDBSession::AddRef()
{
    return references_.fetch_add(1) + 1;
}

uint32_t CConfigDBSession::Release()
{
    // fetch_sub returns the old value, so just one caller sees the count reach 0. The result is
    // kept in a local because the members are gone after the delete.
    const uint32_t count = references_.fetch_sub(1) - 1;
    if (count == 0)
        delete this;
    return count;
}

std::string CConfigDBSession::GetErrorText() const
{
    std::lock_guard guard(lock_);
    return errorText_;
}

HRESULT CConfigDBSession::Init(const char* name, const char* folder, ConfigServerSource* source)
{
    name_ = name;
    harness_.reset(new (std::nothrow) harness::CAPluginHarness);
    if (!harness_) {
        set_last_error(shell_string(IDS_HARNESS_CREATE_FAILED));
        return p::E_FAIL;
    }
    if (!harness_->Create(folder) || harness_->IsEmpty()) {
        set_last_error(shell_string(IDS_NO_PLUGINS));
        return p::E_FAIL;
    }
    backupPath_ = std::filesystem::path(harness_->GetPluginFolder()) / BACKUP_FILE;

    if (LoadFromServer(source) == p::S_OK)
        return p::S_OK;
    // The server's failure is not final, so its text is removed before the local stores are tried.
    set_last_error({});

    std::unique_ptr<CShellConfigDB> database(new (std::nothrow) CShellConfigDB(harness_.get()));
    if (!database) {
        errorText_ = out_of_memory_text(name_);
        return p::E_OUTOFMEMORY;
    }
    bool stored = false;
    // Only S_FALSE leads on to the registry. A backup file that opens but cannot be parsed ends
    // the search with CONFIG_E_FAILED.
    HRESULT hr = LoadBackup(*database, stored);
    if (hr == p::S_FALSE)
        hr = LoadRegistry(*database, stored);
    std::lock_guard guard(lock_);
    if (hr == p::S_OK) {
        database->committed = 1;
        committed_ = std::move(database);
    } else if (stored) {
        // committed_ stays null here. The text is copied into the session because the process-wide
        // one may be overwritten before a commit is refused.
        storedLoadFailed_ = true;
        loadError_ = GetLastSessionError();
    }
    return hr;
}

// S_FALSE when the file cannot be opened (the registry is read instead).
HRESULT CConfigDBSession::LoadBackup(CShellConfigDB& database, bool& stored)
{
    std::string text;
    const ReadResult read = read_whole_file(backupPath_, kMaxBackupBytes, text);
    if (read == ReadResult::kNotOpened)
        return p::S_FALSE;
    // From here on the file counts as a stored database, even when it is empty or reading it
    // fails, so Init will block commits over it.
    stored = true;
    if (read == ReadResult::kRead && !text.empty()) {
        CPSArchive archive;
        if (archive.OpenText(&text, 0, 1) && archive.SubGroup(config_group()) && database.Archive(archive))
            return p::S_OK;
    }
    set_last_error(shell_string(IDS_CONFIG_INPUT_NOT_AVAILABLE));
    return CONFIG_E_FAILED;
}

HRESULT CConfigDBSession::LoadRegistry(CShellConfigDB& database, bool& stored)
{
    const std::string config = ShellRegBaseKey() + "\\" + name_ + "\\" + config_group();
    p::RegKey key;
    const uint32_t r = p::reg_open_key(p::HKEY_LOCAL_MACHINE, config, p::KEY_READ, &key);
    // Only a database that is there and cannot be read is one that must not be lost. A
    // key left without one (no "Devices", no values at all) holds nothing to keep: the
    // operator must be able to store a configuration over it.
    if (r == p::ERROR_SUCCESS) {
        stored = holds_database(key);
        p::reg_close_key(key);
    } else {
        // Only "not found" proves that there is nothing to lose; a key that exists but cannot be
        // opened is treated as a stored database.
        stored = r != p::ERROR_FILE_NOT_FOUND;
    }

    harness::CAPluginArchive archive;
    if (archive.Create(p::HKEY_LOCAL_MACHINE, ShellRegBaseKey().c_str(), 0, 1) && archive.SubGroup(name_.c_str()) &&
        archive.SubGroup(config_group()) && database.Archive(archive))
        return p::S_OK;
    set_last_error(shell_string(IDS_DEVICE_CONFIG_INVALID));
    return CONFIG_E_FAILED;
}

HRESULT CConfigDBSession::Lock(CShellConfigDB** database, bool writer, int32_t timeoutMs)
{
    if (!database)
        return p::E_POINTER;
    *database = nullptr;
    // Declared before the guard so that it is destroyed after it: lock_ is a member, and must be
    // released before a last Release can delete the session.
    Hold hold(this);
    std::unique_lock guard(lock_);

    if (!writer) {
        // Once a committed copy is pending, new readers get that copy. The old database therefore
        // gains no new holders, and its use count can fall to 0.
        CShellConfigDB* handed = writer_ && writer_->committed ? writer_.get() : nullptr;
        if (!handed) {
            if (!committed_) {
                // With nothing loaded, readers share one empty database, made on first demand.
                committed_.reset(new (std::nothrow) CShellConfigDB(harness_.get()));
                if (!committed_) {
                    errorText_ = out_of_memory_text(name_);
                    return p::E_OUTOFMEMORY;
                }
            }
            handed = committed_.get();
        }
        ++handed->useCount;
        *database = handed;
        return p::S_OK;
    }

    // Any negative timeout means no limit. The deadline is fixed once, so repeated wake-ups do not
    // extend it: with 500 ms allowed and a wake-up after 200 ms, the next wait gets at most 300
    // ms.
    const bool untimed = timeoutMs < 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(untimed ? 0 : timeoutMs);
    // writer_ is also occupied by a committed copy that still waits for readers of the old
    // database, so a new writer waits for those readers too. The test is repeated after each
    // wake-up because another waiter may have taken the place first.
    while (writer_) {
        // Reset while lock_ is held. writerDone_ is set only under lock_, so a release that comes
        // after the unlock below cannot be lost.
        writerDone_.reset();
        abort_.reset();
        uint32_t wait = p::INFINITE;
        if (!untimed) {
            // Rounded up, so that a remaining 0.4 ms waits 1 ms instead of polling; a deadline
            // already past is clamped to 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            wait = static_cast<uint32_t>(std::max<int64_t>(left.count(), 0));
        }
        guard.unlock();
        const uint32_t r = p::wait_for_multiple_objects({&writerDone_, &abort_}, false, wait);
        guard.lock();
        if (r == p::WAIT_TIMEOUT)
            return CONFIG_LOCK_TIMEOUT;
        if (r != p::WAIT_OBJECT_0)
            return p::E_ABORT;
    }
    try {
        // The copy starts with a use count of 0 and uncommitted, whatever the source's state. If
        // it cannot be made, writer_ stays null and the next writer may try.
        writer_ = committed_ ? std::make_unique<CShellConfigDB>(*committed_)
                             : std::make_unique<CShellConfigDB>(harness_.get());
    } catch (const std::bad_alloc&) {
        errorText_ = out_of_memory_text(name_);
        return p::E_OUTOFMEMORY;
    }
    ++writer_->useCount;
    *database = writer_.get();
    return p::S_OK;
}

void CConfigDBSession::Exchange()
{
    // Call with lock_ held, and only when the old database has no holders, since the assignment
    // destroys it. The copy itself does not move in memory, so readers who already hold it keep
    // valid pointers.
    committed_ = std::move(writer_);
    writerDone_.set();
}

HRESULT CConfigDBSession::Unlock(CShellConfigDB* database, bool commit)
{
    if (!database)
        return p::S_OK;
    Hold hold(this);
    std::lock_guard guard(lock_);

    // The pointer alone tells the roles apart: the committed database and a pending copy belong to
    // readers, and any other writer_ is the writer's working copy. An unknown pointer is ignored
    // with S_OK.
    const bool pending = writer_ && writer_->committed;
    if (database == committed_.get() || (pending && database == writer_.get())) {
        if (database->useCount > 0)
            --database->useCount;
        // For example, two readers hold the old database when a commit arrives, and a third then
        // gets the pending copy. The old count goes 2, 1, 0, and the second return triggers the
        // exchange while the third reader goes on undisturbed.
        if (pending && committed_ && committed_->useCount == 0)
            Exchange();
        return p::S_OK;
    }
    if (!writer_ || database != writer_.get())
        return p::S_OK;
    if (!commit) {
        writer_.reset();
        writerDone_.set();
        return p::S_OK;
    }
    // The refused copy is discarded and waiting writers are woken, just as for an uncommitted one;
    // only the result and the error text differ.
    if (storedLoadFailed_) {
        set_last_error(loadError_);
        writer_.reset();
        writerDone_.set();
        return CONFIG_E_FAILED;
    }

    // Runs with lock_ held, so Lock and Unlock calls from other threads wait until the registry
    // and the file are written. The result does not stop the commit in memory.
    const HRESULT hr = Store(*writer_);
    writer_->committed = 1;
    if (writer_->useCount > 0)
        --writer_->useCount;
    // Readers of the old database keep it until the last of them gives it back.
    if (!committed_ || committed_->useCount == 0)
        Exchange();
    return hr;
}

HRESULT CConfigDBSession::Store(CShellConfigDB& database)
{
    HRESULT hr = p::S_OK;
    const std::string& base = ShellRegBaseKey();

    // The old tree is replaced by the new one in one transaction: a reader, or a
    // restart after a crash, finds one of the two whole.
    bool stored = false;
    {
        p::RegTransaction transaction;
        if (transaction.begin() == p::ERROR_SUCCESS) {
            {
                harness::CAPluginArchive archive;
                // DeleteGroup clears the session's whole tree before the new one is written under
                // it. A failure at any step of the chain skips the commit.
                stored = archive.Create(p::HKEY_LOCAL_MACHINE, base.c_str(), 1, 1, transaction) &&
                         archive.SubGroup(name_.c_str()) && archive.DeleteGroup() &&
                         archive.SubGroup(config_group()) && database.Archive(archive);
            }
            if (stored) {
                notify(CommitPoint::kRegistryWritten);
                stored = transaction.commit() == p::ERROR_SUCCESS;
            }
        }
    }
    if (!stored) {
        set_last_error(p::format_message(shell_string(IDS_SAVE_REGISTRY_FAILED), {base, name_}));
        hr = CONFIG_E_FAILED;
    }

    std::string text;
    {
        CPSArchive archive;
        archive.OpenText(&text, 1, 1);
        // The text is wrapped in the same group that LoadBackup enters before reading; the two
        // must stay in step.
        if (archive.SubGroup(config_group())) {
            database.Archive(archive);
            archive.EndGroup();
        }
    }
    // An empty backup would stop the next start-up: better keep the old one.
    std::string error;
    if (text.empty())
        error = backupPath_.string() + ": nothing to write";
    else if (replace_file(backupPath_, text, &error, [] { notify(CommitPoint::kBackupWritten); }))
        return hr;
    p::debug_printf("%s\n", error.c_str());
    // The backup is attempted even after the registry failed. If both fail, the last error holds
    // the registry's message, a line break, then the file's.
    if (hr == p::S_OK)
        set_last_error(error);
    else
        set_last_error(GetLastSessionError() + "\n" + error);
    return CONFIG_E_FAILED;
}

HRESULT CConfigDBSession::Cancel()
{
    abort_.set();
    return p::S_OK;
}

HRESULT CConfigDBSession::LoadFromServer(ConfigServerSource* source)
{
    if (!source)
        return p::S_FALSE;
    Hold hold(this);
    CShellConfigDB* writer = nullptr;
    HRESULT comError = p::S_OK;
    HRESULT hr = CONFIG_E_FAILED;
    try {
        // A timeout of 0 fails at once if another writer is active. The comparison is with S_OK
        // because CONFIG_LOCK_TIMEOUT is the positive number 1460, which a test for failed results
        // would let through.
        if (HRESULT r = Lock(&writer, true, 0); r != p::S_OK) {
            comError = r;
        } else {
            std::string text;
            if (HRESULT read = source->Read("ConfigDB", text); p::failed(read)) {
                comError = read;
            } else {
                harness::CAPluginConfigDB loaded(harness_.get());
                CPSArchive archive;
                if (archive.OpenText(&text, 0, 1) && loaded.Archive(archive)) {
                    // Assigns the base part only, leaving the copy's use count and committed flag
                    // as Lock set them.
                    static_cast<harness::CAPluginConfigDB&>(*writer) = loaded;
                    hr = p::S_OK;
                } else {
                    set_last_error(shell_string(IDS_DEVICE_CONFIG_INVALID));
                }
            }
        }
    } catch (const p::ComError& e) {
        comError = e.Error();
    }
    if (comError != p::S_OK) {
        CBStr message;
        message.SetErrorText(comError);
        // The code passes through uint32_t so that it is formatted as a positive number: E_FAIL,
        // 0x80004005, becomes 2147500037.
        set_last_error(p::format_message(shell_string(IDS_CONFIG_SERVER_LOAD_FAILED),
                                         {std::string_view(message.GetAnsi()),
                                          int64_t{static_cast<uint32_t>(comError)}}));
        if (writer)
            Unlock(writer, false);
        return CONFIG_E_FAILED;
    }
    // Must come before the Unlock below, which would otherwise refuse this commit as well.
    if (hr == p::S_OK) {
        // A good database from the server may replace whatever could not be loaded.
        std::lock_guard guard(lock_);
        storedLoadFailed_ = false;
        loadError_.clear();
    }
    Unlock(writer, hr == p::S_OK);
    return hr;
}

}  // namespace vq::shell
