#include "jobrelay/gateway.h"

#include "platform/com/rpc/com_rpc.h"

namespace vq::jobrelay {

using namespace vq::platform;

Gateway::Gateway(Registry& registry, StubList& stubs, GatewayOptions options)
    : registry_(registry), stubs_(stubs), objects_(registry), transport_(std::move(options)),
      dispatcher_(transport_, registry, objects_)
{
    objects_.set_stub_factory([this](const std::string& class_name, const std::string& object_name,
                                     int32_t connection_id, IUnknown** stub) {
        std::string principal;
        transport_.GetPrincipal(connection_id, &principal);
        ComPtr<IRemoteStub> remote;
        HRESULT hr = stubs_.find_or_make(class_name, object_name, principal, connection_id, remote.put());
        if (failed(hr))
            return hr;
        return remote->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(stub));
    });
    transport_.set_wire_objects(&objects_);
    // What was made for a connection goes with it: its stubs and the names of objects
    // passed out to it alone.
    // The objects called for it hear that it has gone, so that what they keep for it (the
    // sinks it advised) is given back.
    transport_.set_gone_hook([this](int32_t connection_id) {
        stubs_.release_connection(connection_id);
        registry_.release_connection(connection_id);
        rpc::end_on_behalf_client(GatewayClientName(connection_id));
    });
}

Gateway::~Gateway()
{
    if (active_transport() == &transport_)
        set_active_transport(nullptr);
}

HRESULT Gateway::start(std::string* error)
{
    HRESULT hr = transport_.Start(error);
    if (succeeded(hr))
        set_active_transport(&transport_);
    return hr;
}

}  // namespace vq::jobrelay
