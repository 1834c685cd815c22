// Sinks and band sizing for the tests, benchmarks and fuzzers of the page pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness/page_image.h"
#include "harness/page_image_sink.h"
#include "harness/plugin_device.h"
#include "platform/sync.h"
#include "test_pages.h"

namespace vq::harness::testing {

// The hash the null recorder logs for the page read from a fax page file into a
// little-endian sink: its rows as lines of `lineBytes` (zero beyond the row), the bytes of
// every 32-bit word reversed.
uint64_t recorder_hash(const kz::testing::TestPage& page, size_t lineBytes);

// The band sizing of a device without configuration.
inline constexpr size_t DEFAULT_BUDGET = PD_DEFAULT_BUFFER_BYTES;
inline constexpr size_t DEFAULT_BAND_LIMIT = PD_DEFAULT_BAND_BYTES;

// A sink whose output releases every band at once and counts what it is given; with
// `keep`, every delivered band is kept (its lines x band line bytes, in order).
class CountingSink : public CAPageImageSink {
public:
    explicit CountingSink(bool keep = false) : keep_(keep) {}
    ~CountingSink() override;

    // Sizes the bands for the page as the plug-in device does and starts it; false when
    // the page does not fit.
    bool Start(CAPageImage& page, size_t budget = DEFAULT_BUDGET, size_t bandLimit = DEFAULT_BAND_LIMIT);
    // Waits until the page has ended and the output thread is gone; false on time-out.
    bool WaitForPage(uint32_t timeoutMs = 60000);

    long OnWriteData(void* band, int lines, int ringFull, int value) override;
    void OnEndPage(int aborted) override;

    int64_t lines = 0;
    int bands = 0;
    int aborted = -1;
    uint32_t sourceError = 0;
    size_t lineBytes = 0;  // of a band line, all planes
    std::vector<uint8_t> data;

private:
    bool keep_;
    platform::Event ended_{true, false};
};

}  // namespace vq::harness::testing
