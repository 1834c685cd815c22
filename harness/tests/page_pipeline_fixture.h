// A sink that feeds a loaded plug-in the way the plug-in device does (page start on the
// plug-in when the sink starts, then bands, idle calls, end of data and end of page
// through the plug-in's protocol operations), and helpers that compare delivered lines
// with the page they came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness/page_file.h"
#include "harness/page_image_sink.h"
#include "harness/plugin.h"
#include "page_sinks.h"
#include "platform/sync.h"
#include "test_pages.h"

namespace vq::harness::test {

class PluginSink : public CAPageImageSink {
public:
    explicit PluginSink(CAPlugin& plugin) : plugin_(plugin) {}
    ~PluginSink() override;

    // Sizes the bands for the page, gives them to the plug-in and starts the page.
    int Start(CAPageImage& page, size_t budget = testing::DEFAULT_BUDGET,
              size_t bandLimit = testing::DEFAULT_BAND_LIMIT);
    bool WaitForPage(uint32_t timeoutMs = 60000);

    int StartImageSink(int pageLines, int startThread) override;
    long OnWriteData(void* band, int lines, int ringFull, int value) override;
    long OnIdle(int ringFull) override;
    int OnEndOfData(int ringFull, int aborted, long& bands) override;
    void OnEndPage(int aborted) override;

    int aborted = -1;
    uint32_t sourceError = 0;
    int bandsWritten = 0;
    // Set once this many bands went to the plug-in (0: never).
    int signalAfter = 0;
    platform::Event reached{true, false};

private:
    CAPlugin& plugin_;
    CAPageImage* page_ = nullptr;
    std::vector<void*> table_;
    platform::Event ended_{true, false};
};

// Waits until the reader's threads have all ended (they may still close the file for a
// moment after the page ended); false after `timeoutMs`.
bool wait_for_readers(const CAPageFile& reader, uint32_t timeoutMs = 10000);

// The first line (counting every plane's line of a band in band order) where the
// delivered bytes differ from `expected`, after undoing the word swap when `swapped`;
// -1 when they agree, -2 when the sizes differ.
long first_mismatch(const std::vector<uint8_t>& delivered, const std::vector<uint8_t>& expected, size_t lineBytes,
                    bool swapped);

// The page's rows as a little-endian sink receives them from a fax or 1-bit TIFF reader:
// `stride` bytes a line (the page's rows, zero beyond them).
std::vector<uint8_t> expected_lines(const kz::testing::TestPage& page, size_t stride);

// A text page with rows 32-bit aligned and their padding cleared, as a page file holds it.
inline kz::testing::TestPage text_page(int width, int height, uint32_t seed = 3)
{
    auto page = kz::testing::make_text_page(width, height, seed, (width + 31) / 32 * 4);
    page.clear_padding();
    return page;
}

}  // namespace vq::harness::test
