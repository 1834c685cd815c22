// A test object that only counts its references, to see every one a caller takes and
// gives back; it answers no interface query. Shared by the tests of the COM layer and of
// the shell's variant arrays.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com.h"

namespace vq::platform::test {

template <class Interface>
class CountedObject : public Interface {
public:
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    std::atomic<uint32_t> refs{1};
};

}  // namespace vq::platform::test
