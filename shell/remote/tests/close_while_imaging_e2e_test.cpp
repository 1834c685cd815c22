// Closing the real shell while a page images: the page is aborted on the simulated card and
// returned to the top of Active, so the next start images it once, whole; the aborted
// page leaves no film. Killed instead, the shell's next start films the page again only
// when its film was not known to be whole, and says so, however many starts come first.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/netsvc/tests/net_command_client.h"
#include "shell/output/page_id.h"
#include "shell/base/page_book.h"
#include "shell/output/page_marks.h"
#include "shell/output/testing/page_book_reader.h"
#include "shell/output/tests/immutable_folder.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using CloseWhileImaging = RealShellTest;

const std::string kShellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
const std::string kCardKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\BirchmontSB0";

// The recorder model of the simulated card.
void SetModel(const fs::path& root, const std::string& model)
{
    ASSERT_EQ(Reg(root, {"add", kCardKey, "-v", "Model", "-d", model}), 0) << ReadAll(root / "vqreg.out");
}

// The status line of each sidecar the simulated card wrote, one for each page, in order.
std::vector<std::string> SidecarStatuses(const fs::path& folder)
{
    std::vector<fs::path> sidecars;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".txt")
            sidecars.push_back(entry.path());
    std::sort(sidecars.begin(), sidecars.end());
    std::vector<std::string> statuses;
    for (const fs::path& sidecar : sidecars) {
        const std::string text = ReadText(sidecar);
        const size_t at = text.find("status=");
        statuses.push_back(at == std::string::npos ? "" : text.substr(at + 7, text.find('\n', at) - at - 7));
    }
    return statuses;
}

// What a close past its bound prints: every thread of the program with its frames, the program
// going on afterwards; a word of why when there are none.
TEST(ThreadStacksOfAProgram, EachThreadWithItsFramesOrWhyNone)
{
    const vq::platform::test::TempDir scratch;
    const pid_t waiting = Spawn({"sleep", "600"}, scratch.path() / "sleep.out");
    ASSERT_GT(waiting, 0);
    const std::string stacks = ThreadStacks(waiting);
    EXPECT_TRUE(stacks.starts_with("Thread 1 (")) << stacks;
    EXPECT_NE(stacks.find("\n#0 "), std::string::npos) << stacks;
    EXPECT_NE(stacks.find("sleep"), std::string::npos) << stacks;
    EXPECT_EQ(::kill(waiting, 0), 0);
    EXPECT_FALSE(IsStopped(waiting));
    EXPECT_EQ(Finish(waiting, 0ms), -1);

    const std::string none = ThreadStacks(waiting);
    EXPECT_TRUE(none.starts_with("(no stacks: gdb ended with ")) << none;
    EXPECT_NE(none.find("No such process"), std::string::npos) << none;
}

