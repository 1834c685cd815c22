// The names under which objects are bound: display names of class-and-item monikers.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace vq::jobrelay {

// "clsid:<class id>:" then "!@<host>" with a host, then "!" and the item (a new GUID in
// braces without one).
platform::HRESULT moniker_name(std::string_view host, const platform::CLSID& clsid, std::string_view item,
                               std::string* out);
// The same from a class id's text (braced, or a ProgID). When the text names no class,
// `out` is the item (or a new GUID) and the parse's failure is returned; E_POINTER
// without a text.
platform::HRESULT moniker_name_from_text(std::string_view host, const char* clsid_text, std::string_view item,
                                         std::string* out);

// The registry's own entry: its class id, no host, the item "NamingRegistry".
const std::string& naming_registry_entry_name();

}  // namespace vq::jobrelay
