#include "cdbport_test_support.h"

#include "platform/system_error.h"

#include <algorithm>

namespace vq::cdbport::test {
namespace {

namespace p = vq::platform;

uint8_t reverse_bits(uint8_t b)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i))
            r = uint8_t(r | (0x80 >> i));
    return r;
}

// What a direct write puts on the film: mirrored lines are the line's bytes end to start;
// lines kept in order have each byte's bits reversed.
Bytes direct_film(const Bytes& page, size_t row, bool mirrored, bool negate)
{
    Bytes out(page.size());
    for (size_t y = 0; y < page.size() / row; ++y)
        for (size_t x = 0; x < row; ++x) {
            uint8_t b = mirrored ? page[y * row + row - 1 - x] : reverse_bits(page[y * row + x]);
            out[y * row + x] = negate ? uint8_t(~b) : b;
        }
    return out;
}

class OutputPumpTest : public CdbportFixture {};

TEST_F(OutputPumpTest, APageReachesFilmEqualToItsSource)
{
    const struct {
        const char* name;
        bool direct, keep_order, negate;
    } cases[] = {
        {"queued", false, false, false},
        {"queued, negated", false, false, true},
        {"direct, lines in order", true, true, false},
        {"direct, mirrored", true, false, false},
        {"direct, mirrored and negated", true, false, true},
    };
    for (const auto& c : cases) {
        // Several blocks, bands and ring turns: 1024 x 600 is 77 KB in 16 KB blocks.
        ScsiRing ring(1024, 600, 16, 4);
        ring.params.scsiBlockSize = 16384;
        ring.params.scsiBlockCount = 3;
        ring.params.directWrite = c.direct;
        ring.params.keepLineOrder = c.keep_order;
        ring.params.pluginNegate = c.negate;
        ASSERT_EQ(run_page(ring), 0) << c.name;
        const auto page = recorder()->last_page();
        ASSERT_TRUE(page.ok) << c.name << ": " << page.status;
        devsim::test::TiffPage film;
        ASSERT_TRUE(devsim::test::read_tiff(page.film, &film)) << c.name;
        EXPECT_EQ(film.width, 1024u);
        EXPECT_EQ(film.height, 600u);
        Bytes expected = ring.page;
        if (c.direct)
            expected = direct_film(ring.page, ring.row(), !c.keep_order, c.negate);
        else if (c.negate)
            for (auto& b : expected)
                b = uint8_t(~b);
        EXPECT_TRUE(film.rows == expected) << c.name;
        EXPECT_EQ(ring.ctx.linesConsumed, 600) << c.name;
        EXPECT_EQ(ring.ctx.linesImaged, 600) << c.name;
    }
}

TEST_F(OutputPumpTest, MarginsAndFeedsSurroundTheImage)
{
    ScsiRing ring(256, 40);
    ring.params.leftMargin = 64;
    ring.params.rightMargin = 32;
    ring.params.topMargin = 5;
    ring.params.bottomMargin = 3;
    ring.params.preRaster = 2;
    ring.params.postRaster = 1;
    ring.params.pw = 256 + 96;
    ring.params.ph = 2 + 5 + 40 + 3 + 1;
    ring.params.preRasterColor = 0x11;
    ring.params.topMarginColor = 0x22;
    ring.params.leftMarginColor = 0x33;
    ring.params.rightMarginColor = 0x44;
    ring.params.bottomMarginColor = 0x55;
    ring.params.postRasterColor = 0x66;
    ASSERT_EQ(run_page(ring), 0);
    const auto page = recorder()->last_page();
    ASSERT_TRUE(page.ok) << page.status;
    devsim::test::TiffPage film;
    ASSERT_TRUE(devsim::test::read_tiff(page.film, &film));
    const size_t L = 44;
    ASSERT_EQ(film.rows.size(), L * 51);
    EXPECT_EQ(film.rows[0], 0x11);
    EXPECT_EQ(film.rows[2 * L], 0x22);
    const size_t first = 7 * L;
    EXPECT_EQ(Bytes(film.rows.begin() + first, film.rows.begin() + first + 8), Bytes(8, 0x33));
    EXPECT_TRUE(std::equal(ring.page.begin(), ring.page.begin() + 32, film.rows.begin() + first + 8));
    EXPECT_EQ(Bytes(film.rows.begin() + first + 40, film.rows.begin() + first + 44), Bytes(4, 0x44));
    EXPECT_EQ(film.rows[47 * L], 0x55);
    EXPECT_EQ(film.rows[50 * L], 0x66);
}

