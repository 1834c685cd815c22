/*
 * Drives whole pages through the driver's entry points onto a simulated card and compares what
 * arrives with a film computed separately by expected_film. A page goes through in a fixed order:
 * NX5Open, the set-up frames and 0xF0 from start(), DriverStartPage, band delivery with
 * OutputIdle, and at last 0xF1, after which last_page() is read. The Ring supplies the bands and
 * shares its context's line counters with the driver, and the tests read them to see when lines
 * count as consumed or imaged. Other tests cover the sizes of writes and slots, opening and
 * closing, and injected faults.
 */
#include "cardport_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vq::cardport::test {
namespace {

using devsim::card_for_unit;

// The page the card must receive, built pixel by pixel from the parameters.
std::vector<uint8_t> expected_film(const Ring& ring, const d::PageImageParams& pp, bool negate)
{
    // Lines are whole bytes, 8 pixels each, so pw is expected to be a multiple of 8.
    const int32_t pw8 = pp.pw / 8, dw = ring.record.DataWidth, iw = ring.record.ImageWidth;
    const uint8_t inv = negate ? 0xFF : 0;
    // Burnout turns a margin colour of 0 into 0xFF, but not on a negated page, and a colour
    // already set passes through unchanged.
    auto burn = [&](uint8_t c) { return pp.plateBurnout && c == 0 && !negate ? uint8_t{0xFF} : c; };
    std::vector<uint8_t> out;
    auto fill = [&](int32_t lines, uint8_t c) { out.insert(out.end(), static_cast<size_t>(lines * pw8), c); };
    // The feeds skip burn() and are inverted on a negated page instead: a post-raster colour of
    // 0x0F is expected as 0xF0, while the margins keep the colour they were given.
    fill(pp.preRaster, pp.preRasterColor ^ inv);
    fill(std::max(pp.topMargin, 0), burn(pp.topMarginColor));
    // The pad is what is left over within the last 32-bit word of a line. For an image of 1000 in
    // a data width of 1024 it is 24 % 32 = 24 pixels, so padding starts at 1000. A gap of exactly
    // 32 would give no pad, and those pixels would come from the page.
    const int32_t pad_from = iw < dw ? dw - (dw - iw) % 32 : dw;
    const uint8_t right = burn(pp.rightMarginColor), left = burn(pp.leftMarginColor);
    for (int32_t y = std::max(-pp.topMargin, 0); y < ring.record.ImageHeight; ++y) {
        std::vector<uint8_t> line(static_cast<size_t>(pw8), 0);
        for (int32_t x = 0; x < pp.pw; ++x) {
            // A positive left margin makes this negative for the margin's pixels; a negative one
            // skips into the source, so with -32 film pixel 0 shows source pixel 32.
            const int32_t sx = x - pp.leftMargin;  // source pixel
            uint8_t colour_bit;
            if (sx < 0)
                colour_bit = (left >> (7 - x % 8)) & 1;
            else if (sx >= dw + std::min(pp.rightMargin, 0) || sx >= dw)
                colour_bit = (right >> (7 - x % 8)) & 1;
            else if (sx >= pad_from && pp.rightMargin >= 0)
                colour_bit = (right >> (7 - x % 8)) & 1;
            else
                colour_bit = (ring.page[static_cast<size_t>(y) * ring.row() + static_cast<size_t>(sx / 8)] >>
                              (7 - sx % 8)) & 1;
            // Pixel 0 of a byte is its top bit, both here and where the source is read.
            line[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(colour_bit << (7 - x % 8));
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    fill(pp.bottomMargin, burn(pp.bottomMarginColor));
    fill(pp.postRaster, pp.postRasterColor ^ inv);
    return out;
}

class OutputPumpTest : public CardportFixture {
protected:
    int8_t command(const std::vector<uint8_t>& f, int32_t code)
    {
        return SendNX5Command(code, f.data());
    }
    // The card's set-up for a page and Send Start Page, each sent again while the card is
    // busy: the first status that is not 2, else 2. All are sent, so a refused page
    // still reaches the card.
    int8_t start(const d::PageImageParams& pp)
    {
        // The margins are signed but travel as 32-bit words, so -32 goes out as 0xFFFFFFE0.
        const std::vector<uint8_t> frames[] = {
            frame2(0x81, static_cast<uint32_t>(pp.pw), static_cast<uint32_t>(pp.ph)),
            frame2(0x82, 2400, 2400),
            frame2(0x85, static_cast<uint32_t>(pp.leftMargin), static_cast<uint32_t>(pp.rightMargin)),
            frame2(0x86, static_cast<uint32_t>(pp.topMargin), static_cast<uint32_t>(pp.bottomMargin)),
            {0xF0, 0},
        };
        int8_t first = 2;
        for (const auto& f : frames) {
            // Status 1 is the busy answer, so starting from it gets the frame sent at least once.
            // After ten busy answers the 1 is kept as the status, and the caller's comparison with
            // 2 fails instead of looping for good.
            int8_t status = 1;
            // 0xF0 goes out under command code 5, the four set-up frames under 3.
            for (int tries = 0; tries < 10 && status == 1; ++tries)
                status = command(f, f[0] == 0xF0 ? 5 : 3);
            if (first == 2)
                first = status;
        }
        return first;
    }
    // Both factors are widened before they are multiplied, so a large page does not overflow 32
    // bits.
    uint64_t bytes_of(const d::PageImageParams& pp) { return uint64_t(pp.pw / 8) * uint64_t(pp.ph); }

    // Images the ring's page on the open card of `unit` and compares the film with the page
    // built from the parameters.
    void expect_film(Ring& ring, d::PageImageParams pp, bool negate, const std::string& unit)
    {
        // An ASSERT in this helper returns from the helper alone, so the calling test goes on to
        // its NX5Close.
        ASSERT_EQ(start(pp), 2);
        // The expected film is built before DriverStartPage is handed a pointer to pp, so it rests
        // on the parameters as the test set them.
        const auto film = expected_film(ring, pp, negate);
        // Catches a pw or ph that disagrees with the margins before a mismatch can pass for a
        // fault of the driver.
        ASSERT_EQ(film.size(), bytes_of(pp));
        ASSERT_EQ(DriverStartPage(&ring.ctx, &pp), 0);
        auto card = card_for_unit(unit);
        ASSERT_EQ(pump(ring, film.size(), card), 0);
        EXPECT_EQ(ring.ctx.linesImaged, ring.record.ImageHeight) << "every line counted once its write completed";
        EXPECT_EQ(ring.ctx.linesConsumed, ring.record.ImageHeight);
        for (uint32_t size : card->write_sizes())
            EXPECT_EQ(size % 8, 0u);
        // The end-of-page command has to come before last_page() is read; status 2 means the card
        // took it.
        EXPECT_EQ(command({0xF1, 0}, 5), 2);
        const auto result = card->last_page();
        ASSERT_TRUE(result.ok) << result.status;
        devsim::test::TiffPage tiff;
        ASSERT_TRUE(devsim::test::read_tiff(result.film, &tiff));
        EXPECT_EQ(tiff.width, static_cast<uint32_t>(pp.pw));
        EXPECT_EQ(tiff.height, static_cast<uint32_t>(pp.ph));
        ASSERT_EQ(tiff.rows.size(), film.size());
        // Finds the first differing byte, so that a failure names a film line instead of printing
        // two whole pages. The sizes were asserted equal above, which keeps both indexes in range.
        size_t first_difference = 0;
        while (first_difference < film.size() && tiff.rows[first_difference] == film[first_difference])
            ++first_difference;
        EXPECT_EQ(first_difference, film.size()) << "line " << first_difference / static_cast<size_t>(pp.pw / 8);
    }
};

// One page of the parameterised test. The fields are filled by position, so a new one belongs at
// the end with a default, as usb_model has, or the rows below shift.
struct PageCase {
    const char* name;
    int32_t iw, h, dw, lpb, bands;
    int32_t left, right, top, bottom, pre, post;
    uint8_t colours[6];  // pre, top, left, right, bottom, post
    bool negate, burnout, pair;
    int32_t max_outstanding;
    const char* usb_model = nullptr;  // imaged on BirchmontUSB0 with this recorder profile
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& o, const PageCase& c)
{
    return o << c.name;
}

class WholePage : public OutputPumpTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(WholePage, TheFilmIsThePageWithItsMarginsFilledAsSet)
{
    const PageCase& c = GetParam();
    Ring ring(c.iw, c.h, c.dw, c.lpb, c.bands);
    // The ring's record carries the negation to the driver, and the same flag goes to expect_film
    // below, so the two must agree.
    ring.record.ImageNegate = c.negate;
    auto pp = params_for(ring, c.left, c.right, c.top, c.bottom, c.pre, c.post);
    // Copies six bytes over six colour fields, which relies on their lying next to each other in
    // the order pre, top, left, right, bottom, post.
    std::memcpy(&pp.preRasterColor, c.colours, 6);
    pp.plateBurnout = c.burnout;
    pp.maxOutstanding = c.max_outstanding;
    // The board's number and the unit's name are chosen side by side and must match: USB 0, pair
    // 2, single card 1. A USB model takes precedence over the pair flag.
    BoardEntry board = c.usb_model ? usb_board(0) : c.pair ? pair_board(2) : pci_board(1);
    const std::string unit = c.usb_model ? "BirchmontUSB0" : c.pair ? "Birchmont2" : "BirchmontSB1";
    if (c.usb_model)
        set_device(unit, "Model", c.usb_model);
    ASSERT_EQ(NX5Open(&ring.ctx, &board), 0);
    EXPECT_EQ(EnablePrivateBus(1), 0);
    expect_film(ring, pp, c.negate, unit);
    EXPECT_EQ(NX5Close(&ring.ctx), 0);
}

// Each row aims at one path. The pad rows expect pixels 1000 to 1023 in the right margin's colour
// even when that margin is 0. In the carried-word row a band is 9 * 132 = 1188 bytes, 4 more than
// a multiple of 8, so a word is left over. The case name becomes part of the test name, so it must
// be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pages, WholePage,
    ::testing::Values(
        PageCase{"plain", 256, 40, 256, 8, 4, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}, false, false, false, 0},
        PageCase{"margins_and_feeds", 256, 37, 256, 8, 4, 64, 32, 10, 5, 3, 2, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
                 false, false, false, 0},
        PageCase{"negative_side_margins", 256, 30, 256, 8, 4, -32, -64, 0, 0, 0, 0, {0}, false, false, false, 0},
        PageCase{"negative_top_margin", 256, 30, 256, 4, 8, 0, 0, -10, 0, 0, 0, {0}, false, false, false, 0},
        PageCase{"pad_bits_of_a_narrow_image", 1000, 20, 1024, 8, 4, 0, 32, 0, 0, 0, 0, {0, 0, 0, 0xFF, 0, 0}, false,
                 false, false, 0},
        PageCase{"pad_bits_without_margins", 1000, 20, 1024, 8, 4, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0xF0, 0, 0}, false,
                 false, false, 0},
        PageCase{"negated_page", 256, 16, 256, 8, 4, 32, 0, 2, 2, 2, 2, {0x00, 0x00, 0x0F, 0, 0, 0x0F}, true, false,
                 false, 0},
        PageCase{"plate_burnout", 256, 16, 256, 8, 4, 32, 32, 2, 2, 0, 0, {0, 0, 0, 0x81, 0, 0}, false, true, false, 0},
        PageCase{"one_band", 256, 20, 256, 8, 1, 32, 0, 1, 1, 1, 1, {0, 0xFF, 0, 0, 0xFF, 0}, false, false, false, 0},
        PageCase{"bands_that_fit_an_expansion_block", 256, 20, 256, 2, 8, 64, 0, 0, 0, 0, 0, {0, 0, 0xAA, 0, 0, 0},
                 false, false, false, 0},
        PageCase{"card_pair_and_a_narrow_window", 512, 50, 512, 8, 6, 32, 32, 3, 3, 1, 1, {1, 2, 3, 4, 5, 6}, false,
                 false, true, 2},
        PageCase{"odd_words_carried_to_the_last_write", 96, 7, 96, 2, 4, 0, 0, 0, 0, 1, 0, {0xFF, 0, 0, 0, 0, 0},
                 false, false, false, 0},
        // Lines of 132 bytes in bands of 9: every other band's widened lines start behind
        // the word the last write carried.
        PageCase{"carried_words_in_front_of_widened_lines", 1000, 50, 1024, 9, 4, 32, 0, 1, 2, 0, 1,
                 {0, 0x0F, 0xF0, 0xCC, 0x3C, 0}, false, false, false, 0},
        PageCase{"carried_words_and_a_narrowed_right_side", 1000, 41, 1024, 7, 3, 96, -64, 0, 0, 1, 0,
                 {0x81, 0, 0x18, 0x42, 0, 0}, false, false, false, 0},
        // Over USB the blocks travel in the interface's transfer mode: big-endian words
        // (product 0x0002) or exchanged 16-bit halves (0x0008); the film is the same.
        PageCase{"usb_big_endian_words", 1000, 41, 1024, 7, 3, 96, -64, 2, 1, 1, 1, {0x81, 0x0F, 0x18, 0x42, 0x3C, 0x66},
                 false, false, false, 0, "halyard/Quasar"},
        PageCase{"usb_exchanged_halves", 1000, 50, 1024, 9, 4, 32, 0, 1, 2, 0, 1, {0, 0x0F, 0xF0, 0xCC, 0x3C, 0},
                 true, false, false, 0, "usb/PIF"},
        PageCase{"usb_plain_narrow_window", 256, 40, 256, 8, 4, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}, false, false,
                 false, 2, "usb/PIF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputPumpTest, ANegativeTopMarginDropsLinesOfTheFirstBands)
{
    // A line is 64 / 8 = 8 bytes and a band 4 lines, 32 bytes, which gives the figures in the log
    // lines below.
    Ring ring(64, 40, 64, 4, 8);
    auto pp = params_for(ring, 0, 0, -10, 0);
    BoardEntry board = pci_board();
    ASSERT_EQ(NX5Open(&ring.ctx, &board), 0);
    ASSERT_EQ(start(pp), 2);
    ASSERT_EQ(DriverStartPage(&ring.ctx, &pp), 0);
    // Three bands, then one call: 4, 4 and 2 lines dropped and counted, the rest sent.
    ring.deliver();
    // Fixes the delivered count at three bands, so this one call sees 12 lines: 10 to drop and 2
    // to send.
    ring.ctx.linesDelivered = 12;
    ASSERT_EQ(OutputIdle(&ring.ctx, nullptr), 0);
    // Dropped lines count at once. The two lines handed to the card are not counted by this call,
    // so both counters stop at 10.
    EXPECT_EQ(ring.ctx.linesConsumed, 10 + 0);
    EXPECT_EQ(ring.ctx.linesImaged, 10);
    EXPECT_TRUE(logged("TOSSING 4 lines; 32 bytes of 32"));
    EXPECT_TRUE(logged("TOSSING 2 lines; 16 bytes of 32"));
    auto card = card_for_unit("BirchmontSB0");
    // The write finishes on its own after the call, so the test waits for its 16 bytes, with a
    // bounded number of turns lest a lost write hang it.
    for (int i = 0; i < 100000 && card->bytes_received() < 16; ++i)
        std::this_thread::yield();
    // Ten dropped lines of 8 bytes put the first byte sent at offset 80; two lines end at 96.
    EXPECT_EQ(card->raster(), std::vector<uint8_t>(ring.page.begin() + 80, ring.page.begin() + 96));
    EXPECT_EQ(card->write_sizes(), std::vector<uint32_t>{16});
    NX5Close(&ring.ctx);
}

TEST_F(OutputPumpTest, WritesKeepTo8ByteUnitsByCarryingAWord)
{
    // A line of 96 pixels is 12 bytes, which is no multiple of 8. The first case comes to 4 lines,
    // 48 bytes, and needs no padding. The second comes to 36 bytes: 8 go out, 4 are carried, and 4
    // + 24 = 28 is padded to 32.
    const struct {
        int32_t pre, top, lines;
        std::vector<uint32_t> sizes;
    } cases[] = {
        // 12 + 12 goes as 8 + 16; the image's 24 bytes then go as they are.
        {1, 1, 2, {8, 16, 24}},
        // 12, then the last write: the carried word and the image, padded to the unit.
        {1, 0, 2, {8, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizes.size());
        // Lines per band equal the image height, so the whole image arrives as one band and makes
        // one write.
        Ring ring(96, c.lines, 96, c.lines, 2);
        auto pp = params_for(ring, 0, 0, c.top, 0, c.pre, 0);
        BoardEntry board = pci_board();
        ASSERT_EQ(NX5Open(&ring.ctx, &board), 0);
        ASSERT_EQ(start(pp), 2);
        ASSERT_EQ(DriverStartPage(&ring.ctx, &pp), 0);
        auto card = card_for_unit("BirchmontSB0");
        ASSERT_EQ(pump(ring, bytes_of(pp), card), 0);
        EXPECT_EQ(card->write_sizes(), c.sizes);
        EXPECT_EQ(command({0xF1, 0}, 5), 2) << card->last_page().status;
        NX5Close(&ring.ctx);
    }
}

// OutputPending says 0 only once every line of the page is on the card, the bottom margin
// and the post-raster feed too, and every line of the ring has been consumed; lines past a
// clip are consumed whatever the ring's size, and only the lines before it count as imaged.
TEST_F(OutputPumpTest, NothingIsPendingOnlyOnceTheWholePageIsOnTheCard)
{
    // The first row prints its full 16 lines and puts the strain on the 64 lines after them. The
    // others cut a 40-line page: 26 falls two lines into the seventh band of 4, and 24 is exactly
    // the end of the sixth.
    const struct {
        const char* name;
        int32_t h, lpb, bands, clip, bottom, post;
        int32_t max_outstanding;
    } cases[] = {
        {"bottom margin and post-raster past a window of 2", 16, 4, 8, 16, 40, 24, 2},
        {"clipped mid-band, small ring", 40, 4, 2, 26, 0, 0, 0},
        {"clipped mid-band, ring holding the page", 40, 4, 16, 26, 0, 0, 0},
        {"clipped at a band's end, small ring", 40, 4, 2, 24, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reopen the same unit, and the byte count checked below must belong to one
        // page.
        devsim::forget_cards();
        Ring ring(64, c.h, 64, c.lpb, c.bands);
        auto pp = params_for(ring, 0, 0, 0, c.bottom, 0, c.post);
        pp.printHeight = c.clip;
        // The clip replaces the image's height, so the page height has to be worked out again: 16
        // + 40 + 24 = 80 in the first row and 26 in the second.
        pp.ph = c.clip + c.bottom + c.post;
        pp.maxOutstanding = c.max_outstanding;
        pp.bottomMarginColor = 0xFF;
        BoardEntry board = pci_board();
        ASSERT_EQ(NX5Open(&ring.ctx, &board), 0);
        ASSERT_EQ(start(pp), 2);
        ASSERT_EQ(DriverStartPage(&ring.ctx, &pp), 0);
        auto card = card_for_unit("BirchmontSB0");
        // With nothing delivered yet the page must already count as pending, or a caller polling
        // this value would stop before it began.
        EXPECT_GT(OutputPending(&ring.ctx), 0);
        // A page that gets stuck fails the assertion after the loop rather than hanging the test
        // run.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (OutputPending(&ring.ctx) > 0 && std::chrono::steady_clock::now() < limit) {
            // Delivery belongs inside the loop: a ring of 2 bands holds 8 of the 40 lines, and
            // room for more appears as OutputIdle consumes them.
            ring.deliver();
            ASSERT_EQ(OutputIdle(&ring.ctx, nullptr), 0);
            std::this_thread::yield();
        }
        ASSERT_EQ(OutputPending(&ring.ctx), 0) << "the page never got onto the card";
        // Lines here are 8 bytes, so no padding word enters the count and it equals the page
        // exactly.
        EXPECT_EQ(card->bytes_received(), bytes_of(pp));
        EXPECT_EQ(ring.ctx.linesDelivered, c.h);
        EXPECT_EQ(ring.ctx.linesConsumed, c.h);
        EXPECT_EQ(ring.ctx.linesImaged, c.clip);
        EXPECT_EQ(command({0xF1, 0}, 5), 2) << card->last_page().status;
        const auto result = card->last_page();
        ASSERT_TRUE(result.ok) << result.status;
        devsim::test::TiffPage tiff;
        ASSERT_TRUE(devsim::test::read_tiff(result.film, &tiff));
        ASSERT_EQ(tiff.height, static_cast<uint32_t>(pp.ph));
        // The film begins with the lines before the clip: 26 * 8 = 208 bytes in the clipped
        // mid-band cases. The bottom margin follows directly, 40 * 8 = 320 bytes of 0xFF in the
        // first row.
        const size_t image = static_cast<size_t>(c.clip) * ring.row();
        EXPECT_TRUE(std::equal(ring.page.begin(), ring.page.begin() + static_cast<std::ptrdiff_t>(image),
                               tiff.rows.begin()));
        EXPECT_TRUE(std::all_of(tiff.rows.begin() + static_cast<std::ptrdiff_t>(image),
                                tiff.rows.begin() + static_cast<std::ptrdiff_t>(image + c.bottom * ring.row()),
                                [](uint8_t b) { return b == 0xFF; }));
        NX5Close(&ring.ctx);
        std::filesystem::remove_all(film_folder());
    }
}

TEST_F(OutputPumpTest, TheWindowFollowsTheBandRing)
{
    // With 8 bands the window stops at 14, so a request for 20 is cut down and 0 asks for no lower
    // limit, while 3 is taken as it is. One band still gets a window of 1. In these rows
    // m_nBuffers is the window plus 5.
    const struct {
        int32_t bands, max_outstanding;
        const char* line;
    } cases[] = {
        {8, 0, "[cardport]: pip->maxOutstanding=14, m_nBuffers=19"},
        {8, 20, "[cardport]: pip->maxOutstanding=14, m_nBuffers=19"},
        {8, 3, "[cardport]: pip->maxOutstanding=3, m_nBuffers=8"},
        {1, 0, "[cardport]: pip->maxOutstanding=1, m_nBuffers=6"},
    };
    BoardEntry board = pci_board();
    ASSERT_EQ(NX5Open(nullptr, &board), 0);
    for (const auto& c : cases) {
        Ring ring(64, 8, 64, 4, c.bands);
        auto pp = params_for(ring, 0, 0, 0, 0);
        pp.maxOutstanding = c.max_outstanding;
        // The first two rows expect the same line, so without clearing the log the second would
        // pass on the first one's output.
        log_lines().clear();
        ASSERT_EQ(DriverStartPage(&ring.ctx, &pp), 0);
        EXPECT_TRUE(logged(c.line)) << c.line;
    }
}

// The write slots are made with the first page of an open and kept for the pages after it;
// a page that needs larger ones has them made anew, and the close lets them go.
TEST_F(OutputPumpTest, WriteSlotsStayFromPageToPageWhileTheCardIsOpen)
{
    BoardEntry board = pci_board();
    ASSERT_EQ(NX5Open(nullptr, &board), 0);
    EXPECT_TRUE(state().slots.empty());
    // Widened lines of the first page take (256 + 32) / 8 = 36 bytes, 324 for a band of 9. The
    // third page's bands are smaller and fit. The 1024 page needs 132 * 9 = 1188 and forces new
    // slots, and the last page keeps those larger ones, so slots grow but do not shrink while the
    // card is open.
    const struct {
        int32_t width, lpb, left;
        bool same_slots;
    } pages[] = {{256, 9, 32, false}, {256, 9, 32, true}, {256, 3, 0, true}, {1024, 9, 32, false}, {256, 9, 32, true}};
    // Addresses of the staging buffers after the previous page. They are compared and not read
    // through, since a page that replaces the slots leaves old addresses here.
    std::vector<const uint8_t*> staging;
    size_t size = 0;
    for (const auto& page : pages) {
        SCOPED_TRACE(page.width * 100 + page.lpb);
        Ring ring(page.width, 30, page.width, page.lpb, 4);
        expect_film(ring, params_for(ring, page.left, 0, 1, 1, 1, 0), false, "BirchmontSB0");
        std::vector<const uint8_t*> now;
        for (const auto& slot : state().slots)
            now.push_back(slot->staging.get());
        if (page.same_slots) {
            // Equal addresses in the same order show that the buffers were reused, which an equal
            // size alone would not.
            EXPECT_EQ(now, staging);
            EXPECT_EQ(state().stagingSize, size);
        } else {
            EXPECT_GT(state().stagingSize, size);
        }
        staging = now;
        size = state().stagingSize;
    }
    EXPECT_EQ(NX5Close(nullptr), 0);
    EXPECT_TRUE(state().slots.empty());
}

TEST_F(OutputPumpTest, MarginExpansionNeedsTwoBlocksWithinTheLimit)
{
    Ring ring(256, 64, 256, 8, 8);
    auto pp = params_for(ring, 64, 0, 0, 0);
    BoardEntry board = pci_board();
    ASSERT_EQ(NX5Open(nullptr, &board), 0);
    // A limit of 100 bytes has no room for two expansion blocks, so the page is refused; the card
    // stays open and the same parameters are tried again below.
    pp.maxMarginBuffer = 100;
    EXPECT_EQ(DriverStartPage(&ring.ctx, &pp), d::DRV_TOO_MUCH_MARGIN);
    // This comes to 2 * (512 + 640) / 8 = 288 bytes, room for exactly two blocks of 144. The
    // window then drops to 2, although a ring of 8 bands would allow 14.
    pp.maxMarginBuffer = 2 * ((64 * 8 + 2 * 320) / 8);
    ASSERT_EQ(DriverStartPage(&ring.ctx, &pp), 0);
    EXPECT_TRUE(logged("Reduced number of AuxBlocks to 2"));
    EXPECT_TRUE(logged("[cardport]: pip->maxOutstanding=2, m_nBuffers=7"));
}

TEST_F(OutputPumpTest, ACardPairOpensOnceAPciCardAgain)
{
    BoardEntry pair = pair_board(0), pci = pci_board(0);
    EXPECT_EQ(NX5Open(nullptr, &pair), 0);
    // A second open of the pair is refused, whereas the single PCI card below answers 0 both times
    // and is closed once.
    EXPECT_EQ(NX5Open(nullptr, &pair), d::DRV_ALREADY_OPEN);
    EXPECT_EQ(NX5Close(nullptr), 0);
    EXPECT_EQ(NX5Open(nullptr, &pci), 0);
    EXPECT_EQ(NX5Open(nullptr, &pci), 0);
    EXPECT_EQ(NX5Close(nullptr), 0);
    EXPECT_EQ(card_for_unit("Birchmont0")->private_bus(), 0u);
}

TEST_F(OutputPumpTest, ADeviceThatIsNotConfiguredDoesNotOpen)
{
    set_device("", "Backend", "");
    BoardEntry pci = pci_board(0);
    EXPECT_EQ(NX5Open(nullptr, &pci), d::DRV_START_FAILED);
    EXPECT_TRUE(logged("[cardport]: device not configured: HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane Quenbry\\Devices\\"
                       "BirchmontSB0 has no Backend value"));
    BoardEntry usb{};
    usb.boardWord = d::BOARD_USB;
    // With the same settings the USB path answers -1 where the PCI path gives DRV_START_FAILED, so
    // a caller cannot test for one value alone.
    EXPECT_EQ(NX5Open(nullptr, &usb), -1);
}

TEST_F(OutputPumpTest, EveryFaultGivesItsResultAndNoFilm)
{
    // Expected results along the page's path. A start_status other than 2 ends the case before
    // DriverStartPage, and a pump_result other than 0 skips 0xF1, so the later columns are unused
    // 0s in those rows. The busy row is the one that succeeds: start() sends the frame again until
    // it is taken.
    const struct {
        const char* faults;
        bool pair;
        int8_t start_status;
        int32_t pump_result;
        int8_t end_status;
        const char* status;
    } cases[] = {
        {"io-error line=9", false, 2, d::DRV_WRITE_FAULT, 0, "failed: I/O error at line 9"},
        {"io-error line=1", true, 2, d::DRV_WRITE_FAULT, 0, "failed: I/O error at line 1"},
        {"media-out", false, 4, 0, 0, "failed: media out"},
        {"offline", true, 4, 0, 0, "failed: offline"},
        {"no-answer command=0xF1", false, 2, 0, -3, "failed: no answer to command 0xF1"},
        {"no-answer command=0xF1", true, 2, 0, -3, "failed: no answer to command 0xF1"},
        {"busy count=2", false, 2, 0, 2, "ok"},
    };
    set_wait_function(instant_wait);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.faults) + (c.pair ? " (card pair)" : " (PCI)"));
        devsim::forget_cards();
        // The list is compared as a whole below, so waits left from an earlier case would break
        // it.
        waits().clear();
        const std::string device = c.pair ? "Birchmont3" : "BirchmontSB3";
        set_device(device, "Faults", c.faults);
        Ring ring(256, 32, 256, 8, 4);
        auto pp = params_for(ring, 32, 0, 2, 2);
        BoardEntry board = c.pair ? pair_board(3) : pci_board(3);
        ASSERT_EQ(NX5Open(&ring.ctx, &board), 0);
        const int8_t status = start(pp);
        EXPECT_EQ(status, c.start_status);
        if (status == 2) {
            ASSERT_EQ(DriverStartPage(&ring.ctx, &pp), 0);
            EXPECT_EQ(pump(ring, bytes_of(pp), card_for_unit(c.pair ? "Birchmont3" : "BirchmontSB3")), c.pump_result);
            if (c.pump_result == 0) {
                EXPECT_EQ(command({0xF1, 0}, 5), c.end_status);
                if (c.end_status == -3) {
                    // The unanswered 0xF1 must make exactly one wait: 150 on a pair and 2 * 25 +
                    // 150 = 200 on a single card.
                    EXPECT_EQ(waits(), std::vector<uint32_t>{c.pair ? 150u : 2 * 25 + 150u});
                }
            }
        }
        NX5Close(&ring.ctx);
        // The result is read after the close, because a page that failed in the pump had no 0xF1
        // to end it.
        const auto result = card_for_unit(c.pair ? "Birchmont3" : "BirchmontSB3")->last_page();
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.film.empty(), !result.ok);
        std::filesystem::remove_all(film_folder());
    }
}

}  // namespace
}  // namespace vq::cardport::test
