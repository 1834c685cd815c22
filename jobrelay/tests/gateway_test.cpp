// The gateway over real TCP connections: replies and their exception texts, framing,
// connection ids and clean-up, replies matched to calls, and the client stubs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gateway_client.h"
#include "jobrelay/moniker_names.h"
#include "jobrelay/object_state_sink.h"
#include "state_object.h"

namespace vq::jobrelay {
namespace {

using namespace vq::platform;
using namespace test;

// Exercises the gateway over loopback TCP, with the test's thread acting as client and main thread
// in turn: the client sends, `run_calls` executes what was queued, and the client reads the reply.
// SetUp binds one StateObject, but starting is left to the tests, so that options or a peer check
// can be set first. Connections come and go on the gateway's own time, so tests wait with
// `eventually` before relying on ids or clean-up. The watch test needs no sockets and drives a
// bare Transport from two threads.
class GatewayTest : public GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        object_ = make_com<StateObject>();
        ASSERT_EQ(registry_.rebind(kStateObject, static_cast<IObjectState*>(object_.get())), S_OK);
    }

    ComPtr<StateObject> object_;
};

struct ReplyCase {
    const char* what;
    std::string object;
    const char* method;
    std::vector<std::string> args;
    const char* exception_class;  // null: a result
    std::string text;             // the exception text, or the result
};

// The main thread's short watch for the next call holds the wake hook back: every call
// must still reach it, by the watch or by a wake-up, whatever the timing of the two.
TEST(GatewayWatch, EveryQueuedCallIsFoundByTheWatchOrAnnouncedByTheWakeHook)
{
    // No watch at all, one of about the length of the poster's gaps, and one far longer than they
    // are.
    for (int spin_us : {0, 30, 2000}) {
        SCOPED_TRACE(spin_us);
        GatewayOptions options;
        options.call_spin = std::chrono::microseconds(spin_us);
        Transport transport(options);
        std::mutex lock;
        std::condition_variable woken;
        int wakes = 0;
        // The count is changed under the same lock the taker waits with, so a wake-up cannot slip
        // in between its check of the count and its sleep.
        transport.set_wake_hook([&] {
            std::lock_guard hold(lock);
            ++wakes;
            woken.notify_one();
        });

        constexpr int kCalls = 400;
        std::thread poster([&] {
            // After every third message the poster sleeps for i % 7 * 15 microseconds, at least:
            // 15 for i = 1, 60 for i = 4, 0 for i = 7, 90 for i = 13. The other messages follow
            // one another without a pause.
            for (int i = 0; i < kCalls; ++i) {
                MessagePtr message = rpc::take_message();
                message->set_kind(rpc::RemoteCallKind::Call);
                transport.PostIncoming(std::move(message));
                // Bursts, gaps shorter and longer than the watch.
                if (i % 3 == 1)
                    std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 15));
            }
        });
        int taken = 0;
        bool stalled = false;
        while (taken < kCalls && !stalled) {
            // The count is read before the queue is emptied. A wake-up for a call posted after the
            // last look then makes `wakes` differ from `seen`, and the wait below ends at once;
            // read later, the count could already include that wake-up and the call would be
            // waited for in vain.
            int seen;
            {
                std::lock_guard hold(lock);
                seen = wakes;
            }
            // Take all there is, then watch for more. True from `wait_incoming` means look again;
            // false ends the watch, and from there on the taker depends on the hook.
            for (;;) {
                while (MessagePtr message = transport.TakeIncomingCall()) {
                    rpc::return_message(std::move(message));
                    ++taken;
                }
                if (!transport.wait_incoming())
                    break;
            }
            // With all 400 taken no further wake-up is due, and waiting for one would be reported
            // as a stall after 20 seconds.
            if (taken == kCalls)
                break;
            std::unique_lock hold(lock);
            // The predicate ignores spurious wake-ups. `wait_for` gives false only if the count is
            // still unchanged after 20 seconds, which is the stall this test looks for.
            stalled = !woken.wait_for(hold, std::chrono::seconds(20), [&] { return wakes != seen; });
        }
        // The poster uses the transport and the hook's locals, so it must end before they go out
        // of scope, stalled or not.
        poster.join();
        EXPECT_FALSE(stalled) << "a call was queued with nobody told, after " << taken;
        EXPECT_EQ(taken, kCalls);
    }
}

