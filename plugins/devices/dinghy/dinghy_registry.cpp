/*
 * Keeps dinghy's small persistent facts under the current user's registry: job names by job
 * number, the cassette id, and whether imposition offsets are stored. Each function opens its key,
 * does its work and closes the key again. Failed writes are logged and not returned, so callers
 * carry on without them.
 */
#include "plugins/devices/dinghy/dinghy_registry.h"

#include <string>

#include "platform/registry.h"
#include "platform/system_error.h"
#include "plugins/framework/debug_log.h"

namespace vq::dinghy {

namespace {

namespace p = vq::platform;
using plugin::DebugPrint;

// On true the caller owns the key and must close it; on false there is nothing to close.
bool OpenKey(const char* path, p::RegKey* key)
{
    if (const uint32_t error = p::reg_create_key(p::HKEY_CURRENT_USER, path, p::KEY_ALL_ACCESS, key)) {
        DebugPrint(1, "Tried to open imposition keys; Error: %d\n", static_cast<int>(error));
        return false;
    }
    return true;
}

}  // namespace

void RecordJobName(uint32_t job, std::string_view name, uint32_t level)
{
    p::RegKey key;
    if (!OpenKey(JOB_MAP_KEY, &key))
        return;
    // At most 64 bytes with the terminating NUL, as the readers expect.
    std::string text(name.substr(0, JOB_NAME_MAX - 1));
    // The value is named after the job number, so a number used again replaces the older name. The
    // size counts the NUL: a 100-byte name is stored as 63 bytes plus 1.
    if (const uint32_t error = p::reg_set_value(key, std::to_string(job), p::REG_SZ, text.c_str(),
                                                static_cast<uint32_t>(text.size() + 1)))
        DebugPrint(level, "Failed to set Job %d; GLE: %d\n", static_cast<int>(job), static_cast<int>(error));
    p::reg_close_key(key);
}

void StoreCassetteId(uint32_t id)
{
    p::RegKey key;
    if (!OpenKey(SETTINGS_KEY, &key))
        return;
    if (const uint32_t error = p::reg_set_value(key, "Cassette Id", p::REG_DWORD, &id, sizeof id))
        DebugPrint(1, "Failed to set cassette id %d; GLE: %d\n", static_cast<int>(id), static_cast<int>(error));
    p::reg_close_key(key);
}

bool ImposedMediaStored()
{
    p::RegKey key;
    // Opened for reading only; a key that can't be opened counts as nothing imposed.
    if (p::reg_open_key(p::HKEY_CURRENT_USER, SETTINGS_KEY, p::KEY_READ, &key) != p::ERROR_SUCCESS)
        return false;
    bool imposed = false;
    for (const char* name : {"FSOffset", "FSMaxOffset"}) {
        uint32_t value = 0, type = 0, size = sizeof value;
        // One non-zero offset is enough. A value that is missing or not a DWORD counts as 0.
        if (p::reg_query_value(key, name, &type, &value, &size) == p::ERROR_SUCCESS && type == p::REG_DWORD &&
            value != 0)
            imposed = true;
    }
    p::reg_close_key(key);
    return imposed;
}

}  // namespace vq::dinghy
