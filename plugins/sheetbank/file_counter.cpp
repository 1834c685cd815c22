/*
 * Hands out page-file numbers from a counter kept in one registry value, with a copy in this
 * process that carries on whenever the store fails. OpenFileCounter loads the stored number, or
 * writes a first one, and keeps the key handle. NextFileNumber then moves the number on inside a
 * transaction and mirrors the result in g_value. The kept handle only marks the store as usable,
 * since each transaction opens the key for itself.
 */
#include "plugins/sheetbank/file_counter.h"

#include "platform/registry.h"
#include "platform/system_error.h"

#include <cstring>

namespace vq::sheetbank {

using namespace vq::platform;

namespace {

RegKey g_key;
uint32_t g_value = 1;

uint32_t read_value(RegKey key, uint32_t* value)
{
    uint32_t type = 0;
    uint8_t data[4];
    uint32_t size = sizeof data;
    const uint32_t error = reg_query_value(key, FILE_COUNTER_VALUE, &type, data, &size);
    if (error != ERROR_SUCCESS)
        return error;
    if (type != REG_DWORD || size != sizeof data)
        return 13;  // ERROR_INVALID_DATA: not a DWORD
    *value = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
             static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    return ERROR_SUCCESS;
}

uint32_t write_value(RegKey key, uint32_t value)
{
    // Least significant byte first, the order read_value puts together again: 0x012345 is stored
    // as 45 23 01 00.
    const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return reg_set_value(key, FILE_COUNTER_VALUE, REG_DWORD, data, sizeof data);
}

// The stored number, moved on by one in the same transaction; false when the store did not
// take part.
bool take_stored(uint32_t* taken)
{
    RegTransaction transaction;
    if (transaction.begin() != ERROR_SUCCESS)
        return false;
    RegKey key;
    if (reg_create_key_transacted(HKEY_LOCAL_MACHINE, FILE_COUNTER_KEY, KEY_ALL_ACCESS, &key, transaction) !=
        ERROR_SUCCESS)
        return false;
    uint32_t value = g_value;  // a value gone meanwhile goes on from this process's count
    read_value(key, &value);
    value &= FILE_COUNTER_MASK;
    const bool written = write_value(key, (value + 1) & FILE_COUNTER_MASK) == ERROR_SUCCESS;
    reg_close_key(key);
    // The number counts as taken only after the commit; until then the caller must not use it.
    if (!written || transaction.commit() != ERROR_SUCCESS)
        return false;
    *taken = value;
    return true;
}

}  // namespace


bool OpenFileCounter(std::string* warning)
{
    // Drops the handle of an earlier open, so opening twice does not leak it.
    CloseFileCounter();
    g_value = 1;
    RegKey key;
    if (reg_open_key(HKEY_LOCAL_MACHINE, FILE_COUNTER_KEY, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS &&
        reg_create_key(HKEY_LOCAL_MACHINE, FILE_COUNTER_KEY, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        if (warning)
            *warning = "WARNING - Unable to access registry, file numbers will be reset";
        return false;
    }
    uint32_t value = 0;
    if (read_value(key, &value) == ERROR_SUCCESS) {
        g_value = value & FILE_COUNTER_MASK;
    } else if (write_value(key, g_value) != ERROR_SUCCESS) {
        reg_close_key(key);
        if (warning)
            *warning = "WARNING - Unable to register File Number, file numbers will be reset";
        return false;
    }
    g_key = key;
    return true;
}

uint32_t NextFileNumber()
{
    uint32_t taken = g_value;
    if (!g_key || !take_stored(&taken))
        taken = g_value;  // a failed store keeps the count in this process
    // The mask wraps the count, so 0xFFFFFF is followed by 0.
    g_value = (taken + 1) & FILE_COUNTER_MASK;
    return taken;
}

void CloseFileCounter()
{
    if (g_key)
        reg_close_key(g_key);
    g_key = RegKey();
}

}  // namespace vq::sheetbank
