// A private registry store per test, an owner window that records what reaches it, and a
// command handler whose device operations do nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/message_target.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "shell/base/cmd_handler.h"

namespace vq::shell::test {

class RegistryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Whatever reopens the store after a test closes it finds this test's file.
        ::setenv("VQ_REGISTRY", (folder.path() / "registry.db").c_str(), 1);
        platform::registry_close_store();
        std::string error;
        ASSERT_EQ(platform::registry_open_store(folder.path() / "registry.db", &error), platform::ERROR_SUCCESS)
            << error;
    }
    void TearDown() override
    {
        platform::registry_close_store();
        ::unsetenv("VQ_REGISTRY");
    }

    // From here on every registry write fails: the store's file cannot be made.
    void BreakRegistry()
    {
        std::ofstream(folder.path() / "blocker").close();
        ::setenv("VQ_REGISTRY", (folder.path() / "blocker" / "registry.db").c_str(), 1);
        platform::registry_close_store();
    }

    platform::test::TempDir folder;
};

// The messages that reached a window on the test's own thread.
struct RecordingWindow {
    struct Seen {
        uint32_t id;
        uintptr_t wparam;
        intptr_t lparam;
    };

    platform::ThreadMessageLoop loop;
    std::vector<Seen> seen;
    platform::MessageTarget target{loop, [this](platform::Message& m) {
                                       seen.push_back({m.id, m.wparam, m.lparam});
                                       return intptr_t(0);
                                   }};

    // Handles what was posted.
    void pump() { loop.pump(); }
};

// The base handler with its device operations filled in as doing nothing.
class PlainHandler : public CmdHandler {
public:
    using CmdHandler::CmdHandler;
    int abortOutputResult = 0;

    int AbortOutput() override { return abortOutputResult; }
    int AbortDevicePage(const std::string&) override { return 0; }
    int DeviceCommand300(void*) override { return 0; }
    int DeviceCommand301(void*) override { return 0; }
    int DeviceCommand302(void*) override { return 0; }
    int DeviceCommand368(void*) override { return 0; }
    int DeviceCommand363(void*) override { return 0; }
    int OutputPage(OutputPageRecord*) override { return 0; }
    int IsReady() override { return 1; }

    // The protected state a derived handler keeps.
    using CmdHandler::m_bBusy;
    using CmdHandler::m_bTruncation;
    using CmdHandler::m_media;
    using CmdHandler::m_strJobName;
    using CmdHandler::m_timeJobStart;
    void SetError(uint32_t code, const std::string& text) { CmdHandler::SetError(code, text); }
    void SetStatusText(const std::string& text) { CmdHandler::SetStatusText(text); }
};

}  // namespace vq::shell::test
