/* The version the USB loaders answer to vendor request 0xBB (its second byte). Read by the
   8051 loaders and by the simulated controller that stands in for them. */
#ifndef VQ_USB_LOADER_VERSION_H
#define VQ_USB_LOADER_VERSION_H

#define USB_LOADER_VERSION 0x01

#endif
