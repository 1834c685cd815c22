// CNamingRegistry ("Jobrelay.NamingRegistry.1"): the registry as a COM object, bound in
// the registry itself as its own entry.
#pragma once

#include "jobrelay/jobrelay_lib.h"
#include "jobrelay/registry.h"
#include "platform/com/dispatch.h"
#include "platform/com/remote_object.h"

namespace vq::jobrelay {

class CNamingRegistry final
    : public platform::ObjectBase<CNamingRegistry, platform::DispatchImpl<INamingRegistry, JOBRELAYLib>,
                                  platform::IRemoteObject> {
public:
    CNamingRegistry() : registry_(Registry::instance()) {}
    explicit CNamingRegistry(Registry& registry) : registry_(registry) {}

    HRESULT GetRemoteClassName(BSTR szAlias, BSTR* pszClassName) override;
    // The bound names in binding order: VT_ARRAY | VT_VARIANT of VT_BSTR, lower bound 0.
    HRESULT ListBoundObjects(VARIANT* pNames) override;

    HRESULT GetClassName(BSTR* pszName) override;
    HRESULT GetClassID(BSTR* pszCLSID) override;

private:
    Registry& registry_;
};

}  // namespace vq::jobrelay
