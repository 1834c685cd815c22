/*
 * Answers configuration queries from one in-process state that a fixture file fills and tests
 * alter. The served objects hold no data of the directory themselves: each lookup, search,
 * advisory or ping goes to ConfigServerState::instance(), which returns references to the entities
 * and types it holds. A control change is therefore seen by objects that clients already have. Two
 * levels of lock protect this, the state's and each entity's own; where both are taken the state's
 * comes first, so entity code must not call the state while it holds its own lock.
 */
#include "testing/doubles/configserver/config_server.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/com/com_module.h"

namespace vq::doubles {

using namespace platform;
using namespace shell;

namespace {

constexpr HRESULT kServerUnavailable = make_hresult(0x800706BA);  // the RPC server is unavailable

// A null BSTR, which COM treats as an empty string, becomes "" here, so the lookups need no null
// check of their own.
std::string text(BSTR value) { return value ? wide_to_ansi(bstr_view(value)) : std::string(); }

// Binary mode keeps the bytes as they are on disk. An empty file is a success with empty bytes; a
// file that cannot be opened leaves *bytes untouched.
bool read_file(const std::filesystem::path& path, std::string* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A one-dimensional SAFEARRAY of VARIANTs holding `objects` (IDispatch), in a VARIANT.
template <class Object>
HRESULT object_array(const std::vector<ComPtr<Object>>& objects, VARIANT* out)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(objects.size()));
    if (!array)
        return E_OUTOFMEMORY;
    for (int32_t i = 0; i < static_cast<int32_t>(objects.size()); ++i) {
        VARIANT element;
        element.vt = VT_DISPATCH;
        // ConfigEntity inherits IDispatch through three interfaces, so a direct conversion would
        // be ambiguous; going through DIEntity picks one of them.
        element.pdispVal = static_cast<DIEntity*>(objects[static_cast<size_t>(i)].get());
        SafeArrayPutElement(array, &i, &element);  // copies, with its own reference
    }
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
    return S_OK;
}

}  // namespace

ConfigServerState& ConfigServerState::instance()
{
    static ConfigServerState* state = new ConfigServerState;  // served calls may outlive statics
    return *state;
}

// Parses into local containers and installs them only after the last line was accepted, so a bad
// fixture leaves the previous types and entities in place. Advised sinks, cookies and the
// reachable and ping switches are not touched by a load. Lines are read in order and may refer
// only to what stands above them: a type before its entities, an entity before its text and
// related lines.
bool ConfigServerState::load(const std::filesystem::path& fixture, std::string* error)
{
    std::ifstream in(fixture);
    if (!in) {
        *error = "cannot read " + fixture.string();
        return false;
    }
    std::map<std::string, ComPtr<ConfigType>> types;
    std::vector<ComPtr<ConfigEntity>> entities;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // The cut is made at the first '#' wherever it stands, even inside a word, so no name, key
        // or file name can contain one.
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind))
            continue;
        std::string name, key, identifier, file, bytes;
        int32_t limit = 0, state = 0;
        // Captures name by reference: it compares with whatever the current line's extraction has
        // put there, and so is used only after name was read.
        auto named = [&](const ComPtr<ConfigEntity>& e) { return e->name() == name; };
        // Each branch tests the keyword and its operands together, so a missing or malformed
        // operand falls through to the final error. With "type main" read, "entity desk main id7
        // 40 1" gives name desk, key main, identifier id7, limit 40 and state 1; "entity desk main
        // id7 many 1" fails at the limit and is reported with its line number. Words after the
        // last operand are ignored.
        if (kind == "type" && words >> key) {
            types[key] = make_com<ConfigType>(key);
        } else if (kind == "entity" && words >> name >> key >> identifier >> limit >> state && types.count(key)) {
            entities.push_back(make_com<ConfigEntity>(name, types[key], identifier, limit, state));
        } else if (kind == "related" && words >> name >> key && std::any_of(entities.begin(), entities.end(), named)) {
            ComPtr<ConfigEntity> owner;
            // No break: when several entities share the name, the last one in the fixture becomes
            // the owner.
            for (auto& entity : entities)
                if (entity->name() == key)
                    owner = entity;
            if (!owner) {
                *error = fixture.string() + ":" + std::to_string(number) + ": no entity \"" + key + "\"";
                return false;
            }
            for (auto& entity : entities)
                if (named(entity))
                    entity->set_related(owner);
        } else if (kind == "text" && words >> name >> key >> file &&
                   std::any_of(entities.begin(), entities.end(), named) &&
                   read_file(fixture.parent_path() / file, &bytes)) {
            for (auto& entity : entities)
                if (named(entity))
                    entity->set_text(key, bytes);
        } else {
            *error = fixture.string() + ":" + std::to_string(number) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    std::lock_guard guard(lock_);
    types_ = std::move(types);
    entities_ = std::move(entities);
    return true;
}

