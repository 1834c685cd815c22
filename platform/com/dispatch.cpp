/*
 * Serves calls by name or DISPID from static interface descriptions instead of hand-written
 * dispatch code. Names resolve to DISPIDs through the description and its bases; an invoke then
 * finds the member, turns the caller's VARIANTs into the declared types, runs the member's thunk
 * and copies outputs back. Registered libraries and the type information made from them sit in one
 * process-wide, mutex-guarded store, so a library has to be registered before type information can
 * be loaded from it.
 */
#include "platform/com/dispatch.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace vq::platform {

namespace {

char16_t fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Compares without regard to ASCII case; other characters must match exactly. The length test runs
// before name[i] is read, and the final test rejects longer names: "Open" against "Opened" stops
// at i = 4, which is not 6.
bool same_name(const char* ascii, std::u16string_view name)
{
    size_t i = 0;
    for (; ascii[i]; ++i)
        if (i >= name.size() || fold(static_cast<char16_t>(static_cast<unsigned char>(ascii[i]))) != fold(name[i]))
            return false;
    return i == name.size();
}

bool is_retval(const ParamInfo& p)
{
    return p.flags & PARAMFLAG_FRETVAL;
}

// A retval also carries the out flag, so it is excluded here: callers pass a by-reference argument
// for an out parameter but none for a retval.
bool is_out_only(const ParamInfo& p)
{
    return (p.flags & PARAMFLAG_FOUT) && !(p.flags & PARAMFLAG_FIN) && !is_retval(p);
}

// The member with that DISPID callable as `flags` asks, in the interface or its bases.
const MethodInfo* find_member(const InterfaceInfo& info, DISPID id, uint16_t flags)
{
    for (const InterfaceInfo* i = &info; i; i = i->base)
        for (const MethodInfo& m : i->methods) {
            if (m.id != id)
                continue;
            // The flags may ask for several kinds at once: 0x3 accepts a method or a property get,
            // whichever comes first with this DISPID. Derived members are seen before those of the
            // base.
            if (flags & static_cast<uint16_t>(m.kind))
                return &m;
            // A put by reference has no kind of its own and is served by the plain put member.
            if (m.kind == MemberKind::Put && (flags & DISPATCH_PROPERTYPUTREF))
                return &m;
        }
    return nullptr;
}

// Where an out-parameter's value goes: the variable a by-reference argument points to.
HRESULT write_back(VARIANT& value, const VARIANT& target)
{
    // Masking drops the by-reference bit, so VT_BYREF | VT_I4 gives VT_I4. On every path `value`
    // is used up, so the caller must not clear it again.
    VARTYPE base = target.vt & VT_TYPEMASK;
    if (base == VT_VARIANT) {
        VariantClear(target.pvarVal);
        *target.pvarVal = value;
        // The bits now belong to the target; emptying the source keeps a string or interface from
        // being released twice.
        VariantInit(&value);
        return S_OK;
    }
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, &value, 0, base);
    VariantClear(&value);
    if (failed(hr))
        return hr;
    switch (base) {
    case VT_BSTR:
        // The old string in the caller's variable is freed before it is replaced, so that variable
        // must hold a valid BSTR or null on entry.
        SysFreeString(*static_cast<BSTR*>(target.byref));
        *static_cast<BSTR*>(target.byref) = converted.bstrVal;
        return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        IUnknown*& slot = *static_cast<IUnknown**>(target.byref);
        // The slot's previous reference is dropped and the converted one moves in without an extra
        // AddRef.
        if (slot)
            slot->Release();
        slot = converted.punkVal;
        return S_OK;
    }
    case VT_I2:
    case VT_BOOL:
        *static_cast<int16_t*>(target.byref) = converted.iVal;
        return S_OK;
    case VT_I4:
    case VT_ERROR:
        *static_cast<int32_t*>(target.byref) = converted.lVal;
        return S_OK;
    case VT_R4:
        *static_cast<float*>(target.byref) = converted.fltVal;
        return S_OK;
    case VT_R8:
    case VT_DATE:
        *static_cast<double*>(target.byref) = converted.dblVal;
        return S_OK;
    default:
        VariantClear(&converted);
        return DISP_E_TYPEMISMATCH;
    }
}

