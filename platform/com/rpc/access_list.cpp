/*
 * Stores rights per class, using the class id's text form as the list's name, and decides whether
 * the incoming call on this thread may use a class. The decision takes the caller from the call
 * context and falls back on the stored list when the caller is not our own user.
 */
#include "platform/com/rpc/access_list.h"

#include <unistd.h>

#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/runtime.h"
#include "platform/system_error.h"

namespace vq::platform::rpc {
namespace {

std::string list_of(const CLSID& clsid) { return guid_to_string(clsid); }

HRESULT from_win32(uint32_t error)
{
    // Win32 error 5 becomes 0x80070005, which is E_ACCESSDENIED.
    return error == ERROR_SUCCESS ? S_OK : make_hresult(0x80070000u | (error & 0xFFFF));
}

}  // namespace

HRESULT set_access_rights(const CLSID& clsid, std::string_view principal, uint32_t rights)
{
    return from_win32(net::set_listed_rights(list_of(clsid), principal, rights));
}

uint32_t access_rights(const CLSID& clsid, std::string_view principal)
{
    return net::listed_rights(list_of(clsid), principal);
}

std::vector<AccessEntry> access_list(const CLSID& clsid) { return net::listed_principals(list_of(clsid)); }

HRESULT clear_access_list(const CLSID& clsid) { return from_win32(net::clear_listed(list_of(clsid))); }

bool caller_has_right(const CLSID& clsid, uint32_t right)
{
    const CallContext* context = current_call_context();
    if (!context)
        return true;
    // A local peer under another uid gets no shortcut and is judged by the list, as a remote one
    // is.
    if (!context->remote && context->uid == ::getuid()) {
        // A local peer of our user, or one it speaks for who is our user too (the gateway's
        // own clients): every right.
        if (!context->forwarded || context->principal == detail::user_name(::getuid()))
            return true;
    }
    // Each requested bit must be held: with rights 1, asking for 3 gives 1 & 3 = 1, which is
    // refused.
    return (access_rights(clsid, context->principal) & right) == right;
}

}  // namespace vq::platform::rpc
