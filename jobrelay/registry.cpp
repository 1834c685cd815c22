/*
 * Keeps the broker's list of named objects. Calls that change the list do so under `lock_`,
 * collect the hints to send and the references to drop in an Aftermath, and pass that to finish
 * once the lock is let go. Binding first goes through ensure_entry, so the registry's own entry is
 * tried for before another object is added. Unbinding also decides when the broker ends, which
 * empties the list and then calls the quit hook.
 */
#include "jobrelay/registry.h"

#include <algorithm>

#include "jobrelay/jobrelay_lib.h"
#include "jobrelay/moniker_names.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/remote_object.h"

namespace vq::jobrelay {

using namespace vq::platform;

namespace {

// COM gives the same IUnknown pointer for one object whichever interface the query starts from, so
// these pointers can be compared to recognise an object. Null in gives null out.
ComPtr<IUnknown> identity_of(IUnknown* object)
{
    ComPtr<IUnknown> identity;
    if (object)
        object->QueryInterface(IID_IUnknown, identity.put_void());
    return identity;
}

HRESULT create_naming_registry(IUnknown** object)
{
    return co_create_instance(CLSID_CNamingRegistry, nullptr, CLSCTX_SERVER, IID_IUnknown,
                              reinterpret_cast<void**>(object));
}

// Takes ownership: the BSTR is freed here and must not be used by the caller again.
std::string take_bstr(BSTR text)
{
    std::string out = wide_to_ansi(bstr_view(text));
    SysFreeString(text);
    return out;
}

}  // namespace

Registry& Registry::instance()
{
    static Registry* registry = new Registry;  // bound objects may still call in at exit
    return *registry;
}

Registry::Registry() : entry_factory_(create_naming_registry) {}

Registry::~Registry() = default;

void Registry::set_observer(Observer observer)
{
    std::lock_guard guard(lock_);
    observer_ = std::move(observer);
}

void Registry::set_quit_hook(QuitHook hook)
{
    std::lock_guard guard(lock_);
    quit_hook_ = std::move(hook);
}

void Registry::set_entry_factory(EntryFactory factory)
{
    std::lock_guard guard(lock_);
    entry_factory_ = std::move(factory);
}

// The caller must hold lock_. The pointer goes into the vector, so it is good only until the lock
// is let go or a binding is added or removed.
Registry::Binding* Registry::find(const std::string& name)
{
    auto it = std::find_if(bindings_.begin(), bindings_.end(), [&](const Binding& b) { return b.name == name; });
    return it == bindings_.end() ? nullptr : &*it;
}

// Must be called without lock_, which it takes briefly to copy the observer. Hints go out before
// the references are dropped, so the objects are still held while the observer hears their names.
void Registry::finish(Aftermath& after)
{
    Observer observer;
    {
        std::lock_guard guard(lock_);
        observer = observer_;
    }
    if (observer)
        for (auto& [hint, name] : after.hints)
            observer(hint, name);
    after.released.clear();
}

void Registry::ensure_entry()
{
    const std::string& name = naming_registry_entry_name();
    EntryFactory factory;
    {
        std::lock_guard guard(lock_);
        if (find(name))
            return;
        factory = entry_factory_;
    }
    // Made outside the lock: the new object may look at the registry.
    ComPtr<IUnknown> entry;
    if (!factory || failed(factory(entry.put())) || !entry)
        return;  // the registry goes on without its own entry
    Aftermath after;
    {
        std::lock_guard guard(lock_);
        // Another thread may have bound the entry while the factory ran. The object made here is
        // then surplus and is dropped in finish.
        if (find(name)) {
            after.released.push_back(std::move(entry));
        } else {
            bindings_.push_back(Binding{name, entry, identity_of(entry.get()), false, {}});
            after.hints.emplace_back(RegistryHint::Bound, name);
        }
    }
    finish(after);
}

HRESULT Registry::lookup(const std::string& name, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ComPtr<IUnknown> held;
    {
        std::lock_guard guard(lock_);
        Binding* b = find(name);
        if (!b)
            return STG_E_FILENOTFOUND;
        // This reference keeps the object alive for the query below, even if its name is unbound
        // as soon as the lock is let go.
        held = b->object;
    }
    return held->QueryInterface(iid, object);
}

HRESULT Registry::bind_new(const std::string& name, IUnknown* object)
{
    {
        std::lock_guard guard(lock_);
        if (find(name))
            return STG_E_FILEALREADYEXISTS;
    }
    return rebind(name, object);
}

HRESULT Registry::rebind(const std::string& name, IUnknown* object)
{
    if (!object)
        return E_POINTER;
    ensure_entry();
    Aftermath after;
    {
        std::lock_guard guard(lock_);
        if (Binding* b = find(name)) {
            // Moved out before the new object is assigned; assigning over it would release the old
            // reference under the lock.
            after.released.push_back(std::move(b->object));
            b->object = ComPtr<IUnknown>(object);
            b->identity = identity_of(object);
            // Published now: it no longer depends on the connections it was sent to.
            b->generated = false;
            b->connections.clear();
        } else {
            bindings_.push_back(Binding{name, ComPtr<IUnknown>(object), identity_of(object), false, {}});
            after.hints.emplace_back(RegistryHint::Bound, name);
        }
    }
    finish(after);
    return S_OK;
}

HRESULT Registry::unbind(const std::string& name)
{
    Aftermath after;
    bool quit = false;
    {
        std::lock_guard guard(lock_);
        auto it = std::find_if(bindings_.begin(), bindings_.end(), [&](const Binding& b) { return b.name == name; });
        if (it == bindings_.end())
            return STG_E_FILENOTFOUND;
        after.hints.emplace_back(RegistryHint::Unbound, name);
        after.released.push_back(std::move(it->object));
        bindings_.erase(it);
        // Names made for objects passed out do not keep the broker alive.
        const Binding* last_published = nullptr;
        size_t published = 0;
        for (const Binding& b : bindings_) {
            if (!b.generated) {
                ++published;
                last_published = &b;
            }
        }
        // With the entry, "cfg" and one generated name bound, unbinding "cfg" leaves a published
        // count of 1 and the entry as the last one, so the broker ends. The count is tested first,
        // which means last_published is not null when it is read. The entry is recognised by the
        // text "NamingRegistry" in its name.
        quit = published == 1 && last_published->name.find("NamingRegistry") != std::string::npos;
    }
    finish(after);
    if (quit) {
        unbind_all();
        QuitHook hook;
        {
            std::lock_guard guard(lock_);
            hook = quit_hook_;
        }
        if (hook)
            hook();
    }
    return S_OK;
}

// Takes the registry's own entry out as well; the next rebind or bind_generated tries to make it
// anew.
void Registry::unbind_all()
{
    Aftermath after;
    {
        std::lock_guard guard(lock_);
        for (Binding& b : bindings_) {
            after.hints.emplace_back(RegistryHint::Unbound, b.name);
            after.released.push_back(std::move(b.object));
        }
        bindings_.clear();
    }
    finish(after);
}

std::vector<std::string> Registry::list() const
{
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    names.reserve(bindings_.size());
    for (const Binding& b : bindings_)
        names.push_back(b.name);
    return names;
}

HRESULT Registry::remote_class_name(const std::string& name, std::string* class_name)
{
    if (!class_name)
        return E_POINTER;
    ComPtr<IRemoteObject> remote;
    HRESULT hr = lookup(name, IRemoteObject::iid, remote.put_void());
    if (failed(hr))
        return hr;
    BSTR text = nullptr;
    hr = remote->GetClassName(&text);
    if (failed(hr))
        return hr;
    *class_name = take_bstr(text);
    return hr;
}

HRESULT Registry::remote_name(IUnknown* object, std::string* class_name, std::string* object_name, bool* generated)
{
    if (!object || !class_name || !object_name)
        return E_POINTER;
    if (generated)
        *generated = false;
    ComPtr<IRemoteObject> remote;
    HRESULT hr = object->QueryInterface(IRemoteObject::iid, remote.put_void());
    if (failed(hr))
        return hr;
    BSTR text = nullptr;
    hr = remote->GetClassName(&text);
    if (failed(hr))
        return hr;
    *class_name = take_bstr(text);

    ComPtr<IUnknown> identity = identity_of(object);
    {
        std::lock_guard guard(lock_);
        // Searched from the end: an object bound as "a" and then as "b" is called "b". Rebinding
        // keeps a name's place, so the last name is the last in the list, not the latest
        // published.
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
            if (it->identity == identity) {
                *object_name = it->name;
                return S_OK;
            }
        }
    }
    text = nullptr;
    // The object has no name yet, so one is made from its class id. Nothing is bound here;
    // bind_generated is what enters the name.
    hr = remote->GetClassID(&text);
    if (failed(hr))
        return hr;
    std::string clsid = take_bstr(text);
    hr = moniker_name_from_text({}, clsid.c_str(), {}, object_name);
    if (succeeded(hr) && generated)
        *generated = true;
    return hr;
}