TEST_F(GatewayTest, CallsAreAnsweredWithTheirResultOrExceptionText)
{
    const std::string registry_name = naming_registry_entry_name();
    // Rows with a null class expect a result, the others an exception. Failures of the method
    // itself carry the HRESULT in hex and the object and method names; an unbound name or an
    // unknown method gives a short text without them.
    const ReplyCase cases[] = {
        {"result", kStateObject, "GetProperties", {"Speed"}, nullptr, "Speed"},
        {"unbound", "clsid:nobody", "GetProperties", {"x"}, "NotBoundException", "Object not bound: clsid:nobody"},
        {"no method", kStateObject, "Explode", {}, "RemoteException", "Unable to find the method: Explode"},
        {"description", kStateObject, "GetProperties", {"fail"}, "RemoteException",
         "the state is broken (0x80004005)\nObject name: " + std::string(kStateObject) +
             "\nMethod name: GetProperties\n"},
        {"system text", kStateObject, "GetProperties", {"missing"}, "RemoteException",
         hresult_text(STG_E_FILENOTFOUND) + " (0x80030002)\nObject name: " + kStateObject +
             "\nMethod name: GetProperties\n"},
        {"argument count", kStateObject, "GetProperties", {}, "RemoteException",
         hresult_text(DISP_E_BADPARAMCOUNT) + " (0x8002000e)\nObject name: " + kStateObject +
             "\nMethod name: GetProperties\n"},
        {"class name", registry_name, "getRemoteClassName", {kStateObject}, nullptr, "CStateObject"},
        {"class name of nothing", registry_name, "getRemoteClassName", {"ghost"}, "NotBoundException",
         "Object not bound: ghost"},
    };
    start();
    Client client(port());
    ASSERT_TRUE(client.connected());
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Var cannot be copied, and the message is built from pointers. Holding each Var on the
        // heap keeps those pointers valid while the vector grows.
        std::vector<std::unique_ptr<Var>> args;
        std::vector<const VARIANT*> pointers;
        for (const std::string& a : c.args) {
            args.push_back(std::make_unique<Var>(a));
            pointers.push_back(&args.back()->v);
        }
        MessagePtr m = client_message(1, c.object, c.method, pointers);
        // Reserved fields belong to the caller: the reply must bring back the same values, the
        // negative one with its sign.
        m->set_reserved(0, 11);
        m->set_reserved(4, -5);
        MessagePtr reply = call(client, *m);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind(), 2);
        EXPECT_EQ(reply->object_name(), c.object);
        EXPECT_EQ(reply->method_name(), c.method);
        // The reply repeats the object and method names but not the arguments sent.
        EXPECT_EQ(reply->argument_count(), 0);
        EXPECT_EQ(reply->reserved(0), 11);
        EXPECT_EQ(reply->reserved(4), -5);
        if (c.exception_class) {
            EXPECT_TRUE(reply->has_exception());
            EXPECT_EQ(reply->exception_class(), c.exception_class);
            EXPECT_EQ(reply->exception_message(), c.text);
        } else {
            EXPECT_FALSE(reply->has_exception()) << reply->exception_message();
            EXPECT_EQ(text_of(reply->result()), c.text);
        }
    }
}

TEST_F(GatewayTest, MoreThanSixteenArgumentsAreRefusedUncalled)
{
    start();
    Client client(port());
    // The message is packed without arguments and then altered byte by byte, so that the count and
    // the values in the frame are exactly those wanted.
    MessagePtr m = client_message(1, kStateObject, "GetProperties");
    ASSERT_EQ(m->pack(), S_OK);
    Bytes body(m->bytes().begin(), m->bytes().end());
    // The argument count follows kind, id and three names; 17 null values follow it.
    size_t at = 4 + 4 + 2 + 0 + 2 + std::string(kStateObject).size() + 2 + std::string("GetProperties").size();
    // The fixed parts add up to 4 + 4 + 2 + 0 + 2 + 2 + 13 = 27, so the count stands 27 bytes plus
    // the length of the object's name into the body. It is overwritten in place, its four bytes
    // giving way to 17.
    Bytes count = be32(17);
    std::copy(count.begin(), count.end(), body.begin() + static_cast<std::ptrdiff_t>(at));
    // One byte of value 1 makes one null, so 17 bytes are 17 arguments. They go in right behind
    // the count, and whatever the packed message had after it moves back.
    body.insert(body.begin() + static_cast<std::ptrdiff_t>(at + 4), 17, uint8_t{1});
    // The length is taken after the insertion and does not include its own four bytes.
    Bytes frame = be32(static_cast<int32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    client.send_bytes(frame);
    // The message still counts as one queued call; its refusal is sent when that call is run.
    run_calls(1);
    MessagePtr reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->exception_class(), "RemoteException");
    EXPECT_EQ(reply->exception_message(), "Too many arguments");
    EXPECT_EQ(reply->method_name(), "GetProperties");
}

