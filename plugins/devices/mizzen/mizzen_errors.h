// mizzen's own rows of the error table: the framework's class 0 rows, the recorder's
// stops on the bus (class 6), the imagesetter's and the module's conditions (class 23);
// the SCSI end entry last.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"

namespace vq::mizzen {

inline constexpr uint32_t MIZZEN_ERROR_CLASS = 23;

enum MizzenError : uint32_t {
    ERR_STATE_INVALID = 0x3,      // class 0
    ERR_NO_COMMAND = 15,          // class 23: GenericScsiCommand not bound
    ERR_MISC_FAIL = 0x1,
    ERR_NOT_READY = 0x41,
    ERR_OFFLINE = 0x43,
    ERR_LOCAL = 0x44,
    ERR_BAD_RESOLUTION = 0x80,
    ERR_BAD_EXPOSURE = 0x81,
    ERR_QUALITY_Y = 0x83,
    ERR_HALF_Y_CONFIG = 0x84,
    ERR_HALF_Y_RES = 0x85,
    ERR_QUALITY_Y_1800 = 0x87,
};

// The recorder's own error code (status page 1) to its row of class 23; 0 for a code the
// table does not name.
uint32_t RecorderErrorRow(uint32_t code);

// A class 23 number that carries the recorder's sense: bits 16 to 23 are 15 (95: a
// deferred error), then the sense key, ASC and qualifier.
struct SenseWords {
    bool deferred = false;
    uint8_t key = 0, asc = 0, ascq = 0;
};
bool SenseOf(uint32_t number, SenseWords* out);

// The status word of a class 23 number reported from `origin` (plugin::ORIGIN_*).
uint32_t ImagesetterStatus(uint32_t number, int origin);

std::span<const plugin::ErrorTableEntry> ErrorTable();

}  // namespace vq::mizzen
