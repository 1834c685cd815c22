// A page told "Stored" outlives the shell: killed once the line is on its client's connection,
// the next start films it, once. Killed after the page is stored but before that, the next
// start holds the page with a line saying so (or that the client may have read it, when the
// kill came as the line was written), as the client sends the job again. Killed while the page
// file is still being written, the client is told the job failed, and the next start removes
// what was written and logs it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/page_identity.h"
#include "platform/staged_file.h"
#include "shell/output/page_id.h"
#include "shell/output/page_marks.h"
#include "shell/output/testing/page_book_reader.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

// Whether a page's row in the book of `buffer` says its client is not told yet.
bool AnyUntold(const fs::path& buffer)
{
    const std::vector<BookRow> rows = ReadBook(buffer);
    return std::any_of(rows.begin(), rows.end(), [](const BookRow& row) { return row.told != 0; });
}

// The next start's words for a page held because its client may not know it stored.
const std::string kNotTold = ": stored before the restart, but its client was not told; put into the Held queue";
const std::string kMaybeTold = ": stored before the restart; its client may not have read that it was, as the "
                               "restart came while it was told; put into the Held queue";

// The page files a queue's folder holds (its list and hidden files are none).
struct KillWhen {
    const char* what;
    const char* step;          // where the shell stops itself to be killed; none: when the client prints
    const std::string* held;   // the next start's line of the page held; none: the client was told
    vq::shell::UntoldMark mark;  // the reason the held page carries
};

class StoredThenKilled : public RealShellTest, public ::testing::WithParamInterface<KillWhen> {};

// What the client read agrees with what the shell kept: a client that read "Stored" has its
// page filmed; one that did not sends the job again, and the stored page waits in Held.
// Either way the job is filmed once.
TEST_P(StoredThenKilled, TheJobIsFilmedOnceAndAPageItsClientMayNotKnowIsHeldWithWhy)
{
    const KillWhen when = GetParam();
    // Nothing is imaged before the kill: what the next start films is what was stored.
    WriteShellConfig({}, false);
    StartShell(when.step);
    const pid_t sender = StartSending({"sample.ps"});
    const std::string stored = PageAnswer("Stored", kSamplePage);
    // The page's row says its client is not told yet until it is told.
    auto noted = [&] { return AnyUntold(root / "PageBuff"); };
    if (*when.step)
        ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 180s)) << Log();
    else
        ASSERT_TRUE(WaitFor([&] { return ReadAll(sent).find(stored) != std::string::npos && !noted(); }, 180s))
            << Log();
    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
    shell = -1;
    Finish(sender, 60s);
    const bool told = ReadAll(sent).find(stored) != std::string::npos;
    EXPECT_EQ(told, when.held == nullptr) << ReadAll(sent);

    WriteShellConfig();
    StartShell();
    const std::string heldLine = kSamplePage + (when.held ? *when.held : kNotTold);
    if (when.held) {
        ASSERT_TRUE(WaitForLog(heldLine, 60s)) << Log();
    }
    // A client not told sends the job again.
    if (!told) {
        ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    }
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_TRUE(WaitForLog(std::string("\tCompleted\t"), 60s)) << Log();
    EXPECT_EQ(Log().find("not stored whole"), std::string::npos) << Log();
    EXPECT_EQ(Log().find(heldLine) != std::string::npos, when.held != nullptr) << Log();
    // The held page waits in Held for the operator; no note is left for the start after.
    EXPECT_EQ(Occurrences(ReadText(root / "PageBuff" / "Held" / "Queue.Lst"), "sample(Gray)"), when.held ? 1u : 0u);
    // Its reason is on it, as the line gives it, for Page Info and the queue view.
    for (const std::string& name : QueueFiles(root / "PageBuff" / "Held"))
        EXPECT_EQ(vq::shell::test::BookMarksOf(root / "PageBuff", root / "PageBuff" / "Held" / name)
                      .untold,
                  when.mark)
            << name;
    EXPECT_FALSE(noted());
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(Moments, StoredThenKilled,
                         ::testing::Values(KillWhen{"WhenTheClientReadsIt", "", nullptr, {}},
                                           KillWhen{"WhenTheShellSaysIt", "page stored", &kNotTold,
                                                    vq::shell::UntoldMark::kNotTold},
                                           KillWhen{"AsTheLineIsWrittenToTheClient", "page telling", &kMaybeTold,
                                                    vq::shell::UntoldMark::kMayNotHaveRead},
                                           KillWhen{"OnceTheLineIsOnTheClientsConnection", "page told", nullptr, {}}),
                         [](const auto& info) { return std::string(info.param.what); });