// Returns to the defaults of a new state, cookies starting at 1 again. The sinks are swapped into
// a local that outlives the inner block, so their references are dropped after the lock is
// released; a sink's release may be a remote call.
void ConfigServerState::clear()
{
    std::map<int32_t, ComPtr<IUnknown>> sinks;
    {
        std::lock_guard guard(lock_);
        types_.clear();
        entities_.clear();
        sinks.swap(sinks_);
        reachable_ = true;
        ping_hangs_ = false;
        empty_array_when_none_ = false;
        next_cookie_ = 1;
    }
}

// Affects new object creation and the answer of ping. Objects that clients already hold go on
// answering lookups and searches.
void ConfigServerState::set_reachable(bool reachable)
{
    std::lock_guard guard(lock_);
    reachable_ = reachable;
}

bool ConfigServerState::reachable()
{
    std::lock_guard guard(lock_);
    return reachable_;
}

void ConfigServerState::set_ping_hangs(bool hangs)
{
    std::lock_guard guard(lock_);
    ping_hangs_ = hangs;
    // Waiting pings check ping_hangs_ again after waking, so the notification does no harm when
    // the flag was just set to true.
    ping_released_.notify_all();
}

int ConfigServerState::pings_held()
{
    std::lock_guard guard(lock_);
    return pings_held_;
}

// The sinks are copied under the lock and called without it, so a sink can call back into the
// server, for instance to unadvise, without a deadlock. The copies keep each sink alive for the
// round, which also means that one removed meanwhile may still be told. A sink without
// IDeviceConfigChange, or one that returns a failure, is not counted.
int ConfigServerState::fire(int32_t mask, const std::string& clsid)
{
    std::vector<ComPtr<IUnknown>> sinks;
    {
        std::lock_guard guard(lock_);
        for (auto& [cookie, sink] : sinks_)
            sinks.push_back(sink);
    }
    int told = 0;
    BSTR id = bstr_from_ansi(clsid);
    for (auto& sink : sinks) {
        ComPtr<IDeviceConfigChange> change;
        if (succeeded(sink->QueryInterface(IDeviceConfigChange::iid, change.put_void())) &&
            succeeded(change->OnDeviceConfigChange(mask, id)))
            ++told;
    }
    SysFreeString(id);
    return told;
}

void ConfigServerState::release_sinks()
{
    // Declared before the guard, so destroyed after it: the references go once the lock is free.
    // Cookies handed out earlier are unknown from then on, and unadvise refuses them.
    std::map<int32_t, ComPtr<IUnknown>> sinks;
    std::lock_guard guard(lock_);
    sinks.swap(sinks_);
}

size_t ConfigServerState::sink_count()
{
    std::lock_guard guard(lock_);
    return sinks_.size();
}

bool ConfigServerState::duplicate(const std::string& name)
{
    std::lock_guard guard(lock_);
    for (auto& entity : entities_) {
        if (entity->name() == name) {
            // Growing the vector invalidates the loop's iterators, so the return must follow at
            // once. The twin goes to the end and has the same name, so later changes by name reach
            // both.
            entities_.push_back(entity->copy());
            return true;
        }
    }
    return false;
}

