// The configuration-server client, its ping and its change listener against the server
// double: its objects in this process, configserverd beside it on this computer, and
// configserverd on "another host" reached by its hosts-table name over TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "shell/base/shell_messages.h"
#include "shell/remote/config_change_listener.h"
#include "shell/remote/config_server_client.h"
#include "shell/remote/config_server_ping.h"
#include "testing/doubles/configserver/config_server.h"
#include "testing/doubles/remote_fixture.h"

namespace vq::shell {
namespace {

namespace p = vq::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using doubles::ConfigServerState;

constexpr p::HRESULT kInvalidData = p::make_hresult(0x8007000D);
const char* const kWorkstationType = "{F4BAD938-F4BF-11D1-A225-0060973AEA19}";
const char* const kOtherType = "{F4BAD936-F4BF-11D1-A225-0060973AEA19}";

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 20s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A window of the test thread: the messages posted to it, in order.
class TestWindow {
public:
    explicit TestWindow(p::ThreadMessageLoop& loop)
        : loop_(loop), target_(loop, [this](p::Message& m) {
              messages.push_back({m.id, m.wparam, m.lparam});
              return intptr_t(0);
          })
    {
    }
    p::MessageTarget* get() { return &target_; }
    // What arrived since the last call.
    std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> Take()
    {
        loop_.pump();
        return std::exchange(messages, {});
    }

    std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> messages;

private:
    p::ThreadMessageLoop& loop_;
    p::MessageTarget target_;
};

using Posts = std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>>;

std::string Identifier(p::IDispatch* entity)
{
    p::ComPtr<DIEntityConfig> config;
    p::BSTR id = nullptr;
    if (!entity || p::failed(entity->QueryInterface(DIEntityConfig::iid, config.put_void())) ||
        p::failed(config->Identifier(&id)))
        return "?";
    std::string text = p::wide_to_ansi(p::bstr_view(id));
    p::SysFreeString(id);
    return text;
}

// The result a client operation raised, or S_OK.
template <class Op>
p::HRESULT Raised(Op op)
{
    try {
        op();
    } catch (const p::ComError& error) {
        return error.Error();
    }
    return p::S_OK;
}

// The server's objects in this process: host "" finds them as running classes.
class InProcessServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() / "run");
        fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("VQ_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
        ::setenv("VQ_REGISTRY", (dir.path() / "registry.db").c_str(), 1);
        p::registry_close_store();
        p::co_initialize_ex(nullptr, p::COINIT_MULTITHREADED);
        std::string error;
        ASSERT_TRUE(ConfigServerState::instance().load(VQ_CONFIG_FIXTURE, &error)) << error;
        doubles::register_config_server_classes(&cookies);
    }
    void TearDown() override
    {
        for (uint32_t cookie : cookies)
            p::co_revoke_class_object(cookie);
        ConfigServerState::instance().clear();
        p::rpc::shutdown();
        p::co_uninitialize();
        p::registry_close_store();
        for (const char* name : {"VQ_RUNTIME_DIR", "VQ_REGISTRY"})
            ::unsetenv(name);
    }

    p::test::TempDir dir;
    std::vector<uint32_t> cookies;
    p::ThreadMessageLoop loop;
};

TEST_F(InProcessServer, TheClientIsOneCountedObjectWhoseHostTheLastCreateSets)
{
    EXPECT_EQ(CConfigServerClient::GetInstance(), nullptr);
    CConfigServerClient* first = CConfigServerClient::Create("alpha");
    ASSERT_NE(first, nullptr);
    CConfigServerClient* second = CConfigServerClient::Create("beta");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->GetServerHost(), "beta");
    CConfigServerClient* third = CConfigServerClient::GetInstance();
    EXPECT_EQ(third, first);
    EXPECT_EQ(third->Release(), 2);
    EXPECT_EQ(second->Release(), 1);
    EXPECT_EQ(first->Release(), 0);
    EXPECT_EQ(CConfigServerClient::GetInstance(), nullptr);
    // A fresh one after the last release.
    CConfigServerClient* fresh = CConfigServerClient::Create("");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetServerHost(), "");
    EXPECT_EQ(fresh->Release(), 0);
}

