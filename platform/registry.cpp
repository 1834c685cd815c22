#include "platform/registry.h"

#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/system_error.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <unistd.h>
#include <unordered_map>

namespace vq::platform {

namespace {

constexpr int kApplicationId = 0x56515247;  // "VQRG" in the file header
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 30000;
constexpr int64_t kLocalMachineId = 1;
constexpr int64_t kCurrentUserId = 2;
constexpr uint32_t kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE;

struct DbError {
    int code;
    std::string message;
};

// One SQLite connection with its prepared statements, used by one thread at a time.
class Connection {
public:
    explicit Connection(sqlite3* db) : db_(db), pid_(::getpid()) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        // A forked child must leave its parent's connection alone: closing it there could
        // checkpoint or remove files the parent still uses.
        if (::getpid() != pid_)
            return;
        for (auto& [sql, entry] : cache_)
            sqlite3_finalize(entry.statement);
        sqlite3_close_v2(db_);
    }

    sqlite3* db() const { return db_; }

    DbError error(int rc) const
    {
        const char* text = sqlite3_errmsg(db_);
        return DbError{rc, text ? text : sqlite3_errstr(rc)};
    }

    // A statement for `sql`: the cached one, or a fresh one (finalized by release) when the
    // cached one is in use further up the stack.
    sqlite3_stmt* acquire(const char* sql, bool* cached)
    {
        auto it = cache_.find(sql);
        if (it != cache_.end() && !it->second.in_use) {
            it->second.in_use = true;
            *cached = true;
            return it->second.statement;
        }
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK)
            throw error(rc);
        *cached = it == cache_.end();
        if (*cached)
            cache_.emplace(sql, Cached{statement, true});
        return statement;
    }

    void release(const char* sql, sqlite3_stmt* statement, bool cached)
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (cached)
            cache_[sql].in_use = false;
        else
            sqlite3_finalize(statement);
    }

    void exec(const char* sql)
    {
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw error(rc);
    }

private:
    sqlite3* db_;
    pid_t pid_;
    struct Cached {
        sqlite3_stmt* statement = nullptr;
        bool in_use = false;
    };
    std::unordered_map<const char*, Cached> cache_;  // keyed by the SQL literal
};