TEST_F(GatewayTest, EmptyFramesAreSkippedAndOneWayCallsGetNoReply)
{
    start();
    Client client(port());
    // Two bare lengths with no body, 0 and then -7, which travels as ff ff ff f9. If either were
    // taken for a real frame, the messages behind them would be read out of step.
    Bytes stream = be32(0);
    for (uint8_t b : be32(-7))
        stream.push_back(b);
    client.send_bytes(stream);
    // One-way to an unbound name, then a call: the first frame back is the call's reply.
    MessagePtr one_way = client_message(5, "clsid:nobody", "GetProperties");
    client.send(*one_way);
    Var names("Speed");
    MessagePtr m = client_message(1, kStateObject, "GetProperties", {&names.v});
    client.send(*m);
    // The one-way call has to be run as well, though nothing is sent back for it.
    run_calls(2);
    MessagePtr reply = client.receive();
    ASSERT_TRUE(reply);
    // The one-way call named another object, so this name shows that the reply belongs to the
    // second call.
    EXPECT_EQ(reply->object_name(), kStateObject);
    EXPECT_FALSE(reply->has_exception());
}

TEST_F(GatewayTest, ConnectionIdsGrowAndFreedSlotsAreReused)
{
    start();
    Transport& transport = gateway_->transport();
    Client first(port());
    // Waiting here lets the first connection take its id before the second one arrives.
    ASSERT_TRUE(eventually([&] { return transport.connection_ids().size() == 1; }));
    Client second(port());
    ASSERT_TRUE(eventually([&] { return transport.connection_ids().size() == 2; }));
    EXPECT_EQ(transport.connection_ids(), (std::vector<int32_t>{1, 2}));
    first.close();
    // The slot must be free before the third client connects, or the table would have to grow to
    // three.
    ASSERT_TRUE(eventually([&] { return transport.connection_ids() == std::vector<int32_t>{2}; }));
    Client third(port());
    ASSERT_TRUE(eventually([&] { return transport.connection_ids().size() == 2; }));
    // The newcomer has the next id, 3, but stands in the first slot, ahead of 2: ids are listed in
    // slot order and are not given out again with the slot.
    EXPECT_EQ(transport.connection_ids(), (std::vector<int32_t>{3, 2}));
    EXPECT_EQ(transport.table_size(), 2u);
}

TEST_F(GatewayTest, AFrameOverTheLimitClosesTheConnection)
{
    GatewayOptions options;
    // With a limit of 4096, a length of 4097 is the smallest that must be refused. No body is sent
    // after it, so the length alone has to close the connection.
    options.max_frame = 4096;
    start(options);
    Client client(port());
    Var names("Speed");
    MessagePtr m = client_message(1, kStateObject, "GetProperties", {&names.v});
    MessagePtr reply = call(client, *m);
    ASSERT_TRUE(reply);  // a frame within the limit is served
    client.send_bytes(be32(4097));
    EXPECT_TRUE(client.closed_by_gateway());
    EXPECT_TRUE(eventually([&] { return gateway_->transport().connection_ids().empty(); }));
}

TEST_F(GatewayTest, ANonLoopbackAddressIsRefusedAtStart)
{
    GatewayOptions options;
    options.address = "0.0.0.0";
    options.port = 0;
    // This test makes its own Gateway because the fixture's `start` asserts success. No TLS
    // fixture is set up here, unlike in the tests that do start on an outside address.
    Gateway gateway(registry_, stubs_, options);
    std::string error;
    EXPECT_EQ(gateway.start(&error), E_FAIL);
    EXPECT_FALSE(error.empty());
}

