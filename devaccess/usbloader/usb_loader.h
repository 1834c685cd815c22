// The loaders a USB interface's controller runs while its firmware is downloaded (loader.c,
// built by SDCC for the EZ-USB and the FX2), as the records cardport downloads: 16-bit length,
// 16-bit address, 8-bit type (0 data, 1 end), the data; numbers little-endian. Each is one
// data record of its code at address 0, then the end record.
#pragma once

#include "devaccess/usbloader/loader_version.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace vq::usbloader {

inline constexpr size_t LOADER_BYTES = 3456;
inline constexpr uint8_t LOADER_VERSION = USB_LOADER_VERSION;

std::span<const uint8_t> loader_records(bool fx2);

// The code alone, as the controller's memory holds it from 0 once it is downloaded.
inline std::span<const uint8_t> loader_code(bool fx2)
{
    return loader_records(fx2).subspan(5, LOADER_BYTES);
}

}  // namespace vq::usbloader
