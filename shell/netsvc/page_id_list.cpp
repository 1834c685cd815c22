/*
 * Reads hexadecimal page ids separated by white space, so "1A 0x2b" gives 26 and 43, and ends at
 * the first character that fits neither.
 */
#include "shell/netsvc/page_id_list.h"

#include <cctype>
#include <cstddef>

namespace vq::shell {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::vector<uint32_t> ParsePageIds(const char* text, int wanted, bool keepZeros)
{
    if (wanted > kMaxPageIds)
        wanted = kMaxPageIds;
    std::vector<uint32_t> ids;
    if (wanted <= 0)
        return ids;
    ids.reserve(static_cast<std::size_t>(wanted));
    std::size_t read = 0;
    const char* at = text ? text : "";
    while (read < static_cast<std::size_t>(wanted)) {
        while (IsSpace(*at))
            ++at;
        // The prefix is skipped only before a hex digit; "0xg" reads as id 0 and ends at the x.
        if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && HexValue(at[2]) >= 0)
            at += 2;
        if (HexValue(*at) < 0)
            break;
        uint64_t value = 0;
        for (; HexValue(*at) >= 0; ++at) {
            value = value * 16 + static_cast<uint64_t>(HexValue(*at));
            // Clamping after each digit also keeps the 64-bit value from overflowing.
            if (value > 0xFFFFFFFFu)
                value = 0xFFFFFFFFu;  // as strtoul: an id too long reads as the largest
        }
        // Dropped zeros don't count: "0 5 7" with wanted 2 gives 5 and 7.
        if (keepZeros || value != 0) {
            ids.push_back(static_cast<uint32_t>(value));
            ++read;
        }
        // The id before a stray character is kept: "12,34" gives only 0x12.
        if (*at != '\0' && !IsSpace(*at))
            break;
    }
    if (keepZeros)
        ids.resize(static_cast<std::size_t>(wanted), 0);
    return ids;
}

}  // namespace vq::shell
