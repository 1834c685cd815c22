// What the activation tests and their in-process server module share.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

namespace vq::platform::test {

class ISample : public IUnknown {
public:
    static constexpr IID iid = {0x7B1D0001, 0x2222, 0x4333, {0x84, 0x44, 0, 0, 0, 0, 0, 1}};
    using Base = IUnknown;
    virtual int32_t where() = 0;

protected:
    ~ISample() = default;
};

inline constexpr int32_t kFromModule = 1;
inline constexpr int32_t kLinkedIn = 2;
inline constexpr int32_t kRunning = 3;

// {7B1D0100-2222-4333-8444-000000000001}
inline constexpr CLSID kModuleClass = {0x7B1D0100, 0x2222, 0x4333, {0x84, 0x44, 0, 0, 0, 0, 0, 1}};

}  // namespace vq::platform::test
