/*
 * Runs the copy and rotate threads on real files and checks where each page ends up: active, held,
 * deleted or in the Error folder. A test makes a page, appends it to a queue and signals the work;
 * the threads copy or turn it as its options ask and hand it to the fake host, asking the job
 * server's policy when something fails. Tests wait for the host to have the expected number of
 * pages before they look at results, because the threads fill the same host, server and agent in
 * the background.
 */
#include "shell/remote/rop_job_threads.h"

#include <gtest/gtest.h>

#include "platform/tests/test_support.h"
#include "shell/remote/tests/recording_stat_agent.h"
#include "shell/remote/tests/rop_test_support.h"
#include "testing/doubles/jobserver/job_server_objects.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ComPtr;
using platform::IUnknown;
using Lines = std::vector<std::string>;
using test::Values;

// Points at no real record, so it can only be passed along and compared, not read through.
DevRec* const kDevice = reinterpret_cast<DevRec*>(0x1000);

class JobThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(jobs);
        // Also creates PageBuff, the parent of the Error folder.
        fs::create_directories(buffer / "Error");
        host.buffer_directory = buffer.string() + "/";
        host.error_folder = (buffer / "Error").string();
    }
    void TearDown() override
    {
        // The threads use both records, so they have to be stopped before the records are
        // released.
        threads.StopJobThreads();
        copyRecord->Release();
        rotateRecord->Release();
    }

    // A page of a remote job whose server's map holds `policy` (none: no map values).
    test::FakePage* Page(const std::string& name, uint32_t options, const Values& policy, bool remote = true)
    {
        std::ofstream(jobs / (name + ".tif")) << "page";
        ComPtr<IUnknown> token;
        if (remote) {
            // The error policy belongs in the application object's map, while the token's own map
            // holds only the file name.
            ComPtr<platform::IDispatch> map = test::MakeMap(policy);
            ComPtr<platform::IDispatch> job_map =
                test::MakeMap({{"FileName", ComVariant::from_text((jobs / (name + ".tif")).string())}});
            ComPtr<IUnknown> app(static_cast<IROPAppObject*>(new jobserver::AppObject(server, name, map.get())));
            token = ComPtr<IUnknown>(
                static_cast<IActivityToken*>(new jobserver::ActivityToken(server, name, job_map.get(), app.get())));
        }
        // The page is handed out as a bare pointer. Once queued it belongs to the queue and later
        // to the host, so a test may keep using the pointer only while one of them still holds the
        // page.
        auto* page = new test::FakePage((jobs / (name + ".tif")).string(), false, options, 0, token.get());
        page->name = name;
        page->job_id = remote ? name : "";
        page->width = 800;
        page->height = 1200;
        page->resolution = 100;
        return page;
    }
    void Queue(test::FakePage* page)
    {
        // Appended before the signal: a thread woken first could find the queue empty and go back
        // to waiting.
        threads.GetCopyQueue().Append(page);
        threads.SignalCopyWork();
    }

    platform::test::TempDir dir;
    fs::path jobs = dir.path() / "jobs";
    fs::path buffer = dir.path() / "PageBuff";
    jobserver::JobRecorder server;
    test::FakeHost host{dir.path()};
    CJobStatusHistory history{""};
    COutputDlgRemote remote{host, history};
    test::RecordingStatAgent agent;
    CStatAgentJob* copyRecord = new CStatAgentJob(nullptr, &agent, kDevice);
    CStatAgentJob* rotateRecord = new CStatAgentJob(nullptr, &agent, kDevice);
    // Declared last because it is built from the members above it and must be destroyed before
    // them. The short times keep the retries and stops quick.
    CRopJobThreads threads{host, remote, copyRecord, rotateRecord, RopJobThreadTimes{200ms, 20ms}};
};

