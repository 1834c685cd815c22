// wherry's own rows of the error table: class 0 numbers carry the driver's, the recorder's
// (sense key, code and qualifier) and the module's own conditions; the SCSI end entry last.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"

namespace vq::wherry {

// The module's own conditions (class 0).
enum WherryError : uint32_t {
    ERR_STATE_INVALID = 0x3,
    ERR_PAGE_TOO_WIDE = 0x600001,
    ERR_PAGE_TOO_LONG = 0x600002,
    ERR_MODE_PAGE_SHORT = 0x600003,
    ERR_DEFAULT_PAGE_WAIT = 0x60000C,
    ERR_PUNCH_MARGIN_SMALL = 0x600009,
    ERR_PUNCH_MARGIN_LARGE = 0x60000A,
    ERR_IMAGE_MARGIN_LARGE = 0x60000B,
    ERR_MUTEX_CREATE = 0x60000D,
    ERR_MUTEX_ACQUIRE = 0x60000E,
};

std::span<const plugin::ErrorTableEntry> ErrorTable();

}  // namespace vq::wherry
