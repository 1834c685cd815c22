/*
 * Fills the gateway's options from the registry, listen address and port first, then the frame
 * limit, keeping the GatewayOptions default for whatever is not read.
 */
#include "jobrelay/app/settings.h"

#include "platform/net/listen_settings.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::jobrelay {

using namespace vq::platform;

GatewayOptions read_gateway_settings(std::string* refused)
{
    GatewayOptions options;
    net::ListenSettings listen;
    std::string why;
    // On refusal the options still come back with their defaults, so callers must test *refused
    // before starting.
    if (net::read_listen_settings(kGatewaySettingsKey, "GatewayPort", "GatewayAddress", &listen, &why)) {
        options.address = listen.address;
        options.port = listen.port.value_or(kGatewayPort);
    } else if (refused) {
        *refused = why;
    }
    RegKey key;
    if (reg_open_key(HKEY_LOCAL_MACHINE, kGatewaySettingsKey, KEY_READ, &key) != ERROR_SUCCESS)
        return options;
    uint32_t type = 0;
    uint32_t limit = 0;
    uint32_t size = sizeof limit;
    // A stored 0 or a non-DWORD value leaves max_frame at its default.
    if (reg_query_value(key, "MaxFrameBytes", &type, &limit, &size) == ERROR_SUCCESS && type == REG_DWORD && limit > 0)
        options.max_frame = limit;
    reg_close_key(key);
    return options;
}

}  // namespace vq::jobrelay
