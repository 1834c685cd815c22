// ASCII character helpers for the text forms the platform reads (GUIDs, registry text,
// pipe names): the process's locale never changes what they accept.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vq::platform {

// The value of a hex digit of either case; -1 for any other character.
inline int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Equal but for the case of ASCII letters.
inline bool equal_no_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The text of a fixed-size field: up to its first NUL, or the whole field when the text fills it.
inline std::string_view field_text(const char* field, size_t size)
{
    return std::string_view(field, strnlen(field, size));
}

}  // namespace vq::platform