TEST_F(CloseWhileImaging, SigtermMidPageImagesThePageOnceWholeAtTheNextStart)
{
    // A recorder that holds the page at its end, unfilmed, far longer than the close takes.
    SetModel(root, "halyard/Primesetter 74 slow");
    StartShell();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    ASSERT_TRUE(WaitForLog("\tImaging\t", 120s)) << Log();

    // In time, long before the recorder would have let the page go, as the card's abort and
    // the missing film below show; on two loaded cores the rest of the close took over 20 s.
    EXPECT_EQ(CloseShell(120s), 0) << ReadAll(root / "shell.err");
    // The card took the abort with the page on it: no film, and the page never logged done.
    const std::vector<std::string> aborted = {"failed: page aborted"};
    EXPECT_TRUE(Films().empty()) << Log();
    EXPECT_EQ(SidecarStatuses(root / "film"), aborted);
    // Logged with the reason.
    EXPECT_NE(Log().find("\tAborted\tShell closed\t"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("\tCompleted\t"), std::string::npos) << Log();

    // A recorder that ends the page at once; the page is the first of Active again.
    SetModel(root, "halyard/Primesetter 74");
    StartShell();
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(SidecarStatuses(root / "film"), (std::vector<std::string>{aborted[0], "ok"})) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

struct KillAt {
    const char* what;
    const char* step;    // where the shell stops itself to be killed
    size_t filmed;       // films by then
    const char* logged;  // what the next start says of the page
};

constexpr const char* kImagedAgain = "imaged again after a restart";
constexpr const char* kFilmedBefore = "filmed before the restart, not imaged again";
// Killed before the page was on its way to the card: all that is known.
constexpr const char* kMayBeOnFilm = "may already be on film: the shell ended as its imaging started";
// Killed once its film was started on the recorder: perhaps whole, perhaps not begun.
constexpr const char* kFilmBegun =
    "may already be on film, perhaps whole: the shell ended once its film was started; imaged, it is filmed again";
constexpr const char* kFilmBegunHeld = "may already be on film, perhaps whole: the shell ended once its film was "
                                       "started; it will be filmed again when released";
constexpr const char* kImagedMaybeAgain = "imaged after a restart; it may already be on film";

class KilledShellTest : public RealShellTest {
protected:
    // A shell that stops itself at `step`, killed there: its exit code.
    int KillStopped()
    {
        if (!WaitFor([&] { return IsStopped(shell); }, 180s))
            return -1;
        ::kill(shell, SIGKILL);
        const int code = Finish(shell, 30s);
        shell = -1;
        return code;
    }
    // The sample sent to a shell that stops itself at `step` and is killed there.
    void SendAndKillAt(const char* step)
    {
        StartShell(step);
        const pid_t sender = StartSending({"sample.ps"});
        ASSERT_EQ(KillStopped(), 128 + SIGKILL) << Log();
        Finish(sender, 60s);
    }
};

class KilledWhileImaging : public KilledShellTest, public ::testing::WithParamInterface<KillAt> {};

// A shell killed while its page images or is filed: the next start images the page only when
// nothing tells that its film was made whole, and says so; a page filmed whole is not filmed
// again.
TEST_P(KilledWhileImaging, TheNextStartImagesThePageOnlyWhenItsFilmIsNotKnown)
{
    const KillAt at = GetParam();
    SendAndKillAt(at.step);
    EXPECT_EQ(Films().size(), at.filmed);

    StartShell();
    ASSERT_TRUE(WaitForLog(std::string(kSamplePage) + ": " + at.logged + "\n", 180s)) << Log();
    // The next job's page is filmed after it: one film each, none twice.
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    for (const fs::path& film : films)
        EXPECT_EQ(Compare(film, root / "sample-gs.tif"), Equal()) << film;
    if (std::string(at.logged) != kImagedAgain) {
        EXPECT_EQ(Log().find(kImagedAgain), std::string::npos) << Log();
    }
    // Both pages are listed in Completed, the first whatever step the kill cut (the second
    // once its filing is through).
    const fs::path completed = root / "PageBuff" / "Completed" / "Queue.Lst";
    EXPECT_TRUE(WaitFor([&] { return Occurrences(ReadText(completed), "sample(Gray)") == 2; }, 60s))
        << ReadText(completed);
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledWhileImaging,
                         ::testing::Values(KillAt{"AfterTheFilm", "page imaged", 1, kFilmedBefore},
                                           // The page closed towards the plug-in, its end not yet heard.
                                           KillAt{"AtThePageEnd", "page end", 1, kFilmedBefore},
                                           KillAt{"BeforeTheFilm", "page imaging", 0, kImagedMaybeAgain},
                                           // The filmed page being filed: still first in Active
                                           // with its record, its file moved into Completed, listed
                                           // there, off the Active list with the record left. Its
                                           // end, never logged by the killed shell, is logged so.
                                           KillAt{"AsItIsFiled", "page filing", 1, kFilmedBefore},
                                           KillAt{"ItsFileMoved", "page moved", 1, kFilmedBefore},
                                           KillAt{"ItsFileListed", "page filed", 1, kFilmedBefore},
                                           KillAt{"OffTheActiveList", "page off the Active list", 1, kFilmedBefore}),
                         [](const auto& info) { return std::string(info.param.what); });

// A page of two copies whose shell is killed once its first copy is on film and counted,
// before its second began: the next start films the second copy alone, as a first film of
// its own, and says neither that it was imaged again nor that it may already be on film.
class KilledBetweenCopies : public KilledShellTest, public ::testing::WithParamInterface<KillAt> {};

TEST_P(KilledBetweenCopies, TheSecondCopyIsAFirstFilmOfItsOwn)
{
    // Stored with output off, then given two copies in its list, as the operator's setup
    // would give it, while the shell is down.
    WriteShellConfig({}, false);
    StartShell();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const fs::path active = root / "PageBuff" / "Active" / "Queue.Lst";
    ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadText(active), kSamplePage) == 1; }, 60s)) << Log();
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    std::string list = ReadAll(active);
    const size_t line = list.find(kSamplePage);
    ASSERT_NE(line, std::string::npos) << list;
    // Its fields: file, time, id, device, setup, copies done, copies, flags, name.
    size_t field = list.rfind('\n', line);
    field = field == std::string::npos ? 0 : field + 1;
    for (int tab = 0; tab < 6; ++tab)
        field = list.find('\t', field) + 1;
    list.replace(field, list.find('\t', field) - field, "2");
    WriteAll(active, list);

    WriteShellConfig();
    StartShell(GetParam().step);
    ASSERT_EQ(KillStopped(), 128 + SIGKILL) << Log();
    EXPECT_EQ(Films().size(), GetParam().filmed) << Log();

    StartShell();
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    const fs::path completed = root / "PageBuff" / "Completed" / "Queue.Lst";
    EXPECT_TRUE(WaitFor([&] { return Occurrences(ReadText(completed), kSamplePage) == 1; }, 60s))
        << ReadText(completed);
    for (const char* said : {"imaged again", "may already be on film"})
        EXPECT_EQ(Log().find(said), std::string::npos) << said << "\n" << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledBetweenCopies,
                         // The list counts the first copy; then the second copy's mark is set
                         // and the record does not yet count the first.
                         ::testing::Values(KillAt{"FirstCopyListed", "copy counted", 1, ""},
                                           KillAt{"SecondCopyMarked", "next copy marked", 1, ""}),
                         [](const auto& info) { return std::string(info.param.what); });

