// The installer's own settings in the registry store, below HKLM (INSTALLER_KEY):
// "UnitFolder" (where service units go) and "AdministratorsGroup" (the group that stands for
// Windows' administrators).
#pragma once

#include <string>

namespace vq::installaid {

inline constexpr const char* INSTALLER_KEY = "SOFTWARE\\Veltrane Quenbry\\Installer";
inline constexpr const char* DEFAULT_UNIT_FOLDER = "/etc/systemd/system";
inline constexpr const char* DEFAULT_ADMINISTRATORS_GROUP = "sudo";

std::string unit_folder();
std::string administrators_group();

// A REG_SZ or REG_EXPAND_SZ value of an HKLM key without its NUL; false when absent.
bool read_machine_string(const char* key, const char* name, std::string* value);

}  // namespace vq::installaid
