// Test helpers of the page queues: queue folders in the temporary folder, small G4 page
// files, pages made of them, and an owner that records the notifications it is posted.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness/testing/page_files.h"
#include "output_fixture.h"
#include "platform/tests/test_support.h"
#include "platform/message_target.h"
#include "shell/output/page.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell::test {

// The whole file as text.
inline std::string text_of(const std::filesystem::path& path)
{
    const auto bytes = harness::testing::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Waits (bounded) for the condition; false when it never held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(20))
{
    return platform::test::wait_until(condition, bound);
}

// While it lives, no file of this process can grow beyond `bytes` (writes fail with
// EFBIG instead of raising SIGXFSZ): a failing disk that even root cannot get around.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();

private:
    uint64_t saved_;
    void (*savedHandler_)(int);
};

// The bytes of one small G4 fax page file (made once).
const std::vector<uint8_t>& small_fax_page();

// A message target on the calling thread that keeps the wParam of every WM_QUEUE_CHANGED.
class QueueOwner {
public:
    QueueOwner();
    // Handles what was posted so far; returns the codes received since the last call.
    std::vector<uintptr_t> take();
    platform::MessageTarget* target() { return &target_; }
    void end() { loop_.end(); }

private:
    platform::ThreadMessageLoop loop_;
    std::vector<uintptr_t> codes_;
    platform::MessageTarget target_;
};

class QueueTest : public OutputTest {
protected:
    void SetUp() override;

    fs::path pageFile(const fs::path& folder, const std::string& name);
    // A page of the file (the caller owns it).
    Page* makePage(const fs::path& path, const std::string& device = "", const std::string& setup = "");
    // The Active queue's settings on `folder`.
    void initActive(CPageQueueList& queue);
    // Pages for the records a queue hands over, inserted as the output monitor does; the
    // records whose pages are refused are counted in `refused`.
    void insertRecords(CPageQueueList& queue, const fs::path& folder, int* refused = nullptr);

    fs::path active;
    fs::path held;
    fs::path incoming;
};

}  // namespace vq::shell::test
