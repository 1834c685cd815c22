/*
 * Computes the hash expected for a page and runs pages through a sink that counts what it is
 * given, so that tests can compare the two. Start sizes the bands, clears the results and starts
 * the page; OnWriteData adds up each band, and OnEndPage stores the outcome and sets the event
 * that WaitForPage waits on. The results are plain fields without a lock, so read them after
 * WaitForPage has returned true.
 */
#include "page_sinks.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "harness/raster_hash.h"

namespace vq::harness::testing {

uint64_t recorder_hash(const kz::testing::TestPage& page, size_t lineBytes)
{
    std::vector<uint8_t> line(lineBytes);
    const size_t rowBytes = std::min(lineBytes, static_cast<size_t>(page.width + 7) / 8);
    RasterHash hash;
    for (int y = 0; y < page.height; ++y) {
        std::fill(line.begin(), line.end(), 0);
        std::memcpy(line.data(), page.row(y), rowBytes);
        // Bytes 0 1 2 3 of a word become 3 2 1 0; one to three bytes left over at the line's end
        // keep their order.
        for (size_t w = 0; w + 4 <= lineBytes; w += 4) {
            std::swap(line[w], line[w + 3]);
            std::swap(line[w + 1], line[w + 2]);
        }
        hash.Add(line.data(), line.size());
    }
    return hash.Value();
}

CountingSink::~CountingSink()
{
    StopImageSink(1, 1);
}

bool CountingSink::Start(CAPageImage& page, size_t budget, size_t bandLimit)
{
    CABandSize plan;
    if (!CAPluginDevice::ComputeBandSize(page, budget, bandLimit, plan))
        return false;
    if (!SetBufferParams(plan.count, plan.bytes, plan.linesPerBand))
        return false;
    lines = 0;
    bands = 0;
    aborted = -1;
    sourceError = 0;
    data.clear();
    lineBytes = static_cast<size_t>(page.GetDataWidth()) / 8 * static_cast<size_t>(page.GetPlaneCount());
    // Must come before StartPage, or a page that ends quickly could have its signal wiped.
    ended_.reset();
    return StartPage(&page) != 0;
}

bool CountingSink::WaitForPage(uint32_t timeoutMs)
{
    if (platform::wait_for_single_object(ended_, timeoutMs) != platform::WAIT_OBJECT_0)
        return false;
    // The sink can still be busy once the event is set. This second wait has a deadline of its
    // own, so a call may take about twice timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (IsBusy()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

long CountingSink::OnWriteData(void* band, int bandLines, int, int)
{
    lines += bandLines;
    ++bands;
    if (keep_) {
        const auto* bytes = static_cast<const uint8_t*>(band);
        data.insert(data.end(), bytes, bytes + static_cast<size_t>(bandLines) * lineBytes);
    }
    return 1;
}

void CountingSink::OnEndPage(int pageAborted)
{
    aborted = pageAborted;
    sourceError = GetSourceError();
    // Set last, so that a woken waiter finds both results stored.
    ended_.set();
}

}  // namespace vq::harness::testing
