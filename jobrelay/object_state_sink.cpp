/*
 * Keeps the address of a gateway client's object (class name, object name, connection id) under
 * one mutex and turns a COM state change into a one-way message to that address. The string
 * accessors share two helpers that take the lock, so the address can be changed by one thread
 * while another is sending.
 */
#include "jobrelay/object_state_sink.h"

#include "jobrelay/transport.h"
#include "platform/com/bstr.h"

namespace vq::jobrelay {

using namespace vq::platform;

namespace {

HRESULT store(BSTR text, std::string* to, std::mutex& lock)
{
    // Converted before the lock is taken, so the lock covers only the move. A null BSTR stores an
    // empty string.
    std::string value = text ? wide_to_ansi(bstr_view(text)) : std::string();
    std::lock_guard hold(lock);
    *to = std::move(value);
    return S_OK;
}

HRESULT give(const std::string& from, BSTR* out, std::mutex& lock)
{
    // `from` refers to a guarded member, so it must not be read until the lock below is held.
    if (!out)
        return E_POINTER;
    std::lock_guard hold(lock);
    *out = bstr_from_ansi(from);
    return S_OK;
}

}  // namespace

HRESULT CObjectStateSink::SetRemoteClassName(BSTR szName)
{
    return store(szName, &remote_class_name_, lock_);
}

HRESULT CObjectStateSink::GetRemoteClassName(BSTR* pszName)
{
    return give(remote_class_name_, pszName, lock_);
}

HRESULT CObjectStateSink::SetRemoteObjectName(BSTR szName)
{
    return store(szName, &remote_object_name_, lock_);
}

HRESULT CObjectStateSink::GetRemoteObjectName(BSTR* pszName)
{
    return give(remote_object_name_, pszName, lock_);
}

HRESULT CObjectStateSink::SetSessionID(int32_t aSessionID)
{
    std::lock_guard hold(lock_);
    session_id_ = aSessionID;
    return S_OK;
}

HRESULT CObjectStateSink::GetSessionID(int32_t* pSessionID)
{
    if (!pSessionID)
        return E_POINTER;
    std::lock_guard hold(lock_);
    *pSessionID = session_id_;
    return S_OK;
}

HRESULT CObjectStateSink::OnStateChange(const VARIANT& aNames, const VARIANT& aValues)
{
    Transport* transport = active_transport();
    if (!transport)
        return RPC_E_DISCONNECTED;
    MessagePtr message = take_gateway_message();
    message->set_kind(rpc::RemoteCallKind::OneWay);
    message->set_method_name("onStateChange");
    HRESULT hr = message->add_argument(aNames);
    if (succeeded(hr))
        hr = message->add_argument(aValues);
    {
        // The three parts are read under one hold, which ends before Call so that a slow send does
        // not block the accessors.
        std::lock_guard hold(lock_);
        message->set_connection_id(session_id_);
        message->set_class_name(remote_class_name_);
        message->set_object_name(remote_object_name_);
    }
    if (succeeded(hr))
        hr = transport->Call(message.get(), nullptr);
    // Reached on failure too: a failed add_argument skips the send but not the hand-back.
    return_gateway_message(std::move(message));
    return hr;
}

}  // namespace vq::jobrelay
