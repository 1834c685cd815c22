/*
 * Checks the progress callbacks and the job queue on their own, without job threads or files. The
 * callbacks get a window that records what it is told, and the queue gets two fake pages that stay
 * owned by the test. Together the cases fix when a caption changes and how long a cancel mark
 * lasts.
 */
#include "shell/remote/rop_rotation.h"

#include <gtest/gtest.h>

#include "shell/remote/rop_job_queue.h"
#include "shell/remote/tests/rop_test_support.h"

namespace vq::shell {
namespace {

class RecordingWindow : public RopProgressWindow {
public:
    void SetPos(int percent) override { positions.push_back(percent); }
    void SetText(const std::string& text) override { texts.push_back(text); }
    std::vector<int> positions;
    std::vector<std::string> texts;
};

TEST(RopProgress, PercentagesAndCaptions)
{
    RecordingWindow window;
    RopProgressInfo info{&window, 5};
    // That is 6442450944 bytes, so a percentage worked out in 32 bits would go wrong; half of it
    // must give 50.
    const uint64_t big = 6ull << 30;  // beyond 32 bits
    EXPECT_EQ(RopCopyProgressRoutine(big, big / 2, &info), 0u);
    RopCopyProgressRoutine(big, big, &info);
    // A total of zero must not be divided by, and adds no position.
    RopCopyProgressRoutine(0, 0, &info);
    EXPECT_EQ(window.positions, (std::vector<int>{50, 100}));

    window.positions.clear();
    RotateProgressCallback(10, 2, info);
    RotateProgressCallback(20, 2, info);
    RotateProgressCallback(30, 3, info);
    RotateProgressCallback(40, 9, info);
    EXPECT_EQ(window.positions, (std::vector<int>{10, 20, 30, 40}));
    // Step 2 came twice but set its caption once, and the unknown step 9 moved the bar without a
    // caption.
    EXPECT_EQ(window.texts, (std::vector<std::string>{"Rotating", "Stitching"}));

    // Without a window, or without any info, the callbacks must still return normally.
    RopProgressInfo none;
    RopCopyProgressRoutine(10, 5, &none);
    RopCopyProgressRoutine(10, 5, nullptr);
    EXPECT_EQ(RotateProgressCallback(5, 1, none), 0);
}

TEST(RopJobQueue, HeadStaysUntilRemoved)
{
    test::FakePage a("a", false, 0, 0), b("b", false, 0, 0);
    CRopJobQueue queue;
    bool cancelled = true;
    EXPECT_EQ(queue.GetHead(&cancelled), nullptr);
    queue.Append(&a);
    queue.Append(&b);
    EXPECT_EQ(queue.GetHead(&cancelled), &a);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(queue.GetHead(nullptr), &a);  // still there while it is worked on

    queue.MarkCancelled(&a);
    // Marked twice, yet the single Remove below clears it.
    queue.MarkCancelled(&a);  // once only
    EXPECT_EQ(queue.GetHead(&cancelled), &a);
    EXPECT_TRUE(cancelled);
    std::vector<std::pair<RemoteJobPage*, bool>> seen;
    queue.Walk([&](RemoteJobPage* page, bool marked) {
        seen.emplace_back(page, marked);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<RemoteJobPage*, bool>>{{&a, true}, {&b, false}}));

    EXPECT_TRUE(queue.Remove(&a));
    EXPECT_FALSE(queue.IsCancelled(&a));  // the mark goes with it
    EXPECT_FALSE(queue.Remove(&a));
    EXPECT_EQ(queue.GetCount(), 1u);
    // A mark on a request another thread took out stays.
    queue.MarkCancelled(&a);
    EXPECT_FALSE(queue.Remove(&a));
    // Remove left this mark alone because the page was no longer queued, so it must be cleared by
    // hand. The second call finds nothing.
    EXPECT_TRUE(queue.ClearCancelled(&a));
    EXPECT_FALSE(queue.ClearCancelled(&a));
}

}  // namespace
}  // namespace vq::shell
