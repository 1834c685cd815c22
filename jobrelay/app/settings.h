// The gateway's settings, under HKEY_LOCAL_MACHINE\SOFTWARE\Jobrelay: "GatewayAddress"
// (REG_SZ, an address of this host, 127.0.0.1 when absent), "GatewayPort" (REG_DWORD or
// REG_SZ, 1399 when absent) and "MaxFrameBytes" (REG_DWORD, 16 MiB when absent).
#pragma once

#include <string>

#include "jobrelay/transport.h"

namespace vq::jobrelay {

inline constexpr const char* kGatewaySettingsKey = "SOFTWARE\\Jobrelay";

// A wrong address or port leaves *refused saying which (the gateway must not start then).
GatewayOptions read_gateway_settings(std::string* refused = nullptr);

}  // namespace vq::jobrelay
