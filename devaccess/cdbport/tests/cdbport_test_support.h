// The tests drive cdbport through its exports, with a band ring as the harness keeps it,
// onto the simulated SCSI recorder.
#pragma once

#include "devaccess/cdbport/cdbport.h"
#include "devaccess/cdbport/scsi_state.h"
#include "devaccess/sim/sim_scsi.h"
#include "sim_test_support.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vq::cdbport::test {

namespace d = vq::devaccess;
using Bytes = std::vector<uint8_t>;

// One list serves the whole process, because capture_log is a plain function with no object of its
// own to write to. The fixture empties it before each test, and a test that runs several cases
// clears it between them.
inline std::vector<std::string>& log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}
inline void capture_log(const char* line)
{
    log_lines().emplace_back(line);
}
// Matches a whole line, its trailing newline included; logged_part finds text anywhere in a line.
inline bool logged(const std::string& line)
{
    for (const auto& l : log_lines())
        if (l == line)
            return true;
    return false;
}
inline bool logged_part(const std::string& part)
{
    for (const auto& l : log_lines())
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

// Reverses each four-byte word in place: 1 2 3 4 becomes 4 3 2 1, and a second call restores it.
// Bytes after the last whole word stay as they are.
inline void swap_words(Bytes& b)
{
    for (size_t i = 0; i + 4 <= b.size(); i += 4)
        std::swap(b[i], b[i + 3]), std::swap(b[i + 1], b[i + 2]);
}

// A page (rows as they reach the film) and the band ring the harness feeds it through; the
// SCSI plug-ins keep their bands in host word order, so the ring holds each word reversed.
struct ScsiRing {
    vq::plugin::PageRecord record{};
    // Points at this object's own record, params, table and folder, so a copied ring would still
    // refer to the original's members.
    PluginContext ctx{};
    d::PageImageParams params{};
    std::vector<Bytes> bands;
    std::vector<void*> table;
    Bytes page;
    // Counts bands over the whole page without wrapping; the slot in the ring is this number
    // modulo bandCount.
    int32_t delivered_bands = 0;
    std::string folder;

    ScsiRing(int32_t width, int32_t height, int32_t lines_per_band = 16, int32_t band_count = 4, uint32_t seed = 7)
    {
        record.PageHeaderVersion = 10;
        record.ImageWidth = width;
        record.ImageHeight = height;
        record.DataWidth = width;
        record.XResolution = 2438;
        record.YResolution = 2438;
        record.JobNumber = 3;
        record.PageNumber = 1;
        record.Exposure = 200;
        // row() reads DataWidth, so the record must be filled in before the page and the bands are
        // sized.
        page.resize(row() * size_t(height));
        uint32_t x = seed;
        for (auto& b : page) {
            x = x * 1103515245 + 12345;
            b = uint8_t(x >> 16);
        }
        for (int32_t i = 0; i < band_count; ++i)
            bands.emplace_back(row() * size_t(lines_per_band));
        for (auto& b : bands)
            table.push_back(b.data());
        ctx.bandCount = band_count;
        ctx.bandTable = table.data();
        ctx.linesPerBand = lines_per_band;
        ctx.pageRecord = &record;
        ctx.pluginSlot = &params;
        params.printWidth = width;
        params.printHeight = height;
        params.pw = width;
        params.ph = height;
        params.paramsVersion = d::PARAMS_VERSION;
        params.paramsRevision = d::PARAMS_REVISION;
        params.recordSize = sizeof params;
        params.maxMarginBuffer = d::DEFAULT_MAX_MARGIN_BUFFER;
    }
    // Taken from DataWidth, not ImageWidth, so a test can narrow the image and keep the stride. A
    // width of 256 gives 32 bytes.
    size_t row() const { return size_t(record.DataWidth / 8); }
    void set_folder(const std::string& f)
    {
        folder = f;
        ctx.baseFolder = folder.c_str();
    }

    // Fills every free slot and returns when the ring is full or the page is delivered, so it has
    // to be called again as lines are consumed.
    void deliver()
    {
        const int32_t lpb = ctx.linesPerBand;
        while (ctx.linesDelivered < record.ImageHeight) {
            const int32_t b = delivered_bands;
            // Band b overwrites the slot of band b - bandCount, which must be consumed first. With
            // 4 bands of 16 lines, band 4 waits until linesConsumed reaches 16.
            if (b >= ctx.bandCount && ctx.linesConsumed < (b - ctx.bandCount + 1) * lpb)
                return;
            const int32_t lines = std::min(lpb, record.ImageHeight - ctx.linesDelivered);
            Bytes words(page.begin() + ptrdiff_t(size_t(ctx.linesDelivered) * row()),
                        page.begin() + ptrdiff_t(size_t(ctx.linesDelivered + lines) * row()));
            // Only the copy is swapped; page stays in film order, since the tests compare the film
            // with it.
            swap_words(words);
            std::memcpy(bands[size_t(b % ctx.bandCount)].data(), words.data(), words.size());
            ctx.linesDelivered += lines;
            ++delivered_bands;
        }
    }
};

class CdbportFixture : public devsim::test::SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        log_lines().clear();
        InitDll32("cdbport.so", capture_log, 0xF);
    }
    void TearDown() override
    {
        // state() and the busy deadline outlive a test, so what a test may have changed is put
        // back here for the next one.
        UnloadDll32();
        set_busy_deadline_ms(60000);
        state().notReadyTold = 0;
        state().imposition = Imposition{};
        state().capabilities = RecorderCapabilities{};
        state().capabilitiesRead = false;
        state().pageBlockCount = 0;
        SimFixture::TearDown();
    }
    std::shared_ptr<devsim::SimScsiRecorder> recorder(const std::string& unit = "DorvaneScsiPrinter0")
    {
        return devsim::scsi_recorder_for_unit(unit);
    }

    // Pumps the page until every line is on the recorder (or OutputIdle fails); its last result.
    static int32_t pump(ScsiRing& ring)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            ring.deliver();
            // Starts at 1 so that the check below shows OutputIdle really wrote 0.
            uint32_t bits = 1;
            const int32_t r = OutputIdle(&ring.ctx, &bits);
            EXPECT_EQ(bits, 0u);
            if (r != 0)
                return r;
            if (OutputPending(&ring.ctx) == 0)
                return 0;
            std::this_thread::yield();
        }
        // ADD_FAILURE records the failure without returning, which a function with a result needs;
        // the fatal assertions work only in void functions.
        ADD_FAILURE() << "the page did not reach the recorder";
        return -1;
    }

    // A whole page as a plug-in sends it: open, linework details, start, pump, close.
    int32_t run_page(ScsiRing& ring)
    {
        ring.set_folder(dir_.string());
        // A failed open returns without BIFClose, while a failure in a later step still closes. A
        // test that needs the close after a failed open calls it itself.
        if (int32_t r = BIFOpen(&ring.ctx))
            return r;
        int32_t r = IssueLineworkImageDetails(&ring.ctx);
        if (!r)
            r = DriverStartPage(&ring.ctx, &ring.params);
        if (!r)
            r = pump(ring);
        BIFClose(&ring.ctx);
        return r;
    }

    std::vector<std::filesystem::path> films() const
    {
        std::vector<std::filesystem::path> out;
        // With the error code, a film folder that does not exist gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(film_folder(), ec))
            if (e.path().extension() == ".tif")
                out.push_back(e.path());
        return out;
    }
};

}  // namespace vq::cdbport::test
