/*
 * Brings the configuration object and the controller into reach of remote clients and takes them
 * back. Both run through the same Register and Revoke templates, each on its own file-level
 * Publication, and differ only in the account check and in the function that binds their names.
 * Every name that was bound is recorded in the object's m_boundNames, and that list is what Revoke
 * walks to unbind. Register does nothing while an object is present, so publishing anew needs a
 * Revoke first.
 */
#include "shell/remote/rip_publication.h"

#include <cstdio>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/system_info.h"
#include "shell/remote/remote_services.h"
#include "shell/remote/rip_config.h"
#include "shell/remote/rip_controller.h"

namespace vq::shell::publication {

namespace p = vq::platform;

namespace {

// One publication: the singleton (with the publication's reference) and its broker.
template <class T>
struct Publication {
    // A raw pointer that owns one reference, taken in Register and given back in Revoke. Being
    // non-null is what counts as registered, even if a later step failed.
    T* object = nullptr;
    // Stays null when the broker could not be reached; the publish functions and UnbindAllNames
    // test for that.
    p::ComPtr<INsAccess> broker;
};

Publication<CRipConfig> g_config;
Publication<CRipControllerShell> g_controller;

// Writes *broker only when the activation succeeds.
HRESULT ConnectBroker(bool resolveAccount, const char* host, const char* domain, const char* user,
                      const char* password, p::ComPtr<INsAccess>* broker)
{
    RipMainFrame* frame = GetRipMainFrame();
    // Only an embedded main frame rules the broker out; having no frame at all does not.
    if (frame && frame->IsEmbedded())
        return p::E_FAIL;
    // The effective user must have an entry in the account database. Only the configuration object
    // asks for this.
    if (resolveAccount && !::getpwuid(::geteuid()))
        return p::E_FAIL;
    // The account travels in the certificates of the remote link, not as texts.
    (void)domain;
    (void)user;
    (void)password;
    const std::u16string local = p::ansi_to_wide(p::computer_name());
    const std::u16string target = host ? p::ansi_to_wide(host) : std::u16string();
    // A null or empty host, or one that names this machine, takes the ordinary activation at the
    // end; only another host needs the server description.
    if (!target.empty() && !p::is_local_host(target)) {
        p::COSERVERINFO server{0, target.c_str(), nullptr, 0};
        p::MULTI_QI result{&INsAccess::iid, nullptr, p::S_OK};
        HRESULT hr = p::co_create_instance_ex(jobrelay::CLSID_CNsAccess, nullptr, p::CLSCTX_REMOTE_SERVER, &server, 1,
                                              &result);
        // Remote activation reports twice, once for the call and once for the requested interface
        // in MULTI_QI. Both must have succeeded before pItf is used, and attach then takes over
        // its reference without adding another.
        if (p::succeeded(hr))
            hr = result.hr;
        if (p::failed(hr))
            return hr;
        *broker = p::ComPtr<INsAccess>::attach(static_cast<INsAccess*>(result.pItf));
        return p::S_OK;
    }
    return p::co_create_instance(jobrelay::CLSID_CNsAccess, nullptr,
                                 p::CLSCTX_INPROC_SERVER | p::CLSCTX_LOCAL_SERVER | p::CLSCTX_REMOTE_SERVER,
                                 INsAccess::iid, broker->put_void());
}

// The name is recorded only after a successful Rebind, so UnbindAllNames touches nothing this
// publication did not bind.
HRESULT BindName(INsAccess* broker, const std::string& name, p::IUnknown* object, std::vector<std::string>& bound)
{
    if (!broker || !object)
        return p::E_POINTER;
    BSTR alias = p::bstr_from_ansi(name);
    p::IUnknown* node = nullptr;
    const HRESULT hr = broker->Rebind(alias, object, &node);
    if (p::succeeded(hr)) {
        // The node that Rebind hands back is not needed here, but its reference has to be
        // returned.
        if (node)
            node->Release();
        bound.push_back(name);
    }
    p::SysFreeString(alias);
    return hr;
}

void UnbindAllNames(INsAccess* broker, std::vector<std::string>& bound)
{
    if (!broker)
        return;
    for (const std::string& name : bound) {
        BSTR alias = p::bstr_from_ansi(name);
        broker->Unbind(alias);
        p::SysFreeString(alias);
    }
    // Emptied whatever the single Unbind calls answered, so a second pass finds nothing to do.
    bound.clear();
}

// Binds every element of a list under its position.
void BindList(INsAccess* broker, const CVariantArray& list, const char* format, const std::string& computer,
              std::vector<std::string>& bound)
{
    for (int n = 0; n < list.GetSize(); ++n) {
        p::IDispatch* element = nullptr;
        // A skipped element still uses up its position: if only elements 0 and 2 are objects,
        // their names end in !0 and !2, matching the controller's list.
        if (!list.GetDispatch(n, &element) || !element)
            continue;
        // The result is ignored so that one failed name does not keep the remaining elements from
        // being bound.
        BindName(broker, FormatBoundName(format, computer, n), element, bound);
        element->Release();
    }
}

HRESULT PublishRipConfig()
{
    if (!g_config.broker || !g_config.object)
        return p::S_OK;
    const std::string computer = p::computer_name();
    p::ComPtr<p::IDispatch> dispatch;
    HRESULT hr = g_config.object->QueryInterface(p::IID_IDispatch, dispatch.put_void());
    if (p::failed(hr))
        return hr;
    return BindName(g_config.broker.get(), FormatBoundName(kRipConfigName, computer), dispatch.get(),
                    g_config.object->m_boundNames);
}

HRESULT PublishControllerObjects()
{
    CRipControllerShell* controller = g_controller.object;
    if (!g_controller.broker || !controller)
        return p::S_OK;
    INsAccess* broker = g_controller.broker.get();
    const std::string computer = p::computer_name();
    p::ComPtr<p::IDispatch> dispatch;
    // If the controller's own name cannot be bound, its interpreters, markers and queues are still
    // tried.
    if (p::succeeded(controller->QueryInterface(p::IID_IDispatch, dispatch.put_void())))
        BindName(broker, FormatBoundName(kControllerName, computer), dispatch.get(), controller->m_boundNames);
    BindList(broker, controller->InterpreterList(), kInterpreterName, computer, controller->m_boundNames);
    BindList(broker, controller->MarkerList(), kMarkerName, computer, controller->m_boundNames);
    BindList(broker, controller->QueueList(), kQueueName, computer, controller->m_boundNames);
    return p::S_OK;
}

// Creation, class object, broker, names; a failed step leaves the later ones out.
template <class T>
void Register(Publication<T>& publication, bool resolveAccount, const char* host, const char* domain,
              const char* user, const char* password, HRESULT (*publish)())
{
    // Also true after a partly failed registration: if the broker was unreachable, calling again
    // changes nothing until the object has been revoked.
    if (publication.object)
        return;
    // Has to come first, because clients can call in as soon as the class object is registered.
    RegisterRipInterfaces();
    publication.object = new T;
    publication.object->AddRef();
    // The singleton is its own factory; going through IClassFactory fixes which of its base
    // interfaces supplies the IUnknown pointer.
    p::IUnknown* factory = static_cast<p::IClassFactory*>(publication.object);
    if (p::failed(p::co_register_class_object(T::kClassId, factory, p::CLSCTX_LOCAL_SERVER | p::CLSCTX_REMOTE_SERVER,
                                              p::REGCLS_MULTIPLEUSE, &publication.object->m_nCookie)))
        return;
    if (p::failed(ConnectBroker(resolveAccount, host, domain, user, password, &publication.broker)))
        return;
    publish();
}

template <class T>
void Revoke(Publication<T>& publication)
{
    if (publication.object) {
        // Names go first, so nobody can look up an object that is being withdrawn, and the list
        // belongs to the object, so this must precede Release.
        UnbindAllNames(publication.broker.get(), publication.object->m_boundNames);
        // A cookie of -1 means there is no class object registration to revoke.
        if (publication.object->m_nCookie != static_cast<uint32_t>(-1))
            p::co_revoke_class_object(publication.object->m_nCookie);
        // Gives up only the publication's reference; a client that still holds one keeps the
        // object alive.
        publication.object->Release();
        publication.object = nullptr;
    }
    publication.broker.reset();
}

}  // namespace

std::string FormatBoundName(const char* format, const std::string& computer, int position)
{
    char name[256];
    // Formats without %d simply leave the position unused. With kQueueName, computer PC1 and
    // position 1 the name ends in !@PC1!RipQueue!1. Results longer than 255 characters are cut.
    std::snprintf(name, sizeof name, format, computer.c_str(), position);
    return name;
}

bool RegisterRipConfig(const char* host, const char* domain, const char* user, const char* password)
{
    Register(g_config, true, host, domain, user, password, &PublishRipConfig);
    return true;
}

void RevokeRipConfig() { Revoke(g_config); }

bool RegisterRipControllerShell(const char* host, const char* domain, const char* user, const char* password)
{
    Register(g_controller, false, host, domain, user, password, &PublishControllerObjects);
    return true;
}

void RevokeRipControllerShell() { Revoke(g_controller); }

bool IsRipConfigRegistered() { return g_config.object != nullptr; }
bool IsRipControllerRegistered() { return g_controller.object != nullptr; }
CRipConfig* PublishedRipConfig() { return g_config.object; }
CRipControllerShell* PublishedController() { return g_controller.object; }

}  // namespace vq::shell::publication
