// The output monitor's contract as the main frame sees it: the same cases on the real
// monitor and on its double, the fake monitor over real page files; then the frame's other
// stand-ins, the scripted engine and the scripted dialogs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <type_traits>

#include "monitor_fixture.h"
#include "platform/com/com_module.h"
#include "shell/base/shell_messages.h"
#include "shell/output/output_replies.h"
#include "shell/output/plugin_output_cmd_handler.h"
#include "shell/output/testing/fake_output_monitor.h"
#include "shell/output/testing/scripted_engine_handler.h"
#include "shell/output/testing/scripted_output_dialogs.h"
#include "shell/remote/rop_interfaces.h"
#include "testing/doubles/jobserver/job_server_objects.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

// The values follow from the page that Add() makes: 64 by 32, device "imager", setup "setup". The
// file's name and size are filled in by the test, as they depend on the file the monitor holds.
const char* const JOB_DETAILS_21 =
    "/jobdetails <<\r\n  /HostJobID (Brochure) \r\n  /OutputDevice (imager) \r\n  /PSet (setup) \r\n"
    "  /FileName (%FILE%) \r\n  /FileSize %SIZE% \r\n  /JobName (Brochure) \r\n  /ImageNegate false \r\n"
    "  /ColorName (black) \r\n  /ColorType 1 \r\n  /CtCopies 0 \r\n  /NoCopies 0 \r\n  /JobNumber 0 \r\n"
    "  /ImageHeight 32 \r\n  /ImageWidth 64 \r\n  /PageNumber 1 \r\n  /XResolution 2400.000 \r\n"
    "  /YResolution 2400.000 \r\n>> ";
const char* const PAGE_IDS_ALL = "/Active [ 31 32 33 34 35 ] ";
// The start is an index counted from 0, so 3 skips 31, 32 and 33.
const char* const PAGE_IDS_FROM_3 = "/Active [ 34 35 ] ";
const char* const PAGE_IDS_PARTIAL = "/partial [ 31 32 ] ";  // 25 bytes: room for two

// The two monitors the frame can be given, each over page files of this test's folder: the
// real one over its page buffer (a page put into a queue moves into the queue's folder),
// and the double, which leaves the files where they are. The cases below run on both.
template <class Monitor>
class MonitorContractTest : public MonitorTest {
protected:
    // Only the fixture asks this, to set up pages and look them up in the way each monitor needs.
    // The test bodies make the same calls on both.
    static constexpr bool kReal = std::is_same_v<Monitor, COutputDlg>;

    void SetUp() override
    {
        MonitorTest::SetUp();
        // COM is needed for the job objects that Add() gives to a remote job's page.
        platform::co_initialize_ex(nullptr, platform::COINIT_MULTITHREADED);
        if constexpr (kReal) {
            subject = &Make();
        } else {
            fake = std::make_unique<FakeOutputMonitor>();
            subject = fake.get();
        }
    }

    // The mirror of SetUp(): the double goes first, then the base fixture, and COM is closed last.
    // `subject` must not be used after this on the double, as it points into `fake`.
    void TearDown() override
    {
        fake.reset();
        MonitorTest::TearDown();
        platform::co_uninitialize();
    }

    COutputDlg& M() { return *subject; }

    // A page of a TIFF page file of its own at the end of the queue; with `endedByJob`, a
    // remote job's page whose job, asked at the page's finish, ends it (disposition 2).
    void Add(int queue, uint32_t id, const std::string& jobName = "Tiff job", bool endedByJob = false)
    {
        // FileOf() builds the same name again for the double, so the two have to change together.
        const std::string name = "page" + std::to_string(id) + ".tif";
        write(name, make_tiff_file(make_marked_page(64, 32, id), jobName));
        if constexpr (kReal) {
            // A job whose property map cannot be read is ended.
            platform::ComPtr<platform::IUnknown> app, token;
            if (endedByJob) {
                app = static_cast<IROPAppObject*>(new jobserver::AppObject(recorder, jobName, nullptr));
                token = static_cast<IActivityToken*>(new jobserver::ActivityToken(recorder, jobName, nullptr, app.get()));
            }
            // The page goes over to the monitor and is not deleted here. The token is null for a
            // page without a remote job, and that is what later leaves the decision on the
            // finished page to the frame.
            auto* page = new Page(name, dir.string(), PAGE_STATUS_NEW, id, "imager", "setup", 0, -1, token.get(), "");
            ASSERT_EQ(M().MovePage(queue, page, -1, true), 1) << name;
        } else {
            // The double has no job to ask, so the answer that the real monitor works out at the
            // finish is set beforehand.
            ASSERT_TRUE(fake->AddPage(queue, dir.string(), name, id, "imager", "setup")) << name;
            if (endedByJob)
                fake->ScriptFinishPage(id, FINISH_PAGE_DELETED);
        }
    }

