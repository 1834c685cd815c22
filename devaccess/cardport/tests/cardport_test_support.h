// The tests drive cardport through its exports, with a band ring as the harness keeps it,
// onto the simulated card.
#pragma once

#include "devaccess/cardport/card_state.h"
#include "devaccess/cardport/cardport.h"
#include "devaccess/sim/sim_usb.h"
#include "sim_test_support.h"
#include "platform/sync.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq::cardport::test {

namespace d = vq::devaccess;

// A static inside an inline function gives every source file that includes this header the same
// list.
inline std::vector<std::string>& log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}
// The USB transport's write thread logs too.
inline std::mutex& log_lock()
{
    static std::mutex lock;
    return lock;
}
inline void capture_log(const char* line)
{
    // The line is copied into a string under the lock, so the list doesn't depend on the caller's
    // buffer.
    std::lock_guard guard(log_lock());
    log_lines().emplace_back(line);
}
// Matches whole lines exactly; part of a line is not enough.
inline bool logged(const std::string& line)
{
    std::lock_guard guard(log_lock());
    for (const auto& l : log_lines())
        if (l == line)
            return true;
    return false;
}

// A page and the band ring the harness feeds it through.
struct Ring {
    // ctx points at record and table, and table at the bands, so a copied Ring would still refer
    // to the original's memory.
    vq::plugin::PageRecord record{};
    PluginContext ctx{};
    std::vector<std::vector<uint8_t>> bands;
    std::vector<void*> table;
    std::vector<uint8_t> page;  // rows of data width / 8 bytes
    int32_t delivered_bands = 0;

    Ring(int32_t image_width, int32_t height, int32_t data_width, int32_t lines_per_band, int32_t band_count)
    {
        record.PageHeaderVersion = 10;
        record.ImageWidth = image_width;
        record.ImageHeight = height;
        record.DataWidth = data_width;
        record.XResolution = 2400;
        record.YResolution = 2400;
        const size_t row = static_cast<size_t>(data_width / 8);
        page.resize(row * static_cast<size_t>(height));
        // The fixed seed gives the same page on every run; the unsigned arithmetic wraps at 32
        // bits by design.
        uint32_t x = 0x12345678;
        for (auto& b : page) {  // a busy page: every byte differs from its neighbours
            x = x * 1103515245 + 12345;
            b = static_cast<uint8_t>(x >> 16);
        }
        for (int32_t i = 0; i < band_count; ++i)
            bands.emplace_back(row * static_cast<size_t>(lines_per_band));
        for (auto& b : bands)
            table.push_back(b.data());
        ctx.bandCount = band_count;
        // Taken only after the last push_back, since a growing table may move its storage.
        ctx.bandTable = table.data();
        ctx.linesPerBand = lines_per_band;
        ctx.pageRecord = &record;
    }
    size_t row() const { return static_cast<size_t>(record.DataWidth / 8); }

    // Hands over every band whose ring place is free (all its earlier lines consumed).
    void deliver()
    {
        const int32_t lpb = ctx.linesPerBand;
        while (ctx.linesDelivered < record.ImageHeight) {
            const int32_t b = delivered_bands;
            // Band b overwrites band b - bandCount, so that one must be consumed to its last line.
            // With 4 bands of 16 lines, band 4 waits for 16 consumed lines and band 5 for 32.
            if (b >= ctx.bandCount && ctx.linesConsumed < (b - ctx.bandCount + 1) * lpb)
                return;
            // The last band may be short: 100 lines in bands of 16 leave 4 for the seventh.
            const int32_t lines = std::min(lpb, record.ImageHeight - ctx.linesDelivered);
            std::memcpy(bands[static_cast<size_t>(b % ctx.bandCount)].data(),
                        page.data() + static_cast<size_t>(ctx.linesDelivered) * row(), static_cast<size_t>(lines) * row());
            ctx.linesDelivered += lines;
            ++delivered_bands;
        }
    }
};

