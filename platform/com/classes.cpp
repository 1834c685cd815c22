/*
 * Hands out class objects by CLSID from three places: functions linked into the program, modules
 * named in the registry, and objects the program registers as running. The in-process lookup tries
 * linked classes first and then InprocServer32; running objects are a separate search that it does
 * not consult. One mutex guards all these tables, and it is released before a class object is
 * queried or a hook is called, since that code may come back here. The remaining functions
 * translate between ProgIDs, class ids and user type names through HKEY_CLASSES_ROOT.
 */
#include "platform/com/classes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/module.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::platform {

namespace {

// Orders GUIDs by their bytes in memory, which need not match the order of their printed form; the
// map needs only a consistent order.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// A null object marks a single-use registration already served: lookups skip it, while its cookie
// can still be revoked.
struct RunningClass {
    uint32_t cookie;
    CLSID clsid;
    ComPtr<IUnknown> object;
    uint32_t context;
    uint32_t flags;
};

struct Classes {
    std::mutex lock;
    std::map<CLSID, GetClassObject, GuidLess> linked;
    std::map<std::string, std::unique_ptr<Module>> modules;  // loaded once, kept while the program runs
    std::vector<RunningClass> running;
    // Starts at 1 because 0 is what a failed registration leaves in the caller's cookie.
    uint32_t next_cookie = 1;
};

Classes& classes()
{
    static Classes* c = new Classes;  // class objects may be asked for while statics end
    return *c;
}

// The default value of HKEY_CLASSES_ROOT\CLSID\{...}\<sub_key>.
bool read_clsid_string(const CLSID& clsid, std::string_view sub_key, std::string* value)
{
    std::string key = "CLSID\\" + guid_to_string(clsid);
    if (!sub_key.empty()) {
        key += '\\';
        key += sub_key;
    }
    return read_classes_string(key, "", value);
}

bool clsid_key_exists(const CLSID& clsid)
{
    RegKey key;
    if (reg_open_key(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(clsid), KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    reg_close_key(key);
    return true;
}

// Resolves the class through its InprocServer32 path. Modules are keyed by that path, so several
// classes in one module share a single load.
HRESULT module_class_object(const CLSID& clsid, const IID& iid, void** object)
{
    std::string path;
    if (!read_clsid_string(clsid, "InprocServer32", &path) || path.empty())
        return REGDB_E_CLASSNOTREG;
    GetClassObject get = nullptr;
    {
        Classes& c = classes();
        std::lock_guard guard(c.lock);
        // Indexing inserts an empty entry for a new path; it is filled below, or erased when
        // loading fails so that a later request tries again.
        auto& module = c.modules[path];
        if (!module) {
            std::string error;
            module = Module::open(path, &error);
            if (!module) {
                c.modules.erase(path);
                return CO_E_DLLNOTFOUND;
            }
        }
        get = module->function<GetClassObject>("DllGetClassObject");
    }
    if (!get)
        return CO_E_ERRORINDLL;
    // Called with the lock released, because the module's function may itself ask for classes and
    // the mutex is not recursive.
    return get(clsid, iid, object);
}

}  // namespace

HRESULT SingletonFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return object_->QueryInterface(iid, object);
}

// Counts nothing, unlike ClassFactory, whose LockServer moves the module lock count.
HRESULT SingletonFactory::LockServer(int32_t)
{
    return S_OK;
}

InprocClassRegistration::InprocClassRegistration(const CLSID& clsid, GetClassObject get) : clsid_(clsid)
{
    // Going through classes() makes this work from a static object in any source file, since the
    // tables are built on first use.
    Classes& c = classes();
    std::lock_guard guard(c.lock);
    c.linked[clsid] = get;
}

InprocClassRegistration::~InprocClassRegistration()
{
    Classes& c = classes();
    std::lock_guard guard(c.lock);
    c.linked.erase(clsid_);
}

HRESULT get_inproc_class_object(const CLSID& clsid, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    GetClassObject get = nullptr;
    {
        Classes& c = classes();
        std::lock_guard guard(c.lock);
        auto it = c.linked.find(clsid);
        if (it != c.linked.end())
            get = it->second;
    }
    // A linked class wins over a registry entry for the same CLSID; the registry is read only when
    // nothing is linked.
    if (get)
        return get(clsid, iid, object);
    return module_class_object(clsid, iid, object);
}

namespace {
// Null until the layer that provides them installs them; callers must test for null before
// calling.
std::atomic<LocalServerCreate> g_local_create{nullptr};
std::atomic<LocalClassPublish> g_local_publish{nullptr};
std::atomic<RemoteHostCreate> g_remote_create{nullptr};
}  // namespace

void set_remote_host_hook(RemoteHostCreate create)
{
    g_remote_create = create;
}

RemoteHostCreate remote_host_create()
{
    return g_remote_create.load();
}

// Only later registrations and revocations reach `publish`: class objects already running are not
// announced here, so the hooks belong before the first registration.
void set_local_server_hooks(LocalServerCreate create, LocalClassPublish publish)
{
    g_local_create = create;
    g_local_publish = publish;
}

LocalServerCreate local_server_create()
{
    return g_local_create.load();
}

HRESULT co_register_class_object(const CLSID& clsid, IUnknown* object, uint32_t context, uint32_t flags,
                                 uint32_t* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!object)
        return E_INVALIDARG;
    // The context must name at least one known server kind, and flags must be 0, 1 or 2.
    if ((context & CLSCTX_ALL) == 0 || flags > REGCLS_MULTI_SEPARATE)
        return E_INVALIDARG;
    // For example, a multiple-use object registered with context 0x4 is stored with 0x5, so a
    // lookup for in-process context 0x1 finds it as well.
    if (flags == REGCLS_MULTIPLEUSE && (context & CLSCTX_LOCAL_SERVER))
        context |= CLSCTX_INPROC_SERVER;
    {
        Classes& c = classes();
        std::lock_guard guard(c.lock);
        *cookie = c.next_cookie++;
        c.running.push_back({*cookie, clsid, ComPtr<IUnknown>(object), context, flags});
    }
    // Announced only once the entry is in the table, so a request prompted by the announcement can
    // already find the object. The hook runs outside the lock for the same reason.
    if (LocalClassPublish publish = g_local_publish.load(); publish && (context & CLSCTX_LOCAL_SERVER))
        publish(*cookie, clsid, true);
    return S_OK;
}