using StoredPage = RealShellTest;

TEST_F(StoredPage, KilledWhileThePageIsWrittenTheClientHearsItFailedAndTheNextStartRemovesIt)
{
    StartShell("page band stored");
    const pid_t sender = StartSending({"sample.ps"});
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 180s)) << Log();
    std::string target;
    for (const auto& entry : fs::directory_iterator(root / "PageBuff"))
        vq::platform::parse_staging_name(entry.path().filename().string(), &target, nullptr);
    ASSERT_FALSE(target.empty());
    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
    shell = -1;
    EXPECT_NE(Finish(sender, 120s), 0);
    EXPECT_EQ(ReadAll(sent).find("%%[ Stored:"), std::string::npos) << ReadAll(sent);

    StartShell();
    ASSERT_TRUE(WaitForLog(target + ": not stored whole before the restart, removed\n", 60s)) << Log();
    for (const auto& entry : fs::directory_iterator(root / "PageBuff"))
        EXPECT_FALSE(vq::platform::is_staging_name(entry.path().filename().string()) ||
                     vq::platform::is_reservation_name(entry.path().filename().string()))
            << entry.path();
    EXPECT_TRUE(BufferQuiet());
    EXPECT_TRUE(Films().empty());
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// A hand copy of the file of a page whose client was not told, put into the page buffer while
// the shell is down, is a page of its own: said, and filmed as a new page, while the page it
// copies is held and the job its client sends again is filmed.
TEST_F(StoredPage, AHandCopyOfAnUntoldPagesFileIsFilmedAsAPageOfItsOwnAndThePageIsHeld)
{
    WriteShellConfig({}, false);
    StartShell("page stored");
    const pid_t sender = StartSending({"sample.ps"});
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 180s)) << Log();
    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
    shell = -1;
    Finish(sender, 60s);
    // The stored page's file, wherever the intake had taken it.
    fs::path page;
    for (const auto& entry : fs::recursive_directory_iterator(root / "PageBuff"))
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with('.') &&
            !vq::platform::read_page_identity(entry.path().string()).empty())
            page = entry.path();
    ASSERT_FALSE(page.empty());
    const fs::path copy = root / "PageBuff" / ("copy-" + page.filename().string());
    fs::copy_file(page, copy);

    WriteShellConfig();
    StartShell();
    ASSERT_TRUE(WaitForLog(kSamplePage + kNotTold, 60s)) << Log();
    ASSERT_TRUE(WaitForLog(copy.string() + ": a copy of the page of ", 60s)) << Log();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    // The copy and the job sent again; the held page is not filmed.
    EXPECT_EQ(WaitForFilms(2).size(), 2u) << Log();
    EXPECT_EQ(Occurrences(ReadText(root / "PageBuff" / "Held" / "Queue.Lst"), "sample(Gray)"), 1u);
    EXPECT_EQ(Occurrences(Log(), copy.string() + ": a copy of the page of "), 1u) << Log();
    EXPECT_EQ(Occurrences(Log(), kSamplePage + kNotTold), 1u) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// Killed as a start has put a page whose client was not told into Held, the log file already
// says why; a later start keeps it there, in that start's words (a client that may have read
// its line is never said untold), and the job the client sends again is filmed once.
struct HeldThenKilled {
    const char* what;
    const char* step;            // where the first shell is killed
    const std::string* held;     // the start's line of the page it holds
    const char* there;           // the next start's words of it in Held
    vq::shell::UntoldMark mark;  // the reason the held page carries
};

class KilledAsAStartHolds : public RealShellTest, public ::testing::WithParamInterface<HeldThenKilled> {};

