#include "shell/output/page_id.h"

#include <cstdio>
#include <string>
#include <thread>

#include "platform/registry.h"
#include "platform/system_error.h"
#include "shell/base/registry_settings.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "~" followed by up to 8 hex digits at `tilde`; the value and the end of the digits.
bool read_suffix(std::string_view name, size_t tilde, uint32_t* value, size_t* end)
{
    uint32_t v = 0;
    size_t i = tilde + 1;
    for (; i < name.size() && i - tilde - 1 < 8; ++i) {
        const int d = hex_digit(name[i]);
        if (d < 0)
            break;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    if (i == tilde + 1)
        return false;
    *value = v;
    *end = i;
    return true;
}

// The last "~" of the name when it is not the first character.
size_t last_tilde(std::string_view name)
{
    const size_t tilde = name.rfind('~');
    return tilde == std::string_view::npos || tilde == 0 ? std::string_view::npos : tilde;
}

bool query_dword(p::RegKey key, const char* name, uint32_t* value)
{
    uint32_t type = p::REG_NONE;
    uint32_t data = 0;
    uint32_t size = sizeof data;
    if (p::reg_query_value(key, name, &type, &data, &size) != p::ERROR_SUCCESS || type != p::REG_DWORD ||
        size != sizeof data)
        return false;
    *value = data;
    return true;
}

uint32_t make_id(uint32_t id, uint32_t number)
{
    return (id << 24) | (number & 0xFFFFFF);
}

uint32_t next_number(uint32_t number)
{
    ++number;
    return number == 0 || number > 0xFFFFFF ? 1 : number;
}

// One draw inside a transaction; false when the store did not take it.
bool draw_in_transaction(uint32_t* result)
{
    p::RegTransaction transaction;
    if (transaction.begin() != p::ERROR_SUCCESS)
        return false;
    p::RegKey key;
    const std::string path = ShellRegBaseKey() + "\\" + FILE_ID_SECTION;
    if (p::reg_create_key_transacted(p::HKEY_LOCAL_MACHINE, path, p::KEY_ALL_ACCESS, &key, transaction) !=
        p::ERROR_SUCCESS)
        return false;
    uint32_t id = 0;
    bool ok = true;
    if (!query_dword(key, "Id", &id) || id >= 256) {
        id = 0;
        ok = p::reg_set_value(key, "Id", p::REG_DWORD, &id, sizeof id) == p::ERROR_SUCCESS;
    }
    uint32_t number = 0;
    query_dword(key, "Number", &number);
    number = next_number(number);
    ok = ok && p::reg_set_value(key, "Number", p::REG_DWORD, &number, sizeof number) == p::ERROR_SUCCESS;
    p::reg_close_key(key);
    if (!ok || transaction.commit() != p::ERROR_SUCCESS)
        return false;
    *result = make_id(id, number);
    return true;
}

// The bare name (without folder and extension) when it is a nonzero hexadecimal number of
// at most 8 digits: its value, and where it starts and ends in `fileName`.
uint32_t hex_stem(std::string_view fileName, size_t* start = nullptr, size_t* length = nullptr)
{
    size_t from = fileName.find_last_of("/\\");
    from = from == std::string_view::npos ? 0 : from + 1;
    std::string_view stem = fileName.substr(from);
    if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos)
        stem = stem.substr(0, dot);
    if (stem.empty() || stem.size() > 8)
        return 0;
    uint32_t v = 0;
    for (char c : stem) {
        const int d = hex_digit(c);
        if (d < 0)
            return 0;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    if (start)
        *start = from;
    if (length)
        *length = stem.size();
    return v;
}

}  // namespace

uint32_t IdInFileName(std::string_view fileName)
{
    // (a) The bare name a hexadecimal number.
    if (const uint32_t id = hex_stem(fileName))
        return id;
    // (b) A "~" suffix that ends the name.
    const size_t tilde = last_tilde(fileName);
    uint32_t value = 0;
    size_t end = 0;
    if (tilde != std::string_view::npos && read_suffix(fileName, tilde, &value, &end) && end == fileName.size())
        return value;
    return 0;
}

uint32_t IdFromFileName(std::string_view fileName)
{
    const uint32_t id = IdInFileName(fileName);
    return id ? id : NextFileId();
}

std::string NameForId(std::string_view fileName, uint32_t oldId, uint32_t newId)
{
    std::string name(fileName);
    char digits[16];
    if (const int at = FindIdSuffix(name, oldId); at >= 0) {
        uint32_t value = 0;
        size_t end = 0;
        read_suffix(name, static_cast<size_t>(at), &value, &end);
        std::snprintf(digits, sizeof digits, "~%08x", newId);
        name.replace(static_cast<size_t>(at), end - static_cast<size_t>(at), digits);
    }
    // A bare hexadecimal name outranks any suffix: it must name the new id itself.
    size_t start = 0;
    size_t length = 0;
    if (const uint32_t stem = hex_stem(name, &start, &length); stem == oldId && stem != newId) {
        std::snprintf(digits, sizeof digits, "%x", newId);
        name.replace(start, length, digits);
    }
    return name;
}

uint32_t NextFileId()
{
    // Another writer's transaction makes begin wait (up to its own limit); a store that
    // stays busy is asked again a few times before the draw falls back to plain calls.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t id = 0;
        if (draw_in_transaction(&id))
            return id;
        std::this_thread::yield();
    }
    uint32_t id = 0;
    if (!ShellRegGetDWord(FILE_ID_SECTION, "Id", id, 0) || id >= 256) {
        id = 0;
        ShellRegSetDWord(FILE_ID_SECTION, "Id", id, true);
    }
    uint32_t number = 0;
    ShellRegGetDWord(FILE_ID_SECTION, "Number", number, 0);
    number = next_number(number);
    ShellRegSetDWord(FILE_ID_SECTION, "Number", number, true);
    return make_id(id, number);
}

int FindIdSuffix(std::string_view name, uint32_t id)
{
    const size_t tilde = last_tilde(name);
    uint32_t value = 0;
    size_t end = 0;
    if (tilde == std::string_view::npos || !read_suffix(name, tilde, &value, &end) || value != id)
        return -1;
    return static_cast<int>(tilde);
}

}  // namespace vq::shell
