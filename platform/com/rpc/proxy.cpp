// Proxies: the stand-in of an object of another process.
#include "platform/com/rpc/runtime.h"

namespace vq::platform::rpc {
namespace detail {

void forget_proxy(Proxy* proxy);

namespace {
// Set by OnBehalfOf and read by Proxy::call, one value for each thread. While it is empty, calls
// carry the object id alone and kFlagOnBehalf is not added.
thread_local std::string t_on_behalf;
thread_local std::string t_on_behalf_client;

// Clears its VARIANT at the end of the scope, so a string put in it is freed on every way out.
struct Args {
    VARIANT v;
    Args() { VariantInit(&v); }
    ~Args() { VariantClear(&v); }
};
}  // namespace

// The reference is to the calling thread's own string, which changes when an OnBehalfOf begins or
// ends there; copy it to keep it.
const std::string& on_behalf_principal()
{
    return t_on_behalf;
}

// The id is turned into text once here, because call() starts every object name with it.
Proxy::Proxy(std::shared_ptr<Connection> connection, uint64_t id)
    : connection_(std::move(connection)), id_(id), id_text_(std::to_string(id))
{
}

// Gives a borrowed pointer: the reference from QueryInterface is dropped at once, so the caller's
// own reference to the object has to keep the proxy alive.
Proxy* as_proxy(IUnknown* object)
{
    if (!object)
        return nullptr;
    void* found = nullptr;
    if (failed(object->QueryInterface(Proxy::iid, &found)) || !found)
        return nullptr;
    auto* proxy = static_cast<Proxy*>(found);
    proxy->Release();
    return proxy;
}

HRESULT Proxy::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Identity is answered here without asking the owner, so it still works after a disconnect.
    if (iid == IID_IUnknown || iid == Proxy::iid) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    // IDispatch is the proxy itself; another interface needs a registered face.
    bool dispatch = iid == IID_IDispatch;
    // Tested before the owner is asked: without a face the interface could not be handed out,
    // whatever the answer.
    if (!dispatch && !find_proxy_face(iid))
        return E_NOINTERFACE;
    HRESULT hr = remote_query(iid);
    if (failed(hr))
        return hr;
    IUnknown* face = dispatch ? static_cast<IDispatch*>(this) : typed_face(iid);
    if (!face)
        return E_NOINTERFACE;
    *object = face;
    // typed_face takes no reference, so the one the caller will release is added here, on the
    // proxy itself.
    AddRef();
    return S_OK;
}

// Keeps one face for each IID, built at the first request, so repeated queries get the same
// pointer. It stays owned by faces_.
IUnknown* Proxy::typed_face(const IID& iid)
{
    ProxyFaceFactory factory = find_proxy_face(iid);
    if (!factory)
        return nullptr;
    std::string key = guid_to_string(iid);
    std::lock_guard guard(lock_);
    auto& face = faces_[key];
    if (!face)
        face.reset(factory(this));
    return face->face();
}

uint32_t Proxy::AddRef()
{
    return refs_.fetch_add(1) + 1;
}

// Refuses a proxy whose count has reached zero, since its last Release is already on the way to
// deleting it. If the count read was 1 and that Release comes first, the exchange fails, n is
// reloaded as 0 and the loop ends with false.
bool Proxy::try_add_ref()
{
    uint32_t n = refs_.load();
    while (n != 0)
        if (refs_.compare_exchange_weak(n, n + 1))
            return true;
    return false;
}

uint32_t Proxy::Release()
{
    uint32_t left = refs_.fetch_sub(1) - 1;
    if (left != 0)
        return left;
    // Done before the delete, while the pointer still names a live proxy.
    forget_proxy(this);
    // One message gives back the whole count: with marshals at 3, a single "~Release" carries 3.
    // It is one-way, so the last Release does not wait for the owner, and nothing is sent on a
    // dead connection.
    if (!connection_->dead() && marshals.load() != 0) {
        auto message = take_message();
        message->set_kind(RemoteCallKind::OneWay);
        message->set_method_name("~Release");
        message->set_object_name(std::to_string(id_));
        VARIANT n;
        n.vt = VT_I4;
        n.lVal = static_cast<int32_t>(marshals.load());
        message->add_argument(n);
        connection_->send(*message);
        return_message(std::move(message));
    }
    delete this;
    return 0;
}

HRESULT Proxy::call(RemoteCallMessage& message, std::unique_ptr<RemoteCallMessage>* reply)
{
    if (disconnected_.load() || connection_->dead())
        return RPC_E_DISCONNECTED;
    // The name is the id, then ";" and the principal, then a line feed and the client if there is
    // one. Id 7 for principal "p" and client "c" gives "7;p\nc".
    std::string name = id_text_;
    if (!t_on_behalf.empty()) {
        // The callee reads the principal up to a line feed: one in a name would make it
        // another principal, so such a call is refused, never cut.
        if (t_on_behalf.find('\n') != std::string::npos || t_on_behalf_client.find('\n') != std::string::npos)
            return E_INVALIDARG;
        message.set_flags(message.flags() | kFlagOnBehalf);
        name += ";" + t_on_behalf;
        if (!t_on_behalf_client.empty()) {
            name += "\n" + t_on_behalf_client;
            connection_->note_client(t_on_behalf_client);
        }
    }
    message.set_object_name(name);
    HRESULT hr = connection_->call(message, this, timeout_ms.load(), reply);
    // The reply is read only after the connection reports success. A failure of the called method
    // itself comes out of take_failure, and then the caller still has the reply to read and
    // return.
    if (failed(hr))
        return hr;
    return take_failure(**reply);
}

// Asks the owner once for each IID and then answers from answers_.
HRESULT Proxy::remote_query(const IID& iid)
{
    std::string key = guid_to_string(iid);
    {
        // Held only for the lookup, not during the remote call. Two threads may therefore both ask
        // for the same IID; they then store under the same key.
        std::lock_guard guard(lock_);
        auto it = answers_.find(key);
        if (it != answers_.end())
            return it->second;
    }
    auto message = take_message();
    message->set_method_name("~QueryInterface");
    Args a;
    a.v.vt = VT_BSTR;
    a.v.bstrVal = bstr_from_ansi(key);
    message->add_argument(a.v);
    std::unique_ptr<RemoteCallMessage> reply;
    HRESULT hr = call(*message, &reply);
    return_message(std::move(message));
    if (reply)
        return_message(std::move(reply));
    // Only a definite yes or no is kept. A timeout or lost connection says nothing about the
    // interface, so the next query asks again.
    if (hr == S_OK || hr == E_NOINTERFACE) {
        std::lock_guard guard(lock_);
        answers_[key] = hr;
    }
    return hr;
}

HRESULT Proxy::GetTypeInfoCount(uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;  // the description stays with the owner
    return S_OK;
}

// Agrees with the count of zero above; the pointer is nulled so that the caller has nothing to
// release.
HRESULT Proxy::GetTypeInfo(uint32_t, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

// Sends the names in order and reads the ids back by the same index.
HRESULT Proxy::GetIDsOfNames(const IID&, OLECHAR** names, uint32_t count, LCID, DISPID* ids)
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    if (count > RemoteCallMessage::kMaxArguments)
        return E_INVALIDARG;
    auto message = take_message();
    message->set_method_name("~GetIDsOfNames");
    for (uint32_t i = 0; i < count; ++i) {
        Args a;
        a.v.vt = VT_BSTR;
        a.v.bstrVal = SysAllocString(names[i]);
        message->add_argument(a.v);
    }
    std::unique_ptr<RemoteCallMessage> reply;
    HRESULT hr = call(*message, &reply);
    return_message(std::move(message));
    if (reply) {
        // Also runs when the call failed but brought a reply: an id that is missing or not a VT_I4
        // becomes DISPID_UNKNOWN. Without a reply, ids is left untouched.
        for (uint32_t i = 0; i < count; ++i)
            ids[i] = static_cast<int>(i) < reply->argument_count() && reply->argument(i).vt == VT_I4
                         ? reply->argument(i).lVal
                         : DISPID_UNKNOWN;
        return_message(std::move(reply));
    }
    return hr;
}

HRESULT Proxy::Invoke(DISPID member, const IID&, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, uint32_t*)
{
    uint32_t count = params ? params->cArgs : 0;
    // The two extra places are for the member and the flags, sent ahead of the arguments. One
    // named argument is let through, as a property put has one.
    if (count + 2 > RemoteCallMessage::kMaxArguments || (params && params->cNamedArgs > 1))
        return DISP_E_BADPARAMCOUNT;
    auto message = take_message();
    message->set_method_name("~Invoke");
    message->set_flags(kFlagByRefReply);
    Args head;
    head.v.vt = VT_I4;
    head.v.lVal = member;
    message->add_argument(head.v);
    head.v.lVal = flags;
    message->add_argument(head.v);
    // In call order, first argument first; a by-reference one travels by value.
    for (uint32_t i = 0; i < count; ++i) {
        // DISPPARAMS holds the arguments last first: with three of them, i = 0 reads rgvarg[2].
        const VARIANT& arg = params->rgvarg[count - 1 - i];
        if (arg.vt == (VT_BYREF | VT_VARIANT))
            message->add_argument(*arg.pvarVal);
        else
            message->add_argument(arg);
    }
    std::unique_ptr<RemoteCallMessage> reply;
    HRESULT hr = call(*message, &reply);
    return_message(std::move(message));
    if (reply) {
        if (succeeded(hr)) {
            for (uint32_t i = 0; i < count; ++i) {
                VARIANT& arg = params->rgvarg[count - 1 - i];
                // Reply arguments are counted from 0 in call order, without the member and flags
                // that lead the request.
                if (arg.vt == (VT_BYREF | VT_VARIANT) && static_cast<int>(i) < reply->argument_count()) {
                    VariantClear(arg.pvarVal);
                    VariantCopy(arg.pvarVal, &reply->argument(static_cast<int>(i)));
                }
            }
            if (result)
                VariantCopy(result, &reply->result());
        } else if (exception && reply->has_exception()) {
            // A failure that came with a text is reported the IDispatch way: the original result
            // moves to scode and DISP_E_EXCEPTION is returned. If the caller passed no EXCEPINFO,
            // it gets the original result instead.
            clear_excepinfo(exception);
            exception->bstrDescription = bstr_from_ansi(reply->exception_message());
            exception->scode = hr;
            hr = DISP_E_EXCEPTION;
        }
        return_message(std::move(reply));
    }
    return hr;
}

// Shared by call_slot and call_method, which differ only in `output`, the test of which reply
// arguments replace the caller's. When the call fails, args keeps its values.
template <class IsOutput>
HRESULT Proxy::call_by_slot(const IID& iid, uint16_t slot, VARIANT* args, uint32_t count, IsOutput output)
{
    if (count > RemoteCallMessage::kMaxArguments || (count && !args))
        return E_INVALIDARG;
    // The text of the last IID this thread called: most calls name the one before.
    thread_local IID t_iid{};
    thread_local std::string t_iid_text;
    // The empty text marks a thread that has not called yet, when t_iid holds no IID that was ever
    // converted.
    if (t_iid_text.empty() || !(t_iid == iid)) {
        t_iid = iid;
        t_iid_text = guid_to_string(iid);
    }
    auto message = take_message();
    message->set_class_name(t_iid_text);
    message->set_slot(slot);
    message->set_flags(kFlagByRefReply);
    // Lent, not copied: the message is cleared before the caller has them back.
    for (uint32_t i = 0; i < count; ++i)
        message->lend_argument(args[i]);
    std::unique_ptr<RemoteCallMessage> reply;
    HRESULT hr = call(*message, &reply);
    return_message(std::move(message));
    if (reply) {
        if (succeeded(hr)) {
            // Moved, not copied: the reply is dropped next.
            for (uint32_t i = 0; i < count && static_cast<int>(i) < reply->argument_count(); ++i) {
                VARIANT& back = reply->argument(static_cast<int>(i));
                if (!output(i, back))
                    continue;
                // The old value is freed first, then the new one is taken over bit by bit. Marking
                // the reply's copy empty leaves args[i] as the sole owner; otherwise the value
                // would be freed twice.
                VariantClear(&args[i]);
                args[i] = back;
                back.vt = VT_EMPTY;
            }
        }
        return_message(std::move(reply));
    }
    return hr;
}

HRESULT Proxy::call_slot(const IID& iid, uint16_t slot, VARIANT* args, uint32_t count)
{
    // An input comes back empty: it is left as it is.
    return call_by_slot(iid, slot, args, count, [](uint32_t, const VARIANT& back) { return back.vt != VT_EMPTY; });
}

// The declared direction decides, so an output that comes back empty does overwrite the argument
// here, unlike in call_slot.
HRESULT Proxy::call_method(const IID& iid, const MethodInfo& method, VARIANT* args)
{
    // Only outputs are taken back: the inputs are lent by the caller.
    return call_by_slot(iid, method.slot, args, method.param_count, [&](uint32_t i, const VARIANT&) {
        return (method.params[i].flags & PARAMFLAG_FOUT) != 0;
    });
}

// The flag goes up first, so that call() already turns new calls away when the waiting ones are
// failed.
void Proxy::disconnect()
{
    disconnected_ = true;
    connection_->fail_pending(this);
}

// Prefers the description left in the error info and falls back to the general text of the result.
// take_failure is its counterpart on the calling side.
void set_failure(RemoteCallMessage& reply, HRESULT hr)
{
    auto info = take_error_info();
    reply.set_com_error(hr, info ? info->description : hresult_text(hr));
}

// Passes the result on unchanged and makes the text sent with a failure available as local error
// info, with no source named.
HRESULT take_failure(const RemoteCallMessage& reply)
{
    HRESULT hr = reply.call_result();
    if (failed(hr) && reply.has_exception())
        set_error_info(ErrorInfo{"", reply.exception_message()});
    return hr;
}

}  // namespace detail

