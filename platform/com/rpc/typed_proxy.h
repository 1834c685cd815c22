// Typed proxies: what QueryInterface on a proxy answers for an interface of its own (not
// IUnknown or IDispatch), so that a caller in another process uses the interface's C++
// methods as if the object were here.
//
// The owner of an interface writes its face once: a class deriving from ProxyFace<I> whose
// overrides each hand their arguments to forward<&I::Method>. forward marshals them by the
// method's row in interface_info<I>() (the same description the stub serves the call by),
// so no face carries marshalling of its own:
//
//   class ItemsProxy final : public rpc::ProxyFace<IItems> {
//   public:
//       using ProxyFace::ProxyFace;
//       HRESULT Count(int32_t* n) override { return forward<&IItems::Count>(n); }
//   };
//   rpc::register_proxy_face<ItemsProxy>();   // at program start, in every process
//
// A face belongs to its proxy: it counts on the proxy, answers I with itself and passes
// every other query to the proxy, so identity through IUnknown holds.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/dispatch.h"
#include "platform/com/rpc/com_rpc.h"

namespace vq::platform::rpc {

// What a proxy keeps of a face it made: ends with the proxy.
class ProxyFaceBase {
public:
    virtual ~ProxyFaceBase() = default;
    // The interface pointer the face answers with.
    virtual IUnknown* face() = 0;
};

// Makes a face of the proxy `proxy` (not counted: the face lives inside it).
using ProxyFaceFactory = ProxyFaceBase* (*)(IDispatch* proxy);

// Proxies answer `info.iid` with faces made by `factory`; the interface is registered for
// remoting too (register_remote_interface), so that this process serves it as well.
void register_proxy_face(const InterfaceInfo& info, ProxyFaceFactory factory);
ProxyFaceFactory find_proxy_face(const IID& iid);

// Calls `method` of interface `iid` on the remote object behind `proxy`. `args` holds
// one VARIANT per parameter: inputs are only read; outputs must be VT_EMPTY and receive
// the reply's values (the caller's to clear), staying empty when the call fails.
HRESULT call_method(IUnknown* proxy, const IID& iid, const MethodInfo& method, VARIANT* args);

// The row of the method whose thunk is `thunk`, in `info` or its bases; null when none.
const MethodInfo* method_by_thunk(const InterfaceInfo& info, DispatchThunk thunk);

namespace proxy_detail {

// How a C++ parameter travels: inputs are lent to the call (no copy, nothing freed after),
// outputs are filled from the reply.
template <class T>
struct Param;

template <class T, VARTYPE VT, T VARIANT::*Field>
struct InParam {
    static constexpr bool out = false;
    static bool put(VARIANT& v, T value)
    {
        v.vt = VT;
        v.*Field = value;
        return true;
    }
    static HRESULT take(VARIANT&, T, bool) { return S_OK; }
};

template <>
struct Param<int16_t> : InParam<int16_t, VT_I2, &VARIANT::iVal> {};
template <>
struct Param<int32_t> : InParam<int32_t, VT_I4, &VARIANT::lVal> {};
template <>
struct Param<float> : InParam<float, VT_R4, &VARIANT::fltVal> {};
template <>
struct Param<double> : InParam<double, VT_R8, &VARIANT::dblVal> {};
template <>
struct Param<BSTR> : InParam<BSTR, VT_BSTR, &VARIANT::bstrVal> {};
template <>
struct Param<IUnknown*> : InParam<IUnknown*, VT_UNKNOWN, &VARIANT::punkVal> {};
template <>
struct Param<IDispatch*> : InParam<IDispatch*, VT_DISPATCH, &VARIANT::pdispVal> {};
template <>
struct Param<const VARIANT&> {
    static constexpr bool out = false;
    static bool put(VARIANT& v, const VARIANT& value)
    {
        v = value;  // lent as it stands
        return true;
    }
    static HRESULT take(VARIANT&, const VARIANT&, bool) { return S_OK; }
};

// Moves a reply's output into *out; the failure of a value of the wrong type.
HRESULT take_output(VARIANT& v, int16_t* out);
HRESULT take_output(VARIANT& v, int32_t* out);
HRESULT take_output(VARIANT& v, float* out);
HRESULT take_output(VARIANT& v, double* out);
HRESULT take_output(VARIANT& v, BSTR* out);
HRESULT take_output(VARIANT& v, IUnknown** out);
HRESULT take_output(VARIANT& v, IDispatch** out);
HRESULT take_output(VARIANT& v, VARIANT* out);

// Out-parameters: empty before the call; on failure the caller's variable is left empty
// (zero, null, VT_EMPTY) as an [out] must be.
template <class T>
struct Param<T*> {
    static constexpr bool out = true;
    static bool put(VARIANT& v, T* target)
    {
        VariantInit(&v);
        return target != nullptr;
    }
    static HRESULT take(VARIANT& v, T* target, bool succeeded_call)
    {
        HRESULT hr = S_OK;
        if (succeeded_call)
            hr = take_output(v, target);
        if (!succeeded_call || failed(hr)) {
            if constexpr (std::is_same_v<T, VARIANT>)
                VariantInit(target);
            else
                *target = T{};
        }
        VariantClear(&v);
        return hr;
    }
};

template <class... P, size_t... N, class... A>
HRESULT forward_call(IDispatch* proxy, const IID& iid, const MethodInfo* method, std::tuple<P...>*,
                     std::index_sequence<N...>, A&&... args)
{
    if (!method)
        return E_NOTIMPL;
    // The description must say of each parameter what its C++ type says.
    if (method->param_count != sizeof...(P) ||
        !((((method->params[N].flags & PARAMFLAG_FOUT) != 0) == Param<P>::out) && ...))
        return E_UNEXPECTED;
    VARIANT v[sizeof...(P) + 1];
    if (!(Param<P>::put(v[N], args) && ...)) {
        // A null out-pointer: nothing has gone out.
        ((Param<P>::out ? VariantInit(&v[N]) : void()), ...);
        return E_POINTER;
    }
    HRESULT hr = call_method(proxy, iid, *method, v);
    HRESULT taken = S_OK;
    (
        [&] {
            HRESULT one = Param<P>::take(v[N], args, succeeded(hr));
            if (succeeded(taken))
                taken = one;
        }(),
        ...);
    // A success code other than S_OK (S_FALSE) is the callee's answer, kept as it came.
    return failed(hr) || failed(taken) ? (failed(hr) ? hr : taken) : hr;
}

template <class I, bool = std::is_base_of_v<IDispatch, I>>
class FaceRoot : public I {
protected:
    explicit FaceRoot(IDispatch* proxy) : proxy_(proxy) {}
    ~FaceRoot() = default;
    IDispatch* proxy_;
};

// A dual interface's face calls by name through the proxy, so the owner's IDispatch serves.
template <class I>
class FaceRoot<I, true> : public I {
public:
    HRESULT GetTypeInfoCount(uint32_t* count) override { return proxy_->GetTypeInfoCount(count); }
    HRESULT GetTypeInfo(uint32_t index, LCID locale, ITypeInfo** info) override
    {
        return proxy_->GetTypeInfo(index, locale, info);
    }
    HRESULT GetIDsOfNames(const IID& reserved, OLECHAR** names, uint32_t count, LCID locale, DISPID* ids) override
    {
        return proxy_->GetIDsOfNames(reserved, names, count, locale, ids);
    }
    HRESULT Invoke(DISPID member, const IID& reserved, LCID locale, uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error) override
    {
        return proxy_->Invoke(member, reserved, locale, flags, params, result, exception, arg_error);
    }

protected:
    explicit FaceRoot(IDispatch* proxy) : proxy_(proxy) {}
    ~FaceRoot() = default;
    IDispatch* proxy_;
};

}  // namespace proxy_detail

// The base of a typed proxy for interface I (see the top of this file).
template <class I>
class ProxyFace : public proxy_detail::FaceRoot<I>, public ProxyFaceBase {
public:
    using Interface = I;

