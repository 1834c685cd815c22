// Cross-process calls against real child processes: the test server comtestd, started
// from its LocalServer32 entry, and the driver comcall.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <mutex>
#include <set>
#include <sstream>
#include <poll.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/com/activation.h"
#include "platform/com/com_module.h"
#include "platform/com/registration.h"
#include "platform/com/rpc/access_list.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/runtime.h"
#include "platform/com/rpc/local_server.h"
#include "platform/com/rpc/typed_proxy.h"
#include "platform/com/rpc/wire/frame_reader.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "testing/comtestd/com_test.h"
#include "wire_test_support.h"

extern char** environ;

namespace vq::platform::rpc {
namespace {

using namespace std::chrono_literals;
using testing::CLSID_ComTest;
using testing::IComTest;

// A local object the server calls back: Notify(text) answers "got:<text>".
class INotify : public IDispatch {
public:
    static constexpr IID iid = {0x2C1F0E77, 0x6A1B, 0x4D3C, {0x9A, 0x55, 0x11, 0x20, 0x33, 0x44, 0x55, 0x66}};
    using Base = IDispatch;
    virtual HRESULT Notify(BSTR text, VARIANT* result) = 0;

protected:
    ~INotify() = default;
};

}  // namespace
}  // namespace vq::platform::rpc

namespace vq::platform {
template <>
const InterfaceInfo& interface_info<rpc::INotify>()
{
    static const InterfaceInfo info{rpc::INotify::iid,
                                    "INotify",
                                    nullptr,
                                    true,
                                    {method<&rpc::INotify::Notify>("Notify", 1, 7, {in(VT_BSTR), retval(VT_VARIANT)})}};
    return info;
}
}  // namespace vq::platform

namespace vq::platform::rpc {
namespace {

const TypeLibrary kNotifyLibrary{{0x2C1F0E78, 0x6A1B, 0x4D3C, {0x9A, 0x55, 0x11, 0x20, 0x33, 0x44, 0x55, 0x66}},
                                 "NotifyLib",
                                 1,
                                 0,
                                 {&interface_info<INotify>()}};
const TypeLibraryRegistration g_notify_library(kNotifyLibrary);

class Notifier final : public ObjectBase<Notifier, DispatchImpl<INotify, kNotifyLibrary>> {
public:
    Notifier() { module_lock(); }
    ~Notifier() override { module_unlock(); }
    HRESULT Notify(BSTR text, VARIANT* result) override
    {
        thread = std::this_thread::get_id();
        result->vt = VT_BSTR;
        result->bstrVal = bstr_from_ansi("got:" + wide_to_ansi(bstr_view(text)));
        return S_OK;
    }
    std::thread::id thread;
};

// A face for an interface the test server does not have.
class NotifyProxy final : public ProxyFace<INotify> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Notify(BSTR text, VARIANT* result) override { return forward<&INotify::Notify>(text, result); }
};

using test::Var;

std::string text_of(const VARIANT& v)
{
    return v.vt == VT_BSTR ? wide_to_ansi(bstr_view(v.bstrVal)) : std::string();
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

struct Child {
    pid_t pid = -1;
    int status = -1;
    // Waits at most `limit` for the end; false when it runs on (it is then killed).
    bool wait(std::chrono::milliseconds limit = 20s)
    {
        bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        return ended;
    }
};

Child spawn(const std::vector<std::string>& args, const std::filesystem::path& output = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

std::atomic<int> g_zero_hooks{0};

class ComRpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("vq-comrpc-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        ::setenv("VQ_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", (dir_ / "data").c_str(), 1);
        registry_close_store();
        Child reg = spawn({VQ_COMTESTD, "--regserver"});
        ASSERT_TRUE(reg.wait());
        ASSERT_EQ(WEXITSTATUS(reg.status), 0);
        testing::register_com_test_interface();
        g_zero_hooks = 0;
        set_module_zero_hook([] { ++g_zero_hooks; });
    }
    void TearDown() override
    {
        set_module_zero_hook({});
        set_clock({});
        set_connection_limits({});
        set_connection_log({});
        shutdown();
        registry_close_store();
        for (pid_t pid : servers_) {
            ::kill(pid, SIGKILL);
            ::kill(pid, SIGCONT);
        }
        // A server that ends by itself (one comcall started) removes its socket meanwhile,
        // and the removal then goes round again.
        EXPECT_TRUE(wait_until(
            [&] {
                std::error_code ec;
                std::filesystem::remove_all(dir_, ec);
                return !ec;
            },
            60s));
    }

    ComPtr<IUnknown> create()
    {
        ComPtr<IUnknown> object;
        EXPECT_EQ(co_create_instance(CLSID_ComTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.put_void()),
                  S_OK);
        if (object)
            servers_.push_back(proxy_owner_pid(object.get()));
        return object;
    }

    std::filesystem::path dir_;
    std::vector<pid_t> servers_;
};

TEST_F(ComRpcTest, ComcallCallsTheServerByName)
{
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string output;
    };
    const Case cases[] = {
        {{"VQ.ComTest", "Echo", "s:hello"}, 0, "hello\n"},
        {{"VQ.ComTest", "echo", "i:42"}, 0, "42\n"},
        {{guid_to_string(CLSID_ComTest), "Increment"}, 0, "1\n"},
        {{"VQ.ComTest", "Fail", "i:-2147467259", "s:boom"}, 1, "0x80004005 boom\n"},
        {{"VQ.ComTest", "NoSuchMethod"}, 1, "0x80020006 "},
        {{"VQ.NotThere", "Echo"}, 1, "0x800401F3 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> argv{VQ_COMCALL, "call"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child child = spawn(argv, dir_ / "out.txt");
        ASSERT_TRUE(child.wait(40s));
        EXPECT_EQ(WEXITSTATUS(child.status), c.exit);
        EXPECT_EQ(platform::test::read_text(dir_ / "out.txt").substr(0, c.output.size()), c.output);
    }
}

TEST_F(ComRpcTest, SlotCallsErrorsAndObjectIdentity)
{
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    EXPECT_TRUE(is_proxy(server.get()));
    for (int expected = 1; expected <= 2; ++expected) {
        Var count;
        count.v.vt = VT_I4;
        ASSERT_EQ(call_slot(server.get(), IComTest::iid, testing::kIncrement, &count.v, 1), S_OK);
        EXPECT_EQ(count.v.lVal, expected);
    }

    // Our object goes out and comes back as the very same pointer.
    ComPtr<Notifier> notifier = make_com<Notifier>();
    Var args[2];
    args[0].v.vt = VT_DISPATCH;
    args[0].v.pdispVal = static_cast<IDispatch*>(notifier.get());
    notifier->AddRef();
    ASSERT_EQ(call_slot(server.get(), IComTest::iid, testing::kEcho, &args[0].v, 2), S_OK);
    ASSERT_EQ(args[1].v.vt, VT_DISPATCH);
    EXPECT_EQ(args[1].v.pdispVal, static_cast<IDispatch*>(notifier.get()));

    // The server's object sent back to it and returned is our one proxy again.
    Var back[2];
    back[0].v.vt = VT_UNKNOWN;
    back[0].v.punkVal = server.get();
    server->AddRef();
    ASSERT_EQ(call_slot(server.get(), IComTest::iid, testing::kEcho, &back[0].v, 2), S_OK);
    ASSERT_EQ(back[1].v.vt, VT_UNKNOWN);
    EXPECT_EQ(back[1].v.punkVal, server.get());

    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(server.query(&dispatch), S_OK);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(dispatch.query(&identity), S_OK);
    EXPECT_EQ(identity, server);

    // A failure brings its HRESULT and description.
    Var fail[2];
    fail[0].v.vt = VT_I4;
    fail[0].v.lVal = static_cast<int32_t>(E_ACCESSDENIED);
    fail[1].v.vt = VT_BSTR;
    fail[1].v.bstrVal = bstr_from_ansi("not for you");
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kFail, &fail[0].v, 2), E_ACCESSDENIED);
    auto info = take_error_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "not for you");

    Var none;
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, 40, &none.v, 0), RPC_E_INVALIDMETHOD);
    EXPECT_EQ(call_slot(server.get(), INotify::iid, 7, &none.v, 0), E_NOINTERFACE);
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kIncrement, &none.v, 0), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(call_slot(notifier.get(), IComTest::iid, testing::kIncrement, &none.v, 0), E_INVALIDARG);
}