TEST_F(InProcessServer, EntitiesAreFoundOnceOrTheFailureRaised)
{
    ConfigClientRef client(CConfigServerClient::Create(""));
    const p::GUID workstation = *p::guid_from_string(kWorkstationType);
    struct Case {
        const char* name;
        p::HRESULT raised;
        const char* identifier;
    } cases[] = {
        {"RIP-1", p::S_OK, "WS0001"},
        {"Twin", kInvalidData, nullptr},
        {"Nobody", p::E_FAIL, nullptr},
        {"Solo", p::E_FAIL, nullptr},  // of another type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p::ComPtr<p::IDispatch> entity;
        EXPECT_EQ(Raised([&] { entity = client->FindEntity(c.name, workstation); }), c.raised);
        if (c.identifier) {
            EXPECT_EQ(Identifier(entity.get()), c.identifier);
        }
    }
    // The main frame's lookup of the entity it found, by its identifier; and a search that
    // matches nothing answered by an array without elements.
    p::ComPtr<p::IDispatch> again;
    EXPECT_EQ(Raised([&] { again = client->LookupObject("WS0001"); }), p::S_OK);
    EXPECT_EQ(Identifier(again.get()), "WS0001");
    ConfigServerState::instance().set_empty_array_when_none(true);
    EXPECT_EQ(Raised([&] { client->FindEntity("Nobody", workstation); }), p::E_POINTER);

    // Types and objects by key; an unknown key raises what the map answered.
    p::ComPtr<p::IDispatch> type;
    EXPECT_EQ(Raised([&] { type = client->GetTypeByIID(*p::guid_from_string(kOtherType)); }), p::S_OK);
    EXPECT_TRUE(type);
    EXPECT_EQ(Raised([&] { client->LookupType("{00000000-0000-0000-0000-000000000000}"); }), p::E_INVALIDARG);
    p::ComPtr<p::IDispatch> solo;
    EXPECT_EQ(Raised([&] { solo = client->LookupObject("Solo"); }), p::S_OK);
    EXPECT_EQ(Identifier(solo.get()), "WS0004");
}

TEST_F(InProcessServer, DescendantNamesAreSearchedBelowTypesOnly)
{
    ConfigClientRef client(CConfigServerClient::Create("."));
    p::ComPtr<p::IDispatch> workstations = client->LookupType(kWorkstationType);
    p::ComPtr<p::IDispatch> others = client->LookupType(kOtherType);
    p::ComPtr<DIType> workstationType, otherType;
    ASSERT_EQ(workstations->QueryInterface(DIType::iid, workstationType.put_void()), p::S_OK);
    ASSERT_EQ(others->QueryInterface(DIType::iid, otherType.put_void()), p::S_OK);
    // Below the workstation type its first item is the one it recognises.
    EXPECT_EQ(client->FindDescendantName(workstationType.get(), workstations.get()), "RIP-1");
    // Another type recognises none of them, and entities have nothing below them.
    EXPECT_EQ(client->FindDescendantName(otherType.get(), workstations.get()), "");
    EXPECT_EQ(client->FindDescendantName(workstationType.get(), nullptr), "");
    p::ComPtr<p::IDispatch> rip = client->LookupObject("RIP-1");
    EXPECT_EQ(client->GetEntityItems(rip.get()), "");
}

