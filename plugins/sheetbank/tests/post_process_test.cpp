/*
 * Runs commands through the post-process launcher and checks what they leave behind, then checks
 * the text of page events as syslog receives it. In the fixture, start() writes a command into the
 * file record and launches it, and later polls read the process handle and the list of earlier
 * processes from that same record. A handle of -1 means that no process is being waited for. A
 * poll answers 1 while something waited for still runs, unless told to stop, and 0 otherwise.
 * Children can outlive a call, so teardown kills them and polls until no zombie is left.
 */
#include "plugins/sheetbank/post_process.h"

#include "eventtext/event_messages.h"
#include "platform/tests/syslog_capture.h"
#include "plugins/sheetbank/output_file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vq::sheetbank {
namespace {

using namespace std::chrono_literals;
using platform::test::SyslogCapture;
using test::TempFolder;

// Children of this process that ended and were not reaped.
int zombie_children()
{
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries of /proc that are not processes have no readable stat line, and a process may
        // vanish between the listing and the read; both are passed over here.
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        // The command name may itself hold blanks and parentheses, so the fields are read after
        // the last ')'. For "12 (a) b) Z 7" the two characters ") " are skipped and the state is
        // "Z", the parent "7".
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        zombies += state == "Z" && ppid == self;
    }
    return zombies;
}

TEST(SplitCommandMask, BlanksSeparateAndQuotesGroup)
{
    using Args = std::vector<std::string>;
    // A run of blanks counts as one separator and a tab counts as a blank. Placeholders pass
    // through the split unchanged.
    EXPECT_EQ(SplitCommandMask("cp %o%f  /x\t%j"), (Args{"cp", "%o%f", "/x", "%j"}));
    // Quotes do not end an argument: the c that touches the closing quote joins "a b" to give "a
    // bc". An empty pair of quotes still yields an argument, unlike blanks alone.
    EXPECT_EQ(SplitCommandMask("\"/opt/my tools/run\" \"a b\"c \"\""), (Args{"/opt/my tools/run", "a bc", ""}));
    EXPECT_EQ(SplitCommandMask(""), Args{});
    EXPECT_EQ(SplitCommandMask("   "), Args{});
    EXPECT_EQ(SplitCommandMask(nullptr), Args{});
}

class PostProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::strcpy(file.folder, folder.path().c_str());
        std::strcpy(file.path, (folder / "page_1.tif").c_str());
        std::strcpy(file.extension, "tif");
        std::strcpy(page.JobName, "Brochure");
        page.JobNumber = 1;
        context.pageRecord = &page;
        // Both page records start out equal, so a test that changes one of them can tell which one
        // the launcher read.
        saved = page;
        log = [this](const std::string& m) { messages.push_back(m); };
    }
    void TearDown() override
    {
        // A failed test may leave a long command such as "sleep 30" running. Killing it first
        // keeps the wait below short.
        if (file.processHandle != -1)
            ::kill(file.processHandle, SIGKILL);
        for (pid_t pid : file.earlierProcesses)
            ::kill(pid, SIGKILL);
        // The stop flag makes the record let go of its processes; the polls inside wait_until then
        // go on until the killed children are gone from the process table.
        PollPostProcess(&context, &file, true, nullptr);
        wait_until([] { return zombie_children() == 0; });
    }

    void start(const char* command, bool wait)
    {
        std::strcpy(file.postProcessCommand, command);
        file.postProcessWait = wait ? 1 : 0;
        // The launcher gets the context, whose pageRecord points at page, and the saved record as
        // well. Polls use the same file record, so the handle set here is the one they look at.
        StartPostProcess(&context, &saved, &file, jobName.c_str(), "Cyan", settings, log);
    }
    // Polls as the harness repeats D_WAIT_ON_CLOSE, up to 10 s.
    int poll_until_done()
    {
        // Starting at 1 lets the loop run at least one poll, and it is also what the caller gets
        // back if the time runs out, so a hanging command fails the test's check for 0.
        int running = 1;
        for (auto end = std::chrono::steady_clock::now() + 10s; running && std::chrono::steady_clock::now() < end;) {
            running = PollPostProcess(&context, &file, false, log);
            if (running)
                std::this_thread::sleep_for(10ms);
        }
        return running;
    }
    template <class Done>
    bool wait_until(Done done)
    {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            // Polling comes before the condition, so whatever a poll changes is seen at once. The
            // null log keeps these polls from adding to the messages a test compares.
            PollPostProcess(&context, &file, false, nullptr);
            if (done())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        // One last check after the deadline, so a condition met during the final sleep still
        // counts.
        return done();
    }

    TempFolder folder;
    OutputFile file;
    plugin::PageRecord page{};
    plugin::PageRecord saved{};
    plugin::PluginContext context{};
    NamingSettings settings;
    std::string jobName = "Brochure";
    std::vector<std::string> messages;
    StoreLog log;
};