struct SecondStart {
    const char* what;
    bool killed;  // else closed with output off
};

class RestartedBeforeImaging : public KilledShellTest, public ::testing::WithParamInterface<SecondStart> {};

// A page killed before its film, whose next start ends before it images the page: the start
// after that still says the page may already be on film as it images it, and films it once.
TEST_P(RestartedBeforeImaging, TheThirdStartSaysThePageIsImagedAgain)
{
    SendAndKillAt("page imaging");
    EXPECT_TRUE(Films().empty());

    if (GetParam().killed) {
        ::setenv("VQ_STOP_AT", "imaging record taken up", 1);
        shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
        ::unsetenv("VQ_STOP_AT");
        ASSERT_EQ(KillStopped(), 128 + SIGKILL) << ReadAll(root / "shell.err");
    } else {
        WriteShellConfig({}, false);
        TraceShellSteps();
        StartShell();
        ::unsetenv("VQ_DEBUG");
        ASSERT_TRUE(WaitForStep("imaging record taken up", 60s)) << ReadAll(root / "shell.err");
        ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
        WriteShellConfig();
    }
    EXPECT_TRUE(Films().empty());
    EXPECT_EQ(Log().find(kImagedMaybeAgain), std::string::npos) << Log();

    StartShell();
    ASSERT_TRUE(WaitForLog(std::string(kSamplePage) + ": " + kImagedMaybeAgain + "\n", 180s)) << Log();
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(Occurrences(Log(), kImagedMaybeAgain), 1u) << Log();
    EXPECT_EQ(Log().find(kImagedAgain), std::string::npos) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(Ends, RestartedBeforeImaging,
                         ::testing::Values(SecondStart{"Killed", true}, SecondStart{"ClosedWithOutputOff", false}),
                         [](const auto& info) { return std::string(info.param.what); });

using CancelledWhileFiled = KilledShellTest;

// A page the operator cancels at the abort alarm, the shell killed as the page is filed
// into Completed: the next start files it there and says so, and never films it.
TEST_F(CancelledWhileFiled, TheNextStartFilesThePageUnfilmed)
{
    const uint16_t port = free_port();
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"add", kShellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
             {"add", kShellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d", std::to_string(port)},
             {"add", kShellKey + "\\Alarm", "-v", "Alarm on Abort", "-t", "REG_DWORD", "-d", "1"},
             {"add", kShellKey + "\\Alarm", "-v", "Audible Alarm", "-t", "REG_DWORD", "-d", "0"},
             {"add", kCardKey, "-v", "Faults", "-d", "media-out"},
         })
        ASSERT_EQ(Reg(root, step), 0) << ReadAll(root / "vqreg.out");
    StartShell("page filing");
    ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port); }, 60s)) << Log() << ReadAll(root / "shell.err");
    NetService net;
    ASSERT_TRUE(net.Connect(port)) << Log();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    ASSERT_TRUE(WaitFor([&] { return net.ImagingStatus() == kAlarmWaiting; }, 120s)) << Log();

    // Cancel Page; the answer may never come, its shell stopped before it is sent.
    std::thread cancel([&] { net.Call("abortimaging", {0, 1}); });
    const int killed = KillStopped();
    cancel.join();
    ASSERT_EQ(killed, 128 + SIGKILL) << Log();
    net.client.reset();
    EXPECT_NE(ReadText(root / "PageBuff" / "Active" / "Queue.Lst").find(kSamplePage), std::string::npos);

    ASSERT_EQ(Reg(root, {"delete", kCardKey, "-v", "Faults"}), 0) << ReadAll(root / "vqreg.out");
    StartShell();
    const std::string filed = ": cancelled before the restart, filed into Completed, not imaged\n";
    ASSERT_TRUE(WaitForLog(kSamplePage + filed, 60s)) << Log();
    const fs::path completed = root / "PageBuff" / "Completed" / "Queue.Lst";
    EXPECT_TRUE(WaitFor([&] { return Occurrences(ReadText(completed), kSamplePage) == 1; }, 30s))
        << ReadText(completed);
    // The next job's page is the only film.
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(Log().find(kImagedAgain), std::string::npos) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// The word that a page may already be on film, as the operator's hands meet it: the page
// carries it into whatever queue it is moved, through any number of starts, until it is
// filmed again (and the line says so) or deleted.
class PageMayBeOnFilm : public KilledShellTest {
protected:
    enum Queue { kActive = 0, kCompleted = 1, kHeld = 3 };