TEST_F(OutputPumpTest, NegativeTopMarginDropsLeadingImageLines)
{
    ScsiRing ring(256, 40);
    ring.params.topMargin = -10;
    ring.params.ph = 30;
    ASSERT_EQ(run_page(ring), 0);
    const auto page = recorder()->last_page();
    ASSERT_TRUE(page.ok) << page.status;
    devsim::test::TiffPage film;
    ASSERT_TRUE(devsim::test::read_tiff(page.film, &film));
    EXPECT_EQ(film.rows, Bytes(ring.page.begin() + 10 * 32, ring.page.end()));
    EXPECT_EQ(ring.ctx.linesConsumed, 40);
    EXPECT_EQ(ring.ctx.linesImaged, 40);
}

TEST_F(OutputPumpTest, StartPageTakesItsBlocksWithinBounds)
{
    const struct {
        const char* name;
        uint8_t version;
        uint32_t count, size;
        const char* line;
    } cases[] = {
        {"defaults", 36, 0, 0, "Blocks: 4; Size: 0x10000; PortMax(0x100000)\n"},
        {"in range", 36, 32, 16384, "Blocks: 32; Size: 0x4000; PortMax(0x100000)\n"},
        {"count 33, size too small", 36, 33, 16383, "Blocks: 4; Size: 0x10000; PortMax(0x100000)\n"},
        {"size too large", 36, 1, 524289, "Blocks: 1; Size: 0x10000; PortMax(0x100000)\n"},
        {"largest", 36, 1, 524288, "Blocks: 1; Size: 0x80000; PortMax(0x100000)\n"},
        {"an old record", 16, 8, 16384, "Blocks: 4; Size: 0x10000; PortMax(0x100000)\n"},
    };
    for (const auto& c : cases) {
        log_lines().clear();
        ScsiRing ring(256, 8);
        ring.set_folder(dir_.string());
        ring.params.paramsVersion = c.version;
        ring.params.scsiBlockCount = c.count;
        ring.params.scsiBlockSize = c.size;
        ring.params.preRasterColor = 0x77;
        ASSERT_EQ(BIFOpen(&ring.ctx), 0);
        ASSERT_EQ(DriverStartPage(&ring.ctx, &ring.params), 0) << c.name;
        EXPECT_TRUE(logged(c.line)) << c.name;
        EXPECT_EQ(logged("Version mismatch in internal structures!\n"), c.version <= 16) << c.name;
        EXPECT_EQ(state().page->pre, c.version <= 16 ? 0 : 0x77) << c.name;
        EXPECT_EQ(state().page->blockSize % 32, 0u) << c.name << ": whole lines";
        BIFClose(&ring.ctx);
    }
}

TEST_F(OutputPumpTest, StartPageGeometryEdges)
{
    {  // Negative margins that take the whole line leave the whole line.
        ScsiRing ring(256, 8);
        ring.set_folder(dir_.string());
        ring.params.leftMargin = -160;
        ring.params.rightMargin = -128;
        ASSERT_EQ(BIFOpen(&ring.ctx), 0);
        ASSERT_EQ(DriverStartPage(&ring.ctx, &ring.params), 0);
        EXPECT_TRUE(logged("Error: negative margins nix image, dW8(32) lm8(-20) rm8(-16)\n"));
        EXPECT_EQ(state().page->image8, 32);
        EXPECT_EQ(state().page->left8, 0);
        EXPECT_EQ(state().page->right8, 0);
        BIFClose(&ring.ctx);
    }
    {  // A drum device drops the feeds.
        ScsiRing ring(256, 8);
        ring.set_folder(dir_.string());
        ring.ctx.deviceFlags = 0x400;
        ring.params.preRaster = 100;
        ring.params.postRaster = 50;
        ring.params.ph = 158;
        ASSERT_EQ(BIFOpen(&ring.ctx), 0);
        ASSERT_EQ(DriverStartPage(&ring.ctx, &ring.params), 0);
        EXPECT_EQ(ring.params.ph, 8);
        EXPECT_EQ(ring.params.preRaster, 0);
        EXPECT_EQ(ring.params.postRaster, 0);
        EXPECT_TRUE(logged("[cdbport]: Warning: pre and post page feeds not supported on drum devices\n"));
        BIFClose(&ring.ctx);
    }
}

