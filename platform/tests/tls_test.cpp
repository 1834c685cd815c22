#include "platform/net/tls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/peer_rights.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_certificates.h"
#include "platform/tests/test_support.h"
#include "platform/tests/free_port.h"

namespace vq::platform::net {
namespace {

using test::TestCertificates;

class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new test::TempDir;
        certificates_ = new TestCertificates(folder_->path());
    }
    static void TearDownTestSuite()
    {
        delete certificates_;
        delete folder_;
    }
    void SetUp() override
    {
        set_tls_refusal_log([this](const std::string& line) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(line);
        });
    }
    void TearDown() override { set_tls_refusal_log(nullptr); }

    std::vector<std::string> log()
    {
        std::lock_guard lock(log_mutex_);
        return log_;
    }
    static std::shared_ptr<TlsContext> context(const std::string& name, TlsRole role)
    {
        std::string error;
        auto made = TlsContext::create(certificates_->files(name), role, &error);
        EXPECT_TRUE(made) << error;
        return made;
    }

    // A server channel for `server` and a client one for `client` over 127.0.0.1.
    struct Ends {
        std::unique_ptr<TlsChannel> server, client;
        std::string server_error, client_error;
    };
    static Ends handshake(const std::string& server, const std::string& client)
    {
        Ends ends;
        Socket listener = tcp_listen("127.0.0.1", 0, 1, &ends.server_error);
        auto served = std::async(std::launch::async, [&] {
            return TlsChannel::open(context(server, TlsRole::Server), tcp_accept(listener, 5000), 5000,
                                    &ends.server_error);
        });
        ends.client = TlsChannel::open(context(client, TlsRole::Client),
                                       tcp_connect("127.0.0.1", local_endpoint(listener).port), 5000,
                                       &ends.client_error);
        ends.server = served.get();
        return ends;
    }

    static test::TempDir* folder_;
    static TestCertificates* certificates_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};
test::TempDir* TlsTest::folder_ = nullptr;
TestCertificates* TlsTest::certificates_ = nullptr;

TEST_F(TlsTest, MutualHandshakeNamesBothPeersAndCarriesData)
{
    Ends ends = handshake("alpha", "beta");
    ASSERT_TRUE(ends.server) << ends.server_error;
    ASSERT_TRUE(ends.client) << ends.client_error;
    EXPECT_EQ(ends.server->principal(), TestCertificates::subject("beta"));
    EXPECT_EQ(ends.client->principal(), TestCertificates::subject("alpha"));

    // Large enough to span several records, written while the other end reads.
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    auto writer = std::async(std::launch::async, [&] { return ends.client->send_all(big.data(), big.size(), 5000); });
    std::string got(big.size(), '\0');
    ASSERT_TRUE(ends.server->recv_exact(got.data(), got.size(), 5000));
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(got, big);

    ASSERT_TRUE(ends.server->send_all("pong", 4, 1000));
    char reply[4];
    ASSERT_TRUE(ends.client->recv_exact(reply, 4, 1000));
    EXPECT_EQ(std::string(reply, 4), "pong");
    // Nothing more: the read gives up at its deadline, then sees the peer's goodbye.
    EXPECT_EQ(ends.client->recv_some(reply, 1, 50), kTimedOut);
    ends.server->close_notify();
    EXPECT_EQ(ends.client->recv_some(reply, 1, 1000), 0);
    EXPECT_TRUE(log().empty());
}

