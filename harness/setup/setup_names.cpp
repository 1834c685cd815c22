/*
 * Makes and checks the names of setups and devices. One formatter writes the numbered setup names,
 * both when a typed name is cleaned and when a free number is searched for, so the two agree
 * character for character. A device name is a shortened base plus the first counter value the
 * caller's callback does not report as taken.
 */
#include "harness/setup/setup_names.h"

#include <cstdio>
#include <cstring>

#include "harness/imager_config.h"
#include "harness/pattern_match.h"

namespace vq::harness {

std::string SetupNumberName(int number)
{
    char text[32];
    std::snprintf(text, sizeof text, "PSet%3d", number);
    return text;
}

int CleanSetupName(std::string& name, int numeric)
{
    if (!numeric)
        return 1;
    MatchCapturesPtr table(newMatchCaptures(4));
    const char* pattern = SETUP_NUMBER_PATTERN;
    const char* text = name.c_str();
    if (!matchPattern(table.get(), &pattern, &text))
        return 0;
    std::string digits;
    if (!findMatchCapture("psnum", &digits, table.get(), 0))
        return 0;
    // A long run of digits is a number far past any setup's: refuse it rather than wrap.
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos || digits.size() - first > 9)
        return 0;
    // Without leading zeros and with at most nine digits the number fits an int, so stoi cannot
    // throw: "007" ends as "PSet  7".
    name = SetupNumberName(std::stoi(digits.substr(first)));
    return 1;
}

std::string DeviceNameBase(const std::string& base)
{
    // The tail is counted with its separator: "ab-cd" gives "cd" (3 > 2), while "abcd-e" stays
    // whole (2 against 4).
    const size_t at = base.find_first_of("-_/. :");
    if (at != std::string::npos && base.size() - at > at)
        return base.substr(at + 1);
    return base;
}

std::string InventDeviceName(const std::string& base, const std::function<bool(const std::string&)>& taken)
{
    if (base.empty())
        return {};
    const std::string stem = DeviceNameBase(base);
    for (int n = 0;; ++n) {
        std::string name = stem + "-" + std::to_string(n);
        if (!taken(name))
            return name;
    }
}

int FreeSetupNumber(const CAImagerConfig& device)
{
    int n = 1;
    while (device.LookupSetup(SetupNumberName(n).c_str(), 0))
        ++n;
    return n;
}

}  // namespace vq::harness