// The type information of one description; they live as long as the program.
class TypeInfo final : public ITypeInfo {
public:
    explicit TypeInfo(const InterfaceInfo& info) : info_(info) {}
    virtual ~TypeInfo() = default;

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (!interface_matches<ITypeInfo>(iid)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<ITypeInfo*>(this);
        return S_OK;
    }
    // The counts are constants because instances are shared and kept for good; holders may pair
    // AddRef and Release as usual without destroying anything.
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }

    const InterfaceInfo& GetInterfaceInfo() override { return info_; }
    HRESULT GetIDsOfNames(OLECHAR** names, uint32_t count, DISPID* ids) override
    {
        return dispatch_ids_of_names(info_, names, count, ids);
    }
    HRESULT Invoke(void* object, DISPID member, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* arg_error) override
    {
        return dispatch_invoke(info_, object, member, flags, params, result, exception, arg_error);
    }

private:
    const InterfaceInfo& info_;
};

// The lock guards both containers. `infos` is keyed by the description's address and holds one
// TypeInfo for each description asked for, which stays there when its library is unregistered.
struct Libraries {
    std::mutex lock;
    std::vector<const TypeLibrary*> registered;
    std::map<const InterfaceInfo*, TypeInfo*> infos;
};

Libraries& libraries()
{
    static Libraries* l = new Libraries;  // type information outlives every object
    return *l;
}

}  // namespace

void clear_excepinfo(EXCEPINFO* info)
{
    if (!info)
        return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    *info = EXCEPINFO{};
}

const MethodInfo* find_method(const InterfaceInfo& info, std::u16string_view name)
{
    for (const InterfaceInfo* i = &info; i; i = i->base)
        for (const MethodInfo& m : i->methods)
            if (same_name(m.name, name))
                return &m;
    return nullptr;
}

