/*
 * Registers a multiple-use factory for each of three broker classes, in a fixed order that stops
 * at the first failure, and keeps the cookies by which revoke withdraws them.
 */
#include "jobrelay/class_objects.h"

#include "jobrelay/naming_registry.h"
#include "jobrelay/ns_access.h"
#include "jobrelay/object_state_sink.h"
#include "platform/com/classes.h"

namespace vq::jobrelay {

using namespace vq::platform;

namespace {

template <class T>
HRESULT register_factory(const CLSID& clsid, std::vector<uint32_t>& cookies)
{
    auto factory = make_com<ClassFactory<T>>();
    uint32_t cookie = 0;
    HRESULT hr = co_register_class_object(clsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    // Only a successful registration leaves a cookie, so revoke touches nothing that was not
    // registered.
    if (succeeded(hr))
        cookies.push_back(cookie);
    return hr;
}

}  // namespace

HRESULT ClassObjects::register_all()
{
    HRESULT hr = register_factory<CNamingRegistry>(CLSID_CNamingRegistry, cookies_);
    if (succeeded(hr))
        hr = register_factory<CNsAccess>(CLSID_CNsAccess, cookies_);
    if (succeeded(hr))
        hr = register_factory<CObjectStateSink>(CLSID_CObjectStateSink, cookies_);
    return hr;
}

void ClassObjects::revoke()
{
    for (uint32_t cookie : cookies_)
        co_revoke_class_object(cookie);
    // Emptied so that a second revoke, such as the destructor's after an explicit call, does
    // nothing.
    cookies_.clear();
}

}  // namespace vq::jobrelay