// Messages far larger than the socket holds: the writer waits for the reader, and what it
// sends arrives whole and in order, the next message after it.
TEST_F(TlsTest, MessagesLargerThanTheSocketHoldsArriveWholeInOrder)
{
    Ends ends = handshake("alpha", "beta");
    ASSERT_TRUE(ends.server && ends.client);
    std::string big(8u << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 4093);
    auto writer = std::async(std::launch::async, [&] {
        // The large one in parts sent as one message, as a frame's head and body go.
        std::span<const uint8_t> all(reinterpret_cast<const uint8_t*>(big.data()), big.size());
        return ends.client->send_all({all.first(10), all.subspan(10, 20000), all.subspan(20010)}, 20000) &&
               ends.client->send_all("tail", 4, 5000);
    });
    std::string got;
    char chunk[3000];
    while (got.size() < big.size() + 4) {
        ssize_t n = ends.server->recv_some(chunk, std::min(sizeof chunk, big.size() + 4 - got.size()), 10000);
        ASSERT_GT(n, 0);
        got.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(got == big + "tail");

    // Nobody reads: the writer gives up at its deadline.
    std::string huge(64u << 20, 'z');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ends.server->send_all(huge.data(), huge.size(), 300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(TlsTest, ServerRefusesClientsItCannotTrust)
{
    struct Case {
        const char* client;
        const char* why;
    } cases[] = {
        {"stranger", "unable to get local issuer certificate"},
        {"old", "certificate has expired"},
        {"forged", "certificate signature failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        log_.clear();
        Ends ends = handshake("alpha", c.client);
        EXPECT_FALSE(ends.server);
        EXPECT_NE(ends.server_error.find(c.why), std::string::npos) << ends.server_error;
        // The client finished its half; the refusal reaches it on its first read.
        if (ends.client) {
            char byte;
            EXPECT_LT(ends.client->recv_some(&byte, 1, 5000), 0);
        }
        auto lines = log();
        auto refusal = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("certificate refused") != std::string::npos;
        });
        ASSERT_NE(refusal, lines.end());
        EXPECT_NE(refusal->find("127.0.0.1"), std::string::npos) << *refusal;
        EXPECT_NE(refusal->find(TestCertificates::subject(c.client)), std::string::npos) << *refusal;
        EXPECT_NE(refusal->find(c.why), std::string::npos) << *refusal;
    }
}

TEST_F(TlsTest, ClientRefusesServersItCannotTrust)
{
    for (const char* server : {"stranger", "old", "forged"}) {
        SCOPED_TRACE(server);
        log_.clear();
        Ends ends = handshake(server, "alpha");
        EXPECT_FALSE(ends.client);
        EXPECT_FALSE(ends.server);
        // The client's refusal names the server; the server logs the alert it was sent.
        auto lines = log();
        auto refusal = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("certificate refused") != std::string::npos;
        });
        ASSERT_NE(refusal, lines.end());
        EXPECT_NE(refusal->find(TestCertificates::subject(server)), std::string::npos) << *refusal;
    }
}

