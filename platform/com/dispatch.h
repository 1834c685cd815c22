// Automation: IDispatch, its call records, and a description of each interface from
// which calls by name are served.
//
// An interface that clients call by name has, beside its C++ class, an InterfaceInfo:
// its IID, name, base and dual flag, and per method the name, DISPID, vtable slot,
// parameter types with their in/out/retval flags and a thunk that calls the C++ method.
// A TypeLibrary groups such descriptions; it is registered at program start, and an
// object finds its interface's description there (DispatchImpl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace vq::platform {

using DISPID = int32_t;
using LCID = uint32_t;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
    VARIANT* rgvarg;  // the arguments, last first
    DISPID* rgdispidNamedArgs;
    uint32_t cArgs;
    uint32_t cNamedArgs;
};

struct EXCEPINFO {
    uint16_t wCode;
    uint16_t wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    uint32_t dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

// Frees the texts of an EXCEPINFO and zeroes it.
void clear_excepinfo(EXCEPINFO* info);

class ITypeInfo;

class IDispatch : public IUnknown {
public:
    static constexpr IID iid = IID_IDispatch;
    using Base = IUnknown;

    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& reserved, OLECHAR** names, uint32_t count, LCID locale, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, const IID& reserved, LCID locale, uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error) = 0;

protected:
    ~IDispatch() = default;
};

// Parameter flags.
inline constexpr uint8_t PARAMFLAG_FIN = 0x1;
inline constexpr uint8_t PARAMFLAG_FOUT = 0x2;
inline constexpr uint8_t PARAMFLAG_FRETVAL = 0x8;

struct ParamInfo {
    VARTYPE vt;
    uint8_t flags = PARAMFLAG_FIN;
};

// What a member is called as.
enum class MemberKind : uint16_t { Method = DISPATCH_METHOD, Get = DISPATCH_PROPERTYGET, Put = DISPATCH_PROPERTYPUT };

// Calls the method on `object` (the interface pointer): `args` holds one VARIANT per
// parameter in declaration order, inputs already of their declared type; outputs are
// written back there.
using DispatchThunk = HRESULT (*)(void* object, VARIANT* args);

struct MethodInfo {
    static constexpr size_t kMaxParams = 8;

    const char* name;
    DISPID id;
    uint16_t slot;
    MemberKind kind;
    ParamInfo params[kMaxParams];
    uint8_t param_count;
    DispatchThunk call;
};

struct InterfaceInfo {
    IID iid;
    const char* name;
    const InterfaceInfo* base;  // null when the base is IUnknown or IDispatch
    bool dual;
    std::vector<MethodInfo> methods;
};

// The description of I; each interface called by name specialises it.
template <class I>
const InterfaceInfo& interface_info();

