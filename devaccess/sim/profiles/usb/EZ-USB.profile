# A bare EZ-USB controller, as it comes up before its firmware is downloaded. Of its 8 KiB of
# RAM, 0x0000-0x1B3F hold program and data (the rest are its endpoint buffers); external
# memory fills the 64 KiB beyond, reached only by the loader's 0xA3 writes.
device-name EZ-USB
usb vendor=0x0547 product=0x2131 chip=ezusb memory=0x1B40 external=0x2000-0xFFFF version=0
