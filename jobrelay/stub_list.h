// The stubs standing for gateway clients' objects, one reference each. A client naming
// its object again through another connection takes over the stub's callbacks, but only
// when that connection calls for the same principal; another principal gets a stub of
// its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "jobrelay/jobrelay_lib.h"

namespace vq::jobrelay {

class StubList {
public:
    static StubList& instance();

    // The stub for (class, object, principal) with one reference for the caller, now
    // reaching its client through `connection_id`. Only "CObjectStateSink" stubs are
    // made; another class name answers STG_E_FILENOTFOUND.
    HRESULT find_or_make(const std::string& class_name, const std::string& object_name, const std::string& principal,
                         int32_t connection_id, IRemoteStub** stub);
    // The connection is gone: its stubs leave the list.
    void release_connection(int32_t connection_id);
    void release_all();
    size_t size() const;

private:
    struct Entry {
        platform::ComPtr<IRemoteStub> stub;
        std::string class_name;
        std::string object_name;
        std::string principal;
    };

    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace vq::jobrelay