    void SetUp() override
    {
        KilledShellTest::SetUp();
        port = free_port();
        for (const auto& step : std::vector<std::vector<std::string>>{
                 {"add", kShellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
                 {"add", kShellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d",
                  std::to_string(port)}})
            ASSERT_EQ(Reg(root, step), 0) << ReadAll(root / "vqreg.out");
    }
    // A start with output on or off, the network service attached.
    void Start(bool output)
    {
        WriteShellConfig({}, output);
        StartShell();
        ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port); }, 60s)) << Log() << ReadAll(root / "shell.err");
        net = NetService();
        ASSERT_TRUE(net.Connect(port)) << Log();
    }
    std::vector<uint32_t> Ids(Queue queue)
    {
        std::istringstream lines(net.Call("queuepagelist", {queue}).value_or(""));
        int count = 0;
        lines >> count;
        std::vector<uint32_t> ids(static_cast<size_t>(std::max(count, 0)));
        for (uint32_t& id : ids)
            lines >> std::hex >> id;
        return ids;
    }
    // The operator moves the page (the network's movepage does as the window's move does).
    void Move(uint32_t id, Queue queue)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", id);
        const std::optional<std::string> reply = net.Call("movepage", {queue, -1, 1}, text);
        ASSERT_TRUE(reply && reply->starts_with("1\n")) << reply.value_or("no reply");
    }
    void Delete(uint32_t id)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", id);
        const std::optional<std::string> reply = net.Call("deletepage", {1}, text);
        ASSERT_TRUE(reply && reply->starts_with("1\n")) << reply.value_or("no reply");
    }
    // The marks the page book keeps for the files of the page buffer's queue folders, by
    // folder and file.
    std::vector<std::string> Marks()
    {
        std::vector<std::string> marks;
        for (const vq::shell::test::BookRow& row : vq::shell::test::ReadBook(root / "PageBuff")) {
            const fs::path path(row.path);
            const std::string folder = path.parent_path().filename().string();
            if (folder == "Active" || folder == "Held" || folder == "Completed")
                marks.push_back(folder + "/" + path.filename().string());
        }
        return marks;
    }
    // The only page of a queue.
    uint32_t OnlyIn(Queue queue)
    {
        const std::vector<uint32_t> ids = Ids(queue);
        EXPECT_EQ(ids.size(), 1u) << Log();
        return ids.empty() ? 0 : ids[0];
    }

    uint16_t port = 0;
    NetService net;
};