// A ping on a clock of the test's: each cycle waits for the clock to move 10 s.
TEST_F(InProcessServer, ThePingPostsOnlyWhenTheAnswerChanges)
{
    ManualWaitClock clock;
    TestWindow window(loop);
    {
        CConfigServerPing none("", window.get(), clock);
        EXPECT_FALSE(none.IsRunning());
    }
    EXPECT_TRUE(window.Take().empty());

    CConfigServerPing ping(".", window.get(), clock);
    ASSERT_TRUE(ping.IsRunning());
    // After the n-th cycle the worker waits on the clock again.
    auto cycled = [&](int n) { return WaitUntil([&] { return ping.GetCycles() == n && clock.Waiters() == 1; }); };
    ASSERT_TRUE(cycled(1));
    EXPECT_TRUE(ping.IsReachable());
    EXPECT_EQ(window.Take(), (Posts{{WM_CONFIG_SERVER_STATE, 0, 1}}));
    for (int n = 2; n <= 3; ++n) {
        clock.Advance(kConfigPingCycleMs);
        ASSERT_TRUE(cycled(n));
    }
    EXPECT_TRUE(window.Take().empty());

    // The server stops answering: one notice within the next cycle, then silence while
    // every cycle tries to make a new server object.
    ConfigServerState::instance().set_reachable(false);
    clock.Advance(kConfigPingCycleMs);
    ASSERT_TRUE(cycled(4));
    EXPECT_FALSE(ping.IsReachable());
    EXPECT_EQ(window.Take(), (Posts{{WM_CONFIG_SERVER_STATE, 0, 0}}));
    clock.Advance(kConfigPingCycleMs - 1);
    EXPECT_EQ(ping.GetCycles(), 4);  // not before its time
    clock.Advance(1);
    ASSERT_TRUE(cycled(5));
    EXPECT_TRUE(window.Take().empty());
    ConfigServerState::instance().set_reachable(true);
    clock.Advance(kConfigPingCycleMs);
    ASSERT_TRUE(cycled(6));
    EXPECT_EQ(window.Take(), (Posts{{WM_CONFIG_SERVER_STATE, 0, 1}}));
}

class ListenerTest : public InProcessServer {
protected:
    void Fire(int32_t mask, const std::string& clsid) { ConfigServerState::instance().fire(mask, clsid); }

    ConfigClientRef client{CConfigServerClient::Create("")};
};

TEST_F(ListenerTest, NoticesReachTheWindowsWhoseBitsAndClassMatch)
{
    CConfigChangeListener listener;
    ASSERT_EQ(listener.Connect(), p::S_OK);
    EXPECT_EQ(ConfigServerState::instance().sink_count(), 1u);
    TestWindow frame(loop), monitor(loop), filtered(loop);
    EXPECT_EQ(listener.Subscribe(frame.get(), 0x108, ""), 1);
    EXPECT_EQ(listener.Subscribe(monitor.get(), 0xC0, ""), 1);
    EXPECT_EQ(listener.Subscribe(filtered.get(), 0xFF, kWorkstationType), 1);
    EXPECT_EQ(listener.Subscribe(nullptr, 0xFF, ""), 0);
    EXPECT_EQ(listener.Subscribe(filtered.get(), 0xFF, "not a class id"), 0);

    struct Case {
        int32_t mask;
        const char* clsid;
        Posts frame, monitor, filtered;
    } cases[] = {
        {0x08, kOtherType, {{WM_CONFIG_CHANGED, 0x08, 0}}, {}, {}},
        {0x08, kWorkstationType, {{WM_CONFIG_CHANGED, 0x08, 0}}, {}, {{WM_CONFIG_CHANGED, 0x08, 0}}},
        {0x1C0, kOtherType, {{WM_CONFIG_CHANGED, 0x100, 0}}, {{WM_CONFIG_CHANGED, 0xC0, 0}}, {}},
        {0x30, kWorkstationType, {}, {}, {{WM_CONFIG_CHANGED, 0x30, 0}}},
        {0xFF, "garbled", {}, {}, {}},  // a class id that does not read is dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        Fire(c.mask, c.clsid);
        EXPECT_EQ(frame.Take(), c.frame);
        EXPECT_EQ(monitor.Take(), c.monitor);
        EXPECT_EQ(filtered.Take(), c.filtered);
    }
}

