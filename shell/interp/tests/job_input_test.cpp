/*
 * Sends jobs through the interpreter host and its input filters and compares the text the fake
 * interpreter received with the text expected. A job runs in a fixed order: BeginJob,
 * StartJobInit, filter commands through Call, then data from WriteJobData or a file from
 * SubmitFile, an empty write as the end of the data, and usually EndJob. LastJob gives the
 * received text, while Listener collects the host's events and client output and Status the calls
 * on the status link. The tests without the fixture check the static helpers that tell file and
 * stream types and word the elapsed time.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "shell/interp/cpsi_font_filter.h"
#include "shell/interp/cpsi_ps_filter.h"
#include "shell/interp/pdf_library.h"
#include "shell/interp/psi_host.h"
#include "shell/interp/tests/fake_cpsi_fixture.h"

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;
using Log = std::vector<std::string>;

// The expected text of a finished job has this at its very end, after whatever the filters added.
// An aborted job is closed without it.
const std::string kEpilogue = CPSIRawFilter::kEpilogue;
// Comes first in each job the interpreter receives, before the page setup and the data, so every
// expected text starts with it.
const std::string kReset = "<< /QZXFileMode 0 >> setpagedevice\n";

// Writes down what the host reports, as one text per event, so that a test can compare whole
// sequences. Client output is kept apart from the events, except that its end marker goes into the
// event log.
class Listener : public CPSIExtHandler {
public:
    void OnJobParameter(const char* category, const PSValue* value) override
    {
        Note(std::string("param ") + category + " " + value->key + "=" + value->value.string);
    }
    void OnJobStarting(const char* name) override { Note(std::string("starting ") + name); }
    void OnEndOfData() override { Note("end of data"); }
    void OnAbort() override { Note("abort"); }
    void OnLogMessage(const char* text, uint32_t n) override { Note("log " + std::string(text, n)); }
    void OnOutput(const char* text, uint32_t n) override
    {
        // A null text marks the end of the output. Note takes the mutex itself, so this branch
        // must not hold it already: std::mutex cannot be locked twice by one thread.
        if (!text) {
            Note("end marker");
        } else {
            std::lock_guard lock(m);
            output.emplace_back(text, n);
        }
    }
    // Hands over the events and leaves the log empty, so each check sees only what happened since
    // the previous call.
    Log Take()
    {
        std::lock_guard lock(m);
        return std::exchange(log, {});
    }
    // What a client of the input reads.
    Log TakeOutput()
    {
        std::lock_guard lock(m);
        return std::exchange(output, {});
    }

private:
    void Note(std::string what)
    {
        std::lock_guard lock(m);
        log.push_back(std::move(what));
    }
    std::mutex m;
    Log log, output;
};

// Records when the input begins and ends and the trapping choice; the other two calls are ignored.
// The list has no lock, so the tests read it only after SetRipStatusThread(nullptr) has taken the
// link away.
class Status : public CRipStatusLink {
public:
    void SetInterpreterActive() override {}
    void SetWorkingDirectory(const char*) override {}
    void InputBegin(const char* job, const char* setup, bool known) override
    {
        events.push_back(std::string("begin ") + job + "|" + setup + "|" + (known ? "1" : "0"));
    }
    void InputEnd() override { events.push_back("end"); }
    void SetJobTrapping(bool interpreted) override { events.push_back(interpreted ? "trapping 1" : "trapping 0"); }
    Log events;
};

class JobInputTest : public FakeCPSIFixture {
protected:
    void SetUp() override
    {
        FakeCPSIFixture::SetUp();
        // The process id keeps test processes running side by side out of each other's folder.
        // Leftovers of an earlier process with the same id are removed first.
        root = fs::path(::testing::TempDir()) / ("job_input_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        setenv("VQ_DATA_ROOT", root.c_str(), 1);
        host = static_cast<CPSILibraryHost*>(CPSIHost::GetInstance());
        ASSERT_NE(host, nullptr);
        host->SetWorkingDirectory(root);
        host->AddHandler(&listener);
        ASSERT_EQ(host->StartInterpreter({nullptr, 8u << 20}, nullptr, nullptr), 1);
        // Drops whatever was reported while the interpreter started, so the tests see only events
        // of their own jobs.
        listener.Take();
    }

    // Stops the interpreter before the listener is removed, and deletes the folder only after the
    // host has been released. The host is null if SetUp failed before getting it.
    void TearDown() override
    {
        if (host) {
            host->StopInterpreter();
            host->RemoveHandler(&listener);
            CPSIHost::ReleaseInstance();
        }
        unsetenv("VQ_DATA_ROOT");
        fs::remove_all(root);
        FakeCPSIFixture::TearDown();
    }

    std::string Make(const std::string& name, const std::string& contents)
    {
        const fs::path path = root / name;
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete when its path is returned. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    // Sends one command the way PostScript would. The count goes in as the size of the buffer and
    // comes back as the length of the answer. The result is 1 for a command that was carried out
    // and 0 for one that was refused, whose answer then starts with /error.
    int Call(const std::string& text, std::string* answer = nullptr)
    {
        char reply[512];
        uint32_t n = sizeof reply;
        const int result = host->DispatchExtCall(nullptr, text.data(), static_cast<uint32_t>(text.size()), reply, &n);
        if (answer)
            *answer = std::string(reply, n);
        return result;
    }

    // The last job the interpreter received.
    std::string LastJob()
    {
        const Log jobs = fake->Jobs();
        return jobs.empty() ? std::string() : jobs.back();
    }

    fs::path root;
    Listener listener;
    CPSILibraryHost* host = nullptr;
};

TEST_F(JobInputTest, TheChainIsCommentCaptureRawAndTheFilterListRawCommentCapture)
{
    EXPECT_EQ(host->GetCommentFilter()->GetNext(), host->GetCaptureFilter());
    EXPECT_EQ(host->GetCaptureFilter()->GetNext(), host->GetRawFilter());
    std::string reply;
    EXPECT_EQ(Call("/filterrawinfo null", &reply), 1);
    EXPECT_TRUE(reply.starts_with("/ok ("));
    EXPECT_EQ(Call("/filtercomment true", &reply), 1);
    EXPECT_TRUE(host->GetCommentFilter()->IsEnabled());
    // The two spellings set different modes, 0 and then 2, so each check proves that its own
    // command took effect.
    EXPECT_EQ(Call("/filterCAPTURE << /Mode 0 >>", &reply), 1);
    EXPECT_EQ(host->GetCaptureFilter()->GetMode(), 0);
    // The filters' prefix in any case, as the filters match their own names.
    EXPECT_EQ(Call("/FilterCapture << /Mode 2 >>", &reply), 1);
    EXPECT_EQ(host->GetCaptureFilter()->GetMode(), 2);
    EXPECT_EQ(Call("/FILTERRAWINFO null", &reply), 0);  // the raw filter's commands are exact
    EXPECT_EQ(reply, "/error (unknown external)");
}

TEST_F(JobInputTest, AStreamInAnyBlockSizeReachesTheInterpreterWithOnlyItsCommentsConverted)
{
    // Mixes both kinds of line end and gives the title a continuation line, which must be joined
    // to it. Creator and the Page comments are not among the names asked for and have to pass
    // unchanged.
    std::string job = "%!PS-Adobe-3.0\r\n%%Title: (Big) report\r\n%%+ second line\r\n%%Creator: me\n";
    for (int i = 0; i < 400; ++i)
        job += "newpath " + std::to_string(i) + " 0 moveto (text\\)) show\n%%Page: " + std::to_string(i) + "\n";
    // A title without a line end, as the last bytes of the job. It is expected to come out as it
    // went in.
    job += "%%Title: last";
    std::string converted = job;
    const std::string from = "%%Title: (Big) report\r\n%%+ second line\r\n";
    // The title and its continuation become one string: the parentheses are escaped, the "%%+" is
    // dropped, the inner line end stays, and the operator follows with the line end of the
    // original.
    converted.replace(converted.find(from), from.size(), "(%%Title: \\(Big\\) report\r\n second line) qzxcomment\r\n");

    // One byte at a time splits every comment and line end across writes, 7 bytes splits them at
    // shifting places, and 65536 is more than the whole job, so it arrives in one write. The
    // result must be the same each time.
    for (size_t block : {size_t{1}, size_t{7}, size_t{65536}}) {
        host->BeginJob(1);
        ASSERT_EQ(host->StartJobInit("", "stream"), 1);
        ASSERT_EQ(Call("/filtercomment << /Enable true /Names [(%%Title:)] >>"), 1);
        for (size_t at = 0; at < job.size(); at += block)
            ASSERT_EQ(host->WriteJobData(job.data() + at, static_cast<uint32_t>(std::min(block, job.size() - at))), 1);
        ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
        host->EndJob();
        EXPECT_EQ(LastJob(), kReset + converted + kEpilogue) << block;
        const Log events = listener.Take();
        EXPECT_EQ(events.front(), "starting stream");
        EXPECT_EQ(std::count(events.begin(), events.end(), "end of data"), 1);
        EXPECT_EQ(events.back(), "end marker");
        // The filter chain is taken down when the job ends; a head left behind would carry over
        // into the next round.
        EXPECT_EQ(host->GetChainHead(), nullptr);
    }
}

TEST_F(JobInputTest, ASetupNameBringsThePageSetupAndTheEndMessage)
{
    Status status;
    SetRipStatusThread(&status);
    // The interpreter is started again once the link is set, so that it runs with the link in
    // place from its start.
    host->StopInterpreter();
    ASSERT_EQ(host->StartInterpreter({nullptr, 8u << 20}, nullptr, nullptr), 1);
    host->BeginJob(2);
    ASSERT_EQ(host->StartJobInit("Film (A) \\ 1", "job"), 1);
    ASSERT_EQ(host->WriteJobData("%!PS\n", 5), 1);
    ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
    host->EndJob();
    SetRipStatusThread(nullptr);
    const std::string setup = CPSILibraryHost::PageSetupText("Film (A) \\ 1");
    EXPECT_NE(setup.find("begin (Film \\(A\\) \\\\ 1) qzxLoadDeviceSetup end"), std::string::npos);
    EXPECT_NE(setup.find("(%%[ Warning: Failed to load page setup ]%%\n) lprint"), std::string::npos);
    EXPECT_EQ(LastJob(), kReset + setup + "%!PS\n" + kEpilogue);
    const Log events = listener.Take();
    EXPECT_NE(std::find(events.begin(), events.end(), "log Job (job) ended.  Elapsed time:  0 Second\n"),
              events.end());
    // The status link gets the setup name as the caller gave it, without the escapes used in the
    // PostScript text.
    EXPECT_EQ(status.events, (Log{"begin job|Film (A) \\ 1|0", "end"}));
}

TEST_F(JobInputTest, ASetupNameTooLongIsRefusedNotCut)
{
    // 200 parentheses, 400 characters once escaped, give no setup text at all, while 100 plain
    // characters do. A cut string could end in the middle of an escape.
    EXPECT_TRUE(CPSILibraryHost::PageSetupText(std::string(200, ')')).empty());
    EXPECT_FALSE(CPSILibraryHost::PageSetupText(std::string(100, 'x')).empty());
    host->BeginJob(3);
    // The job still starts with a name that is too long. It runs without a page setup, and the
    // only trace is the line in the log.
    ASSERT_EQ(host->StartJobInit(std::string(300, 's').c_str(), "job"), 1);
    ASSERT_EQ(host->WriteJobData("1\n", 2), 1);
    ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
    EXPECT_EQ(LastJob(), kReset + "1\n" + kEpilogue);
    const Log events = listener.Take();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const std::string& e) { return e.starts_with("log Page setup name too long"); }));
}

TEST_F(JobInputTest, ASubmittedPostScriptFileIsNamedAndStreamed)
{
    // The body is one line of 70000 characters, which has to arrive complete and in order.
    const std::string data = "%!PS\n" + std::string(70000, 'x') + "\n";
    const std::string path = Make("My (Job).ps", data);
    host->BeginJob(4);
    ASSERT_EQ(host->StartJobInit("", "submitted"), 1);
    // Asks the PostScript filter to mark the end of the document, so kDocEnd is expected after the
    // file's data and before the epilogue.
    ASSERT_EQ(Call("/filterinitparams << /filterps << /emitDocEnd true >> >>"), 1);
    EXPECT_EQ(host->SubmitFile(path.c_str()), 1);
    std::string reply;
    Call("/getsourcefiletype null", &reply);
    EXPECT_EQ(reply, "/ok (PostScript)");
    // SubmitFile sends the contents but does not end the job's data; the empty write still has to
    // follow.
    ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
    host->EndJob();
    EXPECT_EQ(LastJob(), kReset + data + std::string(CPSIPostScriptFilter::kDocEnd) + kEpilogue);
    const Log events = listener.Take();
    EXPECT_EQ(events[0], "starting submitted");
    // The job takes its name from the file, without folder and extension, and the parentheses stay
    // unescaped. The event comes after the one for the job's start.
    EXPECT_EQ(events[1], "param user JobName=My (Job)");
    EXPECT_EQ(host->GetJobName(), "My (Job)");
    // Parameters given by /filterinitparams last for one job and are gone once it has ended.
    EXPECT_EQ(host->GetFilterParams(), nullptr);
}

TEST_F(JobInputTest, FilesWithoutTheirFilterAreRefusedAndTheLogAndTheClientSayWhy)
{
    using namespace std::chrono_literals;
    const std::string fifo = (root / "pipe.ps").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(root / "folder.ps");
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {Make("empty.ps", ""), "Empty file"},
        {(root / "missing.ps").string(), "Unrecognized file type"},
        // Nobody writes into the FIFO: it is refused, not waited on.
        {fifo, "Not a regular file"},
        {(root / "folder.ps").string(), "Not a regular file"},
    };
    for (const auto& c : cases) {
        host->BeginJob(5);
        ASSERT_EQ(host->StartJobInit("", "refused"), 1);
        // Removes the job's start event and earlier output, so that the refusal is the only thing
        // left to compare.
        listener.Take();
        listener.TakeOutput();
        // Submitted on another thread because opening a FIFO for reading waits until there is a
        // writer. If that happened here, the test could report it after 30 seconds instead of
        // hanging.
        auto submitted = std::async(std::launch::async, [&] { return host->SubmitFile(c.path.c_str()); });
        if (submitted.wait_for(30s) != std::future_status::ready) {
            // A writer lets a waiting read go, so that the test ends to tell it.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << "the submit of " << c.path << " waited";
            submitted.wait();
            ::close(writer);
        }
        EXPECT_EQ(submitted.get(), 0) << c.path;
        // The path stands between quotes that each have a backslash in front, in the log line as
        // well as in the error sent to the client.
        const std::string why = std::string(c.why) + " \\\"" + c.path + "\\\"";
        EXPECT_EQ(listener.Take(), Log{"log " + why + "\n"});
        EXPECT_EQ(listener.TakeOutput(), Log{"%%[ Error: " + why + " ]%%\n"});
        host->WriteJobData(nullptr, 0);
        host->EndJob();
    }
}

// A TIFF file goes to the TIFF filter, which tells its failure; the job the prologue
// opened in the interpreter is ended once, before the image would go out.
TEST_F(JobInputTest, ASubmittedTiffFileRunsThroughTheTiffFilter)
{
    Status status;
    SetRipStatusThread(&status);
    host->StopInterpreter();
    ASSERT_EQ(host->StartInterpreter({nullptr, 8u << 20}, nullptr, nullptr), 1);
    // The length 4 keeps the null byte of the signature, which a plain literal would lose. The
    // next four bytes are the offset of the first directory: "rest" read in little-endian order is
    // 0x74736572, far beyond this 8-byte file, so the filter must fail.
    const std::string tiff = Make("img.tif", std::string("II*\0", 4) + "rest");
    host->BeginJob(5);
    ASSERT_EQ(host->StartJobInit("", "image"), 1);
    listener.Take();
    EXPECT_EQ(host->SubmitFile(tiff.c_str()), 0);
    std::string reply;
    Call("/getsourcefiletype null", &reply);
    // The type is known from the signature and stays TIFF although the filter failed.
    EXPECT_EQ(reply, "/ok (TIFF)");
    const Log events = listener.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().rfind("log CPSITiffFilter: ", 0), 0u) << events.back();
    ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
    host->EndJob();
    SetRipStatusThread(nullptr);
    // Nothing of the image reaches the interpreter: the job holds only the opening line and the
    // epilogue.
    EXPECT_EQ(LastJob(), kReset + kEpilogue);
    ASSERT_FALSE(status.events.empty());
    // The link hears SetJobTrapping(false) before anything else, so ahead of any begin event.
    EXPECT_EQ(status.events.front(), "trapping 0");
}

TEST_F(JobInputTest, PdfJobsSubmittedOrStreamedRunThroughThePdfFilter)
{
    // Opens the fake PDF library itself to reach its control block, which scripts the pages and
    // records the files opened. The module is held for the whole test because the pointer leads
    // into it.
    auto pdfModule = platform::Module::open(fs::path(VQ_FAKE_CPSI_DIR) / kPdfLibraryName);
    ASSERT_TRUE(pdfModule);
    FakePDFControl* pdf = pdfModule->function<FakePDFControl* (*)()>("FakePDF_Control")();
    *pdf = {};
    ASSERT_EQ(QZPDFInitialize(), 0);
    pdf->pages.resize(1);
    pdf->pages[0].blocks = {"pdfpage\n"};
    // What the one scripted page turns into: its size, the scale, the block from the fake library
    // and a showpage.
    const std::string page = "<< /PageSize [ 612 792 ] >> setpagedevice\n1 1 scale\npdfpage\n showpage\n";
    const std::string bytes = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj << >> endobj\n";

    const std::string path = Make("doc.pdf", bytes);
    host->BeginJob(6);
    ASSERT_EQ(host->StartJobInit("", "pdffile"), 1);
    EXPECT_EQ(host->SubmitFile(path.c_str()), 1);
    ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
    host->EndJob();
    EXPECT_EQ(LastJob(), kReset + page + kEpilogue);
    ASSERT_EQ(pdf->openedPaths.size(), 1u);
    // A submitted file is opened where it lies, without a copy in the capture folder.
    EXPECT_EQ(pdf->openedPaths[0], path);

    // A stream is kept in a capture file that the filter opens at the end of the data.
    host->BeginJob(7);
    ASSERT_EQ(host->StartJobInit("", "pdfstream"), 1);
    EXPECT_EQ(host->WriteJobData(bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
    EXPECT_EQ(host->WriteJobData("more", 4), 1);
    EXPECT_EQ(host->WriteJobData(nullptr, 0), 1);
    host->EndJob();
    EXPECT_EQ(LastJob(), kReset + page + kEpilogue);
    ASSERT_EQ(pdf->openedPaths.size(), 2u);
    EXPECT_EQ(fs::path(pdf->openedPaths[1]).parent_path(), root / "rip" / "capture");
    EXPECT_FALSE(fs::exists(pdf->openedPaths[1]));  // the capture file is gone after the job
}

// The type comes from the stream's first bytes, not from its first block: blocks too small to
// tell are kept until enough is in, or the data ends.
TEST_F(JobInputTest, AStreamsTypeComesFromItsFirstBytesInAnyBlockSize)
{
    auto pdfModule = platform::Module::open(fs::path(VQ_FAKE_CPSI_DIR) / kPdfLibraryName);
    ASSERT_TRUE(pdfModule);
    FakePDFControl* pdf = pdfModule->function<FakePDFControl* (*)()>("FakePDF_Control")();
    *pdf = {};
    ASSERT_EQ(QZPDFInitialize(), 0);
    pdf->pages.resize(1);
    pdf->pages[0].blocks = {"pdfpage\n"};
    const std::string page = "<< /PageSize [ 612 792 ] >> setpagedevice\n1 1 scale\npdfpage\n showpage\n";
    std::string bytes = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj << >> endobj\n";
    // Brings the document to 3336 bytes, so it goes on long after its type is known, and the
    // one-byte case makes as many writes.
    for (int i = 0; i < 100; ++i)
        bytes += "% padding of the document's body\n";
    // 12 bytes. The type is still open when the data ends, and the kept bytes must then go to the
    // interpreter as they are.
    const std::string shortJob = "1 2 add pop\n";  // too short to tell

    const struct {
        const char* name;
        std::string data;
        size_t block;
        std::string interpreted;
    } cases[] = {
        {"pdf whole", bytes, bytes.size(), page},
        {"pdf in 16-byte blocks", bytes, 16, page},
        {"pdf in 1-byte blocks", bytes, 1, page},
        {"short stream in 1-byte blocks", shortJob, 1, shortJob},
    };
    size_t opened = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->BeginJob(8);
        ASSERT_EQ(host->StartJobInit("", "stream"), 1);
        for (size_t at = 0; at < c.data.size(); at += c.block)
            ASSERT_EQ(host->WriteJobData(c.data.data() + at, static_cast<uint32_t>(std::min(c.block, c.data.size() - at))),
                      1);
        ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
        host->EndJob();
        EXPECT_EQ(LastJob(), kReset + c.interpreted + kEpilogue);
        // The cases that expect the page text are the PDF ones. Each must open exactly one more
        // file, and its contents must equal the bytes sent, so the kept first bytes are neither
        // lost nor written twice.
        if (c.interpreted == page) {
            ASSERT_EQ(pdf->openedPaths.size(), ++opened);
            EXPECT_EQ(pdf->openedContents.back(), bytes);
        }
        EXPECT_EQ(host->GetChainHead(), nullptr);
    }

    // Aborted while its first bytes are kept: nothing of them reaches the interpreter.
    const size_t jobs = fake->Jobs().size();
    host->BeginJob(9);
    ASSERT_EQ(host->StartJobInit("", "stream"), 1);
    // 16 bytes are too few to settle the type, so they are still being kept when the abort comes.
    ASSERT_EQ(host->WriteJobData(bytes.data(), 16), 1);
    host->AbortJob();
    // After an abort a write still answers 1, but its data is dropped: no PDF is opened and no
    // call to the interpreter contains the header.
    EXPECT_EQ(host->WriteJobData(bytes.data() + 16, 16), 1);
    host->WriteJobData(nullptr, 0);
    host->EndJob();
    EXPECT_EQ(pdf->openedPaths.size(), opened);
    for (const std::string& call : fake->Calls())
        EXPECT_EQ(call.find("%PDF-"), std::string::npos) << call;
    const Log calls = fake->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "CPSIInterrupt"), calls.end());
    // The interpreter's job is closed all the same, with its prologue alone.
    EXPECT_EQ(fake->Jobs().size(), jobs + 1);
    EXPECT_EQ(LastJob(), kReset);

    // Kept bytes go before a file the same job submits.
    const std::string file = Make("body.ps", "%!PS\n(file body) show\n");
    host->BeginJob(10);
    ASSERT_EQ(host->StartJobInit("", "mixed"), 1);
    ASSERT_EQ(host->WriteJobData(shortJob.data(), static_cast<uint32_t>(shortJob.size())), 1);
    EXPECT_EQ(host->SubmitFile(file.c_str()), 1);
    ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
    host->EndJob();
    const std::string mixed = LastJob();
    ASSERT_NE(mixed.find("(file body) show"), std::string::npos) << mixed;
    // Position 0 means that the opening line and the kept bytes come first, directly after each
    // other, and the file's text only later.
    EXPECT_EQ(mixed.find(kReset + shortJob), 0u) << mixed;
    EXPECT_EQ(host->GetChainHead(), nullptr);
}

TEST_F(JobInputTest, AFontFileBecomesTheFontJob)
{
    // Three segments, each starting with 0x80 and a type: 1 is text of 5 bytes, 2 is binary of 2
    // bytes, 3 is the end. The lengths are four bytes, lowest first, so the literals hold nulls
    // and need explicit sizes.
    std::string pfb = std::string("\x80\x01\x05\0\0\0", 6) + "%!PS\n" + std::string("\x80\x02\x02\0\0\0\xAB\xCD", 8) +
                      std::string("\x80\x03", 2);
    const std::string path = Make("font.pfb", pfb);
    EXPECT_EQ(CPSILibraryHost::DetectFileType(path.c_str()), 7);
    host->BeginJob(7);
    ASSERT_EQ(host->StartJobInit("", "font"), 1);
    EXPECT_EQ(host->SubmitFile(path.c_str()), 1);
    ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
    // The interpreter does not receive the font's bytes, only a fixed job. The font itself is
    // unpacked into the temporary file read below.
    EXPECT_EQ(LastJob(), kReset + CPSIFontFilter::kFontJob + kEpilogue);
    std::ifstream in(root / "rip" / "tmp" / "tempfont");
    std::string temp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text segment is copied as it is and the two binary bytes become hex digits, AB CD giving
    // "abcd".
    EXPECT_EQ(temp, "%!PS\nabcd\n");
}

TEST_F(JobInputTest, ThePermanentCaptureFilterKeepsTheJobBelowTheCaptureFolder)
{
    host->BeginJob(8);
    ASSERT_EQ(host->StartJobInit("", "captured"), 1);
    // Enabled before the first data, so the captured file holds the job from its first byte.
    ASSERT_EQ(Call("/filtercapture << /Enable true >>"), 1);
    ASSERT_EQ(host->WriteJobData("%!PS\n1 2 add\n", 13), 1);
    ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
    host->EndJob();
    std::ifstream in(root / "rip" / "capture" / "in0.ps");
    std::string captured((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only what the client sent is captured: the opening line and the epilogue that the
    // interpreter gets are not in the file.
    EXPECT_EQ(captured, "%!PS\n1 2 add\n");
    EXPECT_EQ(LastJob(), kReset + "%!PS\n1 2 add\n" + kEpilogue);
    std::string reply;
    // A path that leads out of the capture folder is refused with an error.
    EXPECT_EQ(Call("/filtercapture << /Path (../../etc) >>", &reply), 0);
    EXPECT_TRUE(reply.starts_with("/error ("));
}

TEST_F(JobInputTest, StartJobInitIsRefusedWithoutAnInterpreterOrDuringShutdown)
{
    host->BeginJob(9);
    host->RequestShutdown();
    EXPECT_EQ(host->StartJobInit("", "late"), 0);
    host->EndJob();
    // Once the interpreter is stopped, the refusal gives the missing interpreter as its reason,
    // although the shutdown was requested earlier.
    host->StopInterpreter();
    EXPECT_EQ(host->StartJobInit("", "later"), 0);
    EXPECT_EQ(listener.Take(), (Log{"log Shutdown requested!  StartJobInit failed\n",
                                    "log StartJobInit failed! Interpreter not running\n"}));
}

TEST(JobInputDetection, FileTypes)
{
    const fs::path dir = fs::path(::testing::TempDir()) / ("detect_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A PDF mark in the first 1024 bytes wins over a PostScript or TIFF start, so a PostScript
    // file that mentions "%PDF-1.3" gives 4. Behind 1024 spaces the mark is not seen and the
    // answer is 2, which is also what contents without a known signature get. A 0x80 counts as a
    // font only with a valid segment type after it: 1 gives 7, but 7 gives 2.
    const struct {
        const char* name;
        std::string contents;
        int type;
    } cases[] = {
        {"ps", "%!PS-Adobe-3.0\n%%Title: x\n", 2},
        {"ps naming pdf later", "%!PS-Adobe-3.0\n%%Creator: x\n%PDF-1.3 inside\n", 4},
        {"pdf header", "%!PS-Adobe-3.0 PDF-1.4\n", 4},
        {"pdf header without percent", "xx!PS-Adobe-2.1\t PDF-1.2\n", 4},
        {"not a pdf header", "%!PS-Adobe-3.0 EPSF-3.0\n", 2},
        {"tiff holding pdf", std::string("II*\0", 4) + "....%PDF-1.4", 4},
        {"tiff le", std::string("II*\0\x08\0\0\0", 8), 5},
        {"tiff be", std::string("MM\0*\0\0\0\x08", 8), 5},
        {"dos eps", std::string("\xC5\xD0\xD3\xC6\x20\0\0\0", 8), 3},
        {"pfb", std::string("\x80\x01\x10\0\0\0%!PS-AdobeFont", 20), 7},
        {"0x80 not a segment", std::string("\x80\x07\x10\0\0\0%!", 8), 2},
        {"pdf past 1024 bytes", std::string(1024, ' ') + "%PDF-1.4", 2},
        {"empty", "", 1},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / "f";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
        EXPECT_EQ(CPSILibraryHost::DetectFileType(path.c_str()), c.type) << c.name;
    }
    // What cannot be read as a regular file gets 1, the same as an empty file. The FIFO has no
    // writer, so the call must come back without waiting for one.
    EXPECT_EQ(CPSILibraryHost::DetectFileType((dir / "missing").c_str()), 1);
    EXPECT_EQ(CPSILibraryHost::DetectFileType(dir.c_str()), 1);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(CPSILibraryHost::DetectFileType((dir / "fifo").c_str()), 1);
    fs::remove_all(dir);
}

TEST(JobInputDetection, StreamTypes)
{
    // 0 means that more data is needed. The same header is undecided at 24 bytes and PostScript at
    // 25. The last case has 49 bytes with the PDF mark in the final 8 and is still open. A start
    // of "%!PS" settles on 2 even with "PDF-1.3" behind it, where DetectFileType answers 4 for
    // such a header; without the percent sign it is 4 here too.
    const struct {
        std::string data;
        int type;
    } cases[] = {
        {"%!PS-Adobe-3.0 xxxxxxxxx", 0},  // 24 bytes
        {"%!PS-Adobe-3.0 xxxxxxxxxx", 2},
        {"%PDF-1.4 xxxxxxxxxxxxxxxxxxxx", 4},
        {"%!PS-Adobe-3.0 PDF-1.3 xxxxxxxxxxxxxxx", 2},
        {"!PS-Adobe-3.0 PDF-1.3 xxxxxxxxxxxxxxx", 4},
        {"nothing here at all but text %PDF-1.4 xxxxxxxxxxxxxxxxxxxxx", 4},
        {"nothing here at all but text............ %PDF-1.4", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPSILibraryHost::SniffStreamType(c.data.data(), static_cast<uint32_t>(c.data.size())), c.type)
            << c.data;
}

TEST_F(JobInputTest, TheStreamNamesItsFileOnlyAsAPlainName)
{
    // The order of the cases matters: a refused name leaves the previous one in place, so these
    // expect "report.pdf" from the first case. Refused are names with a slash or a backslash, the
    // name "..", and a definition on the second line. Percent signs are kept as plain characters,
    // and balanced parentheses belong to the name.
    const struct {
        std::string first;
        std::string name;
    } cases[] = {
        {"%!PS /QZXFileName (report.pdf) def padding\n", "report.pdf"},
        {"%!PS /QZXFileName (a\\)b\\\\c\\101.pdf) def padding\n", "report.pdf"},
        {"%!PS /QZXFileName (sub/x.pdf) def padding\n", "report.pdf"},
        {"%!PS /QZXFileName (..) def padding padding\n", "report.pdf"},
        {"%!PS /QZXFileName (%s%n.pdf) def padding\n", "%s%n.pdf"},
        {"%!PS\n/QZXFileName (second.pdf) def padding\n", "%s%n.pdf"},
        {"%!PS /QZXFileName (x(y)z) def padding padding\n", "x(y)z"},
    };
    for (const auto& c : cases) {
        host->ScanJobFileName(c.first.data(), static_cast<uint32_t>(c.first.size()));
        EXPECT_EQ(host->GetJobFileName(), c.name) << c.first;
    }
    // Escapes are decoded before the name is judged: \) gives a parenthesis and octal 101 is 65,
    // the letter A. Without a slash or backslash in the result, the name is accepted.
    const std::string escaped = "%!PS /QZXFileName (q\\)r\\101.pdf) def padding\n";
    host->ScanJobFileName(escaped.data(), static_cast<uint32_t>(escaped.size()));
    EXPECT_EQ(host->GetJobFileName(), "q)rA.pdf");
}

TEST(JobInputDetection, ElapsedTimeTexts)
{
    // Below a minute only seconds are shown, padded to two places with a space. From 60 on there
    // are minutes and two-digit seconds: 125 is 2 * 60 + 5, so "2 Minutes 05 Seconds". Both units
    // stay singular for 0 and 1, hence "00 Second".
    const std::pair<long, std::string> cases[] = {
        {0, "Job (j) ended.  Elapsed time:  0 Second\n"},
        {1, "Job (j) ended.  Elapsed time:  1 Second\n"},
        {2, "Job (j) ended.  Elapsed time:  2 Seconds\n"},
        {59, "Job (j) ended.  Elapsed time: 59 Seconds\n"},
        {60, "Job (j) ended.  Elapsed time:   1 Minute 00 Second\n"},
        {61, "Job (j) ended.  Elapsed time:   1 Minute 01 Second\n"},
        {125, "Job (j) ended.  Elapsed time:   2 Minutes 05 Seconds\n"},
    };
    for (const auto& [elapsed, text] : cases)
        EXPECT_EQ(CPSILibraryHost::JobEndText("j", elapsed), text) << elapsed;
}

}  // namespace
}  // namespace vq::shell::test
