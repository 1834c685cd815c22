// lanyard's own rows of the error table (class 27 its platesetter and monitor), ending
// with the SCSI plug-ins' end entry.
#pragma once

#include <span>

#include "plugins/framework/device_module.h"

namespace vq::lanyard {

std::span<const plugin::ErrorTableEntry> ErrorTable();

}  // namespace vq::lanyard