// A string that frees itself.
struct Text {
    BSTR b = nullptr;
    explicit Text(const char* text = nullptr) : b(text ? bstr_from_ansi(text) : nullptr) {}
    ~Text() { SysFreeString(b); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    std::string str() const { return b ? wide_to_ansi(bstr_view(b)) : "<null>"; }
};

TEST_F(ComRpcTest, TypedProxiesCallACustomInterfaceByItsOwnMethods)
{
    using testing::IComTestTyped;
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    ComPtr<IComTestTyped> typed;
    ASSERT_EQ(server.query(&typed), S_OK);
    ComPtr<IComTestTyped> again;
    ASSERT_EQ(server.query(&again), S_OK);
    EXPECT_EQ(again, typed);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(typed.query(&identity), S_OK);
    EXPECT_EQ(identity, server);
    EXPECT_EQ(proxy_owner_pid(typed.get()), proxy_owner_pid(server.get()));

    double total = 0;
    ASSERT_EQ(typed->Sum(-2, 40, 0.5f, 1.25, &total), S_OK);
    EXPECT_DOUBLE_EQ(total, 39.75);

    struct Case {
        const char* text;
        HRESULT hr;
        const char* head;
        const char* rest;  // null: VT_EMPTY
        int32_t parts;
        const char* error;
    };
    const Case cases[] = {
        {"alpha beta gamma", S_OK, "alpha", "beta gamma", 2, ""},
        {"single", S_OK, "single", nullptr, 1, ""},
        {"", E_INVALIDARG, "<null>", nullptr, 0, "nothing to split"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Text text(c.text);
        Text head("left over");  // an [out] is overwritten, and left null by a failure
        Text keep;
        keep.b = head.b;
        Var rest;
        int32_t parts = -1;
        take_error_info();  // what an earlier failure left on this thread
        ASSERT_EQ(typed->Split(text.b, &head.b, &rest.v, &parts), c.hr);
        EXPECT_EQ(head.str(), c.head);
        EXPECT_EQ(parts, c.parts);
        if (c.rest)
            EXPECT_EQ(text_of(rest.v), c.rest);
        else
            EXPECT_EQ(rest.v.vt, VT_EMPTY);
        auto info = take_error_info();
        EXPECT_EQ(info ? info->description : "", c.error);
    }

    // An object of the server comes out as a proxy with faces of its own, and goes back
    // as the server's own pointer, through any of them.
    ComPtr<IUnknown> child;
    Text name("first");
    ASSERT_EQ(typed->MakeChild(name.b, child.put()), S_OK);
    ASSERT_TRUE(child);
    EXPECT_TRUE(is_proxy(child.get()));
    EXPECT_NE(child, server);
    ComPtr<IComTestTyped> child_typed;
    ASSERT_EQ(child.query(&child_typed), S_OK);
    for (IUnknown* back : {child.get(), static_cast<IUnknown*>(child_typed.get())}) {
        Text got;
        ASSERT_EQ(typed->ChildName(back, &got.b), S_OK);
        EXPECT_EQ(got.str(), "first");
    }
    Text none;
    EXPECT_EQ(child_typed->ChildName(child.get(), &none.b), E_INVALIDARG);  // not its own child
    ComPtr<Notifier> notifier = make_com<Notifier>();
    EXPECT_EQ(typed->ChildName(static_cast<IDispatch*>(notifier.get()), &none.b), E_INVALIDARG);
    EXPECT_EQ(none.b, nullptr);
    auto info = take_error_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "not a child of this object");
    Text empty("");
    ComPtr<IUnknown> unnamed;
    EXPECT_EQ(typed->MakeChild(empty.b, unnamed.put()), E_INVALIDARG);
    EXPECT_FALSE(unnamed);

    Text why("no room");
    EXPECT_EQ(typed->Refuse(static_cast<int32_t>(E_OUTOFMEMORY), why.b), E_OUTOFMEMORY);
    info = take_error_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "no room");
    EXPECT_EQ(typed->Sum(1, 2, 3, 4, nullptr), E_POINTER);