// A page whose client never read that it was stored, moved into Held by the operator before
// a restart: the start says it is there and puts its reason on it, which Page Info and its row
// show at every later start, so that the operator who releases it knows its client may send
// the job again.
TEST_F(PageMayBeOnFilm, AnUntoldPageTheOperatorHeldCarriesItsReasonThroughTheStarts)
{
    Start(false);
    ASSERT_EQ(Finish(Spawn({(kProgramDir / "eripsend").string(), "--path", "--send-only",
                            (root / "jobs" / "sample.ps").string()},
                           sent),
                     240s),
              0)
        << ReadAll(sent);
    EXPECT_EQ(ReadAll(sent).find("%%[ "), std::string::npos) << ReadAll(sent);
    ASSERT_TRUE(WaitFor([&] { return Ids(kActive).size() == 1 && IntakeQuiet(); }, 180s)) << Log();
    Move(OnlyIn(kActive), kHeld);
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    const fs::path held = root / "PageBuff" / "Held";
    const std::string there = std::string(kSamplePage) + ": stored before the restart, but its client was not told; "
                                                         "it is in the Held queue (";
    for (const bool output : {false, true}) {
        SCOPED_TRACE(output ? "the second start" : "the first start");
        Start(output);
        ASSERT_TRUE(WaitFor([&] { return IntakeQuiet() && Log().find(there) != std::string::npos; }, 60s)) << Log();
        const std::vector<std::string> files = QueueFiles(held);
        ASSERT_EQ(files.size(), 1u) << Log();
        EXPECT_EQ(vq::shell::test::BookMarksOf(root / "PageBuff", held / files[0]).untold,
                  vq::shell::UntoldMark::kNotTold)
            << files[0];
        EXPECT_EQ(Occurrences(Log(), there), 1u) << Log();
        EXPECT_TRUE(Films().empty()) << Log();
        ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    }
}

struct Hands {
    const char* what;
    const char* step;     // where the first shell is killed
    size_t filmed;        // films by then
    const char* found;    // what each later start says of the page in Active, before its queue
    const char* foundHeld;  // and in Held
    bool deleted;         // the operator deletes the page, else holds it, and releases it after a start
    const char* imaged;   // said as it is filmed again
};

class OperatorsHands : public PageMayBeOnFilm, public ::testing::WithParamInterface<Hands> {};

// Killed in the film window; the next start has output off, the operator moves the page to
// Held (or deletes it) and closes; the start after that, with output on, still says what is
// known of the page wherever it is, and the page released is filmed once more, saying so.
TEST_P(OperatorsHands, ThePageCarriesItsWordThroughHeldAndAStart)
{
    const Hands hands = GetParam();
    SendAndKillAt(hands.step);
    ASSERT_EQ(Films().size(), hands.filmed) << Log();
    const std::string found = std::string(kSamplePage) + ": " + hands.found + " (";
    const std::string foundHeld = std::string(kSamplePage) + ": " + hands.foundHeld + " (Held)\n";
    const std::string imaged = std::string(kSamplePage) + ": " + hands.imaged + "\n";

    Start(false);
    ASSERT_TRUE(WaitForLog(found + "Active)\n", 60s)) << Log();
    const uint32_t page = OnlyIn(kActive);
    ASSERT_EQ(Marks().size(), 1u) << Log();
    if (hands.deleted) {
        Delete(page);
        EXPECT_TRUE(Marks().empty()) << ::testing::PrintToString(Marks());
    } else {
        Move(page, kHeld);
        const std::vector<std::string> marks = Marks();
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_TRUE(marks[0].starts_with("Held/")) << marks[0];
    }
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    Start(true);
    if (hands.deleted) {
        // The next job is the only film; nothing more is said of the page.
        ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
        EXPECT_EQ(WaitForFilms(hands.filmed + 1).size(), hands.filmed + 1) << Log();
        EXPECT_EQ(Occurrences(Log(), found), 1u) << Log();
        EXPECT_EQ(Occurrences(Log(), hands.imaged), 0u) << Log();
    } else {
        ASSERT_TRUE(WaitForLog(foundHeld, 60s)) << Log();
        EXPECT_EQ(Films().size(), hands.filmed);
        Move(page, kActive);
        const std::vector<fs::path> films = WaitForFilms(hands.filmed + 1);
        ASSERT_EQ(films.size(), hands.filmed + 1) << Log();
        EXPECT_EQ(Compare(films.back(), root / "sample-gs.tif"), Equal());
        ASSERT_TRUE(WaitForLog(imaged, 60s)) << Log();
        EXPECT_EQ(Occurrences(Log(), imaged), 1u) << Log();
        EXPECT_EQ(Occurrences(Log(), found + "Active)\n"), 1u) << Log();
        EXPECT_EQ(Occurrences(Log(), foundHeld), 1u) << Log();
        // Filmed again, the page is an ordinary Completed page.
        const fs::path completed = root / "PageBuff" / "Completed" / "Queue.Lst";
        EXPECT_TRUE(WaitFor([&] { return Occurrences(ReadText(completed), kSamplePage) == 1; }, 60s))
            << ReadText(completed);
        // Its mark goes once the filing is through.
        EXPECT_TRUE(WaitFor([&] { return Marks().empty(); }, 30s)) << ::testing::PrintToString(Marks());
    }
    if (std::string(hands.imaged) != kImagedAgain) {
        EXPECT_EQ(Log().find(kImagedAgain), std::string::npos) << Log();
    }
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OperatorsHands,
    ::testing::Values(
        // The film whole on the card, its end not yet heard by the shell.
        Hands{"FilmWrittenHeldReleased", "film written", 1, kFilmBegun, kFilmBegunHeld, false, kImagedAgain},
        // The record and the mark written, the page not yet on its way to the card.
        Hands{"BeforeTheFilmHeldReleased", "page imaging", 0, kMayBeOnFilm, kMayBeOnFilm, false, kImagedMaybeAgain},
        Hands{"FilmWrittenDeleted", "film written", 1, kFilmBegun, kFilmBegunHeld, true, kImagedAgain}),
    [](const auto& info) { return std::string(info.param.what); });

