/*
 * Moves the settings block between memory and its INI file, turns part of it into log lines, and
 * edits a 32-bit flag word kept in the registry. Reading and writing list their keys separately,
 * so a new setting needs a line in both, and its fallback in read_settings has to match the
 * member's initialiser if a missing key is to give the default. The flag word takes its own path:
 * read_flag_word fetches the present word, merge_flag_word puts the edited bits into it, and
 * write_flag_word stores the result.
 */
#include "tools/cardcheck/card_settings.h"

#include "platform/ini.h"
#include "platform/registry.h"

#include <cerrno>
#include <cstring>

namespace vq::cardcheck {

namespace p = vq::platform;

namespace {

int read_int(const std::filesystem::path& file, const char* key, int fallback)
{
    return static_cast<int>(p::get_private_profile_int(SETTINGS_SECTION, key, fallback, file));
}

// Signed settings arrive cast to uint32_t, and "%d" prints the same 32 bits as signed again: -5
// passes through as 4294967291 and comes out as "-5". A pattern may take just one integer; the
// longest decimal form, "-2147483648", has 11 characters and fits the buffer.
std::string text(const char* pattern, uint32_t value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

const char* true_false(bool value)
{
    return value ? "True" : "False";
}

}  // namespace

CardSettings read_settings(const std::filesystem::path& file)
{
    CardSettings s;
    // A colour keeps the low eight bits of the number read, so 300 becomes 44.
    const auto colour = [&](const char* key) { return static_cast<uint8_t>(read_int(file, key, 0)); };
    // The cast keeps the low 16 bits: 65792 (0x10100) would be read as 256 (0x100).
    s.debug_word = static_cast<uint16_t>(read_int(file, "Debug Level", 256));
    s.ignore_right_margin = read_int(file, "Ignore Right Margin", 1);
    s.ignore_bottom_margin = read_int(file, "Ignore Bottom Margin", 1);
    s.scsi_log_level = static_cast<uint32_t>(read_int(file, "SCSI Log Level", 0));
    s.scsi_block_size = read_int(file, "Scsi Block Size", 64);
    s.scsi_blocks = read_int(file, "Scsi Blocks", 8);
    s.fast_scan_max = read_int(file, "Fast Scan Image Max", 0);
    s.slow_scan_max = read_int(file, "Slow Scan Image Max", 0);
    s.feed_fudge = read_int(file, "Feed Fudge Factor", 72);
    s.fast_scan_offset = read_int(file, "Fast Scan Offset", 0);
    s.slow_scan_offset = read_int(file, "Slow Scan Offset", 0);
    s.disable_clipping = read_int(file, "Disable Clipping", 0);
    s.top_margin_colour = colour("Top Margin Color");
    s.left_margin_colour = colour("Left Margin Color");
    s.right_margin_colour = colour("Right Margin Color");
    s.bottom_margin_colour = colour("Bottom Margin Color");
    s.pre_raster_colour = colour("Pre Raster Color");
    s.post_raster_colour = colour("Post Raster Color");
    return s;
}

bool write_settings(const std::filesystem::path& file, const CardSettings& s, bool isa,
                    const std::vector<BoardPorts>& boards, std::string* error)
{
    // The array's order is the order of writing. "%02x" sets a minimum of two digits, not a
    // maximum, so a debug word of 5 is written as "0x05" and 256 as "0x100".
    const std::pair<const char*, std::string> keys[] = {
        {"Debug Level", text("0x%02x", s.debug_word)},
        {"Ignore Right Margin", text("%d", static_cast<uint32_t>(s.ignore_right_margin))},
        {"Ignore Bottom Margin", text("%d", static_cast<uint32_t>(s.ignore_bottom_margin))},
        {"Scsi Log Level", text("0x%02X", s.scsi_log_level)},
        {"Scsi Block Size", text("%d", static_cast<uint32_t>(s.scsi_block_size))},
        {"Scsi Blocks", text("%d", static_cast<uint32_t>(s.scsi_blocks))},
        {"Fast Scan Image Max", text("%d", static_cast<uint32_t>(s.fast_scan_max))},
        {"Slow Scan Image Max", text("%d", static_cast<uint32_t>(s.slow_scan_max))},
        {"Feed Fudge Factor", text("%d", static_cast<uint32_t>(s.feed_fudge))},
        {"Fast Scan Offset", text("%d", static_cast<uint32_t>(s.fast_scan_offset))},
        {"Slow Scan Offset", text("%d", static_cast<uint32_t>(s.slow_scan_offset))},
        {"Disable Clipping", text("%d", static_cast<uint32_t>(s.disable_clipping))},
        // Written a second time as the plug-ins' older readers expect it.
        {"Disable Clipping", s.disable_clipping ? "1" : "0"},
        {"Top Margin Color", text("0x%02X", s.top_margin_colour)},
        {"Left Margin Color", text("0x%02X", s.left_margin_colour)},
        {"Right Margin Color", text("0x%02X", s.right_margin_colour)},
        {"Bottom Margin Color", text("0x%02X", s.bottom_margin_colour)},
        {"Pre Raster Color", text("0x%02X", s.pre_raster_colour)},
        {"Post Raster Color", text("0x%02X", s.post_raster_colour)},
        {"BoardType", isa ? "ISA" : "PCI"},
        {"NX5 Board Count", text("%d", static_cast<uint32_t>(boards.size()))},
    };
    // errno must be read straight after the failed write, before another library call can change
    // it. `error` must not be null; it is left untouched on success.
    const auto fail = [&] {
        *error = std::strerror(errno);
        return false;
    };
    // The first failure ends the whole save, and the keys written before it stay in the file.
    for (const auto& [key, value] : keys)
        if (!p::write_private_profile_string(SETTINGS_SECTION, key, value.c_str(), file))
            return fail();
    for (size_t n = 0; n < boards.size(); ++n) {
        // Boards are lettered by their position in the vector: boards[0] gives "NX5 Board A",
        // boards[2] gives "NX5 Board C".
        const std::string section = std::string("NX5 Board ") + static_cast<char>('A' + n);
        if (!p::write_private_profile_string(section.c_str(), "PCI NX Port", text("%d", boards[n].pci_port).c_str(),
                                             file) ||
            !p::write_private_profile_string(section.c_str(), "NX5 NX Port", text("%d", boards[n].nx5_port).c_str(),
                                             file))
            return fail();
    }
    return true;
}

// The margin and clipping values are ints that turn into bool on the way to true_false, so every
// non-zero value is listed as True. "Log To Disk" has no key of its own but is bit 8 of the debug
// word: 256 lists as "256 (0x100)" with True, 3 as "3 (0x03)" with False.
std::vector<std::string> settings_listing(const CardSettings& s)
{
    char level[64];
    std::snprintf(level, sizeof level, "Debug Level: %d (0x%02x)\r\n", s.debug_word, s.debug_word);
    return {
        "------ Dorvane33.ini Settings ------\r\n",
        level,
        std::string("Ignore Right Margin: ") + true_false(s.ignore_right_margin) + "\r\n",
        std::string("Ignore Bottom Margin: ") + true_false(s.ignore_bottom_margin) + "\r\n",
        std::string("Disable Clipping: ") + true_false(s.disable_clipping) + "\r\n",
        std::string("Log To Disk: ") + true_false(s.debug_word & 0x100) + "\r\n",
    };
}

const std::array<FlagBit, 16>& flag_bits()
{
    // Built on the first call and kept for the life of the program, so callers may hold on to the
    // reference.
    static const std::array<FlagBit, 16> bits = {{
        {0x00000001, "Dbg Init"},  {0x00000002, "Dbg Isr"},     {0x00000004, "Dbg Read"},  {0x00000008, "Dbg Write"},
        {0x00000010, "Dbg IOCTL"}, {0x00000020, "Dbg Start"},   {0x00000040, "Dbg Reset"}, {0x00000080, "Dbg Cancel"},
        {0x01000000, "Dbg I/O"},   {0x02000000, "NX5 I/O"},     {0x04000000, "Dbg Perf"},  {0x08000000, "Dbg Diag"},
        {0x10000000, "Dbg Verbose"}, {0x20000000, "Dbg Info"}, {0x40000000, "Dbg Warn"},  {0x80000000, "Dbg Fatal"},
    }};
    return bits;
}

uint32_t read_flag_word()
{
    p::RegKey key;
    if (p::reg_open_key(p::HKEY_LOCAL_MACHINE, FLAG_WORD_KEY, p::KEY_READ, &key) != 0)
        return 0;
    // `size` goes in as the room in `word`. A value of another type than REG_DWORD counts as
    // missing, and `word` is set back to 0 since the query may already have filled it.
    uint32_t word = 0, type = 0, size = sizeof word;
    if (p::reg_query_value(key, FLAG_WORD_VALUE, &type, &word, &size) != 0 || type != p::REG_DWORD)
        word = 0;
    p::reg_close_key(key);
    return word;
}

bool write_flag_word(uint32_t word)
{
    p::RegKey key;
    if (p::reg_create_key(p::HKEY_LOCAL_MACHINE, FLAG_WORD_KEY, p::KEY_ALL_ACCESS, &key) != 0)
        return false;
    // The result is held in `ok` so that the key is closed whether or not the value could be set.
    const bool ok = p::reg_set_value(key, FLAG_WORD_VALUE, p::REG_DWORD, &word, sizeof word) == 0;
    p::reg_close_key(key);
    return ok;
}

// The two masks are complements, so each bit comes from exactly one side. With current 0x12345678
// and boxes 0x80FFFF01 the parts are 0x00345600 and 0x80000001, giving 0x80345601; bits 8-23 set
// in `boxes` have no effect.
uint32_t merge_flag_word(uint32_t current, uint32_t boxes)
{
    return (current & 0x00FFFF00u) | (boxes & ~0x00FFFF00u);
}

}  // namespace vq::cardcheck
