// The SCSI-side rows of the FT-R recorder family's error tables, class 0 unless said: the
// SCSI handle (class 6), the driver's errors (0x10xxxx), the system's (0x30xxxx) and the
// recorder's sense data (0x20xxxx and 0x0Sxxxx: sense key S, code, qualifier). wherry
// reports them; gunwale, on the same recorders through the card, carries them as well.
#pragma once

#include <span>

#include "plugins/framework/device_module.h"

namespace vq::wherry {

std::span<const plugin::ErrorTableEntry> FtrScsiErrorRows();

}  // namespace vq::wherry
