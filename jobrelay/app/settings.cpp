#include "jobrelay/app/settings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::jobrelay {

using namespace vq::platform;

GatewayOptions read_gateway_settings()
{
    GatewayOptions options;
    RegKey key;
    if (reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Jobrelay", KEY_READ, &key) != ERROR_SUCCESS)
        return options;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (reg_query_value(key, "GatewayAddress", &type, &data) == ERROR_SUCCESS && type == REG_SZ) {
        std::string address(data.begin(), data.end());
        address.erase(std::find(address.begin(), address.end(), '\0'), address.end());
        if (!address.empty())
            options.address = address;
    }
    uint32_t limit = 0;
    uint32_t size = sizeof limit;
    if (reg_query_value(key, "MaxFrameBytes", &type, &limit, &size) == ERROR_SUCCESS && type == REG_DWORD && limit > 0)
        options.max_frame = limit;
    reg_close_key(key);
    return options;
}

}  // namespace vq::jobrelay
