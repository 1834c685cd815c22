// The firmware download of a USB interface: the BIX file reader, the loader put into the
// controller's internal memory first, and the vendor requests that write memory (0xA0
// internal, 0xA3 external through the loader), hold or release the CPU and read the
// version. Two sets of routines as the two driver modes have them: results 1/0 with the
// message in the transport's message buffer, and Dv_* with error numbers.
#pragma once

#include "platform/usb/usb_device.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vq::cardport {

inline constexpr uint8_t REQUEST_INTERNAL = 0xA0;
inline constexpr uint8_t REQUEST_EXTERNAL = 0xA3;
inline constexpr uint8_t REQUEST_VERSION = 0xBB;
inline constexpr uint32_t EXTERNAL_START = 0x2000;
inline constexpr size_t MAX_BIX_FILE = 65536;

// A checked BIX file: segment 0 is the header (offset 0, 8 bytes); then every data segment
// with its head's file offset, its size (length + 4) and its load address.
struct BixSegment {
    size_t offset = 0;
    uint32_t size = 0;
    uint16_t address = 0;
    std::span<const uint8_t> data(const std::vector<uint8_t>& file) const
    {
        return std::span<const uint8_t>(file).subspan(offset + 4, size - 4);
    }
};
struct BixImage {
    std::vector<uint8_t> file;
    std::vector<BixSegment> segments;
    size_t bytes = 0;  // read, up to and with the end head
};

// Checks a BIX file's bytes; false with the message of the chosen set (and *error, the
// own driver's error number) on any fault. Nothing of a refused file is used.
bool parse_bix(std::span<const uint8_t> bytes, bool dvMessages, BixImage* image, std::string* message,
               uint32_t* error = nullptr);

// The loader image of a chip (records: 16-bit length, 16-bit address, 8-bit type (0 data,
// 1 end), the data; 16-bit numbers little-endian): the built-in loader of devaccess/usbloader.
std::span<const uint8_t> loader_image(bool fx2);
// Replaces a chip's loader (tests); an empty image puts the built-in one back.
void set_loader_image(bool fx2, std::vector<uint8_t> image);

int32_t ReadBixFile(BixImage* image, const char* path);
int32_t DownLoadBuf(platform::UsbDevice* device, uint32_t address, uint32_t length, const uint8_t* data,
                    uint8_t request);
int32_t ResetBit(platform::UsbDevice* device, bool hold, bool fx2);
int32_t DownloadLoader(platform::UsbDevice* device, bool fx2);
uint8_t GetUsbDevVersion(platform::UsbDevice* device);
int32_t DownloadFirmware(platform::UsbDevice* device, const char* path, bool fx2);
// The download of a checked image: loader, external pass, hold, internal pass, release.
int32_t download_bix_image(platform::UsbDevice* device, const BixImage& image, bool fx2);

uint32_t Dv_ReadBixFile(BixImage* image, const char* path, uint32_t* size);
uint32_t Dv_DownLoadBuf(platform::UsbDevice* device, uint32_t address, uint32_t length, const uint8_t* data,
                        uint8_t request);
uint32_t Dv_ResetBit(platform::UsbDevice* device, bool hold, bool fx2);
uint32_t Dv_DownloadLoader(platform::UsbDevice* device, bool fx2);
uint32_t Dv_GetUsbDevVersion(platform::UsbDevice* device, uint8_t* version);

}  // namespace vq::cardport
