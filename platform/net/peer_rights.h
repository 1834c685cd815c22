// Access lists in the registry: below HKLM\<kAccessListKey>\<list>, one REG_DWORD value per
// principal (a certificate subject) holding its rights. A class's list is named after its
// class id; a network service's after the service. A principal not on a list holds nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq::platform::net {

inline constexpr const char* kAccessListKey = "SOFTWARE\\Veltrane Quenbry\\Com\\AccessList";

enum AccessRight : uint32_t {
    kRightCreate = 0x1,   // make objects of the class (a launch permission)
    kRightCall = 0x2,     // call them, or use the service (an access permission)
    kRightControl = 0x4,  // what is kept for those who control the class or service
    kRightsAll = kRightCreate | kRightCall | kRightControl,
};

struct AccessEntry {
    std::string principal;
    uint32_t rights = 0;
};

// Registry error codes (ERROR_SUCCESS when done). Rights outside kRightsAll or an empty
// principal: ERROR_INVALID_PARAMETER. 0 takes the principal off the list.
uint32_t set_listed_rights(std::string_view list, std::string_view principal, uint32_t rights);
uint32_t listed_rights(std::string_view list, std::string_view principal);
std::vector<AccessEntry> listed_principals(std::string_view list);
// Removes the whole list (a list that does not exist is no error).
uint32_t clear_listed(std::string_view list);

}  // namespace vq::platform::net
