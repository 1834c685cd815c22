// CERipInputClient: the calls of a job-input client on an ERipInputObj of another process,
// made by slot through its proxy.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/unknown.h"
#include "shell/remote/input_interfaces.h"

namespace vq::shell {

class CERipInputClient {
public:
    // `object`: the proxy of the remote object.
    explicit CERipInputClient(platform::ComPtr<IUnknown> object) : m_pObject(std::move(object)) {}

    HRESULT OpenSession(int32_t* id);
    HRESULT CloseSession(int32_t id);
    HRESULT WriteData(int32_t id, const void* data, uint32_t length);
    HRESULT WriteText(int32_t id, const std::string& path);
    HRESULT EndOfData(int32_t id);
    // Up to `capacity` - 1 bytes appended to `out`; E_FAIL when none were there.
    HRESULT ReadResponse(int32_t id, uint32_t capacity, std::string& out, bool* end);
    // `sink`: a local object with IERipInputEvents.
    HRESULT Advise(IUnknown* sink, uint32_t* cookie);
    HRESULT Unadvise(uint32_t cookie);

private:
    HRESULT Call(uint16_t slot, platform::VARIANT* args, uint32_t count);

    platform::ComPtr<IUnknown> m_pObject;
};

}  // namespace vq::shell
