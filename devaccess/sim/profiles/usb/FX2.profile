# A bare FX2 controller, as it comes up before its firmware is downloaded.
device-name FX2
usb vendor=0x04B4 product=0x8613 chip=fx2 memory=0x4000 version=0
