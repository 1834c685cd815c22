// The registry: keys under two roots (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER), each with
// named, typed values, behaving for its callers as the Windows registry does. A third root,
// HKEY_CLASSES_ROOT (COM's classes), is the key HKEY_LOCAL_MACHINE\SOFTWARE\Classes, made
// when first used.
// - names of keys and values compare without regard to (ASCII) case and keep the spelling
//   they were first written with; sub-key paths use backslashes ("SOFTWARE\Maker\App");
// - every call returns a Win32 error code (ERROR_SUCCESS = 0), with the buffer rules of
//   RegQueryValueEx, RegEnumKeyEx, RegEnumValue (ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS);
// - a handle carries the access it was opened with: KEY_READ (query, enumerate),
//   KEY_WRITE (set values and create sub-keys; a value query fails with
//   ERROR_ACCESS_DENIED), KEY_ALL_ACCESS (both, and delete a tree). A handle without write
//   rights cannot delete either (the store has no per-key security to decide that);
// - sub-keys enumerate in name order without regard to case, values in creation order;
// - a handle to a key deleted meanwhile fails with ERROR_KEY_DELETED.
// Transactions: keys opened with a RegTransaction, and keys opened below such keys, act
// inside it: nobody else sees their changes until commit, a rollback (or the end of the
// process) drops them all. Other writers, in any thread or process, wait (up to 30 s, then
// ERROR_BUSY) while a transaction is open; so a thread that holds one writes through it.
// The store is one SQLite database in WAL mode, shared safely by threads and processes:
// $VQ_REGISTRY, by default <data root>/registry.db, created with mode 0600. A file that is
// not a sound registry database is reported (ERROR_BADDB, and registry_failure_text()
// names the file and the fault), never replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vq::platform {

// A key handle (HKEY): a number that names an open key, or one of the roots.
class RegKey {
public:
    constexpr RegKey() = default;
    constexpr explicit RegKey(uint64_t value) : value_(value) {}
    constexpr uint64_t value() const { return value_; }
    constexpr explicit operator bool() const { return value_ != 0; }
    friend constexpr bool operator==(RegKey, RegKey) = default;

private:
    uint64_t value_ = 0;
};

inline constexpr RegKey HKEY_CLASSES_ROOT{0x80000000};
inline constexpr RegKey HKEY_CURRENT_USER{0x80000001};
inline constexpr RegKey HKEY_LOCAL_MACHINE{0x80000002};

// Value types.
inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_MULTI_SZ = 7;

// Access rights.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_NOTIFY = 0x0010;
inline constexpr uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr uint32_t DELETE = 0x00010000;
inline constexpr uint32_t READ_CONTROL = 0x00020000;
inline constexpr uint32_t KEY_READ = 0x00020019;
inline constexpr uint32_t KEY_WRITE = 0x00020006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0x000F003F;

// Dispositions of reg_create_key.
inline constexpr uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Longest names: a key name (one path part) and a value name, in bytes.
inline constexpr uint32_t REG_MAX_KEY_NAME = 255;
inline constexpr uint32_t REG_MAX_VALUE_NAME = 16383;

// A transaction over many key operations (RegCreateKeyTransacted and its kin). Destroying
// an active transaction rolls it back.
class RegTransaction {
public:
    RegTransaction();
    RegTransaction(const RegTransaction&) = delete;
    RegTransaction& operator=(const RegTransaction&) = delete;
    ~RegTransaction();

    // Starts it on the process's store; waits for another writer's transaction to end.
    uint32_t begin();
    uint32_t commit();
    uint32_t rollback();
    bool active() const;

    struct State;

private:
    friend uint32_t reg_open_key_transacted(RegKey, std::string_view, uint32_t, RegKey*, RegTransaction&);
    friend uint32_t reg_create_key_transacted(RegKey, std::string_view, uint32_t, RegKey*, RegTransaction&,
                                              uint32_t*);
    std::shared_ptr<State> state_;
};

