// Who on other hosts may use our classes: an access list per class in the registry,
// principals (certificate subjects) with the rights create, call and control. A class
// without a list admits no remote principal; local peers of our own user hold every right.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace vq::platform::rpc {

// HKLM\<this>\{clsid}: one REG_DWORD value per principal, holding its rights.
inline constexpr const char* kAccessListKey = "SOFTWARE\\Veltrane Quenbry\\Com\\AccessList";

enum AccessRight : uint32_t {
    kRightCreate = 0x1,   // make objects of the class (a launch permission)
    kRightCall = 0x2,     // call them (an access permission)
    kRightControl = 0x4,  // the methods the class keeps for those who control it
    kRightsAll = kRightCreate | kRightCall | kRightControl,
};

struct AccessEntry {
    std::string principal;
    uint32_t rights = 0;
};

// Grants `rights` to `principal`, replacing what it held; 0 takes it off the list.
HRESULT set_access_rights(const CLSID& clsid, std::string_view principal, uint32_t rights);
// The rights of `principal` on `clsid`; 0 when it is not on the list.
uint32_t access_rights(const CLSID& clsid, std::string_view principal);
std::vector<AccessEntry> access_list(const CLSID& clsid);
// Removes the class's list: no remote principal is admitted any more.
HRESULT clear_access_list(const CLSID& clsid);

// Whether the peer of the incoming call this thread serves holds `right` on `clsid`:
// a local peer of our user does, unless it calls for a principal, whose rights count
// then; a remote peer by the rights of its certificate subject. Outside a call: true.
bool caller_has_right(const CLSID& clsid, uint32_t right);

}  // namespace vq::platform::rpc
