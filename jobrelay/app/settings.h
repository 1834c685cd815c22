// The gateway's settings, under HKEY_LOCAL_MACHINE\SOFTWARE\Jobrelay: "GatewayAddress"
// (REG_SZ, 127.0.0.1 when absent) and "MaxFrameBytes" (REG_DWORD, 16 MiB when absent).
#pragma once

#include "jobrelay/transport.h"

namespace vq::jobrelay {

GatewayOptions read_gateway_settings();

}  // namespace vq::jobrelay