HRESULT Registry::bind_generated(const std::string& name, IUnknown* object, int32_t connection_id)
{
    if (!object)
        return E_POINTER;
    ensure_entry();
    Aftermath after;
    {
        std::lock_guard guard(lock_);
        if (Binding* b = find(name)) {
            // `object` is not stored when the name is already bound, and the call still answers
            // S_OK. The connections are a set, so sending twice to the same one counts once.
            if (b->generated)
                b->connections.insert(connection_id);
        } else {
            bindings_.push_back(Binding{name, ComPtr<IUnknown>(object), identity_of(object), true, {connection_id}});
            after.hints.emplace_back(RegistryHint::Bound, name);
        }
    }
    finish(after);
    return S_OK;
}

void Registry::release_connection(int32_t connection_id)
{
    Aftermath after;
    {
        std::lock_guard guard(lock_);
        for (auto it = bindings_.begin(); it != bindings_.end();) {
            // erase answers 0 for a connection that was not noted, and the binding stays. One sent
            // to connections 3 and 7 is left with {7} when 3 goes and leaves the list when 7 does.
            if (it->generated && it->connections.erase(connection_id) && it->connections.empty()) {
                after.hints.emplace_back(RegistryHint::Unbound, it->name);
                after.released.push_back(std::move(it->object));
                it = bindings_.erase(it);
            } else {
                ++it;
            }
        }
    }
    finish(after);
}

}  // namespace vq::jobrelay