TEST_F(TlsTest, PlainPeersAndSilentPeersAreRefused)
{
    auto server = context("alpha", TlsRole::Server);
    Socket listener = tcp_listen("127.0.0.1", 0, 2);
    uint16_t port = local_endpoint(listener).port;
    struct Case {
        const char* what;
        std::string sent;
        const char* why;
    } cases[] = {
        {"plain text", "GET / HTTP/1.0\r\n\r\n", "TLS handshake failed"},
        {"silence", "", "no TLS handshake in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        Socket plain = tcp_connect("127.0.0.1", port);
        ASSERT_TRUE(send_all(plain, c.sent.data(), c.sent.size(), 1000));
        std::string error;
        EXPECT_FALSE(TlsChannel::open(server, tcp_accept(listener, 5000), 300, &error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        ASSERT_EQ(log().size(), 1u);
        EXPECT_NE(log()[0].find("refused"), std::string::npos);
    }
}

TEST_F(TlsTest, ContextNeedsMatchingReadableFiles)
{
    std::string error;
    TlsFiles files = certificates_->files("alpha");
    EXPECT_TRUE(TlsContext::create(files, TlsRole::Server, &error)) << error;
    TlsFiles wrong_key = files;
    wrong_key.key = certificates_->files("beta").key;
    EXPECT_FALSE(TlsContext::create(wrong_key, TlsRole::Client, &error));
    EXPECT_NE(error.find("beta.key"), std::string::npos) << error;
    EXPECT_NE(error.find("mismatch"), std::string::npos) << error;
    TlsFiles no_ca = files;
    no_ca.ca = folder_->path() / "missing.pem";
    EXPECT_FALSE(TlsContext::create(no_ca, TlsRole::Client, &error));
    EXPECT_NE(error.find("missing.pem"), std::string::npos) << error;
}

// A server certificate made by the openssl command, signed by our authority, naming
// `names` (a subjectAltName value); its key readable by its owner only.
TlsFiles openssl_certificate(const std::filesystem::path& folder, const std::string& name, const std::string& names)
{
    const std::filesystem::path ca = folder / "ca.pem", ca_key = folder / "ca.key";
    const std::filesystem::path pem = folder / (name + ".pem"), key = folder / (name + ".key"),
                                request = folder / (name + ".csr"), extensions = folder / (name + ".ext");
    std::ofstream(extensions) << "basicConstraints=CA:FALSE\nsubjectAltName=" << names << "\n";
    const std::string q = "'";
    const std::string command =
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/O=Vq Test/CN=" + name +
        "' -keyout " + q + key.string() + q + " -out " + q + request.string() + q +
        " 2>/dev/null && openssl x509 -req -days 1 -set_serial 0x" + std::to_string(1000 + name.size()) + " -in " + q +
        request.string() + q + " -CA " + q + ca.string() + q + " -CAkey " + q + ca_key.string() + q + " -extfile " +
        q + extensions.string() + q + " -out " + q + pem.string() + q + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::permissions(key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return {ca, pem, key};
}

// The client asks for a host: the server's certificate must name it (a host name) or the
// address connected to (no name asked for), whatever signed it.
TEST_F(TlsTest, ClientChecksTheServersNameOrAddress)
{
    struct Case {
        const char* names;  // in the server's certificate
        const char* asked;  // by the client; "" the address it connects to (127.0.0.1)
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"DNS:peer.test", "peer.test", nullptr},
        {"DNS:peer.test,DNS:other.test", "other.test", nullptr},
        {"DNS:*.vq.test", "peer.vq.test", nullptr},
        {"IP:127.0.0.1", "", nullptr},
        {"IP:127.0.0.1", "127.0.0.1", nullptr},
        {"DNS:peer.test", "other.test", "hostname mismatch: it does not name other.test"},
        {"DNS:peer.test", "", "IP address mismatch: it does not name 127.0.0.1"},
        {"IP:192.0.2.7", "", "IP address mismatch: it does not name 127.0.0.1"},
        {"IP:127.0.0.1", "peer.test", "hostname mismatch: it does not name peer.test"},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.names) + " asked for \"" + c.asked + "\"");
        log_.clear();
        std::string error;
        auto server_context =
            TlsContext::create(openssl_certificate(folder_->path(), "named" + std::to_string(++made), c.names),
                               TlsRole::Server, &error);
        ASSERT_TRUE(server_context) << error;
        Socket listener = tcp_listen("127.0.0.1", 0, 1);
        auto served = std::async(std::launch::async, [&] {
            std::string server_error;
            return TlsChannel::open(server_context, tcp_accept(listener, 5000), 5000, &server_error);
        });
        std::string client_error;
        auto client = TlsChannel::open(context("alpha", TlsRole::Client),
                                       tcp_connect("127.0.0.1", local_endpoint(listener).port), 5000, &client_error,
                                       c.asked);
        auto server = served.get();
        if (!c.refusal) {
            ASSERT_TRUE(client) << client_error;
            ASSERT_TRUE(server);
            ASSERT_TRUE(client->send_all("ping", 4, 1000));
            char got[4];
            ASSERT_TRUE(server->recv_exact(got, 4, 1000));
            EXPECT_TRUE(log().empty());
            continue;
        }
        EXPECT_FALSE(client);
        EXPECT_FALSE(server);
        EXPECT_NE(client_error.find(c.refusal), std::string::npos) << client_error;
        auto lines = log();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find("certificate refused") != std::string::npos && line.find(c.refusal) != std::string::npos;
        }));
    }
}

// A private key others may read is refused, naming the file and its mode; its owner's alone
// is taken.
TEST_F(TlsTest, KeyFilesOthersCanReachAreRefused)
{
    const TlsFiles files = openssl_certificate(folder_->path(), "modes", "DNS:localhost");
    struct Case {
        std::filesystem::perms mode;
        const char* shown;  // nullptr: accepted
    } cases[] = {
        {std::filesystem::perms(0644), "0644"},
        {std::filesystem::perms(0640), "0640"},
        {std::filesystem::perms(0604), "0604"},
        {std::filesystem::perms(0600), nullptr},
        {std::filesystem::perms(0400), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown ? c.shown : "owner only");
        std::filesystem::permissions(files.key, c.mode);
        for (TlsRole role : {TlsRole::Server, TlsRole::Client}) {
            std::string error;
            auto made = TlsContext::create(files, role, &error);
            if (!c.shown) {
                EXPECT_TRUE(made) << error;
                continue;
            }
            EXPECT_FALSE(made);
            EXPECT_NE(error.find(files.key.string()), std::string::npos) << error;
            EXPECT_NE(error.find(std::string("mode ") + c.shown), std::string::npos) << error;
        }
    }
}

