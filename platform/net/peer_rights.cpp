#include "platform/net/peer_rights.h"

#include "platform/registry.h"
#include "platform/system_error.h"

#include <map>
#include <mutex>
#include <utility>

namespace vq::platform::net {
namespace {

std::string list_key(std::string_view list) { return std::string(kAccessListKey) + "\\" + std::string(list); }

// A list's name is one key below the root, never a path.
bool valid_list(std::string_view list) { return !list.empty() && list.find('\\') == std::string_view::npos; }

}  // namespace

uint32_t set_listed_rights(std::string_view list, std::string_view principal, uint32_t rights)
{
    if (!valid_list(list) || principal.empty() || (rights & ~static_cast<uint32_t>(kRightsAll)))
        return ERROR_INVALID_PARAMETER;
    RegKey key;
    uint32_t error = reg_create_key(HKEY_LOCAL_MACHINE, list_key(list), KEY_ALL_ACCESS, &key);
    if (error != ERROR_SUCCESS)
        return error;
    if (rights == 0) {
        error = reg_delete_value(key, principal);
        if (error == ERROR_FILE_NOT_FOUND)
            error = ERROR_SUCCESS;
    } else {
        error = reg_set_value(key, principal, REG_DWORD, &rights, sizeof rights);
    }
    reg_close_key(key);
    return error;
}

namespace {

// Rights read, kept while the store is unchanged: a remote call is checked on every call,
// and reading the store costs more than the call.
struct RightsCache {
    std::mutex lock;
    uint64_t stamp = 0;
    std::map<std::pair<std::string, std::string>, uint32_t, std::less<>> rights;
};

RightsCache& rights_cache()
{
    static RightsCache* cache = new RightsCache;  // used while statics are torn down
    return *cache;
}

constexpr size_t kCachedRights = 4096;

// *settled: the store answered (a list or principal it does not hold is an answer); a
// store that failed gives nothing for now, and that is not kept.
uint32_t read_rights(std::string_view list, std::string_view principal, bool* settled)
{
    RegKey key;
    const uint32_t opened = reg_open_key(HKEY_LOCAL_MACHINE, list_key(list), KEY_READ, &key);
    *settled = opened == ERROR_SUCCESS || opened == ERROR_FILE_NOT_FOUND;
    if (opened != ERROR_SUCCESS)
        return 0;
    uint32_t type = 0, rights = 0, size = sizeof rights;
    const uint32_t queried = reg_query_value(key, principal, &type, &rights, &size);
    reg_close_key(key);
    const bool found = queried == ERROR_SUCCESS && type == REG_DWORD && size == sizeof rights;
    *settled = found || queried == ERROR_SUCCESS || queried == ERROR_FILE_NOT_FOUND || queried == ERROR_MORE_DATA;
    return found ? rights & kRightsAll : 0;
}

}  // namespace

uint32_t listed_rights(std::string_view list, std::string_view principal)
{
    if (!valid_list(list) || principal.empty())
        return 0;
    const uint64_t stamp = registry_change_stamp();
    bool settled = false;
    if (stamp == 0)
        return read_rights(list, principal, &settled);
    RightsCache& cache = rights_cache();
    std::pair<std::string, std::string> entry{list, principal};
    {
        std::lock_guard guard(cache.lock);
        if (cache.stamp != stamp) {
            cache.rights.clear();
            cache.stamp = stamp;
        }
        if (auto it = cache.rights.find(entry); it != cache.rights.end())
            return it->second;
    }
    // Read after the stamp was taken: at worst newer than it, and dropped with it.
    const uint32_t rights = read_rights(list, principal, &settled);
    std::lock_guard guard(cache.lock);
    if (settled && cache.stamp == stamp && cache.rights.size() < kCachedRights)
        cache.rights.emplace(std::move(entry), rights);
    return rights;
}

std::vector<AccessEntry> listed_principals(std::string_view list)
{
    std::vector<AccessEntry> entries;
    RegKey key;
    if (!valid_list(list) || reg_open_key(HKEY_LOCAL_MACHINE, list_key(list), KEY_READ, &key) != ERROR_SUCCESS)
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

uint32_t clear_listed(std::string_view list)
{
    if (!valid_list(list))
        return ERROR_INVALID_PARAMETER;
    uint32_t error = reg_delete_tree(HKEY_LOCAL_MACHINE, list_key(list));
    if (error == ERROR_SUCCESS)
        error = reg_delete_key(HKEY_LOCAL_MACHINE, list_key(list));
    return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
}

}  // namespace vq::platform::net
