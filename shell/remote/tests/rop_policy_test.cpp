/*
 * Checks how the job server's error policy decides what becomes of a page whose work failed or was
 * cancelled. The policy is read from the map of the token's application object, and its result
 * tells the caller whether the job was ended, kept or given a new device. A page counts as remote
 * as long as it has a token; completing the job takes the token away, and from then on the page is
 * local. The last tests cover the operations that find a page by its id and the move of failed
 * local pages to the Error folder.
 */
#include <gtest/gtest.h>

#include "platform/tests/test_support.h"
#include "shell/remote/outdlg_remote.h"
#include "shell/remote/tests/rop_test_support.h"
#include "testing/doubles/jobserver/job_server_objects.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::HRESULT;
using platform::IUnknown;
using Lines = std::vector<std::string>;
using test::Values;

// The expected messages all carry job id "J", the id that RemotePage gives its pages.
const std::string kCancelled = R"({"job":"J","status":106,"text":"JobCancelled"})";
const std::string kInvalidImager = R"({"job":"J","status":102,"text":"Invalid imager device name"})";
// Completion code 1 is S_FALSE, used when the job is ended or cancelled in the normal way.
const std::string kCompleteFalse = R"({"job":"J","complete":"0x00000001"})";
// 0x80004005 is E_FAIL, used when the policy itself could not be read.
const std::string kCompleteFail = R"({"job":"J","complete":"0x80004005"})";

class Policy : public ::testing::Test {
protected:
    // A remote page whose server's map holds `values`; without a map GetPropertyMap fails.
    std::unique_ptr<test::FakePage> RemotePage(const Values& values, bool with_map = true)
    {
        // An empty map and no map are different cases: the first means that no policy is set, the
        // second makes the reading fail.
        ComPtr<platform::IDispatch> map = with_map ? test::MakeMap(values) : nullptr;
        ComPtr<IUnknown> app(static_cast<IROPAppObject*>(new jobserver::AppObject(server, "J", map.get())));
        // The token has no property map of its own, so the policy can only come from the
        // application object.
        ComPtr<IUnknown> token(
            static_cast<IActivityToken*>(new jobserver::ActivityToken(server, "J", nullptr, app.get())));
        auto page = std::make_unique<test::FakePage>((dir / "p.tif").string(), false, 0, 0, token.get());
        page->job_id = "J";
        return page;
    }

    platform::test::TempDir dir;
    jobserver::JobRecorder server;
    test::FakeHost host{dir.path()};
    CJobStatusHistory history{""};
    COutputDlgRemote remote{host, history};
};