HRESULT co_revoke_class_object(uint32_t cookie)
{
    ComPtr<IUnknown> released;  // let go of outside the lock: its end may revoke others
    CLSID clsid{};
    bool local = false;
    {
        Classes& c = classes();
        std::lock_guard guard(c.lock);
        auto it = std::find_if(c.running.begin(), c.running.end(),
                               [&](const RunningClass& r) { return r.cookie == cookie; });
        if (it == c.running.end())
            return CO_E_OBJNOTREG;
        // The reference moves out before the entry is erased, so erasing releases nothing while
        // the lock is held.
        released = std::move(it->object);
        clsid = it->clsid;
        local = (it->context & CLSCTX_LOCAL_SERVER) != 0;
        c.running.erase(it);
    }
    // The entry is gone by now, so a lookup made from within the hook no longer finds it under
    // this cookie.
    if (LocalClassPublish publish = g_local_publish.load(); publish && local)
        publish(cookie, clsid, false);
    return S_OK;
}

HRESULT get_running_class_object(const CLSID& clsid, uint32_t context, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ComPtr<IUnknown> found;
    {
        Classes& c = classes();
        std::lock_guard guard(c.lock);
        // Takes the earliest registration that shares any context bit with the request: stored 0x5
        // matches a request for 0x4 or 0x1, but not 0x10.
        auto it = std::find_if(c.running.begin(), c.running.end(), [&](const RunningClass& r) {
            return r.clsid == clsid && (r.context & context) && r.object;
        });
        if (it == c.running.end())
            return REGDB_E_CLASSNOTREG;
        found = it->object;
        // Emptied under the same lock as the search, so two threads cannot both be served by one
        // single-use registration. `found` keeps the object alive for the query below.
        if (it->flags == REGCLS_SINGLEUSE)
            it->object.reset();  // served once; the cookie stays until revoked
    }
    return found->QueryInterface(iid, object);
}