// Removes every entity of that name, duplicates included. Clients that still hold one keep a
// working object; it just no longer turns up in lookups, searches or a type's items.
bool ConfigServerState::remove(const std::string& name)
{
    std::lock_guard guard(lock_);
    return std::erase_if(entities_, [&](const ComPtr<ConfigEntity>& e) { return e->name() == name; }) > 0;
}

bool ConfigServerState::set_page_limit(const std::string& name, int32_t limit)
{
    std::lock_guard guard(lock_);
    bool found = false;
    for (auto& entity : entities_)
        if (entity->name() == name) {
            entity->set_page_limit(limit);
            found = true;
        }
    return found;
}

bool ConfigServerState::set_state(const std::string& name, int32_t state)
{
    std::lock_guard guard(lock_);
    bool found = false;
    for (auto& entity : entities_)
        if (entity->name() == name) {
            entity->set_state_value(state);
            found = true;
        }
    return found;
}

bool ConfigServerState::set_text(const std::string& name, const std::string& key, const std::string& text)
{
    std::lock_guard guard(lock_);
    bool found = false;
    for (auto& entity : entities_)
        if (entity->name() == name) {
            entity->set_text(key, text);
            found = true;
        }
    return found;
}

ComPtr<ConfigType> ConfigServerState::type(const std::string& key)
{
    std::lock_guard guard(lock_);
    auto it = types_.find(key);
    return it == types_.end() ? ComPtr<ConfigType>() : it->second;
}

// Compares types by object identity, not by key; a null type matches any.
std::vector<ComPtr<ConfigEntity>> ConfigServerState::entities(const std::string& name, const ConfigType* type)
{
    std::lock_guard guard(lock_);
    std::vector<ComPtr<ConfigEntity>> found;
    for (auto& entity : entities_)
        if (entity->name() == name && (!type || entity->type() == type))
            found.push_back(entity);
    return found;
}

std::vector<ComPtr<ConfigEntity>> ConfigServerState::entities_by_key(const std::string& key)
{
    std::lock_guard guard(lock_);
    std::vector<ComPtr<ConfigEntity>> found;
    for (auto& entity : entities_)
        if (entity->name() == key || entity->identifier() == key)
            found.push_back(entity);
    return found;
}

bool ConfigServerState::add(const std::string& name, const std::string& type_key, const std::string& identifier)
{
    std::lock_guard guard(lock_);
    auto type = types_.find(type_key);
    if (type == types_.end())
        return false;
    // Entities added this way start with page limit 0 and state 1. A name already in use is
    // accepted and gives a further entity of that name.
    entities_.push_back(make_com<ConfigEntity>(name, type->second, identifier, 0, 1));
    return true;
}

void ConfigServerState::set_empty_array_when_none(bool array)
{
    std::lock_guard guard(lock_);
    empty_array_when_none_ = array;
}

bool ConfigServerState::empty_array_when_none()
{
    std::lock_guard guard(lock_);
    return empty_array_when_none_;
}

std::vector<ComPtr<ConfigEntity>> ConfigServerState::entities_of(const ConfigType* type)
{
    std::lock_guard guard(lock_);
    std::vector<ComPtr<ConfigEntity>> found;
    for (auto& entity : entities_)
        if (entity->type() == type)
            found.push_back(entity);
    return found;
}

HRESULT ConfigServerState::advise(IUnknown* sink, int32_t* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    std::lock_guard guard(lock_);
    *cookie = next_cookie_++;
    sinks_[*cookie] = ComPtr<IUnknown>(sink);
    return S_OK;
}

HRESULT ConfigServerState::unadvise(int32_t cookie)
{
    ComPtr<IUnknown> sink;  // released outside the lock: that is a remote call
    std::lock_guard guard(lock_);
    auto it = sinks_.find(cookie);
    if (it == sinks_.end())
        return make_hresult(0x80040200);  // CONNECT_E_NOCONNECTION
    // Moved out before the erase, so that erasing the map entry releases nothing while the lock is
    // held.
    sink = std::move(it->second);
    sinks_.erase(it);
    return S_OK;
}

