/*
 * Reads text settings from the machine-wide registry hive and falls back to built-in defaults.
 * Nothing is cached, so a changed setting takes effect at the next call.
 */
#include "installaid/installer_settings.h"

#include <vector>

#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::installaid {

namespace {

std::string setting(const char* name, const char* fallback)
{
    std::string value;
    // A value that is empty or of a non-text type counts as not set, just like an absent one.
    if (!read_machine_string(INSTALLER_KEY, name, &value) || value.empty())
        return fallback;
    return value;
}

}  // namespace

bool read_machine_string(const char* key, const char* name, std::string* value)
{
    using namespace platform;
    RegKey k;
    if (reg_open_key(HKEY_LOCAL_MACHINE, key, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    const uint32_t result = reg_query_value(k, name, &type, &data);
    // Closed before the result is judged, so that both outcomes below leave no key open.
    reg_close_key(k);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    value->assign(data.begin(), data.end());
    // Stored text may include its terminator: the five bytes "sudo\0" become "sudo". Without a NUL
    // all bytes are kept.
    value->resize(value->find('\0') == std::string::npos ? value->size() : value->find('\0'));
    return true;
}

std::string unit_folder() { return setting("UnitFolder", DEFAULT_UNIT_FOLDER); }

std::string administrators_group() { return setting("AdministratorsGroup", DEFAULT_ADMINISTRATORS_GROUP); }

}  // namespace vq::installaid