TEST_F(OutputPumpTest, VendorFamiliesEndThePageTheirWay)
{
    const struct {
        const char* model;
        uint64_t raster, trailer;
        const char* found;
    } cases[] = {
        // 40 lines of 36 bytes: 1440 bytes; padded to 1536 except on PrePress recorders.
        {"generic", 1536, 0, nullptr},
        {"prepress", 1440, 0, "mizzen device found\n"},
        {"crosfield", 1536, 0, "Crosfield/FFEI device found\n"},
        {"ffei", 1536, 0, "Crosfield/FFEI device found\n"},
        {"creo", 1536, 512, "Creo lanyard device found\n"},
    };
    int unit = 0;
    for (const auto& c : cases) {
        log_lines().clear();
        const std::string name = "DorvaneScsiPrinter" + std::to_string(unit++);
        set_device(name, "Model", c.model);
        ScsiRing ring(288, 40);
        std::strcpy(ring.params.deviceName, name.c_str());
        ASSERT_EQ(run_page(ring), 0) << c.model;
        EXPECT_TRUE(recorder(name)->last_page().ok) << c.model;
        EXPECT_EQ(recorder(name)->bytes_received(), c.raster) << c.model;
        EXPECT_EQ(recorder(name)->trailer_bytes(), c.trailer) << c.model;
        if (c.found) {
            EXPECT_TRUE(logged(c.found)) << c.model;
        }
    }
    // The family is found afresh at each open: a generic recorder after a Creo one gets no end block.
    ScsiRing ring(288, 40);
    ASSERT_EQ(run_page(ring), 0);
    EXPECT_FALSE(state().creo);
    EXPECT_EQ(recorder()->trailer_bytes(), 0u);
}

// A thermal platesetter is known by its INQUIRY vendor alone: without it the plate would
// never get its end block. An aborted INQUIRY at the open is asked again a few times;
// one the recorder never answers fails the open with its sense, and no page goes.
TEST_F(OutputPumpTest, AnAbortedStandardInquiryIsAskedAgainOrFailsTheOpen)
{
    // The recorder's driver asks first at its open, then cdbport: the second answers.
    set_device("DorvaneScsiPrinter0", "Model", "creo");
    set_device("DorvaneScsiPrinter0", "Faults", "sense=11/0/0 command=0x12 count=2");
    ScsiRing passing(288, 40);
    ASSERT_EQ(run_page(passing), 0);
    EXPECT_TRUE(logged_part("Had trouble reading the Standard Inquiry Page"));
    EXPECT_TRUE(logged("Creo lanyard device found\n"));
    EXPECT_TRUE(recorder()->last_page().ok);
    EXPECT_EQ(recorder()->trailer_bytes(), 512u);

    log_lines().clear();
    set_device("DorvaneScsiPrinter0", "Faults", "sense=11/0/0 command=0x12");
    const size_t before = films().size();
    const uint64_t asked = recorder()->commands_received(0x12);
    ScsiRing failing(288, 40);
    EXPECT_EQ(run_page(failing), 0x0B0000);
    EXPECT_EQ(recorder()->commands_received(0x12) - asked, 4u);  // the driver's, then cdbport's three
    EXPECT_TRUE(logged("[cdbport]: The recorder does not answer the Standard Inquiry: it is not opened\n"));
    EXPECT_EQ(films().size(), before);
    EXPECT_EQ(state().recorder, nullptr);
}

