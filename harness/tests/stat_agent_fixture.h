// Test helpers for the status agent: its trace as the debugger would see it (read while
// the test runs), and the status-manager double run as a program on "another host",
// whose call log is the oracle.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/gauge_idl.h"
#include "harness/stat_agent.h"
#include "platform/system_info.h"
#include "testing/doubles/json_line.h"
#include "testing/doubles/remote_fixture.h"

namespace vq::harness::test {

// Polls `done` until it holds or `limit` has passed.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Sends the process's debugger output into a file for the life of the object.
class AgentTrace {
public:
    explicit AgentTrace(const std::filesystem::path& file) : file_(file)
    {
        ::setenv("VQ_DEBUG", "1", 1);
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~AgentTrace()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        ::unsetenv("VQ_DEBUG");
    }
    AgentTrace(const AgentTrace&) = delete;
    AgentTrace& operator=(const AgentTrace&) = delete;

    // The agent's lines so far that start with `prefix`, without their line ends.
    std::vector<std::string> Lines(const std::string& prefix = "StatAgent") const
    {
        std::vector<std::string> out;
        std::ifstream in(file_);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    // The worker's and the agent's own lines ("StatAgent: ..."), and the queueing lines
    // without their common head.
    std::vector<std::string> Worker() const { return Lines("StatAgent: "); }
    std::vector<std::string> Queued() const
    {
        std::vector<std::string> out;
        for (auto& line : Lines("StatAgent::AddQ "))
            out.push_back(line.substr(16));
        return out;
    }
    // How many lines so far (of those starting with `prefix`) contain `text`.
    size_t Count(const std::string& text, const std::string& prefix = "StatAgent") const
    {
        size_t n = 0;
        for (auto& line : Lines(prefix))
            n += line.find(text) != std::string::npos;
        return n;
    }
    bool WaitCount(const std::string& text, size_t n) const
    {
        return WaitFor([&] { return Count(text) >= n; });
    }

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

// One queued event as the agent's queueing line shows it.
inline std::string Queued(const std::string& device, long token, long type, long action, long parameter,
                          const std::string& text = "", const std::string& text2 = "", const std::string& text3 = "")
{
    return "Device=" + device + " tok=" + std::to_string(token) + " type=" + std::to_string(type) +
           " action=" + std::to_string(action) + " parm=" + std::to_string(parameter) + " text=" + text +
           " text2=" + text2 + " text3=" + text3;
}

// The status manager double's call lines.
namespace calls {
using doubles::json_hresult;
using doubles::json_string;
inline std::string Client(int cookie)
{
    return "{\"call\":\"RegisterClient\",\"computer\":" + json_string(platform::computer_name()) +
           ",\"flags\":0,\"cookie\":" + std::to_string(cookie) + ",\"hr\":\"0x00000000\"}";
}
inline std::string Unregister(int cookie)
{
    return "{\"call\":\"UnregisterClient\",\"cookie\":" + std::to_string(cookie) + ",\"hr\":\"0x00000000\"}";
}
inline std::string Device(int cookie, const std::string& name, const std::string& type, const std::string& category,
                          int token)
{
    return "{\"call\":\"RegisterDevice\",\"cookie\":" + std::to_string(cookie) + ",\"name\":" + json_string(name) +
           ",\"type\":" + json_string(type) + ",\"category\":" + json_string(category) +
           ",\"token\":" + std::to_string(token) + ",\"hr\":\"0x00000000\"}";
}
inline std::string Job(int token, const std::string& job, const std::string& text2, int value,
                       const std::string& text3, int32_t hr = 0)
{
    return "{\"call\":\"ReportJob\",\"token\":" + std::to_string(token) + ",\"job\":" + json_string(job) +
           ",\"text2\":" + json_string(text2) + ",\"value\":" + std::to_string(value) +
           ",\"text3\":" + json_string(text3) + ",\"hr\":" + json_hresult(hr) + "}";
}
inline std::string Fx(int token, int action, int parameter, const std::string& text = "", int32_t hr = 0)
{
    return "{\"call\":\"ReportFxStat\",\"token\":" + std::to_string(token) + ",\"action\":" +
           std::to_string(action) + ",\"parameter\":" + std::to_string(parameter) + ",\"text\":" +
           json_string(text) + ",\"hr\":" + json_hresult(hr) + "}";
}
inline std::string Schedule(int token, int mode)
{
    return "{\"call\":\"SetScheduleMode\",\"token\":" + std::to_string(token) + ",\"mode\":" +
           std::to_string(mode) + ",\"hr\":\"0x00000000\"}";
}
}  // namespace calls

inline constexpr const char16_t* kHost = u"statmgr.test";

// statmgrd as the status manager of host "statmgr.test", and the process's agent on it.
// The agent's first connection attempt is made before the double runs, so that what
// follows comes in a known order.
class StatManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        remote_ = std::make_unique<doubles::test::RemoteDouble>("statagent");
        remote_->grant(CLSID_StatusManager, platform::rpc::kRightCreate | platform::rpc::kRightCall);
        log_ = remote_->dir() / "calls.log";
        trace_ = std::make_unique<AgentTrace>(remote_->dir() / "trace.log");
    }
    void TearDown() override
    {
        DeleteAgent();
        trace_.reset();
        remote_.reset();
    }

    void StartDouble(std::vector<std::string> faults = {}, bool commands = false)
    {
        std::vector<std::string> args{"--tls-port", "0", "--log", log_.string()};
        args.insert(args.end(), faults.begin(), faults.end());
        remote_->start(VQ_STATMGRD, args, "statmgr.test", commands);
    }
    // The agent on the host, its first attempt failed, then the double started.
    void StartAgentThenDouble(std::vector<std::string> faults = {}, bool commands = false)
    {
        agent_ = StatAgent::Create(kHost);
        ASSERT_NE(agent_, nullptr);
        ASSERT_TRUE(trace_->WaitCount("FAILED for error", 1));
        StartDouble(std::move(faults), commands);
    }
    // Deletes the agent on a thread of its own; false when that does not end in time.
    bool DeleteAgent(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        if (!agent_)
            return true;
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread deleting([agent = agent_, done] {
            delete agent;
            *done = true;
        });
        agent_ = nullptr;
        if (!WaitFor([&] { return done->load(); }, limit)) {
            deleting.detach();
            return false;
        }
        deleting.join();
        return true;
    }

    std::vector<std::string> Calls() const
    {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool WaitCalls(size_t n) const
    {
        return WaitFor([&] { return Calls().size() >= n; });
    }

    std::unique_ptr<doubles::test::RemoteDouble> remote_;
    std::filesystem::path log_;
    std::unique_ptr<AgentTrace> trace_;
    StatAgent* agent_ = nullptr;
};

}  // namespace vq::harness::test
