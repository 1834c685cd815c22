#include "harness/page_image_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "harness/page_file_fax.h"
#include "harness/page_file_pgb.h"
#include "page_files.h"
#include "platform/sync.h"
#include "platform/tests/test_support.h"
#include "scripted_plugin_fixture.h"
#include "test_pages.h"
#include "wait_idle.h"

namespace vq::harness {
namespace {

using namespace std::chrono_literals;

// A sink whose hooks the test sets; what the output thread saw is read after the page.
class HookSink : public CAPageImageSink {
public:
    std::function<long(void*, int, int)> onWrite;
    std::function<long(int)> onIdle;
    std::vector<std::pair<void*, int>> written;
    int aborted = -1;

    ~HookSink() override { StopImageSink(1, 1); }

    long OnWriteData(void* band, int lines, int ringFull, int) override
    {
        written.emplace_back(band, lines);
        return onWrite ? onWrite(band, lines, ringFull) : 1;
    }
    long OnIdle(int ringFull) override { return onIdle ? onIdle(ringFull) : 0; }
    void OnEndPage(int pageAborted) override
    {
        aborted = pageAborted;
        ended.set();
    }
    // Waits for the end of the page and for the output thread to be gone.
    bool WaitForPage()
    {
        if (platform::wait_for_single_object(ended, 10000) != platform::WAIT_OBJECT_0)
            return false;
        return test::WaitIdle(*this);
    }