TEST_P(KilledAsAStartHolds, TheLogFileAlreadySaysWhyAndTheNextStartKeepsItsWords)
{
    const HeldThenKilled when = GetParam();
    WriteShellConfig({}, false);
    StartShell(when.step);
    const pid_t sender = StartSending({"sample.ps"});
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 180s)) << Log();
    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
    Finish(sender, 60s);

    StartShell("untold page held");
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 60s)) << Log();
    const fs::path heldList = root / "PageBuff" / "Held" / "Queue.Lst";
    EXPECT_EQ(Occurrences(ReadText(heldList), "sample(Gray)"), 1u);
    EXPECT_NE(Log().find(kSamplePage + *when.held), std::string::npos) << Log();
    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
    shell = -1;

    WriteShellConfig();
    StartShell();
    const std::string there = std::string(kSamplePage) + when.there + "; it is in the Held queue (";
    ASSERT_TRUE(WaitForLog(there, 60s)) << Log();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    EXPECT_EQ(WaitForFilms(1).size(), 1u) << Log();
    EXPECT_EQ(Occurrences(ReadText(heldList), "sample(Gray)"), 1u);
    EXPECT_EQ(Occurrences(Log(), kSamplePage + *when.held), 1u) << Log();
    EXPECT_EQ(Occurrences(Log(), there), 1u) << Log();
    if (when.mark == vq::shell::UntoldMark::kMayNotHaveRead) {
        EXPECT_EQ(Log().find("but its client was not told"), std::string::npos) << Log();
    }
    for (const std::string& name : QueueFiles(root / "PageBuff" / "Held"))
        EXPECT_EQ(vq::shell::test::BookMarksOf(root / "PageBuff", root / "PageBuff" / "Held" / name)
                      .untold,
                  when.mark)
            << name;
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledAsAStartHolds,
    ::testing::Values(HeldThenKilled{"NotTold", "page stored", &kNotTold, ": stored before the restart, but its client "
                                                                         "was not told",
                                     vq::shell::UntoldMark::kNotTold},
                      HeldThenKilled{"AsTheLineIsWrittenToTheClient", "page telling", &kMaybeTold,
                                     ": stored before the restart; its client may not have read that it was, as the "
                                     "restart came while it was told",
                                     vq::shell::UntoldMark::kMayNotHaveRead}),
    [](const auto& info) { return std::string(info.param.what); });

// A client that never read its answer leaves its note, which holds its own page only: the
// same job sent again and told "Stored" is not held with it. Each page is told apart by its
// file, not by its name.
TEST_F(StoredPage, ANoteLeftByAClientThatNeverReadHoldsItsOwnPageOnly)
{
    WriteShellConfig({}, false);
    StartShell("page stored");
    const pid_t frozen = StartSending({"sample.ps"});
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 180s)) << Log();
    // Frozen before the shell says "Stored": the client never reads it.
    ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
    ASSERT_TRUE(WaitFor([&] { return IsStopped(frozen); }, 30s));
    ASSERT_EQ(::kill(shell, SIGCONT), 0);
    auto filesIn = [&](const char* queue) { return QueueFiles(root / "PageBuff" / queue); };
    ASSERT_TRUE(WaitFor([&] { return filesIn("Active").size() == 1 && IntakeQuiet(); }, 60s)) << Log();
    const std::string first = filesIn("Active").front();
    ASSERT_EQ(::kill(frozen, SIGKILL), 0);
    Finish(frozen, 30s);
    EXPECT_EQ(ReadAll(sent).find("%%[ Stored:"), std::string::npos) << ReadAll(sent);

    // Its user sends the job again, and is told.
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    EXPECT_NE(ReadAll(sent).find(PageAnswer("Stored", kSamplePage)), std::string::npos) << ReadAll(sent);
    ASSERT_TRUE(WaitFor([&] { return filesIn("Active").size() == 2 && IntakeQuiet(); }, 60s)) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    StartShell();
    ASSERT_TRUE(WaitForLog(kSamplePage + kNotTold + " (" + first, 60s)) << Log();
    // The first copy held, the one sent again left in Active.
    auto listed = [&](const char* queue) {
        return Occurrences(ReadText(root / "PageBuff" / queue / "Queue.Lst"), "sample(Gray)");
    };
    EXPECT_TRUE(WaitFor([&] { return listed("Held") == 1 && listed("Active") == 1; }, 30s))
        << listed("Held") << " held, " << listed("Active") << " in Active\n"
        << Log();
    EXPECT_EQ(Occurrences(Log(), kSamplePage + kNotTold), 1u) << Log();
    // The row is told once the start has held its page.
    EXPECT_TRUE(WaitFor([&] { return !AnyUntold(root / "PageBuff"); }, 30s));
    EXPECT_TRUE(Films().empty());
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// A client gone once it sent its job, before it read a word of the answer: its page is
// stored and its note stays. Not filmed, the next start holds it; filmed, the next start
// names it, and it is not filmed again.
struct GoneClient {
    const char* what;
    bool output;  // whether the shell films the page before its restart
};

