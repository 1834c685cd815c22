/*
 * Joins class id, optional host and item into one display name; without an item, equal arguments
 * give a different name each time.
 */
#include "platform/com/moniker.h"

namespace vq::platform {

std::string moniker_display_name(std::string_view host, const CLSID& clsid, std::string_view item)
{
    std::string name = "clsid:" + guid_to_plain_string(clsid) + ":";
    if (!host.empty()) {
        name += "!@";
        name += host;
    }
    name += '!';
    if (item.empty())
        name += guid_to_string(new_guid());
    else
        name += item;
    return name;
}

}  // namespace vq::platform
