// Peers from other hosts: on an address other than the loopback the server speaks only
// TLS, and a peer's rights are those of its certificate on the server's access list.
#include "shell/netsvc/rezedi/zqn_server.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/tls_service_fixture.h"
#include "shell/netsvc/rezedi/tests/test_client.h"

namespace vq::rezedi {
namespace {

using platform::test::TlsServiceFixture;
using test::Client;
using test::Request;

int32_t AccessOf(RezediRequestContext* ctx)
{
    ctx->ReplyValue = ctx->access;
    return 0;
}

class ZqnOutsideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        address = TlsServiceFixture::outside_address();
        if (address.empty())
            GTEST_SKIP() << "this host has no address but the loopback";
        peers = std::make_unique<TlsServiceFixture>();
        server = RezediCreateServer();
        ASSERT_EQ(RezediDeclareService(server, AccessOf, "access", "the caller's access", 0x2000, nullptr, nullptr,
                                       nullptr, nullptr),
                  0);
        RezediSetListenAddress(server, address.c_str());
        auto probe = platform::net::tcp_listen(address, 0, 1);
        port = platform::net::local_endpoint(probe).port;
        probe.close();
        ASSERT_EQ(RezediRunServer(server, "tests:zqn", "1.0", "", port, kNoRegistration, "t", 0, 0, 1024, nullptr,
                                  nullptr, nullptr),
                  REZEDI_RUNNING);
    }
    void TearDown() override
    {
        RezediDestroyServer(server);
        peers.reset();
    }

    std::string address;
    std::unique_ptr<TlsServiceFixture> peers;
    RezediServer* server = nullptr;
    uint16_t port = 0;
};

TEST_F(ZqnOutsideTest, APlainPeerIsRefused)
{
    Client plain(port, address);
    ASSERT_TRUE(plain.socket);
    plain.Send(Request(0, 0, test::AttachData()));
    EXPECT_TRUE(plain.Closed());
    EXPECT_TRUE(peers->logged("TLS handshake failed"));
}

TEST_F(ZqnOutsideTest, TlsPeersHoldTheRightsOfTheirCertificate)
{
    TlsServiceFixture::grant(kRezediAccessList, "beta", platform::net::kRightCall | platform::net::kRightControl);
    TlsServiceFixture::grant(kRezediAccessList, "alpha", platform::net::kRightCall);
    TlsServiceFixture::grant(kRezediAccessList, "stranger", platform::net::kRightsAll);
    struct Case {
        const char* peer;
        bool admitted;
        int32_t access;
        const char* logged;  // the refusal's log text
    } cases[] = {
        {"beta", true, kAccessControl, nullptr},
        {"alpha", true, 0, nullptr},
        {"stranger", false, 0, "certificate refused"},  // listed, but not signed by our authority
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer);
        Client client(peers->connect(address, port, c.peer));
        if (!c.admitted) {
            EXPECT_TRUE(!client.tls || !client.Attach());
            EXPECT_TRUE(peers->logged(c.logged));
            continue;
        }
        ASSERT_TRUE(client.tls);
        ASSERT_TRUE(client.Attach());
        auto reply = client.Call(Request(kFirstUserFunction, 0x2000, ""));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header.value, c.access);
    }
}

TEST_F(ZqnOutsideTest, ATrustedPeerOffTheListIsRefused)
{
    Client client(peers->connect(address, port, "beta"));
    ASSERT_TRUE(client.tls);  // the handshake itself succeeds
    EXPECT_FALSE(client.Attach());
    EXPECT_TRUE(peers->logged(TlsServiceFixture::subject("beta") + ") refused: not on the access list of rezedi"));
}

TEST(ZqnOutside, WithoutTlsAnOutsideAddressIsRefusedAtStart)
{
    std::string address = TlsServiceFixture::outside_address();
    if (address.empty())
        GTEST_SKIP() << "this host has no address but the loopback";
    platform::test::TempDir store;
    ::setenv("VQ_REGISTRY", (store / "registry.db").c_str(), 1);
    platform::registry_close_store();
    RezediServer* server = RezediCreateServer();
    RezediSetListenAddress(server, address.c_str());
    EXPECT_EQ(RezediRunServer(server, "p", "1", "", 40123, kNoRegistration, "", 0, 0, 100, nullptr, nullptr, nullptr),
              REZEDI_BIND_FAILED);
    RezediDestroyServer(server);
    platform::registry_close_store();
    ::unsetenv("VQ_REGISTRY");
}

}  // namespace
}  // namespace vq::rezedi
