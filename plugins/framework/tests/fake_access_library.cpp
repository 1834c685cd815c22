// A device-access library of a chosen version, for the binding tests.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

// FAKE_MAJOR and FAKE_MINOR must be defined when this is compiled, so one source gives libraries
// of several versions.
EXPORT int32_t GetFileVersion(uint16_t version[4])
{
    version[0] = FAKE_MAJOR;
    version[1] = FAKE_MINOR;
    version[2] = 0;
    version[3] = 0;
    return 0;
}

#ifndef FAKE_NO_INIT
EXPORT int32_t InitDll32(const char*, void (*)(const char*), uint32_t)
{
    return 0;
}
#endif

#ifdef FAKE_USB
#include <cstring>

// Two USB interfaces, each attached only while no other is.
extern "C" __attribute__((visibility("default"))) int32_t fake_detaches;
// The declaration above gives this definition C linkage and default visibility, so a test can find
// the counter by name.
int32_t fake_detaches = 0;
static bool gAttached = false;

EXPORT int32_t UsbAttachEx(int32_t index, char* message, int32_t size, int32_t* mode)
{
    // A second attach fails until UsbDetach clears the flag, and a failed call leaves mode
    // unwritten.
    if (gAttached || index > 1) {
        std::strncpy(message, "no such interface", static_cast<size_t>(size));
        return -1;
    }
    gAttached = true;
    *mode = index + 1;
    return 0;
}

// Success returns the mode itself, 1 for interface 0, not a zero status.
EXPORT int32_t UsbAttach(char* message, int32_t size)
{
    int32_t mode = 0;
    return UsbAttachEx(0, message, size, &mode) < 0 ? -1 : mode;
}

EXPORT int32_t UsbDetach()
{
    gAttached = false;
    ++fake_detaches;
    return 0;
}
#endif
