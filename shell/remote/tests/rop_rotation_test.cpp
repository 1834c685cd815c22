#include "shell/remote/rop_rotation.h"

#include <gtest/gtest.h>

#include "shell/remote/rop_job_queue.h"
#include "shell/remote/tests/rop_test_support.h"

namespace vq::shell {
namespace {

TEST(RopRotation, FromOptionsSetupAndMedia)
{
    test::FakeHost host("/tmp");
    host.orientations["Halyard/PSet  1"] = 0x101;
    host.orientations["Halyard/PSet  2"] = 0x08;  // rotate to fit, 90
    host.orientations["Halyard/PSet  3"] = 0x03;  // names no orientation
    host.media["Halyard"] = {12, 8, 0, 0};         // 12 wide, 8 long
    host.media["Wide"] = {0, 0, 10, 14};           // the device's default media
    host.media["Unsized"] = {};
    struct Case {
        uint32_t options;
        std::string device, setup;
        int32_t width, height;  // inches at 100 pixels per inch
        RopRotation expected;
    };
    const Case cases[] = {
        {0x22, "", "", 8, 12, {90, false}},
        {0x24, "", "", 8, 12, {180, false}},
        {0x28, "", "", 8, 12, {270, false}},
        {0x21, "", "", 8, 12, {0, true}},
        {0x25, "", "", 8, 12, {180, true}},
        {0x02, "", "", 8, 12, {0, false}},  // without 0x20 the bits are not the job's
        {0x60, "Halyard", "", 8, 12, {90, false}},
        {0x68, "Halyard", "", 8, 12, {270, false}},
        {0x62, "Halyard", "", 8, 12, {90, false}},
        {0x60, "Wide", "", 8, 12, {0, false}},     // fits as it lies
        {0x60, "Halyard", "", 11, 7, {0, false}},  // fits as it lies
        {0x60, "Halyard", "", 13, 13, {0, false}},  // fits neither way
        {0x60, "Unsized", "", 8, 12, {0, false}},   // media as large as the page
        {0x60, "Unknown", "", 8, 12, {0, false}},
        {0x00, "Halyard", "PSet  1", 8, 12, {180, true}},
        {0x00, "Halyard", "PSet  2", 8, 12, {90, false}},
        {0x00, "Halyard", "PSet  3", 8, 12, {0, false}},
        {0x00, "Halyard", "PSet  9", 8, 12, {0, false}},
        {0x26, "", "", 8, 12, {0, false}},  // two angles: logged
        {0x2F, "", "", 8, 12, {0, true}},
    };
    for (const Case& c : cases) {
        test::FakePage page("/tmp/x.tif", false, c.options, 0);
        page.name = "x";
        page.device = c.device;
        page.setup = c.setup;
        page.width = c.width * 100;
        page.height = c.height * 100;
        page.resolution = 100;
        EXPECT_EQ(ComputeRotation(&page, host), c.expected) << std::hex << c.options << " " << c.device;
    }
    EXPECT_EQ(host.log, (std::vector<std::string>{"Invalid orientation options for x: using Rotation 0 ",
                                                  "Invalid orientation options for x: using Rotation 0 Wrong Read"}));

    // With the interpreter loaded pages keep their orientation.
    host.rip_mode = true;
    test::FakePage page("/tmp/x.tif", false, 0x22, 0);
    EXPECT_EQ(ComputeRotation(&page, host), RopRotation{});
    EXPECT_EQ(ComputeRotation(nullptr, host), RopRotation{});
}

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
    const uint64_t big = 6ull << 30;  // beyond 32 bits
    EXPECT_EQ(RopCopyProgressRoutine(big, big / 2, &info), 0u);
    RopCopyProgressRoutine(big, big, &info);
    RopCopyProgressRoutine(0, 0, &info);
    EXPECT_EQ(window.positions, (std::vector<int>{50, 100}));

    window.positions.clear();
    RotateProgressCallback(10, 2, info);
    RotateProgressCallback(20, 2, info);
    RotateProgressCallback(30, 3, info);
    RotateProgressCallback(40, 9, info);
    EXPECT_EQ(window.positions, (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(window.texts, (std::vector<std::string>{"Rotating", "Stitching"}));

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
    EXPECT_TRUE(queue.ClearCancelled(&a));
    EXPECT_FALSE(queue.ClearCancelled(&a));
}

}  // namespace
}  // namespace vq::shell