// 0x10 asks for a copy into the buffer, 0x22 for a turn by 90 with the file left in place, and
// 0x40000000 sends the finished page to the held pages instead of the active ones.
TEST_F(JobThreads, PagesAreCopiedTurnedAndFiled)
{
    threads.StartJobThreads();
    test::FakePage* copied = Page("copied", 0x10, {});
    test::FakePage* turned = Page("turned", 0x22, {});
    test::FakePage* held = Page("held", 0x40000000 | 0x10, {});
    Queue(copied);
    Queue(turned);
    Queue(held);
    // Counts active and held pages together, two and one here.
    ASSERT_TRUE(host.WaitForPages(3));

    ASSERT_EQ(host.active.size(), 2u);
    EXPECT_EQ(host.active[0].get(), copied);
    EXPECT_EQ(copied->path, (buffer / "copied.tif").string());
    EXPECT_TRUE(fs::exists(buffer / "copied.tif"));
    EXPECT_EQ(copied->status, 3);
    EXPECT_EQ(copied->rotations, 0);
    EXPECT_EQ(host.active[1].get(), turned);
    EXPECT_EQ(turned->path, (jobs / "turned.tif").string());  // not copied
    EXPECT_EQ(turned->status, 3);
    EXPECT_EQ(turned->rotation, 90);
    ASSERT_EQ(host.held_pages.size(), 1u);
    EXPECT_EQ(host.held_pages[0].get(), held);
    EXPECT_TRUE(server.Take().empty());
    EXPECT_EQ(threads.GetCopyQueue().GetCount() + threads.GetRotateQueue().GetCount(), 0u);

    // Two copies and one rotation reported to the status manager.
    const Lines events = agent.take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "Fx 3 0 @dev"), 3);
    EXPECT_EQ(std::count(events.begin(), events.end(), "FxMsg 1 0 '' @dev"), 3);
    EXPECT_NE(std::find(events.begin(), events.end(), "Job 'turned' @dev 'turned' 0 'Black'"), events.end());
}

TEST_F(JobThreads, CopyFailuresFollowThePolicy)
{
    // A failed copy is first reported as 104; then the ErrorPolicy value decides. 1 cancels the
    // job with a 106 status, 2 keeps it for another try, and no value ends it at once.
    struct Case {
        const char* name;
        Values policy;
        Lines sent;
        std::string deleted;
    };
    // The common tail of the failure messages; it starts with a comma because each case puts its
    // own job id in front.
    const std::string failed = R"(,"status":104,"text":"Disk full"})";
    const Case cases[] = {
        {"cancel", {{"ErrorPolicy", ComVariant::from_i4(1)}},
         {R"({"job":"cancel")" + failed, R"({"job":"cancel","status":106,"text":"JobCancelled"})",
          R"({"job":"cancel","complete":"0x00000001"})"},
         "cancel"},
        {"end", {}, {R"({"job":"end")" + failed, R"({"job":"end","complete":"0x00000001"})"}, "end"},
        // Kept: tried five times with a pause between, then ended.
        {"keep", {{"ErrorPolicy", ComVariant::from_i4(2)}},
         {R"({"job":"keep")" + failed, R"({"job":"keep")" + failed, R"({"job":"keep")" + failed,
          R"({"job":"keep")" + failed, R"({"job":"keep")" + failed, R"({"job":"keep","complete":"0x00000001"})"},
         "keep"},
    };
    threads.StartJobThreads();
    for (const Case& c : cases) {
        test::FakePage* page = Page(c.name, 0x10, c.policy);
        // Makes the copy fail with system error 112, disk full.
        page->copy_error = 112;
        // Emptied before the page is queued, while no thread is writing to it, so the check below
        // sees only this case.
        host.deleted.clear();
        Queue(page);
        ASSERT_TRUE(host.WaitForPages(1)) << c.name;
        EXPECT_EQ(server.Take(), c.sent) << c.name;
        EXPECT_EQ(host.deleted, Lines{c.deleted}) << c.name;  // the job's own file stays
        EXPECT_TRUE(fs::exists(jobs / (std::string(c.name) + ".tif")));
    }
    const Lines events = agent.take();
    // The status manager gets the error number and a text that names the source file and the
    // reason.
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "FxMsg 2 112 'Copy " + (jobs / "cancel.tif").string() + " error: Disk full' @dev"),
              events.end());
}

