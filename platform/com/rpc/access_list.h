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
#include "platform/net/peer_rights.h"

namespace vq::platform::rpc {

// HKLM\<this>\{clsid}: one REG_DWORD value per principal, holding its rights.
using net::kAccessListKey;
using net::AccessRight;
using net::kRightCreate;
using net::kRightCall;
using net::kRightControl;
using net::kRightsAll;
using net::AccessEntry;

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