TEST_F(Policy, WhatEachPolicyDoes)
{
    // The only device name the host accepts; "Nowhere" below is therefore refused.
    host.known_devices = {"Halyard"};
    struct Case {
        const char* what;
        Values values;
        bool with_map;
        RopPolicyResult result;
        Lines sent;
        bool keeps_token;
        std::string device, setup;
    };
    // 1 cancels, 2 keeps, 3 moves the page to another device, and 9 or no value ends the job. The
    // policy number is converted from text, so "2" works and "x" ends the job with E_FAIL. PSet is
    // taken only when it is text, and unchanged: "12" stays "12". An unknown device is reported
    // three times before the job is ended.
    const Case cases[] = {
        {"cancel", {{"ErrorPolicy", ComVariant::from_i4(1)}}, true, kPolicyEnded, {kCancelled, kCompleteFalse},
         false, "", ""},
        {"keep", {{"ErrorPolicy", ComVariant::from_i4(2)}}, true, kPolicyKept, {}, true, "", ""},
        {"keep, given as text", {{"ErrorPolicy", ComVariant::from_text("2")}}, true, kPolicyKept, {}, true, "", ""},
        {"new device",
         {{"ErrorPolicy", ComVariant::from_i4(3)},
          {"ImagerName", ComVariant::from_text("Halyard")},
          {"PSet", ComVariant::from_text("12")}},
         true, kPolicyNewDevice, {}, true, "Halyard", "12"},
        {"new device, setup not a string",
         {{"ErrorPolicy", ComVariant::from_i4(3)},
          {"ImagerName", ComVariant::from_text("Halyard")},
          {"PSet", ComVariant::from_i4(12)}},
         true, kPolicyNewDevice, {}, true, "Halyard", ""},
        {"unknown new device",
         {{"ErrorPolicy", ComVariant::from_i4(3)}, {"ImagerName", ComVariant::from_text("Nowhere")}},
         true, kPolicyEnded, {kInvalidImager, kInvalidImager, kInvalidImager, kCompleteFalse}, false, "", ""},
        {"end", {{"ErrorPolicy", ComVariant::from_i4(9)}}, true, kPolicyEnded, {kCompleteFalse}, false, "", ""},
        {"none", {}, true, kPolicyEnded, {kCompleteFalse}, false, "", ""},
        {"unconvertible", {{"ErrorPolicy", ComVariant::from_text("x")}}, true, kPolicyEnded, {kCompleteFail}, false,
         "", ""},
        {"failing map", {}, false, kPolicyEnded, {kCompleteFail}, false, "", ""},
    };
    for (const Case& c : cases) {
        auto page = RemotePage(c.values, c.with_map);
        EXPECT_EQ(remote.ReadRopJobPropertyMap(page.get()), c.result) << c.what;
        EXPECT_EQ(server.Take(), c.sent) << c.what;
        // The token goes exactly in the cases where the job was ended; a kept or moved page needs
        // it for later reports.
        EXPECT_EQ(page->token != nullptr, c.keeps_token) << c.what;
        EXPECT_EQ(page->device, c.device) << c.what;
        EXPECT_EQ(page->setup, c.setup) << c.what;
    }
}

// No page, no token, an object that is not a token and a token without an application object all
// give the same answer, and nothing is sent.
TEST_F(Policy, PagesWithoutARemoteJob)
{
    EXPECT_EQ(remote.ReadRopJobPropertyMap(nullptr), kPolicyNoJob);
    test::FakePage local((dir / "p.tif").string(), false, 0, 0);
    EXPECT_EQ(remote.ReadRopJobPropertyMap(&local), kPolicyNoJob);
    // A token that is none, and a token without an application object.
    ComPtr<platform::IDispatch> not_a_token = test::MakeMap({});
    test::FakePage odd((dir / "p.tif").string(), false, 0, 0, not_a_token.get());
    EXPECT_EQ(remote.ReadRopJobPropertyMap(&odd), kPolicyNoJob);
    ComPtr<IUnknown> bare(static_cast<IActivityToken*>(new jobserver::ActivityToken(server, "J", nullptr, nullptr)));
    test::FakePage orphan((dir / "p.tif").string(), false, 0, 0, bare.get());
    EXPECT_EQ(remote.ReadRopJobPropertyMap(&orphan), kPolicyNoJob);
    EXPECT_TRUE(server.Take().empty());
}

TEST_F(Policy, CancelledJobs)
{
    auto cancel = RemotePage({{"ErrorPolicy", ComVariant::from_i4(1)}});
    // 1 means that the page need not be kept, 0 that the policy wants it kept.
    EXPECT_EQ(remote.ReportJobCancelled(cancel.get()), 1);
    // Once through the history, once straight from the policy.
    EXPECT_EQ(server.Take(), (Lines{kCancelled, kCancelled, kCompleteFalse}));
    JobHistoryRecord record;
    ASSERT_EQ(history.GetJob("J", record), 1);
    EXPECT_EQ(record.status, 106);
    EXPECT_EQ(record.completionCode, 1);

    auto keep = RemotePage({{"ErrorPolicy", ComVariant::from_i4(2)}});
    EXPECT_EQ(remote.ReportJobCancelled(keep.get()), 0);
    // A kept job gets the cancelled status but no completion, since it is still open.
    EXPECT_EQ(server.Take(), Lines{kCancelled});

    test::FakePage local((dir / "p.tif").string(), false, 0, 0);
    // With no server to ask for the page to be kept, the answer is 1, also for a null page.
    EXPECT_EQ(remote.ReportJobCancelled(&local), 1);
    EXPECT_EQ(remote.ReportJobCancelled(nullptr), 1);
    EXPECT_TRUE(server.Take().empty());
}