// The open asks for the Standard Inquiry once, whatever the answer: the page that opens the
// recorder waits for one warming up, between its calls, and its next open asks the recorder
// held for it again. A recorder that does not answer is not opened, the open failing with its
// sense; the log says whether it is warming up, in the sense's words, once for the same
// answer in a row.
TEST_F(OutputPumpTest, TheOpenAsksForTheStandardInquiryOnce)
{
    const std::string notAnswered = "[cdbport]: The recorder does not answer the Standard Inquiry: it is not opened\n";
    const std::string notReady = "[cdbport]: The recorder is not ready for its Standard Inquiry (";
    const struct {
        const char* sense;
        int32_t result;
        const char* warmingUp;  // null: any other answer
    } cases[] = {
        {"2/4/1", 0x020401, "Logical unit is in process of becoming ready"},
        {"6/0x29/0", 0x062900, "Power on, reset, or bus device reset occurred"},
        {"2/0x3A/0", 0x023A00, nullptr},  // medium not present
        {"2/4/3", 0x020403, nullptr},     // manual intervention required
        {"4/0x44/0", 0x044400, nullptr},  // hardware error
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sense);
        set_device("DorvaneScsiPrinter0", "Model", "creo");
        ScsiRing opened(288, 40);
        ASSERT_EQ(run_page(opened), 0);  // a recorder that answers: a later not-ready one is told again
        log_lines().clear();
        set_device("DorvaneScsiPrinter0", "Faults", std::string("sense=") + c.sense + " command=0x12");
        const size_t before = films().size();
        ScsiRing ring(288, 40);
        for (int open = 0; open < 2; ++open) {
            const uint64_t asked = recorder()->commands_received(0x12);
            EXPECT_EQ(run_page(ring), c.result);
            // The driver's at its open and cdbport's; a recorder held for the page: cdbport's.
            EXPECT_EQ(recorder()->commands_received(0x12) - asked, open == 1 && c.warmingUp ? 1u : 2u);
            EXPECT_EQ(state().recorder, nullptr);
        }
        BIFClose(&ring.ctx);  // the page ends: the recorder held for it goes
        const std::string told = c.warmingUp ? notReady + c.warmingUp + "): it is not opened\n" : notAnswered;
        EXPECT_EQ(std::count(log_lines().begin(), log_lines().end(), told), c.warmingUp ? 1 : 2);
        EXPECT_FALSE(logged_part("The page waits for the recorder"));
        EXPECT_EQ(films().size(), before);
        set_device("DorvaneScsiPrinter0", "Faults", "");
    }
}

TEST_F(OutputPumpTest, RecorderFaultsEndThePageWithTheirResultAndNoFilm)
{
    const struct {
        const char* faults;
        bool direct;
        int32_t result;
        const char* model = "";
    } cases[] = {
        {"sense=3/0x0C/0 block=2", false, int32_t(0xE0030C00)},
        {"sense=4/0/0x3C block=2", false, int32_t(0xE004003C), "creo"},
        {"sense=9/0/0 block=1", false, int32_t(0xE0090000)},
        {"media-out block=3", false, int32_t(0xE0023A00)},
        {"io-error block=2", false, int32_t(0xE0030C00)},
        {"io-error block=2", true, 13},
        {"media-out block=1", true, 13},
    };
    int unit = 0;
    for (const auto& c : cases) {
        const std::string name = "DorvaneScsiPrinter" + std::to_string(unit++ % 8);
        set_device(name, "Faults", c.faults);
        set_device(name, "Model", c.model);
        ScsiRing ring(1024, 600);
        std::strcpy(ring.params.deviceName, name.c_str());
        ring.params.scsiBlockSize = 16384;
        ring.params.directWrite = c.direct;
        EXPECT_EQ(run_page(ring), c.result) << c.faults << (c.direct ? " direct" : "");
        EXPECT_FALSE(recorder(name)->last_page().ok) << c.faults;
    }
    EXPECT_TRUE(films().empty());
    EXPECT_TRUE(logged("The Platejet has reported an error\n"));
}

TEST_F(OutputPumpTest, AFullRingDelaysTheFinalFlush)
{
    // One block of one 16 KB line: after each line the ring is full until its write completes.
    ScsiRing ring(131072, 6, 2, 2);
    ring.params.scsiBlockSize = 16384;
    ring.params.scsiBlockCount = 1;
    ASSERT_EQ(run_page(ring), 0);
    EXPECT_TRUE(recorder()->last_page().ok);
    EXPECT_EQ(recorder()->bytes_received(), 6u * 16384);
}

TEST_F(OutputPumpTest, DirectWritesWaitOutABusyRecorderOneCallAtATime)
{
    set_device("DorvaneScsiPrinter0", "Faults", "busy count=3 block=2");
    ScsiRing ring(1024, 300);
    ring.params.scsiBlockSize = 16384;
    ring.params.directWrite = 1;
    ring.params.keepLineOrder = 1;
    ASSERT_EQ(run_page(ring), 0);
    EXPECT_TRUE(recorder()->last_page().ok);
    EXPECT_EQ(state().busyRetries, 3u);
}

// Queued writes the recorder answers BUSY are written again in their order: the page
// waits, and its film is the page.
TEST_F(OutputPumpTest, QueuedWritesWaitOutABusyRecorderInTheirOrder)
{
    set_device("DorvaneScsiPrinter0", "Faults", "busy count=3");
    ScsiRing ring(1024, 600);
    ring.params.scsiBlockSize = 16384;
    ASSERT_EQ(run_page(ring), 0);
    const auto page = recorder()->last_page();
    ASSERT_TRUE(page.ok) << page.status;
    devsim::test::TiffPage film;
    ASSERT_TRUE(devsim::test::read_tiff(page.film, &film));
    EXPECT_TRUE(film.rows == ring.page);
}