    // A dual interface's face: its own methods by slot, IDispatch through the owner.
    ComPtr<IComTest> dual;
    ASSERT_EQ(server.query(&dual), S_OK);
    int32_t count = 0;
    ASSERT_EQ(dual->Increment(&count), S_OK);
    EXPECT_EQ(count, 1);
    Var ours, echoed;
    ours.v.vt = VT_DISPATCH;
    ours.v.pdispVal = static_cast<IDispatch*>(notifier.get());
    notifier->AddRef();
    ASSERT_EQ(dual->Echo(ours.v, &echoed.v), S_OK);
    ASSERT_EQ(echoed.v.vt, VT_DISPATCH);
    EXPECT_EQ(echoed.v.pdispVal, static_cast<IDispatch*>(notifier.get()));
    std::u16string member = u"Increment";
    OLECHAR* names[] = {member.data()};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(dual->GetIDsOfNames(IID{}, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 3);

    // A face is registered, but the remote object has no such interface.
    register_proxy_face<NotifyProxy>();
    ComPtr<INotify> notify;
    EXPECT_EQ(server.query(&notify), E_NOINTERFACE);

    ASSERT_EQ(disconnect(typed.get()), S_OK);
    total = -1;
    EXPECT_EQ(typed->Sum(1, 2, 3, 4, &total), RPC_E_DISCONNECTED);
    EXPECT_EQ(total, 0);
}

TEST_F(ComRpcTest, ArgumentsOfEverySizeComeBackWhole)
{
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    // Around the size of a connection's read buffer, and well beyond it.
    for (uint32_t size : {0u, 1u, 65400u, 65536u, 65537u, 200000u, 3u << 20}) {
        SCOPED_TRACE(size);
        Var args[2];
        args[0].v.vt = VT_ARRAY | VT_UI1;
        args[0].v.parray = SafeArrayCreateVector(VT_UI1, 0, size);
        auto* bytes = static_cast<uint8_t*>(args[0].v.parray->pvData);
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
        ASSERT_EQ(call_slot(server.get(), IComTest::iid, testing::kEcho, &args[0].v, 2), S_OK);
        ASSERT_EQ(args[0].v.vt, VT_ARRAY | VT_UI1);  // the input stays the caller's
        ASSERT_EQ(args[1].v.vt, VT_ARRAY | VT_UI1);
        ASSERT_EQ(args[1].v.parray->rgsabound[0].cElements, size);
        if (size) {
            EXPECT_EQ(std::memcmp(args[1].v.parray->pvData, bytes, size), 0);
        }
    }
}

TEST_F(ComRpcTest, CalleeSeesTheCallerAndThePrincipalItCallsFor)
{
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    Var who;
    ASSERT_EQ(call_slot(server.get(), IComTest::iid, testing::kCaller, &who.v, 1), S_OK);
    EXPECT_EQ(text_of(who.v), "root:platform_rpc_tests");
    {
        OnBehalfOf client("gateway-client");
        Var as;
        ASSERT_EQ(call_slot(server.get(), IComTest::iid, testing::kCaller, &as.v, 1), S_OK);
        EXPECT_EQ(text_of(as.v), "gateway-client:platform_rpc_tests");
    }
    EXPECT_EQ(current_call_context(), nullptr);
}

TEST_F(ComRpcTest, ControlMethodsCountTheRightsOfThePrincipalCalledFor)
{
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    auto increment = [&](const std::string& principal) {
        OnBehalfOf client(principal);
        Var count;
        count.v.vt = VT_I4;
        return call_slot(server.get(), IComTest::iid, testing::kIncrement, &count.v, 1);
    };
    // Our own user, called for, holds every right; anyone else only what the list grants.
    EXPECT_EQ(increment(detail::user_name(::getuid())), S_OK);
    EXPECT_EQ(increment("gateway-client"), E_ACCESSDENIED);
    ASSERT_EQ(set_access_rights(CLSID_ComTest, "gateway-client", kRightControl), S_OK);
    EXPECT_EQ(increment("gateway-client"), S_OK);
    ASSERT_EQ(set_access_rights(CLSID_ComTest, "gateway-client", kRightCall), S_OK);
    EXPECT_EQ(increment("gateway-client"), E_ACCESSDENIED);
}

TEST_F(ComRpcTest, KilledServerReleasesWhatItHeld)
{
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    {
        ComPtr<Notifier> notifier = make_com<Notifier>();
        Var keep;
        keep.v.vt = VT_UNKNOWN;
        keep.v.punkVal = static_cast<IDispatch*>(notifier.get());
        notifier->AddRef();
        ASSERT_EQ(call_slot(server.get(), IComTest::iid, testing::kKeep, &keep.v, 1), S_OK);
    }
    EXPECT_EQ(export_count(), 1u);
    EXPECT_EQ(module_lock_count(), 1u);  // only the server's reference keeps our object
    ASSERT_EQ(::kill(proxy_owner_pid(server.get()), SIGKILL), 0);
    EXPECT_TRUE(wait_until([] { return g_zero_hooks.load() == 1 && export_count() == 0; }));
    EXPECT_EQ(module_lock_count(), 0u);
    // A call to the peer that is gone fails at once.
    Var count;
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kIncrement, &count.v, 1), RPC_E_DISCONNECTED);
}