    // A G4 fax page of the job, with its place in the job and the job's number of pages in
    // its file, at the end of the queue.
    void AddJobPage(int queue, uint32_t id, const std::string& job, int place, int pages)
    {
        // The number of pages is written into the file, while the place in the job is given to the
        // page itself. The tests can therefore combine them freely, such as an unknown place with
        // a count of 1.
        harness::testing::FaxFileOptions options;
        options.compression = 2000;
        options.jobName = job;
        options.numberOfPages = pages;
        const std::string name = "page" + std::to_string(id) + ".fax";
        harness::testing::write_file(dir / name, harness::testing::make_fax_file(make_marked_page(64, 40, id), options));
        if constexpr (kReal) {
            auto* page = new Page(name, dir.string(), PAGE_STATUS_NEW, id, "imager", "setup", 0, place, nullptr, "");
            ASSERT_EQ(M().MovePage(queue, page, -1, true), 1) << name;
        } else {
            ASSERT_TRUE(fake->AddPage(queue, dir.string(), name, id, "imager", "setup", place)) << name;
        }
    }

    std::vector<uint32_t> QueueIds(int queue)
    {
        if constexpr (kReal)
            return Ids(queue);
        else
            return fake->GetQueueIds(queue);
    }

    // The file of a queued page.
    fs::path FileOf(uint32_t id)
    {
        // The real monitor moves files between folders, so it has to be asked each time. The
        // double's path is put together from the id and holds only for pages from Add(), since
        // AddJobPage() writes ".fax" files.
        if constexpr (kReal)
            return PathOf(id);
        else
            return dir / ("page" + std::to_string(id) + ".tif");
    }

    // The queue that holds the page, its copy in `page`; -1 when none does.
    int Locate(uint32_t id, Page& page)
    {
        int queue = -1;
        // The real monitor fills in the caller's page itself. The double returns a pointer to its
        // own page, which is copied so that later moves do not change what the test holds.
        if constexpr (kReal) {
            if (!M().FindPage(id, page, &queue))
                return -1;
        } else if (const Page* found = fake->PageOf(id, &queue)) {
            page = *found;
        }
        return queue;
    }

    // The double's record of the calls so far; the real monitor keeps none.
    void ExpectCalls(const std::vector<std::string>& calls)
    {
        // Comparing whole lists also catches calls that were not expected. The lookups of this
        // fixture, QueueIds() and Locate(), do not show up in the lists.
        if constexpr (!kReal) {
            EXPECT_EQ(fake->TakeCalls(), calls);
        }
    }

    QueueIdentRecord Ident(int index)
    {
        QueueIdentRecord record;
        std::memset(static_cast<void*>(&record), 0xAA, sizeof record);  // every byte the reply leaves alone shows
        record.index = index;
        // The record travels as an address in the last argument and the answer is written into it.
        // The result is 1 even for a queue that does not exist; the record's kind and text tell
        // the caller.
        EXPECT_EQ(M().HandleCommand(WM_SHELL_REQUEST, REQ_QUEUE_IDENT, reinterpret_cast<intptr_t>(&record)), 1u);
        return record;
    }

    jobserver::JobRecorder recorder;
    std::unique_ptr<FakeOutputMonitor> fake;
    // Not owned: it points at the monitor from Make() or at the one in `fake`.
    COutputDlg* subject = nullptr;
};

using Monitors = ::testing::Types<COutputDlg, FakeOutputMonitor>;

// Gives the two instances readable names in the test output, where gtest would otherwise number
// them.
class MonitorNames {
public:
    template <class T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, COutputDlg> ? "Real" : "Double";
    }
};

TYPED_TEST_SUITE(MonitorContractTest, Monitors, MonitorNames);

// Uses the same 0xAA fill as Ident(), so that the two records can be compared whole. A name such
// as "&Held" then accounts for six bytes with its terminator, and the bytes after it must still be
// 0xAA.
QueueIdentRecord Expected(int index, int identity, int kind, const char* name, const char* text)
{
    QueueIdentRecord record;
    std::memset(static_cast<void*>(&record), 0xAA, sizeof record);
    record.index = index;
    record.identity = identity;
    record.kind = kind;
    std::memcpy(record.name, name, std::strlen(name) + 1);
    record.status = 0;
    std::memcpy(record.text, text, std::strlen(text) + 1);
    return record;
}

// A flag record as the reply leaves it: every byte past the text's terminator untouched.
FlagRecord Flag(int32_t value, uint32_t status, const char* text)
{
    FlagRecord record;
    std::memset(static_cast<void*>(&record), 0xAA, sizeof record);
    record.value = value;
    record.status = status;
    // Copies the terminator as well; the bytes after it keep the fill.
    std::memcpy(record.text, text, std::strlen(text) + 1);
    return record;
}