TEST_F(ListenerTest, SubscriptionsAreReplacedAddedAndRemovedByTheirRules)
{
    CConfigChangeListener listener;
    ASSERT_EQ(listener.Connect(), p::S_OK);
    TestWindow window(loop), open(loop);
    // The same filter twice replaces the mask; a second filter adds a subscription.
    listener.Subscribe(window.get(), 0x01, kWorkstationType);
    listener.Subscribe(window.get(), 0x02, kWorkstationType);
    EXPECT_EQ(listener.GetSubscriptionCount(), 1u);
    listener.Subscribe(window.get(), 0x04, kOtherType);
    EXPECT_EQ(listener.GetSubscriptionCount(), 2u);
    Fire(0x07, kWorkstationType);
    Fire(0x07, kOtherType);
    EXPECT_EQ(window.Take(), (Posts{{WM_CONFIG_CHANGED, 0x02, 0}, {WM_CONFIG_CHANGED, 0x04, 0}}));

    // A window that hears every class keeps that subscription whatever comes after.
    listener.Subscribe(open.get(), 0x10, "");
    listener.Subscribe(open.get(), 0x20, kOtherType);
    listener.Subscribe(open.get(), 0x40, "");
    EXPECT_EQ(listener.GetSubscriptionCount(), 3u);
    Fire(0x70, kOtherType);
    EXPECT_EQ(open.Take(), (Posts{{WM_CONFIG_CHANGED, 0x10, 0}}));

    // Unsubscribing needs the same mask; without a class id it takes every filter.
    EXPECT_EQ(listener.Unsubscribe(window.get(), 0x04, "bad"), 0);
    EXPECT_EQ(listener.Unsubscribe(window.get(), 0x01, ""), 1);
    EXPECT_EQ(listener.GetSubscriptionCount(), 3u);
    EXPECT_EQ(listener.Unsubscribe(window.get(), 0x02, kOtherType), 1);
    EXPECT_EQ(listener.GetSubscriptionCount(), 3u);
    listener.Subscribe(window.get(), 0x02, kOtherType);  // replaces the 0x04 of that class
    EXPECT_EQ(listener.GetSubscriptionCount(), 3u);
    EXPECT_EQ(listener.Unsubscribe(window.get(), 0x02, ""), 1);
    EXPECT_EQ(listener.GetSubscriptionCount(), 1u);
    Fire(0xFF, kWorkstationType);
    EXPECT_TRUE(window.Take().empty());
    EXPECT_EQ(listener.Unsubscribe(open.get(), 0x10, ""), 1);
    EXPECT_EQ(listener.GetSubscriptionCount(), 0u);
}

TEST_F(ListenerTest, AServerThatLetsGoClearsTheSubscriptionsUntilTheNextConnect)
{
    TestWindow window(loop);
    {
        CConfigChangeListener listener;
        ASSERT_EQ(listener.Connect(), p::S_OK);
        listener.Subscribe(window.get(), 0xFF, "");
        ConfigServerState::instance().release_sinks();
        EXPECT_FALSE(listener.IsConnected());
        EXPECT_EQ(listener.GetSubscriptionCount(), 0u);
        Fire(0x01, kOtherType);
        EXPECT_TRUE(window.Take().empty());

        ASSERT_EQ(listener.Connect(), p::S_OK);
        listener.Subscribe(window.get(), 0xFF, "");
        Fire(0x01, kOtherType);
        EXPECT_EQ(window.Take(), (Posts{{WM_CONFIG_CHANGED, 0x01, 0}}));
    }
    // Going, the listener unadvised its sink.
    EXPECT_EQ(ConfigServerState::instance().sink_count(), 0u);

    // Without a client nothing connects; an unreachable server fails the creation.
    CConfigChangeListener listener;
    ConfigServerState::instance().set_reachable(false);
    EXPECT_TRUE(p::failed(listener.Connect()));
    EXPECT_FALSE(listener.IsConnected());
}

TEST(ConfigListenerWithoutClient, ConnectFails)
{
    CConfigChangeListener listener;
    EXPECT_EQ(listener.Connect(), p::E_FAIL);
}

