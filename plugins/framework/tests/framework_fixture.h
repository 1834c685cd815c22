// Test helpers: a fixture that gives every test a fresh framework state, a stepped
// clock, a private runtime folder (where pipes live) and a call block; and rippipe as a
// child process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "plugins/framework/framework_clock.h"
#include "plugins/framework/plugin_protocol.h"
#include "plugins/framework/testing/test_module.h"

namespace vq::plugin::test {

class FakeClock final : public SteadyClock {
public:
    uint64_t NowMs() const override { return now; }
    void Advance(uint64_t ms) { now += ms; }
    uint64_t now = 1000000;
};

// A fresh folder below the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);
// The "Selector: NAME" lines of a debug log, as names.
std::vector<std::string> TracedSelectors(const std::filesystem::path& log);

// rippipe serving `name` until `count` messages came; started in the constructor, which
// returns once the pipe exists.
class RipPipeChild {
public:
    RipPipeChild(const std::string& name, int count);
    ~RipPipeChild();
    RipPipeChild(const RipPipeChild&) = delete;
    RipPipeChild& operator=(const RipPipeChild&) = delete;
    bool started() const { return started_; }
    // The message lines once the child has ended (it ends after `count` messages or 10 s
    // without one).
    std::vector<std::string> Finish();

private:
    std::string ReadLine();
    pid_t pid_ = -1;
    int out_ = -1;
    bool started_ = false;
    std::string buffered_;
};

// The hex text of a message as rippipe prints it.
std::string Hex(const std::vector<uint8_t>& bytes);

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    int16_t Call(int16_t selector, void* param = nullptr);
    TestModuleControl& control();
    // A page record for D_OPEN with this module's settings behind it.
    void SetPage(int32_t pageNumber, const std::string& pipeName, int32_t jobId = 7);

    FakeClock clock_;
    TempFolder folder_;
    std::string folderText_;
    PluginContext context_{};
    PageRecord page_{};
    TestSettings settings_{};
};

}  // namespace vq::plugin::test
