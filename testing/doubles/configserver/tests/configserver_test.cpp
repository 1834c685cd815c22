/*
 * Tests the configuration server double at two levels. ConfigServerTest makes the server's objects
 * in the test's own process and changes ConfigServerState directly, while ConfigServerProgramTest
 * starts configserverd through test::RemoteDouble, creates the same classes by host name and
 * steers them with command lines. Both levels load VQ_CONFIG_FIXTURE, so the expected identifiers
 * WS0001 to WS0004 must agree with that file. ConfigServerState is one instance per process, so
 * the in-process tests load it before use and clear it afterwards. The helpers free the strings
 * and VARIANTs that calls hand back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "platform/com/com_module.h"
#include "platform/tests/test_support.h"
#include "testing/doubles/configserver/config_server.h"
#include "testing/doubles/remote_fixture.h"

namespace vq::doubles {
namespace {

using namespace platform;
using namespace shell;
using namespace std::chrono_literals;

// Key of the type that RIP-1 and Twin have in the fixture and Solo does not.
const char* const kRipType = "{F4BAD938-F4BF-11D1-A225-0060973AEA19}";

// Meant as a temporary inside a call, as in Lookup(Text(x).b, ...): the BSTR lives until the full
// statement ends, so the callee can read it. The bare b must not be kept beyond that.
struct Text {
    explicit Text(const std::string& text) : b(bstr_from_ansi(text)) {}
    ~Text() { SysFreeString(b); }
    BSTR b;
};

// Takes over b: the caller must neither use nor free it afterwards.
std::string take(BSTR b)
{
    std::string text = wide_to_ansi(bstr_view(b));
    SysFreeString(b);
    return text;
}

// The entities a search answered, each asked for its identifier; "empty" for an empty VARIANT.
std::vector<std::string> identifiers(VARIANT& found)
{
    std::vector<std::string> ids;
    // A word of its own, so that an empty VARIANT differs from an array without elements, which
    // gives an empty list.
    if (found.vt == VT_EMPTY)
        return {"empty"};
    EXPECT_EQ(found.vt, VT_ARRAY | VT_VARIANT);
    // EXPECT_EQ only records the mismatch and goes on, so this return is what keeps parray from
    // being read out of a VARIANT of another type.
    if (found.vt != (VT_ARRAY | VT_VARIANT))
        return ids;
    // The upper bound is inclusive: two elements give 1 and the loop runs for 0 and 1. Starting at
    // -1 makes it run for none if no bound is delivered.
    int32_t upper = -1;
    SafeArrayGetUBound(found.parray, 1, &upper);
    for (int32_t i = 0; i <= upper; ++i) {
        VARIANT element;
        VariantInit(&element);
        SafeArrayGetElement(found.parray, &i, &element);
        ComPtr<DIEntityConfig> config;
        BSTR id = nullptr;
        // An element that is no object, or gives no identifier, is left out; the caller then sees
        // it as a list that is too short.
        if (element.vt == VT_DISPATCH && succeeded(element.pdispVal->QueryInterface(DIEntityConfig::iid,
                                                                                    config.put_void())) &&
            succeeded(config->Identifier(&id)))
            ids.push_back(take(id));
        // The element holds its own reference to the object, apart from the one in the array, so
        // it is released on each round.
        VariantClear(&element);
    }
    // Clears the caller's VARIANT too, so a result can be passed through here only once.
    VariantClear(&found);
    return ids;
}

// A change sink the server calls back: it keeps the last notice.
class TestSink final : public ObjectBase<TestSink, IDeviceConfigChange> {
public:
    // The mask is kept in decimal, so 0x100 reads "256 ". The text is stored before the counter
    // goes up, so a test that saw notices grow and then takes the lock finds that notice or a
    // later one.
    HRESULT OnDeviceConfigChange(int32_t mask, BSTR clsid) override
    {
        std::lock_guard guard(lock);
        last = std::to_string(mask) + " " + wide_to_ansi(bstr_view(clsid));
        ++notices;
        return S_OK;
    }
    std::mutex lock;
    std::string last;
    // Atomic so that a waiting test can poll it without the lock; last may only be read under the
    // lock.
    std::atomic<int> notices{0};
};

// Tries pred before looking at the clock, so it runs at least once and a condition that already
// holds costs no wait. Running out of time returns false instead of failing, which leaves the
// message to the caller.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 10s)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class ConfigServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure here keeps the test body from running against a state without entities.
        ASSERT_TRUE(ConfigServerState::instance().load(VQ_CONFIG_FIXTURE, &error)) << error;
    }
    void TearDown() override { ConfigServerState::instance().clear(); }
};

TEST_F(ConfigServerTest, SearchTypesAndEntitiesFromTheFixture)
{
    auto directory = make_com<ConfigObjectDirectory>();
    auto types = make_com<ConfigTypeMap>();
    ComPtr<IDispatch> rip_type;
    ASSERT_EQ(types->Lookup(Text(kRipType).b, rip_type.put()), S_OK);
    ComPtr<IDispatch> none;
    // An unknown key is an error of Lookup, whereas Search answers S_OK with an empty VARIANT for
    // a name it does not find.
    EXPECT_EQ(types->Lookup(Text("{00000000-0000-0000-0000-000000000000}").b, none.put()), E_INVALIDARG);

    struct Case {
        const char* name;
        bool typed;
        std::vector<std::string> expected;
    } cases[] = {
        {"RIP-1", true, {"WS0001"}},
        {"Twin", true, {"WS0002", "WS0003"}},
        {"Nobody", true, {"empty"}},
        {"Solo", true, {"empty"}},  // of the other type
        {"Solo", false, {"WS0004"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT found;
        VariantInit(&found);
        // The type object acts as a filter and null lifts it: Solo gives "empty" with the RIP type
        // and WS0004 without.
        ASSERT_EQ(directory->Search(Text(c.name).b, c.typed ? rip_type.get() : nullptr, -1, &found), S_OK);
        EXPECT_EQ(identifiers(found), c.expected);
    }

    // The type lists its items and knows them again.
    ComPtr<DIType> type;
    ASSERT_EQ(rip_type->QueryInterface(DIType::iid, type.put_void()), S_OK);
    VARIANT items;
    VariantInit(&items);
    ASSERT_EQ(type->Items(&items), S_OK);
    EXPECT_EQ(identifiers(items), (std::vector<std::string>{"WS0001", "WS0002", "WS0003"}));
    ComPtr<IDispatch> solo;
    ASSERT_EQ(directory->Lookup(Text("Solo").b, solo.put()), S_OK);
    // Starts as the opposite of the expected answer, so the check fails if Recognizes writes
    // nothing.
    VARIANT_BOOL yes = VARIANT_TRUE;
    EXPECT_EQ(type->Recognizes(solo.get(), &yes), S_OK);
    EXPECT_EQ(yes, VARIANT_FALSE);
}

TEST_F(ConfigServerTest, ControlChangesWhatTheServerAnswers)
{
    auto& state = ConfigServerState::instance();
    auto directory = make_com<ConfigObjectDirectory>();
    auto search = [&](const char* name) {
        VARIANT found;
        VariantInit(&found);
        EXPECT_EQ(directory->Search(Text(name).b, nullptr, -1, &found), S_OK);
        return identifiers(found);
    };
    // The copy keeps the identifier, so WS0001 comes back twice. One remove then takes away both,
    // which is why the second remove finds nothing and returns false.
    EXPECT_TRUE(state.duplicate("RIP-1"));
    EXPECT_EQ(search("RIP-1"), (std::vector<std::string>{"WS0001", "WS0001"}));
    EXPECT_TRUE(state.remove("RIP-1"));
    EXPECT_EQ(search("RIP-1"), (std::vector<std::string>{"empty"}));
    EXPECT_FALSE(state.remove("RIP-1"));

    ComPtr<IDispatch> solo;
    ASSERT_EQ(directory->Lookup(Text("Solo").b, solo.put()), S_OK);
    ComPtr<DIEntityConfig> config;
    ASSERT_EQ(solo->QueryInterface(DIEntityConfig::iid, config.put_void()), S_OK);
    // config was fetched before these changes and still reports 75 and 2, so an entity object must
    // read the shared state at each call rather than keep a snapshot. SetState goes the other way
    // and replaces the 2 with 1.
    EXPECT_TRUE(state.set_page_limit("Solo", 75));
    EXPECT_TRUE(state.set_state("Solo", 2));
    int32_t limit = 0, value = 0;
    EXPECT_EQ(config->PageLimit(&limit), S_OK);
    EXPECT_EQ(config->GetState(&value), S_OK);
    EXPECT_EQ(limit, 75);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(config->SetState(1), S_OK);
    EXPECT_EQ(config->GetState(&value), S_OK);
    EXPECT_EQ(value, 1);

    // Unreachable: no object is made and Ping fails; a hanging Ping waits to be let go.
    auto server = make_com<ConfigServerObject>();
    BSTR text = nullptr;
    EXPECT_EQ(server->Ping(&text), S_OK);
    SysFreeString(text);
    state.set_reachable(false);
    EXPECT_TRUE(failed(server->Ping(&text)));
    state.set_reachable(true);
    state.set_ping_hangs(true);
    // A held Ping blocks its caller, so it needs a thread of its own. std::launch::async is
    // required: a deferred call would not start before hung.get() and pings_held() would stay 0.
    auto hung = std::async(std::launch::async, [&] {
        BSTR answer = nullptr;
        HRESULT hr = server->Ping(&answer);
        SysFreeString(answer);
        return hr;
    });
    // Makes sure that Ping has arrived before it is let go; otherwise the release could come first
    // and nothing would have hung.
    ASSERT_TRUE(wait_until([&] { return state.pings_held() == 1; }));
    EXPECT_EQ(hung.wait_for(0ms), std::future_status::timeout);
    // Has to come before hung.get(), which would otherwise wait on a Ping that is still held.
    state.set_ping_hangs(false);
    EXPECT_EQ(hung.get(), S_OK);
}

// Reads in binary so that texts compare byte for byte. A file that cannot be opened gives an empty
// string, so callers that rely on the content check for that.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An entity's text of `key` through DIEntityText, or the failure.
std::string read_text(IDispatch* entity, const char* key, HRESULT* result)
{
    // Either step can fail, and both report through *result with an empty string. Only *result
    // tells a missing text from one that is empty.
    ComPtr<DIEntityText> texts;
    *result = entity->QueryInterface(DIEntityText::iid, texts.put_void());
    if (failed(*result))
        return {};
    BSTR text = nullptr;
    *result = texts->Read(Text(key).b, &text);
    return succeeded(*result) ? take(text) : std::string();
}

TEST_F(ConfigServerTest, EntitiesHoldTheirDatabaseAsTheTextConfigDB)
{
    const std::string database = file_text(std::filesystem::path(VQ_CONFIG_FIXTURE).parent_path() / "rip1_configdb.ps");
    ASSERT_FALSE(database.empty());
    auto& state = ConfigServerState::instance();
    ASSERT_TRUE(state.duplicate("RIP-1"));  // the twin keeps the texts
    auto directory = make_com<ConfigObjectDirectory>();
    struct Case {
        const char* entity;
        const char* key;
        HRESULT result;
        std::string text;
    } cases[] = {
        {"RIP-1", "ConfigDB", S_OK, database},
        {"RIP-1", "configdb", E_INVALIDARG, ""},  // names are exact
        {"Solo", "ConfigDB", E_INVALIDARG, ""},   // an entity without one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entity) + " " + c.key);
        ComPtr<IDispatch> entity;
        ASSERT_EQ(directory->Lookup(Text(c.entity).b, entity.put()), S_OK);
        HRESULT hr = S_OK;
        // Has to precede the check of hr, which read_text fills in.
        EXPECT_EQ(read_text(entity.get(), c.key, &hr), c.text);
        EXPECT_EQ(hr, c.result);
    }
    VARIANT found;
    VariantInit(&found);
    ASSERT_EQ(directory->Search(Text("RIP-1").b, nullptr, -1, &found), S_OK);
    ASSERT_EQ(found.vt, VT_ARRAY | VT_VARIANT);
    // Lookup hands out a single entity, so the two named RIP-1 are reached through Search. A
    // missing second one fails at SafeArrayGetElement.
    for (int32_t i = 0; i < 2; ++i) {
        VARIANT element;
        VariantInit(&element);
        ASSERT_EQ(SafeArrayGetElement(found.parray, &i, &element), S_OK);
        HRESULT hr = S_OK;
        // read_text only borrows the pointer; element keeps the object alive until VariantClear.
        EXPECT_EQ(read_text(element.pdispVal, "ConfigDB", &hr), database) << i;
        VariantClear(&element);
    }
    VariantClear(&found);

    // Solo had no such text in the cases above, so set_text also adds one, but it refuses an
    // entity that does not exist.
    EXPECT_TRUE(state.set_text("Solo", "ConfigDB", "/Units (Points)\n"));
    EXPECT_FALSE(state.set_text("Nobody", "ConfigDB", "x"));
    ComPtr<IDispatch> solo;
    ASSERT_EQ(directory->Lookup(Text("Solo").b, solo.put()), S_OK);
    HRESULT hr = S_OK;
    EXPECT_EQ(read_text(solo.get(), "ConfigDB", &hr), "/Units (Points)\n");
}

TEST(ConfigServerFixture, ATextLineNeedsItsEntityAndItsFile)
{
    platform::test::TempDir folder;
    const std::string head = "type T\nentity E T ID 0 0\n";
    struct Case {
        const char* what;
        std::string lines;
        bool loads;
    } cases[] = {
        {"entity and file", head + "text E ConfigDB db.ps\n", true},
        {"before its entity", "type T\ntext E ConfigDB db.ps\nentity E T ID 0 0\n", false},
        {"no such file", head + "text E ConfigDB missing.ps\n", false},
        {"no file named", head + "text E ConfigDB\n", false},
    };
    // The text lines name db.ps without a folder, so it has to lie beside fixture.txt.
    std::ofstream(folder / "db.ps") << "/IsNumeric 0\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream closes at the end of the statement, so the file is complete when
        // load reads it. Each case overwrites the one before.
        std::ofstream(folder / "fixture.txt") << c.lines;
        std::string error;
        EXPECT_EQ(ConfigServerState::instance().load(folder / "fixture.txt", &error), c.loads) << error;
        if (!c.loads) {
            EXPECT_NE(error.find("fixture.txt:"), std::string::npos) << error;
        }
        // Keeps the type and entity of a case that loaded from reaching the next one.
        ConfigServerState::instance().clear();
    }
}

// configserverd on "another host", reached by its hosts-table name over TLS.
class ConfigServerProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        register_bench_interfaces();
        remote_ = std::make_unique<test::RemoteDouble>("configserver");
        for (const CLSID& clsid : {CLSID_ConfigTypeMap, CLSID_ConfigObjectDirectory, CLSID_ConfigServer})
            remote_->grant(clsid, rpc::kRightCreate | rpc::kRightCall);
        // Port 0 lets configserverd pick a free port, which it prints once it listens, so runs
        // side by side do not compete for one.
        remote_->start(VQ_CONFIGSERVERD, {"--tls-port", "0", "--fixture", VQ_CONFIG_FIXTURE}, "config.test", true);
    }
    void TearDown() override { remote_.reset(); }

    std::unique_ptr<test::RemoteDouble> remote_;
};

TEST_F(ConfigServerProgramTest, EntitySearchAnswersOneTwoOrNoEntities)
{
    ComPtr<DIMapAccess> types;
    ASSERT_EQ(remote_->create(u"config.test", CLSID_ConfigTypeMap, DIMapAccess::iid, types.put_void()), S_OK);
    ComPtr<IDispatch> rip_type;
    ASSERT_EQ(types->Lookup(Text(kRipType).b, rip_type.put()), S_OK);
    ComPtr<DIEntitySearch> search;
    ASSERT_EQ(remote_->create(u"config.test", CLSID_ConfigObjectDirectory, DIEntitySearch::iid, search.put_void()),
              S_OK);
    struct Case {
        const char* name;
        std::vector<std::string> expected;
    } cases[] = {
        {"RIP-1", {"WS0001"}},
        {"Twin", {"WS0002", "WS0003"}},
        {"Nobody", {"empty"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT found;
        VariantInit(&found);
        // rip_type came from another class of the server and travels back as an argument, so this
        // also shows that the server knows its own object again.
        ASSERT_EQ(search->Search(Text(c.name).b, rip_type.get(), -1, &found), S_OK);
        EXPECT_EQ(identifiers(found), c.expected);
    }
    // A second RIP-1 on command makes the single entity ambiguous.
    ASSERT_TRUE(remote_->command("duplicate RIP-1"));
    VARIANT found;
    VariantInit(&found);
    ASSERT_EQ(search->Search(Text("RIP-1").b, rip_type.get(), -1, &found), S_OK);
    EXPECT_EQ(identifiers(found).size(), 2u);
    // configserverd answers "error" when there is nothing to remove, which command() reports as
    // false.
    EXPECT_FALSE(remote_->command("remove Nobody"));
}

TEST_F(ConfigServerProgramTest, TheDeviceEntityGivesItsDatabaseByName)
{
    ComPtr<DIMapAccess> directory;
    ASSERT_EQ(remote_->create(u"config.test", CLSID_ConfigObjectDirectory, DIMapAccess::iid, directory.put_void()),
              S_OK);
    ComPtr<IDispatch> entity;
    ASSERT_EQ(directory->Lookup(Text("RIP-1").b, entity.put()), S_OK);
    HRESULT hr = S_OK;
    EXPECT_EQ(read_text(entity.get(), "ConfigDB", &hr),
              file_text(std::filesystem::path(VQ_CONFIG_FIXTURE).parent_path() / "rip1_configdb.ps"));
    EXPECT_EQ(hr, S_OK);
    // Only hr matters here; the returned string is empty on failure.
    read_text(entity.get(), "Other", &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    // A new database on command, as after a change on the server.
    std::ofstream(remote_->dir() / "next.ps") << "/Units (Millimeters)\n";
    // The program opens the file itself and splits the command at white space, so the path must
    // not contain any.
    ASSERT_TRUE(remote_->command("text RIP-1 ConfigDB " + (remote_->dir() / "next.ps").string()));
    EXPECT_EQ(read_text(entity.get(), "ConfigDB", &hr), "/Units (Millimeters)\n");
    EXPECT_FALSE(remote_->command("text RIP-1 ConfigDB " + (remote_->dir() / "missing.ps").string()));
}

TEST_F(ConfigServerProgramTest, AdvisedSinkIsCalledAndReleased)
{
    ComPtr<DIAdvisory> advisory;
    ASSERT_EQ(remote_->create(u"config.test", CLSID_ConfigServer, DIAdvisory::iid, advisory.put_void()), S_OK);
    ComPtr<TestSink> sink = make_com<TestSink>();
    ASSERT_EQ(sink->ref_count(), 1u);

    // Released by the server on command, then by Unadvise: each time the count falls back.
    for (const char* how : {"release-sinks", "unadvise"}) {
        SCOPED_TRACE(how);
        int32_t cookie = 0;
        ASSERT_EQ(advisory->Advise(static_cast<IDeviceConfigChange*>(sink.get()), &cookie), S_OK);
        EXPECT_GT(sink->ref_count(), 1u);
        // The counter runs on through both rounds. Without this starting value the second round
        // would be satisfied by the notice of the first.
        int before = sink->notices.load();
        ASSERT_TRUE(remote_->command("fire 0x100 {F4BAD938-F4BF-11D1-A225-0060973AEA19}"));
        ASSERT_TRUE(wait_until([&] { return sink->notices.load() > before; }));
        {
            std::lock_guard guard(sink->lock);
            // configserverd reads the mask with base 0, so 0x100 arrives as 256.
            EXPECT_EQ(sink->last, "256 {F4BAD938-F4BF-11D1-A225-0060973AEA19}");
        }
        if (std::string(how) == "unadvise")
            EXPECT_EQ(advisory->Unadvise(cookie), S_OK);
        else
            ASSERT_TRUE(remote_->command("release-sinks"));
        // Polled because the server's release may reach the sink only after the command or
        // Unadvise has returned.
        EXPECT_TRUE(wait_until([&] { return sink->ref_count() == 1u; })) << sink->ref_count();
    }
}

}  // namespace
}  // namespace vq::doubles