// A page whose recorder holds every line (its film written whole) is cancelled before the
// shell hears its end: by the shell's close or the operator's abort, on a card's recorder and
// on a SCSI one. Whoever wins, the page's end or the cancel, the page is filmed once, or its
// next film says it was imaged again.
struct HeldWhole {
    const char* what;
    ShellImager imager;
    bool close;  // else the operator's abort
};

class CancelledWhenWhole : public PageMayBeOnFilm, public ::testing::WithParamInterface<HeldWhole> {
protected:
    ShellImager Imager() const override { return GetParam().imager; }
};

TEST_P(CancelledWhenWhole, ItsNextFilmSaysItWasImagedAgain)
{
    const HeldWhole row = GetParam();
    // Stored with output off, for the operator's abort to name it.
    Start(false);
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    // Told stored, the page reaches Active once the intake has taken its file.
    ASSERT_TRUE(WaitFor([&] { return Ids(kActive).size() == 1; }, 60s)) << Log();
    const uint32_t page = OnlyIn(kActive);
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    ::setenv("VQ_STOP_AT", "film written", 1);
    Start(true);
    ::unsetenv("VQ_STOP_AT");
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 180s)) << Log();
    ASSERT_EQ(Films().size(), 1u) << Log();
    if (row.close) {
        // The close is pending as the shell goes on: its abort meets the page's end.
        ::kill(shell, SIGTERM);
        ::kill(shell, SIGCONT);
        ASSERT_EQ(Finish(shell, 120s), 0) << ReadAll(root / "shell.err");
        shell = -1;
        Start(true);
    } else {
        // The request waits in the service's stream while the shell is stopped.
        std::thread abort([&] { net.Call("abortimaging", {static_cast<int32_t>(page), 0}); });
        ::kill(shell, SIGCONT);
        abort.join();
    }
    const fs::path completed = root / "PageBuff" / "Completed" / "Queue.Lst";
    ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadText(completed), kSamplePage) == 1; }, 120s)) << Log();
    const size_t films = Films().size();
    std::printf("%s: %zu films\n", row.what, films);
    if (films > 1) {
        const std::string again =
            row.close ? kImagedAgain : "imaged again: its last film was aborted once its recorder held it whole";
        EXPECT_NE(Log().find(std::string(kSamplePage) + ": " + again), std::string::npos) << Log();
    }
    EXPECT_LE(films, 2u) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

void PrintTo(const HeldWhole& row, std::ostream* out) { *out << row.what; }

const ShellImager kScsiImager{"dinghy", "dinghy 8000", "dinghy", 1219, {}, "DorvaneScsiPrinter0"};

