// Peers from other hosts: on an address other than the loopback the server speaks only
// TLS, and a peer's rights are those of its certificate on the server's access list.
#include "shell/netsvc/rezedi/zqn_server.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/tls_service_fixture.h"
#include "platform/tests/free_port.h"
#include "shell/netsvc/rezedi/tests/test_client.h"
#include "shell/netsvc/rezedi/zqn_client.h"

namespace vq::rezedi {
namespace {

using platform::test::TlsServiceFixture;
using test::Client;
using test::Request;

// Replies with the rights the server put in the request context, so a test can read from the far
// end what its certificate gave it.
int32_t AccessOf(RezediRequestContext* ctx)
{
    ctx->ReplyValue = ctx->access;
    return 0;
}

// Runs a server on the outside address with one service of its own. Nobody is granted anything
// here: a test that wants a peer admitted grants the rights first.
class ZqnOutsideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        address = TlsServiceFixture::outside_address();
        // The skip leaves SetUp at once, but TearDown still runs, with `server` still null and
        // `peers` empty.
        if (address.empty())
            GTEST_SKIP() << "this host has no address but the loopback";
        peers = std::make_unique<TlsServiceFixture>();
        server = RezediCreateServer();
        // The first service declared takes kFirstUserFunction, the number the tests call; one
        // declared ahead of it would shift that. 0x2000 is the signature without arguments, which
        // the request repeats.
        ASSERT_EQ(RezediDeclareService(server, AccessOf, "access", "the caller's access", 0x2000, nullptr, nullptr,
                                       nullptr, nullptr),
                  0);
        RezediSetListenAddress(server, address.c_str());
        port = platform::test::free_port(address);
        ASSERT_EQ(RezediRunServer(server, "tests:zqn", "1.0", "", port, kNoRegistration, "t", 0, 0, 1024, nullptr,
                                  nullptr, nullptr),
                  REZEDI_RUNNING);
    }
    void TearDown() override
    {
        // The server goes first, its connections ended and threads joined, while `peers` still
        // exists.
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
    // The TCP connection opens as usual; the server reads these plain bytes as the start of a TLS
    // handshake, which fails.
    plain.Send(Request(0, 0, test::AttachData()));
    EXPECT_TRUE(plain.Closed());
    EXPECT_TRUE(peers->logged("TLS handshake failed"));
}

// The handler sees only what goes beyond calling: call and control give kAccessControl, call alone
// gives 0.
TEST_F(ZqnOutsideTest, TlsPeersHoldTheRightsOfTheirCertificate)
{
    TlsServiceFixture::grant(kRezediAccessList, "beta", platform::net::kRightCall | platform::net::kRightControl);
    TlsServiceFixture::grant(kRezediAccessList, "alpha", platform::net::kRightCall);
    // With every right granted, only the certificate can be the reason for the refusal.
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
            // In TLS 1.3 the client can finish its handshake before the server has judged its
            // certificate, so the refusal may show only at the attach.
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

// Changes need the control right: `write` at all, `unregister` beyond the peer's own address.
TEST_F(ZqnOutsideTest, WriteAndUnregisterFollowTheControlRight)
{
    TlsServiceFixture::grant(kRezediAccessList, "beta", platform::net::kRightCall | platform::net::kRightControl);
    TlsServiceFixture::grant(kRezediAccessList, "alpha", platform::net::kRightCall);
    // The counts start with integers, strings and binary strings: `write` takes three integers, a
    // path and the bytes.
    const RezediSignature write = MakeSignature(3, 1, 1, 0, 0, 0, 0);
    const RezediSignature unregister = MakeSignature(0, 2, 0, 0, 0, 0, 0);
    for (const char* peer : {"alpha", "beta"}) {
        SCOPED_TRACE(peer);
        Client client(peers->connect(address, port, peer));
        ASSERT_TRUE(client.tls);
        std::string attach;
        for (const char* s : {"claimed-host", "u", "(#)rezedi2.8.1.6", "p", "1", "rzoutside"})
            attach += std::string(s) + '\0';
        auto attached = client.Call(Request(0, 0, attach + '\0'));
        ASSERT_TRUE(attached);
        ASSERT_EQ(attached->header.status, 0);
        // No path check here: with the right, the path is still refused (-2); without, -1.
        auto wrote = client.Call(Request(kFnWrite, write, std::string("/tmp/x") + '\0' + "bytes", {0, 0, 0}));
        ASSERT_TRUE(wrote);
        // The status is 1 for both peers; only the value tells which check refused.
        EXPECT_EQ(wrote->header.status, 1);
        EXPECT_EQ(wrote->header.value, std::string(peer) == "beta" ? -2 : -1);
        // Its own registration, made from its address (not the host it claims), it may remove.
        auto other = client.Call(Request(kFnUnregister, unregister, std::string(" \0claimed-host\0\0", 16)));
        ASSERT_TRUE(other);
        // Nothing is filed under the claimed host, so even beta, whose control right reaches other
        // hosts' entries, removes nothing.
        EXPECT_EQ(other->header.status, 1);
        // The explicit length keeps the NULs inside the string: two spaces with a NUL each and the
        // closing NUL make 5.
        auto own = client.Call(Request(kFnUnregister, unregister, std::string(" \0 \0\0", 5)));
        ASSERT_TRUE(own);
        EXPECT_EQ(own->header.status, 0);
    }
}

// Unlike the stranger, beta has a certificate the server accepts; with no grant made in this test,
// it is turned away at the attach.
TEST_F(ZqnOutsideTest, ATrustedPeerOffTheListIsRefused)
{
    Client client(peers->connect(address, port, "beta"));
    ASSERT_TRUE(client.tls);  // the handshake itself succeeds
    EXPECT_FALSE(client.Attach());
    EXPECT_TRUE(peers->logged(TlsServiceFixture::subject("beta") + ") refused: not on the access list of rezedi"));
}

// The refusal comes from RezediRunServer itself, so no server is left speaking plainly on that
// address.
TEST(ZqnOutside, WithoutTlsAnOutsideAddressIsRefusedAtStart)
{
    std::string address = TlsServiceFixture::outside_address();
    if (address.empty())
        GTEST_SKIP() << "this host has no address but the loopback";
    platform::test::TempDir store;
    ::setenv("VQ_REGISTRY", (store / "registry.db").c_str(), 1);
    // Closed after the variable is set, so that a store opened earlier is not used in place of the
    // new one.
    platform::registry_close_store();
    RezediServer* server = RezediCreateServer();
    RezediSetListenAddress(server, address.c_str());
    EXPECT_EQ(RezediRunServer(server, "p", "1", "", 40123, kNoRegistration, "", 0, 0, 100, nullptr, nullptr, nullptr),
              REZEDI_BIND_FAILED);
    RezediDestroyServer(server);
    // Closed while the temporary directory still exists; `store` goes at the end of the scope.
    platform::registry_close_store();
    ::unsetenv("VQ_REGISTRY");
}

}  // namespace
}  // namespace vq::rezedi
