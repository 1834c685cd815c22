// Remote-call frames from any bytes, in both profiles: what unpacks packs again, and the
// packed bytes unpack to the same message.
#include <cstdint>
#include <cstdlib>
#include <map>

#include "jobrelay/naming_registry.h"
#include "jobrelay/tests/published_object.h"
#include "jobrelay/wire_objects.h"
#include "platform/com/rpc/tests/wire_test_support.h"
#include "platform/com/rpc/wire/remote_call_message.h"

using namespace vq::platform;
using namespace vq::platform::rpc;
using namespace vq::jobrelay;
namespace wire_test = vq::platform::rpc::test;
namespace broker_test = vq::jobrelay::test;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Values the wire writes as null come back empty.
bool same_message(const RemoteCallMessage& a, const RemoteCallMessage& b)
{
    if (a.kind() != b.kind() || a.connection_id() != b.connection_id() || a.class_name() != b.class_name() ||
        a.object_name() != b.object_name() || a.method_name() != b.method_name() ||
        a.argument_count() != b.argument_count() || a.has_exception() != b.has_exception() ||
        a.exception_class() != b.exception_class() || a.exception_message() != b.exception_message())
        return false;
    for (int i = 0; i < a.argument_count(); ++i)
        if (!wire_test::same_value(a.argument(i), b.argument(i), true))
            return false;
    for (int i = 0; i < RemoteCallMessage::kReservedWords; ++i)
        if (a.reserved(i) != b.reserved(i))
            return false;
    return wire_test::same_value(a.result(), b.result(), true);
}

ComPtr<IUnknown> published(const std::string& class_name)
{
    return ComPtr<IUnknown>(static_cast<IRemoteObject*>(new broker_test::PublishedObject(class_name, broker_test::kControllerClass)));
}

void round_trip(const uint8_t* data, size_t size, const WireContext& context)
{
    RemoteCallMessage first;
    first.set_raw_bytes(7, data, size);
    if (failed(first.unpack(context)))
        return;
    // A text may grow on the way back (a NUL byte becomes C0 80) past what a count holds.
    if (failed(first.pack(context)))
        return;
    RemoteCallMessage second;
    second.set_raw_bytes(7, first.bytes().data(), first.bytes().size());
    check(succeeded(second.unpack(context)));
    check(same_message(first, second));
    // A null read from the wire may come back as a different null (an array without an
    // array is written as null); from then on the bytes stay the same.
    check(succeeded(second.pack(context)));
    RemoteCallMessage third;
    third.set_raw_bytes(7, second.bytes().data(), second.bytes().size());
    check(succeeded(third.unpack(context)));
    check(same_message(second, third));
    check(succeeded(third.pack(context)));
    check(std::equal(second.bytes().begin(), second.bytes().end(), third.bytes().begin(), third.bytes().end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Registry registry;
    registry.set_entry_factory([&](IUnknown** object) {
        *object = static_cast<INamingRegistry*>(new CNamingRegistry(registry));
        (*object)->AddRef();
        return S_OK;
    });
    registry.rebind("clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@h!RipControllerShell", published("C").get());
    registry.rebind("a", published("CRipConfig").get());

    // Client objects of classes beginning with "C" get a stub; others cannot be made.
    std::map<std::string, ComPtr<IUnknown>> stubs;
    RegistryWireObjects gateway(registry);
    gateway.set_stub_factory([&](const std::string& class_name, const std::string&, int32_t, IUnknown** stub) {
        if (class_name.empty() || class_name[0] != 'C')
            return STG_E_FILENOTFOUND;
        auto& held = stubs[class_name];
        if (!held)
            held = published(class_name);
        *stub = held.get();
        (*stub)->AddRef();
        return S_OK;
    });
    round_trip(data, size, {WireProfile::Gateway, &gateway, -1});

    wire_test::TableObjects internal;
    for (int i = 0; i < 2; ++i) {
        ObjectRef ref;
        internal.export_object(published("X").get(), i ? VT_DISPATCH : VT_UNKNOWN, 7, &ref);
    }
    round_trip(data, size, {WireProfile::Internal, &internal, -1});

    registry.unbind_all();
    return 0;
}
