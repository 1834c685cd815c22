// The USB transport of cardport: one attached interface ("BirchmontUSB<n>" through
// platform/usb), a write thread that sends the output blocks the pump queues, the command
// write and response read-ahead of the card commands, the debug channel and shutdown. Two
// driver modes, as the plug-ins know them (1: the 14-entry match table; 2: the own driver's
// 9-product table and 4-entry device table), run on the one back end.
#pragma once

#include "devaccess/cardport/card_state.h"
#include "platform/usb/usb_device.h"

#include <cstdint>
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

}  // namespace vq::cardport
