# A PIF recorder behind its USB interface (product 0x0008: blocks in 16-bit halves).
device-name PIF
usb vendor=0x1826 product=0x0008 chip=fx2 memory=0x4000 version=3
