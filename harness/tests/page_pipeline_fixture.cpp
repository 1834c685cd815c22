/*
 * Runs one page at a time through the sink's ring of bands into a plug-in and checks what was
 * delivered. A page begins with Start, which lays out the ring, hands it to the plug-in and resets
 * the results. The sink's callbacks then forward to the plug-in and update those results, and the
 * end-of-page callback sets the event that WaitForPage blocks on, so results are read after that
 * wait. The free functions poll a reader until it lets go and compare delivered lines with a test
 * page.
 */
#include "page_pipeline_fixture.h"

#include "wait_idle.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "harness/page_file.h"

namespace vq::harness::test {

PluginSink::~PluginSink()
{
    // Has to happen here, while the overrides and the members they use still exist.
    StopImageSink(1, 1);
}

int PluginSink::Start(CAPageImage& page, size_t budget, size_t bandLimit)
{
    CABandSize plan;
    if (!CAPluginDevice::ComputeBandSize(page, budget, bandLimit, plan))
        return 0;
    if (!SetBufferParams(plan.count, plan.bytes, plan.linesPerBand))
        return 0;
    table_.assign(static_cast<size_t>(plan.count), nullptr);
    for (int i = 0; i < plan.count; ++i)
        table_[static_cast<size_t>(i)] = BandAddress(i);
    plugin_.SetBands(table_.data(), plan.count, plan.bytes, plan.linesPerBand);
    page_ = &page;
    // Results and events are reset before StartPage, because the callbacks can change them once
    // the page runs.
    aborted = -1;
    sourceError = 0;
    bandsWritten = 0;
    reached.reset();
    ended_.reset();
    return StartPage(&page);
}

bool PluginSink::WaitForPage(uint32_t timeoutMs)
{
    // The event is set inside OnEndPage, before the sink has gone idle, hence the second wait.
    // Each wait gets the full timeout.
    if (platform::wait_for_single_object(ended_, timeoutMs) != platform::WAIT_OBJECT_0)
        return false;
    return test::WaitIdle(*this, std::chrono::milliseconds(timeoutMs));
}

int PluginSink::StartImageSink(int pageLines, int startThread)
{
    plugin::deviceCapabilities capabilities{};
    if (!page_ || !plugin_.StartPage(*page_, capabilities))
        return 0;
    return CAPageImageSink::StartImageSink(pageLines, startThread);
}

long PluginSink::OnWriteData(void* band, int lines, int ringFull, int value)
{
    const long result = plugin_.OnWriteData(band, lines, ringFull, value);
    // A failing call counts too. The count is at least 1 here, so a signalAfter of 0 never
    // matches.
    if (++bandsWritten == signalAfter)
        reached.set();
    return result;
}

long PluginSink::OnIdle(int ringFull)
{
    return plugin_.OnIdle(ringFull);
}

int PluginSink::OnEndOfData(int ringFull, int pageAborted, long& bands)
{
    return plugin_.OnEndOfData(ringFull, pageAborted, bands);
}

void PluginSink::OnEndPage(int pageAborted)
{
    plugin_.OnEndPage(pageAborted);
    aborted = pageAborted;
    sourceError = GetSourceError();
    // Set last, so that a woken waiter finds both results stored.
    ended_.set();
}

bool wait_for_readers(const CAPageFile& reader, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (reader.IsLocked()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

long first_mismatch(const std::vector<uint8_t>& delivered, const std::vector<uint8_t>& expected, size_t lineBytes,
                    bool swapped)
{
    if (delivered.size() != expected.size())
        return -2;
    std::vector<uint8_t> line(lineBytes);
    for (size_t at = 0, n = 0; at < delivered.size(); at += lineBytes, ++n) {
        std::memcpy(line.data(), delivered.data() + at, lineBytes);
        if (swapped)
            CAPageFile::SwapWords(line.data(), lineBytes);
        if (std::memcmp(line.data(), expected.data() + at, lineBytes) != 0)
            return static_cast<long>(n);
    }
    return -1;
}

std::vector<uint8_t> expected_lines(const kz::testing::TestPage& page, size_t stride)
{
    std::vector<uint8_t> out(stride * static_cast<size_t>(page.height), 0);
    const size_t rowBytes = (static_cast<size_t>(page.width) + 7) / 8;
    for (int y = 0; y < page.height; ++y) {
        uint8_t* line = out.data() + static_cast<size_t>(y) * stride;
        std::memcpy(line, page.row(y), std::min({rowBytes, stride, static_cast<size_t>(page.stride)}));
        // Pixels past the width are white, whatever the page holds there.
        if (page.width % 8)
            line[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (page.width % 8));
    }
    return out;
}

}  // namespace vq::harness::test
