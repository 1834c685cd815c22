// Display names of the class-and-item monikers under which objects are published.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/guid.h"

namespace vq::platform {

// "clsid:<class id without braces>:", then "!@<host>" when a host is given, then "!" and
// the item; without an item, a new GUID in braces stands for it.
std::string moniker_display_name(std::string_view host, const CLSID& clsid, std::string_view item = {});

}  // namespace vq::platform