namespace dispatch_detail {

template <class F>
struct Signature;
template <class I, class... A>
struct Signature<HRESULT (I::*)(A...)> {
    using Interface = I;
    using Args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
};

// One argument of a call: read from its VARIANT before, written back after.
template <class T>
struct Slot;

template <class T>
struct InSlot {
    T value;
    T get() { return value; }
    void store(VARIANT&) {}
};

template <>
struct Slot<int16_t> : InSlot<int16_t> {
    explicit Slot(const VARIANT& v) : InSlot<int16_t>{v.iVal} {}
};
template <>
struct Slot<int32_t> : InSlot<int32_t> {
    explicit Slot(const VARIANT& v) : InSlot<int32_t>{v.lVal} {}
};
template <>
struct Slot<float> : InSlot<float> {
    explicit Slot(const VARIANT& v) : InSlot<float>{v.fltVal} {}
};
template <>
struct Slot<double> : InSlot<double> {
    explicit Slot(const VARIANT& v) : InSlot<double>{v.dblVal} {}
};
template <>
struct Slot<BSTR> : InSlot<BSTR> {
    explicit Slot(const VARIANT& v) : InSlot<BSTR>{v.vt == VT_BSTR ? v.bstrVal : nullptr} {}
};
template <>
struct Slot<IUnknown*> : InSlot<IUnknown*> {
    explicit Slot(const VARIANT& v) : InSlot<IUnknown*>{v.punkVal} {}
};
template <>
struct Slot<IDispatch*> : InSlot<IDispatch*> {
    explicit Slot(const VARIANT& v) : InSlot<IDispatch*>{v.pdispVal} {}
};
template <>
struct Slot<const VARIANT&> {
    explicit Slot(const VARIANT& v) : value(v) {}
    const VARIANT& get() { return value; }
    void store(VARIANT&) {}
    const VARIANT& value;
};

// Out-parameters: a local the method writes, moved into the VARIANT afterwards (its
// type was set to the declared one before the call).
template <class T>
struct Slot<T*> {
    explicit Slot(const VARIANT&) {}
    T* get() { return &value; }
    void store(VARIANT& v)
    {
        if constexpr (std::is_same_v<T, VARIANT>) {
            v = value;
        } else if constexpr (std::is_same_v<T, int16_t>) {
            v.iVal = value;
        } else if constexpr (std::is_same_v<T, int32_t>) {
            v.lVal = value;
        } else if constexpr (std::is_same_v<T, float>) {
            v.fltVal = value;
        } else if constexpr (std::is_same_v<T, double>) {
            v.dblVal = value;
        } else if constexpr (std::is_same_v<T, BSTR>) {
            v.bstrVal = value;
        } else if constexpr (std::is_same_v<T, IUnknown*>) {
            v.punkVal = value;
        } else {
            static_assert(std::is_same_v<T, IDispatch*>, "a parameter type that automation does not carry");
            v.pdispVal = value;
        }
    }
    T value{};
};

// Unsigned counts travel as VT_I4 and VT_UI1, identifiers as their text, interfaces as
// VT_UNKNOWN.
template <>
struct Slot<uint32_t> : InSlot<uint32_t> {
    explicit Slot(const VARIANT& v) : InSlot<uint32_t>{static_cast<uint32_t>(v.lVal)} {}
};
template <>
struct Slot<uint8_t> : InSlot<uint8_t> {
    explicit Slot(const VARIANT& v) : InSlot<uint8_t>{v.bVal} {}
};
template <>
struct Slot<const IID&> {
    explicit Slot(const VARIANT& v)
    {
        if (v.vt == VT_BSTR)
            value = guid_from_string(wide_to_ansi(bstr_view(v.bstrVal))).value_or(IID{});
    }
    const IID& get() { return value; }
    void store(VARIANT&) {}
    IID value{};
};
template <>
struct Slot<const OLECHAR*> {
    explicit Slot(const VARIANT& v) : value(v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : u"") {}
    const OLECHAR* get() { return value; }
    void store(VARIANT&) {}
    const OLECHAR* value;
};

// An interface argument: the interface asked of what arrived (null when it has none).
template <class I>
struct InterfaceSlot {
    explicit InterfaceSlot(const VARIANT& v)
    {
        if ((v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) && v.punkVal)
            v.punkVal->QueryInterface(I::iid, value.put_void());
    }
    I* get() { return value.get(); }
    void store(VARIANT&) {}
    ComPtr<I> value;
};
// An interface out-parameter: the reference the method returns, handed to the VARIANT.
template <class P>
struct InterfaceOutSlot {
    explicit InterfaceOutSlot(const VARIANT&) {}
    P* get() { return &value; }
    void store(VARIANT& v)
    {
        v.vt = VT_UNKNOWN;
        v.punkVal = static_cast<IUnknown*>(value);
        value = nullptr;
    }
    ~InterfaceOutSlot()
    {
        if (value)
            static_cast<IUnknown*>(value)->Release();
    }
    P value = nullptr;
};
template <>
struct Slot<void**> {
    explicit Slot(const VARIANT&) {}
    void** get() { return &value; }
    void store(VARIANT& v)
    {
        v.vt = VT_UNKNOWN;
        v.punkVal = static_cast<IUnknown*>(value);
        value = nullptr;
    }
    ~Slot()
    {
        if (value)
            static_cast<IUnknown*>(value)->Release();
    }
    void* value = nullptr;
};
template <>
struct Slot<uint8_t*> {
    explicit Slot(const VARIANT&) {}
    uint8_t* get() { return &value; }
    void store(VARIANT& v)
    {
        v.vt = VT_UI1;
        v.bVal = value;
    }
    uint8_t value = 0;
};
template <>
struct Slot<uint32_t*> {
    explicit Slot(const VARIANT&) {}
    uint32_t* get() { return &value; }
    void store(VARIANT& v)
    {
        v.vt = VT_I4;
        v.lVal = static_cast<int32_t>(value);
    }
    uint32_t value = 0;
};

template <auto Fn, class I, size_t... N, class... A>
HRESULT call(I* object, VARIANT* args, std::index_sequence<N...>, std::tuple<A...>*)
{
    std::tuple<Slot<A>...> held{Slot<A>(args[N])...};
    HRESULT hr = (object->*Fn)(std::get<N>(held).get()...);
    if (succeeded(hr))
        (std::get<N>(held).store(args[N]), ...);
    return hr;
}

template <auto Fn>
HRESULT thunk(void* object, VARIANT* args)
{
    using S = Signature<decltype(Fn)>;
    using I = typename S::Interface;
    return call<Fn>(static_cast<I*>(object), args, std::make_index_sequence<S::arity>{},
                    static_cast<typename S::Args*>(nullptr));
}

}  // namespace dispatch_detail

