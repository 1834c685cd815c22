// A device-access library of a chosen version, for the binding tests.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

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
