// The system report cardcheck writes at start: its version, processor and system, the NX5
// boards registered for the ISA card driver with their firmware and cabling, the PCI card
// drivers and the firmware on each single-board card, the SCSI recorder, the USB interfaces
// of both USB families, then the settings listing. Every failure is logged and the report
// goes on. Also the USB menu's labels.
#pragma once

#include "platform/device.h"
#include "tools/cardcheck/card_diag_doc.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vq::cardcheck {

// How long a board may answer busy to a reset or port selection, in ms (default 5000).
inline constexpr const char* BUSY_LIMIT_VALUE = "BusyPollLimit";

struct ReportOptions {
    std::string program_path;  // the running program's file
    std::chrono::milliseconds console_wait{250};
    std::function<void(const std::string&)> message_box;
};

extern const std::array<const char*, 24> FIRMWARE_TYPE_NAMES;
extern const std::array<const char*, 21> TARGET_NAMES;  // 'A'..'U'

// "%s - version %d.%d.%d.%d\r\n" of a file's version note; empty when it has none.
std::string version_line(const std::string& path);
// The texts of the single-board card walk, which the card and engine tools word apart.
struct SingleBoardTexts {
    const char* not_loaded;   // each with "%s", the device's name
    const char* io_error_1;
    const char* io_error_2;
    const char* no_response;
    const char* unknown_firmware;  // "...#%d version %d.%d (0x%02x)"
    const char* line_end;
};
extern const SingleBoardTexts CARDCHECK_SB_TEXTS;

// The line of a single-board card whose device-type reply is `reply` (revision, target,
// EPLD, firmware type).
std::string sb_firmware_line(int card, std::span<const uint8_t, 4> reply,
                             const SingleBoardTexts& texts = CARDCHECK_SB_TEXTS);
// Opens "BirchmontSB0", "BirchmontSB1", ... until one fails; for each, the device's
// `driver_line`, then the firmware its console and device type show (or why they show none)
// go to `log`. Answers the number opened.
int walk_single_board_cards(const SingleBoardTexts& texts, std::chrono::milliseconds console_wait,
                            const std::function<std::string(const platform::Device&)>& driver_line,
                            const std::function<void(const std::string&)>& log);
// Whether a console's answer to a CR shows the main firmware running ("MAIN:" at its end).
bool console_shows_main(std::span<const uint8_t> answer);

void run_system_report(CCardDiagDoc& doc, const ReportOptions& options);
// The four ISA-board lines of a device-type frame's data (bytes 0, 3, 1, 2).
std::vector<std::string> board_firmware_lines(std::span<const uint8_t, 4> reply);

// The labels of the USB menu's debugger entries, in order (at most four); each entry of a
// position carries its label.
std::vector<std::string> label_usb_menu();

}  // namespace vq::cardcheck