using namespace detail;

// Applies to calls made by this thread only. The previous pair is kept, so scopes nest: when an
// inner one ends, calls go out under the outer principal again.
OnBehalfOf::OnBehalfOf(std::string principal, std::string client)
    : previous_(std::exchange(t_on_behalf, std::move(principal))),
      previous_client_(std::exchange(t_on_behalf_client, std::move(client)))
{
}

// Has to run on the thread that built the object, and inner scopes before outer ones, or the wrong
// pair is put back.
OnBehalfOf::~OnBehalfOf()
{
    t_on_behalf = std::move(previous_);
    t_on_behalf_client = std::move(previous_client_);
}

bool is_proxy(IUnknown* object)
{
    return as_proxy(object) != nullptr;
}

HRESULT set_call_timeout(IUnknown* proxy, uint32_t milliseconds)
{
    Proxy* p = as_proxy(proxy);
    if (!p)
        return E_INVALIDARG;
    // Read at the start of each later call; calls already waiting are handled by hurry_pending,
    // and kWaitForever leaves those as they are.
    p->timeout_ms = milliseconds;
    if (milliseconds != kWaitForever)
        p->connection()->hurry_pending(p, milliseconds);
    return S_OK;
}

HRESULT disconnect(IUnknown* proxy)
{
    Proxy* p = as_proxy(proxy);
    if (!p)
        return E_INVALIDARG;
    p->disconnect();
    return S_OK;
}

HRESULT call_slot(IUnknown* proxy, const IID& iid, uint16_t slot, VARIANT* args, uint32_t count)
{
    Proxy* p = as_proxy(proxy);
    if (!p)
        return E_INVALIDARG;
    return p->call_slot(iid, slot, args, count);
}

HRESULT call_method(IUnknown* proxy, const IID& iid, const MethodInfo& method, VARIANT* args)
{
    Proxy* p = as_proxy(proxy);
    if (!p)
        return E_INVALIDARG;
    return p->call_method(iid, method, args);
}

// Gives 0 for null or for an object that is not a proxy.
pid_t proxy_owner_pid(IUnknown* proxy)
{
    Proxy* p = as_proxy(proxy);
    return p ? p->connection()->pid() : 0;
}

}  // namespace vq::platform::rpc
