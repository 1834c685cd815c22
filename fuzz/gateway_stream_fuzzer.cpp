// Any byte stream as one gateway connection receives it: split into frames from chunks
// of every size from 1 to 97 bytes in an order the first byte seeds, so a length or a
// body is cut anywhere, each message unpacked and run by the main-thread dispatcher on
// a bound test object; the replies go nowhere (the connection is not in the table).
#include <algorithm>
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
    uint32_t split = 0x9E3779B9u ^ data[0];
    FrameInput input;
    for (size_t at = 1, n = 0; at < size; at += n) {
        split ^= split << 13;
        split ^= split >> 17;
        split ^= split << 5;
        n = std::min<size_t>(1 + split % 97, size - at);
        bool open = input.feed(data + at, n, 1, kMaxFrame,
                               [&](MessagePtr message) { broker->dispatcher.dispatch(std::move(message)); });
        if (!open)
            break;
    }
    // What one stream made goes with its connection, as the accept thread does.
    broker->stubs.release_connection(1);
    broker->registry.release_connection(1);
    return 0;
}