TEST_F(JobThreads, CancelledWhileCopying)
{
    threads.StartJobThreads();
    struct Case {
        const char* name;
        Values policy;
        Lines deleted;
        size_t held;
    };
    const Case cases[] = {
        {"dropped", {}, {"dropped"}, 0},
        // The policy keeps it: it waits in the Held queue and the thread goes on.
        {"kept", {{"ErrorPolicy", ComVariant::from_i4(2)}}, {}, 1},
    };
    for (const Case& c : cases) {
        test::FakePage* page = Page(c.name, 0x10, c.policy);
        // Runs in the middle of the copy, so the cancel is certain to meet a page that is being
        // copied. The page is marked before the copy is broken off, so the mark is already there
        // when the thread looks at why the copy ended.
        page->copy_hook = [this, page](const std::atomic<int>&) {
            threads.GetCopyQueue().MarkCancelled(page);
            threads.CancelRunning();
        };
        host.deleted.clear();
        Queue(page);
        ASSERT_TRUE(host.WaitForPages(1)) << c.name;
        EXPECT_EQ(host.deleted, c.deleted);
        EXPECT_EQ(host.held_pages.size(), c.held);
        EXPECT_TRUE(fs::exists(jobs / (std::string(c.name) + ".tif")));
        const Lines sent = server.Take();
        ASSERT_FALSE(sent.empty());
        // Only the first message is compared: a cancelled copy has to be reported as 106 and not
        // as a failed copy with 104.
        EXPECT_EQ(sent[0], "{\"job\":\"" + std::string(c.name) + R"(","status":106,"text":"JobCancelled"})");
        // The mark must be gone once the page has left the copy queue.
        EXPECT_FALSE(threads.GetCopyQueue().IsCancelled(page));
    }
    EXPECT_EQ(threads.GetCopyQueue().GetCount(), 0u);
}

TEST_F(JobThreads, RotationFailures)
{
    threads.StartJobThreads();
    // A local page goes to the Error folder.
    test::FakePage* local = Page("local", 0x22, {}, false);
    local->rotate_error = 5;
    // Only a page with this flag has its file moved to the Error folder; without it the file is
    // left alone.
    local->has_folder = true;
    // Goes straight into the rotate queue, so the copy thread plays no part in this test.
    threads.GetRotateQueue().Append(local);
    threads.SignalRotateWork();
    ASSERT_TRUE(host.WaitForPages(1));
    EXPECT_TRUE(fs::exists(buffer / "Error" / "local.tif"));

    // A remote page is reported and, with its job ended, deleted.
    test::FakePage* remote_page = Page("remote", 0x22, {});
    remote_page->rotate_error = 5;
    threads.GetRotateQueue().Append(remote_page);
    threads.SignalRotateWork();
    // Waits for two because the local page from above is still counted.
    ASSERT_TRUE(host.WaitForPages(2));
    EXPECT_EQ(server.Take(), (Lines{R"({"job":"remote","status":104,"text":"Rotate failed"})",
                                    R"({"job":"remote","complete":"0x00000001"})"}));
    // The file goes along with the page here, unlike after a failed copy, where only the bare name
    // is listed and the job's file stays.
    EXPECT_EQ(host.deleted, Lines{"remote with file"});
}

TEST_F(JobThreads, StopAndStartAgain)
{
    threads.StartJobThreads();
    threads.StopJobThreads();  // idle: at once
    threads.StartJobThreads();
    // Options 0 ask for neither a copy nor a turn, so this only shows that restarted threads still
    // pass pages on.
    Queue(Page("again", 0, {}));
    ASSERT_TRUE(host.WaitForPages(1));

    // A copy that only ends when cancelled: the stop cancels it and waits for the thread.
    test::FakePage* stuck = Page("stuck", 0x10, {});
    // Written by the copy thread and read by the test, hence atomic. The hook holds a reference to
    // it, so the thread must be done with the hook before the test returns.
    std::atomic<bool> copying{false};
    stuck->copy_hook = [&copying](const std::atomic<int>& cancel) {
        copying = true;
        // Limited to 20000 waits of 1 ms, about 20 seconds, so a cancel that never arrives makes
        // the test fail instead of hang.
        for (int i = 0; i < 20000 && !cancel.load(); ++i)
            std::this_thread::sleep_for(1ms);
    };
    Queue(stuck);
    // Without this wait the stop could come before the copy has begun and would find an idle
    // thread.
    for (int i = 0; i < 20000 && !copying; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(copying);
    threads.StopJobThreads();
    // This line in the log shows that the stop met a busy thread and had to wait for it.
    EXPECT_NE(std::find_if(host.log.begin(), host.log.end(),
                           [](const std::string& line) { return line.rfind("Job thread still running", 0) == 0; }),
              host.log.end());
}

}  // namespace
}  // namespace vq::shell
