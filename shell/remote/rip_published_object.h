// What every published object of RipInputLib does alike: its main dual interface (which
// answers IObjectState and IDispatch too) over its property table, IRemoteObject with its
// class name and id, and, for the singletons, being its own class factory.
#pragma once

#include "platform/com/classes.h"
#include "platform/com/dispatch.h"
#include "platform/com/remote_object.h"
#include "platform/com/unknown.h"
#include "shell/remote/object_state.h"
#include "shell/remote/rip_interfaces.h"

namespace vq::shell {

// Self names kClassName and kClassId; Extra are further faces (IClassFactory).
template <class Self, class Main, class... Extra>
class CRipPublishedObject
    : public platform::ObjectBase<Self, platform::DispatchImpl<Main, RipInputLib>, platform::IRemoteObject, Extra...> {
public:
    HRESULT GetPropertyNames(VARIANT* pNames) override { return m_state.GetPropertyNames(pNames); }
    HRESULT GetProperties(const VARIANT& aNames, VARIANT* pValues) override
    {
        return m_state.GetProperties(aNames, pValues);
    }
    HRESULT Advise(platform::IUnknown* pSink, const VARIANT& aNames, int32_t nAdviseFlags,
                   int32_t* pnAdviseToken) override
    {
        return m_state.Advise(pSink, aNames, nAdviseFlags, pnAdviseToken);
    }
    HRESULT Unadvise(int32_t nAdviseToken) override { return m_state.Unadvise(nAdviseToken); }

    HRESULT GetClassName(BSTR* pszName) override { return platform::remote_class_name(Self::kClassName, pszName); }
    HRESULT GetClassID(BSTR* pszCLSID) override { return platform::remote_class_id(Self::kClassId, pszCLSID); }

    CObjectStateTable& State() { return m_state; }

protected:
    CObjectStateTable m_state;
};

// CreateInstance of a singleton that is its own class factory: every client gets `self`.
inline HRESULT SingletonCreateInstance(platform::IUnknown* self, platform::IUnknown* outer, const IID& iid,
                                       void** object)
{
    if (outer)
        return platform::CLASS_E_NOAGGREGATION;
    if (!object)
        return platform::E_POINTER;
    return self->QueryInterface(iid, object);
}

}  // namespace vq::shell
