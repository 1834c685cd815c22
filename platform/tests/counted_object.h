// A test object that only counts its references, to see every one a caller takes and
// gives back; it answers no interface query. Shared by the tests of the COM layer and of
// the shell's variant arrays.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/com.h"

namespace vq::platform::test {

// An IDispatch that answers no call.
template <class Interface, bool = std::is_base_of_v<IDispatch, Interface>>
class Uncallable : public Interface {};

template <class Interface>
class Uncallable<Interface, true> : public Interface {
public:
    HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override
    {
        return E_NOTIMPL;
    }
};

template <class Interface>
class CountedObject : public Uncallable<Interface> {
public:
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    std::atomic<uint32_t> refs{1};
};

}  // namespace vq::platform::test