// Fills every id even when it fails. With a known member and count 3, ids become the member's
// DISPID, -1, -1 and the result is DISP_E_UNKNOWNNAME.
HRESULT dispatch_ids_of_names(const InterfaceInfo& info, OLECHAR** names, uint32_t count, DISPID* ids)
{
    if (!names || !ids)
        return E_INVALIDARG;
    if (count == 0)
        return S_OK;
    HRESULT hr = S_OK;
    const MethodInfo* m = names[0] ? find_method(info, std::u16string_view(names[0])) : nullptr;
    ids[0] = m ? m->id : DISPID_UNKNOWN;
    if (!m)
        hr = DISP_E_UNKNOWNNAME;
    for (uint32_t i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT dispatch_invoke(const InterfaceInfo& info, void* object, DISPID member, uint16_t flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error)
{
    if (!params || (params->cArgs && !params->rgvarg))
        return E_INVALIDARG;
    const MethodInfo* m = find_member(info, member, flags);
    if (!m)
        return DISP_E_MEMBERNOTFOUND;
    if (params->cNamedArgs) {
        // Only the value of a property put goes by name.
        if (m->kind != MemberKind::Put || params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_NONAMEDARGS;
    }
    // The retval comes back through `result`, so it is not counted: a member with an in, an out
    // and a retval parameter expects two arguments.
    uint32_t expected = 0;
    for (uint8_t i = 0; i < m->param_count; ++i)
        if (!is_retval(m->params[i]))
            ++expected;
    if (params->cArgs != expected)
        return DISP_E_BADPARAMCOUNT;

    VARIANT args[MethodInfo::kMaxParams];
    // Marks the values this call must clear. A VARIANT parameter is a plain copy of the caller's
    // bits and stays unowned, since clearing it would release what the caller still holds.
    bool owned[MethodInfo::kMaxParams] = {};
    const VARIANT* targets[MethodInfo::kMaxParams] = {};
    auto release = [&] {
        for (uint8_t i = 0; i < m->param_count; ++i)
            if (owned[i])
                VariantClear(&args[i]);
    };
    uint32_t position = 0;
    for (uint8_t i = 0; i < m->param_count; ++i) {
        const ParamInfo& p = m->params[i];
        VariantInit(&args[i]);
        if (is_retval(p)) {
            args[i].vt = p.vt;
            owned[i] = true;
            continue;
        }
        // With three arguments the first parameter reads rgvarg[2] and the last rgvarg[0].
        // `position` advances only for parameters the caller supplies, so a retval does not shift
        // the rest.
        const uint32_t index = params->cArgs - 1 - position++;  // arguments come last first
        const VARIANT& arg = params->rgvarg[index];
        HRESULT hr = S_OK;
        if (is_out_only(p)) {
            // An out argument must point to a variable of the declared type or to a VARIANT, which
            // can take any type.
            if (!(arg.vt & VT_BYREF) || !arg.byref ||
                ((arg.vt & VT_TYPEMASK) != p.vt && (arg.vt & VT_TYPEMASK) != VT_VARIANT))
                hr = DISP_E_TYPEMISMATCH;
            args[i].vt = p.vt;
            owned[i] = true;
            targets[i] = &arg;
        } else if (p.vt == VT_VARIANT) {
            // Passed as it stands (a by-reference VARIANT as the one it points to).
            args[i] = arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal ? *arg.pvarVal : arg;
        } else {
            hr = VariantChangeType(&args[i], &arg, 0, p.vt);
            owned[i] = succeeded(hr);
            // Conversion failures are reported as a type mismatch, except running out of memory,
            // which keeps its own code.
            if (failed(hr) && hr != E_OUTOFMEMORY)
                hr = DISP_E_TYPEMISMATCH;
        }
        if (failed(hr)) {
            // The reported index is the place in rgvarg, counted from the last argument, not the
            // parameter's number.
            if (arg_error)
                *arg_error = index;
            release();
            return hr;
        }
    }

    // Clears earlier error details so that those taken after a failure come from this call.
    set_error_info(std::nullopt);
    HRESULT hr = m->call(object, args);
    if (failed(hr)) {
        std::optional<ErrorInfo> error = take_error_info();
        if (exception) {
            *exception = EXCEPINFO{};
            // The caller gets DISP_E_EXCEPTION, so the method's own code survives only here.
            // Source and description fall back to the interface name and the code's text.
            exception->scode = hr;
            exception->bstrSource = bstr_from_ansi(error && !error->source.empty() ? error->source : info.name);
            exception->bstrDescription =
                bstr_from_ansi(error && !error->description.empty() ? error->description : hresult_text(hr));
        }
        release();
        return DISP_E_EXCEPTION;
    }
    for (uint8_t i = 0; i < m->param_count; ++i) {
        if (targets[i]) {
            // Ownership is given up first because write_back uses up the value even when it fails.
            // A failure does not stop the loop; the remaining outputs are still delivered and the
            // last error is returned.
            owned[i] = false;
            if (HRESULT w = write_back(args[i], *targets[i]); failed(w))
                hr = w;
        } else if (is_retval(m->params[i]) && result) {
            // Clearing releases what `result` held, so the caller must pass an initialised
            // VARIANT. When `result` is null the value stays owned and is released below.
            VariantClear(result);
            *result = args[i];
            owned[i] = false;
        }
    }
    release();
    return hr;
}

void register_type_library(const TypeLibrary& library)
{
    Libraries& l = libraries();
    std::lock_guard guard(l.lock);
    if (std::find(l.registered.begin(), l.registered.end(), &library) == l.registered.end())
        l.registered.push_back(&library);
}

// Registrations are not counted: one call removes the library however often it was registered.
void unregister_type_library(const TypeLibrary& library)
{
    Libraries& l = libraries();
    std::lock_guard guard(l.lock);
    std::erase(l.registered, &library);
}

bool type_library_registered(const GUID& libid)
{
    Libraries& l = libraries();
    std::lock_guard guard(l.lock);
    return std::any_of(l.registered.begin(), l.registered.end(),
                       [&](const TypeLibrary* t) { return t->libid == libid; });
}

HRESULT load_type_info(const TypeLibrary& library, const IID& iid, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    Libraries& l = libraries();
    std::lock_guard guard(l.lock);
    if (std::find(l.registered.begin(), l.registered.end(), &library) == l.registered.end())
        return TYPE_E_LIBNOTREGISTERED;
    for (const InterfaceInfo* described : library.interfaces) {
        if (described->iid != iid)
            continue;
        // The map entry starts as null, so the object is made on first request and reused
        // afterwards; the lock keeps two threads from both making one.
        TypeInfo*& type_info = l.infos[described];
        if (!type_info)
            type_info = new TypeInfo(*described);
        *info = type_info;
        return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
}

}  // namespace vq::platform
