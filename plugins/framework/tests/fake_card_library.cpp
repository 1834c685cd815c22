// A device-access library whose answers a test sets: what OutputIdle and the other
// exports answer, and what DriverStartPage was given.
#include <cstdint>
#include <cstring>

#include "devaccess/output_driver.h"
#include "plugins/framework/tests/fake_card_control.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// The exports read their answers from this block and note their calls in it; since
// fake_card_control hands out its address, a test can change an answer between two calls.
FakeCardControl gControl;
}

EXPORT FakeCardControl* fake_card_control()
{
    return &gControl;
}

EXPORT int32_t GetFileVersion(uint16_t version[4])
{
    const uint16_t v[4] = {5, 8, 0, 0};
    std::memcpy(version, v, sizeof v);
    return 0;
}

EXPORT int32_t InitDll32(const char*, void (*)(const char*), uint32_t flags)
{
    ++gControl.initCalls;
    gControl.initFlags = flags;
    return 0;
}

EXPORT int32_t BIFOpen(vq::plugin::PluginContext*)
{
    return gControl.openResult;
}

EXPORT int32_t BIFClose(vq::plugin::PluginContext*)
{
    ++gControl.closeCalls;
    return 0;
}

EXPORT int32_t EnablePrivateBus(int32_t port)
{
    gControl.enabledPort = port;
    return 0;
}

EXPORT int32_t DriverStartPage(vq::plugin::PluginContext*, vq::devaccess::PageImageParams* params)
{
    // The call is counted and its values are kept before the answer is given, so a start made to
    // fail can still be checked.
    ++gControl.startCalls;
    gControl.pw = params->pw;
    gControl.ph = params->ph;
    return gControl.startResult;
}

EXPORT int32_t OutputIdle(vq::plugin::PluginContext* context, uint32_t* deviceErrors)
{
    ++gControl.idleCalls;
    if (deviceErrors)
        *deviceErrors = gControl.deviceErrors;
    // The default of -1 leaves linesImaged alone. With 50 set, a call that passes deviceErrors
    // sets linesImaged to 50, while one that passes null changes nothing in the context.
    if (deviceErrors && gControl.imagedAfterStart >= 0)
        context->linesImaged = gControl.imagedAfterStart;
    return gControl.idleResult;
}