// RegOpenKeyEx: an existing key below `key` (an empty path opens `key` again). A key
// opened below a transacted key belongs to the same transaction.
uint32_t reg_open_key(RegKey key, std::string_view sub_key, uint32_t access, RegKey* result);
// RegCreateKeyEx: opens the key, creating it and missing parents; needs KEY_CREATE_SUB_KEY
// on `key`. Key names are printable and have no backslash.
uint32_t reg_create_key(RegKey key, std::string_view sub_key, uint32_t access, RegKey* result,
                        uint32_t* disposition = nullptr);
uint32_t reg_open_key_transacted(RegKey key, std::string_view sub_key, uint32_t access, RegKey* result,
                                 RegTransaction& transaction);
uint32_t reg_create_key_transacted(RegKey key, std::string_view sub_key, uint32_t access, RegKey* result,
                                   RegTransaction& transaction, uint32_t* disposition = nullptr);
// RegCloseKey. Closing a root does nothing.
uint32_t reg_close_key(RegKey key);

// RegQueryValueEx (the empty name is the key's default value). With data null and size
// given: the size needed. A buffer too small: ERROR_MORE_DATA and the size needed.
uint32_t reg_query_value(RegKey key, std::string_view name, uint32_t* type, void* data, uint32_t* size);
uint32_t reg_query_value(RegKey key, std::string_view name, uint32_t* type, std::vector<uint8_t>* data);
// RegSetValueEx: the bytes are stored as given, whatever the type (a REG_SZ carries its
// terminating NUL when the caller counts it, as on Windows).
uint32_t reg_set_value(RegKey key, std::string_view name, uint32_t type, const void* data, uint32_t size);
uint32_t reg_delete_value(RegKey key, std::string_view name);

// RegDeleteKey: a key without sub-keys (one with sub-keys gives ERROR_ACCESS_DENIED).
uint32_t reg_delete_key(RegKey key, std::string_view sub_key);
// RegDeleteTree: the sub-key and everything below it; with an empty path, every sub-key
// and value of `key`, which itself stays. Needs KEY_QUERY_VALUE, KEY_ENUMERATE_SUB_KEYS
// and DELETE (as KEY_ALL_ACCESS has), and KEY_SET_VALUE for an empty path.
uint32_t reg_delete_tree(RegKey key, std::string_view sub_key);

// RegEnumKeyEx: name_size is the buffer's size with its NUL in, the name's length out.
uint32_t reg_enum_key(RegKey key, uint32_t index, char* name, uint32_t* name_size);
uint32_t reg_enum_key(RegKey key, uint32_t index, std::string* name);
// RegEnumValue, with the same rules for the name and those of reg_query_value for data.
uint32_t reg_enum_value(RegKey key, uint32_t index, char* name, uint32_t* name_size, uint32_t* type, void* data,
                        uint32_t* data_size);
uint32_t reg_enum_value(RegKey key, uint32_t index, std::string* name, uint32_t* type = nullptr,
                        std::vector<uint8_t>* data = nullptr);

// RegQueryInfoKey (needs KEY_QUERY_VALUE). Lengths in bytes, names without their NUL.
struct RegKeyInfo {
    uint32_t sub_keys = 0;
    uint32_t max_sub_key_len = 0;
    uint32_t values = 0;
    uint32_t max_value_name_len = 0;
    uint32_t max_value_len = 0;
};
uint32_t reg_query_info_key(RegKey key, RegKeyInfo* info);

// The store's file: $VQ_REGISTRY, else <data root>/registry.db.
std::filesystem::path registry_path();
// Binds the roots of this process to the store at `path` (the default is registry_path(),
// opened on first use). Handles opened before keep their store.
uint32_t registry_open_store(const std::filesystem::path& path, std::string* error = nullptr);
// Lets go of the process's store: the next use opens registry_path() again.
void registry_close_store();
// What went wrong with the store last, naming its file; empty when nothing did.
std::string registry_failure_text();
// A stamp of the process's store (opened if need be): while two stamps are equal nothing
// changed in it, whoever wrote (this process, a transaction or another process), so what
// was read in between still stands. 0 when there is no store: nothing can be kept.
uint64_t registry_change_stamp();

}  // namespace vq::platform
