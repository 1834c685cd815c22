#include "page_sinks.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace vq::harness::testing {

bool plan_bands(CAPageImage& source, size_t budget, size_t bandLimit, BandPlan& plan)
{
    const auto& record = source.GetRecord();
    const int64_t lineBytes = int64_t{record.DataWidth} / 8 * source.GetPlaneCount();
    if (lineBytes <= 0 || record.ImageHeight <= 0)
        return false;
    const int64_t sourceLines = source.GetLinesPerBand();
    int64_t bandBytes = 0;
    int64_t linesPerBand = 0;
    if (sourceLines == record.ImageHeight || sourceLines <= 0) {
        linesPerBand = static_cast<int64_t>(bandLimit) / lineBytes;
        bandBytes = static_cast<int64_t>(bandLimit);
    } else {
        const int64_t sourceBand = sourceLines * lineBytes;
        const int64_t k = std::max<int64_t>(1, static_cast<int64_t>(bandLimit) / sourceBand);
        bandBytes = k * sourceBand;
        linesPerBand = k * sourceLines;
    }
    if (linesPerBand <= 0)
        return false;
    const int64_t pageSize = ::sysconf(_SC_PAGESIZE);
    bandBytes = (bandBytes + pageSize - 1) / pageSize * pageSize;
    if (bandBytes > INT_MAX)
        return false;
    int64_t count = static_cast<int64_t>(budget) / bandBytes;
    if (count < 2)
        count = 2;
    plan.count = static_cast<int>(count);
    plan.bytes = static_cast<int>(bandBytes);
    plan.linesPerBand = static_cast<int>(linesPerBand);
    return true;
}

CountingSink::~CountingSink()
{
    StopImageSink(1, 1);
}

bool CountingSink::Start(CAPageImage& page, size_t budget, size_t bandLimit)
{
    BandPlan plan;
    if (!plan_bands(page, budget, bandLimit, plan))
        return false;
    if (!SetBufferParams(plan.count, plan.bytes, plan.linesPerBand))
        return false;
    lines = 0;
    bands = 0;
    aborted = -1;
    sourceError = 0;
    data.clear();
    lineBytes = static_cast<size_t>(page.GetDataWidth()) / 8 * static_cast<size_t>(page.GetPlaneCount());
    ended_.reset();
    return StartPage(&page) != 0;
}

bool CountingSink::WaitForPage(uint32_t timeoutMs)
{
    if (platform::wait_for_single_object(ended_, timeoutMs) != platform::WAIT_OBJECT_0)
        return false;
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
    ended_.set();
}

}  // namespace vq::harness::testing