INSTANTIATE_TEST_SUITE_P(Recorders, CancelledWhenWhole,
                         ::testing::Values(HeldWhole{"CardClosed", {}, true}, HeldWhole{"CardAborted", {}, false},
                                           HeldWhole{"ScsiClosed", kScsiImager, true},
                                           HeldWhole{"ScsiAborted", kScsiImager, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// Two pages filmed whole that neither Completed, Error nor Held would take: each stays in
// Active, unlisted, named at once with where its file is, and carries "on film, not filed".
// A start while the folders still refuse films neither again and says so once more; the
// start after they are mended files both into Completed, unfilmed.
TEST_F(PageMayBeOnFilm, PagesNoFolderWouldTakeAreNeverFilmedAgain)
{
    Start(true);
    const fs::path buffer = root / "PageBuff";
    for (const char* folder : {"Completed", "Error", "Held"}) {
        ASSERT_TRUE(WaitFor([&] { return fs::is_directory(buffer / folder); }, 60s)) << Log();
        StandIn(buffer / folder);
    }
    const std::string unlisted = std::string(kSamplePage) + ": on film, not filed, in no queue: its file stays at " +
                                 (buffer / "Active").string() + "/";
    ASSERT_EQ(Send({"sample.ps", "sample.ps"}), 0) << ReadAll(sent);
    ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), unlisted) == 2; }, 180s)) << Log();
    EXPECT_EQ(Films().size(), 2u) << Log();
    EXPECT_EQ(Marks().size(), 2u) << ::testing::PrintToString(Marks());
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    Start(true);
    ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), unlisted) == 4; }, 60s)) << Log();
    EXPECT_TRUE(Ids(kActive).empty()) << Log();
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    EXPECT_EQ(Films().size(), 2u) << Log();

    for (const char* folder : {"Completed", "Error", "Held"})
        PutBack(buffer / folder);
    Start(true);
    const fs::path completed = buffer / "Completed" / "Queue.Lst";
    ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadText(completed), "sample(Gray)") == 2; }, 180s))
        << ReadText(completed) << Log();
    EXPECT_TRUE(WaitFor([&] { return Occurrences(Log(), std::string(": ") + kFilmedBefore + "\n") == 2; }, 60s))
        << Log();
    EXPECT_EQ(Log().find(kImagedAgain), std::string::npos) << Log();
    EXPECT_TRUE(WaitFor([&] { return Marks().empty(); }, 30s)) << ::testing::PrintToString(Marks());
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    EXPECT_EQ(Films().size(), 2u) << Log();
}

// The copies done and wanted of the sample's line in a list file, as "DONE/WANTED"; empty
// when no line names it.
std::string ListedCopies(const fs::path& list)
{
    std::istringstream lines(ReadText(list));
    for (std::string line; std::getline(lines, line);) {
        if (line.find(kSamplePage) == std::string::npos)
            continue;
        // file, time, id, device, setup, copies done, copies, flags, name
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        return fields.size() > 6 ? fields[5] + "/" + fields[6] : std::string();
    }
    return {};
}

