// slicepanel's card commands: cut and collect (8) or discharge to the on-line processor
// (7) on "birchmontSB0", else "pers0", polling while the card is busy. The poll gives up
// after a limit (the registry value "PollLimitSeconds" under the tool's key, 120 s by
// default) and reports the command failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vq::slicepanel {

inline constexpr const char* SETTINGS_KEY = "Software\\Dorvane, Inc.\\slicepanel";
inline constexpr const char* CANT_OPEN = "Can't open interface to NX5 Card A\nMight be busy, try later";

struct CardResult {
    std::string device;  // the card device used, empty when none opened
    int status = 0;
    std::vector<std::string> shown;
};

std::chrono::milliseconds poll_limit();
CardResult card_command(uint8_t command, std::chrono::milliseconds every = std::chrono::milliseconds(150),
                        std::chrono::milliseconds limit = poll_limit());

}  // namespace vq::slicepanel
