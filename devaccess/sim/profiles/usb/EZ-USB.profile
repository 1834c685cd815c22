# A bare EZ-USB controller, as it comes up before its firmware is downloaded.
device-name EZ-USB
usb vendor=0x0547 product=0x2131 chip=ezusb memory=0x2000 version=0