// The client answers the broker's own call on its connection: only the reply of the
// waiting call reaches it; one sent unasked is dropped.
TEST_F(GatewayTest, RepliesGoToTheCallWaitingOnTheirConnection)
{
    start();
    Client client(port());
    Transport& transport = gateway_->transport();
    ASSERT_TRUE(eventually([&] { return transport.connection_ids().size() == 1; }));
    int32_t id = transport.connection_ids()[0];

    // Kind 2 is a reply, and no call is waiting for one on this connection yet.
    MessagePtr unasked = client_message(2, "x", "unasked");
    client.send(*unasked);
    // Frames of a connection are taken in order: once the call behind it is answered,
    // the unasked reply has been dropped.
    Var names("Speed");
    MessagePtr behind = client_message(1, kStateObject, "GetProperties", {&names.v});
    ASSERT_TRUE(call(client, *behind));

    // Builds a call in the other direction, from the gateway's side to this client, addressed by
    // connection id.
    auto broker_call = [&](const char* method) {
        MessagePtr m = rpc::take_message();
        m->set_kind(rpc::RemoteCallKind::Call);
        m->set_connection_id(id);
        m->set_object_name("sink");
        m->set_method_name(method);
        return m;
    };
    MessagePtr out = broker_call("ping");
    MessagePtr reply;
    HRESULT hr = E_FAIL;
    // `Call` blocks until the reply is in, so it runs on a thread of its own while the test's
    // thread plays the client. `hr` and `reply` belong to that thread until the join.
    std::thread caller([&] { hr = transport.Call(out.get(), &reply); });
    MessagePtr received = client.receive();
    MessagePtr answer = client_message(2, "sink", "pong");
    client.send(*answer);
    // The join comes before the assertions: a failing ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the process.
    caller.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->method_name(), "ping");
    EXPECT_EQ(hr, S_OK);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->has_raw_bytes());  // as received: the caller unpacks it
    reply->unpack();
    EXPECT_EQ(reply->method_name(), "pong");

    // A connection that goes while its call waits answers RPC_E_DISCONNECTED.
    MessagePtr again = broker_call("ping");
    std::thread waiting([&] { hr = transport.Call(again.get(), &reply); });
    // Once the client has the frame, the call is out and has had no answer, so the close that
    // follows takes the connection away from under it.
    MessagePtr second = client.receive();
    client.close();
    waiting.join();
    EXPECT_TRUE(second);
    EXPECT_EQ(hr, RPC_E_DISCONNECTED);
    // The connection is already gone here, and a new call on its id gives the same error instead
    // of waiting.
    EXPECT_EQ(transport.Call(again.get(), &reply), RPC_E_DISCONNECTED);
}

TEST_F(GatewayTest, AnObjectPassedOutIsNamedAndGoesWithItsConnection)
{
    start();
    Client client(port());
    // For this name the object hands back another object instead of a text, which the gateway has
    // to register under a name of its own making.
    Var child("child");
    MessagePtr m = client_message(1, kStateObject, "GetProperties", {&child.v});
    MessagePtr reply = call(client, *m);
    ASSERT_TRUE(reply);
    std::vector<std::string> names = registry_.list();
    ASSERT_EQ(names.size(), 3u);  // the registry's own entry, the object, the child
    const std::string& generated = names[2];
    // `rfind` with position 0 tests the prefix only; the part after the brace is generated and is
    // not compared.
    EXPECT_EQ(generated.rfind("clsid:6A1D3C55-0B7E-4C2A-9F11-3D528E604107:!{", 0), 0u) << generated;
    client.close();
    // The generated name leaves with the connection it was made for, while the two lasting entries
    // stay.
    EXPECT_TRUE(eventually([&] { return registry_.list().size() == 2; }));
}

// The stub stands for the client's object: the publisher's callback reaches the client as
// a one-way "onStateChange".
TEST_F(GatewayTest, AnAdvisedSinkForwardsStateChangesToItsClient)
{
    start();
    Client client(port());
    Var names("Speed");
    MessagePtr m = client_message(1, kStateObject, "Advise");
    // The sink travels as a remote object: class name, then the client's name for it.
    struct ClientObjects final : rpc::WireObjects {
        // Supplies the names written into the frame in place of the object, which it ignores; the
        // StateObject passed below merely fills the argument.
        HRESULT name_object(IUnknown*, int32_t, std::string* class_name, std::string* object_name) override
        {
            *class_name = "CObjectStateSink";
            *object_name = "client-sink";
            return S_OK;
        }
    } objects;
    Var sink;
    sink.v.vt = VT_DISPATCH;
    // `detach` hands the reference to the VARIANT, and Var releases it at the end of the test.
    sink.v.pdispVal = static_cast<IDispatch*>(static_cast<IObjectState*>(make_com<StateObject>().detach()));
    m->add_argument(sink.v);
    m->add_argument(names.v);
    Var flags(0);
    m->add_argument(flags.v);
    // The objects must go along with the message, since packing the sink argument needs its names.
    client.send(*m, &objects);
    run_calls(1);
    MessagePtr reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->has_exception()) << reply->exception_message();
    EXPECT_EQ(reply->result().lVal, 7);
    ASSERT_EQ(stubs_.size(), 1u);

    Var values(42);
    // The callback goes out from the test's thread without `run_calls`, and being one-way it
    // succeeds before the client has read anything.
    EXPECT_EQ(object_->fire(names.v, values.v), S_OK);
    MessagePtr change = client.receive();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind(), 5);
    EXPECT_EQ(change->method_name(), "onStateChange");
    EXPECT_EQ(change->class_name(), "CObjectStateSink");
    EXPECT_EQ(change->object_name(), "client-sink");
    ASSERT_EQ(change->argument_count(), 2);
    EXPECT_EQ(text_of(change->argument(0)), "Speed");
    EXPECT_EQ(change->argument(1).lVal, 42);

    // Once the connection is cleaned up the list lets the stub go, and the publisher's
    // call fails.
    client.close();
    EXPECT_TRUE(eventually([&] { return stubs_.size() == 0; }));
    // The sink was never unadvised, so the publisher still calls it and must get an error back,
    // not a success that reaches nobody.
    EXPECT_EQ(object_->fire(names.v, values.v), RPC_E_DISCONNECTED);
}

