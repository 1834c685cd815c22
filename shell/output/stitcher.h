// The image stitcher as the shell sees it: an in-process COM class made by its class id
// through the class registry, with a dual interface that runs one stitch command and a
// callback interface through which it reports progress. The stitcher itself lives in its
// own component; the shell only calls it.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace vq::shell {

// {50314089-6F0D-11D4-A7CC-00C04FA31192}
inline constexpr platform::CLSID CLSID_Stitcher = {
    0x50314089, 0x6F0D, 0x11D4, {0xA7, 0xCC, 0x00, 0xC0, 0x4F, 0xA3, 0x11, 0x92}};

// The stitcher's progress reports; an answer S_FALSE from any sink stops the job.
class IStitcherProgress : public platform::IUnknown {
public:
    // {AD76B180-9EF2-11D4-8677-00C04F187F02}
    static constexpr platform::IID iid = {0xAD76B180, 0x9EF2, 0x11D4, {0x86, 0x77, 0x00, 0xC0, 0x4F, 0x18, 0x7F, 0x02}};
    using Base = platform::IUnknown;

    virtual platform::HRESULT OnProgress(int32_t percent, int32_t operation) = 0;

protected:
    ~IStitcherProgress() = default;
};

class DIStitcher : public platform::IDispatch {
public:
    // {50314088-6F0D-11D4-A7CC-00C04FA31192}
    static constexpr platform::IID iid = {0x50314088, 0x6F0D, 0x11D4, {0xA7, 0xCC, 0x00, 0xC0, 0x4F, 0xA3, 0x11, 0x92}};
    using Base = platform::IDispatch;

    // Runs one stitch command; always leaves a message (the caller frees it). S_OK on
    // success, E_FAIL with the error in the message, a COM error's own code, E_INVALIDARG
    // without a command, E_POINTER without the message address.
    virtual platform::HRESULT Stitch(platform::BSTR command, platform::BSTR* message) = 0;
    // Registers a sink in the first free slot; the cookie is the slot number + 1.
    virtual platform::HRESULT Advise(IStitcherProgress* sink, int32_t* cookie) = 0;
    // Clears the cookie's slot; a cookie out of range is ignored.
    virtual platform::HRESULT Unadvise(int32_t cookie) = 0;

protected:
    ~DIStitcher() = default;
};

}  // namespace vq::shell