// The operator's delete of a filmed Held page that its folder refuses ("Operation not
// permitted"): the page keeps its line in Held's list all through, so that a kill right
// after leaves the next start the page as it was, its copy on film counted.
TEST_F(PageMayBeOnFilm, ADeleteItsFolderRefusesLeavesThePageListedWithItsCopies)
{
    Start(true);
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    ASSERT_EQ(WaitForFilms(1).size(), 1u) << Log();
    ASSERT_TRUE(WaitFor([&] { return Ids(kCompleted).size() == 1; }, 60s)) << Log();
    const uint32_t page = OnlyIn(kCompleted);
    Move(page, kHeld);
    const fs::path held = root / "PageBuff" / "Held";
    ASSERT_TRUE(WaitFor([&] { return ListedCopies(held / "Queue.Lst") == "1/1"; }, 30s))
        << ReadText(held / "Queue.Lst");
    if (!vq::shell::test::SetImmutable(held, true)) {
        if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
            FAIL() << "cannot make " << held << " immutable";
        GTEST_SKIP() << "this file system or user cannot make a folder immutable";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", page);
    const std::optional<std::string> reply = net.Call("deletepage", {1}, text);
    EXPECT_TRUE(reply && reply->starts_with("0\n")) << reply.value_or("no reply");
    EXPECT_TRUE(WaitForLog(std::string("Unable to delete ") + kSamplePage + " (", 30s)) << Log();
    EXPECT_EQ(Ids(kHeld), std::vector<uint32_t>{page});
    ::kill(shell, SIGKILL);
    EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
    shell = -1;
    net = NetService();
    ASSERT_TRUE(vq::shell::test::SetImmutable(held, false));
    EXPECT_EQ(ListedCopies(held / "Queue.Lst"), "1/1") << ReadText(held / "Queue.Lst");

    // The setup asks two copies now: a file no list named would take them, none done.
    StoreSetupCopies(2);
    Start(false);
    EXPECT_EQ(Ids(kHeld).size(), 1u) << Log();
    EXPECT_EQ(ListedCopies(held / "Queue.Lst"), "1/1") << ReadText(held / "Queue.Lst");
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    EXPECT_EQ(Films().size(), 1u) << Log();
}

// A page cancelled at the abort alarm that Completed does not take goes into the Error folder,
// its file and mark. Killed before the Active list lets it go, the log already says where it
// is, and the next start, which finds it by its imaging record, says it again.
TEST_F(PageMayBeOnFilm, ACancelledPageKeptInTheErrorFolderIsSaidThoughTheShellIsKilled)
{
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"add", kShellKey + "\\Alarm", "-v", "Alarm on Abort", "-t", "REG_DWORD", "-d", "1"},
             {"add", kShellKey + "\\Alarm", "-v", "Audible Alarm", "-t", "REG_DWORD", "-d", "0"},
             {"add", kCardKey, "-v", "Faults", "-d", "media-out"},
         })
        ASSERT_EQ(Reg(root, step), 0) << ReadAll(root / "vqreg.out");
    ::setenv("VQ_STOP_AT", "page filed", 1);
    Start(true);
    ::unsetenv("VQ_STOP_AT");
    const fs::path buffer = root / "PageBuff";
    ASSERT_TRUE(WaitFor([&] { return fs::is_directory(buffer / "Completed"); }, 60s)) << Log();
    StandIn(buffer / "Completed");
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    ASSERT_TRUE(WaitFor([&] { return net.ImagingStatus() == kAlarmWaiting; }, 120s)) << Log();

    // Cancel Page; the answer may never come, its shell stopped before it is sent.
    std::thread cancel([&] { net.Call("abortimaging", {0, 1}); });
    const int killed = KillStopped();
    cancel.join();
    ASSERT_EQ(killed, 128 + SIGKILL) << Log();
    net = NetService();
    const std::vector<std::string> kept = QueueFiles(buffer / "Error");
    ASSERT_EQ(kept.size(), 1u) << Log();
    const std::string said = kSamplePage + std::string(": page file kept in ") + (buffer / "Error" / kept[0]).string();
    EXPECT_NE(Log().find(std::string(kSamplePage) + ": not filed into Completed: "), std::string::npos) << Log();
    EXPECT_EQ(Occurrences(Log(), said), 1u) << Log();

    PutBack(buffer / "Completed");
    ASSERT_EQ(Reg(root, {"delete", kCardKey, "-v", "Faults"}), 0) << ReadAll(root / "vqreg.out");
    Start(true);
    EXPECT_TRUE(WaitFor([&] { return Occurrences(Log(), said) == 2; }, 60s)) << Log();
    EXPECT_EQ(QueueFiles(buffer / "Error"), kept);
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    EXPECT_TRUE(Films().empty()) << Log();
}

// A page whose own mark cannot be written is not filmed: it goes into Held, said with the
// page book, and the page behind it is filmed.
TEST_F(PageMayBeOnFilm, APageWhoseMarkCannotBeWrittenIsHeld)
{
    Start(false);
    ASSERT_EQ(Send({"sample.ps", "sample.ps"}), 0) << ReadAll(sent);
    ASSERT_TRUE(WaitFor([&] { return Ids(kActive).size() == 2; }, 120s)) << Log();
    const uint32_t first = Ids(kActive).front();
    // The book refuses the page's row, as a full disk would.
    const fs::path mark = root / "PageBuff" / vq::shell::PAGE_BOOK_FILE_NAME;
    vq::shell::test::RefuseRowsOfId(root / "PageBuff", first);
    ASSERT_TRUE(net.Call("setdisableoutput", {0}));
    const std::string held = std::string(kSamplePage) + ": held, not imaged: its mark cannot be written: ";
    ASSERT_TRUE(WaitForLog(held, 60s)) << Log();
    EXPECT_NE(Log().find(mark.string()), std::string::npos) << Log();
    ASSERT_EQ(WaitForFilms(1).size(), 1u) << Log();
    EXPECT_EQ(Ids(kHeld), std::vector<uint32_t>{first}) << Log();
    EXPECT_EQ(Occurrences(Log(), held), 1u) << Log();
    vq::shell::test::AllowRows(root / "PageBuff");
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    EXPECT_EQ(Films().size(), 1u) << Log();
}

}  // namespace
