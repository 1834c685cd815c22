/* The loader a USB interface's controller runs while its firmware is downloaded: put into
   internal memory at 0 with request 0xA0 while the CPU is held, it answers the two vendor
   requests the controller's core leaves to its program:
     0xA3 (type 0x40): the OUT data is written into memory from the address in wValue on;
     0xBB (type 0xC0): two bytes, 0 and the loader's version;
   anything else stalls. Built twice, for the FX2 (-DFX2) and the EZ-USB, whose registers
   differ only in place. It polls the setup flag rather than taking the USB interrupt: there
   is nothing else for it to do. */
#include "loader_version.h"

#define XREG(a) (*(volatile __xdata unsigned char *)(a))

#ifdef FX2
#define USBCS XREG(0xE680)
#define USBIRQ XREG(0xE65D)
#define EP0CS XREG(0xE6A0)
#define SETUPDAT ((volatile __xdata unsigned char *)0xE6B8)
#define OUT_BUFFER ((volatile __xdata unsigned char *)0xE740)
#define IN_BUFFER ((volatile __xdata unsigned char *)0xE740)
#define OUT_COUNT XREG(0xE68B)
#define IN_COUNT XREG(0xE68B)
#define IN_COUNT_HIGH XREG(0xE68A)
#define OUT_BUSY 0x02
#define HANDSHAKE 0x80
#else
#define USBCS XREG(0x7FD6)
#define USBIRQ XREG(0x7FAB)
#define EP0CS XREG(0x7FB4)
#define SETUPDAT ((volatile __xdata unsigned char *)0x7FE8)
#define OUT_BUFFER ((volatile __xdata unsigned char *)0x7EC0)
#define IN_BUFFER ((volatile __xdata unsigned char *)0x7F00)
#define OUT_COUNT XREG(0x7FC5)
#define IN_COUNT XREG(0x7FB5)
#define OUT_BUSY 0x08
#define HANDSHAKE 0x02
#endif

#define RENUM 0x02
#define SETUP_DATA_AVAILABLE 0x01
#define STALL 0x01

static void write_external(void)
{
    unsigned int address = SETUPDAT[2] | (unsigned int)SETUPDAT[3] << 8;
    unsigned int left = SETUPDAT[6] | (unsigned int)SETUPDAT[7] << 8;
    while (left) {
        unsigned char n, i;
        /* Writing the count arms the endpoint for the next OUT packet. */
        OUT_COUNT = 0;
        while (EP0CS & OUT_BUSY)
            ;
        n = OUT_COUNT;
        if (n > 64)
            n = 64;
        if (n > left)
            n = (unsigned char)left;
        for (i = 0; i < n; ++i)
            *(volatile __xdata unsigned char *)(address + i) = OUT_BUFFER[i];
        address += n;
        left -= n;
        if (!n)
            break;
    }
}

static void answer_version(void)
{
    IN_BUFFER[0] = 0;
    IN_BUFFER[1] = USB_LOADER_VERSION;
#ifdef FX2
    IN_COUNT_HIGH = 0;
#endif
    IN_COUNT = 2;
}

void main(void)
{
    /* The core leaves device requests to the program only once it says so; the firmware load
       request (0xA0) stays the core's. No disconnect: the host keeps its handle. */
    USBCS |= RENUM;
    for (;;) {
        if (!(USBIRQ & SETUP_DATA_AVAILABLE))
            continue;
        /* The flag clears by writing 1 to it. */
        USBIRQ = SETUP_DATA_AVAILABLE;
        if (SETUPDAT[0] == 0x40 && SETUPDAT[1] == 0xA3) {
            write_external();
        } else if (SETUPDAT[0] == 0xC0 && SETUPDAT[1] == 0xBB) {
            answer_version();
        } else {
            EP0CS |= STALL;
            continue;
        }
        EP0CS |= HANDSHAKE;
    }
}
