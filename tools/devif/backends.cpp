/*
 * Calls the sg driver's registration first, then that of the simulated devices.
 */
#include "tools/devif/backends.h"

#include "devaccess/sim/sim_devices.h"
#include "platform/scsi_generic.h"

namespace vq::devif {

void register_backends()
{
    platform::register_sg_backend();
    devsim::register_simulated_devices();
}

}  // namespace vq::devif