TEST_F(ComRpcTest, SilentPeerIsDeadAfterTheKeepalive)
{
    std::atomic<int64_t> now{1000000};
    set_clock([&] { return now.load(); });
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    {
        ComPtr<Notifier> notifier = make_com<Notifier>();
        Var keep;
        keep.v.vt = VT_UNKNOWN;
        keep.v.punkVal = static_cast<IDispatch*>(notifier.get());
        notifier->AddRef();
        ASSERT_EQ(call_slot(server.get(), IComTest::iid, testing::kKeep, &keep.v, 1), S_OK);
    }
    pid_t pid = proxy_owner_pid(server.get());
    std::atomic<HRESULT> pending{S_FALSE};
    std::thread caller([&] {
        Var ms;
        ms.v.vt = VT_I4;
        ms.v.lVal = 120000;
        pending = call_slot(server.get(), IComTest::iid, testing::kWait, &ms.v, 1);
    });
    EXPECT_TRUE(platform::test::stop_process(pid));  // the caller's thread is joined below either way
    // Pings keep a live peer: below the limit nothing ends.
    now += kDeadAfterMs - 1000;
    keepalive_tick();
    EXPECT_EQ(pending.load(), S_FALSE);
    EXPECT_EQ(export_count(), 1u);
    now += 2000;
    keepalive_tick();
    EXPECT_TRUE(wait_until([&] { return pending.load() != S_FALSE; }, 60s));
    caller.join();
    EXPECT_EQ(pending.load(), RPC_E_DISCONNECTED);
    EXPECT_TRUE(wait_until([] { return g_zero_hooks.load() == 1 && export_count() == 0; }));
}

TEST_F(ComRpcTest, CallbackIntoASingleThreadedApartmentWhileItWaits)
{
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    std::thread sta([&] {
        ASSERT_EQ(co_initialize_ex(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ThreadMessageLoop loop;
        SingleThreadedApartment apartment(loop);
        ComPtr<Notifier> notifier = make_com<Notifier>();
        Var args[3];
        args[0].v.vt = VT_DISPATCH;
        args[0].v.pdispVal = static_cast<IDispatch*>(notifier.get());
        notifier->AddRef();
        args[1].v.vt = VT_BSTR;
        args[1].v.bstrVal = bstr_from_ansi("ping");
        EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kCallback, &args[0].v, 3), S_OK);
        EXPECT_EQ(text_of(args[2].v), "got:ping");
        EXPECT_EQ(notifier->thread, std::this_thread::get_id());
        co_uninitialize();
    });
    sta.join();
}

TEST_F(ComRpcTest, TimeoutAndDisconnectBoundACall)
{
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    Var ms;
    ms.v.vt = VT_I4;
    ms.v.lVal = 5000;
    ASSERT_EQ(set_call_timeout(server.get(), 100), S_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kWait, &ms.v, 1), RPC_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

    ASSERT_EQ(set_call_timeout(server.get(), kWaitForever), S_OK);
    std::shared_ptr<detail::Connection> link;
    ASSERT_EQ(detail::connection_to(proxy_owner_pid(server.get()), &link), S_OK);
    ASSERT_FALSE(link->at_work());
    std::atomic<HRESULT> result{S_FALSE};
    std::thread caller([&] {
        Var wait;
        wait.v.vt = VT_I4;
        wait.v.lVal = 600000;  // outlasts the test: only the disconnection ends it
        result = call_slot(server.get(), IComTest::iid, testing::kWait, &wait.v, 1);
    });
    EXPECT_TRUE(wait_until([&] { return link->at_work(); }));
    // The long call holds up no other call on the same connection.
    Var first;
    ASSERT_EQ(call_slot(server.get(), IComTest::iid, testing::kIncrement, &first.v, 1), S_OK);
    EXPECT_EQ(result.load(), S_FALSE);
    ASSERT_EQ(disconnect(server.get()), S_OK);
    EXPECT_TRUE(wait_until([&] { return result.load() != S_FALSE; }, 60s));
    caller.join();
    EXPECT_EQ(result.load(), RPC_E_DISCONNECTED);
    Var count;
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kIncrement, &count.v, 1), RPC_E_DISCONNECTED);
    EXPECT_EQ(set_call_timeout(nullptr, 1), E_INVALIDARG);
}