TYPED_TEST(MonitorContractTest, QueueIdentityAndSwitchRepliesByteForByte)
{
    // The kind does not follow the index: Completed is queue 1 but kind 4, Held is queue 3 but
    // kind 2. Past the last queue the identity stays at 5, so index 6 answers 5 and not 6.
    const QueueIdentRecord expected[] = {
        Expected(0, 0, 1, "&Active", ""),   Expected(1, 1, 4, "&Completed", ""), Expected(2, 2, 3, "Imaging", ""),
        Expected(3, 3, 2, "&Held", ""),     Expected(4, 4, 5, "&Save", ""),
        Expected(5, 5, 0, "", "Queue does not exist"), Expected(6, 5, 0, "", "Queue does not exist"),
    };
    for (const QueueIdentRecord& e : expected) {
        SCOPED_TRACE(e.index);
        QueueIdentRecord got = this->Ident(e.index);
        EXPECT_EQ(std::memcmp(&got, &e, sizeof got), 0);
    }
    // The frame's start-up asks 0, 1, 2, ... until kind 0.
    int asked = 0;
    // Kind 0 ends the count, so it belongs to no real queue. Here the index stops at 5.
    while (this->Ident(asked).kind != 0)
        ++asked;
    EXPECT_EQ(asked, 5);

    // The output switch and the delete mode: each request in turn on one record, which
    // keeps the value a set leaves in it.
    struct Case {
        uint32_t request;
        int32_t value;
        FlagRecord reply;
    };
    // The order matters, as each get shows what the sets before it left. Setting the switch to 7
    // leaves 7 in the record, but the next get answers 1. Delete mode 3 is refused: the record
    // keeps the 3 with the error, and the get after it still answers 2.
    const Case cases[] = {
        {REQ_GET_DISABLE_OUTPUT, 5, Flag(0, 0, "")},
        {REQ_SET_DISABLE_OUTPUT, 7, Flag(7, 0, "")},
        {REQ_GET_DISABLE_OUTPUT, 5, Flag(1, 0, "")},
        {REQ_SET_DISABLE_OUTPUT, 0, Flag(0, 0, "")},
        {REQ_GET_DISABLE_OUTPUT, 5, Flag(0, 0, "")},
        {REQ_GET_DELETE_MODE, 5, Flag(0, 0, "")},
        {REQ_SET_DELETE_MODE, 2, Flag(2, 0, "")},
        {REQ_GET_DELETE_MODE, 5, Flag(2, 0, "")},
        {REQ_SET_DELETE_MODE, 3, Flag(3, DEVICE_INVALID_DELETE_MODE, "Invalid delete mode")},
        {REQ_GET_DELETE_MODE, 5, Flag(2, 0, "")},
        {REQ_SET_DELETE_MODE, -1, Flag(-1, DEVICE_INVALID_DELETE_MODE, "Invalid delete mode")},
    };
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "step " << step++ << ": request " << c.request);
        // The status starts at 0x55, so a reply that succeeds must write the 0 itself.
        FlagRecord flag = Flag(c.value, 0x55, "");
        // Flag() has put a terminator in the first byte. Filling the text again makes sure that an
        // empty text in the reply was written by the monitor.
        std::memset(flag.text, 0xAA, sizeof flag.text);
        EXPECT_EQ(this->M().HandleCommand(WM_SHELL_REQUEST, c.request, reinterpret_cast<intptr_t>(&flag)), 1u);
        EXPECT_EQ(flag.value, c.reply.value);
        EXPECT_EQ(flag.status, c.reply.status);
        // strnlen keeps the message within the field if a reply left out the terminator.
        EXPECT_EQ(std::memcmp(flag.text, c.reply.text, sizeof flag.text), 0)
            << std::string(flag.text, strnlen(flag.text, sizeof flag.text));
    }
}