TEST_F(TlsTest, FilesComeFromTheRegistry)
{
    test::TempDir store;
    ::setenv("VQ_REGISTRY", (store / "registry.db").c_str(), 1);
    registry_close_store();
    TlsFiles files;
    std::string error;
    EXPECT_FALSE(tls_files_from_registry(&files, &error));
    EXPECT_NE(error.find("Com\\Tls"), std::string::npos) << error;

    RegKey key;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, kTlsKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    TlsFiles wanted = certificates_->files("alpha");
    auto set = [&](const char* name, const std::string& value) {
        ASSERT_EQ(reg_set_value(key, name, REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1)),
                  ERROR_SUCCESS);
    };
    set("CA", wanted.ca);
    set("Certificate", wanted.certificate);
    EXPECT_FALSE(tls_files_from_registry(&files, &error));
    EXPECT_NE(error.find("\"Key\""), std::string::npos) << error;
    set("Key", wanted.key);
    ASSERT_TRUE(tls_files_from_registry(&files, &error)) << error;
    EXPECT_EQ(files.ca, wanted.ca);
    EXPECT_EQ(files.certificate, wanted.certificate);
    EXPECT_EQ(files.key, wanted.key);
    reg_close_key(key);
    registry_close_store();
    ::unsetenv("VQ_REGISTRY");
}