// A timeout set while a call waits without limit bounds that call from then on; the
// proxy still works, and a longer timeout does not lengthen the call.
TEST_F(ComRpcTest, ATimeoutSetWhileACallWaitsBoundsThatCall)
{
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    std::shared_ptr<detail::Connection> link;
    ASSERT_EQ(detail::connection_to(proxy_owner_pid(server.get()), &link), S_OK);
    for (const uint32_t later : {0u, 600000u}) {
        SCOPED_TRACE(later ? "then a longer timeout" : "one timeout");
        ASSERT_EQ(set_call_timeout(server.get(), kWaitForever), S_OK);
        ASSERT_TRUE(wait_until([&] { return !link->at_work(); }, 60s));
        std::atomic<HRESULT> result{S_FALSE};
        std::thread caller([&] {
            Var wait;
            wait.v.vt = VT_I4;
            wait.v.lVal = 600000;  // outlasts the test: only the timeout ends it
            result = call_slot(server.get(), IComTest::iid, testing::kWait, &wait.v, 1);
        });
        EXPECT_TRUE(wait_until([&] { return link->at_work(); }));
        ASSERT_EQ(set_call_timeout(server.get(), 200), S_OK);
        if (later) {
            ASSERT_EQ(set_call_timeout(server.get(), later), S_OK);
        }
        EXPECT_TRUE(wait_until([&] { return result.load() != S_FALSE; }, 60s));
        caller.join();
        EXPECT_EQ(result.load(), RPC_E_TIMEOUT);
    }
    ASSERT_EQ(set_call_timeout(server.get(), kWaitForever), S_OK);
    Var count;
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kIncrement, &count.v, 1), S_OK);
}

TEST_F(ComRpcTest, LongCallsBeyondThePoolQueueAndAllComplete)
{
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    constexpr int kCalls = kMaxPoolThreads + 6;
    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCalls; ++i) {
        callers.emplace_back([&] {
            Var ms;
            ms.v.vt = VT_I4;
            ms.v.lVal = 200;
            if (call_slot(server.get(), IComTest::iid, testing::kWait, &ms.v, 1) == S_OK)
                ++done;
        });
    }
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(done.load(), kCalls);
}

TEST_F(ComRpcTest, StaleClassEntryIsReplaced)
{
    auto entry = class_entry_path(CLSID_ComTest);
    ASSERT_FALSE(entry.empty());
    std::ofstream(entry) << ::getpid() << "\n";  // nobody holds its lock
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    EXPECT_NE(proxy_owner_pid(server.get()), ::getpid());
    auto live = live_class_server(CLSID_ComTest);
    ASSERT_TRUE(live);
    EXPECT_EQ(*live, proxy_owner_pid(server.get()));
    // A second client reaches the same running server.
    ComPtr<IUnknown> second = create();
    ASSERT_TRUE(second);
    EXPECT_EQ(proxy_owner_pid(second.get()), *live);
    // The last object gone, the server revokes its class and ends.
    server.reset();
    second.reset();
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(entry); }));
}

// Clients that arrive while the class's server is still starting take that server; none
// starts a second one.
TEST_F(ComRpcTest, ActivationsDuringAStartShareTheServerItStarts)
{
    ASSERT_FALSE(live_class_server(CLSID_ComTest));
    constexpr int kClients = 4;
    std::vector<ComPtr<IUnknown>> objects(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&objects, i] {
            co_create_instance(CLSID_ComTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, objects[i].put_void());
        });
    for (auto& client : clients)
        client.join();
    std::set<pid_t> servers;
    for (const auto& object : objects) {
        ASSERT_TRUE(object);
        servers.insert(proxy_owner_pid(object.get()));
        servers_.push_back(proxy_owner_pid(object.get()));
    }
    EXPECT_EQ(servers.size(), 1u);
    // Nor was another server started and left running beside it.
    int started = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line) || line.find("(comtestd) ") == std::string::npos)
            continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        started += parent == ::getpid() && state != 'Z';
    }
    EXPECT_EQ(started, 1);
}

