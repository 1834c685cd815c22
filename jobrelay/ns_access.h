// CNsAccess ("Jobrelay.NsAccess.1"): the naming service as publishers see it. The shell
// publishes its objects with Rebind and withdraws them with Unbind.
#pragma once

#include "jobrelay/jobrelay_lib.h"
#include "jobrelay/registry.h"
#include "platform/com/dispatch.h"

namespace vq::jobrelay {

class CNsAccess final : public platform::ObjectBase<CNsAccess, platform::DispatchImpl<INsAccess, JOBRELAYLib>> {
public:
    CNsAccess() : registry_(Registry::instance()) {}
    explicit CNsAccess(Registry& registry) : registry_(registry) {}

    // The name tree is not offered: E_NOTIMPL.
    HRESULT RootNode(IUnknown** ppRoot) override;
    HRESULT FindNode(BSTR szPath, IUnknown** ppNode) override;
    HRESULT FindObject(BSTR szPath, IUnknown** ppObject) override;
    // S_FALSE when bound, STG_E_FILEALREADYEXISTS when the name is taken.
    HRESULT Bind(BSTR szAlias, IUnknown* pObject, IUnknown** pNode) override;
    // S_OK when bound (the IDispatch query's result).
    HRESULT Rebind(BSTR szAlias, IUnknown* pObject, IUnknown** pNode) override;
    HRESULT Unbind(BSTR szAlias) override;

private:
    Registry& registry_;
};

}  // namespace vq::jobrelay