// configserverd beside this process: host "." reaches it through the cross-process calls,
// its hosts-table name over TLS.
class ServerProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        p::co_initialize_ex(nullptr, p::COINIT_MULTITHREADED);
        register_bench_interfaces();
        remote = std::make_unique<doubles::test::RemoteDouble>("cfgclient");
        for (const p::CLSID& clsid : {CLSID_ConfigTypeMap, CLSID_ConfigObjectDirectory, CLSID_ConfigServer})
            remote->grant(clsid, p::rpc::kRightCreate | p::rpc::kRightCall);
        remote->start(VQ_CONFIGSERVERD, {"--tls-port", "0", "--fixture", VQ_CONFIG_FIXTURE}, "config.test", true);
    }
    void TearDown() override
    {
        remote.reset();
        p::co_uninitialize();
    }

    std::unique_ptr<doubles::test::RemoteDouble> remote;
    p::ThreadMessageLoop loop;
};

TEST_F(ServerProgram, AHangingPingEndsWithThePingObject)
{
    ASSERT_TRUE(remote->command("ping-hangs 1"));
    TestWindow window(loop);
    auto ping = std::make_unique<CConfigServerPing>(".", window.get());
    // The server holds the call: no answer can have reached the ping object.
    ASSERT_TRUE(WaitUntil([&] { return remote->command("ping-held"); }));
    EXPECT_TRUE(ping->IsPinging());
    EXPECT_FALSE(ping->IsReachable());
    const auto start = std::chrono::steady_clock::now();
    ping.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(window.Take().empty());
}

TEST_F(ServerProgram, RemoteReferencesKeepTheSubscriptionsUntilTheServerLetsGo)
{
    ConfigClientRef client(CConfigServerClient::Create("."));
    TestWindow window(loop);
    CConfigChangeListener listener;
    ASSERT_EQ(listener.Connect(), p::S_OK);
    listener.Subscribe(window.get(), 0x108, "");
    // Every notice has the server take and drop references on the sink.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(remote->command(std::string("fire 0x08 ") + kWorkstationType));
        ASSERT_TRUE(WaitUntil([&] {
            loop.pump();
            return window.messages.size() == static_cast<size_t>(i + 1);
        }));
    }
    EXPECT_EQ(listener.GetSubscriptionCount(), 1u);
    EXPECT_TRUE(listener.IsConnected());
    EXPECT_EQ(window.Take(), Posts(5, {WM_CONFIG_CHANGED, 0x08, 0}));

    ASSERT_TRUE(remote->command("release-sinks"));
    ASSERT_TRUE(WaitUntil([&] { return listener.GetSubscriptionCount() == 0; }));
    EXPECT_FALSE(listener.IsConnected());
}

TEST_F(ServerProgram, AHostTableNameReachesTheServerOverTls)
{
    ConfigClientRef client(CConfigServerClient::Create("config.test"));
    const p::GUID workstation = IID_ConfigWorkstationType;
    p::ComPtr<p::IDispatch> entity;
    ASSERT_EQ(Raised([&] { entity = client->FindEntity("RIP-1", workstation); }), p::S_OK);
    EXPECT_EQ(Identifier(entity.get()), "WS0001");
    EXPECT_EQ(Raised([&] { client->FindEntity("Nobody", workstation); }), p::E_FAIL);
    ASSERT_TRUE(remote->command("duplicate RIP-1"));
    EXPECT_EQ(Raised([&] { client->FindEntity("RIP-1", workstation); }), kInvalidData);

    TestWindow window(loop);
    CConfigServerPing ping("config.test", window.get());
    ASSERT_TRUE(WaitUntil([&] {
        loop.pump();
        return !window.messages.empty();
    }));
    EXPECT_EQ(window.Take(), (Posts{{WM_CONFIG_SERVER_STATE, 0, 1}}));
}

}  // namespace
}  // namespace vq::shell