// A server the activation started that finds a copy of it started by hand (which marked
// itself starting and waits for the start lock) leaves the class to that copy: the
// activation lets the lock go and takes the copy, instead of failing.
TEST_F(ComRpcTest, AnActivationWaitsForTheServerStartedByHand)
{
    const std::filesystem::path yielding = dir_ / "yielding-server";
    std::ofstream(yielding) << "#!/bin/sh\n[ \"$1\" = --embedding ] && touch " << (dir_ / "yielded").string()
                            << "\nexit " << kServerStartedElsewhere << "\n";
    std::filesystem::permissions(yielding, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const std::string key = "CLSID\\" + guid_to_string(CLSID_ComTest) + "\\LocalServer32";
    RegistrationScript script({{key, "", yielding.string(), REG_SZ, true}});
    ASSERT_EQ(script.register_rows("/"), S_OK);

    std::optional<ServerStartMark> byHand(std::in_place, CLSID_ComTest);
    EXPECT_TRUE(ServerStartMark::held(CLSID_ComTest));
    ComPtr<IUnknown> object;
    HRESULT hr = E_FAIL;
    std::thread client([&] {
        hr = co_create_instance(CLSID_ComTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.put_void());
    });
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir_ / "yielded"); }));
    // The copy started by hand: it takes the start lock once the activation lets it go.
    std::optional<ServerStartLock> starting(std::in_place, CLSID_ComTest,
                                            std::chrono::steady_clock::now() + 20s);
    Child server = spawn({VQ_COMTESTD, "--embedding"});
    servers_.push_back(server.pid);
    ASSERT_TRUE(wait_until([&] { return live_class_server(CLSID_ComTest).has_value(); }));
    starting.reset();
    byHand.reset();
    client.join();
    EXPECT_EQ(hr, S_OK);
    ASSERT_TRUE(object);
    EXPECT_EQ(proxy_owner_pid(object.get()), server.pid);
    EXPECT_FALSE(ServerStartMark::held(CLSID_ComTest));
}

TEST_F(ComRpcTest, ActivationFailures)
{
    const CLSID unknown = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    ComPtr<IUnknown> object;
    EXPECT_EQ(co_create_instance(unknown, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.put_void()),
              REGDB_E_CLASSNOTREG);
    struct Case {
        const char* program;
    };
    for (const char* program : {"/bin/false", "relative/comtestd", "/nonexistent/server"}) {
        SCOPED_TRACE(program);
        std::string key = "CLSID\\" + guid_to_string(unknown) + "\\LocalServer32";
        RegistrationScript script({{"CLSID\\" + guid_to_string(unknown), "", "Test", REG_SZ, true},
                                   {key, "", program, REG_SZ, true}});
        ASSERT_EQ(script.register_rows("/"), S_OK);
        auto start = std::chrono::steady_clock::now();
        take_error_info();
        EXPECT_EQ(co_create_instance(unknown, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.put_void()),
                  CO_E_SERVER_EXEC_FAILURE);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // A server that started and ended: the caller learns how.
        auto info = take_error_info();
        if (std::string(program) == "/bin/false") {
            ASSERT_TRUE(info);
            EXPECT_NE(info->description.find("/bin/false ended with exit code 1"), std::string::npos)
                << info->description;
        }
    }
}

TEST_F(ComRpcTest, SecurityLevelIsRecordedOnce)
{
    EXPECT_EQ(co_initialize_security(2, 3), S_OK);
    EXPECT_EQ(security_level(), 2u);
    EXPECT_EQ(co_initialize_security(6, 3), RPC_E_TOO_LATE);
    EXPECT_EQ(security_level(), 2u);
}

int connect_to(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the peer closes the connection within the limit.
bool closed_by_peer(int fd)
{
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    for (;;) {
        ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;  // timed out
        // Our ~Hello: read on.
    }
}

TEST_F(ComRpcTest, BadFramesCloseThatConnectionOnly)
{
    ASSERT_EQ(start_listening(), S_OK);
    const std::vector<std::vector<uint8_t>> frames = {
        {0, 0, 0, 6, 1, 2, 3, 4, 5, 6},  // not a message
        {0x40, 0, 0, 0},                  // announces 1 GiB
    };
    for (const auto& frame : frames) {
        int fd = connect_to(listening_path());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        EXPECT_TRUE(closed_by_peer(fd));
        ::close(fd);
    }
    // The process serves on.
    ComPtr<IUnknown> server = create();
    ASSERT_TRUE(server);
    Var count;
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kIncrement, &count.v, 1), S_OK);
}

TEST_F(ComRpcTest, PeerOfAnotherUserIsRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to start a peer of another user";
    ASSERT_EQ(start_listening(), S_OK);
    std::string path = listening_path();
    // Let the other user reach the socket, so that only its credentials stop it.
    ::chmod((dir_ / "run").c_str(), 0711);
    ::chmod((dir_ / "run" / "com").c_str(), 0711);
    ::chmod(path.c_str(), 0777);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(3);
        int fd = connect_to(path);
        if (fd < 0)
            _exit(4);
        _exit(closed_by_peer(fd) ? 0 : 1);
    }
    Child c{child};
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(WEXITSTATUS(c.status), 0);
    EXPECT_EQ(connection_count(), 0u);
}

