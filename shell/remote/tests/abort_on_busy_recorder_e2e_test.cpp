// The operator's abort of a page whose recorder stays busy, through the real shell on the
// simulated card: the card holds the page's end for as long as the plug-in waits for an
// abort, yet the shell answers the network command service at once, and says the page is
// aborting. No page starts before the aborted page ended; then it is back on top of Active
// and, the recorder well again, filmed once, whole. A close or a second abort meanwhile does not
// wait for the recorder to finish the abort. A page aborted once its recorder held every line
// says so at its next film.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/base/shell_messages.h"
#include "shell/netsvc/tests/net_command_client.h"
#include "shell/output/page_marks.h"
#include "shell/output/testing/page_book_reader.h"
#include "shell/remote/tests/busy_abort.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using AbortOnABusyRecorder = BusyAbortTest<RealShellTest>;

TEST_F(AbortOnABusyRecorder, TheShellAnswersWhileTheAbortWaitsAndNothingStartsBeforeThePageEnded)
{
    // Busy for longer than any abort waits.
    ASSERT_NO_FATAL_FAILURE(ImageTheSample("Faults", "busy count=100000000"));

    // The recorder is well again for the page's next start, not for this one.
    ASSERT_EQ(Reg(root, {"delete", card, "-v", "Faults"}), 0) << ReadAll(root / "vqreg.out");
    const auto lines = [&](const char* kind) {
        return Occurrences(Log(), "\n" + std::string(kSamplePage) + "\t" + kind + "\t");
    };
    // Each answer within a bound far below the minute the plug-in gives a busy recorder's
    // abort, which the answer waited for before.
    auto longest = std::chrono::steady_clock::duration::zero();
    const auto timed = [&](auto call) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = call();
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        return answer;
    };
    ASSERT_TRUE(timed([&] { return net.Call("abortimaging", {page, 0}); })) << Log();
    // Answered while the card still holds the page: the page is still the one imaging, its
    // abort under way, its end not logged.
    const std::optional<std::string> aborting = net.Call("imagingstatus");
    ASSERT_TRUE(aborting) << Log();
    EXPECT_EQ(static_cast<int32_t>(std::stoul(aborting->substr(0, aborting->find('\n')), nullptr, 16)), page);
    EXPECT_EQ(net.ImagingStatus(), vq::shell::DEVICE_ABORTED) << Log();
    EXPECT_EQ(lines("Aborted"), 0u) << Log();

    // The service goes on answering until the page ended, and the page does not start again
    // before.
    bool startedEarly = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            const long state = timed([&] { return net.ImagingStatus(); });
            const size_t aborted = lines("Aborted");
            startedEarly |= aborted == 0 && lines("Imaging") > 1;
            return state != -1 && aborted == 1;
        },
        180s))
        << Log();
    EXPECT_FALSE(startedEarly) << Log();
    EXPECT_LT(longest, 20s);

    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    ASSERT_TRUE(WaitFor([&] { return lines("Completed") == 1; }, 30s)) << Log();
    const std::string log = Log();
    EXPECT_EQ(lines("Imaging"), 2u) << log;
    EXPECT_LT(log.find(std::string(kSamplePage) + "\tAborted\t"),
              log.rfind("\n" + std::string(kSamplePage) + "\tImaging\t"))
        << log;
    net.client.reset();
    EXPECT_GE(CloseShell(30s), 0) << "SIGTERM did not close the shell\n" << Log();
}

// The operator aborts a page once its recorder holds every line of it, as the recorder is
// busy ending it: the page goes back to Active unfilmed, and its next film says that its last
// one was aborted with the recorder holding it whole, not that it was cut short.
TEST_F(AbortOnABusyRecorder, APageAbortedOnceItsRecorderHeldItWholeSaysSoAtItsNextFilm)
{
    // Busy at the end of its first page, every line of it on the card.
    ASSERT_NO_FATAL_FAILURE(ImageTheSample("Model", "halyard/Primesetter 74 slow"));
    // The page's mark says its recorder holds every line of it.
    const auto held = [&] {
        for (const vq::shell::test::BookRow& file :
             vq::shell::test::BookRowsIn(root / "PageBuff", root / "PageBuff" / "Active"))
            if (file.marks.id == static_cast<uint32_t>(page) && file.marks.held)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(held, 120s)) << Log();

    ASSERT_TRUE(net.Call("abortimaging", {page, 0})) << Log();
    const std::string again =
        std::string(kSamplePage) + ": imaged again: its last film was aborted once its recorder held it whole\n";
    ASSERT_TRUE(WaitForLog(again, 180s)) << Log();
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, std::string(kSamplePage) + "\tAborted\t"), 1u) << log;
    EXPECT_EQ(log.find("cut short once its recorder"), std::string::npos) << log;
    net.client.reset();
    EXPECT_EQ(CloseShell(30s), 0) << Log();
}

struct CloseSignal {
    const char* what;
    int signal;
    bool aborted;  // by the operator before the close
};

class CloseDuringTheAbort : public BusyAbortTest<RealShellTest>, public ::testing::WithParamInterface<CloseSignal> {};

// The close hurries the operator's abort rather than wait out the recorder's minute; its
// own abort of the page is logged as the close's, not as what the page waited for.
TEST_P(CloseDuringTheAbort, EndsTheShellWithinSecondsThePageBackInActive)
{
    StartAndAbort(GetParam().aborted);
    net.client.reset();
    ASSERT_EQ(::kill(shell, GetParam().signal), 0);
    // Far below the minute the abort gives a busy recorder, which the close waited out.
    EXPECT_EQ(Finish(std::exchange(shell, -1), 20s), 0) << "no end within 20 s\n" << Log();
    ExpectBackOnTopOfActive();
    EXPECT_EQ(Lines("Aborted\tShell closed"), 1u) << Log();
}

INSTANTIATE_TEST_SUITE_P(Signals, CloseDuringTheAbort,
                         ::testing::Values(CloseSignal{"Sigterm", SIGTERM, true}, CloseSignal{"Sigint", SIGINT, true},
                                           CloseSignal{"SigtermWithoutAbort", SIGTERM, false}),
                         [](const auto& info) { return std::string(info.param.what); });

using SecondAbort = BusyAbortTest<RealShellTest>;

// A second abort while the first waits for the recorder is said, and ends the wait as a
// second cancel does: the page is aborted within seconds and back in Active.
TEST_F(SecondAbort, IsSaidAndEndsThePendingAbort)
{
    StartAndAbort();
    ASSERT_TRUE(net.Call("abortimaging", {page, 0})) << Log();
    EXPECT_TRUE(WaitForLog(std::string(kSamplePage) + ": aborted again", 10s)) << Log();
    EXPECT_TRUE(WaitFor([&] { return Lines("Aborted") == 1; }, 20s)) << Log();
    net.client.reset();
    EXPECT_EQ(CloseShell(30s), 0) << Log();
    // Back in Active, the page may start again on the busy card before the close, whose own
    // abort of it is not the operator's.
    const std::string active = ReadText(root / "PageBuff" / "Active" / "Queue.Lst");
    EXPECT_NE(active.find(kSamplePage), std::string::npos) << active << Log();
    EXPECT_TRUE(Films().empty()) << Log();
    EXPECT_EQ(Lines("Aborted") - Lines("Aborted\tShell closed"), 1u) << Log();
    EXPECT_LE(Lines("Aborted\tShell closed"), 1u) << Log();
    EXPECT_NE(Log().find(kLeftInItsAbort), std::string::npos) << Log();
}

}  // namespace
