/*
 * Makes new random GUIDs and converts GUIDs to and from their braced text form. Formatting and
 * parsing share one fixed layout of 38 characters, so text written here reads back to the same
 * value.
 */
#include "platform/com/guid.h"

#include "platform/ascii.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vq::platform {

std::string guid_to_string(const GUID& g)
{
    // 32 digits, four hyphens and two braces make 38 characters, plus the terminating null.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

std::string guid_to_plain_string(const GUID& guid)
{
    std::string text = guid_to_string(guid);
    // Dropping both braces leaves 36 characters.
    return text.substr(1, text.size() - 2);
}

// Builds a version 4 (random) GUID and throws when the kernel gives no random bytes, so callers
// never receive a partly filled one.
GUID new_guid()
{
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // A call may return fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from `got` until all 16 are there.
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Without the kernel's source no identifier can be trusted to be new.
            throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    GUID g{};
    g.Data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    g.Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    // The top four bits hold the version: bytes AB CD become 0x4BCD.
    g.Data3 = static_cast<uint16_t>(((bytes[6] << 8 | bytes[7]) & 0x0FFF) | 0x4000);
    std::memcpy(g.Data4, bytes + 8, 8);
    // The top two bits hold the variant, binary 10: 0xFF becomes 0xBF.
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

namespace {

// Reads `digits` hex digits at `pos`; false when any is missing.
bool read_hex(std::string_view text, size_t pos, int digits, uint64_t& value)
{
    // Each digit shifts the value by four bits, so "1F" gives 1, then 31. The caller must ensure
    // that pos + digits lies within the text.
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = hex_digit_value(text[pos + i]);
        if (v < 0)
            return false;
        value = value << 4 | static_cast<uint64_t>(v);
    }
    return true;
}

}  // namespace

std::optional<GUID> guid_from_string(std::string_view t)
{
    // The exact size is tested first, which keeps all the fixed positions read below within the
    // text.
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' ||
        t[24] != '-')
        return std::nullopt;
    GUID g{};
    uint64_t v = 0;
    if (!read_hex(t, 1, 8, v))
        return std::nullopt;
    g.Data1 = static_cast<uint32_t>(v);
    if (!read_hex(t, 10, 4, v))
        return std::nullopt;
    g.Data2 = static_cast<uint16_t>(v);
    if (!read_hex(t, 15, 4, v))
        return std::nullopt;
    g.Data3 = static_cast<uint16_t>(v);
    // Starts of the eight digit pairs; the step from 22 to 25 skips the hyphen at 24.
    static constexpr size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!read_hex(t, kBytePos[i], 2, v))
            return std::nullopt;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    return g;
}

}  // namespace vq::platform
