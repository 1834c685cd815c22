#include "platform/com/rpc/access_list.h"

#include <unistd.h>

#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/runtime.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::platform::rpc {
namespace {

std::string class_key(const CLSID& clsid) { return std::string(kAccessListKey) + "\\" + guid_to_string(clsid); }

HRESULT from_win32(uint32_t error)
{
    return error == ERROR_SUCCESS ? S_OK : make_hresult(0x80070000u | (error & 0xFFFF));
}

}  // namespace

HRESULT set_access_rights(const CLSID& clsid, std::string_view principal, uint32_t rights)
{
    if (principal.empty() || (rights & ~static_cast<uint32_t>(kRightsAll)))
        return E_INVALIDARG;
    RegKey key;
    uint32_t error = reg_create_key(HKEY_LOCAL_MACHINE, class_key(clsid), KEY_ALL_ACCESS, &key);
    if (error != ERROR_SUCCESS)
        return from_win32(error);
    if (rights == 0) {
        error = reg_delete_value(key, principal);
        if (error == ERROR_FILE_NOT_FOUND)
            error = ERROR_SUCCESS;
    } else {
        error = reg_set_value(key, principal, REG_DWORD, &rights, sizeof rights);
    }
    reg_close_key(key);
    return from_win32(error);
}

uint32_t access_rights(const CLSID& clsid, std::string_view principal)
{
    RegKey key;
    if (principal.empty() || reg_open_key(HKEY_LOCAL_MACHINE, class_key(clsid), KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    uint32_t type = 0, rights = 0, size = sizeof rights;
    bool found = reg_query_value(key, principal, &type, &rights, &size) == ERROR_SUCCESS && type == REG_DWORD &&
                 size == sizeof rights;
    reg_close_key(key);
    return found ? rights & kRightsAll : 0;
}

std::vector<AccessEntry> access_list(const CLSID& clsid)
{
    std::vector<AccessEntry> entries;
    RegKey key;
    if (reg_open_key(HKEY_LOCAL_MACHINE, class_key(clsid), KEY_READ, &key) != ERROR_SUCCESS)
        return entries;
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; reg_enum_value(key, i, &name, &type, &data) == ERROR_SUCCESS; ++i) {
        if (type != REG_DWORD || data.size() != 4)
            continue;
        uint32_t rights = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                          static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
        entries.push_back({name, rights & kRightsAll});
    }
    reg_close_key(key);
    return entries;
}

HRESULT clear_access_list(const CLSID& clsid)
{
    uint32_t error = reg_delete_tree(HKEY_LOCAL_MACHINE, class_key(clsid));
    if (error == ERROR_SUCCESS)
        error = reg_delete_key(HKEY_LOCAL_MACHINE, class_key(clsid));
    return error == ERROR_FILE_NOT_FOUND ? S_OK : from_win32(error);
}

bool caller_has_right(const CLSID& clsid, uint32_t right)
{
    const CallContext* context = current_call_context();
    if (!context)
        return true;
    if (!context->remote && context->uid == ::getuid()) {
        // A local peer of our user, or one it speaks for who is our user too (the gateway's
        // own clients): every right.
        if (!context->forwarded || context->principal == detail::user_name(::getuid()))
            return true;
    }
    return (access_rights(clsid, context->principal) & right) == right;
}

}  // namespace vq::platform::rpc