// The lines the layer logs about its peers, kept for a test.
class ConnectionLines {
public:
    ConnectionLines()
    {
        set_connection_log([this](const std::string& line) {
            std::lock_guard guard(lock_);
            lines_.push_back(line);
        });
    }
    ~ConnectionLines() { set_connection_log({}); }
    bool has(const std::string& text)
    {
        std::lock_guard guard(lock_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string all()
    {
        std::lock_guard guard(lock_);
        std::string text;
        for (const auto& line : lines_)
            text += line + "\n";
        return text;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// A frame as a peer writes it: `method` of `kind`, with `argument` when given.
std::vector<uint8_t> raw_frame(RemoteCallKind kind, const std::string& method, const VARIANT* argument = nullptr)
{
    auto message = take_message();
    message->set_kind(kind);
    message->set_method_name(method);
    message->set_call_id(1);
    if (argument)
        message->add_argument(*argument);
    EXPECT_EQ(message->pack(WireContext{WireProfile::Internal, nullptr, 0}), S_OK);
    std::vector<uint8_t> frame = message->frame();
    return_message(std::move(message));
    return frame;
}

bool send_all(int fd, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads the peer's frames until a reply comes; false when none does within the limit.
bool reply_arrives(int fd)
{
    FrameReader frames;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        uint8_t buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        frames.feed(buffer, static_cast<size_t>(n));
        std::vector<uint8_t> body;
        while (frames.next(&body)) {
            auto message = take_message();
            message->set_raw_bytes(0, body.data(), body.size());
            bool reply = message->kind() == static_cast<int32_t>(RemoteCallKind::Reply);
            return_message(std::move(message));
            if (reply)
                return true;
        }
    }
    return false;
}

long rss_kb(pid_t pid)
{
    return platform::test::proc_status(pid, "VmRSS");
}

// Ten large frames at once on ten connections: once they are served, the server's memory
// comes back to where it was, with no message of the pool still holding one.
TEST_F(ComRpcTest, MemoryOfLargeFramesIsGivenBack)
{
    // The sanitizer's quarantine would keep freed blocks of the server resident.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string kept = asan ? asan : "";
    ::setenv("ASAN_OPTIONS", (kept + ":quarantine_size_mb=0").c_str(), 1);
    ComPtr<IUnknown> server = create();
    ::setenv("ASAN_OPTIONS", kept.c_str(), 1);
    ASSERT_TRUE(server);
    pid_t pid = proxy_owner_pid(server.get());
    std::string path = (dir_ / "run" / "com" / (std::to_string(pid) + ".sock")).string();

    constexpr size_t kFrameBytes = 16u << 20;
    Var bytes;
    bytes.v.vt = VT_ARRAY | VT_UI1;
    bytes.v.parray = SafeArrayCreateVector(VT_UI1, 0, kFrameBytes);
    std::memset(bytes.v.parray->pvData, 0x6B, kFrameBytes);
    const std::vector<uint8_t> large = raw_frame(RemoteCallKind::OneWay, "~Ping", &bytes.v);
    const std::vector<uint8_t> call = raw_frame(RemoteCallKind::Call, "~Nothing");
    auto burst = [&](int connections) {
        std::vector<int> fds;
        for (int i = 0; i < connections; ++i) {
            fds.push_back(connect_to(path));
            ASSERT_GE(fds.back(), 0);
        }
        // The first part of every frame before the rest of any: all are held at once.
        constexpr size_t kFirst = 1u << 20;
        for (int fd : fds)
            ASSERT_TRUE(send_all(fd, large.data(), kFirst));
        for (int fd : fds) {
            ASSERT_TRUE(send_all(fd, large.data() + kFirst, large.size() - kFirst));
            ASSERT_TRUE(send_all(fd, call.data(), call.size()));
        }
        for (int fd : fds) {
            EXPECT_TRUE(reply_arrives(fd));
            ::close(fd);
        }
        ASSERT_TRUE(wait_until([&] { return connection_count() == 1; }));
    };
    burst(1);  // the server's threads and arenas as one frame leaves them
    const long before = rss_kb(pid);
    ASSERT_GT(before, 0);
    burst(10);
    // Ten frames of 16 MiB were held; a margin of 24 MiB for the allocator's own.
    EXPECT_TRUE(wait_until([&] { return rss_kb(pid) < before + 24 * 1024; }))
        << "before " << before << " kB, after " << rss_kb(pid) << " kB";
    Var count;
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kIncrement, &count.v, 1), S_OK);
}

// A peer that trickles a frame byte by byte is cut at the frame's deadline, however lively
// it looks to the keepalive.
TEST_F(ComRpcTest, TricklingPeerIsCutAtTheFrameDeadline)
{
    ConnectionLines lines;
    ConnectionLimits limits;
    limits.frame_deadline_ms = 1000;
    set_connection_limits(limits);
    ASSERT_EQ(start_listening(), S_OK);
    int fd = connect_to(listening_path());
    ASSERT_GE(fd, 0);
    const uint8_t head[4] = {0, 0, 0, 100};
    ASSERT_TRUE(send_all(fd, head, sizeof head));
    bool cut = false;
    for (int sent = 0; sent < 100 && !cut; ++sent) {
        const uint8_t byte = 0;
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1)
            cut = true;
        // A byte every 100 ms, read between them: our ~Hello, or the end.
        pollfd p{fd, POLLIN, 0};
        if (!cut && ::poll(&p, 1, 100) == 1) {
            uint8_t buffer[256];
            cut = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0;
        }
    }
    ::close(fd);
    EXPECT_TRUE(cut) << "the whole frame went through";
    EXPECT_TRUE(wait_until([&] { return lines.has("a frame was not whole within 1000 ms"); })) << lines.all();
    EXPECT_TRUE(wait_until([] { return connection_count() == 0; }));
}

// Bytes our peers sent that this process has not read yet, on the connections that came to
// the listener at `path` (this process holds both ends).
int unread_by_listener(const std::string& path)
{
    int most = 0;
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_un address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX ||
            path != address.sun_path || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
            listening)
            continue;
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) == 0)
            most = std::max(most, unread);
    }
    return most;
}

