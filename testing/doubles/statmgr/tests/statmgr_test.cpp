/*
 * Exercises the status manager double in two ways: in process, on objects taken straight from the
 * class factory, and as the statmgrd program reached over TLS. The in-process tests share the
 * state singleton, so their fixture clears it around each test. The program tests see the state
 * only through results, the log file and the exit status. Fault numbers and log indexes follow the
 * order of a test's calls, so an added call shifts them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/com/com_module.h"
#include "testing/doubles/remote_fixture.h"
#include "testing/doubles/statmgr/status_manager.h"

namespace vq::doubles {
namespace {

using namespace platform;
using harness::CLSID_StatusManager;
using harness::DIStatSink;

// A BSTR for the length of one call.
struct Text {
    explicit Text(const std::string& text) : b(bstr_from_ansi(text)) {}
    // Used as a temporary, it is freed at the end of the full expression, after the call has
    // returned; the double keeps its own std::string copies.
    ~Text() { SysFreeString(b); }
    BSTR b;
};

class StatusManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // reset() leaves the faults and hang flags alone, so set_faults() must follow to clear
        // what an earlier test set.
        StatusManagerState::instance().reset();
        StatusManagerState::instance().set_faults({});
    }
    void TearDown() override
    {
        StatusManagerState::instance().set_faults({});
        StatusManagerState::instance().reset();
    }
    // A failed creation is reported here but still returns, with a null pointer, so callers check
    // the result before using it.
    static ComPtr<DIStatSink> make()
    {
        ComPtr<DIStatSink> sink;
        EXPECT_EQ(make_com<StatusManagerFactory>()->CreateInstance(nullptr, DIStatSink::iid, sink.put_void()), S_OK);
        return sink;
    }
};

TEST_F(StatusManagerTest, CookiesTokensAndOneLinePerCall)
{
    ComPtr<DIStatSink> sink = make();
    ASSERT_TRUE(sink);
    int32_t cookie = 0, token = 0, again = 0, other = 0;
    EXPECT_EQ(sink->RegisterClient(Text("RIPHOST").b, 0, &cookie), S_OK);
    // Exact because reset() starts the cookies at 1 again.
    EXPECT_EQ(cookie, 1);
    EXPECT_EQ(sink->RegisterDevice(cookie, Text("Halyard 1").b, Text("Imagesetter").b, Text("Output").b, &token), S_OK);
    EXPECT_NE(token, 0);
    // The same device again keeps its token; another gets its own.
    EXPECT_EQ(sink->RegisterDevice(cookie, Text("Halyard 1").b, Text("Imagesetter").b, Text("Output").b, &again), S_OK);
    EXPECT_EQ(again, token);
    EXPECT_EQ(sink->RegisterDevice(cookie, Text("Proofer").b, Text("Printer").b, Text("Output").b, &other), S_OK);
    EXPECT_NE(other, token);

    // The calls run while the array is initialized, in the order written, so "unregister" comes
    // before "unregister twice". The loop only compares the stored results.
    struct Case {
        const char* what;
        HRESULT hr;
        HRESULT expected;
    } cases[] = {
        {"job", sink->ReportJob(token, Text("job \"7\"").b, Text("Printing").b, 3, Text("").b), S_OK},
        {"state", sink->ReportFxStat(token, 2, 5, Text("Ready").b), S_OK},
        {"schedule", sink->SetScheduleMode(token, 1), S_OK},
        {"unknown token", sink->ReportFxStat(999, 2, 5, Text("").b), E_INVALIDARG},
        {"unknown cookie", sink->RegisterDevice(42, Text("X").b, Text("").b, Text("").b, &again), E_INVALIDARG},
        {"unregister", sink->UnregisterClient(cookie), S_OK},
        {"unregister twice", sink->UnregisterClient(cookie), E_INVALIDARG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.hr, c.expected) << c.what;

    auto lines = StatusManagerState::instance().lines();
    // One RegisterClient, three RegisterDevice and the seven cases make 11; refused calls log a
    // line too. Index 4 is thus the first case, and index 7 the unknown token.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "{\"call\":\"RegisterClient\",\"computer\":\"RIPHOST\",\"flags\":0,\"cookie\":1,"
                        "\"hr\":\"0x00000000\"}");
    EXPECT_EQ(lines[4], "{\"call\":\"ReportJob\",\"token\":" + std::to_string(token) +
                            ",\"job\":\"job \\\"7\\\"\",\"text2\":\"Printing\",\"value\":3,\"text3\":\"\","
                            "\"hr\":\"0x00000000\"}");
    EXPECT_NE(lines[7].find("\"hr\":\"0x80070057\""), std::string::npos) << lines[7];
}

TEST_F(StatusManagerTest, FaultsOnCommand)
{
    auto& state = StatusManagerState::instance();
    // The values follow the struct's field order: refuse_create, fail_call, fail_with, hang_call,
    // drop_call.
    state.set_faults({E_ACCESSDENIED, 0, E_FAIL, 0, 0});
    ComPtr<DIStatSink> refused;
    EXPECT_EQ(make_com<StatusManagerFactory>()->CreateInstance(nullptr, DIStatSink::iid, refused.put_void()),
              E_ACCESSDENIED);

    // Call 2 fails and call 3 hangs. The refused creation above was not counted, so the first
    // RegisterClient below is call 1.
    state.set_faults({S_OK, 2, E_OUTOFMEMORY, 3, 0});
    ComPtr<DIStatSink> sink = make();
    int32_t cookie = 0;
    EXPECT_EQ(sink->RegisterClient(Text("A").b, 0, &cookie), S_OK);
    EXPECT_EQ(sink->RegisterClient(Text("B").b, 0, &cookie), E_OUTOFMEMORY);
    // The third call waits until it is let go.
    auto hung = std::async(std::launch::async, [&] {
        int32_t third = 0;
        return sink->RegisterClient(Text("C").b, 0, &third);
    });
    state.wait_hung();  // held in the call: it cannot have returned
    // An EXPECT, so that the test goes on to the release: leaving here would block in the future's
    // destructor, which waits for the hung call.
    EXPECT_EQ(hung.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    state.release_hang();
    // The hang alone does not change the answer, as fail_call names call 2 and not 3.
    EXPECT_EQ(hung.get(), S_OK);
}

// statmgrd on "another host", reached by its hosts-table name over TLS.
class StatusManagerProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness::register_gauge_interfaces();
        remote_ = std::make_unique<test::RemoteDouble>("statmgr");
        // Lies in the double's own directory, so remote_ must exist first.
        log_ = remote_->dir() / "calls.log";
    }
    void TearDown() override { remote_.reset(); }
    void start(std::vector<std::string> faults)
    {
        // Port 0 lets statmgrd take a free port; the test's fault options follow the fixed ones.
        std::vector<std::string> args{"--tls-port", "0", "--log", log_.string()};
        args.insert(args.end(), faults.begin(), faults.end());
        remote_->start(VQ_STATMGRD, args, "statmgr.test");
    }
    // Reads the file afresh each time. The program logs a call before answering it, so the lines
    // of returned calls are already there.
    std::vector<std::string> log_lines()
    {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    ComPtr<DIStatSink> create(HRESULT expected = S_OK)
    {
        ComPtr<DIStatSink> sink;
        EXPECT_EQ(remote_->create(u"statmgr.test", CLSID_StatusManager, DIStatSink::iid, sink.put_void()), expected);
        return sink;
    }

    std::unique_ptr<test::RemoteDouble> remote_;
    std::filesystem::path log_;
};

TEST_F(StatusManagerProgramTest, ServesReportsOverTls)
{
    remote_->grant(CLSID_StatusManager, rpc::kRightCreate | rpc::kRightCall);
    // statmgrd parses the number with base 0, so hex works; 0x8007000E is E_OUTOFMEMORY. The
    // fourth call is the ReportFxStat below.
    start({"--fail-call", "4", "0x8007000E"});
    ComPtr<DIStatSink> sink = create();
    ASSERT_TRUE(sink);
    int32_t cookie = 0, token = 0;
    ASSERT_EQ(sink->RegisterClient(Text("RIPHOST").b, 0, &cookie), S_OK);
    ASSERT_EQ(sink->RegisterDevice(cookie, Text("Halyard 1").b, Text("Imagesetter").b, Text("Output").b, &token), S_OK);
    EXPECT_EQ(sink->ReportJob(token, Text("job1").b, Text("Done").b, 1, Text("x").b), S_OK);
    EXPECT_EQ(sink->ReportFxStat(token, 1, 2, Text("Busy").b), E_OUTOFMEMORY);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 4u);
    // Built from the cookie and token the client received, so it also shows that the out values
    // arrived as the server logged them.
    EXPECT_EQ(lines[1], "{\"call\":\"RegisterDevice\",\"cookie\":" + std::to_string(cookie) +
                            ",\"name\":\"Halyard 1\",\"type\":\"Imagesetter\",\"category\":\"Output\",\"token\":" +
                            std::to_string(token) + ",\"hr\":\"0x00000000\"}");
    EXPECT_NE(lines[3].find("\"hr\":\"0x8007000E\""), std::string::npos) << lines[3];
}

TEST_F(StatusManagerProgramTest, RefusedCreationAndDroppedConnection)
{
    remote_->grant(CLSID_StatusManager, rpc::kRightCreate | rpc::kRightCall);
    start({"--refuse-create", "0x80004005"});
    create(E_FAIL);
    // The next start is a new process, whose call count begins again and which refuses no
    // creation.
    remote_->stop();

    start({"--drop-call", "2"});
    ComPtr<DIStatSink> sink = create();
    ASSERT_TRUE(sink);
    int32_t cookie = 0;
    EXPECT_EQ(sink->RegisterClient(Text("A").b, 0, &cookie), S_OK);
    // The program exits in the middle of this call, so the client gets no reply, just the lost
    // connection.
    EXPECT_EQ(sink->RegisterClient(Text("B").b, 0, &cookie), RPC_E_DISCONNECTED);
    // 3 is the status statmgrd's drop function exits with; its own start-up errors return 1 or 2.
    EXPECT_EQ(remote_->wait_exit(std::chrono::seconds(10)), 3);
}

// No fault is set and no right granted, so the refusal comes from the missing grant and not from
// --refuse-create.
TEST_F(StatusManagerProgramTest, PeerWithoutRightsIsRefused)
{
    start({});
    create(E_ACCESSDENIED);
}

}  // namespace
}  // namespace vq::doubles