TYPED_TEST(MonitorContractTest, WhatTheMonitorTakesAndWhatItLeavesToTheEngine)
{
    COutputDlg& monitor = this->M();
    struct Case {
        uint32_t message;
        uintptr_t code;
        uint32_t result;
    };
    // A result of 0 means "not mine" and lets the frame ask the next receiver. The MakeWParam row
    // carries a 1 in the high half of the code, and the notice is taken all the same.
    const Case cases[] = {
        {WM_DEVICE_NOTIFY, NOTIFY_PROGRESS, 1},
        {WM_DEVICE_NOTIFY, NOTIFY_OUTPUT_STATE, 1},
        {WM_DEVICE_NOTIFY, NOTIFY_MONITOR, 1},
        {WM_DEVICE_NOTIFY, NOTIFY_END_PAGE, 0},
        {WM_QUEUE_CHANGED, MakeWParam(QUEUE_CONTENTS_CHANGED, 1), 1},
        {WM_QUEUE_CHANGED, QUEUE_ITEMS_CHANGED, 1},
        {WM_SHELL_REQUEST, REQ_JOB_STATUS, 0},
        {WM_SHELL_REQUEST, REQ_QUEUE_PAGES, 1},
        {WM_SHELL_REQUEST, 999, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(monitor.HandleCommand(c.message, c.code, 0), c.result) << c.message << " " << LowHalf(c.code);
    // The argument tells which part of the configuration changed; the monitor answers 1 for its
    // own and 0 for the other value tried.
    EXPECT_EQ(monitor.OnConfigChanged(CONFIG_CHANGED_OUTPUT_MONITOR), 1);
    EXPECT_EQ(monitor.OnConfigChanged(0x40), 0);

    // The frame's chain: monitor first for what it takes, the engine for the rest.
    PluginOutputCmdHandler engine(nullptr, nullptr, "Plugin");
    // The receivers are tried in order until one returns true. The first refuses everything, which
    // shows that a refusal passes the request on. The job status is refused by the monitor too, as
    // in the table above, and reaches the engine; request 999 is taken by nobody and gives -1.
    const RequestReceiver chain[] = {
        [](uint32_t, uintptr_t, intptr_t) { return false; },
        [&](uint32_t m, uintptr_t w, intptr_t l) { return monitor.HandleCommand(m, w, l) != 0; },
        [&](uint32_t m, uintptr_t w, intptr_t l) { return engine.HandleMessage(m, w, l) != 0; },
    };
    // The text can only come from the engine, because the monitor answers 0 to this request.
    JobStatusRecord status;
    EXPECT_EQ(OfferRequest(WM_SHELL_REQUEST, REQ_JOB_STATUS, reinterpret_cast<intptr_t>(&status), chain), 0);
    EXPECT_STREQ(status.text, "Completed");
    EXPECT_EQ(OfferRequest(WM_SHELL_REQUEST, 999, 0, chain), -1);
}

TYPED_TEST(MonitorContractTest, PagesMoveAlongTheImagingRoad)
{
    COutputDlg& monitor = this->M();
    this->Add(QUEUE_ACTIVE, 11);
    this->Add(QUEUE_ACTIVE, 12);
    this->Add(QUEUE_ACTIVE, 13);
    this->Add(QUEUE_HELD, 14, "Remote job", true);
    this->Add(QUEUE_HELD, 15);
    std::filesystem::remove(this->FileOf(11));  // a page whose file went away is dropped
    this->ExpectCalls({});

    // The page returned is a copy that the caller frees; 12 itself is still in Active afterwards,
    // as the check of the queue shows.
    std::unique_ptr<Page> next(monitor.GetNextActivePage());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetId(), 12u);
    EXPECT_EQ(this->QueueIds(QUEUE_ACTIVE), (std::vector<uint32_t>{12, 13}));
    // This call does the move into Imaging, which the one above does not.
    EXPECT_EQ(monitor.StartImagingPage(12), 1);
    EXPECT_EQ(monitor.StartImagingPage(13), 0);  // Imaging holds one page
    std::unique_ptr<Page> imaging(monitor.CloneImagingPage());
    ASSERT_TRUE(imaging);
    EXPECT_EQ(imaging->GetId(), 12u);
    EXPECT_EQ(imaging->GetStatus(), PAGE_STATUS_IMAGING);
    EXPECT_EQ(this->QueueIds(QUEUE_IMAGING), std::vector<uint32_t>{12});

    // A page without a remote job is the frame's to decide on; it stays where it is.
    EXPECT_EQ(monitor.FinishPage(12), FINISH_PAGE_SHELL_DECIDES);
    // An id found in no queue gets the same answer as a page without a job.
    EXPECT_EQ(monitor.FinishPage(99), FINISH_PAGE_SHELL_DECIDES);
    EXPECT_EQ(this->QueueIds(QUEUE_IMAGING), std::vector<uint32_t>{12});
    // The count goes to the page in the queue. The clone taken earlier is a snapshot and does not
    // follow, so a new one is taken to see the 1.
    monitor.CountImagingCopy();
    imaging.reset(monitor.CloneImagingPage());
    ASSERT_TRUE(imaging);
    EXPECT_EQ(imaging->GetImage().GetCtCopies(), 1);

    // Returned to a queue the Imaging page leaves; only the Completed queue marks a failed
    // page with the error and its note.
    EXPECT_EQ(monitor.ReturnImagingPage(QUEUE_IMAGING, 1, "x"), 0);
    EXPECT_EQ(monitor.ReturnImagingPage(QUEUE_COUNT, 1, "x"), 0);
    EXPECT_EQ(monitor.ReturnImagingPage(QUEUE_ACTIVE, 1, "Cancelled"), 1);
    EXPECT_EQ(this->QueueIds(QUEUE_ACTIVE), (std::vector<uint32_t>{12, 13}));  // on top of Active
    EXPECT_TRUE(this->QueueIds(QUEUE_IMAGING).empty());
    EXPECT_EQ(monitor.ReturnImagingPage(QUEUE_ACTIVE, 0, ""), 0);  // nothing to return
    struct Return {
        int queue;
        int failed;
        int status;
        const char* statusText;
    };
    // Page 13 goes through all three rows, starting from Active, then Completed, then Held, so a
    // page can be started from each of these queues. The middle row drops the "Film jam" note
    // although the page failed, and the last one shows that a successful return leaves no trace of
    // the earlier error.
    const Return returns[] = {
        {QUEUE_COMPLETED, 1, PAGE_STATUS_ERROR, "Film jam"},
        {QUEUE_HELD, 1, PAGE_STATUS_HELD, "Held Queue"},
        {QUEUE_COMPLETED, 0, PAGE_STATUS_COMPLETED, "Completed Queue"},
    };
    for (const Return& r : returns) {
        SCOPED_TRACE(::testing::Message() << "returned to " << r.queue << (r.failed ? ", failed" : ""));
        // An assertion that stops the test, because without a page in Imaging the return below has
        // nothing to work on.
        ASSERT_EQ(monitor.StartImagingPage(13), 1);
        EXPECT_EQ(monitor.ReturnImagingPage(r.queue, r.failed, "Film jam"), 1);
        Page page;
        EXPECT_EQ(this->Locate(13, page), r.queue);
        EXPECT_EQ(page.GetStatus(), r.status);
        EXPECT_EQ(page.GetStatusText(), r.statusText);
        // Added at the end, unlike the return to Active above, which put page 12 on top.
        EXPECT_EQ(this->QueueIds(r.queue).back(), 13u);
    }
    // The path is taken while the page still exists, since the real monitor finds it through the
    // page.
    const std::filesystem::path file13 = this->FileOf(13);
    EXPECT_EQ(monitor.RemovePage(13), 1);
    EXPECT_FALSE(std::filesystem::exists(file13));
    // An unknown page has an empty name; the test uses this as the sign that the page is gone.
    EXPECT_EQ(monitor.GetPageName(13), "");
    EXPECT_EQ(monitor.RemovePage(13), 1);  // gone already

    // A page whose file went away is not started: it leaves its queue.
    std::filesystem::remove(this->FileOf(15));
    // Imaging is empty at this point, so the refusal comes from the missing file and not from a
    // page already there.
    EXPECT_EQ(monitor.StartImagingPage(15), 0);
    EXPECT_TRUE(this->QueueIds(QUEUE_IMAGING).empty());
    EXPECT_EQ(this->QueueIds(QUEUE_HELD), std::vector<uint32_t>{14});

    // A remote job's decision: 2 deletes the page with its file.
    const std::filesystem::path file14 = this->FileOf(14);
    EXPECT_EQ(monitor.StartImagingPage(14), 1);
    // Here the finish itself takes the page out of Imaging, so no return follows as it would for
    // page 12.
    EXPECT_EQ(monitor.FinishPage(14), FINISH_PAGE_DELETED);
    EXPECT_FALSE(std::filesystem::exists(file14));
    EXPECT_EQ(monitor.GetPageName(14), "");
    EXPECT_EQ(monitor.IsRemoteMode(), 0);

    // Refused calls are recorded like the others, in the order they were made. Queues appear as
    // numbers: 0 is Active, 1 Completed, 2 Imaging, 3 Held, and 5 is the count of queues.
    this->ExpectCalls({
        "GetNextActivePage()",
        "StartImagingPage(12)",
        "StartImagingPage(13)",
        "CloneImagingPage()",
        "FinishPage(12)",
        "FinishPage(99)",
        "CountImagingCopy()",
        "CloneImagingPage()",
        "ReturnImagingPage(2, 1, x)",
        "ReturnImagingPage(5, 1, x)",
        "ReturnImagingPage(0, 1, Cancelled)",
        "ReturnImagingPage(0, 0, )",
        "StartImagingPage(13)",
        "ReturnImagingPage(1, 1, Film jam)",
        "StartImagingPage(13)",
        "ReturnImagingPage(3, 1, Film jam)",
        "StartImagingPage(13)",
        "ReturnImagingPage(1, 0, Film jam)",
        "RemovePage(13)",
        "GetPageName(13)",
        "RemovePage(13)",
        "StartImagingPage(15)",
        "StartImagingPage(14)",
        "FinishPage(14)",
        "GetPageName(14)",
        "IsRemoteMode()",
    });
}

// Pages of one job (job number 0 in their files); the frame asks whether a page starts
// another job than the one given, and whether it ends its job.
TYPED_TEST(MonitorContractTest, NewJobsAndLastPagesByThePlaceInTheJob)
{
    COutputDlg& monitor = this->M();
    struct JobPage {
        uint32_t id;
        int place;  // 0 only, 1 first, 2 middle, 3 last, -1 unknown
        int pages;  // the job's number of pages; 0 unknown
    };
    // The pages wait in Held so that Active stays empty for the first round of last-page questions
    // below.
    for (const JobPage& p : {JobPage{61, 0, 1}, JobPage{62, 1, 3}, JobPage{63, 2, 3}, JobPage{64, 3, 3},
                             JobPage{65, -1, 0}, JobPage{66, -1, 1}})
        this->AddJobPage(QUEUE_HELD, p.id, "J1", p.place, p.pages);

    Page page;
    ASSERT_EQ(this->Locate(61, page), QUEUE_HELD);
    // Read from a page instead of written out, so the test does not depend on how a job id is
    // built.
    const std::string same = page.GetJobID();
    const std::string other = same + " 2";
    struct NewJob {
        uint32_t id;
        uint32_t jobNumber;
        const std::string& jobId;
        int result;
    };
    // The files carry job number 0. For page 65, whose place is unknown, number 5 differs and
    // makes a new job even with the same id, while number 0 leaves the choice to the id. For page
    // 63, a middle page, number 5 is ignored and the equal id gives 0. Page 62 is a first page and
    // starts a job even though both number and id are equal.
    const NewJob newJobs[] = {
        {99, 0, same, 0},                                     // unknown page
        {61, 0, same, 1}, {62, 0, same, 1},                   // the first or only page starts a job
        {65, 0, same, 0}, {65, 5, same, 1}, {65, 0, other, 1},  // unknown place: the number, then the id
        {63, 5, same, 0}, {63, 0, other, 1}, {64, 0, same, 0},  // middle and last: the id alone
    };
    for (const NewJob& c : newJobs)
        EXPECT_EQ(monitor.IsNewJob(c.id, c.jobNumber, c.jobId), c.result)
            << c.id << " " << c.jobNumber << " \"" << c.jobId << "\"";

    // Outside RIP mode a page ends its job: with no Active page, and with the next Active
    // page of the same job alike.
    const uint32_t all[] = {99, 61, 62, 63, 64, 65, 66};
    for (uint32_t id : all)
        EXPECT_EQ(monitor.IsLastPageOfJob(id), 1) << id << ", Active empty";
    // A middle page of the same job now comes next in Active, the situation in which a look at the
    // next page could have changed the answer.
    this->AddJobPage(QUEUE_ACTIVE, 67, "J1", 2, 3);
    for (uint32_t id : all)
        EXPECT_EQ(monitor.IsLastPageOfJob(id), 1) << id << ", the same job next";
}

TYPED_TEST(MonitorContractTest, QueueItemsCountPagesAndBytes)
{
    this->Add(QUEUE_ACTIVE, 41);
    this->Add(QUEUE_ACTIVE, 42);
    // Measured on the files themselves after both pages are queued, at the place where each
    // monitor keeps them.
    const uint32_t bytes =
        static_cast<uint32_t>(std::filesystem::file_size(this->FileOf(41)) + std::filesystem::file_size(this->FileOf(42)));
    struct Case {
        int32_t queue;
        int32_t items;
        uint32_t bytes;
    };
    // The queues 7 and -1 do not exist, yet they are answered like an empty one: the request is
    // taken and both numbers are 0.
    const Case cases[] = {{QUEUE_ACTIVE, 2, bytes}, {QUEUE_HELD, 0, 0}, {7, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queue);
        QueueItemsRecord record;
        record.queueId = c.queue;
        // Values that no row expects, so a zero in the reply must have been written by the
        // monitor.
        record.items = -5;
        record.bytesUsed = 12345;
        EXPECT_EQ(this->M().HandleCommand(WM_SHELL_REQUEST, REQ_GET_QUEUE_ITEMS, reinterpret_cast<intptr_t>(&record)),
                  1u);
        EXPECT_EQ(record.items, c.items);
        EXPECT_EQ(record.bytesUsed, c.bytes);
    }
}

TYPED_TEST(MonitorContractTest, JobDetailsReplyByteForByte)
{
    COutputDlg& monitor = this->M();
    this->Add(QUEUE_HELD, 21, "Brochure");
    const std::filesystem::path file = this->FileOf(21);
    char reply[1024];
    // Holds the size of the buffer on the way in and the length of the text on the way out, so it
    // has to be set again before every call.
    uint32_t length = sizeof reply;
    ASSERT_EQ(monitor.GetJobDetails(reply, length, 21), 1) << std::string(reply, length);
    const std::string text(reply, length);
    std::string expected = JOB_DETAILS_21;
    // Replaces the six characters of the mark with the bare file name; the reply does not contain
    // the folder.
    expected.replace(expected.find("%FILE%"), 6, file.filename().string());
    expected.replace(expected.find("%SIZE%"), 6, std::to_string(std::filesystem::file_size(file)));
    EXPECT_EQ(text, expected) << text;
    // The text ends with a terminator that the length does not count.
    EXPECT_EQ(std::strlen(reply), length);

    length = sizeof reply;
    EXPECT_EQ(monitor.GetJobDetails(reply, length, 0), 0);
    EXPECT_EQ(std::string(reply, length), "/error (GetJobDetails; ErrInfo: invalid page id; )");
    length = sizeof reply;
    // An id that was never added gets the same error as id 0.
    EXPECT_EQ(monitor.GetJobDetails(reply, length, 22), 0);
    EXPECT_EQ(std::string(reply, length), "/error (GetJobDetails; ErrInfo: invalid page id; )");

    // A text as long as the buffer does not fit: its terminator needs a byte.
    length = static_cast<uint32_t>(text.size());
    EXPECT_EQ(monitor.GetJobDetails(reply, length, 21), 0);
    EXPECT_EQ(std::string(reply, length), "/error (GetJobDetails; ErrInfo: overflown response buffer; )");
    // The error text is cut to the buffer as well: 20 bytes hold 19 characters and the terminator.
    length = 20;
    EXPECT_EQ(monitor.GetJobDetails(reply, length, 21), 0);
    EXPECT_EQ(std::string(reply, length), "/error (GetJobDetai");
}

TYPED_TEST(MonitorContractTest, PageIdRepliesByteForByte)
{
    for (uint32_t id : {31, 32, 33, 34, 35})
        this->Add(QUEUE_ACTIVE, id);
    char reply[256];
    struct Case {
        const char* key;
        int queue;
        int start;
        uint32_t capacity;
        int result;
        const char* text;
    };
    // The full list is 27 characters long, so a buffer of 25 gets the partial form, which still
    // counts as success with result 1. An empty queue and the unknown queue 7 both give "/ok [ ]",
    // without the key. In 12 bytes not even the error fits, and 11 characters of it are left
    // beside the terminator.
    const Case cases[] = {
        {"Active", QUEUE_ACTIVE, 0, 256, 1, PAGE_IDS_ALL},
        {"Active", QUEUE_ACTIVE, 3, 256, 1, PAGE_IDS_FROM_3},
        {"Active", QUEUE_ACTIVE, 9, 256, 1, PAGE_IDS_ALL},  // a start past the end counts from 0
        {"Active", QUEUE_ACTIVE, 0, 25, 1, PAGE_IDS_PARTIAL},
        {"Held", QUEUE_HELD, 0, 256, 1, "/ok [ ]"},
        {"Other", 7, 0, 256, 1, "/ok [ ]"},
        {"Active", QUEUE_ACTIVE, 0, 12, 0, "/error (Get"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.queue << " from " << c.start << " in " << c.capacity);
        // A fresh copy for each case, because the call overwrites the capacity with the length of
        // the text.
        uint32_t length = c.capacity;
        EXPECT_EQ(this->M().GetPageIDs(reply, length, c.key, c.queue, c.start), c.result);
        EXPECT_EQ(std::string(reply, length), c.text);
    }
}

using OutputStandInTest = OutputTest;

TEST_F(OutputStandInTest, ThePluginEngineIsReadyAfterItsReset)
{
    platform::ThreadMessageLoop loop;
    std::vector<intptr_t> states;
    // Keeps the state notices alone, so other notices from the engine do not disturb the
    // comparison below.
    platform::MessageTarget frame(loop, [&](platform::Message& m) {
        if (m.id == WM_DEVICE_NOTIFY && m.wparam == NOTIFY_STATE)
            states.push_back(m.lparam);
        return intptr_t(0);
    });
    std::unique_ptr<CmdHandler> engine = CreatePluginOutputCmdHandler(nullptr, &frame, "Imager 1");
    EXPECT_STREQ(engine->GetRuntimeClassName(), "PluginOutputCmdHandler");
    EXPECT_EQ(engine->Reset(), 1);
    // The loop has not been pumped, so both notices reached the frame during Reset() itself, the
    // reset before the ready.
    EXPECT_EQ(states, (std::vector<intptr_t>{DEVICE_RESET, DEVICE_READY}));
    EXPECT_EQ(engine->GetState(), 0u);
    EXPECT_EQ(engine->IsReady(), 1);
    EXPECT_EQ(engine->GetStatusText(), "Ready");

    // Tests put their own engine behind the same factory.
    auto previous = SetPluginOutputCmdHandlerFactory(
        [](CConfigDBSession*, platform::MessageTarget* owner, const std::string& name) -> std::unique_ptr<CmdHandler> {
            return std::make_unique<ScriptedEngineHandler>(owner, name);
        });
    std::unique_ptr<CmdHandler> scripted = CreatePluginOutputCmdHandler(nullptr, &frame, "Imager 1");
    EXPECT_NE(dynamic_cast<ScriptedEngineHandler*>(scripted.get()), nullptr);
    // The replacement lasts until the next set, so without this line engines created later would
    // still be scripted ones. The check above is an EXPECT, which lets the test get here even when
    // it fails.
    SetPluginOutputCmdHandlerFactory(std::move(previous));
    // Creates one more engine to see that the earlier factory is back in use.
    EXPECT_EQ(dynamic_cast<ScriptedEngineHandler*>(CreatePluginOutputCmdHandler(nullptr, &frame, "x").get()), nullptr);
}

TEST_F(OutputStandInTest, TheScriptedEnginePostsItsPageFromItsOwnThread)
{
    platform::ThreadMessageLoop loop;
    struct Seen {
        uintptr_t code;
        intptr_t lparam;
        ProgressRecord progress;
    };
    std::vector<Seen> seen;
    // Copies the progress record while the message is at hand. Notices without such a record give
    // a null pointer and are kept with an empty one.
    platform::MessageTarget frame(loop, [&](platform::Message& m) {
        ProgressRecord* p = m.record_as<ProgressRecord>();
        seen.push_back({m.wparam, m.lparam, p ? *p : ProgressRecord{}});
        return intptr_t(0);
    });
    ScriptedEngineHandler engine(&frame);
    // The notices are sent in this order. The code and text after them are the outcome of the
    // page, which is reported only when the job status is asked for.
    engine.ScriptPage({{{NOTIFY_PROGRESS, {10, 100, 0}, {}},
                        {NOTIFY_TEXT_QUEUED, {}, "film low"},
                        {NOTIFY_PROGRESS, {100, 100, 0}, {}},
                        {NOTIFY_END_PAGE, {}, {}}},
                       DEVICE_ABORTED,
                       "film jam"});

    JobStartRecord job{"Brochure", 4, "", "imager", "setup"};
    EXPECT_EQ(engine.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_START_JOB, reinterpret_cast<intptr_t>(&job)), 1);
    OutputPageRecord page;
    CopyRecordText(page.path, "/pages/p 1.tif");
    EXPECT_EQ(engine.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_OUTPUT_PAGE, reinterpret_cast<intptr_t>(&page)), 1);
    // Says that the page was accepted, not that it succeeded: this script ends in DEVICE_ABORTED.
    EXPECT_EQ(page.status, 0u);
    // The notices come from the engine's thread and wait in the loop. Waiting first makes sure
    // that all four are posted, and the pump then delivers them on this thread; checking `seen`
    // any earlier could find it short.
    ASSERT_TRUE(engine.WaitIdle());
    loop.pump();

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].code, NOTIFY_PROGRESS);
    EXPECT_EQ(seen[0].progress.done, 10);
    EXPECT_EQ(seen[1].code, NOTIFY_TEXT_QUEUED);
    EXPECT_EQ(seen[2].progress.done, 100);
    EXPECT_EQ(seen[3].code, NOTIFY_END_PAGE);
    // The last argument of each notice is the id of its sender, by which a frame can tell engines
    // apart.
    for (const Seen& s : seen)
        EXPECT_EQ(static_cast<HandlerId>(s.lparam), engine.GetId());

    // The notice only says that a text is waiting; the text itself has to be fetched with this
    // call.
    NextMessageRecord message;
    engine.GetNextMessage(&message);
    EXPECT_STREQ(message.text, "film low");
    // The frame's answer to the end of the page, with 1 in the high half of the code. It is
    // recorded below as "EndPage(1)".
    EXPECT_EQ(engine.HandleMessage(WM_DEVICE_NOTIFY, MakeWParam(NOTIFY_END_PAGE, 1), 0), 1);
    JobStatusRecord status;
    engine.HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_JOB_STATUS, reinterpret_cast<intptr_t>(&status));
    EXPECT_EQ(status.code, DEVICE_ABORTED);
    EXPECT_STREQ(status.text, "film jam");
    // Only the job, the page and its end are recorded; fetching the text and asking for the status
    // are not.
    EXPECT_EQ(engine.TakeCalls(),
              (std::vector<std::string>{"SetJob(Brochure, 4)", "OutputPage(/pages/p 1.tif)", "EndPage(1)"}));
}

