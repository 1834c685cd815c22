// The names the device setup dialogs make and check: numbered setup names ("PSet" and
// the number right-aligned in three places), a name for a new device from its driver or
// device type, and the first free setup number of a device.
#pragma once

#include <functional>
#include <string>

namespace vq::harness {

class CAImagerConfig;

// The pattern a numbered setup name is read with: text without digits, then the number.
inline constexpr const char* SETUP_NUMBER_PATTERN = "[~0-9\\s]@{psnum:[0-9]+}";

// "PSet%3d" of the number.
std::string SetupNumberName(int number);

// With numeric 0 the name stays and the result is 1. Otherwise the first number in the
// name (after any non-digits) must be at least 1: the name becomes its numbered form
// and the result is 1; else 0 and the name is left as it was.
int CleanSetupName(std::string& name, int numeric);

// The base of a device name: the text after the first of "-_/. :" when what follows
// that character is longer than what precedes it, else the whole base.
std::string DeviceNameBase(const std::string& base);
// "%s-%d" of the name base and the first n from 0 that `taken` does not refuse; empty
// for an empty base.
std::string InventDeviceName(const std::string& base, const std::function<bool(const std::string&)>& taken);

// The smallest n >= 1 for which the device has no setup named SetupNumberName(n).
int FreeSetupNumber(const CAImagerConfig& device);

}  // namespace vq::harness
