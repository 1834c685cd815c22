// Stubs: an incoming call served on one of our objects, by slot through the interface's
// description, or by name through its IDispatch.
#include <cstdlib>
#include <unistd.h>

#include "platform/com/classes.h"
#include "platform/com/rpc/access_list.h"
#include "platform/com/rpc/runtime.h"

namespace vq::platform::rpc {
namespace detail {
namespace {

// Serves the calls that peers make on this process's objects. For each message, serve works out
// who is calling and for whom, checks a remote caller's rights to the class, and then creates an
// object, queries an interface, or calls a method by slot or through IDispatch. The helpers return
// an HRESULT and fill the reply, which serve turns into an error reply on failure. The caller's
// identity is kept per thread while the call runs, so the called object can ask for it.
thread_local const CallContext* t_context = nullptr;

// Puts back the earlier context instead of null, so that a call served inside another on the same
// thread leaves the outer one's context intact.
struct ContextScope {
    explicit ContextScope(const CallContext* c) : previous(std::exchange(t_context, c)) {}
    ~ContextScope() { t_context = previous; }
    const CallContext* previous;
};

// Searches the interface itself before its bases, so the most derived description of a slot wins.
// Null when no level has it.
const MethodInfo* method_at(const InterfaceInfo* info, uint16_t slot)
{
    for (; info; info = info->base)
        for (const MethodInfo& m : info->methods)
            if (m.slot == slot)
                return &m;
    return nullptr;
}

// Despite the name it reads class ids as well: both arrive as text. Empty when the text is no
// GUID.
std::optional<IID> iid_argument(const RemoteCallMessage& call, int index)
{
    return guid_from_string(call.argument_as_string(index));
}

// Calls a method by its slot number: the interface description supplies the parameter types and
// the function that makes the call. The arguments are brought to those types first, because the
// method receives them without further conversion here.
HRESULT serve_slot(IUnknown* object, RemoteCallMessage& call, RemoteCallMessage& reply)
{
    auto iid = guid_from_string(call.class_name());
    if (!iid)
        return E_INVALIDARG;
    void* face = nullptr;
    HRESULT hr = object->QueryInterface(*iid, &face);
    if (failed(hr))
        return hr;
    // Takes over the reference QueryInterface returned, so the early returns below release it. The
    // call itself goes through face, the pointer for the requested interface, not through object.
    ComPtr<IUnknown> hold = ComPtr<IUnknown>::attach(static_cast<IUnknown*>(face));
    const InterfaceInfo* info = find_remote_interface(*iid);
    const MethodInfo* method = info ? method_at(info, static_cast<uint16_t>(call.slot())) : nullptr;
    if (!method)
        return RPC_E_INVALIDMETHOD;
    // The counts must match exactly, since the loops below index the sent arguments by the
    // method's own parameters.
    if (call.argument_count() != method->param_count)
        return DISP_E_BADPARAMCOUNT;
    VARIANT args[MethodInfo::kMaxParams];
    // All slots are initialized up front because the final clearing also visits those a failed
    // conversion never reached.
    for (auto& a : args)
        VariantInit(&a);
    for (int i = 0; i < method->param_count && succeeded(hr); ++i) {
        const ParamInfo& p = method->params[i];
        VARIANT& sent = call.argument(i);
        if (p.flags & PARAMFLAG_FOUT) {
            // An output starts with its declared type and no value; whatever the peer sent in that
            // place is ignored.
            args[i].vt = p.vt == VT_VARIANT ? VT_EMPTY : p.vt;
        } else if (p.vt == VT_VARIANT || sent.vt == p.vt) {
            // Taken over: the call is dropped after it is served.
            args[i] = sent;
            // Emptied so that the message does not free the value a second time.
            VariantInit(&sent);
        } else {
            // For example, a VT_I4 of 7 sent for a VT_R8 parameter becomes 7.0. Every conversion
            // failure is reported as a type mismatch and ends the loop before the method is
            // called.
            hr = VariantChangeType(&args[i], &sent, 0, p.vt);
            if (failed(hr))
                hr = DISP_E_TYPEMISMATCH;
        }
    }
    if (succeeded(hr))
        hr = method->call(face, args);
    if (succeeded(hr)) {
        // Outputs go back in place; inputs as empty.
        VARIANT empty;
        VariantInit(&empty);
        // Empty inputs keep the positions: for one input followed by one output, the output is
        // still argument 1 of the reply, where the calling proxy looks for it.
        for (int i = 0; i < method->param_count; ++i)
            reply.give_argument((method->params[i].flags & PARAMFLAG_FOUT) ? args[i] : empty);
    }
    for (int i = 0; i < method->param_count; ++i)
        VariantClear(&args[i]);
    return hr;
}

// Handles both name lookup and invocation, told apart by the method name.
HRESULT serve_invoke(IUnknown* object, RemoteCallMessage& call, RemoteCallMessage& reply)
{
    ComPtr<IDispatch> dispatch;
    HRESULT hr = object->QueryInterface(IID_IDispatch, dispatch.put_void());
    if (failed(hr))
        return hr;
    if (call.method_name() == "~GetIDsOfNames") {
        int count = call.argument_count();
        if (count == 0)
            return E_INVALIDARG;
        std::vector<std::u16string> names;
        std::vector<OLECHAR*> pointers;
        for (int i = 0; i < count; ++i)
            names.push_back(ansi_to_wide(call.argument_as_string(i)));
        // Taken only once names is complete: while it grows its strings may move, and earlier
        // pointers would dangle.
        for (auto& n : names)
            pointers.push_back(n.data());
        std::vector<DISPID> ids(static_cast<size_t>(count), DISPID_UNKNOWN);
        hr = dispatch->GetIDsOfNames(IID{}, pointers.data(), static_cast<uint32_t>(count), 0, ids.data());
        VARIANT v;
        v.vt = VT_I4;
        for (DISPID id : ids) {
            v.lVal = id;
            reply.add_argument(v);
        }
        return hr;
    }
    // The message carries the member id, the invoke flags, and then the call's own arguments,
    // first to last.
    if (call.argument_count() < 2 || call.argument(0).vt != VT_I4 || call.argument(1).vt != VT_I4)
        return E_INVALIDARG;
    DISPID member = call.argument(0).lVal;
    auto flags = static_cast<uint16_t>(call.argument(1).lVal);
    int count = call.argument_count() - 2;
    // By reference, so that the callee's changes come back; last argument first.
    std::vector<VARIANT> values(static_cast<size_t>(count));
    std::vector<VARIANT> refs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        VariantInit(&values[i]);
        VariantCopy(&values[i], &call.argument(i + 2));
        refs[count - 1 - i].vt = VT_BYREF | VT_VARIANT;
        refs[count - 1 - i].pvarVal = &values[i];
    }
    DISPID named = DISPID_PROPERTYPUT;
    // IDispatch wants the new value of a property put passed as a named argument. It is entry 0 of
    // the reversed list, thus the last one sent: for arguments 3 and "x", "x" is the value and 3
    // the index.
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS params{refs.data(), put ? &named : nullptr, static_cast<uint32_t>(count), put ? 1u : 0u};
    // Plain values for callees that do not take by-reference arguments.
    std::vector<VARIANT> plain(static_cast<size_t>(count));
    // Reverses the order as IDispatch expects: of three arguments, plain[0] is values[2]. These
    // are shallow copies that share strings and objects with values, so only values is cleared at
    // the end.
    for (int i = 0; i < count; ++i)
        plain[i] = values[count - 1 - i];
    params.rgvarg = plain.data();
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    uint32_t arg_error = 0;
    hr = dispatch->Invoke(member, IID{}, 0, flags, &params, &result, &exception, &arg_error);
    // The callee's own failure code replaces the general DISP_E_EXCEPTION when it gave one. The
    // text is copied before the exception is cleared and left as this thread's error information,
    // from which serve builds the error reply.
    if (hr == DISP_E_EXCEPTION) {
        std::string text = exception.bstrDescription ? wide_to_ansi(bstr_view(exception.bstrDescription)) : "";
        if (failed(exception.scode))
            hr = exception.scode;
        set_error_info(ErrorInfo{"", text.empty() ? hresult_text(hr) : text});
    }
    clear_excepinfo(&exception);
    if (succeeded(hr)) {
        reply.set_result(result);
        for (int i = 0; i < count; ++i)
            reply.add_argument(values[i]);
    }
    VariantClear(&result);
    for (auto& v : values)
        VariantClear(&v);
    return hr;
}

// Makes the object through the class factory running in this process. The caller's right to create
// the class has been checked by serve before this runs.
HRESULT serve_create(RemoteCallMessage& call, RemoteCallMessage& reply)
{
    auto clsid = iid_argument(call, 0);
    auto iid = iid_argument(call, 1);
    if (!clsid || !iid)
        return E_INVALIDARG;
    ComPtr<IClassFactory> factory;
    HRESULT hr = get_running_class_object(*clsid, CLSCTX_LOCAL_SERVER, IClassFactory::iid, factory.put_void());
    if (failed(hr))
        return hr;
    ComPtr<IUnknown> object;
    hr = factory->CreateInstance(nullptr, *iid, object.put_void());
    if (failed(hr))
        return hr;
    VARIANT v;
    // Only a request for IDispatch itself is marked as a dispatch object; any other interface goes
    // back as VT_UNKNOWN. The variant borrows the pointer held by object, so it is not cleared
    // here.
    v.vt = *iid == IID_IDispatch ? VT_DISPATCH : VT_UNKNOWN;
    v.punkVal = object.get();
    return reply.set_result(v);
}

}  // namespace

// Returns null for one-way messages. Failures found along the way are kept in hr, not returned, so
// that a waiting caller still gets a reply.
std::unique_ptr<RemoteCallMessage> serve(Connection& connection, RemoteCallMessage& call)
{
    const std::string& method = call.method_name();
    std::string object_name = call.object_name();
    // Parsing stops at the first character that is no digit, so "42;alice" still names export 42.
    uint64_t id = std::strtoull(object_name.c_str(), nullptr, 10);
    if (method == kClientEndedMethod) {
        // Only a local peer of our own user speaks for clients of its own.
        if (!connection.remote() && connection.uid() == ::getuid())
            client_ended(connection.id(), object_name);
        return nullptr;
    }
    if (method == "~Release") {
        // A count of zero or less is ignored; cast to unsigned, -1 would become a huge number of
        // references to drop.
        if (call.argument_count() == 1 && call.argument(0).vt == VT_I4 && call.argument(0).lVal > 0)
            release_export(connection, id, static_cast<uint64_t>(call.argument(0).lVal));
        return nullptr;
    }
    bool one_way = call.kind() == static_cast<int32_t>(RemoteCallKind::OneWay);
    auto reply = take_message();
    reply->set_kind(RemoteCallKind::Reply);
    reply->set_call_id(call.call_id());

    CallContext context;
    context.uid = connection.uid();
    context.pid = connection.pid();
    context.program = connection.program();
    context.principal = connection.user();
    context.remote = connection.remote();
    context.connection = connection.id();
    HRESULT hr = S_OK;
    if (call.flags() & kFlagOnBehalf) {
        auto at = object_name.find(';');
        // Only a local peer of our own user may speak for someone else.
        if (at == std::string::npos || connection.uid() != ::getuid())
            hr = E_ACCESSDENIED;
        else {
            context.principal = object_name.substr(at + 1);
            context.forwarded = true;
            // For "42;alice", a line feed and "web3", the principal is first "alice" with the rest
            // attached; the client becomes "web3" and the principal is cut back to "alice".
            if (const auto line = context.principal.find('\n'); line != std::string::npos) {
                context.client = context.principal.substr(line + 1);
                context.principal.erase(line);
            }
        }
    }
    // The class whose rights apply: the one to create, or that of the object called.
    std::optional<CLSID> serving_class;
    if (method == "~CreateInstance")
        serving_class = iid_argument(call, 0);
    else
        serving_class = export_class(id);
    // Rights are looked up for the peer's user name. Local peers do not pass through this check. A
    // creation whose class id does not parse is refused here, since only calls on existing objects
    // may lack a class.
    if (succeeded(hr) && connection.remote()) {
        uint32_t right = method == "~CreateInstance" ? kRightCreate : kRightCall;
        // Objects we handed this peer in our own calls carry no class: it may call them.
        if (serving_class && (access_rights(*serving_class, context.principal) & right) != right)
            hr = E_ACCESSDENIED;
        else if (!serving_class && method == "~CreateInstance")
            hr = E_INVALIDARG;
    }
    t_serving_class = serving_class;
    ContextScope scope(&context);
    // Drops what an earlier call left on this thread, which would otherwise be reported as this
    // call's error.
    set_error_info(std::nullopt);
    if (succeeded(hr)) {
        if (method == "~CreateInstance") {
            hr = serve_create(call, *reply);
        } else {
            // Finds only exports that this connection holds, so an id known from elsewhere leads
            // to CO_E_OBJNOTCONNECTED.
            ComPtr<IUnknown> object = find_export(connection, id, nullptr);
            if (!object) {
                hr = CO_E_OBJNOTCONNECTED;
            } else if (method == "~QueryInterface") {
                auto iid = iid_argument(call, 0);
                ComPtr<IUnknown> face;
                // Only the answer matters: the interface obtained is released at once and the
                // reply carries just the HRESULT.
                hr = iid ? object->QueryInterface(*iid, face.put_void()) : E_INVALIDARG;
            } else if (method == "~GetIDsOfNames" || method == "~Invoke") {
                hr = serve_invoke(object.get(), call, *reply);
            } else if (method.empty()) {
                hr = serve_slot(object.get(), call, *reply);
            } else {
                hr = RPC_E_INVALIDMETHOD;
            }
        }
    }
    // The call has been carried out all the same; its outcome, even a failure, is dropped.
    if (one_way) {
        return_message(std::move(reply));
        return nullptr;
    }
    if (failed(hr)) {
        // A helper may have added values before it failed, as the name lookup does with its ids;
        // the error reply must not carry them.
        reply->clear_arguments();
        reply->clear_result();
        set_failure(*reply, hr);
    } else {
        // Passes on the exact success code, so S_FALSE does not turn into S_OK.
        reply->set_call_result(hr);
    }
    return reply;
}

}  // namespace detail

// Null on a thread that is serving no call. The context lives on the stack of serve, so the
// pointer must not be kept beyond the call or handed to another thread that may outlast it.
const CallContext* current_call_context()
{
    return detail::t_context;
}

}  // namespace vq::platform::rpc
