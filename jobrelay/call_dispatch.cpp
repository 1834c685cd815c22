/*
 * Turns a received gateway message into a call on a bound object, and the same message into its
 * answer. Control goes from run_one to dispatch, which unpacks the arguments, and on to invoke,
 * which finds the object, resolves the method name and calls it. A failure on the way becomes an
 * exception text in the message, so dispatch can pack and send the reply in the same way for
 * success and failure.
 */
#include "jobrelay/call_dispatch.h"

#include <cstdio>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/wire/data_stream.h"
#include "platform/system_error.h"

namespace vq::jobrelay {

using namespace vq::platform;
using rpc::RemoteCallKind;

namespace {

constexpr LCID kSystemLocale = 2048;
// GetIDsOfNames and Invoke reserve their interface id argument, which has to be the null id.
constexpr IID kNoIid{};
constexpr char kGetRemoteClassName[] = "getRemoteClassName";

// The argument count a message announces, read without unpacking it.
int32_t announced_arguments(std::span<const uint8_t> bytes)
{
    // The count comes after two integers and three strings, so these are read only to get past
    // them. A string that cannot be read gives 0, which passes the limit check in dispatch and
    // leaves the refusal to unpack.
    rpc::DataReader in(bytes.data(), bytes.size());
    in.read_i32();
    in.read_i32();
    std::string name;
    for (int i = 0; i < 3; ++i)
        if (!in.read_utf(&name))
            return 0;  // unpack refuses it
    return in.read_i32();
}

std::string trimmed(std::string text)
{
    // For " Access denied.\r\n" first is 1 and last is 14, so 14 characters are kept.
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string error_text(HRESULT error, const std::string& description)
{
    // The server's own description goes before the system's message for the code, and the fixed
    // sentence is used when neither exists.
    if (!description.empty())
        return trimmed(description);
    if (auto text = system_message(static_cast<uint32_t>(error)))
        return trimmed(*text);
    return "The server throws an exception.";
}

}  // namespace

bool CallDispatcher::run_one()
{
    MessagePtr message = transport_.TakeIncomingCall();
    if (!message)
        return false;
    dispatch(std::move(message));
    // True says that a message was taken, even if its call failed.
    return true;
}

void CallDispatcher::dispatch(MessagePtr message)
{
    int32_t connection = message->connection_id();
    if (message->has_raw_bytes() && announced_arguments(message->bytes()) > RemoteCallMessage::kMaxArguments) {
        // Too many to hold: the names are read, no argument, and nothing is called.
        message->unpack({rpc::WireProfile::Gateway, nullptr, connection});
        message->clear_arguments();
        message->set_exception(kRemoteException, "Too many arguments");
    } else {
        if (message->has_raw_bytes())
            // A value that fails ends the read; the call goes on with what was read.
            message->unpack({rpc::WireProfile::Gateway, &objects_, connection});
        invoke(*message);
    }

    // Other kinds get no answer: an exception set in such a message goes back with it unsent.
    if (message->kind() != static_cast<int32_t>(RemoteCallKind::Call)) {
        return_gateway_message(std::move(message));
        return;
    }
    message->set_kind(RemoteCallKind::Reply);
    // The reply reuses the request's message, so the arguments that came with it are dropped
    // before packing.
    message->clear_arguments();
    if (failed(message->pack({rpc::WireProfile::Gateway, &objects_, connection}))) {
        // A result the wire cannot carry is answered as a failure of the call.
        message->clear_result();
        fail(*message, E_INVALIDARG, {});
    }
    transport_.SendReply(std::move(message));
}

void CallDispatcher::invoke(RemoteCallMessage& message)
{
    const std::string& object_name = message.object_name();
    ComPtr<IDispatch> object;
    // A lookup that succeeds but gives no object is also answered as not bound.
    if (failed(registry_.lookup(object_name, IID_IDispatch, object.put_void())) || !object) {
        message.set_exception(kNotBoundException, "Object not bound: " + object_name);
        return;
    }
    // GetIDsOfNames takes pointers to mutable text, so the wide name is kept in a local string
    // that outlives the call.
    std::u16string method = ansi_to_wide(message.method_name());
    OLECHAR* names[] = {method.data()};
    DISPID id = DISPID_UNKNOWN;
    if (failed(object->GetIDsOfNames(kNoIid, names, 1, kSystemLocale, &id))) {
        message.set_exception(kRemoteException, "Unable to find the method: " + message.method_name());
        return;
    }

    std::string principal;
    transport_.GetPrincipal(message.connection_id(), &principal);
    DISPPARAMS params = message.dispparams();
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    uint32_t arg_error = 0;
    HRESULT hr;
    {
        // The publisher sees the gateway client's principal and may refuse it, and which of
        // the principal's clients calls, to count and free what it holds by client.
        rpc::OnBehalfOf caller(principal, GatewayClientName(message.connection_id()));
        // The caller's identity ends with this scope, so the result and the error text are handled
        // outside it.
        hr = object->Invoke(id, kNoIid, kSystemLocale, DISPATCH_METHOD, &params, &result, &exception, &arg_error);
    }
    if (succeeded(hr)) {
        message.set_result(result);
        VariantClear(&result);
        clear_excepinfo(&exception);
        return;
    }
    VariantClear(&result);
    HRESULT error = hr;
    std::string description;
    if (hr == DISP_E_EXCEPTION) {
        // A server may put off filling in the exception until asked, so this has to run before
        // scode and the description are read.
        if (exception.pfnDeferredFillIn)
            exception.pfnDeferredFillIn(&exception);
        // An scode that is no failure, such as 0, leaves DISP_E_EXCEPTION as the reported error.
        if (failed(exception.scode))
            error = exception.scode;
        if (exception.bstrDescription)
            description = wide_to_ansi(bstr_view(exception.bstrDescription));
    }
    // The description has been copied into a std::string by now, so the exception's own strings
    // can be freed before fail uses it.
    clear_excepinfo(&exception);
    fail(message, error, description);
}

std::string GatewayClientName(int32_t connection_id)
{
    return "gateway/" + std::to_string(connection_id);
}

void CallDispatcher::fail(RemoteCallMessage& message, HRESULT error, const std::string& description)
{
    bool class_name_call = message.method_name() == kGetRemoteClassName;
    // For this method the missing name is the one passed as the argument, not the object the call
    // was made on, so the argument is reported.
    if (error == STG_E_FILENOTFOUND && class_name_call) {
        message.set_exception(kNotBoundException, "Object not bound: " + message.argument_as_string(0));
        return;
    }
    std::string text = error_text(error, description);
    char code[32];
    // The cast to uint32_t keeps the sign out of a 64-bit long: E_INVALIDARG gives " (0x80070057)"
    // and not sixteen digits starting with ffffffff.
    std::snprintf(code, sizeof code, " (0x%lx)", static_cast<unsigned long>(static_cast<uint32_t>(error)));
    text += code;
    if (class_name_call)
        text += "\nTarget object: " + message.argument_as_string(0);
    else
        text += "\nObject name: " + message.object_name() + "\nMethod name: " + message.method_name();
    text += "\n";
    message.set_exception(kRemoteException, text);
}

}  // namespace vq::jobrelay
