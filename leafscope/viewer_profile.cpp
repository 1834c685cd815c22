/*
 * Reads and writes the viewer's settings as registry values under the current user, one subkey per
 * section. Reads go through query and writes through store, which open and close the key on each
 * call, so nothing is kept open or cached in between. A failed or mistyped read gives the caller's
 * fallback; a failed write gives false.
 */
#include "leafscope/viewer_profile.h"

#include <cstring>
#include <vector>

#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::leafscope {

using namespace vq::platform;

namespace {

std::string section_key(std::string_view section)
{
    return std::string(kProfileKey) + "\\" + std::string(section);
}

bool query(std::string_view section, std::string_view name, uint32_t* type, std::vector<uint8_t>* data)
{
    RegKey key;
    if (reg_open_key(HKEY_CURRENT_USER, section_key(section), KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const bool found = reg_query_value(key, name, type, data) == ERROR_SUCCESS;
    reg_close_key(key);
    return found;
}

bool store(std::string_view section, std::string_view name, uint32_t type, const void* data, uint32_t size)
{
    RegKey key;
    if (reg_create_key(HKEY_CURRENT_USER, section_key(section), KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return false;
    const bool stored = reg_set_value(key, name, type, data, size) == ERROR_SUCCESS;
    reg_close_key(key);
    return stored;
}

}  // namespace

int GetProfileInt(std::string_view section, std::string_view key, int fallback)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    // A value of another type or size counts as absent.
    if (!query(section, key, &type, &data) || type != REG_DWORD || data.size() != 4)
        return fallback;
    int32_t value = 0;
    std::memcpy(&value, data.data(), 4);
    return value;
}

bool WriteProfileInt(std::string_view section, std::string_view key, int value)
{
    const int32_t stored = value;
    return store(section, key, REG_DWORD, &stored, 4);
}

std::string GetProfileString(std::string_view section, std::string_view key, std::string_view fallback)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!query(section, key, &type, &data) || type != REG_SZ)
        return std::string(fallback);
    // The text ends at the first NUL; with none, find gives npos and all of it is kept.
    std::string text(data.begin(), data.end());
    return text.substr(0, text.find('\0'));
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value)
{
    // The terminator is stored and counted in the size: "abc" takes 4 bytes.
    const std::string text = std::string(value) + '\0';
    return store(section, key, REG_SZ, text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace vq::leafscope