// A service's access list: one list per name, rights replaced or taken off, names that
// are not one key refused.
TEST_F(TlsTest, AccessListsByName)
{
    test::TempDir store;
    ::setenv("VQ_REGISTRY", (store / "registry.db").c_str(), 1);
    registry_close_store();
    const std::string alpha = TestCertificates::subject("alpha"), beta = TestCertificates::subject("beta");
    EXPECT_EQ(set_listed_rights("service", alpha, kRightCall), ERROR_SUCCESS);
    EXPECT_EQ(set_listed_rights("service", beta, kRightCall | kRightControl), ERROR_SUCCESS);
    EXPECT_EQ(set_listed_rights("other", alpha, kRightsAll), ERROR_SUCCESS);
    EXPECT_EQ(listed_rights("service", alpha), kRightCall);
    EXPECT_EQ(listed_rights("other", alpha), kRightsAll);
    EXPECT_EQ(listed_rights("service", "CN=nobody"), 0u);
    EXPECT_EQ(set_listed_rights("service", alpha, 0), ERROR_SUCCESS);
    ASSERT_EQ(listed_principals("service").size(), 1u);
    EXPECT_EQ(listed_principals("service")[0].principal, beta);
    for (const char* bad : {"", "a\\b", "..\\Tls"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(set_listed_rights(bad, alpha, kRightCall), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(listed_rights(bad, alpha), 0u);
    }
    EXPECT_EQ(set_listed_rights("service", alpha, 0x8), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(clear_listed("service"), ERROR_SUCCESS);
    EXPECT_TRUE(listed_principals("service").empty());
    EXPECT_EQ(listed_rights("other", alpha), kRightsAll);  // other lists stay
    EXPECT_EQ(clear_listed("never-made"), ERROR_SUCCESS);
    registry_close_store();
    ::unsetenv("VQ_REGISTRY");
}

// Rights are read on every remote call: whoever changes a list (this process, a
// transaction, another process), the next lookup answers with the change.
TEST_F(TlsTest, ARightChangedByAnyWriterCountsAtTheNextLookup)
{
    test::TempDir store;
    const std::filesystem::path db = store / "registry.db";
    ::setenv("VQ_REGISTRY", db.c_str(), 1);
    registry_close_store();
    const std::string alpha = TestCertificates::subject("alpha");
    const std::string list_key = std::string(kAccessListKey) + "\\service";
    struct Case {
        const char* what;
        std::function<void()> change;
        uint32_t rights;
    };
    const std::vector<Case> cases = {
        {"this process", [&] { set_listed_rights("service", alpha, kRightsAll); }, kRightsAll},
        {"a transaction",
         [&] {
             RegTransaction t;
             ASSERT_EQ(t.begin(), ERROR_SUCCESS);
             RegKey key;
             ASSERT_EQ(reg_create_key_transacted(HKEY_LOCAL_MACHINE, list_key, KEY_ALL_ACCESS, &key, t), ERROR_SUCCESS);
             const uint32_t control = kRightControl;
             ASSERT_EQ(reg_set_value(key, alpha, REG_DWORD, &control, sizeof control), ERROR_SUCCESS);
             reg_close_key(key);
             ASSERT_EQ(t.commit(), ERROR_SUCCESS);
         },
         kRightControl},
        {"another process",
         [&] {
             pid_t child = test::run_child([&] {
                 registry_close_store();
                 return set_listed_rights("service", alpha, kRightCreate) == ERROR_SUCCESS ? 0 : 1;
             });
             ASSERT_EQ(test::wait_child(child), 0);
         },
         kRightCreate},
        {"taken off", [&] { clear_listed("service"); }, 0u},
    };
    ASSERT_EQ(set_listed_rights("service", alpha, kRightCall), ERROR_SUCCESS);
    EXPECT_EQ(listed_rights("service", alpha), kRightCall);
    for (const Case& c : cases) {
        EXPECT_EQ(listed_rights("service", alpha), listed_rights("service", alpha)) << c.what;
        c.change();
        EXPECT_EQ(listed_rights("service", alpha), c.rights) << c.what;
    }
    // A store of its own is another store's rights.
    ASSERT_EQ(set_listed_rights("service", alpha, kRightCall), ERROR_SUCCESS);
    EXPECT_EQ(listed_rights("service", alpha), kRightCall);
    ASSERT_EQ(registry_open_store(store / "other.db"), ERROR_SUCCESS);
    EXPECT_EQ(listed_rights("service", alpha), 0u);
    registry_close_store();
    EXPECT_EQ(listed_rights("service", alpha), kRightCall);
    registry_close_store();
    ::unsetenv("VQ_REGISTRY");
}

// OpenSSL's own command-line peers: they must accept us, and we them, on the same files.
std::string shell_quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

TEST_F(TlsTest, OpensslClientTalksToOurServer)
{
    auto server = context("alpha", TlsRole::Server);
    Socket listener = tcp_listen("127.0.0.1", 0, 1);
    uint16_t port = local_endpoint(listener).port;
    TlsFiles beta = certificates_->files("beta");
    std::filesystem::path out = folder_->path() / "s_client.out";
    std::string command = "echo hello | openssl s_client -quiet -ign_eof -tls1_3 -verify_return_error -connect 127.0.0.1:" +
                          std::to_string(port) + " -CAfile " + shell_quote(beta.ca) + " -cert " +
                          shell_quote(beta.certificate) + " -key " + shell_quote(beta.key) + " > " + shell_quote(out) +
                          " 2>/dev/null";
    auto client = std::async(std::launch::async, [&] { return std::system(command.c_str()); });
    std::string error;
    auto channel = TlsChannel::open(server, tcp_accept(listener, 10000), 10000, &error);
    ASSERT_TRUE(channel) << error;
    EXPECT_EQ(channel->principal(), TestCertificates::subject("beta"));
    char line[6];
    ASSERT_TRUE(channel->recv_exact(line, 6, 10000));
    EXPECT_EQ(std::string(line, 6), "hello\n");
    ASSERT_TRUE(channel->send_all("welcome\n", 8, 5000));
    channel->close_notify();
    channel->shutdown();
    EXPECT_EQ(client.get(), 0);
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "welcome\n");
}

TEST_F(TlsTest, OurClientTalksToOpensslServer)
{
    // A free port for s_server; it is ready when a connection is taken.
    const uint16_t port = test::free_port();
    TlsFiles beta = certificates_->files("beta");
    std::string command = "exec openssl s_server -quiet -naccept 1 -rev -tls1_3 -Verify 1 -verify_return_error "
                          "-accept 127.0.0.1:" +
                          std::to_string(port) + " -CAfile " + shell_quote(beta.ca) + " -cert " +
                          shell_quote(beta.certificate) + " -key " + shell_quote(beta.key) + " >/dev/null 2>&1";
    pid_t server = test::run_child([&] { return ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr); });
    Socket socket;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!socket && std::chrono::steady_clock::now() < until) {
        socket = tcp_connect("127.0.0.1", port, 1000);
        if (!socket)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(socket);
    std::string error;
    auto channel = TlsChannel::open(context("alpha", TlsRole::Client), std::move(socket), 10000, &error);
    ASSERT_TRUE(channel) << error;
    EXPECT_EQ(channel->principal(), TestCertificates::subject("beta"));
    // s_server -rev answers each line turned round.
    ASSERT_TRUE(channel->send_all("stressed\n", 9, 5000));
    std::string reply;
    char c = 0;
    while (c != '\n' && channel->recv_exact(&c, 1, 10000))
        reply += c;
    EXPECT_EQ(reply, "desserts\n");
    channel->close_notify();
    channel.reset();
    ::kill(server, SIGTERM);
    test::wait_child(server);
}

}  // namespace
}  // namespace vq::platform::net
