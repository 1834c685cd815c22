// The broker's class objects: while registered, one server process serves every client of
// CNamingRegistry, CNsAccess and CObjectStateSink.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/hresult.h"

namespace vq::jobrelay {

class ClassObjects {
public:
    ClassObjects() = default;
    ClassObjects(const ClassObjects&) = delete;
    ClassObjects& operator=(const ClassObjects&) = delete;
    ~ClassObjects() { revoke(); }

    // The first failure, with the classes registered before it left registered.
    platform::HRESULT register_all();
    void revoke();

private:
    std::vector<uint32_t> cookies_;
};

}  // namespace vq::jobrelay
