/*
 * Reads and writes typed values below one base key, opening and closing the registry key within
 * each value call. The string, number and list getters go through query, which checks the type,
 * and their setters through set_value, which creates the section when needed. The placement
 * functions instead open a sub-key once and handle up to four numbers in it. The functions that
 * open a key for the caller leave it open on success, so the caller must close it.
 */
#include "shell/base/registry_settings.h"

#include <cstring>
#include <new>

#include "platform/system_error.h"
#include "shell/base/shell_strings.h"

namespace vq::shell {

namespace p = platform;

namespace {

// base, then each non-empty part after a backslash.
std::string key_path(const char* section, const char* name = nullptr)
{
    // Null and empty parts add no backslash, so a missing section gives the base key itself and a
    // missing name gives the section.
    std::string path = ShellRegBaseKey();
    for (const char* part : {section, name})
        if (part && *part) {
            path += '\\';
            path += part;
        }
    return path;
}

uint32_t open_for_writing(const std::string& path, p::RegKey* key, uint32_t* disposition)
{
    if (!key)
        return p::ERROR_INVALID_PARAMETER;
    // Opening comes first, and only a missing key leads to creation; another error, such as denied
    // access, goes back to the caller unchanged.
    uint32_t r = p::reg_open_key(p::HKEY_LOCAL_MACHINE, path, p::KEY_ALL_ACCESS, key);
    if (r == p::ERROR_SUCCESS) {
        if (disposition)
            *disposition = p::REG_OPENED_EXISTING_KEY;
        return r;
    }
    if (r != p::ERROR_FILE_NOT_FOUND)
        return r;
    return p::reg_create_key(p::HKEY_LOCAL_MACHINE, path, p::KEY_ALL_ACCESS, key, disposition);
}

// The value's bytes when it exists with the type. A value of size 0 counts only
// when `empty_ok`.
bool query(const char* section, const char* value, uint32_t type, std::vector<uint8_t>& data, bool empty_ok,
           bool* exists = nullptr)
{
    // Set before the early returns, so the caller has a defined answer even when no key was
    // opened.
    if (exists)
        *exists = false;
    if (!value || ShellRegBaseKey().empty())
        return false;
    p::RegKey key;
    if (p::reg_open_key(p::HKEY_LOCAL_MACHINE, key_path(section), p::KEY_READ, &key) != p::ERROR_SUCCESS)
        return false;
    uint32_t stored = p::REG_NONE;
    bool found = false;
    // Running out of memory for the data counts as not found; catching it here lets the key still
    // be closed below.
    try {
        found = p::reg_query_value(key, value, &stored, &data) == p::ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        found = false;
    }
    p::reg_close_key(key);
    // Reports presence before the type is checked, so a value of another type exists although the
    // result is false.
    if (exists)
        *exists = found;
    return found && stored == type && (empty_ok || !data.empty());
}

int set_value(const char* section, const char* value, uint32_t type, const void* data, size_t size)
{
    // The registry call takes a 32-bit size, so a larger block is refused rather than cut by the
    // cast.
    if (!value || size > UINT32_MAX)
        return 0;
    p::RegKey key;
    if (ShellRegOpenKey(section, &key) != p::ERROR_SUCCESS)
        return 0;
    const uint32_t r = p::reg_set_value(key, value, type, data, static_cast<uint32_t>(size));
    p::reg_close_key(key);
    return r == p::ERROR_SUCCESS ? 1 : 0;
}

bool read_dword(p::RegKey key, const char* name, uint32_t& out)
{
    // Works on a key the caller has opened and leaves `out` untouched unless the value is a DWORD
    // of exactly 4 bytes.
    uint32_t type = p::REG_NONE;
    std::vector<uint8_t> data;
    if (p::reg_query_value(key, name, &type, &data) != p::ERROR_SUCCESS || type != p::REG_DWORD || data.size() != 4)
        return false;
    std::memcpy(&out, data.data(), 4);
    return true;
}

// The names and bits share an index with the pointer arrays in ShellRegLoadPlacement and
// ShellRegSaveRect; all four must keep the order left, top, right, bottom.
const char* const kPlacementNames[] = {"Left", "Top", "Right", "Bottom"};
const int kPlacementBits[] = {PLACEMENT_LEFT, PLACEMENT_TOP, PLACEMENT_RIGHT, PLACEMENT_BOTTOM};

}  // namespace

const std::string& ShellRegBaseKey()
{
    // Built on the first call and kept for the life of the process. A missing string gives an
    // empty base, which the other functions take as unknown.
    static const std::string base = [] {
        const char* text = shell_string(IDS_REGISTRY_BASE);
        return std::string(text ? text : "");
    }();
    return base;
}

uint32_t ShellRegOpenKey(const char* section, p::RegKey* key, uint32_t* disposition, bool)
{
    // With an empty base, key_path would give a path starting at the section, outside the shell's
    // own key.
    if (ShellRegBaseKey().empty())
        return ERROR_BADKEY;
    return open_for_writing(key_path(section), key, disposition);
}

uint32_t ShellRegOpenSubKey(const char* section, const char* name, p::RegKey* key)
{
    if (ShellRegBaseKey().empty())
        return ERROR_BADKEY;
    if (!key)
        return p::ERROR_INVALID_PARAMETER;
    return p::reg_open_key(p::HKEY_LOCAL_MACHINE, key_path(section, name), p::KEY_READ, key);
}

uint32_t ShellRegCreateSubKey(const char* section, const char* name, p::RegKey* key, uint32_t* disposition, bool)
{
    if (ShellRegBaseKey().empty())
        return ERROR_BADKEY;
    return open_for_writing(key_path(section, name), key, disposition);
}

int ShellRegGetString(const char* section, const char* value, std::string& text, const char* defaultText)
{
    std::vector<uint8_t> data;
    if (query(section, value, p::REG_SZ, data, false)) {
        const auto* chars = reinterpret_cast<const char*>(data.data());
        // Stops at the first NUL or at the end of the data, so a value stored without a NUL is not
        // read past its end.
        text.assign(chars, strnlen(chars, data.size()));
        return 1;
    }
    text = defaultText ? defaultText : "";
    return 0;
}

int ShellRegGetStringBuf(const char* section, const char* value, char* buffer, size_t size, const char* defaultText)
{
    if (!buffer || size == 0)
        return 0;
    std::vector<uint8_t> data;
    if (query(section, value, p::REG_SZ, data, false)) {
        const auto* chars = reinterpret_cast<const char*>(data.data());
        const size_t n = strnlen(chars, data.size());
        // Strictly less leaves room for the NUL: 7 characters need a buffer of 8.
        if (n < size) {
            std::memcpy(buffer, chars, n);
            buffer[n] = '\0';
            return 1;
        }
    }
    const char* text = defaultText ? defaultText : "";
    const size_t n = strnlen(text, size - 1);
    // memmove allows the default text to lie in the buffer itself, which is still unchanged at
    // this point.
    std::memmove(buffer, text, n);
    buffer[n] = '\0';
    return 0;
}

int ShellRegSetString(const char* section, const char* value, const char* text, bool)
{
    const char* data = text ? text : "";
    return set_value(section, value, p::REG_SZ, data, std::strlen(data) + 1);
}

int ShellRegGetDWord(const char* section, const char* value, uint32_t& out, uint32_t defaultValue)
{
    std::vector<uint8_t> data;
    if (query(section, value, p::REG_DWORD, data, false) && data.size() == 4) {
        std::memcpy(&out, data.data(), 4);
        return 1;
    }
    out = defaultValue;
    return 0;
}

int ShellRegGetDWordV(const char* section, const char* value, uint32_t& inout)
{
    // The default is passed by value, so a failed read writes the old number back.
    return ShellRegGetDWord(section, value, inout, inout);
}

int ShellRegGetBool(const char* section, const char* value, int& flag, int defaultValue)
{
    uint32_t word = 0;
    const int read = ShellRegGetDWord(section, value, word, static_cast<uint32_t>(defaultValue));
    // The default is normalised too: -1 becomes a nonzero word and gives 1. The result still tells
    // whether a value was read.
    flag = word != 0 ? 1 : 0;
    return read;
}

int ShellRegSetDWord(const char* section, const char* value, uint32_t data, bool)
{
    return set_value(section, value, p::REG_DWORD, &data, sizeof data);
}

int ShellRegSetDWordV(const char* section, const char* value, uint32_t data, bool openToEveryone)
{
    return ShellRegSetDWord(section, value, data, openToEveryone);
}

int ShellRegGetStringList(const char* section, const char* value, std::vector<std::string>& list)
{
    list.clear();
    std::vector<uint8_t> data;
    bool exists = false;
    // A value of another type gives 1 with an empty list; only a value that could not be found or
    // read gives 0.
    if (!query(section, value, p::REG_MULTI_SZ, data, true, &exists))
        return exists ? 1 : 0;
    const auto* chars = reinterpret_cast<const char*>(data.data());
    size_t at = 0;
    while (at < data.size()) {
        // The bytes "a", NUL, "bc", NUL, NUL give "a" at 0 and "bc" at 2, then stop at the empty
        // string at 5. A last string without a NUL ends with the data.
        const size_t n = strnlen(chars + at, data.size() - at);
        if (n == 0)
            break;
        list.emplace_back(chars + at, n);
        at += n + 1;
    }
    return 1;
}

int ShellRegSetStringList(const char* section, const char* value, const std::vector<std::string>& list, bool)
{
    std::string data;
    for (const std::string& s : list) {
        // Cuts a string at an embedded NUL, which would otherwise split it into two entries on
        // reading.
        data.append(s.c_str(), strnlen(s.c_str(), s.size()));
        data.push_back('\0');
    }
    data.push_back('\0');
    return set_value(section, value, p::REG_MULTI_SZ, data.data(), data.size());
}

int ShellRegSetMultiString(const char* section, const char* value, const char* data, size_t size, bool)
{
    // Null is accepted only with size 0. The data is written as given, so the caller supplies the
    // NULs.
    if (!data && size > 0)
        return 0;
    return set_value(section, value, p::REG_MULTI_SZ, data, size);
}

int ShellRegLoadPlacement(const char* section, const char* name, int32_t* left, int32_t* top, int32_t* right,
                          int32_t* bottom)
{
    p::RegKey key;
    if (ShellRegOpenSubKey(section, name, &key) != p::ERROR_SUCCESS)
        return 0;
    int32_t* outputs[] = {left, top, right, bottom};
    int mask = 0;
    for (size_t i = 0; i < 4; ++i) {
        uint32_t word = 0;
        // A null output is skipped, and a value that can't be read leaves its output as it was.
        // Reading only Left and Bottom gives 8 + 1 = 9.
        if (outputs[i] && read_dword(key, kPlacementNames[i], word)) {
            *outputs[i] = static_cast<int32_t>(word);
            mask |= kPlacementBits[i];
        }
    }
    p::reg_close_key(key);
    return mask;
}

int ShellRegSaveRect(const char* section, const char* name, const int32_t* left, const int32_t* top,
                     const int32_t* right, const int32_t* bottom, bool openToEveryone)
{
    p::RegKey key;
    // The sub-key is created even when every pointer is null; the result is then 0, as it is when
    // the key can't be opened.
    if (ShellRegCreateSubKey(section, name, &key, nullptr, openToEveryone) != p::ERROR_SUCCESS)
        return 0;
    const int32_t* inputs[] = {left, top, right, bottom};
    int mask = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (!inputs[i])
            continue;
        const auto word = static_cast<uint32_t>(*inputs[i]);
        // Each side is written on its own, so after a failure the others are still tried and the
        // mask shows which were stored.
        if (p::reg_set_value(key, kPlacementNames[i], p::REG_DWORD, &word, sizeof word) == p::ERROR_SUCCESS)
            mask |= kPlacementBits[i];
    }
    p::reg_close_key(key);
    return mask;
}

// Null arguments become empty strings, since a std::string can't be built from null. The members
// are const, so they are fixed from here on.
CRegistryRoot::CRegistryRoot(const char* rootName, const char* rootExtension)
    : name(rootName ? rootName : ""), extension(rootExtension ? rootExtension : "")
{
}

}  // namespace vq::shell