HRESULT ole_run(IUnknown* object)
{
    return object ? S_OK : E_INVALIDARG;
}

// Writes *value only on success, so a caller's earlier text survives a failed read.
bool read_classes_string(std::string_view key, std::string_view name, std::string* value)
{
    RegKey k;
    if (reg_open_key(HKEY_CLASSES_ROOT, key, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    uint32_t r = reg_query_value(k, name, &type, &data);
    reg_close_key(k);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    value->assign(data.begin(), data.end());
    // Stored strings may carry their terminator in the data: the bytes "ab\0" become "ab". NULs in
    // the middle stay.
    while (!value->empty() && value->back() == '\0')
        value->pop_back();
    return true;
}

HRESULT clsid_from_progid(std::string_view progid, CLSID* clsid)
{
    // Each step looks for a CLSID under the current name before following CurVer, so at most four
    // names are tried, the given one included. A name with a backslash is refused because it would
    // reach into a deeper key.
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID{};
    std::string name(progid);
    // CurVer leads to the current version's ProgID; a few steps at most, so no loop.
    for (int step = 0; step < 4 && !name.empty() && name.find('\\') == std::string::npos; ++step) {
        std::string text;
        if (read_classes_string(name + "\\CLSID", "", &text)) {
            std::optional<GUID> guid = guid_from_string(text);
            // A CLSID value that does not parse ends the search; CurVer is not tried as a way
            // round it.
            if (!guid)
                return CO_E_CLASSSTRING;
            *clsid = *guid;
            return S_OK;
        }
        if (!read_classes_string(name + "\\CurVer", "", &name))
            break;
    }
    return CO_E_CLASSSTRING;
}

HRESULT clsid_from_string(std::string_view text, CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID{};
    // The opening brace alone decides: malformed text such as "{12" fails here and is never looked
    // up as a ProgID.
    if (!text.empty() && text.front() == '{') {
        std::optional<GUID> guid = guid_from_string(text);
        if (!guid)
            return CO_E_CLASSSTRING;
        *clsid = *guid;
        return S_OK;
    }
    return clsid_from_progid(text, clsid);
}

HRESULT progid_from_clsid(const CLSID& clsid, std::string* progid)
{
    if (!progid)
        return E_POINTER;
    progid->clear();
    if (!read_clsid_string(clsid, "ProgID", progid))
        return REGDB_E_CLASSNOTREG;
    return S_OK;
}

HRESULT ole_reg_get_user_type(const CLSID& clsid, uint32_t form, OLECHAR** name)
{
    if (!name)
        return E_POINTER;
    *name = nullptr;
    if (form < USERCLASSTYPE_FULL || form > USERCLASSTYPE_APPNAME)
        return E_INVALIDARG;
    // Checked first to tell a class without a key from one whose key has no readable name.
    if (!clsid_key_exists(clsid))
        return REGDB_E_CLASSNOTREG;
    std::string text;
    // Form 2 reads AuxUserType\2 and falls back to the key's default value; form 1 goes straight
    // to that default.
    bool found = form != USERCLASSTYPE_FULL && read_clsid_string(clsid, "AuxUserType\\" + std::to_string(form), &text);
    if (!found && !read_clsid_string(clsid, "", &text))
        return REGDB_E_READREGDB;
    *name = co_task_mem_string(text);
    return *name ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vq::platform