TEST_F(GatewayTest, AStubIsFoundAgainOnlyForTheSamePrincipal)
{
    const char* principals[] = {"alice", "alice", "bob"};
    int next = 0;
    // Must be set before `start`, which passes the check on to the gateway. It hands out
    // principals in order of arrival, so connections 1, 2 and 3 become alice, alice and bob.
    peer_check_ = [&](const net::Socket&, std::string* principal) {
        *principal = principals[next++ % 3];
        return true;
    };
    start();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(port()));
        // One client at a time, so that the order of arrival, and with it the pairing of ids and
        // principals, is fixed.
        ASSERT_TRUE(eventually([&] { return gateway_->transport().connection_ids().size() == size_t(i + 1); }));
    }
    ComPtr<IRemoteStub> stubs[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(stubs_.find_or_make("CObjectStateSink", "sink", principals[i], i + 1, stubs[i].put()), S_OK);
    ComPtr<IRemoteStub> same_connection;
    // Asks once more with the connection the stub was last looked up with, which must not make a
    // second one.
    ASSERT_EQ(stubs_.find_or_make("CObjectStateSink", "sink", "alice", 2, same_connection.put()), S_OK);
    EXPECT_EQ(stubs[0].get(), stubs[1].get());
    EXPECT_EQ(same_connection.get(), stubs[1].get());
    EXPECT_NE(stubs[2].get(), stubs[0].get());
    int32_t session = 0;
    stubs[0]->GetSessionID(&session);
    EXPECT_EQ(session, 2);  // alice's newest connection
    stubs[2]->GetSessionID(&session);
    EXPECT_EQ(session, 3);
    // Four lookups leave two stubs, one for alice and one for bob, though class and object name
    // were the same throughout.
    EXPECT_EQ(stubs_.size(), 2u);

    ComPtr<IRemoteStub> other;
    EXPECT_EQ(stubs_.find_or_make("CRipConfig", "sink", "alice", 1, other.put()), STG_E_FILENOTFOUND);
    EXPECT_EQ(other.get(), nullptr);
}

TEST_F(GatewayTest, ASinkOfAnUnknownClassFailsTheReadAndTheCall)
{
    start();
    Client client(port());
    struct ClientObjects final : rpc::WireObjects {
        // The same kind of frame as in the advised sink test, but with a class name for which
        // there is no stub.
        HRESULT name_object(IUnknown*, int32_t, std::string* class_name, std::string* object_name) override
        {
            *class_name = "CSomethingElse";
            *object_name = "client-sink";
            return S_OK;
        }
    } objects;
    MessagePtr m = client_message(1, kStateObject, "Advise");
    Var sink;
    sink.v.vt = VT_DISPATCH;
    sink.v.pdispVal = static_cast<IDispatch*>(static_cast<IObjectState*>(make_com<StateObject>().detach()));
    m->add_argument(sink.v);
    Var names("Speed");
    m->add_argument(names.v);
    Var flags(0);
    m->add_argument(flags.v);
    client.send(*m, &objects);
    // The call is still queued and run once; the sink that cannot be read turns into the exception
    // in its reply.
    run_calls(1);
    MessagePtr reply = client.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->exception_class(), "RemoteException");
    // No sink on the object shows that Advise was not carried out with the unreadable argument,
    // and the empty list that no stub was left behind.
    EXPECT_EQ(object_->sink(), nullptr);
    EXPECT_EQ(stubs_.size(), 0u);
}

}  // namespace
}  // namespace vq::jobrelay