    explicit ProxyFace(IDispatch* proxy) : proxy_detail::FaceRoot<I>(proxy) {}
    ProxyFace(const ProxyFace&) = delete;
    ProxyFace& operator=(const ProxyFace&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid != I::iid)
            return this->proxy_->QueryInterface(iid, object);
        *object = static_cast<I*>(this);
        this->proxy_->AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return this->proxy_->AddRef(); }
    uint32_t Release() override { return this->proxy_->Release(); }
    IUnknown* face() override { return static_cast<I*>(this); }

protected:
    // Calls method Fn (of I or a base of it) on the remote object with these arguments.
    template <auto Fn, class... A>
    HRESULT forward(A&&... args)
    {
        using S = dispatch_detail::Signature<decltype(Fn)>;
        static_assert(std::is_base_of_v<typename S::Interface, I>, "a method of another interface");
        static_assert(sizeof...(A) == S::arity, "the method takes another number of arguments");
        static const MethodInfo* const method = method_by_thunk(interface_info<I>(), &dispatch_detail::thunk<Fn>);
        return proxy_detail::forward_call(this->proxy_, I::iid, method, static_cast<typename S::Args*>(nullptr),
                                          std::make_index_sequence<S::arity>{}, std::forward<A>(args)...);
    }
};

// Registers Face (a ProxyFace<I>) for I's IID: a static step of every program that calls I
// in another process or serves it to one.
template <class Face>
void register_proxy_face()
{
    register_proxy_face(interface_info<typename Face::Interface>(),
                        [](IDispatch* proxy) -> ProxyFaceBase* { return new Face(proxy); });
}

}  // namespace vq::platform::rpc
