// The naming registry: an ordered list of (name, one counted reference) through which
// publishers offer their objects and clients find them by name.
//
// Names are compared byte for byte and occur once. Bindings keep the order in which they
// were first bound. An object the gateway passes out without a name is bound under a
// generated name for the connections it went to, and leaves with the last of them.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace vq::jobrelay {

using platform::ComPtr;
using platform::HRESULT;
using platform::IID;
using platform::IUnknown;

// Update hints sent with a name to the broker's window.
enum class RegistryHint : int { Bound = 1, Unbound = 2 };

class Registry {
public:
    using Observer = std::function<void(RegistryHint hint, const std::string& name)>;
    using QuitHook = std::function<void()>;
    // Makes the object of the registry's own entry.
    using EntryFactory = std::function<HRESULT(IUnknown** object)>;

    // The registry the broker's COM objects serve.
    static Registry& instance();

    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    void set_observer(Observer observer);
    // Called once the last published name is gone; the program ends itself there.
    void set_quit_hook(QuitHook hook);
    // By default the entry is a CNamingRegistry from CoCreateInstance.
    void set_entry_factory(EntryFactory factory);

    // The bound object asked for `iid`; STG_E_FILENOTFOUND for an unknown name.
    HRESULT lookup(const std::string& name, const IID& iid, void** object);
    // STG_E_FILEALREADYEXISTS when the name is bound, else as rebind.
    HRESULT bind_new(const std::string& name, IUnknown* object);
    // Makes sure the registry's own entry exists, then replaces the object of `name` (in
    // its place, no hint) or appends a binding ("bound").
    HRESULT rebind(const std::string& name, IUnknown* object);
    // STG_E_FILENOTFOUND for an unknown name. When only the registry's own entry is left
    // of the published names, everything is unbound and the quit hook runs.
    HRESULT unbind(const std::string& name);
    // "unbound" for every name, then no binding is left.
    void unbind_all();
    std::vector<std::string> list() const;

    // The bound object's IRemoteObject::GetClassName.
    HRESULT remote_class_name(const std::string& name, std::string* class_name);
    // The class name of `object` and the last name it is bound under; when it is bound
    // under none, a new name from its class id with a GUID item (`generated` says so).
    HRESULT remote_name(IUnknown* object, std::string* class_name, std::string* object_name,
                        bool* generated = nullptr);

    // Binds `object` under a name made for it when it was sent to a gateway connection,
    // or notes one more connection for such a binding. A published name is left alone.
    HRESULT bind_generated(const std::string& name, IUnknown* object, int32_t connection_id);
    // The connection is gone: generated bindings sent only to it go too ("unbound").
    void release_connection(int32_t connection_id);

private:
    struct Binding {
        std::string name;
        ComPtr<IUnknown> object;
        ComPtr<IUnknown> identity;
        bool generated = false;
        std::set<int32_t> connections;
    };

    // Hints and released references wait until the lock is let go: both may call out.
    struct Aftermath {
        std::vector<std::pair<RegistryHint, std::string>> hints;
        std::vector<ComPtr<IUnknown>> released;
    };

    void ensure_entry();
    Binding* find(const std::string& name);
    void finish(Aftermath& after);

    mutable std::mutex lock_;
    std::vector<Binding> bindings_;
    Observer observer_;
    QuitHook quit_hook_;
    EntryFactory entry_factory_;
};

}  // namespace vq::jobrelay
