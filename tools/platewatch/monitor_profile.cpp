/*
 * Reads and writes single values under one per-user registry key, which is opened and closed
 * within each call. Reads go through query and turn a failure or a wrong type into the caller's
 * fallback; writes go through store and return whether the value was set.
 */
#include "tools/platewatch/monitor_profile.h"

#include "platform/registry.h"
#include "platform/system_error.h"

#include <cstring>
#include <vector>

namespace vq::platewatch {

using namespace vq::platform;

namespace {

bool query(std::string_view name, uint32_t* type, std::vector<uint8_t>* data)
{
    RegKey key;
    if (reg_open_key(HKEY_CURRENT_USER, kProfileKey, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const bool found = reg_query_value(key, name, type, data) == ERROR_SUCCESS;
    reg_close_key(key);
    return found;
}

bool store(std::string_view name, uint32_t type, const void* data, uint32_t size)
{
    RegKey key;
    // Creating also opens an existing key, so the first write needs no setup; query only opens and
    // adds no key.
    if (reg_create_key(HKEY_CURRENT_USER, kProfileKey, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return false;
    const bool stored = reg_set_value(key, name, type, data, size) == ERROR_SUCCESS;
    reg_close_key(key);
    return stored;
}

}  // namespace

std::string profile_string(std::string_view name, std::string_view fallback)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!query(name, &type, &data) || type != REG_SZ)
        return std::string(fallback);
    std::string text(data.begin(), data.end());
    // Without a zero byte find gives npos and the whole text is kept.
    return text.substr(0, text.find('\0'));
}

bool write_profile_string(std::string_view name, std::string_view value)
{
    // REG_SZ data includes its terminating zero: "COM1" is stored as 5 bytes.
    const std::string text = std::string(value) + '\0';
    return store(name, REG_SZ, text.data(), static_cast<uint32_t>(text.size()));
}

int profile_int(std::string_view name, int fallback)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // The size check keeps the 4-byte memcpy inside the data.
    if (!query(name, &type, &data) || type != REG_DWORD || data.size() != 4)
        return fallback;
    int32_t value = 0;
    std::memcpy(&value, data.data(), 4);
    return value;
}

bool write_profile_int(std::string_view name, int value)
{
    const int32_t stored = value;
    return store(name, REG_DWORD, &stored, 4);
}

}  // namespace vq::platewatch
