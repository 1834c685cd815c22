// The device back ends a tool can reach: the sg driver and the simulated devices (which
// one serves a device is the device map's choice).
#pragma once

namespace vq::devif {
void register_backends();
}
