/*
 * Checks filters from three sides: a chain of plain filters, where a write passes from head to
 * tail; one filter under concurrent writers; and the raw filter, which hands its data to a faked
 * interpreter. The chain tests end in a probe whose mutex and condition variable let a test freeze
 * a write midway. The raw filter tests compare the fake's list of calls, so the order of calls
 * counts as well as their content. Throughout, a write with null data marks the end of the job.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/interp/cpsi_filter.h"
#include "shell/interp/tests/fake_cpsi_fixture.h"

namespace vq::shell::test {
namespace {

int NoLog(const char*, ...)
{
    return 0;
}

// A filter at the end of a chain that notes its writes, can hold a write until released,
// and counts the writes inside it at once.
class Probe : public CPSIFilter {
public:
    // The counter must outlive the probe, because the destructor writes to it.
    explicit Probe(int* deleted = nullptr) : CPSIFilter(nullptr, NoLog), deleted_(deleted) {}
    ~Probe() override
    {
        if (deleted_)
            ++*deleted_;
    }

    int Write(const char* data, uint32_t length) override
    {
        // Counted before the mutex is taken, so a second writer still waiting for the lock shows
        // up too; counted under the lock, overlapping writes would go unseen.
        const int inside = ++inside_;
        maxInside = std::max(maxInside.load(), inside);
        {
            std::unique_lock lock(m);
            received += data ? std::string(data, length) : std::string("<end>");
            entered = true;
            changed.notify_all();
            // Waiting gives up the mutex, which lets WaitEntered and Release take it while this
            // write is held.
            changed.wait(lock, [&] { return !hold; });
        }
        --inside_;
        return 0;
    }

    void WaitEntered()
    {
        std::unique_lock lock(m);
        // Returns at once if a write has already come; the flag is never cleared, so it tells of
        // the first write only.
        changed.wait(lock, [&] { return entered; });
    }
    void Release()
    {
        std::lock_guard lock(m);
        hold = false;
        changed.notify_all();
    }

    std::mutex m;
    std::condition_variable changed;
    bool hold = false;
    bool entered = false;
    std::string received;
    std::atomic<int> maxInside{0};

private:
    std::atomic<int> inside_{0};
    int* deleted_;
};

TEST(FilterTest, AWriteToABusyFilterAnswers14AndPassesNothingOn)
{
    // Not deleted here: the head filter deletes the chain behind it.
    auto* probe = new Probe;
    probe->hold = true;
    CPSIFilter head(probe, NoLog);
    std::thread first([&] { EXPECT_EQ(head.Write("one", 3), FILTER_OK); });
    // Without this wait "two" could get in first and be held on this thread, which is the one that
    // has to release it.
    probe->WaitEntered();
    EXPECT_EQ(head.Write("two", 3), FILTER_BUSY);
    probe->Release();
    first.join();
    EXPECT_EQ(probe->received, "one");
}

TEST(FilterTest, ConcurrentWritesNeverBothPassTheBusyTest)
{
    auto* probe = new Probe;
    CPSIFilter head(probe, NoLog);
    std::atomic<int> passed{0}, busy{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const int result = head.Write("x", 1);
                (result == FILTER_OK ? passed : busy)++;
                EXPECT_TRUE(result == FILTER_OK || result == FILTER_BUSY);
            }
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(probe->maxInside.load(), 1);
    // 8 threads with 500 writes each; every write is counted once, as passed or as busy.
    EXPECT_EQ(passed + busy, 4000);
    // Each write that passed adds one byte, so a refused write that leaked through would make the
    // text longer.
    EXPECT_EQ(probe->received.size(), static_cast<size_t>(passed.load()));
}

TEST(FilterTest, AbortDropsDataUntilResetAndDeletingAFilterDeletesTheChainBehindIt)
{
    int deleted = 0;
    auto* probe = new Probe(&deleted);
    auto* middle = new CPSIFilter(probe, NoLog);
    auto* head = new CPSIFilter(middle, NoLog);
    head->Abort();
    EXPECT_TRUE(probe->IsAborted());
    EXPECT_EQ(head->Write("x", 1), FILTER_ABORTED);
    head->Reset();
    EXPECT_FALSE(probe->IsAborted());
    EXPECT_EQ(head->Write("y", 1), FILTER_OK);
    delete head;
    EXPECT_EQ(deleted, 1);
}

class RawFilterTest : public FakeCPSIFixture {
protected:
    void SetUp() override
    {
        FakeCPSIFixture::SetUp();
        ASSERT_EQ(CPSIEntryTable::Bind(), 1);
    }

    // The length goes in as the buffer's capacity and comes back as the reply's size; after -1 the
    // buffer is not read.
    std::string Call(CPSIFilter& filter, const char* text, int* result)
    {
        CPSValueTree tree(text);
        char reply[64];
        uint32_t length = sizeof reply;
        *result = filter.Execute(tree.GetRoot(), reply, length);
        return *result == -1 ? std::string() : std::string(reply, length);
    }

    CPSIRawFilter raw{nullptr, NoLog};
};

TEST_F(RawFilterTest, DataGoesToTheInterpreterAndTheEndAddsTheEpilogue)
{
    EXPECT_EQ(raw.Write("abc", 3), 0);
    EXPECT_EQ(raw.Write(nullptr, 0), 0);
    // The epilogue's bytes are not counted, only the job's own three.
    EXPECT_EQ(raw.GetByteCount(), 3u);
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"CPSIExecutePostScript abc",
                                                       "CPSIExecutePostScript \n/realeof where { pop realeof } if\n",
                                                       "CPSIEndOfFile"}));
}

TEST_F(RawFilterTest, TheInterpretersResultsComeBackUnchanged)
{
    FakeCPSIResults results;
    // Two different values show which call's result comes back: 9 for data, 4 for the end.
    results.execute = 9;
    results.endOfFile = 4;
    fake->SetResults(results);
    EXPECT_EQ(raw.Write("abc", 3), 9);
    EXPECT_EQ(raw.Write(nullptr, 0), 4);
}

TEST_F(RawFilterTest, AnAbortedJobSendsNothingAndInterruptsOnceUntilReset)
{
    EXPECT_EQ(raw.Abort(), 0);
    // The second abort answers 1 and sends no further interrupt.
    EXPECT_EQ(raw.Abort(), 1);
    EXPECT_EQ(raw.Write("abc", 3), FILTER_ABORTED);
    EXPECT_EQ(fake->Calls(), std::vector<std::string>{"CPSIInterrupt"});
    // Its end still closes the job at the interpreter, without the epilogue.
    EXPECT_EQ(raw.Write(nullptr, 0), FILTER_ABORTED);
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"CPSIInterrupt", "CPSIEndOfFile"}));
    raw.Reset();
    EXPECT_EQ(raw.GetByteCount(), 0u);
    EXPECT_EQ(raw.Abort(), 0);
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"CPSIInterrupt", "CPSIEndOfFile", "CPSIInterrupt"}));
}

TEST_F(RawFilterTest, CommandsReportTheByteCountAndSwitchTheEpilogue)
{
    raw.Write("12345", 5);
    int result = 0;
    EXPECT_EQ(Call(raw, "/filterrawinfo null", &result), "/ok (5)");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Call(raw, "/filtereofprocessing false", &result), "/ok (5)");
    EXPECT_FALSE(raw.GetEpilogue());
    raw.Write(nullptr, 0);
    EXPECT_EQ(fake->Calls().back(), "CPSIEndOfFile");
    // The data comes right before the end of file, so no epilogue was sent between them.
    EXPECT_EQ(fake->Calls()[fake->Calls().size() - 2], "CPSIExecutePostScript 12345");
    Call(raw, "/filtereofprocessing 1", &result);
    EXPECT_TRUE(raw.GetEpilogue());
    // The switch is also taken from inside an array, not just as a bare number or boolean.
    Call(raw, "/filtereofprocessing [ false ]", &result);
    EXPECT_FALSE(raw.GetEpilogue());
    // Command names are case-sensitive.
    EXPECT_EQ(Call(raw, "/FilterRawInfo null", &result), "");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Call(raw, "/filtercapture null", &result), "");
    EXPECT_EQ(result, -1);
}

TEST_F(RawFilterTest, RepliesNeverPassTheCapacity)
{
    raw.Write("12345", 5);
    CPSValueTree tree("/filterrawinfo null");
    char reply[8] = "#######";
    // The full reply "/ok (5)" needs seven characters; a capacity of 4 leaves room for "/ok" and
    // its closing zero.
    uint32_t length = 4;
    EXPECT_EQ(raw.Execute(tree.GetRoot(), reply, length), 1);
    EXPECT_EQ(length, 3u);
    // Compared over all 8 bytes: the three # after the capacity are untouched, and the last zero
    // is the initializer's own.
    EXPECT_EQ(std::string(reply, 8), std::string("/ok\0###\0", 8));
}

}  // namespace
}  // namespace vq::shell::test