class ClientGoneUnread : public RealShellTest, public ::testing::WithParamInterface<GoneClient> {};

TEST_P(ClientGoneUnread, ItsPageKeepsItsNoteAndTheNextStartHoldsOrNamesIt)
{
    const bool output = GetParam().output;
    WriteShellConfig({}, output);
    StartShell();
    ASSERT_EQ(Finish(Spawn({(kProgramDir / "eripsend").string(), "--path", "--send-only",
                            (root / "jobs" / "sample.ps").string()},
                           sent),
                     240s),
              0)
        << ReadAll(sent);
    EXPECT_EQ(ReadAll(sent).find("%%[ "), std::string::npos) << ReadAll(sent);
    const fs::path buffer = root / "PageBuff";
    auto noted = [&] { return AnyUntold(buffer); };
    std::string file;
    if (output) {
        ASSERT_EQ(WaitForFilms(1).size(), 1u) << Log();
    } else {
        ASSERT_TRUE(WaitFor([&] { return QueueFiles(buffer / "Active").size() == 1 && IntakeQuiet(); }, 180s))
            << Log();
        file = QueueFiles(buffer / "Active").front();
    }
    EXPECT_TRUE(noted());
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    WriteShellConfig();
    StartShell();
    if (output) {
        // Named as Completed lists its file, not as the page store named it.
        const std::vector<std::string> filed = QueueFiles(buffer / "Completed");
        ASSERT_EQ(filed.size(), 1u) << Log();
        ASSERT_NE(filed[0].find('~'), std::string::npos) << filed[0];
        ASSERT_TRUE(WaitForLog(kSamplePage + std::string(": filmed before the restart, but its client may not know it "
                                                         "was stored; a job sent again will be filmed again (") +
                                   filed[0] + ")\n",
                               60s))
            << Log();
        EXPECT_TRUE(WaitFor([&] { return !noted() && BufferQuiet(); }, 30s)) << Log();
        EXPECT_EQ(Films().size(), 1u) << Log();
        EXPECT_TRUE(QueueFiles(buffer / "Held").empty());
    } else {
        ASSERT_TRUE(WaitForLog(kSamplePage + kNotTold + " (" + file + ")", 60s)) << Log();
        EXPECT_TRUE(WaitFor([&] { return QueueFiles(buffer / "Held") == std::vector<std::string>{file} && !noted(); },
                            30s))
            << Log();
        EXPECT_EQ(vq::shell::test::BookMarksOf(buffer, buffer / "Held" / file).untold,
                  vq::shell::UntoldMark::kNotTold);
        EXPECT_TRUE(Films().empty());
    }
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(Roads, ClientGoneUnread,
                         ::testing::Values(GoneClient{"NotFilmed", false}, GoneClient{"Filmed", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Two jobs of one session stage their pages under one file name once the first has left the
// page buffer folder. The first is told "Stored"; the client is killed before the second's
// line: the next start holds the second page only.
TEST_F(StoredPage, OfTwoJobsOfOneSessionUnderOneFileNameOnlyThePageNotToldIsHeld)
{
    WriteShellConfig({}, false);
    TraceShellSteps();
    StartShell();
    for (const char* job : {"a", "b"})
        fs::create_directories(root / "jobs" / job);
    WriteSmallJob(root / "jobs" / "a" / "same.ps", "same");
    // The client reads the second job from a pipe, written once the first page is queued and
    // held open past the client's first write, so that the job cannot end before the kill.
    const fs::path pipe = root / "jobs" / "b" / "same.ps";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const pid_t client = Spawn({(kProgramDir / "eripsend").string(), (root / "jobs" / "a" / "same.ps").string(),
                                pipe.string()},
                               sent);
    // The client opens each file before its session, the pipe as well; a writer lets it go.
    auto openPipe = [&] {
        int writer = -1;
        EXPECT_TRUE(WaitFor([&] { return (writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                            60s));
        return writer;
    };
    ASSERT_EQ(::close(openPipe()), 0);
    const fs::path buffer = root / "PageBuff";
    const std::string stored = "%%[ Stored: ";
    ASSERT_TRUE(WaitFor(
        [&] {
            return ReadAll(sent).find(stored) != std::string::npos && QueueFiles(buffer / "Active").size() == 1 &&
                   IntakeQuiet();
        },
        180s))
        << Log() << ReadAll(sent);
    const std::string answer = ReadAll(sent);
    const size_t name = answer.find(stored) + stored.size();
    const std::string page = answer.substr(name, answer.find(" ]%%", name) - name);
    const std::string first = QueueFiles(buffer / "Active").front();

    const int writer = openPipe();
    ASSERT_GE(writer, 0) << Log();
    // More than the client's first write: it waits for the rest, its job not ended.
    std::string job = ReadAll(root / "jobs" / "a" / "same.ps");
    job.resize(job.size() + 70000, '%');
    job += "\n";
    auto steps = [&](const std::string& step) {
        return Occurrences(ReadText(root / "shell.err"), std::string("step ").append(step));
    };
    ASSERT_EQ(::fcntl(writer, F_SETFL, 0), 0);
    // A client gone before it read the rest fails the write, not the test's process.
    ::signal(SIGPIPE, SIG_IGN);
    std::thread feed([&] { EXPECT_EQ(::write(writer, job.data(), job.size()), static_cast<ssize_t>(job.size())); });
    const bool rendered = WaitFor([&] { return steps("page band stored") == 2; }, 120s);
    ASSERT_EQ(::kill(client, SIGKILL), 0);
    Finish(client, 30s);
    ::close(writer);
    feed.join();
    ASSERT_TRUE(rendered) << Log();
    ASSERT_TRUE(WaitFor([&] { return steps("page stored") == 2 && QueueFiles(buffer / "Active").size() == 2 &&
                                     IntakeQuiet(); },
                        120s))
        << Log();
    EXPECT_EQ(Occurrences(ReadAll(sent), stored), 1u) << ReadAll(sent);
    std::string second;
    for (const std::string& file : QueueFiles(buffer / "Active"))
        if (file != first)
            second = file;
    // Both staged under one name: only their id suffixes tell them apart.
    EXPECT_EQ(first.substr(0, first.find('~')), second.substr(0, second.find('~'))) << first << " " << second;
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    StartShell();
    ASSERT_TRUE(WaitForLog(page + kNotTold + " (" + second + ")", 60s)) << Log();
    // The lists name the page without its number. A list is written after its files move.
    const std::string listed = page.substr(page.find(' ') + 1);
    auto inList = [&](const char* queue) { return Occurrences(ReadText(buffer / queue / "Queue.Lst"), listed); };
    EXPECT_TRUE(WaitFor(
        [&] {
            return QueueFiles(buffer / "Held") == std::vector<std::string>{second} &&
                   QueueFiles(buffer / "Active") == std::vector<std::string>{first} && inList("Held") == 1 &&
                   inList("Active") == 1;
        },
        30s))
        << inList("Held") << " listed in Held, " << inList("Active") << " in Active\n"
        << Log();
    EXPECT_EQ(Occurrences(Log(), page + kNotTold), 1u) << Log();
    EXPECT_TRUE(Films().empty());
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// A page of two copies whose client never read that it was stored, the shell killed once its
// first copy is on film and counted: the next start holds it and says that a copy of it is on
// film, as the job its client sends again is filmed whole again.
struct BetweenCopies {
    const char* what;
    const char* step;  // where the shell stops itself to be killed
};

class UntoldKilledBetweenCopies : public RealShellTest, public ::testing::WithParamInterface<BetweenCopies> {};

TEST_P(UntoldKilledBetweenCopies, TheStartHoldsThePageSayingACopyIsOnFilm)
{
    StoreSetupCopies(2);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path buffer = root / "PageBuff";
    WriteShellConfig("  /BufferDirectory [ (" + buffer.string() + "/\tImager 1\tDefault\t0\t0\t0\t1\t\t) ]\n");
    StartShell(GetParam().step);
    const pid_t client = Spawn({(kProgramDir / "eripsend").string(), "--path", "--send-only",
                                (root / "jobs" / "sample.ps").string()},
                               sent);
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 180s)) << Log();
    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
    shell = -1;
    Finish(client, 60s);
    EXPECT_EQ(ReadAll(sent).find("%%[ "), std::string::npos) << ReadAll(sent);
    ASSERT_EQ(Films().size(), 1u) << Log();

    StartShell();
    ASSERT_TRUE(WaitForLog(std::string(kSamplePage) + ": stored before the restart, but its client was not told; one "
                                                      "of its copies is on film; put into the Held queue (",
                           60s))
        << Log();
    EXPECT_TRUE(WaitFor([&] { return QueueFiles(buffer / "Held").size() == 1 && QueueFiles(buffer / "Active").empty(); },
                        30s))
        << Log();
    EXPECT_EQ(Films().size(), 1u) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(Moments, UntoldKilledBetweenCopies,
                         // The list counts the first copy; then the second copy's mark is set.
                         ::testing::Values(BetweenCopies{"FirstCopyListed", "copy counted"},
                                           BetweenCopies{"SecondCopyMarked", "next copy marked"}),
                         [](const auto& info) { return std::string(info.param.what); });

// A page the page buffer's monitor point takes in gets the copies of the setup the point names.
// Killed once its file is in Rotate, or in Active before Active's list names it, the next start
// finds a file no list names: it is taken as the point takes a page, all its copies filmed.
struct TakenInKill {
    const char* what;
    const char* step;  // where the shell stops itself to be killed
};

class TakenInThenKilled : public RealShellTest, public ::testing::WithParamInterface<TakenInKill> {};

TEST_P(TakenInThenKilled, TheNextStartFilmsEveryCopyOfThePointsSetup)
{
    StoreSetupCopies(2);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path buffer = root / "PageBuff";
    const std::string point = "  /BufferDirectory [ (" + buffer.string() + "/\tImager 1\tDefault\t0\t0\t0\t1\t\t) ]\n";
    WriteShellConfig(point, false);
    TraceShellSteps();
    StartShell(GetParam().step);
    // Dropped in whole, as a program that renders aside does.
    fs::copy_file(root / "sample-gs.tif", buffer / ".100.tif");
    fs::rename(buffer / ".100.tif", buffer / "100.tif");
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 60s)) << ReadAll(root / "shell.err");
    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
    shell = -1;
    ASSERT_EQ(Occurrences(ReadText(buffer / "Active" / "Queue.Lst"), "100.tif"), 0u);

    WriteShellConfig(point);
    StartShell();
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    for (const fs::path& film : films)
        EXPECT_EQ(Compare(film, root / "sample-gs.tif"), Equal()) << film;
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// The id counter started again (a registry restored or made anew), a page dropped in again
// draws the id, and so the file name, of a page still queued; killed once its file is in
// Rotate, the next start knows that file by its path, not by the queued page's name: it
// queues it under a name of its own and films it, once.
TEST_F(StoredPage, APageLeftInRotateUnderAQueuedPagesFileNameIsFilmedOnce)
{
    const fs::path buffer = root / "PageBuff";
    auto drop = [&] {
        fs::copy_file(root / "sample-gs.tif", buffer / ".page.tif");
        fs::rename(buffer / ".page.tif", buffer / "page.tif");
    };
    StartShell();
    drop();
    ASSERT_EQ(WaitForFilms(1).size(), 1u) << Log();
    ASSERT_TRUE(WaitFor([&] { return QueueFiles(buffer / "Completed").size() == 1 && BufferQuiet(); }, 60s)) << Log();
    const std::vector<std::string> filed = QueueFiles(buffer / "Completed");
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    ASSERT_EQ(Reg(root, {"delete", "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell\\FileId", "-v", "Number"}), 0)
        << ReadAll(root / "vqreg.out");

    StartShell("intake rotate");
    drop();
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 60s)) << ReadAll(root / "shell.err");
    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
    shell = -1;
    ASSERT_EQ(QueueFiles(buffer / "Rotate"), filed);

    StartShell();
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    EXPECT_EQ(Compare(films[1], root / "sample-gs.tif"), Equal());
    EXPECT_TRUE(WaitFor([&] { return QueueFiles(buffer / "Completed").size() == 2 && BufferQuiet(); }, 60s)) << Log();
    EXPECT_TRUE(QueueFiles(buffer / "Rotate").empty());
    EXPECT_EQ(Log().find("no readable page"), std::string::npos) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    EXPECT_EQ(Films().size(), 2u) << Log();
}

INSTANTIATE_TEST_SUITE_P(Moments, TakenInThenKilled,
                         ::testing::Values(TakenInKill{"InRotate", "intake rotate"},
                                           TakenInKill{"InActiveUnlisted", "page queued"}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