inline d::PageImageParams params_for(const Ring& ring, int32_t left, int32_t right, int32_t top, int32_t bottom,
                                     int32_t pre = 0, int32_t post = 0)
{
    d::PageImageParams p{};
    p.leftMargin = left;
    p.rightMargin = right;
    p.topMargin = top;
    p.bottomMargin = bottom;
    p.printWidth = ring.record.DataWidth;
    p.printHeight = ring.record.ImageHeight;
    p.pw = ring.record.DataWidth + left + right;
    // A negative top margin shortens the page, since only one of the max and min terms is ever
    // nonzero: 100 lines with top -10 and bottom 5 give 95.
    p.ph = pre + std::max(top, 0) + ring.record.ImageHeight + std::min(top, 0) + bottom + post;
    p.preRaster = pre;
    p.postRaster = post;
    p.paramsVersion = d::PARAMS_VERSION;
    p.paramsRevision = d::PARAMS_REVISION;
    p.recordSize = sizeof p;
    p.maxMarginBuffer = d::DEFAULT_MAX_MARGIN_BUFFER;
    return p;
}

// Builds nine bytes, the opcode and then both values with the lowest byte first: 0x12345678
// becomes 78 56 34 12.
inline std::vector<uint8_t> frame2(uint8_t op, uint32_t a, uint32_t b)
{
    std::vector<uint8_t> f{op};
    for (uint32_t v : {a, b})
        for (int i = 0; i < 4; ++i)
            f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return f;
}

class CardportFixture : public devsim::test::SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // Cleared before InitDll32, so that whatever it logs is still there for the test.
        log_lines().clear();
        devsim::forget_usb_controllers();
        InitDll32("cardport.so", capture_log, 0xF);
    }
    void TearDown() override
    {
        // Keeps a wait function set by one test from reaching the next.
        set_wait_function(nullptr);
        UnloadDll32();
        devsim::forget_usb_controllers();
        SimFixture::TearDown();
    }

    static BoardEntry pci_board(uint32_t n = 0)
    {
        BoardEntry b{};
        b.boardWord = d::BOARD_PCI | n;
        return b;
    }
    static BoardEntry usb_board(uint32_t index = 0)
    {
        BoardEntry b{};
        b.boardWord = d::BOARD_USB | index;
        // The index goes both into the low bits of the board word and into its own field.
        b.usbAttachIndex = index;
        return b;
    }
    static BoardEntry pair_board(uint32_t n = 0)
    {
        BoardEntry b{};
        // A word without a kind flag means a card pair.
        b.boardWord = n;
        return b;
    }

    // Pumps the page until the card has every line (or OutputIdle fails); its last result.
    int32_t pump(Ring& ring, uint64_t expected_bytes, std::shared_ptr<devsim::SimCard> card)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            ring.deliver();
            // Starts at 1 so that the check below proves OutputIdle wrote 0.
            uint32_t bits = 1;
            const int32_t r = OutputIdle(&ring.ctx, &bits);
            EXPECT_EQ(bits, 0u);
            if (r != 0)
                return r;
            // Received bytes alone don't end the page: nothing issued may be outstanding either,
            // and the page must exist before its count is read.
            if (card->bytes_received() >= expected_bytes && state().page && state().page->issued == 0)
                return 0;
            std::this_thread::yield();
        }
        ADD_FAILURE() << "the card did not receive the page";
        return -1;
    }
};

// A clock that never sleeps: a held request times out at once, and the wait is noted.
inline std::vector<uint32_t>& waits()
{
    // CardportFixture doesn't clear this list, so a test that compares it must do so first.
    static std::vector<uint32_t> w;
    return w;
}
inline uint32_t instant_wait(platform::WaitableObject& object, uint32_t ms)
{
    waits().push_back(ms);
    // A timeout of 0 only polls: an object already signaled still succeeds, and any other times
    // out without delay.
    return platform::wait_for_single_object(object, 0);
}

}  // namespace vq::cardport::test
