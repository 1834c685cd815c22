/*
 * Carries the I/O bases of up to four cards between the registry and an editor's texts.
 * read_board_registry lists the subkeys and their bases, base_text shows a base,
 * parse_board_addresses checks the edited texts, close_board_gaps moves cards up, and
 * write_board_registry stores the result. A base of 0 means no card throughout. Subkeys are
 * matched to cards by their place in the enumeration, not by name, so bases[i] belongs to
 * names[i].
 */
#include "tools/cardcheck/board_addresses.h"

#include "platform/ascii.h"
#include "platform/registry.h"
#include "platform/system_error.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace vq::cardcheck {

namespace p = vq::platform;

namespace {
constexpr uint32_t ERROR_INVALID_DATA = 13;  // a base shorter than a DWORD
}

BoardRegistry read_board_registry()
{
    BoardRegistry r;
    p::RegKey key;
    if ((r.error = p::reg_open_key(p::HKEY_LOCAL_MACHINE, NX5_BOARDS_KEY, p::KEY_READ, &key)) != 0)
        return r;
    for (uint32_t i = 0;; ++i) {
        std::string name;
        const uint32_t result = p::reg_enum_key(key, i, &name);
        if (result == p::ERROR_NO_MORE_ITEMS)
            break;
        if (result != 0) {
            r.error = result;
            r.step = BoardRegistry::EnumKey;
            break;
        }
        r.names.push_back(name);
    }
    const uint32_t enum_error = r.error;
    // A failed enumeration does not stop the names found so far from being read. A failure here
    // replaces both error and step, and leaves bases shorter than names.
    for (const std::string& name : r.names) {
        p::RegKey sub;
        uint32_t result = p::reg_open_key(key, name, p::KEY_READ, &sub);
        if (result != 0) {
            r.error = result;
            r.step = BoardRegistry::OpenKey;
            break;
        }
        std::string value;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        result = p::reg_enum_value(sub, 0, &value, &type, &data);
        p::reg_close_key(sub);
        // The assembly below reads four bytes, so shorter data must be turned away first.
        if (result == 0 && data.size() < 4)
            result = ERROR_INVALID_DATA;
        if (result != 0) {
            r.error = result;
            r.step = BoardRegistry::EnumValue;
            break;
        }
        // The lowest byte comes first: 00 03 00 00 gives 0x300.
        r.bases.push_back(uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                          uint32_t{data[3]} << 24);
    }
    if (r.error == 0)
        r.error = enum_error;
    p::reg_close_key(key);
    return r;
}

std::string base_text(uint16_t base)
{
    if (base == 0)
        return NOT_INSTALLED;
    char text[16];
    std::snprintf(text, sizeof text, "0x%03x", base);
    return text;
}

bool parse_board_addresses(const std::array<std::string, 4>& texts, std::array<uint16_t, 4>* bases,
                           std::vector<std::string>* errors)
{
    errors->clear();
    for (size_t n = 0; n < 4; ++n) {
        const char letter = static_cast<char>('A' + n);
        const std::string& t = texts[n];
        char line[96];
        (*bases)[n] = 0;
        if (p::equal_no_case(t, NOT_INSTALLED))
            continue;
        const bool prefixed = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
        char* end = nullptr;
        const unsigned long value = prefixed ? std::strtoul(t.c_str() + 2, &end, 16) : 0;
        // strtoul alone would skip blanks and accept a sign, as in "0x-300", so the first
        // character after the prefix must be a hex digit. Without a prefix end is still null, and
        // the order of the tests keeps it from being read.
        if (!prefixed || !std::isxdigit(static_cast<unsigned char>(t[2])) || *end != '\0') {
            std::snprintf(line, sizeof line, "Invalid value for NX5 Card %c Address\r\n", letter);
            errors->push_back(line);
        } else if (value < 0x200 || value > 0x3F8) {
            std::snprintf(line, sizeof line, "Invalid address for NX5 Card %c\r\n", letter);
            errors->push_back(line);
        } else if (value % 8 != 0) {
            // 0x304 is in range but leaves 4 when divided by 8, so it ends here; 0x308 passes.
            std::snprintf(line, sizeof line,
                          "Bad address alignment for NX5 Card %c, must be on 8-byte boundry\r\n", letter);
            errors->push_back(line);
        } else {
            (*bases)[n] = static_cast<uint16_t>(value);
        }
    }
    const auto& b = *bases;
    // Zero never counts as a match, so several cards may be missing. Addresses are compared only
    // once every text has passed.
    const auto same = [&](size_t i, size_t j) { return b[i] != 0 && b[i] == b[j]; };
    if (errors->empty() && (same(0, 1) || same(0, 2) || same(0, 3) || same(1, 2) || same(1, 3)))
        errors->push_back("Can't have 2 (or more) cards at the same address\r\n");
    else if (errors->empty() && same(2, 3))
        errors->push_back("Can't have 2 cards at the same address\r\n");
    return errors->empty();
}

// Keeps the cards in their order. {0, 0x300, 0, 0x320} becomes {0x300, 0x320, 0, 0} with the moves
// B to A and D to B.
std::vector<std::pair<char, char>> close_board_gaps(std::array<uint16_t, 4>* bases)
{
    std::vector<std::pair<char, char>> moves;
    auto& b = *bases;
    for (size_t to = 0; to < 4; ++to) {
        if (b[to] != 0)
            continue;
        for (size_t from = to + 1; from < 4; ++from) {
            if (b[from] != 0) {
                b[to] = b[from];
                b[from] = 0;
                moves.emplace_back(static_cast<char>('A' + from), static_cast<char>('A' + to));
                break;
            }
        }
    }
    return moves;
}

bool write_board_registry(const std::array<uint16_t, 4>& bases, std::string* error)
{
    p::RegKey key;
    uint32_t result = p::reg_create_key(p::HKEY_LOCAL_MACHINE, NX5_BOARDS_KEY, p::KEY_ALL_ACCESS, &key);
    if (result != 0) {
        char line[48];
        std::snprintf(line, sizeof line, "Error opening key %d\r\n", static_cast<int>(result));
        *error = line;
        return false;
    }
    // The names are taken before anything changes, so deleting a subkey does not shift the
    // positions of those after it. Subkeys past the fourth are left as they are.
    const BoardRegistry old = read_board_registry();
    size_t position = 0;
    for (; position < old.names.size() && position < 4; ++position) {
        const uint32_t base = bases[position];
        if (base == 0) {
            // A base of 0 removes the subkey. Otherwise the value is written only if it differs or
            // could not be read before.
            p::reg_delete_tree(key, old.names[position]);
        } else if (position >= old.bases.size() || old.bases[position] != base) {
            p::RegKey sub;
            if (p::reg_open_key(key, old.names[position], p::KEY_ALL_ACCESS, &sub) == 0) {
                p::reg_set_value(sub, "Base", p::REG_DWORD, &base, sizeof base);
                p::reg_close_key(sub);
            }
        }
    }
    // Stops at the first zero, so the bases should have been through close_board_gaps: with no
    // subkeys yet, {0x300, 0, 0x320, 0} would create just "0".
    for (; position < 4 && bases[position] != 0; ++position) {
        p::RegKey sub;
        const uint32_t base = bases[position];
        if (p::reg_create_key(key, std::to_string(position), p::KEY_ALL_ACCESS, &sub) == 0) {
            p::reg_set_value(sub, "Base", p::REG_DWORD, &base, sizeof base);
            p::reg_close_key(sub);
        }
    }
    p::reg_close_key(key);
    return true;
}

}  // namespace vq::cardcheck