// Everything a peer reads until the connection ends.
std::string read_to_end(int fd)
{
    std::string all;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return all;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return all;
        all.append(buffer, static_cast<size_t>(n));
    }
}

// Idle peers cannot lock us: at the cap the peer that came to us and has called least
// lately is closed for the newcomer, while our own connection out is never. With every peer
// at work the newcomer is refused, logged, and told why; the peers already served go on.
TEST_F(ComRpcTest, AtTheCapTheIdlestPeerMakesRoomAndPeersAtWorkAreKept)
{
    ConnectionLines lines;
    ConnectionLimits limits;
    limits.max_connections = 2;
    set_connection_limits(limits);
    ComPtr<IUnknown> server = create();  // the first connection, ours
    ASSERT_TRUE(server);
    ASSERT_EQ(start_listening(), S_OK);
    int idle = connect_to(listening_path());
    ASSERT_GE(idle, 0);
    ASSERT_TRUE(wait_until([] { return connection_count() == 2; }));
    int second = connect_to(listening_path());
    ASSERT_GE(second, 0);
    EXPECT_TRUE(closed_by_peer(idle));
    ::close(idle);
    EXPECT_TRUE(wait_until([&] { return lines.has("closed: idle longest at the cap"); })) << lines.all();
    ASSERT_TRUE(wait_until([] { return connection_count() == 2; }));

    // The second begins a frame and stops: at work, it is kept.
    const uint8_t begun[6] = {0, 0, 0, 100, 0, 0};
    ASSERT_EQ(::send(second, begun, sizeof begun, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof begun));
    ASSERT_TRUE(wait_until([&] { return unread_by_listener(listening_path()) == 0; }));
    int refused = connect_to(listening_path());
    ASSERT_GE(refused, 0);
    const std::string told = read_to_end(refused);
    ::close(refused);
    EXPECT_NE(told.find("~Refused"), std::string::npos) << told;
    EXPECT_NE(told.find("too many connections"), std::string::npos) << told;
    EXPECT_TRUE(lines.has("refused: 2 connections are open and at work")) << lines.all();
    EXPECT_EQ(connection_count(), 2u);

    // Our connection out: a call, and a call that comes back to us on the same connection.
    Var count;
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kIncrement, &count.v, 1), S_OK);
    ComPtr<Notifier> notifier = make_com<Notifier>();
    Var args[3];
    args[0].v.vt = VT_DISPATCH;
    args[0].v.pdispVal = static_cast<IDispatch*>(notifier.get());
    notifier->AddRef();
    args[1].v.vt = VT_BSTR;
    args[1].v.bstrVal = bstr_from_ansi("still");
    EXPECT_EQ(call_slot(server.get(), IComTest::iid, testing::kCallback, &args[0].v, 3), S_OK);
    EXPECT_EQ(text_of(args[2].v), "got:still");

    // A place freed is taken again.
    ::close(second);
    ASSERT_TRUE(wait_until([] { return connection_count() == 1; }));
    int again = connect_to(listening_path());
    ASSERT_GE(again, 0);
    EXPECT_TRUE(wait_until([] { return connection_count() == 2; }));
    ::close(again);
}

// The readers' threads of a burst of connections end once the burst is over.
TEST_F(ComRpcTest, PoolThreadsGoBackDownAfterABurst)
{
    ConnectionLimits limits;
    limits.idle_thread_ms = 200;
    set_connection_limits(limits);
    ASSERT_EQ(start_listening(), S_OK);
    constexpr int kPeers = 60;
    std::vector<int> fds;
    for (int i = 0; i < kPeers; ++i) {
        fds.push_back(connect_to(listening_path()));
        ASSERT_GE(fds.back(), 0);
    }
    ASSERT_TRUE(wait_until([&] { return connection_count() == kPeers; }));
    // Each connection has its reader now (some may be threads an earlier burst left).
    const long busy = platform::test::proc_status(::getpid(), "Threads");
    ASSERT_GT(busy, kPeers);
    for (int fd : fds)
        ::close(fd);
    EXPECT_TRUE(wait_until([&] { return platform::test::proc_status(::getpid(), "Threads") <= busy - kPeers + 2; }))
        << "with the peers " << busy << ", now " << platform::test::proc_status(::getpid(), "Threads");
}

// A peer that sends calls and never reads their replies is cut once the output it leaves
// unread passes the limit, long before a write's own time-out.
TEST_F(ComRpcTest, APeerThatReadsNothingIsCutPastTheUnreadLimit)
{
    ConnectionLines lines;
    ConnectionLimits limits;
    limits.max_unread_output = 64 * 1024;
    set_connection_limits(limits);
    ASSERT_EQ(start_listening(), S_OK);
    int fd = connect_to(listening_path());
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> call = raw_frame(RemoteCallKind::Call, "~Nothing");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    bool cut = false;
    size_t at = 0;
    while (!cut && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = ::send(fd, call.data() + at, call.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at = (at + static_cast<size_t>(n)) % call.size();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            cut = true;
            break;
        }
        // The server stopped reading: wait for room or for the line.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
        cut = lines.has("of its output are unread");
    }
    ::close(fd);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(wait_until([&] { return lines.has("of its output are unread"); })) << lines.all();
    EXPECT_TRUE(wait_until([] { return connection_count() == 0; }));
}

}  // namespace
}  // namespace vq::platform::rpc