TEST_F(PostProcessTest, AWaitedCommandRunsInTheOutputFolderUntilAPollSeesItEnd)
{
    { std::ofstream(file.path) << "page"; }
    // The target is a relative name, so it lands beside the page only if the command runs in the
    // output folder. %x becomes the extension: copied.%x gives copied.tif.
    start("/bin/cp %o%f copied.%x", true);
    ASSERT_NE(file.processHandle, -1);
    EXPECT_EQ(poll_until_done(), 0);
    EXPECT_EQ(file.processHandle, -1);
    std::ifstream copied(folder / "copied.tif");
    std::string text;
    std::getline(copied, text);
    EXPECT_EQ(text, "page") << "%o%f is the page file's full name; the folder is the working directory";
    // The whole list is compared, so the completion must be logged once only, however many polls
    // it took to see the end.
    EXPECT_EQ(messages, (std::vector<std::string>{"sheetbank: Post-Process Started (Brochure)\n",
                                                  "sheetbank: Post-Process Completed (Brochure)\n"}));
    EXPECT_EQ(zombie_children(), 0);
}

TEST_F(PostProcessTest, APollAnswersOneWhileTheCommandRuns)
{
    start("sleep 30", true);
    // The pid is kept aside because the stop poll resets the handle to -1, after which teardown
    // could no longer find this child to kill it.
    const pid_t child = file.processHandle;
    ASSERT_NE(child, -1);
    EXPECT_EQ(PollPostProcess(&context, &file, false, log), 1);
    EXPECT_EQ(PollPostProcess(&context, &file, false, log), 1);
    // The stop flag lets go without waiting; the child is still reaped when it ends.
    EXPECT_EQ(PollPostProcess(&context, &file, true, log), 0);
    EXPECT_EQ(file.processHandle, -1);
    EXPECT_EQ(PollPostProcess(&context, &file, false, log), 0);
    ::kill(child, SIGKILL);
    EXPECT_TRUE(wait_until([] { return zombie_children() == 0; }));
}

TEST_F(PostProcessTest, WithoutTheWaitFlagTheFirstPollAnswersZeroAndNoZombieStays)
{
    start("/bin/true", false);
    // Nothing is recorded to wait for, so the next poll answers 0 whether or not the command has
    // ended. The child may still be running then, hence the repeated polling before zombies are
    // counted.
    EXPECT_EQ(file.processHandle, -1);
    EXPECT_EQ(PollPostProcess(&context, &file, false, log), 0);
    EXPECT_TRUE(wait_until([] { return zombie_children() == 0; }));
    EXPECT_EQ(messages.size(), 1u) << "started, and nothing waited for";
}

TEST_F(PostProcessTest, TheNextLaunchKeepsWaitingForTheOneBefore)
{
    start("sleep 0.3", true);
    const pid_t first = file.processHandle;
    start("/bin/true", true);
    EXPECT_NE(file.processHandle, first);
    // The second launch takes over the handle and moves the first pid to this list, so the first
    // command is not forgotten.
    EXPECT_EQ(file.earlierProcesses, std::vector<pid_t>{first});
    // The first command sleeps for 0.3 s, so the answer is 1 even if /bin/true has already ended.
    // It drops to 0 only when both are done.
    EXPECT_EQ(PollPostProcess(&context, &file, false, log), 1);
    EXPECT_EQ(poll_until_done(), 0);
    EXPECT_TRUE(file.earlierProcesses.empty());
    EXPECT_EQ(zombie_children(), 0);
}

