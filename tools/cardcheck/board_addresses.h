// The NX5 boards registered for the ISA card driver (HKLM, NX5_BOARDS_KEY: one subkey per
// board whose first value is its I/O base) and the board-address editor's rules: the texts
// it takes, the gaps it closes, what it writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vq::cardcheck {

inline constexpr const char* NX5_BOARDS_KEY = "SYSTEM\\CurrentControlSet\\Services\\NX5Zari\\Devices";
inline constexpr const char* NOT_INSTALLED = "Not Installed";

struct BoardRegistry {
    enum Step { Open, EnumKey, OpenKey, EnumValue };
    uint32_t error = 0;  // 0, or the failure of `step`
    Step step = Open;
    std::vector<std::string> names;  // every subkey, in enumeration order
    std::vector<uint32_t> bases;     // the first value of each, up to the first failure
};
// Enumeration stops at its first failure; reading the bases at theirs.
BoardRegistry read_board_registry();

// The bases of the four cards as the editor shows them ("0x%03x", "Not Installed" for 0).
std::string base_text(uint16_t base);

// The editor's texts of cards A-D checked and turned into bases; false with the log lines
// of every fault (the dialog is shown again).
bool parse_board_addresses(const std::array<std::string, 4>& texts, std::array<uint16_t, 4>* bases,
                           std::vector<std::string>* errors);
// Each empty card from A on takes the first later card that is set: the moves (from, to).
std::vector<std::pair<char, char>> close_board_gaps(std::array<uint16_t, 4>* bases);
// Existing subkeys in enumeration order get the base of their position (0 deletes the
// subkey), then new subkeys "0".."3" for the further non-zero bases. False with the
// log line on failure.
bool write_board_registry(const std::array<uint16_t, 4>& bases, std::string* error);

}  // namespace vq::cardcheck
