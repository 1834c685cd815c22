// Any byte stream as one gateway connection receives it: split into frames in the chunks
// the first byte chooses, each message unpacked and run by the main-thread dispatcher on
// a bound test object; the replies go nowhere (the connection is not in the table).
#include <cstdint>
#include <cstdlib>

#include "jobrelay/call_dispatch.h"
#include "jobrelay/naming_registry.h"
#include "jobrelay/stub_list.h"
#include "jobrelay/tests/state_object.h"
#include "jobrelay/wire_objects.h"

using namespace vq::platform;
using namespace vq::jobrelay;

namespace {

constexpr size_t kMaxFrame = 1 << 16;

struct Broker {
    Broker() : objects(registry), transport(), dispatcher(transport, registry, objects)
    {
        registry.set_entry_factory([this](IUnknown** entry) {
            *entry = static_cast<INamingRegistry*>(make_com<CNamingRegistry>(registry).detach());
            return S_OK;
        });
        objects.set_stub_factory([this](const std::string& class_name, const std::string& object_name,
                                        int32_t connection_id, IUnknown** stub) {
            ComPtr<IRemoteStub> remote;
            HRESULT hr = stubs.find_or_make(class_name, object_name, "fuzz", connection_id, remote.put());
            return failed(hr) ? hr : remote->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(stub));
        });
        transport.set_wire_objects(&objects);
        registry.rebind("State", static_cast<IObjectState*>(make_com<vq::jobrelay::test::StateObject>().get()));
    }

    TypeLibraryRegistration library{JOBRELAYLib};
    Registry registry;
    StubList stubs;
    RegistryWireObjects objects;
    Transport transport;
    CallDispatcher dispatcher;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Broker* broker = new Broker;
    if (size == 0)
        return 0;
    size_t chunk = 1 + data[0] % 64;
    rpc::FrameReader input;
    for (size_t at = 1; at < size; at += chunk) {
        size_t n = std::min(chunk, size - at);
        input.feed(data + at, n);
        bool open = take_frames(input, 1, kMaxFrame,
                                [&](MessagePtr message) { broker->dispatcher.dispatch(std::move(message)); });
        if (!open)
            break;
    }
    // What one stream made goes with its connection, as the accept thread does.
    broker->stubs.release_connection(1);
    broker->registry.release_connection(1);
    return 0;
}
