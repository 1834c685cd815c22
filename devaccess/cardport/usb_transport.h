// The USB transport of cardport: one attached interface ("BirchmontUSB<n>" through
// platform/usb), a write thread that sends the output blocks the pump queues, the command
// write and response read-ahead of the card commands, the debug channel and shutdown. Two
// driver modes, as the plug-ins know them (1: the 14-entry match table; 2: the own driver's
// 9-product table and 4-entry device table), run on the one back end.
#pragma once

#include "devaccess/cardport/card_state.h"
#include "platform/usb/usb_device.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vq::cardport {

// A supported interface: ids, description, chip (true: FX2).
struct UsbModel {
    uint16_t vendor, product;
    const char* description;
    bool fx2;
};
std::span<const UsbModel> usb_match_table();  // 14 entries

bool usb_attached();
// A block is being written by the write thread.
bool usb_writing();
// The USB transfer mode of the output blocks: 1 (16-bit halves exchanged) or 2 (big-endian words).
int usb_transfer_mode();
// The attached interface, or null.
platform::UsbDevice* usb_device();
// The attached interface, else BirchmontUSB<index> of the match table opened into *own
// (null with the reason in *why).
platform::UsbDevice* usb_device_or_open(int32_t index, std::unique_ptr<platform::UsbDevice>* own, std::string* why);
// The Windows error number of a transfer's status.
uint32_t usb_win32_error(platform::UsbStatus status);
// The last message of the attach and download code.
const std::string& usb_message();
void set_usb_message(std::string text);

// Converts a block in place for the transfer mode (a multiple of 4 bytes).
void usb_convert_block(uint8_t* block, uint32_t bytes, int mode);

// One queue entry per write slot (DriverStartPage).
void usb_size_queue(int32_t entries);
// Queues a block whose slot's event the write thread sets when it ends (its error in the
// slot); false when refused.
bool UsbWriteFile(const uint8_t* block, uint32_t bytes, Slot* slot);
// Drops what is queued and waits for the block being written (cancelled): the page's
// buffers may go.
void usb_drop_queued();
int32_t UsbShutdown();
int32_t NX5ApiWrite(const uint8_t* frame, uint32_t length);
int32_t Nx5ApiRead(uint8_t* byte);

// The own driver's device table: the configured interfaces BirchmontUSB0 to 9, the first
// four kept. 0 or 1248 when none is configured.
uint32_t Dv_Initialize();
void Dv_Uninitialize();
uint32_t Dv_GetDeviceCount();
// The layer's error text after a failed Dv_Initialize or Dv_Open.
const std::string& Dv_GetErrorText();

// One own-driver interface of the device table opened on its own, beside the transport
// (the diagnostic tools' consoles).
struct DvDevice {
    std::unique_ptr<platform::UsbDevice> device;
    const char* description = nullptr;  // from the supported-product table; null when none
};
// 0 and the device, 575 before Dv_Initialize, 1413 for an index past the table, or the
// error of the open (the text in Dv_GetErrorText).
uint32_t Dv_Open(uint32_t index, std::unique_ptr<DvDevice>* device);
void Dv_Close(std::unique_ptr<DvDevice>* device);
uint32_t Dv_GetDeviceDescription(const DvDevice& device, const char** text);
// The debug console's pipes; a read waits at most `timeout_ms` for bytes (0 when none came).
uint32_t Dv_DebugRead(DvDevice& device, uint8_t* buffer, uint32_t size, uint32_t* count, uint32_t timeout_ms);
uint32_t Dv_DebugWrite(DvDevice& device, const uint8_t* bytes, uint32_t size, uint32_t* count);
// Ends a debug read in progress on another thread.
void Dv_Cancel(DvDevice& device);
// The description of the interface with these ids in a table, null when none.
const char* usb_description(std::span<const UsbModel> table, platform::UsbIds ids);

}  // namespace vq::cardport
