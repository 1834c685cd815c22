// The gateway on an address other than the loopback: peers from other hosts come in only
// over TLS, and only with the call right on the gateway's access list; their principal is
// their certificate's subject.
#include <gtest/gtest.h>

#include "gateway_client.h"
#include "platform/tests/tls_service_fixture.h"
#include "state_object.h"

namespace vq::jobrelay {
namespace {

using namespace vq::platform;
using namespace test;
using platform::test::TlsServiceFixture;


// Starts the gateway on one of the host's outside addresses, then sends it a call from a plain
// client or from TLS clients with different certificates. SetUp creates the TLS fixture before the
// gateway starts, and the tests set rights with `grant` before they connect. Acceptance shows in
// the reply and the recorded principal; refusal shows in the closed connection, the log, an
// emptied connection table and an incoming queue that stays at zero.
class GatewayOutsideTest : public GatewayFixture {
protected:
    void SetUp() override
    {
        address_ = TlsServiceFixture::outside_address();
        if (address_.empty())
            GTEST_SKIP() << "this host has no address but the loopback";
        GatewayFixture::SetUp();
        peers_ = std::make_unique<TlsServiceFixture>();
        object_ = make_com<StateObject>();
        ASSERT_EQ(registry_.rebind(kStateObject, static_cast<IObjectState*>(object_.get())), S_OK);
        GatewayOptions options;
        options.address = address_;
        start(options);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp skipped the test; an empty address means nothing was
        // built.
        if (address_.empty())
            return;
        // The gateway stops first, while the object it serves and the TLS fixture still exist.
        GatewayFixture::TearDown();
        object_ = nullptr;
        peers_.reset();
    }

    std::string address_;
    std::unique_ptr<TlsServiceFixture> peers_;
    ComPtr<StateObject> object_;
};

TEST_F(GatewayOutsideTest, APlainPeerIsRefused)
{
    Client plain(port(), address_);
    ASSERT_TRUE(plain.connected());
    Var names("Speed");
    MessagePtr m = client_message(1, kStateObject, "GetProperties", {&names.v});
    plain.send(*m);
    EXPECT_TRUE(plain.closed_by_gateway());
    EXPECT_TRUE(peers_->logged("TLS handshake failed"));
    EXPECT_TRUE(eventually([&] { return gateway_->transport().connection_ids().empty(); }));
    // The test never runs queued calls, so a call let through would still be counted here.
    EXPECT_EQ(gateway_->transport().incoming_count(), 0u);
}

TEST_F(GatewayOutsideTest, ATlsPeerWithTheCallRightIsServedUnderItsSubject)
{
    TlsServiceFixture::grant(kGatewayAccessList, "beta", net::kRightCall);
    Client client(peers_->connect(address_, port(), "beta"));
    ASSERT_TRUE(client.connected());
    Var names("Speed");
    MessagePtr m = client_message(1, kStateObject, "GetProperties", {&names.v});
    MessagePtr reply = call(client, *m);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind(), 2);
    ASSERT_EQ(gateway_->transport().connection_ids().size(), 1u);
    std::string principal;
    gateway_->transport().GetPrincipal(gateway_->transport().connection_ids()[0], &principal);
    EXPECT_EQ(principal, TlsServiceFixture::subject("beta"));
    // A frame of several records crosses whole, both ways.
    const std::string name(60000, 'x');
    // A TLS record carries at most 16384 bytes of plaintext, so 60000 characters need at least
    // four.
    Var big(name);
    MessagePtr large = client_message(1, kStateObject, "GetProperties", {&big.v});
    reply = call(client, *large);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->has_exception()) << reply->exception_message();
    EXPECT_EQ(text_of(reply->result()), name);
}

TEST_F(GatewayOutsideTest, TlsPeersWithoutTheCallRightAreRefused)
{
    TlsServiceFixture::grant(kGatewayAccessList, "beta", net::kRightControl);  // control alone lets nobody in
    struct Case {
        const char* peer;
        std::string logged;
    } cases[] = {
        {"beta", TlsServiceFixture::subject("beta") + ") refused: not on the access list of gateway"},
        {"alpha", TlsServiceFixture::subject("alpha") + ") refused: not on the access list of gateway"},
        {"old", "certificate refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        Client client(peers_->connect(address_, port(), c.peer));
        // A refused peer may get no channel, or one the gateway closes afterwards. Either passes,
        // so the log text below must tell which refusal happened.
        if (client.connected()) {
            Var names("Speed");
            MessagePtr m = client_message(1, kStateObject, "GetProperties", {&names.v});
            client.send(*m);
            EXPECT_TRUE(client.closed_by_gateway());
        }
        EXPECT_TRUE(peers_->logged(c.logged));
    }
    EXPECT_TRUE(eventually([&] { return gateway_->transport().connection_ids().empty(); }));
    // Three peers tried, and none of their calls may have reached the queue.
    EXPECT_EQ(gateway_->transport().incoming_count(), 0u);
}

}  // namespace
}  // namespace vq::jobrelay