class BusyPastTheDeadline : public OutputPumpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BusyPastTheDeadline, FailsThePageWithoutACallThatWaits)
{
    const bool direct = GetParam();
    set_busy_deadline_ms(300);
    set_device("DorvaneScsiPrinter0", "Faults", "busy count=100000 block=1");
    ScsiRing ring(1024, 300);
    ring.params.scsiBlockSize = 16384;
    ring.params.directWrite = direct;
    ring.set_folder(dir_.string());
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    ASSERT_EQ(IssueLineworkImageDetails(&ring.ctx), 0);
    ASSERT_EQ(DriverStartPage(&ring.ctx, &ring.params), 0);
    int32_t r = 0;
    auto slowest = std::chrono::steady_clock::duration::zero();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (r == 0 && std::chrono::steady_clock::now() < limit) {
        ring.deliver();
        uint32_t bits = 0;
        const auto t0 = std::chrono::steady_clock::now();
        r = OutputIdle(&ring.ctx, &bits);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    }
    EXPECT_EQ(r, direct ? 13 : int32_t(0xE0020402));
    EXPECT_LT(slowest, std::chrono::seconds(2)) << "no call waits the busy recorder out";
    EXPECT_TRUE(logged_part("the recorder stayed busy for"));
    BIFClose(&ring.ctx);
    EXPECT_TRUE(films().empty());
}

INSTANTIATE_TEST_SUITE_P(Writers, BusyPastTheDeadline, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Direct" : "Queued"); });

TEST_F(OutputPumpTest, WhiteRunsInDirectModeBecomeOneSkip)
{
    // Blocks of 128 lines: ink, white, white, ink. The white run goes as one skip of 256 lines.
    ScsiRing ring(1024, 512);
    for (size_t y = 128; y < 384; ++y)
        std::memset(ring.page.data() + y * 128, 0, 128);
    ring.params.scsiBlockSize = 16384;
    ring.params.directWrite = 1;
    ring.params.keepLineOrder = 1;
    ring.params.skipWhiteLines = 1;
    ASSERT_EQ(run_page(ring), 0);
    EXPECT_TRUE(logged("******: WhiteScanLinesFound: 256\n"));
    EXPECT_TRUE(logged("[cdbport]: FastSkip: Count = 256:  Returned 0x00000000\r\n"));
    const auto page = recorder()->last_page();
    ASSERT_TRUE(page.ok) << page.status;
    devsim::test::TiffPage film;
    ASSERT_TRUE(devsim::test::read_tiff(page.film, &film));
    EXPECT_TRUE(film.rows == direct_film(ring.page, 128, false, false));
}

TEST_F(OutputPumpTest, PlateBurnoutPadsTheBlockNotTheSource)
{
    // The image is 200 pixels of a 256-pixel line: the 56 pixels after it are forced black.
    ScsiRing ring(256, 20);
    ring.record.ImageWidth = 200;
    ring.params.plateBurnout = 1;
    const Bytes before = ring.page;
    ASSERT_EQ(run_page(ring), 0);
    EXPECT_TRUE(logged("dwPadMask[0x00ffffff], cPadBits(24) cPadBytes(8) right8(0)\n"));
    devsim::test::TiffPage film;
    ASSERT_TRUE(devsim::test::read_tiff(recorder()->last_page().film, &film));
    EXPECT_EQ(ring.page, before);
    for (size_t y = 0; y < 20; ++y) {
        const size_t at = y * 32;
        EXPECT_EQ(film.rows[at + 24], ring.page[at + 24]) << y << ": pixels 192 to 199 are the image's";
        EXPECT_EQ(Bytes(film.rows.begin() + ptrdiff_t(at + 25), film.rows.begin() + ptrdiff_t(at + 32)), Bytes(7, 0xFF))
            << y;
        EXPECT_TRUE(std::equal(film.rows.begin() + ptrdiff_t(at), film.rows.begin() + ptrdiff_t(at + 24),
                               ring.page.begin() + ptrdiff_t(at)))
            << y;
    }
}

}  // namespace
}  // namespace vq::cdbport::test