// The wait gives up the lock, so tests can count held pings and change the state meanwhile.
// reachable_ is read only after the wait: a test can hold a ping, make the server unreachable,
// then release it and see it fail. A ping that need not wait raises and lowers the counter under
// one hold of the lock, so pings_held() does not show it.
HRESULT ConfigServerState::ping()
{
    std::unique_lock hold(lock_);
    ++pings_held_;
    ping_released_.wait(hold, [&] { return !ping_hangs_; });
    --pings_held_;
    return reachable_ ? S_OK : kServerUnavailable;
}

// A type without entities gives an array of no elements; the empty_array_when_none switch plays no
// part here.
HRESULT ConfigType::Items(VARIANT* items)
{
    if (!items)
        return E_POINTER;
    return object_array(ConfigServerState::instance().entities_of(this), items);
}

// Null, a foreign object or an entity of another type answers VARIANT_FALSE with S_OK, not an
// error.
HRESULT ConfigType::Recognizes(IDispatch* item, VARIANT_BOOL* yes)
{
    if (!yes)
        return E_POINTER;
    // Our own entities come home as themselves.
    auto* entity = dynamic_cast<ConfigEntity*>(item);
    *yes = entity && entity->type() == this ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

ConfigEntity::ConfigEntity(std::string name, ComPtr<ConfigType> type, std::string identifier, int32_t page_limit,
                           int32_t state)
    : name_(std::move(name)), type_(std::move(type)), identifier_(std::move(identifier)), page_limit_(page_limit),
      state_(state)
{
}

ComPtr<ConfigEntity> ConfigEntity::copy() const
{
    std::lock_guard guard(lock_);
    auto twin = make_com<ConfigEntity>(name_, type_, identifier_, page_limit_, state_);
    // Needs no lock on the twin, which no other thread can know yet.
    twin->texts_ = texts_;
    return twin;
}

void ConfigEntity::set_related(ComPtr<ConfigEntity> related)
{
    std::lock_guard guard(lock_);
    related_ = std::move(related);
}

// An entity that belongs to none answers S_OK with a null pointer. Otherwise the caller gets a
// reference of its own and must release it.
HRESULT ConfigEntity::Related(IDispatch** related)
{
    if (!related)
        return E_POINTER;
    std::lock_guard guard(lock_);
    *related = related_ ? static_cast<DIEntity*>(related_.get()) : nullptr;
    if (*related)
        (*related)->AddRef();
    return S_OK;
}

void ConfigEntity::set_text(const std::string& key, std::string text)
{
    std::lock_guard guard(lock_);
    texts_[key] = std::move(text);
}

// A name without a text gives E_INVALIDARG and a null *text_out.
HRESULT ConfigEntity::Read(BSTR name, BSTR* text_out)
{
    if (!text_out)
        return E_POINTER;
    *text_out = nullptr;
    std::lock_guard guard(lock_);
    auto it = texts_.find(text(name));
    if (it == texts_.end())
        return E_INVALIDARG;
    *text_out = bstr_from_ansi(it->second);
    return S_OK;
}

void ConfigEntity::set_page_limit(int32_t limit)
{
    std::lock_guard guard(lock_);
    page_limit_ = limit;
}

void ConfigEntity::set_state_value(int32_t state)
{
    std::lock_guard guard(lock_);
    state_ = state;
}

// Takes no lock because name_ is not changed after construction, which name() relies on too.
HRESULT ConfigEntity::Name(BSTR* name)
{
    if (!name)
        return E_POINTER;
    *name = bstr_from_ansi(name_);
    return S_OK;
}

HRESULT ConfigEntity::Identifier(BSTR* identifier)
{
    if (!identifier)
        return E_POINTER;
    std::lock_guard guard(lock_);
    *identifier = bstr_from_ansi(identifier_);
    return S_OK;
}

HRESULT ConfigEntity::PageLimit(int32_t* limit)
{
    if (!limit)
        return E_POINTER;
    std::lock_guard guard(lock_);
    *limit = page_limit_;
    return S_OK;
}

HRESULT ConfigEntity::GetState(int32_t* state)
{
    if (!state)
        return E_POINTER;
    std::lock_guard guard(lock_);
    *state = state_;
    return S_OK;
}

// Writes the same field as the control side's set_state_value, so a client's change and a test's
// overwrite each other and the last one stands.
HRESULT ConfigEntity::SetState(int32_t state)
{
    std::lock_guard guard(lock_);
    state_ = state;
    return S_OK;
}

HRESULT ConfigTypeMap::Lookup(BSTR key, IDispatch** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ComPtr<ConfigType> type = ConfigServerState::instance().type(text(key));
    if (!type)
        return E_INVALIDARG;
    // QueryInterface gives the caller its own reference; the local one ends with this call.
    return type->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(object));
}

