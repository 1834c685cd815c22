// Calls between hosts: comtestd serves peers over TLS on 127.0.0.1 with a certificate and
// a registry of its own, and this process reaches it by a name in its hosts table.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/com/activation.h"
#include "platform/com/rpc/access_list.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_certificates.h"
#include "testing/comtestd/com_test.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives comtestd the VQ_*
// variables as setenv left them at that moment.
extern char** environ;

namespace vq::platform::rpc {
namespace {

using namespace std::chrono_literals;
using testing::CLSID_ComTest;
using testing::IComTest;
using platform::test::TestCertificates;

// Writes into whichever registry store is open. A failing ASSERT returns from this helper alone,
// so the caller carries on with the failure recorded.
void set_text(RegKey root, const std::string& path, const std::string& name, const std::string& value)
{
    RegKey key;
    ASSERT_EQ(reg_create_key(root, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(reg_set_value(key, name, REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1)),
              ERROR_SUCCESS);
    reg_close_key(key);
}

// Which host this configures depends on the open store: inside on_server it is the server,
// elsewhere this process.
void use_tls_files(const net::TlsFiles& files)
{
    set_text(HKEY_LOCAL_MACHINE, net::kTlsKey, "CA", files.ca);
    set_text(HKEY_LOCAL_MACHINE, net::kTlsKey, "Certificate", files.certificate);
    set_text(HKEY_LOCAL_MACHINE, net::kTlsKey, "Key", files.key);
}

class RemoteHostTest : public ::testing::Test {
protected:
    // The order matters. The server's store is filled and closed before the spawn, the environment
    // moves to the client's store after it, and the hosts entry comes last because the port is not
    // known until the server listens.
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("vq-remote-" + std::to_string(::getpid()));
        // The path depends on the process id alone, so a later test in the same process would
        // otherwise start with files of an earlier one.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::create_directories(dir_ / "certs");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        ::setenv("VQ_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", (dir_ / "data").c_str(), 1);
        certificates_ = std::make_unique<TestCertificates>(dir_ / "certs");
        testing::register_com_test_interface();

        // The server's host: its certificate (beta) and an access list for alpha.
        on_server([&] { use_tls_files(certificates_->files("beta")); });
        ::setenv("VQ_REGISTRY", server_store().c_str(), 1);
        // Port 0 lets the system pick a free port, which wait_for_port then learns from the
        // server's output.
        std::vector<std::string> args{VQ_COMTESTD, "--embedding", "--tls-port", "0"};
        // posix_spawn wants writable pointers ended by a null one. They point into args, which has
        // to stay unchanged until the spawn.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        ASSERT_EQ(posix_spawn(&server_, VQ_COMTESTD, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Ours: alpha's certificate, and the server under a name of the hosts table.
        ::setenv("VQ_REGISTRY", (dir_ / "client.db").c_str(), 1);
        // Lets go of the store in use, so that the next registry access opens the one VQ_REGISTRY
        // now names.
        registry_close_store();
        use_tls_files(certificates_->files("alpha"));
        uint16_t port = wait_for_port();
        // Zero means that the server did not report in time. The ASSERT ends SetUp and gtest skips
        // the test body, but TearDown still runs and ends the server.
        ASSERT_NE(port, 0);
        set_text(HKEY_LOCAL_MACHINE, kHostsKey, "peer.test", "127.0.0.1:" + std::to_string(port));
    }
    void TearDown() override
    {
        shutdown();
        // server_ is still -1 when SetUp failed before the spawn, and kill with -1 would signal
        // every process this user may signal.
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
        registry_close_store();
        ::unsetenv("VQ_REGISTRY");
        // Comes last, after the server has been reaped and the store closed, as both have files in
        // here.
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path server_store() const { return dir_ / "server.db"; }
    // Runs `edit` on the server's registry, then comes back to ours.
    template <class Edit>
    void on_server(Edit edit)
    {
        // If this fails, `edit` does not run. An ASSERT inside `edit` leaves just the lambda, so
        // the store is closed in that case too.
        ASSERT_EQ(registry_open_store(server_store()), ERROR_SUCCESS);
        edit();
        registry_close_store();
    }
    // Polls for the first two words of the server's output: "listening 40123" gives 40123. A file
    // that is missing or still empty fails the extraction and costs one more round.
    uint16_t wait_for_port()
    {
        auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(dir_ / "server.out");
            std::string word;
            unsigned port = 0;
            if (in >> word >> port && word == "listening")
                return static_cast<uint16_t>(port);
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }
    // Leaves `object` alone on failure, so a caller that passed an empty pointer can test it
    // afterwards.
    HRESULT create(const char16_t* host, ComPtr<IUnknown>* object)
    {
        COSERVERINFO info{};
        info.pwszName = const_cast<char16_t*>(host);
        MULTI_QI qi{&IID_IUnknown, nullptr, S_OK};
        HRESULT hr = co_create_instance_ex(CLSID_ComTest, nullptr, CLSCTX_REMOTE_SERVER, &info, 1, &qi);
        // The reference that the activation returned moves into the ComPtr without being counted
        // again.
        if (succeeded(hr))
            *object = ComPtr<IUnknown>::attach(qi.pItf);
        return hr;
    }

    std::filesystem::path dir_;
    std::unique_ptr<TestCertificates> certificates_;
    pid_t server_ = -1;
};

TEST_F(RemoteHostTest, CreatesAndCallsUnderAHostsTableNameAsItsCertificate)
{
    on_server([] { ASSERT_EQ(set_access_rights(CLSID_ComTest, TestCertificates::subject("alpha"), kRightsAll), S_OK); });
    ComPtr<IUnknown> object;
    // The table holds "peer.test", so the capitals show that the lookup ignores case.
    ASSERT_EQ(create(u"PEER.test", &object), S_OK);
    VARIANT who;
    VariantInit(&who);
    ASSERT_EQ(call_slot(object.get(), IComTest::iid, testing::kCaller, &who, 1), S_OK);
    ASSERT_EQ(who.vt, VT_BSTR);
    // rfind with position 0 can match at the start alone, which makes this a prefix test: the
    // subject, a colon, then whatever the server appends.
    EXPECT_EQ(wide_to_ansi(bstr_view(who.bstrVal)).rfind(TestCertificates::subject("alpha") + ":", 0), 0u)
        << wide_to_ansi(bstr_view(who.bstrVal));
    VariantClear(&who);
    VARIANT count;
    count.vt = VT_I4;
    EXPECT_EQ(call_slot(object.get(), IComTest::iid, testing::kIncrement, &count, 1), S_OK);
    EXPECT_EQ(count.lVal, 1);

    // A name the hosts table does not hold is not reached.
    ComPtr<IUnknown> none;
    EXPECT_EQ(create(u"nowhere.test", &none), RPC_E_DISCONNECTED);
}

TEST_F(RemoteHostTest, AccessListGrantsCreateCallAndControlApart)
{
    // The last three columns are the results of creating, of echo and of increment, the call that
    // needs the control right. With "create and call" the first two succeed and increment is
    // denied.
    struct Case {
        const char* what;
        uint32_t rights;
        HRESULT create, call, control;
    } cases[] = {
        {"not on the list", 0, E_ACCESSDENIED, S_OK, S_OK},
        {"create only", kRightCreate, S_OK, E_ACCESSDENIED, E_ACCESSDENIED},
        {"create and call", kRightCreate | kRightCall, S_OK, S_OK, E_ACCESSDENIED},
        {"every right", kRightsAll, S_OK, S_OK, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces alpha's entry while the server is running, so the new rights have to take
        // effect without a restart.
        on_server([&] { ASSERT_EQ(set_access_rights(CLSID_ComTest, TestCertificates::subject("alpha"), c.rights), S_OK); });
        ComPtr<IUnknown> object;
        ASSERT_EQ(create(u"peer.test", &object), c.create);
        // A refused creation leaves nothing to call, so the S_OK values in the first row are not
        // compared.
        if (!object)
            continue;
        VARIANT echo[2];
        echo[0].vt = VT_I4;
        echo[0].lVal = 5;
        VariantInit(&echo[1]);
        EXPECT_EQ(call_slot(object.get(), IComTest::iid, testing::kEcho, echo, 2), c.call);
        VariantClear(&echo[1]);
        VARIANT count;
        count.vt = VT_I4;
        EXPECT_EQ(call_slot(object.get(), IComTest::iid, testing::kIncrement, &count, 1), c.control);
    }
}

TEST_F(RemoteHostTest, UntrustedCertificateIsRefused)
{
    // With every right granted, a refusal cannot come from the access list. That would show as
    // E_ACCESSDENIED, not as RPC_E_DISCONNECTED.
    on_server([] { ASSERT_EQ(set_access_rights(CLSID_ComTest, TestCertificates::subject("stranger"), kRightsAll), S_OK); });
    use_tls_files(certificates_->files("stranger"));
    ComPtr<IUnknown> object;
    EXPECT_EQ(create(u"peer.test", &object), RPC_E_DISCONNECTED);
    EXPECT_FALSE(object);
}

}  // namespace
}  // namespace vq::platform::rpc

namespace vq::platform::rpc {
namespace {

TEST(AccessList, EntriesAreKeptPerClassAndPrincipal)
{
    auto dir = std::filesystem::temp_directory_path() / ("vq-access-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
    registry_close_store();
    const std::string alpha = TestCertificates::subject("alpha"), beta = TestCertificates::subject("beta");
    EXPECT_EQ(access_rights(CLSID_ComTest, alpha), 0u);  // no list: nobody from outside
    ASSERT_EQ(set_access_rights(CLSID_ComTest, alpha, kRightCreate | kRightCall), S_OK);
    ASSERT_EQ(set_access_rights(CLSID_ComTest, beta, kRightControl), S_OK);
    EXPECT_EQ(set_access_rights(CLSID_ComTest, "", kRightCall), E_INVALIDARG);
    // The two refused calls must also change nothing: alpha still has its former rights below.
    EXPECT_EQ(set_access_rights(CLSID_ComTest, alpha, 0x80), E_INVALIDARG);
    EXPECT_EQ(access_rights(CLSID_ComTest, alpha), kRightCreate | kRightCall);
    EXPECT_EQ(access_rights(CLSID_ComTest, "CN=alpha"), 0u);  // the whole subject, exactly
    auto list = access_list(CLSID_ComTest);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].principal, beta);
    EXPECT_EQ(list[1].rights, kRightControl);
    // Rights of 0 remove the entry instead of keeping an empty one, so the list shrinks from two
    // entries to one.
    ASSERT_EQ(set_access_rights(CLSID_ComTest, beta, 0), S_OK);
    EXPECT_EQ(access_list(CLSID_ComTest).size(), 1u);
    ASSERT_EQ(clear_access_list(CLSID_ComTest), S_OK);
    EXPECT_EQ(access_rights(CLSID_ComTest, alpha), 0u);
    EXPECT_EQ(clear_access_list(CLSID_ComTest), S_OK);
    // Outside an incoming call this process itself is asking: it holds every right.
    EXPECT_TRUE(caller_has_right(CLSID_ComTest, kRightControl));
    registry_close_store();
    ::unsetenv("VQ_REGISTRY");
    std::filesystem::remove_all(dir);
}

TEST(RemoteListening, LevelNoneServesNoRemotePeer)
{
    // The security level holds for a whole process, so it is set in a child and this process keeps
    // its own.
    pid_t child = ::fork();
    if (child == 0) {
        // The exit status carries the child's verdict: 0 for the expected refusal, 1 for any other
        // result. _exit skips the exit handlers and the buffered output that the child copied from
        // this process.
        co_initialize_security(kAuthnLevelNone, 0);
        ::_exit(start_remote_listening("127.0.0.1", 0) == E_ACCESSDENIED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vq::platform::rpc