// A method's row: its C++ method, name, DISPID, slot and parameter types.
template <auto Fn>
MethodInfo method(const char* name, DISPID id, uint16_t slot, std::initializer_list<ParamInfo> params,
                  MemberKind kind = MemberKind::Method)
{
    if (params.size() != dispatch_detail::Signature<decltype(Fn)>::arity || params.size() > MethodInfo::kMaxParams)
        throw std::logic_error(std::string("the parameters of ") + name + " do not match its method");
    MethodInfo info{name, id, slot, kind, {}, static_cast<uint8_t>(params.size()), &dispatch_detail::thunk<Fn>};
    size_t i = 0;
    for (const ParamInfo& p : params)
        info.params[i++] = p;
    return info;
}

inline constexpr ParamInfo in(VARTYPE vt)
{
    return {vt, PARAMFLAG_FIN};
}
inline constexpr ParamInfo out(VARTYPE vt)
{
    return {vt, PARAMFLAG_FOUT};
}
inline constexpr ParamInfo retval(VARTYPE vt)
{
    return {vt, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL};
}

// The member named `name` (any case) in the interface or its bases; null when none.
const MethodInfo* find_method(const InterfaceInfo& info, std::u16string_view name);

// GetIDsOfNames over a description: names[0] is the member; parameter names are not
// known (DISPID_UNKNOWN and DISP_E_UNKNOWNNAME).
HRESULT dispatch_ids_of_names(const InterfaceInfo& info, OLECHAR** names, uint32_t count, DISPID* ids);
// Invoke over a description on `object`, the interface pointer the thunks expect.
HRESULT dispatch_invoke(const InterfaceInfo& info, void* object, DISPID member, uint16_t flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error);

// {00020401-0000-0000-C000-000000000046}
class ITypeInfo : public IUnknown {
public:
    static constexpr IID iid = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    using Base = IUnknown;

    virtual const InterfaceInfo& GetInterfaceInfo() = 0;
    virtual HRESULT GetIDsOfNames(OLECHAR** names, uint32_t count, DISPID* ids) = 0;
    virtual HRESULT Invoke(void* object, DISPID member, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, uint32_t* arg_error) = 0;

protected:
    ~ITypeInfo() = default;
};

struct TypeLibrary {
    GUID libid;
    const char* name;
    uint16_t major;
    uint16_t minor;
    std::vector<const InterfaceInfo*> interfaces;
};

void register_type_library(const TypeLibrary& library);
void unregister_type_library(const TypeLibrary& library);
bool type_library_registered(const GUID& libid);

// The type information of an interface of a library: TYPE_E_LIBNOTREGISTERED while the
// library is not registered, TYPE_E_ELEMENTNOTFOUND when it does not describe the IID.
HRESULT load_type_info(const TypeLibrary& library, const IID& iid, ITypeInfo** info);

// Registers a library for as long as it lives: a static object of the program.
class TypeLibraryRegistration {
public:
    explicit TypeLibraryRegistration(const TypeLibrary& library) : library_(library)
    {
        register_type_library(library_);
    }
    TypeLibraryRegistration(const TypeLibraryRegistration&) = delete;
    TypeLibraryRegistration& operator=(const TypeLibraryRegistration&) = delete;
    ~TypeLibraryRegistration() { unregister_type_library(library_); }

private:
    const TypeLibrary& library_;
};

// What IDispatch answers when the object's library is not registered: E_NOTIMPL from
// all four operations, or a count of 1 and the loader's error from the other three.
enum class WithoutLibrary { NotImplemented, LoaderError };

// IDispatch for interface I (a dual interface) from its description in library Lib,
// loaded when the object is made.
template <class I, const TypeLibrary& Lib, WithoutLibrary Missing = WithoutLibrary::NotImplemented>
class DispatchImpl : public I {
public:
    HRESULT GetTypeInfoCount(uint32_t* count) override
    {
        if (!count)
            return E_POINTER;
        if (!type_info_ && Missing == WithoutLibrary::NotImplemented)
            return E_NOTIMPL;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        if (!type_info_)
            return missing();
        if (index != 0)
            return DISP_E_BADINDEX;
        *info = type_info_.get();
        (*info)->AddRef();
        return S_OK;
    }
    HRESULT GetIDsOfNames(const IID&, OLECHAR** names, uint32_t count, LCID, DISPID* ids) override
    {
        if (!type_info_)
            return missing();
        return type_info_->GetIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID member, const IID&, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* arg_error) override
    {
        if (!type_info_)
            return missing();
        return type_info_->Invoke(static_cast<I*>(this), member, flags, params, result, exception, arg_error);
    }

protected:
    DispatchImpl() { load_error_ = load_type_info(Lib, iid_of<I>, type_info_.put()); }
    ~DispatchImpl() = default;

private:
    HRESULT missing() const { return Missing == WithoutLibrary::NotImplemented ? E_NOTIMPL : load_error_; }

    ComPtr<ITypeInfo> type_info_;
    HRESULT load_error_ = S_OK;
};

}  // namespace vq::platform
