// Where a network service listens, as the operator sets it in the registry: a port value
// (REG_DWORD, or REG_SZ holding a decimal number) from 1 to 65535, and an address value
// (REG_SZ) that is one of this host's own addresses in numeric form. A value that is set
// but wrong is refused with a text naming it: the service then does not start, rather
// than listen somewhere its clients were not told of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::platform::net {

struct ListenSettings {
    std::optional<uint16_t> port;  // none: the service's own way of finding it
    std::string address;           // the loopback address when the value is absent
};

// Reads the two values of `key` (a path below HKEY_LOCAL_MACHINE; a missing key holds
// neither). False with *error saying which value is wrong and why.
bool read_listen_settings(std::string_view key, std::string_view port_value, std::string_view address_value,
                          ListenSettings* settings, std::string* error);

// Whether `address` (numeric) is a loopback address or one of this host's interfaces.
bool is_host_address(const std::string& address);

}  // namespace vq::platform::net