TEST_F(Policy, PageLevelOperationsPutThePageBack)
{
    auto page = RemotePage({});
    page->id = 5;
    page->name = "five";
    // The queue now owns the page, so from here on it can be reached only through its id.
    host.queues[2].push_back(std::move(page));

    EXPECT_TRUE(remote.IsRemotePage(5));
    EXPECT_TRUE(remote.SetPageJobStatus(5, 100, ""));
    // Completing drops the page's token, which is why the same calls below answer false and send
    // nothing.
    EXPECT_EQ(remote.CompleteRemotePage(5, platform::S_OK), platform::S_OK);
    EXPECT_EQ(server.Take(), (Lines{R"({"job":"J","status":100,"text":""})", R"({"job":"J","complete":"0x00000000"})"}));
    EXPECT_FALSE(remote.IsRemotePage(5));  // now a local page
    EXPECT_FALSE(remote.SetPageJobStatus(5, 107, ""));
    EXPECT_TRUE(server.Take().empty());
    ASSERT_NE(host.queues[2][0], nullptr);
    // Looking up a page takes it out of its queue, so each one taken has to be put back, or the
    // page would be lost to the host.
    EXPECT_EQ(host.taken, host.put_back);

    EXPECT_FALSE(remote.IsRemotePage(6));
    EXPECT_FALSE(remote.SetPageJobStatus(6, 100, ""));
    // An unknown id is not an error: the result is 0, the same as success.
    EXPECT_EQ(remote.CompleteRemotePage(6, platform::S_OK), 0);
}

TEST_F(Policy, FailedLocalPagesGoToTheErrorFolder)
{
    const fs::path buffer = dir / "PageBuff";
    fs::create_directories(buffer / "Error");
    auto Page = [&](const std::string& name, bool has_folder) {
        std::ofstream(buffer / name) << "page";
        // Made without a token, so the page is local.
        auto page = std::make_unique<test::FakePage>((buffer / name).string(), false, 0, 0);
        page->has_folder = has_folder;
        return page;
    };

    // Never copied into the buffer queue: the job's own file is not touched.
    EXPECT_EQ(remote.MovePageToErrorQueue(Page("own.tif", false)), 1);
    EXPECT_TRUE(fs::exists(buffer / "own.tif"));
    EXPECT_TRUE(host.log.empty());

    host.error_folder = (buffer / "Error").string();
    // The page is handed over by value and is gone after the call. The result is 1 even when the
    // move fails, so only the log tells the outcomes apart.
    EXPECT_EQ(remote.MovePageToErrorQueue(Page("a.tif", true)), 1);
    EXPECT_TRUE(fs::exists(buffer / "Error" / "a.tif"));
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0], "Moved job 'a' file to Error Queue as '" + (buffer / "Error" / "a.tif").string() + "'\r\n");

    // The move fails: the file stays where it is.
    host.error_folder = (buffer / "Gone").string();
    EXPECT_EQ(remote.MovePageToErrorQueue(Page("b.tif", true)), 1);
    EXPECT_TRUE(fs::exists(buffer / "b.tif"));
    ASSERT_EQ(host.log.size(), 2u);
    // Only the start is compared, because the system's reason for the failure follows the colon.
    EXPECT_EQ(host.log[1].rfind("Unable to move job 'b' to Error Queue '" + (buffer / "b.tif").string() + "': ", 0),
              0u)
        << host.log[1];
    EXPECT_EQ(remote.MovePageToErrorQueue(nullptr), 1);
}

}  // namespace
}  // namespace vq::shell
