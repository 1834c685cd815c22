// One JSON line per call, as the outside-peer doubles log them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vq::doubles {

inline std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Also returns its own quotes: -1 gives "0xFFFFFFFF", twelve characters that fit the buffer with
// their terminator.
inline std::string json_hresult(int32_t hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%08X\"", static_cast<unsigned>(hr));
    return text;
}

}  // namespace vq::doubles
