#include <gtest/gtest.h>

#include <regex>

#include "jobrelay/moniker_names.h"
#include "jobrelay/naming_registry.h"
#include "jobrelay/wire_objects.h"
#include "platform/com/bstr.h"
#include "platform/com/rpc/wire/remote_call_message.h"
#include "published_object.h"

namespace vq::jobrelay {
namespace {

using namespace vq::platform;
using namespace vq::platform::rpc;
using test::kControllerClass;
using test::PublishedObject;

using test::kControllerName;

// Uses a registry of its own, not the process-wide one. The registry is declared before objects_,
// which holds on to it, and so is destroyed after it.
class WireObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Makes the registry's own entry, which is why the lists below hold 2 names after a single
        // rebind. The reference added here is the one the caller receives through the out pointer.
        registry_.set_entry_factory([this](IUnknown** object) {
            *object = static_cast<INamingRegistry*>(new CNamingRegistry(registry_));
            (*object)->AddRef();
            return S_OK;
        });
        registry_.set_quit_hook([this] { ++quits_; });
        registry_.rebind(kControllerName, controller_.get());
    }
    // Unbinds while the fixture is still whole, since both callbacks set above capture it.
    void TearDown() override { registry_.unbind_all(); }

    // A reply carrying `object` as its result, packed for `connection`.
    std::unique_ptr<RemoteCallMessage> reply_with(IUnknown* object, int32_t connection)
    {
        auto m = std::make_unique<RemoteCallMessage>();
        m->set_kind(RemoteCallKind::Reply);
        m->set_connection_id(connection);
        VARIANT v;
        v.vt = VT_DISPATCH;
        object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&v.pdispVal));
        m->set_result(v);
        // Gives back the reference that QueryInterface put into the variant.
        VariantClear(&v);
        // Packing is the step that looks the object up or binds it, so calling this helper can
        // change the registry. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        EXPECT_EQ(m->pack(context()), S_OK);
        return m;
    }

    WireContext context() { return {WireProfile::Gateway, &objects_}; }

    Registry registry_;
    RegistryWireObjects objects_{registry_};
    ComPtr<IUnknown> controller_{static_cast<IRemoteObject*>(new PublishedObject("CRipControllerShell", kControllerClass))};
    int quits_ = 0;
};

TEST_F(WireObjectsTest, PublishedObjectsTravelUnderTheirName)
{
    auto m = reply_with(controller_.get(), 1);
    auto back = std::make_unique<RemoteCallMessage>();
    back->set_raw_bytes(1, m->bytes().data(), m->bytes().size());
    // Reading finds the bound object itself.
    ASSERT_EQ(back->unpack(context()), S_OK);
    ASSERT_EQ(back->result().vt, VT_DISPATCH);
    ComPtr<IDispatch> expected;
    // Compared as IDispatch pointers, because one object may have different addresses for
    // different interfaces.
    controller_.query(&expected);
    EXPECT_EQ(back->result().pdispVal, expected.get());
    // The bytes name the class and the published name.
    std::string bytes(m->bytes().begin(), m->bytes().end());
    EXPECT_NE(bytes.find("CRipControllerShell"), std::string::npos);
    EXPECT_NE(bytes.find(kControllerName), std::string::npos);
    // Still the registry's entry and the controller: a published object gets no second name.
    EXPECT_EQ(registry_.list().size(), 2u);
}

TEST_F(WireObjectsTest, UnboundObjectsAreBoundUnderAGeneratedNameWhileTheirConnectionsLast)
{
    ComPtr<IUnknown> queue(static_cast<IRemoteObject*>(new PublishedObject("CQueue", kControllerClass)));
    reply_with(queue.get(), 1);
    // A second connection reuses the generated name, so the count is 3 (registry entry,
    // controller, queue) and not 4.
    reply_with(queue.get(), 2);
    auto names = registry_.list();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(std::regex_match(names[2], std::regex("clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!\\{[0-9A-F-]{36}\\}")))
        << names[2];
    // A client can call it by that name now.
    ComPtr<IDispatch> found;
    EXPECT_EQ(registry_.lookup(names[2], IID_IDispatch, found.put_void()), S_OK);

    registry_.release_connection(1);
    // Connection 2 was also sent the queue, so the name outlives connection 1 and goes only with
    // the last of them.
    EXPECT_EQ(registry_.list().size(), 3u);
    registry_.release_connection(2);
    EXPECT_EQ(registry_.list().size(), 2u);
}

TEST_F(WireObjectsTest, ClientObjectsBecomeStubs)
{
    std::vector<uint8_t> bytes;
    {
        // The message body written by hand, without the length that precedes it on a socket. Its
        // last two strings are the class and object name the factory will be given.
        DataWriter w(bytes);
        w.write_i32(1);
        w.write_i32(0);
        w.write_utf(std::string_view(""));
        w.write_utf(std::string_view(kControllerName));
        w.write_utf(std::string_view("Advise"));
        w.write_i32(1);
        w.write_u8(0);
        w.write_utf(std::string_view("CObjectStateSink"));
        w.write_utf(std::string_view("sink-1"));
    }
    RemoteCallMessage m;
    m.set_raw_bytes(6, bytes.data(), bytes.size());
    // No stub can stand for it yet.
    EXPECT_EQ(m.unpack(context()), STG_E_FILENOTFOUND);
    // A failed unpack still counts the argument but leaves it empty, so no stale pointer can be
    // read from it.
    EXPECT_EQ(m.argument_count(), 1);
    EXPECT_EQ(m.argument(0).vt, VT_EMPTY);

    std::string seen;
    ComPtr<IUnknown> stub(static_cast<IRemoteObject*>(new PublishedObject("stub", kControllerClass)));
    objects_.set_stub_factory([&](const std::string& class_name, const std::string& object_name, int32_t connection,
                                  IUnknown** out) {
        seen = class_name + "/" + object_name + "/" + std::to_string(connection);
        *out = stub.get();
        (*out)->AddRef();
        return S_OK;
    });
    // The same bytes as in the failed read, so the factory alone makes the difference.
    m.set_raw_bytes(6, bytes.data(), bytes.size());
    ASSERT_EQ(m.unpack(context()), S_OK);
    // The 6 comes from set_raw_bytes: the stub learns which connection its client is on.
    EXPECT_EQ(seen, "CObjectStateSink/sink-1/6");
    ASSERT_EQ(m.argument(0).vt, VT_UNKNOWN);
    // The argument holds the very pointer the factory returned, as VT_UNKNOWN, where a published
    // object came back as VT_DISPATCH.
    EXPECT_EQ(m.argument(0).punkVal, stub.get());
}

}  // namespace
}  // namespace vq::jobrelay
