// How the gateway's messages carry objects: by the names the registry holds them under.
#pragma once

#include <functional>
#include <string>

#include "jobrelay/registry.h"
#include "platform/com/rpc/wire/remote_value.h"

namespace vq::jobrelay {

class RegistryWireObjects final : public platform::rpc::WireObjects {
public:
    // Finds or makes the stub standing for a client's object (one reference for the caller).
    using StubFactory = std::function<HRESULT(const std::string& class_name, const std::string& object_name,
                                              int32_t connection_id, IUnknown** stub)>;

    explicit RegistryWireObjects(Registry& registry) : registry_(registry) {}

    void set_stub_factory(StubFactory factory) { stub_factory_ = std::move(factory); }

    // The object's class name and bound name; an object bound under no name is bound under
    // a new one for this connection.
    HRESULT name_object(IUnknown* object, int32_t connection_id, std::string* class_name,
                        std::string* object_name) override;
    // A bound object as its IDispatch, else the stub for the client's object (VT_UNKNOWN);
    // STG_E_FILENOTFOUND when no stub can stand for it.
    HRESULT find_object(const std::string& class_name, const std::string& object_name, int32_t connection_id,
                        platform::VARIANT* out) override;

private:
    Registry& registry_;
    StubFactory stub_factory_;
};

}  // namespace vq::jobrelay
