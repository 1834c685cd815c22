// A stand-in for the shell's main frame behind WM_SHELL_REQUEST: five page queues from a
// fixture, a log, the output and engine state. It answers every code of the network
// command service the way the frame, the output monitor and the device handler do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_target.h"
#include "shell/netsvc/shell_requests.h"

namespace vq::testing {

struct FakePage {
    uint32_t id = 0;
    std::string name;
    std::string host;
    int32_t status = 0;
    uint32_t time = 0;
    uint32_t bytes = 0;
};

class FakeShell : public shell::ShellRequestSink {
public:
    static constexpr int kQueues = 5;

    // Pages from the fixture file; false when it cannot be read.
    bool LoadPages(const std::filesystem::path& file);
    void AddPage(int queue, FakePage page);

    intptr_t OnShellRequest(uint32_t code, void* record) override;

    // State the tests set and read; every field under `lock`.
    std::mutex lock;
    std::vector<FakePage> queues[kQueues];
    std::string log;
    int32_t engineState = 1;  // 1 imaging, 2 aborted, 3 aborting, else done
    int32_t online = 1;
    std::string onlineText = "Engine on line";
    uint32_t engineStatus = 0;
    std::string engineText = "No engine error";
    double footage[3] = {120.5, 33.25, 87.0};
    int32_t progress[3] = {4096, 16384, 12};
    int32_t disableOutput = 0;
    int32_t deleteMode = 0;
    uint64_t freeBytes = 5ull << 30;
    std::vector<uint32_t> aborted;
    std::vector<uint32_t> requests;  // every code that reached the shell

private:
    FakePage* Find(uint32_t id, int* queue = nullptr);
};

// The shell's main window on a thread of its own, answering through a FakeShell.
class FakeShellWindow {
public:
    explicit FakeShellWindow(FakeShell& shell);
    ~FakeShellWindow();
    platform::MessageTarget& target() { return *target_; }
    // The window goes away: later sends fail.
    void Close();

private:
    platform::MessageThread thread_;
    std::unique_ptr<platform::MessageTarget> target_;
};

}  // namespace vq::testing