class Statement {
public:
    Statement(Connection& connection, const char* sql)
        : connection_(connection), sql_(sql), s_(connection.acquire(sql, &cached_))
    {
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { connection_.release(sql_, s_, cached_); }

    Statement& bind(int i, int64_t value)
    {
        check(sqlite3_bind_int64(s_, i, value));
        return *this;
    }
    // Always a BLOB, also when empty (a null pointer would bind NULL).
    Statement& bind(int i, const void* data, size_t size)
    {
        check(sqlite3_bind_blob64(s_, i, size ? data : "", size, SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, std::string_view text) { return bind(i, text.data(), text.size()); }

    bool row()
    {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw connection_.error(rc);
    }
    void run()
    {
        while (row()) {
        }
    }
    int64_t integer(int column) { return sqlite3_column_int64(s_, column); }
    std::string_view blob(int column)
    {
        const void* p = sqlite3_column_blob(s_, column);
        int n = sqlite3_column_bytes(s_, column);
        return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
    }
    std::string text(int column)
    {
        const unsigned char* p = sqlite3_column_text(s_, column);
        return p ? reinterpret_cast<const char*>(p) : "";
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw connection_.error(rc);
    }
    Connection& connection_;
    const char* sql_;
    bool cached_ = false;
    sqlite3_stmt* s_;
};

std::string fold(std::string_view name)
{
    // Upper case, as Windows compares registry names; only ASCII letters change.
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::unique_ptr<Connection> open_connection(const std::filesystem::path& path)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        DbError e{rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
        sqlite3_close_v2(db);
        throw e;
    }
    auto connection = std::make_unique<Connection>(db);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // WAL with NORMAL keeps the file consistent whatever happens; only the last commits
    // can be lost to a power failure, as the system's first registry flushed lazily too.
    connection->exec("PRAGMA synchronous=NORMAL");
    return connection;
}

int64_t pragma_integer(Connection& c, const char* sql)
{
    Statement s(c, sql);
    return s.row() ? s.integer(0) : 0;
}

int64_t count_tables(Connection& c)
{
    Statement s(c, "SELECT count(*) FROM sqlite_schema");
    return s.row() ? s.integer(0) : 0;
}

void create_schema(Connection& c)
{
    c.exec("CREATE TABLE reg_keys("
           " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // never reused: a stale handle cannot reach a new key
           " parent INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
           " UNIQUE(parent, fold));"
           "CREATE TABLE reg_values("
           " id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
           " type INTEGER NOT NULL, data BLOB NOT NULL,"
           " UNIQUE(key, fold));");
    Statement root(c, "INSERT INTO reg_keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?2)");
    root.bind(1, kLocalMachineId).bind(2, std::string_view("HKEY_LOCAL_MACHINE")).run();
    Statement user(c, "INSERT INTO reg_keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?2)");
    user.bind(1, kCurrentUserId).bind(2, std::string_view("HKEY_CURRENT_USER")).run();
    c.exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    c.exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
}

// Runs `body` on c between `begin` and `end` as one unit; when anything throws, `undo`
// backs the unit out and the fault goes on up.
template <class Body>
uint32_t in_unit(Connection& c, const char* begin, const char* end, const char* undo, Body&& body)
{
    c.exec(begin);
    try {
        uint32_t r = body(c);
        c.exec(end);
        return r;
    } catch (...) {
        sqlite3_exec(c.db(), undo, nullptr, nullptr, nullptr);
        throw;
    }
}

// Throws the fault of a file that is not a sound registry database.
[[noreturn]] void not_a_registry(const std::string& why)
{
    throw DbError{SQLITE_NOTADB, why};
}

void check_and_initialise(Connection& c)
{
    if (pragma_integer(c, "PRAGMA application_id") != kApplicationId) {
        if (pragma_integer(c, "PRAGMA application_id") != 0 || count_tables(c) != 0)
            not_a_registry("it is a database of another kind");
        c.exec("PRAGMA journal_mode=WAL");
        // Two processes may meet a new file at once: the one that gets the write lock
        // first makes the tables, the other finds them made.
        in_unit(c, "BEGIN IMMEDIATE", "COMMIT", "ROLLBACK", [](Connection& c) -> uint32_t {
            if (pragma_integer(c, "PRAGMA application_id") == 0 && count_tables(c) == 0)
                create_schema(c);
            return ERROR_SUCCESS;
        });
        if (pragma_integer(c, "PRAGMA application_id") != kApplicationId)
            not_a_registry("it is a database of another kind");
    }
    if (pragma_integer(c, "PRAGMA user_version") > kSchemaVersion)
        not_a_registry("it was written by a newer version of the store");
    c.exec("PRAGMA journal_mode=WAL");
    {
        Statement check(c, "PRAGMA quick_check");
        if (!check.row())
            not_a_registry("its check gave no answer");
        std::string verdict = check.text(0);
        if (verdict != "ok")
            not_a_registry("its check found: " + verdict);
    }
    Statement tables(c, "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name IN ('reg_keys','reg_values')");
    if (!tables.row() || tables.integer(0) != 2)
        not_a_registry("its tables are missing");
}

// Changes this process made through a store's shared connection, and changes of the
// process's store: what SQLite's data_version, which counts other connections' commits,
// leaves out.
std::atomic<uint64_t> local_changes{1};

struct Store {
    std::filesystem::path path;
    pid_t pid = ::getpid();
    std::mutex lock;  // guards the shared connection
    std::unique_ptr<Connection> connection;
};

struct Global {
    std::mutex lock;
    std::shared_ptr<Store> store;
    std::filesystem::path chosen;
    std::string failure;
};

// Never destroyed: handles and stores may be used while statics are torn down.
Global& global()
{
    static Global* g = new Global;
    return *g;
}

void record_failure(const std::string& text)
{
    {
        std::lock_guard guard(global().lock);
        global().failure = text;
    }
    debug_printf("%s\n", text.c_str());
}

// The Win32 code for a store fault; damage and I/O faults are recorded with the file's path.
uint32_t store_failure(const std::filesystem::path& path, const DbError& e)
{
    switch (e.code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        record_failure("the registry file \"" + path.string() + "\" cannot be written (" + e.message + ")");
        return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        record_failure("the registry file \"" + path.string() + "\" is damaged or not a registry (" + e.message +
                       "); it is left as it is");
        return ERROR_BADDB;
    default:
        record_failure("the registry file \"" + path.string() + "\" cannot be used (" + e.message + ")");
        return ERROR_REGISTRY_IO_FAILED;
    }
}

std::filesystem::path default_registry_path()
{
    return data_root() / "registry.db";
}

// Only the default store's folders (the data root) are made: a store named by the user
// in a folder that does not exist is a mistake (a typing error, a missing mount), not a
// reason for a new empty registry somewhere else.
std::shared_ptr<Store> open_store(const std::filesystem::path& path, uint32_t* code, bool make_folders)
{
    std::error_code ec;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (make_folders)
        std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        record_failure("the folder \"" + folder.string() + "\" of the registry file \"" + path.filename().string() +
                       "\" does not exist");
        *code = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    // Made here rather than by SQLite so that it is private from its first byte; the
    // journal files take the mode of the database.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    auto store = std::make_shared<Store>();
    store->path = path;
    try {
        store->connection = open_connection(path);
        check_and_initialise(*store->connection);
    } catch (const DbError& e) {
        *code = store_failure(path, e);
        if (*code != ERROR_BADDB && *code != ERROR_REGISTRY_IO_FAILED && *code != ERROR_ACCESS_DENIED)
            record_failure("the registry file \"" + path.string() + "\" cannot be opened (" + e.message + ")");
        return nullptr;
    }
    *code = ERROR_SUCCESS;
    return store;
}

std::shared_ptr<Store> default_store(uint32_t* code)
{
    Global& g = global();
    std::unique_lock guard(g.lock);
    if (g.store && g.store->pid == ::getpid()) {
        *code = ERROR_SUCCESS;
        return g.store;
    }
    g.store.reset();  // one inherited over fork is not used (and not closed) here
    std::filesystem::path path = g.chosen.empty() ? registry_path() : g.chosen;
    const bool default_path = g.chosen.empty() && path == default_registry_path();
    guard.unlock();
    auto store = open_store(path, code, default_path);
    guard.lock();
    if (store) {
        if (!g.store) {
            g.store = store;
            local_changes.fetch_add(1);
        }
        g.failure.clear();
        return g.store;
    }
    return nullptr;
}

}  // namespace

struct RegTransaction::State {
    std::shared_ptr<Store> store;
    std::mutex lock;
    std::unique_ptr<Connection> connection;
    bool active = false;
    pid_t pid = ::getpid();

    // Begun in this process and not ended; under the lock.
    bool live() const { return active && pid == ::getpid(); }
};

namespace {

struct Handle {
    std::shared_ptr<Store> store;
    std::shared_ptr<RegTransaction::State> transaction;
    int64_t id = 0;
    uint32_t access = 0;
};

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uint64_t, Handle> handles;
    uint64_t next = uint64_t{1} << 32;  // far from the roots' numbers
};

HandleTable& handle_table()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

bool is_root(RegKey key)
{
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT;
}

uint32_t find_classes_root(Handle& h);

uint32_t resolve(RegKey key, Handle* out)
{
    if (is_root(key)) {
        uint32_t code = ERROR_SUCCESS;
        out->store = default_store(&code);
        if (!out->store)
            return code;
        out->transaction = nullptr;
        out->id = key == HKEY_CURRENT_USER ? kCurrentUserId : kLocalMachineId;
        out->access = KEY_ALL_ACCESS;
        return key == HKEY_CLASSES_ROOT ? find_classes_root(*out) : ERROR_SUCCESS;
    }
    HandleTable& table = handle_table();
    std::lock_guard guard(table.lock);
    auto it = table.handles.find(key.value());
    if (it == table.handles.end() || it->second.store->pid != ::getpid())
        return ERROR_INVALID_HANDLE;
    *out = it->second;
    return ERROR_SUCCESS;
}

RegKey add_handle(Handle handle)
{
    HandleTable& table = handle_table();
    std::lock_guard guard(table.lock);
    uint64_t value = table.next++;
    table.handles.emplace(value, std::move(handle));
    return RegKey(value);
}

// Ends a transaction live in this process: `finish` commits or rolls back on its
// connection, which is closed then.
template <class Finish>
uint32_t end_transaction(RegTransaction::State* state, Finish&& finish)
{
    if (!state)
        return ERROR_TRANSACTION_NOT_ACTIVE;
    std::lock_guard guard(state->lock);
    if (!state->live())
        return ERROR_TRANSACTION_NOT_ACTIVE;
    state->active = false;
    const uint32_t result = finish(*state);
    state->connection.reset();
    return result;
}

enum class Mode { Read, Write };

// Runs one operation as one unit: inside the handle's transaction (under a savepoint, so a
// failed operation leaves no part behind), else in a transaction of its own.
template <class Body>
uint32_t run(const Handle& h, Mode mode, Body&& body)
{
    try {
        if (h.transaction) {
            RegTransaction::State& t = *h.transaction;
            std::lock_guard guard(t.lock);
            if (!t.live())
                return ERROR_TRANSACTION_NOT_ACTIVE;
            return in_unit(*t.connection, "SAVEPOINT op", "RELEASE op", "ROLLBACK TO op; RELEASE op", body);
        }
        std::lock_guard guard(h.store->lock);
        if (mode == Mode::Write)
            local_changes.fetch_add(1);  // under the lock, so a stamp taken under it is whole
        return in_unit(*h.store->connection, mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN", "COMMIT", "ROLLBACK",
                       body);
    } catch (const DbError& e) {
        return store_failure(h.store->path, e);
    }
}

bool key_exists(Connection& c, int64_t id)
{
    Statement s(c, "SELECT 1 FROM reg_keys WHERE id=?1");
    return s.bind(1, id).row();
}

// The handle of an open key that has any of `rights`.
uint32_t resolve_with(RegKey key, uint32_t rights, Handle* h)
{
    if (uint32_t r = resolve(key, h); r != ERROR_SUCCESS)
        return r;
    return (h->access & rights) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// run() on the handle's key, which another handle may have deleted meanwhile.
template <class Body>
uint32_t run_on_key(const Handle& h, Mode mode, Body&& body)
{
    return run(h, mode, [&](Connection& c) -> uint32_t {
        if (!key_exists(c, h.id))
            return ERROR_KEY_DELETED;
        return body(c);
    });
}

// The named value of a key: its type in *type and its bytes handed to `take`.
template <class Take>
uint32_t with_value(Connection& c, int64_t key, std::string_view name, uint32_t* type, Take&& take)
{
    Statement s(c, "SELECT type, data FROM reg_values WHERE key=?1 AND fold=?2");
    if (!s.bind(1, key).bind(2, fold(name)).row())
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = static_cast<uint32_t>(s.integer(0));
    return take(s.blob(1));
}

// The sub-key of that name, or 0.
int64_t find_child(Connection& c, int64_t parent, std::string_view name)
{
    Statement s(c, "SELECT id FROM reg_keys WHERE parent=?1 AND fold=?2");
    return s.bind(1, parent).bind(2, fold(name)).row() ? s.integer(0) : 0;
}

int64_t find_path(Connection& c, int64_t id, const std::vector<std::string_view>& parts)
{
    for (auto part : parts)
        if ((id = find_child(c, id, part)) == 0)
            return 0;
    return id;
}

// HKEY_CLASSES_ROOT's key, made when it is missing: a store written before it had none.
uint32_t find_classes_root(Handle& h)
{
    static constexpr std::string_view kPath[] = {"SOFTWARE", "Classes"};
    int64_t id = 0;
    uint32_t r = run(h, Mode::Read, [&](Connection& c) -> uint32_t {
        id = find_path(c, kLocalMachineId, {std::begin(kPath), std::end(kPath)});
        return ERROR_SUCCESS;
    });
    if (r == ERROR_SUCCESS && id == 0)
        r = run(h, Mode::Write, [&](Connection& c) -> uint32_t {
            id = kLocalMachineId;
            for (std::string_view part : kPath) {
                int64_t child = find_child(c, id, part);
                if (child == 0) {
                    Statement s(c, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3)");
                    s.bind(1, id).bind(2, part).bind(3, fold(part)).run();
                    child = sqlite3_last_insert_rowid(c.db());
                }
                id = child;
            }
            return ERROR_SUCCESS;
        });
    h.id = id;
    return r;
}

bool has_sub_keys(Connection& c, int64_t id)
{
    Statement s(c, "SELECT 1 FROM reg_keys WHERE parent=?1 LIMIT 1");
    return s.bind(1, id).row();
}

// The parts of a sub-key path; one trailing backslash is allowed, as callers build paths
// that end in one.
uint32_t split_path(std::string_view path, bool creating, std::vector<std::string_view>* parts)
{
    parts->clear();
    if (path.empty())
        return ERROR_SUCCESS;
    if (path.front() == '\\')
        return ERROR_BAD_PATHNAME;
    if (path.back() == '\\')
        path.remove_suffix(1);
    for (;;) {
        size_t cut = path.find('\\');
        std::string_view part = path.substr(0, cut);
        if (part.empty())
            return ERROR_BAD_PATHNAME;
        if (part.size() > REG_MAX_KEY_NAME)
            return ERROR_INVALID_PARAMETER;
        if (creating)
            for (unsigned char ch : part)
                if (ch < 0x20 || ch == 0x7F)
                    return ERROR_INVALID_PARAMETER;
        parts->push_back(part);
        if (cut == std::string_view::npos)
            return ERROR_SUCCESS;
        path.remove_prefix(cut + 1);
    }
}

uint32_t open_or_create(RegKey key, std::string_view sub_key, uint32_t access, RegKey* result,
                        const std::shared_ptr<RegTransaction::State>* transaction, bool create,
                        uint32_t* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = RegKey();
    Handle h;
    if (uint32_t r = resolve(key, &h); r != ERROR_SUCCESS)
        return r;
    if (transaction) {
        const auto& t = *transaction;
        if (!t)
            return ERROR_TRANSACTION_NOT_ACTIVE;
        if (t->store != h.store)
            return ERROR_INVALID_PARAMETER;
        h.transaction = t;
    }
    std::vector<std::string_view> parts;
    if (uint32_t r = split_path(sub_key, create, &parts); r != ERROR_SUCCESS)
        return r;
    if (create && !(h.access & KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;

    int64_t id = h.id;
    bool created = false;
    uint32_t r = run_on_key(h, create ? Mode::Write : Mode::Read, [&](Connection& c) -> uint32_t {
        for (auto part : parts) {
            int64_t child = find_child(c, id, part);
            if (child == 0) {
                if (!create)
                    return ERROR_FILE_NOT_FOUND;
                Statement s(c, "INSERT INTO reg_keys(parent, name, fold) VALUES(?1, ?2, ?3)");
                s.bind(1, id).bind(2, part).bind(3, fold(part)).run();
                child = sqlite3_last_insert_rowid(c.db());
                created = true;
            }
            id = child;
        }
        return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS)
        return r;
    *result = add_handle(Handle{h.store, h.transaction, id, access});
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer under RegEnumKeyEx's rules.
uint32_t copy_name(std::string_view name, char* buffer, uint32_t* size)
{
    if (!buffer || !size)
        return ERROR_INVALID_PARAMETER;
    if (name.size() + 1 > *size)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *size = static_cast<uint32_t>(name.size());
    return ERROR_SUCCESS;
}

// Copies data under RegQueryValueEx's rules.
uint32_t copy_data(std::string_view data, void* buffer, uint32_t* size)
{
    if (buffer && !size)
        return ERROR_INVALID_PARAMETER;
    const auto needed = static_cast<uint32_t>(data.size());
    if (buffer && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (buffer && needed)
        std::memcpy(buffer, data.data(), needed);
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

}  // namespace

RegTransaction::RegTransaction() = default;

RegTransaction::~RegTransaction()
{
    if (active())
        rollback();
}

bool RegTransaction::active() const
{
    if (!state_)
        return false;
    std::lock_guard guard(state_->lock);
    return state_->live();
}

uint32_t RegTransaction::begin()
{
    if (active())
        return ERROR_INVALID_TRANSACTION;
    uint32_t code = ERROR_SUCCESS;
    auto store = default_store(&code);
    if (!store)
        return code;
    auto state = std::make_shared<State>();
    state->store = store;
    try {
        state->connection = open_connection(store->path);
        state->connection->exec("BEGIN IMMEDIATE");
    } catch (const DbError& e) {
        return store_failure(store->path, e);
    }
    state->active = true;
    state_ = std::move(state);  // a new state: handles of an earlier transaction stay ended
    return ERROR_SUCCESS;
}

uint32_t RegTransaction::commit()
{
    return end_transaction(state_.get(), [](State& t) -> uint32_t {
        try {
            t.connection->exec("COMMIT");
        } catch (const DbError& e) {
            sqlite3_exec(t.connection->db(), "ROLLBACK", nullptr, nullptr, nullptr);
            return store_failure(t.store->path, e);
        }
        return ERROR_SUCCESS;
    });
}

uint32_t RegTransaction::rollback()
{
    return end_transaction(state_.get(), [](State& t) -> uint32_t {
        sqlite3_exec(t.connection->db(), "ROLLBACK", nullptr, nullptr, nullptr);
        return ERROR_SUCCESS;
    });
}

uint32_t reg_open_key(RegKey key, std::string_view sub_key, uint32_t access, RegKey* result)
{
    return open_or_create(key, sub_key, access, result, nullptr, false, nullptr);
}

uint32_t reg_create_key(RegKey key, std::string_view sub_key, uint32_t access, RegKey* result, uint32_t* disposition)
{
    return open_or_create(key, sub_key, access, result, nullptr, true, disposition);
}

uint32_t reg_open_key_transacted(RegKey key, std::string_view sub_key, uint32_t access, RegKey* result,
                                 RegTransaction& transaction)
{
    if (!transaction.active())
        return ERROR_TRANSACTION_NOT_ACTIVE;
    return open_or_create(key, sub_key, access, result, &transaction.state_, false, nullptr);
}

uint32_t reg_create_key_transacted(RegKey key, std::string_view sub_key, uint32_t access, RegKey* result,
                                   RegTransaction& transaction, uint32_t* disposition)
{
    if (!transaction.active())
        return ERROR_TRANSACTION_NOT_ACTIVE;
    return open_or_create(key, sub_key, access, result, &transaction.state_, true, disposition);
}

uint32_t reg_close_key(RegKey key)
{
    if (is_root(key))
        return ERROR_SUCCESS;
    Handle released;  // its store may close here: outside the table's lock
    HandleTable& table = handle_table();
    std::lock_guard guard(table.lock);
    auto it = table.handles.find(key.value());
    if (it == table.handles.end())
        return ERROR_INVALID_HANDLE;
    released = std::move(it->second);
    table.handles.erase(it);
    return ERROR_SUCCESS;
}

uint32_t reg_query_value(RegKey key, std::string_view name, uint32_t* type, void* data, uint32_t* size)
{
    Handle h;
    if (uint32_t r = resolve_with(key, KEY_QUERY_VALUE, &h); r != ERROR_SUCCESS)
        return r;
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    return run_on_key(h, Mode::Read, [&](Connection& c) {
        return with_value(c, h.id, name, type, [&](std::string_view bytes) { return copy_data(bytes, data, size); });
    });
}

uint32_t reg_query_value(RegKey key, std::string_view name, uint32_t* type, std::vector<uint8_t>* data)
{
    Handle h;
    if (uint32_t r = resolve_with(key, KEY_QUERY_VALUE, &h); r != ERROR_SUCCESS)
        return r;
    return run_on_key(h, Mode::Read, [&](Connection& c) {
        return with_value(c, h.id, name, type, [&](std::string_view bytes) -> uint32_t {
            if (data)
                data->assign(bytes.begin(), bytes.end());
            return ERROR_SUCCESS;
        });
    });
}

uint32_t reg_set_value(RegKey key, std::string_view name, uint32_t type, const void* data, uint32_t size)
{
    Handle h;
    if (uint32_t r = resolve_with(key, KEY_SET_VALUE, &h); r != ERROR_SUCCESS)
        return r;
    if ((!data && size > 0) || name.size() > REG_MAX_VALUE_NAME)
        return ERROR_INVALID_PARAMETER;
    return run_on_key(h, Mode::Write, [&](Connection& c) -> uint32_t {
        // An existing value keeps its name's spelling and its place in the enumeration.
        Statement s(c, "INSERT INTO reg_values(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                       " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
        s.bind(1, h.id).bind(2, name).bind(3, fold(name)).bind(4, int64_t{type}).bind(5, data, size).run();
        return ERROR_SUCCESS;
    });
}

uint32_t reg_delete_value(RegKey key, std::string_view name)
{
    Handle h;
    if (uint32_t r = resolve_with(key, KEY_SET_VALUE, &h); r != ERROR_SUCCESS)
        return r;
    return run_on_key(h, Mode::Write, [&](Connection& c) -> uint32_t {
        Statement s(c, "DELETE FROM reg_values WHERE key=?1 AND fold=?2");
        s.bind(1, h.id).bind(2, fold(name)).run();
        return sqlite3_changes(c.db()) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

uint32_t reg_delete_key(RegKey key, std::string_view sub_key)
{
    Handle h;
    if (uint32_t r = resolve_with(key, kWriteRights, &h); r != ERROR_SUCCESS)
        return r;
    std::vector<std::string_view> parts;
    if (uint32_t r = split_path(sub_key, false, &parts); r != ERROR_SUCCESS)
        return r;
    if (parts.empty())
        return ERROR_INVALID_PARAMETER;
    return run_on_key(h, Mode::Write, [&](Connection& c) -> uint32_t {
        int64_t target = find_path(c, h.id, parts);
        if (target == 0)
            return ERROR_FILE_NOT_FOUND;
        if (has_sub_keys(c, target))
            return ERROR_ACCESS_DENIED;
        Statement values(c, "DELETE FROM reg_values WHERE key=?1");
        values.bind(1, target).run();
        Statement self(c, "DELETE FROM reg_keys WHERE id=?1");
        self.bind(1, target).run();
        return ERROR_SUCCESS;
    });
}

uint32_t reg_delete_tree(RegKey key, std::string_view sub_key)
{
    Handle h;
    if (uint32_t r = resolve(key, &h); r != ERROR_SUCCESS)
        return r;
    std::vector<std::string_view> parts;
    if (uint32_t r = split_path(sub_key, false, &parts); r != ERROR_SUCCESS)
        return r;
    uint32_t needed = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | DELETE | (parts.empty() ? KEY_SET_VALUE : 0);
    if ((h.access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    return run_on_key(h, Mode::Write, [&](Connection& c) -> uint32_t {
        int64_t target = find_path(c, h.id, parts);
        if (target == 0)
            return ERROR_FILE_NOT_FOUND;
        // UNION, not UNION ALL: a damaged file whose parents form a loop still ends.
        Statement values(c, "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION"
                            " SELECT k.id FROM reg_keys k JOIN tree ON k.parent = tree.id)"
                            " DELETE FROM reg_values WHERE key IN (SELECT id FROM tree)");
        values.bind(1, target).run();
        Statement keys(c, "WITH RECURSIVE tree(id) AS (SELECT id FROM reg_keys WHERE parent = ?1 UNION"
                          " SELECT k.id FROM reg_keys k JOIN tree ON k.parent = tree.id)"
                          " DELETE FROM reg_keys WHERE id IN (SELECT id FROM tree)");
        keys.bind(1, target).run();
        if (target != h.id) {
            Statement self(c, "DELETE FROM reg_keys WHERE id=?1");
            self.bind(1, target).run();
        }
        return ERROR_SUCCESS;
    });
}

uint32_t reg_enum_key(RegKey key, uint32_t index, char* name, uint32_t* name_size)
{
    std::string found;
    if (uint32_t r = reg_enum_key(key, index, &found); r != ERROR_SUCCESS)
        return r;
    return copy_name(found, name, name_size);
}

uint32_t reg_enum_key(RegKey key, uint32_t index, std::string* name)
{
    Handle h;
    if (uint32_t r = resolve_with(key, KEY_ENUMERATE_SUB_KEYS, &h); r != ERROR_SUCCESS)
        return r;
    if (!name)
        return ERROR_INVALID_PARAMETER;
    return run_on_key(h, Mode::Read, [&](Connection& c) -> uint32_t {
        Statement s(c, "SELECT name FROM reg_keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?2");
        if (!s.bind(1, h.id).bind(2, int64_t{index}).row())
            return ERROR_NO_MORE_ITEMS;
        *name = std::string(s.blob(0));
        return ERROR_SUCCESS;
    });
}

uint32_t reg_enum_value(RegKey key, uint32_t index, char* name, uint32_t* name_size, uint32_t* type, void* data,
                        uint32_t* data_size)
{
    if (data && !data_size)
        return ERROR_INVALID_PARAMETER;
    std::string found;
    std::vector<uint8_t> bytes;
    uint32_t found_type = 0;
    if (uint32_t r = reg_enum_value(key, index, &found, &found_type, &bytes); r != ERROR_SUCCESS)
        return r;
    if (type)
        *type = found_type;
    uint32_t named = copy_name(found, name, name_size);
    uint32_t copied = copy_data(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), data,
                                data_size);
    return named != ERROR_SUCCESS ? named : copied;
}

uint32_t reg_enum_value(RegKey key, uint32_t index, std::string* name, uint32_t* type, std::vector<uint8_t>* data)
{
    Handle h;
    if (uint32_t r = resolve_with(key, KEY_QUERY_VALUE, &h); r != ERROR_SUCCESS)
        return r;
    if (!name)
        return ERROR_INVALID_PARAMETER;
    return run_on_key(h, Mode::Read, [&](Connection& c) -> uint32_t {
        Statement s(c, "SELECT name, type, data FROM reg_values WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2");
        if (!s.bind(1, h.id).bind(2, int64_t{index}).row())
            return ERROR_NO_MORE_ITEMS;
        *name = std::string(s.blob(0));
        if (type)
            *type = static_cast<uint32_t>(s.integer(1));
        if (data) {
            std::string_view bytes = s.blob(2);
            data->assign(bytes.begin(), bytes.end());
        }
        return ERROR_SUCCESS;
    });
}

uint32_t reg_query_info_key(RegKey key, RegKeyInfo* info)
{
    Handle h;
    if (uint32_t r = resolve_with(key, KEY_QUERY_VALUE, &h); r != ERROR_SUCCESS)
        return r;
    if (!info)
        return ERROR_INVALID_PARAMETER;
    return run_on_key(h, Mode::Read, [&](Connection& c) -> uint32_t {
        Statement keys(c, "SELECT count(*), ifnull(max(length(name)), 0) FROM reg_keys WHERE parent=?1");
        keys.bind(1, h.id).row();
        Statement values(c, "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0)"
                            " FROM reg_values WHERE key=?1");
        values.bind(1, h.id).row();
        *info = RegKeyInfo{static_cast<uint32_t>(keys.integer(0)), static_cast<uint32_t>(keys.integer(1)),
                           static_cast<uint32_t>(values.integer(0)), static_cast<uint32_t>(values.integer(1)),
                           static_cast<uint32_t>(values.integer(2))};
        return ERROR_SUCCESS;
    });
}

std::filesystem::path registry_path()
{
    if (const char* v = std::getenv("VQ_REGISTRY"); v && *v)
        return v;
    return default_registry_path();
}

uint32_t registry_open_store(const std::filesystem::path& path, std::string* error)
{
    uint32_t code = ERROR_SUCCESS;
    auto store = open_store(path, &code, path == default_registry_path());
    Global& g = global();
    std::lock_guard guard(g.lock);
    if (!store) {
        if (error)
            *error = g.failure;
        return code;
    }
    g.store = std::move(store);
    g.chosen = path;
    g.failure.clear();
    local_changes.fetch_add(1);
    if (error)
        error->clear();
    return ERROR_SUCCESS;
}

void registry_close_store()
{
    std::shared_ptr<Store> released;
    Global& g = global();
    std::lock_guard guard(g.lock);
    released = std::move(g.store);
    g.chosen.clear();
    local_changes.fetch_add(1);
}

uint64_t registry_change_stamp()
{
    uint32_t code = ERROR_SUCCESS;
    std::shared_ptr<Store> store = default_store(&code);
    if (!store)
        return 0;
    std::lock_guard guard(store->lock);
    try {
        const auto version = static_cast<uint64_t>(pragma_integer(*store->connection, "PRAGMA data_version"));
        return version << 40 ^ local_changes.load();
    } catch (const DbError&) {
        return 0;
    }
}

std::string registry_failure_text()
{
    Global& g = global();
    std::lock_guard guard(g.lock);
    return g.failure;
}

}  // namespace vq::platform
