// What the start-up report found: the NX5 board table, the two PCI driver families, the SCSI
// recorder; it decides which menu entries are enabled.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vq::cardcheck {

inline constexpr int MAX_NX5_BOARDS = 4;

struct BoardEntry {
    std::string subkey;
    uint16_t io_base = 0;
    uint16_t nx5_port = 0;  // the NX5 port the PCI card is cabled to
    uint16_t pci_port = 0;
    uint8_t device_type = 0xFF;  // 0xFF: no board answered
};

struct DriverFamily {
    std::string prefix;  // "Birchmont", "BirchmontSB"
    int opened = 0;
    bool found = false;
};

struct ReportState {
    std::array<BoardEntry, MAX_NX5_BOARDS> boards{};
    int board_count = 0;
    bool boards_found = false;
    DriverFamily pair{"Birchmont"};
    DriverFamily single{"BirchmontSB"};
    bool scsi_found = false;
};

}  // namespace vq::cardcheck
