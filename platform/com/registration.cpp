/*
 * Applies a table of registration rows to the registry, forwards to register and backwards to
 * unregister, each run inside one transaction. Registering checks the whole table before it opens
 * anything, then creates each key and writes its value. Both directions get their root key from
 * open_root and close it before they commit or return a failure. The commit is reached only when
 * no row has failed.
 */
#include "platform/com/registration.h"

#include <charconv>

#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::platform {

namespace {

constexpr std::string_view kModule = "%MODULE%";

bool parse_dword(std::string_view text, uint32_t* value)
{
    int base = 10;
    // "0x10" is read as 16. A bare "0x" stays decimal and is refused, because parsing stops at the
    // x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    auto result = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    // The whole text must be used up: "12a" stops early and fails, and 4294967296 fails as out of
    // range.
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string fill_in(const std::string& data, const std::string& program)
{
    std::string out;
    size_t from = 0;
    // The search goes on behind the placeholder in the source text, so a program path that itself
    // contains "%MODULE%" is not expanded again.
    for (size_t at; (at = data.find(kModule, from)) != std::string::npos; from = at + kModule.size())
        out += data.substr(from, at - from) + program;
    return out + data.substr(from);
}

HRESULT fail(uint32_t code)
{
    return hresult_from_win32(code);
}

// HKEY_CLASSES_ROOT inside the transaction.
uint32_t open_root(RegTransaction& transaction, RegKey* root)
{
    // Opened once outside first, so that its key is made (if new) before the transaction
    // holds the store.
    RegKey probe;
    if (uint32_t r = reg_open_key(HKEY_CLASSES_ROOT, "", KEY_READ, &probe); r != ERROR_SUCCESS)
        return r;
    reg_close_key(probe);
    if (uint32_t r = transaction.begin(); r != ERROR_SUCCESS)
        return r;
    return reg_open_key_transacted(HKEY_CLASSES_ROOT, "", KEY_ALL_ACCESS, root, transaction);
}

}  // namespace

HRESULT RegistrationScript::register_rows(const std::filesystem::path& program) const
{
    for (const RegistrationRow& row : rows_) {
        uint32_t number = 0;
        if (row.key.empty() || (row.type == REG_DWORD && !parse_dword(row.data, &number)))
            return E_INVALIDARG;
        if (row.type != REG_NONE && row.type != REG_SZ && row.type != REG_EXPAND_SZ && row.type != REG_DWORD)
            return E_INVALIDARG;
    }
    RegTransaction transaction;
    RegKey root;
    if (uint32_t r = open_root(transaction, &root); r != ERROR_SUCCESS)
        return fail(r);
    for (const RegistrationRow& row : rows_) {
        RegKey key;
        uint32_t r = reg_create_key(root, row.key, KEY_ALL_ACCESS, &key);
        if (r == ERROR_SUCCESS && row.type == REG_DWORD) {
            uint32_t number = 0;
            // The result needs no check here, as the first loop has already accepted the same
            // text.
            parse_dword(row.data, &number);
            // Least significant byte first, whatever the host's byte order: 258 becomes 02 01 00
            // 00.
            uint8_t bytes[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                                static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
            r = reg_set_value(key, row.value_name, REG_DWORD, bytes, sizeof bytes);
        } else if (r == ERROR_SUCCESS && row.type != REG_NONE) {
            std::string text = fill_in(row.data, program.string());
            // The size counts the terminating zero, so "abc" is stored as 4 bytes.
            r = reg_set_value(key, row.value_name, row.type, text.c_str(), static_cast<uint32_t>(text.size() + 1));
        }
        if (key)
            reg_close_key(key);
        if (r != ERROR_SUCCESS) {
            reg_close_key(root);
            return fail(r);  // the transaction rolls back as it ends
        }
    }
    reg_close_key(root);
    return fail(transaction.commit());
}

HRESULT RegistrationScript::unregister_rows() const
{
    RegTransaction transaction;
    RegKey root;
    if (uint32_t r = open_root(transaction, &root); r != ERROR_SUCCESS)
        return fail(r);
    // Going backwards means that a table listing parents before children empties a parent key of
    // its listed children before that key is tested for deletion.
    for (auto row = rows_.rbegin(); row != rows_.rend(); ++row) {
        if (!row->remove)
            continue;
        RegKey key;
        uint32_t r = reg_open_key(root, row->key, KEY_ALL_ACCESS, &key);
        if (r == ERROR_FILE_NOT_FOUND)
            continue;  // gone already
        if (r == ERROR_SUCCESS && row->type != REG_NONE) {
            r = reg_delete_value(key, row->value_name);
            // A value that is already missing counts as removed, so a partly removed row does not
            // fail the whole run.
            if (r == ERROR_FILE_NOT_FOUND)
                r = ERROR_SUCCESS;
        }
        RegKeyInfo info;
        if (r == ERROR_SUCCESS)
            r = reg_query_info_key(key, &info);
        if (key)
            reg_close_key(key);
        // Counted after the value was deleted. A key that still has a subkey or another value
        // stays, and the row counts as done all the same.
        if (r == ERROR_SUCCESS && info.sub_keys == 0 && info.values == 0)
            r = reg_delete_key(root, row->key);
        if (r != ERROR_SUCCESS) {
            reg_close_key(root);
            return fail(r);
        }
    }
    reg_close_key(root);
    return fail(transaction.commit());
}

}  // namespace vq::platform