TEST_F(PostProcessTest, JobTextIsOneArgumentAndNeverACommand)
{
    jobName = "a; touch injected";
    start("touch \"%j done\"", true);
    EXPECT_EQ(poll_until_done(), 0);
    // The semicolon and the blanks are part of one file name, which shows that touch got the job
    // name and " done" as a single argument and that no shell cut it up.
    EXPECT_TRUE(std::filesystem::exists(folder / "a; touch injected done"));
    EXPECT_FALSE(std::filesystem::exists(folder / "injected"));
}

TEST_F(PostProcessTest, TheSavedPageStandsInForTheContextsPage)
{
    // Only the saved record changes; page still has job number 1. A file named job-77 therefore
    // proves that %n was taken from the saved record.
    saved.JobNumber = 77;
    start("touch job-%n", true);
    EXPECT_EQ(poll_until_done(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "job-77"));
    // Whatever the launcher does with the context meanwhile, its page pointer must be back at the
    // caller's record when the call returns.
    EXPECT_EQ(context.pageRecord, &page);
}

TEST_F(PostProcessTest, AMissingProgramOrAnEmptyCommandGivesTheStartupError)
{
    // The last two commands split into no arguments at all and must end in the same error as a
    // program that does not exist.
    for (const char* command : {"/nonexistent/program %f", "", "   "}) {
        messages.clear();
        start(command, true);
        EXPECT_EQ(file.processHandle, -1) << command;
        ASSERT_EQ(messages.size(), 2u) << command;
        EXPECT_EQ(messages[1], "sheetbank: Post-Process Startup error (2:FILE NOT FOUND)\n");
        EXPECT_EQ(PollPostProcess(&context, &file, false, log), 0);
    }
    EXPECT_EQ(zombie_children(), 0);
}

TEST(PageEvents, StartAndEndOfAStoredPageGoToSyslog)
{
    SyslogCapture capture;
    auto source = RegisterPageEventSource();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->source(), "KRT VAV3");

    // The order matters: the strings fill the numbered places of the message text, so "Cyan", the
    // fourth, goes into %4 and "sheetbank" into %5.
    const PageEventStrings start{"12", "H-1", "3", "Cyan", "sheetbank", "/out/page_1.tif",
                                 "JOBNAME=(Brochure);FORMAT=(TIF file)"};
    ASSERT_TRUE(ReportPageEvent(source.get(), eventtext::MSG_IMAGE_STORE_START, start));
    auto entry = capture.next();
    ASSERT_TRUE(entry);
    // The syslog priority is facility times 8 plus severity: 1 (user) * 8 + 6 (informational) =
    // 14.
    EXPECT_EQ(entry->rfind("<14>", 0), 0u) << "informational";
    // The source is registered as "KRT VAV3", but its blank becomes an underscore in the syslog
    // tag.
    EXPECT_NE(entry->find(" KRT_VAV3["), std::string::npos);
    EXPECT_EQ(SyslogCapture::body(*entry),
              "Information, event 0x40010003, category 1 (Job Related): Start Image Store: SessionID (12), "
              "ExternalID (H-1), Page (3), Separation (Cyan), Output(sheetbank), Device (/out/page_1.tif), "
              "Properties (JOBNAME=(Brochure);FORMAT=(TIF file))");

    PageEventStrings end = start;
    // The end message has no Properties part, so leaving out the seventh string costs nothing.
    end.properties = nullptr;
    ASSERT_TRUE(ReportPageEvent(source.get(), eventtext::MSG_IMAGE_STORE_END, end));
    entry = capture.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(SyslogCapture::body(*entry),
              "Information, event 0x40010004, category 1 (Job Related): End Image Store: SessionID (12), "
              "ExternalID (H-1), Page (3), Separation (Cyan), Output(sheetbank), Device (/out/page_1.tif)");

    // The strings stop at the first absent one.
    end.separation = nullptr;
    ASSERT_TRUE(ReportPageEvent(source.get(), eventtext::MSG_IMAGE_STORE_END, end));
    entry = capture.next();
    ASSERT_TRUE(entry);
    // The fifth string is still set, yet %5 stays unfilled like %4: a gap cuts off what follows
    // it.
    EXPECT_NE(SyslogCapture::body(*entry).find("Page (3), Separation (%4), Output(%5)"), std::string::npos)
        << *entry;

    EXPECT_FALSE(ReportPageEvent(nullptr, eventtext::MSG_IMAGE_STORE_END, end)) << "no source: left out";
}

}  // namespace
}  // namespace vq::sheetbank
