// The exports of cardport, the card back end of the output-driver interface. The
// plug-ins bind them by name from the module; the tests call them directly.
#pragma once

#include "devaccess/output_driver.h"

#define CARDPORT_EXPORT __attribute__((visibility("default")))

// cardport's file version: the plug-ins need at least 5.3.
inline constexpr uint16_t CARDPORT_VERSION[4] = {5, 8, 0, 0};

extern "C" {
using vq::devaccess::BoardEntry;
using vq::devaccess::DriverLogFunction;
using vq::devaccess::PageImageParams;
using vq::devaccess::PluginContext;

CARDPORT_EXPORT int32_t InitDll32(const char* libraryPath, DriverLogFunction log, uint32_t flags);
CARDPORT_EXPORT int32_t UnloadDll32();
CARDPORT_EXPORT int32_t GetFileVersion(uint16_t version[4]);
CARDPORT_EXPORT int32_t dllCallDriver(void* first, void* second);
CARDPORT_EXPORT int32_t BIFOpen(PluginContext* context);
CARDPORT_EXPORT int32_t BIFClose(PluginContext* context);
CARDPORT_EXPORT int32_t NX5Open(PluginContext* context, BoardEntry* board);
CARDPORT_EXPORT int32_t NX5Close(PluginContext* context);
CARDPORT_EXPORT int32_t EnablePrivateBus(int32_t port);
CARDPORT_EXPORT int32_t DriverStartPage(PluginContext* context, PageImageParams* params);
CARDPORT_EXPORT int32_t OutputIdle(PluginContext* context, uint32_t* deviceErrorBits);
CARDPORT_EXPORT int32_t DriverOutput(PluginContext* context, void* unused);
CARDPORT_EXPORT int32_t DriverIdle(PluginContext* context, uint32_t* word);
CARDPORT_EXPORT int32_t OutputPending(PluginContext* context);
CARDPORT_EXPORT int8_t SendNX5Command(int32_t lengthCode, const uint8_t* frame);
CARDPORT_EXPORT int32_t ReadNX5Byte(uint8_t* byte);
// The USB transport.
CARDPORT_EXPORT int32_t UsbAttach(char* message, int32_t size);
CARDPORT_EXPORT int32_t UsbAttachEx(int32_t index, char* message, int32_t size, int32_t* mode);
CARDPORT_EXPORT int32_t UsbDetach();
CARDPORT_EXPORT int32_t DebugWrite(const uint8_t* bytes, int32_t length);
CARDPORT_EXPORT int32_t DebugRead(uint8_t* buffer, int32_t length);
// The firmware download of interface BirchmontUSB<index> (the attached one, else opened for
// it): 1 when the new firmware runs, else 0 with the reason in the message. fx2: 1 FX2, 0
// EZ-USB, -1 the chip of the interface's entry in the match table.
CARDPORT_EXPORT int32_t DownloadFirmware(int32_t index, const char* path, int32_t fx2, char* message, int32_t size);
// The firmware version the interface answers, 0 when it does not.
CARDPORT_EXPORT int32_t GetUsbDevVersion(int32_t index);
}