    platform::Event ended{true, false};
};

// Hands in `count` bands of `lines` lines each (a number written in each band), then the end.
void feed(CAPageImageSink& sink, int count, int lines)
{
    sink.AttachSource();
    for (int i = 0; i < count; ++i) {
        int number = -1;
        int perBand = 0;
        void* band = sink.GetFreeBuffer(&number, &perBand);
        if (!band)
            break;
        std::memcpy(band, &number, sizeof number);
        sink.PutDataBuffer(band, lines);
    }
    sink.EndOfData();
    sink.DetachSource();
}

TEST(PageImageSink, APageOf950LinesHasTenBandsAndNoEleventh)
{
    HookSink sink;
    ASSERT_EQ(sink.SetBufferParams(16, 4096, 100), 1);
    ASSERT_EQ(sink.StartImageSink(950, 0), 1);
    std::vector<void*> seen;
    for (int i = 0; i < 10; ++i) {
        int number = -1;
        int lines = 0;
        void* band = sink.GetFreeBuffer(&number, &lines);
        ASSERT_NE(band, nullptr);
        EXPECT_EQ(number, i);
        EXPECT_EQ(lines, 100);
        EXPECT_EQ(band, sink.BandAddress(i));
        seen.push_back(band);
    }
    int number = -1;
    int lines = 0;
    EXPECT_EQ(sink.GetFreeBuffer(&number, &lines), nullptr);
    EXPECT_EQ(sink.BandsInUse(), 10);
    sink.StopImageSink(1, 0);
}

TEST(PageImageSink, BandsReachTheOutputInRingOrderWhateverOrderTheyAreFilledIn)
{
    HookSink sink;
    std::atomic<int> idles{0};
    sink.onIdle = [&](int) {
        ++idles;
        return 0L;
    };
    ASSERT_EQ(sink.SetBufferParams(4, 4096, 10), 1);
    ASSERT_EQ(sink.StartImageSink(30, 1), 1);
    sink.AttachSource();
    int n0 = 0, n1 = 0, n2 = 0, lines = 0;
    void* b0 = sink.GetFreeBuffer(&n0, &lines);
    void* b1 = sink.GetFreeBuffer(&n1, &lines);
    void* b2 = sink.GetFreeBuffer(&n2, &lines);
    sink.PutDataBuffer(b2, 7);
    sink.PutDataBuffer(b1, 10);
    // The second idle call from now follows a whole wait begun after the puts: the output
    // looked for data with bands 1 and 2 filled and found none to take before band 0.
    const int seen = idles.load();
    ASSERT_TRUE(platform::test::wait_until([&] { return idles.load() >= seen + 2; }, 20s));
    EXPECT_TRUE(sink.written.empty());
    sink.PutDataBuffer(b0, 10);
    sink.EndOfData();
    sink.DetachSource();
    ASSERT_TRUE(sink.WaitForPage());
    ASSERT_EQ(sink.written.size(), 3u);
    EXPECT_EQ(sink.written[0], std::make_pair(b0, 10));
    EXPECT_EQ(sink.written[1], std::make_pair(b1, 10));
    EXPECT_EQ(sink.written[2], std::make_pair(b2, 7));
    EXPECT_EQ(sink.aborted, 0);
}

TEST(PageImageSink, ASourceWaitsOnAFullRingUntilTheSinkIsStopped)
{
    HookSink sink;
    sink.onWrite = [](void*, int, int) { return 0L; };  // frees nothing until the end
    ASSERT_EQ(sink.SetBufferParams(4, 4096, 10), 1);
    ASSERT_EQ(sink.StartImageSink(100, 1), 1);
    std::atomic<int> taken{0};
    auto source = std::async(std::launch::async, [&] {
        sink.AttachSource();
        void* band = nullptr;
        for (;;) {
            int number = 0, lines = 0;
            band = sink.GetFreeBuffer(&number, &lines);
            if (!band)
                break;
            ++taken;
            sink.PutDataBuffer(band, 10);
        }
        sink.DetachSource();
        return band;
    });
    // Blocked on the fifth band, having taken four.
    ASSERT_TRUE(platform::test::wait_until([&] { return sink.SourcesWaitingForBands() == 1; }, 20s));
    EXPECT_EQ(taken.load(), 4);
    EXPECT_EQ(source.wait_for(0ms), std::future_status::timeout);
    sink.StopImageSink(0, 0);
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_EQ(taken.load(), 4);
    ASSERT_TRUE(sink.WaitForPage());
}

TEST(PageImageSink, IdleRunsAfterTenMillisecondsWithTheRingFullFlag)
{
    HookSink sink;
    std::vector<int> flags;
    platform::Event sawIdle(true, false);
    platform::Event sawFull(true, false);
    sink.onWrite = [](void*, int, int) { return 0L; };
    sink.onIdle = [&](int ringFull) {
        flags.push_back(ringFull);
        (ringFull ? sawFull : sawIdle).set();
        return 0L;
    };
    ASSERT_EQ(sink.SetBufferParams(2, 4096, 10), 1);
    ASSERT_EQ(sink.StartImageSink(100, 1), 1);
    // Nothing handed in yet: idle with the ring not full.
    EXPECT_EQ(platform::wait_for_single_object(sawIdle, 5000), platform::WAIT_OBJECT_0);
    sink.AttachSource();
    int number = 0, lines = 0;
    for (int i = 0; i < 2; ++i)
        sink.PutDataBuffer(sink.GetFreeBuffer(&number, &lines), 10);
    EXPECT_EQ(platform::wait_for_single_object(sawFull, 5000), platform::WAIT_OBJECT_0);
    sink.DetachSource();
    sink.StopImageSink(1, 1);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.front(), 0);
}

TEST(PageImageSink, BandsReleasedByTheIdleCallGoBackToTheSource)
{
    HookSink sink;
    std::atomic<int> held{0};
    std::vector<int> numbers;
    sink.onWrite = [&](void* band, int, int) {
        int number = -1;
        std::memcpy(&number, band, sizeof number);
        numbers.push_back(number);
        ++held;
        return 0L;
    };
    sink.onIdle = [&](int) { return static_cast<long>(held.exchange(0)); };
    ASSERT_EQ(sink.SetBufferParams(3, 4096, 10), 1);
    ASSERT_EQ(sink.StartImageSink(100, 1), 1);
    feed(sink, 10, 10);
    ASSERT_TRUE(sink.WaitForPage());
    EXPECT_EQ(sink.aborted, 0);
    ASSERT_EQ(numbers.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(numbers[static_cast<size_t>(i)], i);
}

TEST(PageImageSink, ANegativeHookResultAbortsThePageAndReleasesTheSource)
{
    HookSink sink;
    sink.onWrite = [&](void*, int, int) { return sink.written.size() == 2 ? -1L : 0L; };
    ASSERT_EQ(sink.SetBufferParams(3, 4096, 10), 1);
    ASSERT_EQ(sink.StartImageSink(1000, 1), 1);
    feed(sink, 100, 10);  // returns once the abort releases its wait
    ASSERT_TRUE(sink.WaitForPage());
    EXPECT_EQ(sink.aborted, 1);
    EXPECT_EQ(sink.written.size(), 2u);
    EXPECT_EQ(sink.SourceCount(), 0);
}

TEST(PageImageSink, StartPageFromTheOutputThreadReturnsWithoutRestarting)
{
    HookSink sink;
    CAPageImage page;
    page.SetImageHeight(10);
    int answer = -1;
    sink.onWrite = [&](void*, int, int) {
        answer = sink.StartPage(&page);
        return 1L;
    };
    ASSERT_EQ(sink.SetBufferParams(2, 4096, 10), 1);
    ASSERT_EQ(sink.StartImageSink(10, 1), 1);
    feed(sink, 1, 10);
    ASSERT_TRUE(sink.WaitForPage());
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(sink.written.size(), 1u);
    EXPECT_EQ(sink.aborted, 0);
}

TEST(PageImageSink, AStartPageWhoseSourceDoesNotStartEndsThePageAborted)
{
    HookSink sink;
    CAPageImage plain;  // a plain page is no source
    plain.SetImageHeight(10);
    ASSERT_EQ(sink.SetBufferParams(2, 4096, 10), 1);
    EXPECT_EQ(sink.StartPage(&plain), 0);
    ASSERT_TRUE(sink.WaitForPage());
    EXPECT_EQ(sink.aborted, 1);
    EXPECT_NE(sink.GetSourceError(), 0u);
}

TEST(PageImageSink, ASourceErrorEndsThePageAndIsKeptUntilTheNextPage)
{
    HookSink sink;
    ASSERT_EQ(sink.SetBufferParams(4, 4096, 10), 1);
    ASSERT_EQ(sink.StartImageSink(100, 1), 1);
    sink.AttachSource();
    int number = 0, lines = 0;
    sink.PutDataBuffer(sink.GetFreeBuffer(&number, &lines), 10);
    sink.SourceError(13);
    sink.SourceError(38);  // only the first is kept
    EXPECT_EQ(sink.GetFreeBuffer(&number, &lines), nullptr);
    sink.DetachSource();
    ASSERT_TRUE(sink.WaitForPage());
    EXPECT_EQ(sink.aborted, 1);
    EXPECT_EQ(sink.GetSourceError(), 13u);
    ASSERT_EQ(sink.StartImageSink(10, 0), 1);
    EXPECT_EQ(sink.GetSourceError(), 0u);
    sink.StopImageSink(1, 0);
}

TEST(PageImageSink, AHookThatReleasesMoreThanItHoldsCannotFreeABandBeingFilled)
{
    HookSink sink;
    platform::Event firstDone(true, false);
    std::atomic<int> inUseAtIdle{-1};
    sink.onWrite = [](void*, int, int) { return 100L; };
    sink.onIdle = [&](int) {
        if (!firstDone.is_set()) {
            inUseAtIdle = sink.BandsInUse();
            firstDone.set();
        }
        return 0L;
    };
    ASSERT_EQ(sink.SetBufferParams(4, 4096, 10), 1);
    ASSERT_EQ(sink.StartImageSink(20, 1), 1);
    sink.AttachSource();
    int number = 0, lines = 0;
    void* first = sink.GetFreeBuffer(&number, &lines);
    void* second = sink.GetFreeBuffer(&number, &lines);  // being filled while the first goes out
    sink.PutDataBuffer(first, 10);
    ASSERT_EQ(platform::wait_for_single_object(firstDone, 5000), platform::WAIT_OBJECT_0);
    EXPECT_EQ(inUseAtIdle.load(), 1);
    std::memset(second, 0x5A, 16);
    sink.PutDataBuffer(second, 10);
    sink.EndOfData();
    sink.DetachSource();
    ASSERT_TRUE(sink.WaitForPage());
    ASSERT_EQ(sink.written.size(), 2u);
    EXPECT_EQ(sink.written[1].first, second);
    EXPECT_EQ(sink.aborted, 0);
}

TEST(PageImageSink, TheBufferBlockIsCarvedIntoEqualBands)
{
    CAPageImageSink sink;
    EXPECT_EQ(sink.SetBufferParams(0, 4096, 10), 0);
    EXPECT_EQ(sink.SetBufferParams(3, 8192, 10), 1);
    EXPECT_EQ(sink.TotalSize(), 3u * 8192u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sink.BandAddress(i), sink.BandBlock() + i * 8192);
    EXPECT_EQ(sink.StartImageSink(10, 0), 1);
    sink.StopImageSink(1, 0);
    CAPageImageSink noBands;
    EXPECT_EQ(noBands.StartImageSink(10, 0), 0);  // no lines per band
}

TEST(PageImageSink, TheBlockOfASinkGoneServesTheNextSinkOfItsSize)
{
    // Each job's device has a sink of its own: the block of the last one is taken over,
    // written by the new page as a fresh block would be.
    constexpr int kCount = 7;
    constexpr int kSize = 3 * 4096;
    uint8_t* first = nullptr;
    {
        CAPageImageSink sink;
        ASSERT_EQ(sink.SetBufferParams(kCount, kSize, 10), 1);
        first = sink.BandBlock();
        std::memset(first, 0x5A, sink.TotalSize());
    }
    CAPageImageSink next;
    ASSERT_EQ(next.SetBufferParams(kCount, kSize, 10), 1);
    EXPECT_EQ(next.BandBlock(), first);
    EXPECT_EQ(next.BandAddress(kCount - 1), first + (kCount - 1) * kSize);
    std::memset(next.BandBlock(), 0xC3, next.TotalSize());
    EXPECT_EQ(next.BandBlock()[next.TotalSize() - 1], 0xC3);

    // Another size gets a block of its own, zeroed.
    CAPageImageSink other;
    ASSERT_EQ(other.SetBufferParams(kCount + 1, kSize, 10), 1);
    EXPECT_NE(other.BandBlock(), next.BandBlock());
    const std::vector<uint8_t> zeros(other.TotalSize(), 0);
    EXPECT_EQ(std::memcmp(other.BandBlock(), zeros.data(), zeros.size()), 0);
}

// ---------------------------------------------------------------------------------
// CAMemoryImageSink

TEST(MemoryImageSink, CollectsAWholeFaxPage)
{
    test::TempFolder folder;
    const auto page = kz::testing::make_text_page(1000, 300, 5, 128);
    testing::FaxFileOptions options;
    options.compression = 2000;
    const auto path = folder.path() / "page.fax";
    testing::write_file(path, testing::make_fax_file(page, options));
    CAPageFileFax reader;
    ASSERT_EQ(reader.Create(path.c_str()), 1);

    CAMemoryImageSink sink;
    uint8_t* block = nullptr;
    size_t size = 0;
    ASSERT_EQ(sink.FillFromSource(&reader, 64u << 20, 1, &block, &size), 1);
    EXPECT_EQ(sink.GetImageHeight(), 300);
    EXPECT_EQ(sink.GetLinesPerBand(), 300);
    ASSERT_GE(size, 300u * 128u);
    for (int y = 0; y < 300; ++y) {
        std::vector<uint8_t> line(block + y * 128, block + y * 128 + 128);
        CAPageFile::SwapWords(line.data(), line.size());
        ASSERT_EQ(std::memcmp(line.data(), page.row(y), 128), 0) << "line " << y;
    }
    EXPECT_EQ(sink.GetBuffer(&size), block);
}

TEST(MemoryImageSink, RefusesAPageLargerThanTheLimitAndReportsADamagedSource)
{
    test::TempFolder folder;
    const auto page = kz::testing::make_text_page(1000, 300, 5, 128);
    testing::FaxFileOptions options;
    options.compression = 1000;
    auto file = testing::make_fax_file(page, options);
    const auto path = folder.path() / "page.fax";
    testing::write_file(path, file);
    {
        CAPageFileFax reader;
        ASSERT_EQ(reader.Create(path.c_str()), 1);
        CAMemoryImageSink sink;
        EXPECT_EQ(sink.FillFromSource(&reader, 1000, 1, nullptr, nullptr), 0);
    }
    file.resize(4096 + (file.size() - 4096) / 3);  // the body ends early
    testing::write_file(path, file);
    CAPageFileFax reader;
    ASSERT_EQ(reader.Create(path.c_str()), 1);
    CAMemoryImageSink sink;
    EXPECT_EQ(sink.FillFromSource(&reader, 64u << 20, 1, nullptr, nullptr), 0);
    EXPECT_NE(sink.GetSourceError(), 0u);
    EXPECT_NE(reader.GetLastError(), 0u);
}

// Several readers fill the bands of a many-strip page at once; the one that hands in the
// last band may end before the others. A filled block must not change after the wait.
TEST(MemoryImageSink, AFilledBlockIsWholeWhenSeveralReadersFillIt)
{
    test::TempFolder folder;
    const auto page = kz::testing::make_text_page(1000, 600, 11, 128);
    testing::PgbFileOptions options;
    options.bandHeight = 4;
    const auto path = folder.path() / "page.pgb";
    testing::write_file(path, testing::make_pgb_file(page, options));
    std::vector<uint8_t> line(128);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CAMemoryImageSink sink;
        CAPageFilePgb reader;
        ASSERT_EQ(reader.Create(path.c_str()), 1);
        reader.SetReaderCount(8);
        uint8_t* block = nullptr;
        size_t size = 0;
        ASSERT_EQ(sink.FillFromSource(&reader, 64u << 20, 1, &block, &size), 1);
        EXPECT_EQ(sink.SourceCount(), 0);
        const std::vector<uint8_t> seen(block, block + size);
        for (int y = 0; y < page.height; ++y) {
            const size_t at = static_cast<size_t>(y / 4) * sink.GetBandSize() + static_cast<size_t>(y % 4) * 128;
            std::memcpy(line.data(), seen.data() + at, 128);
            CAPageFile::SwapWords(line.data(), line.size());
            ASSERT_EQ(std::memcmp(line.data(), page.row(y), 128), 0) << "line " << y;
        }
    }
}

TEST(MemoryImageSink, AReaderDestroyedBeforeTheSinkLeavesNothingWaiting)
{
    test::TempFolder folder;
    const auto page = kz::testing::make_text_page(1000, 600, 12, 128);
    testing::PgbFileOptions options;
    options.bandHeight = 4;
    const auto path = folder.path() / "page.pgb";
    testing::write_file(path, testing::make_pgb_file(page, options));
    for (int round = 0; round < 5; ++round) {
        CAMemoryImageSink sink;
        {
            CAPageFilePgb reader;
            ASSERT_EQ(reader.Create(path.c_str()), 1);
            reader.SetReaderCount(8);
            ASSERT_EQ(sink.FillFromSource(&reader, 64u << 20, 0, nullptr, nullptr), 1);
        }
        EXPECT_EQ(sink.SourceCount(), 0);
        EXPECT_EQ(sink.WaitToFill(), 1);
    }
}

}  // namespace
}  // namespace vq::harness