// Matches a name or an identifier and returns the first hit in list order. If an earlier entity
// has the identifier "x" and a later one the name "x", the earlier wins; a duplicate comes after
// its original, so the original is found.
HRESULT ConfigObjectDirectory::Lookup(BSTR key, IDispatch** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    auto found = ConfigServerState::instance().entities_by_key(text(key));
    if (found.empty())
        return E_INVALIDARG;
    *object = static_cast<DIEntity*>(found.front().get());
    (*object)->AddRef();
    return S_OK;
}

// The third argument is ignored. A null type searches all types, while an object that is not one
// of our ConfigType objects gives E_INVALIDARG, with *found already a valid empty VARIANT.
HRESULT ConfigObjectDirectory::Search(BSTR name, IDispatch* type, int32_t, VARIANT* found)
{
    if (!found)
        return E_POINTER;
    VariantInit(found);
    const ConfigType* wanted = nullptr;
    if (type) {
        wanted = dynamic_cast<ConfigType*>(type);
        if (!wanted)
            return E_INVALIDARG;
    }
    auto entities = ConfigServerState::instance().entities(text(name), wanted);
    if (entities.empty() && !ConfigServerState::instance().empty_array_when_none())
        return S_OK;  // nothing found: an empty VARIANT
    return object_array(entities, found);
}

HRESULT ConfigServerObject::Advise(IUnknown* sink, int32_t* cookie)
{
    return ConfigServerState::instance().advise(sink, cookie);
}

HRESULT ConfigServerObject::Unadvise(int32_t cookie)
{
    return ConfigServerState::instance().unadvise(cookie);
}

// The null check comes first, so a call without an out pointer returns at once even while pings
// hang.
HRESULT ConfigServerObject::Ping(BSTR* text_out)
{
    if (!text_out)
        return E_POINTER;
    HRESULT hr = ConfigServerState::instance().ping();
    *text_out = succeeded(hr) ? bstr_from_ansi("ConfigServer") : nullptr;
    return hr;
}

namespace {

// Makes a new T for each request. The served classes keep no state of their own, so separate
// instances answer alike. Reachability is checked at each creation, so tests can switch it without
// registering the class again.
template <class T>
class DoubleFactory final : public ObjectBase<DoubleFactory<T>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (!ConfigServerState::instance().reachable())
            return kServerUnavailable;
        // The temporary reference ends with this statement: after a success only the caller's
        // reference keeps the object alive, and after a refused interface the object is gone.
        return make_com<T>()->QueryInterface(iid, object);
    }
    HRESULT LockServer(int32_t lock) override
    {
        // Any nonzero value locks. The module count is shared, so each lock needs its matching
        // unlock.
        lock ? module_lock() : module_unlock();
        return S_OK;
    }
};

}  // namespace

// Appends a cookie only for a class that was registered, after those already in the vector. A
// failure is not reported otherwise: fewer than three new cookies means that some class is not
// served.
void register_config_server_classes(std::vector<uint32_t>* cookies)
{
    auto add = [&](const CLSID& clsid, IUnknown* factory) {
        uint32_t cookie = 0;
        if (succeeded(co_register_class_object(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
            cookies->push_back(cookie);
    };
    add(CLSID_ConfigTypeMap, make_com<DoubleFactory<ConfigTypeMap>>().get());
    add(CLSID_ConfigObjectDirectory, make_com<DoubleFactory<ConfigObjectDirectory>>().get());
    add(CLSID_ConfigServer, make_com<DoubleFactory<ConfigServerObject>>().get());
}

}  // namespace vq::doubles