TEST_F(OutputStandInTest, ScriptedDialogsAnswerAndKeepWhatTheCallerPreset)
{
    {
        // Has to run before the scripted dialogs exist, as from then on they answer every
        // DoModal() in this test. It is therefore not part of their count of unscripted dialogs
        // either.
        CImageFile unscripted;
        EXPECT_EQ(unscripted.DoModal(), IDCANCEL);  // no dialog runs without a runner
    }
    ScriptedOutputDialogs dialogs;
    // An answer is chosen by the dialog type its function takes, and the function works on the
    // caller's own dialog.
    dialogs.Answer(IDOK, [](CPrintFile& d) {
        d.m_files = {"/in/a.ps", "/in/b c.ps"};
        // Picks from the list the caller filled in, so `m_setups` must hold at least two entries
        // before DoModal(); here the second is "Plate".
        d.m_strSetup = d.m_setups.at(1);
    });
    dialogs.Answer(IDOK, [](CInputMonitorFolderDlg& d) {
        d.m_strFolder = "/hot/in";
        d.SetFromRotationItem(5);
    });

    CPrintFile print;
    print.m_setups = {"Proof", "Plate"};
    EXPECT_EQ(print.DoModal(), IDOK);
    EXPECT_EQ(print.m_strSetup, "Plate");
    EXPECT_EQ(print.m_files.size(), 2u);
    ASSERT_EQ(dialogs.printFilesSeen.size(), 1u);
    // The dialog is recorded as it was before the answer was applied: the caller's dialog has two
    // files by now, the record none.
    EXPECT_TRUE(dialogs.printFilesSeen[0].m_files.empty());

    CInputMonitorFolderDlg folder;
    folder.m_strDevice = "imager";
    EXPECT_EQ(folder.DoModal(), IDOK);
    EXPECT_EQ(folder.m_strFolder, "/hot/in");
    // One list item stands for two fields: item 5 becomes rotation 3 with fit on, and
    // GetRotationItem() puts them together again.
    EXPECT_EQ(folder.m_nRotation, 3);
    EXPECT_EQ(folder.m_bFit, 1);
    EXPECT_EQ(folder.GetRotationItem(), 5);
    EXPECT_EQ(dialogs.inputFoldersSeen.at(0).m_strDevice, "imager");

    CImageFile image;
    EXPECT_EQ(image.DoModal(), IDCANCEL);
    // No answer was given for an image file dialog, so it is cancelled and counted.
    EXPECT_EQ(dialogs.unscripted, 1);

    // Each of the six items must survive the way into the two fields and back, so no two items may
    // share the same pair of values.
    for (int item = 0; item < 6; ++item) {
        CInputMonitorFolderDlg d;
        d.SetFromRotationItem(item);
        EXPECT_EQ(d.GetRotationItem(), item);
    }
}

}  // namespace
}  // namespace vq::shell::test
