/*
 * Checks how cdbport places pages on the media and exchanges set-up and status records with the
 * recorder. The plain tests call the helpers directly with hand-made states and bytes. The fixture
 * tests go through the exports after BIFOpen and read back the mode pages the simulated recorder
 * received. The imposition offsets tie them together: IssueRecorderSetup works from them,
 * DoPostPageProcessing stores them in the registry once a page is done, and Flush ejects the media
 * they describe and clears them.
 */
#include "cdbport_test_support.h"

#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::cdbport::test {
namespace {

namespace p = vq::platform;

// Reads four bytes, highest first. The caller must make sure that at + 3 lies inside the buffer,
// so the tests assert the page size beforehand. The casts keep a high first byte from being
// shifted into the sign bit of an int.
uint32_t be32(const Bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// Mode 1 stacks pages along the slow scan and then opens a new column; mode 2 fills a row along
// the fast scan and then opens a new row. An exact fit still counts: 220 + 80 = 300 stays in the
// column, while 240 + 80 = 320 does not. The new column at 100 fits because 100 + 100 is within
// 250; at 200 it would reach 300, so the media is ejected.
TEST(Imposition, CasesFollowTheMediaAsItFills)
{
    // Pages of W 100 x H 80 units on media of 300 (slow scan) x 250 (fast scan); feed 10.
    const struct {
        const char* name;
        // The four values are ssOffset, ssMaxOffset, fsOffset and fsMaxOffset, in that order, here
        // and in after.
        Imposition before;
        int mode;
        bool fast_eject;
        int caseNumber;
        uint8_t eject;
        // An ejecting case feeds the given 10 plus a tenth of the old fsMaxOffset: 10 + 200 / 10 =
        // 30 for a full page, 10 + 100 / 10 = 20 for one column. A case that does not eject feeds
        // 0.
        int32_t feedBefore;
        // The page's start is its offset plus the 5 and 7 passed to impose: the page below 220
        // starts at 225, and the column at 100 starts at 107.
        uint32_t ss, fs;
        Imposition after;
    } cases[] = {
        {"fresh media, slow scan", {}, 1, false, 1, 4, 0, 5, 7, {80, 80, 0, 100}},
        {"fresh media, fast scan", {}, 2, false, 1, 4, 0, 5, 7, {0, 80, 100, 100}},
        {"same column, exactly full", {220, 220, 0, 100}, 1, false, 7, 4, 0, 225, 7, {300, 220, 0, 100}},
        {"new column", {240, 240, 0, 100}, 1, false, 6, 4, 0, 5, 107, {80, 240, 100, 200}},
        {"column full, fast eject first", {240, 240, 0, 100}, 1, true, 5, 1, 20, 5, 7, {80, 240, 0, 100}},
        {"page full: eject", {240, 240, 100, 200}, 1, false, 5, 1, 30, 5, 7, {80, 240, 0, 100}},
        {"same row", {0, 80, 100, 100}, 2, false, 4, 4, 0, 5, 107, {0, 80, 200, 100}},
        {"new row", {0, 80, 200, 200}, 2, false, 3, 4, 0, 85, 7, {80, 160, 100, 200}},
        {"rows full: eject", {80, 240, 200, 200}, 2, false, 2, 1, 30, 5, 7, {0, 80, 100, 0}},
    };
    for (const auto& c : cases) {
        // impose changes the state it is given, so each case works on a copy and the copy is
        // checked afterwards.
        Imposition st = c.before;
        const Placement pl = impose(st, c.mode, 10, 5, 7, c.fast_eject, 100, 80, 300, 250, 0);
        EXPECT_EQ(pl.caseNumber, c.caseNumber) << c.name;
        EXPECT_EQ(pl.eject, c.eject) << c.name;
        EXPECT_EQ(pl.feedBefore, c.feedBefore) << c.name;
        EXPECT_EQ(pl.ss, c.ss) << c.name;
        EXPECT_EQ(pl.fs, c.fs) << c.name;
        EXPECT_EQ(st.ssOffset, c.after.ssOffset) << c.name;
        EXPECT_EQ(st.ssMaxOffset, c.after.ssMaxOffset) << c.name;
        EXPECT_EQ(st.fsOffset, c.after.fsOffset) << c.name;
        EXPECT_EQ(st.fsMaxOffset, c.after.fsMaxOffset) << c.name;
    }
    // Single page mode ejects imposed media first and ends the cycle.
    Imposition st{80, 80, 0, 100};
    // Mode 0 leaves no room for sharing the media: the earlier column goes out first, with 10 +
    // 100 / 10 = 20 fed before. An fsMaxOffset of 0 afterwards means that nothing is imposed any
    // more.
    const Placement pl = impose(st, 0, 10, 5, 7, false, 100, 80, 300, 250, 21);
    EXPECT_EQ(pl.eject, 3);
    EXPECT_EQ(pl.feedBefore, 20);
    EXPECT_EQ(pl.feedAfter, 31);
    EXPECT_EQ(st.fsMaxOffset, 0u);
}

// The accepted values are a fixed set of nominal resolutions, not the result of a conversion: 2438
// / 2.54 is about 959.8 and gives 960, yet 2540, which is exactly 1000 dots per centimetre, is
// refused.
TEST(RecorderRecords, ResolutionsTheRecorderTakes)
{
    const struct {
        int32_t dpi;
        std::optional<uint32_t> dpcm;
    } cases[] = {{1219, 480}, {1829, 720}, {2438, 960}, {3658, 1440}, {4876, 1920}, {2540, std::nullopt},
                 {2400, std::nullopt}, {0, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(dots_per_centimetre(c.dpi), c.dpcm) << c.dpi;
}

TEST(RecorderRecords, CapabilityTablesAreWalkedWithinTheirLength)
{
    // Builds entries as a zero byte, the code, a two-byte length with the high byte first, and
    // then the data.
    auto table = [](std::initializer_list<std::pair<uint8_t, Bytes>> entries) {
        Bytes t;
        for (const auto& [code, data] : entries) {
            t.insert(t.end(), {0, code, uint8_t(data.size() >> 8), uint8_t(data.size())});
            t.insert(t.end(), data.begin(), data.end());
        }
        return t;
    };
    std::vector<std::string> lines;
    auto line = [&](const std::string& l) { lines.push_back(l); };
    RecorderCapabilities caps{};
    // Set beforehand to a value the table does not carry, to show that the walk fills in fields
    // and does not reset the record.
    caps.densityMin = 77;
    // Code 99 is not known, so the walk must step over it by its length to reach code 2. There
    // 0x1194 is 4500 and 0x1770 is 6000. Code 255 ends the table with Next; code 0, further down,
    // ends it with End.
    EXPECT_EQ(walk_capability_table(table({{1, {1, 0, 10}}, {99, {1, 2, 3}}, {2, {0, 0, 0x11, 0x94, 0, 0, 0x17, 0x70}},
                                           {255, {0}}}),
                                    &caps, line, {}),
              TableEnd::Next);
    EXPECT_EQ(caps.unitsCode, 1u);
    EXPECT_EQ(caps.unitsDivisor, 10u);
    EXPECT_EQ(caps.fsImageArea, 4500u);
    EXPECT_EQ(caps.ssImageArea, 6000u);
    EXPECT_EQ(caps.densityMin, 77u) << "fields without their code keep earlier values";
    EXPECT_EQ(lines.front(), "Units: millimeters; divisor: 10\n");
    EXPECT_EQ(walk_capability_table(table({{14, {2, 0, 5, 5}}, {0, {0}}}), &caps, line, {}), TableEnd::End);
    EXPECT_EQ(caps.resolutionValid, 1u);
    // The 5 is binary 101, which matches Inches 1, MM 0 and Points 1.
    EXPECT_EQ(lines.back(), "ResolutionMeasurementDivisor 5; Units: Points, Supports Inches:1, MM:0, Points:1\n");
    // A length past the end, a cut entry, a short table.
    EXPECT_EQ(walk_capability_table(Bytes{0, 2, 0xFF, 0xFF, 1}, &caps, line, {}), TableEnd::Short);
    // Three bytes cannot hold the four-byte head of an entry, so the walk stops before it reads a
    // length.
    EXPECT_EQ(walk_capability_table(Bytes{0, 1, 0}, &caps, line, {}), TableEnd::Short);
}

TEST(RecorderRecords, JobStatusListsOnlyWholeEntries)
{
    // The first byte is the current job. After the first four bytes come ten more: two whole
    // entries of four bytes and two bytes of a third, which has to be left out.
    const Bytes page{7, 2, 1, 10, 5, 55, 1, 2, 6, 0x80, 0, 0, 9, 0x81};
    const JobStatus js = parse_job_status(page);
    EXPECT_EQ(js.current, 7);
    ASSERT_EQ(js.entries.size(), 2u) << "the third entry lies past the list";
    EXPECT_EQ(job_status_line(js.entries[0], "Brochure"), "  005  55 % complete:    \tBrochure\n");
    EXPECT_EQ(job_status_line(js.entries[1], "Unknown"), "  006  completed:         \tUnknown\n");
    // A status that is neither a percentage nor a known code gives an empty line.
    EXPECT_EQ(job_status_line({1, 0x90, 0}, "x"), "");
    JobStatusSummary summary{};
    fill_job_summary(page, &summary);
    EXPECT_EQ(summary.firstJob, 5);
    EXPECT_EQ(summary.firstStatus, 55);
    // The entry's last two bytes, 1 and 2, are read low byte first.
    EXPECT_EQ(summary.firstExtra, 0x0201);
    ScannerStatusRecord status{};
    // The count is the smallest of the page's second byte, 25 and the page's own size: 3 here,
    // then 30 cut to 25, then 30 cut to the 2 bytes there are.
    EXPECT_EQ(copy_scanner_status(Bytes{0x27, 3, 1, 2, 3}, &status), 3u);
    EXPECT_EQ(copy_scanner_status(Bytes(40, 30), &status), 25u);
    EXPECT_EQ(copy_scanner_status(Bytes{0x27, 30}, &status), 2u) << "never past what the page holds";
}

class RecorderSetupTest : public CdbportFixture {
protected:
    ScsiRing ring{2400, 1000};
    void SetUp() override
    {
        CdbportFixture::SetUp();
        ring.set_folder(dir_.string());
    }
    // Writes only the names it is given; the other values under the key stay as they were. A
    // failed assertion in here leaves this helper, not the test that called it.
    static void store_values(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        p::RegKey key{};
        ASSERT_EQ(p::reg_create_key(p::HKEY_CURRENT_USER, "Software\\Dorvane\\dinghy\\1.0", p::KEY_ALL_ACCESS, &key),
                  0u);
        for (const auto& [name, v] : values)
            ASSERT_EQ(p::reg_set_value(key, name, p::REG_DWORD, &v, 4), 0u);
        p::reg_close_key(key);
    }
    static uint32_t stored(const char* name)
    {
        p::RegKey key{};
        // Comes back unchanged when the key or the value is missing, which tells a value that was
        // never stored from a stored 0.
        uint32_t v = 0xDEAD, type = 0, size = 4;
        p::reg_open_key(p::HKEY_CURRENT_USER, "Software\\Dorvane\\dinghy\\1.0", p::KEY_READ, &key);
        p::reg_query_value(key, name, &type, &v, &size);
        p::reg_close_key(key);
        return v;
    }
};

TEST_F(RecorderSetupTest, LineworkDetailsDescribeThePage)
{
    ring.record.XResolution = 4876;
    ring.record.YResolution = 1219;
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    ASSERT_EQ(IssueLineworkImageDetails(&ring.ctx), 0);
    const Bytes page = recorder()->last_mode_select(0x1C);
    ASSERT_EQ(page.size(), 46u);
    // The slow scan resolution goes first: 1219 dpi as 480, then 4876 dpi as 1920, followed by the
    // lines and the pixels.
    EXPECT_EQ(page, linework_page(480, 1920, 1000, 2400));
    // The page's bytes in 512-byte blocks, rounded up: 300 bytes by 1000 lines is 300000, or 585.9
    // blocks, so 586.
    EXPECT_EQ(be32(page, 42), (300u * 1000 + 511) / 512);
    EXPECT_EQ(state().pageBlockCount, (300u * 1000 + 511) / 512);
    ring.record.XResolution = 2540;
    EXPECT_EQ(IssueLineworkImageDetails(&ring.ctx), int32_t(p::ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(logged_part("takes no resolution of 2540 x 1219 dpi"));
    BIFClose(&ring.ctx);
}

TEST_F(RecorderSetupTest, SetupPlacesImposedPagesAndStoresTheStateAfterThePage)
{
    ring.params.fsImageMax = 4000;
    ring.params.ssImageMax = 3000;
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    ASSERT_EQ(IssueLineworkImageDetails(&ring.ctx), 0);
    // Moves the imposition on in memory only; the registry follows in DoPostPageProcessing, so a
    // page that fails in between leaves the stored offsets alone.
    ASSERT_EQ(IssueRecorderSetup(&ring.ctx, 10, 5, 7, 1, 0, 1), 0);
    EXPECT_TRUE(logged("[Imposition]: Case 1: new page\n"));
    Bytes page = recorder()->last_mode_select(0x1E);
    ASSERT_EQ(page.size(), 50u);
    EXPECT_EQ(be32(page, 2), 5u);
    EXPECT_EQ(be32(page, 6), 7u);
    EXPECT_EQ(page[30], 0x84) << "no eject, high bit";
    EXPECT_EQ(be32(page, 44), 3u);
    // W and H: 2400 and 1000 pixels at 2438 dpi.
    const uint32_t w = uint32_t((2400 * 100.0 / 2438 * 254 + 500) * 0.01);
    const uint32_t h = uint32_t((1000 * 100.0 / 2438 * 254 + 500) * 0.01);
    EXPECT_EQ(stored("SSOffset"), 0xDEADu) << "nothing is stored before the page is done";
    EXPECT_EQ(DoPostPageProcessing(&ring.ctx, 0), 0);
    EXPECT_EQ(stored("SSOffset"), h);
    EXPECT_EQ(stored("FSMaxOffset"), w);
    // The next page goes below it in the same column.
    ASSERT_EQ(IssueRecorderSetup(&ring.ctx, 10, 5, 7, 1, 0, 0), 0);
    EXPECT_TRUE(logged("[Imposition]: Case 7: Same column\n"));
    page = recorder()->last_mode_select(0x1E);
    // The first page's height moves the second one down: 5 + 109 = 114.
    EXPECT_EQ(be32(page, 2), 5 + h);
    // An aborted page that did not reach the recorder whole stores nothing.
    EXPECT_EQ(DoPostPageProcessing(&ring.ctx, 1), 0);
    // Had the aborted page been counted, the stored offset would cover two page heights.
    EXPECT_EQ(stored("SSOffset"), h);
    BIFClose(&ring.ctx);
}

TEST_F(RecorderSetupTest, AValueThatCannotBeReadLeavesTheOthers)
{
    store_values({{"SSOffset", 10}, {"SSMaxOffset", 20}, {"FSMaxOffset", 40}});  // no FSOffset
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    ASSERT_EQ(IssueRecorderSetup(&ring.ctx, 10, 0, 0, 0, 0, 0), 0);
    EXPECT_TRUE(logged("Failed to get FSOffset:\n"));
    // 10 + 40 / 10 = 14, so the read went on past the missing FSOffset to FSMaxOffset.
    EXPECT_TRUE(logged_part("Eject case 3: EjLenBefore(14)")) << "FSMaxOffset 40 was still read";
    BIFClose(&ring.ctx);
}

TEST_F(RecorderSetupTest, UnknownCapabilitiesDoNotShrinkTheMedia)
{
    set_device("DorvaneScsiPrinter0", "Model", "generic");
    ring.record.MediaWidth = 2438 * 10;  // 10 inches: 2540 units, within the recorder's 6000
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    ASSERT_EQ(IssueRecorderSetup(&ring.ctx, 10, 0, 0, 2, 0, 0), 0);
    // If the limits were checked first, the media would be measured against a RecorderCapabilities
    // that was never filled in.
    EXPECT_TRUE(state().capabilitiesRead) << "the capabilities are read before the limits";
    EXPECT_EQ(state().capabilities.ssImageArea, 6000u);
    EXPECT_FALSE(logged_part("larger than device dimensions"));
    ring.record.MediaWidth = 2438 * 30;  // 30 inches: 7620 units
    ASSERT_EQ(IssueRecorderSetup(&ring.ctx, 10, 0, 0, 2, 0, 0), 0);
    EXPECT_TRUE(logged("[cdbport]: ssImageMax(7620) larger than device dimensions(6000); will be adjusted\n"));
    BIFClose(&ring.ctx);
}

TEST_F(RecorderSetupTest, FlushEjectsImposedMediaAndReportsItsSetUp)
{
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    // Nothing imposed: nothing sent.
    store_values({{"FSOffset", 0}, {"FSMaxOffset", 0}});
    EXPECT_EQ(Flush(&ring.ctx, 10), 0);
    EXPECT_TRUE(logged("On a flush, imposition values were both zero\n"));
    // An empty page shows that no set-up was sent, not merely that Flush returned 0.
    EXPECT_TRUE(recorder()->last_mode_select(0x1E).empty());
    // FSOffset missing: the set-up fails, and says so.
    p::RegKey key{};
    ASSERT_EQ(p::reg_open_key(p::HKEY_CURRENT_USER, "Software\\Dorvane\\dinghy\\1.0", p::KEY_ALL_ACCESS, &key), 0u);
    p::reg_delete_value(key, "FSOffset");
    p::reg_close_key(key);
    store_values({{"FSMaxOffset", 500}});
    // IssueRecorderSetup carries on without FSOffset, but Flush fails and sends nothing, even
    // though FSMaxOffset says that media is waiting.
    EXPECT_EQ(Flush(&ring.ctx, 10), 2);
    EXPECT_TRUE(recorder()->last_mode_select(0x1E).empty());
    // Imposed media: eject it with 32 blank blocks, then forget the state.
    store_values({{"FSOffset", 0}, {"FSMaxOffset", 500}});
    EXPECT_EQ(Flush(&ring.ctx, 10), 0);
    const Bytes page = recorder()->last_mode_select(0x1E);
    ASSERT_EQ(page.size(), 50u);
    EXPECT_EQ(page[30], 2);
    // The feed before the eject, high byte first: 10 + 500 / 10 = 60.
    EXPECT_EQ(page[38] << 8 | page[39], 60);
    EXPECT_TRUE(logged("Flushed exposed media\n"));
    // Cleared after the eject, so the next Flush finds nothing imposed.
    EXPECT_EQ(stored("FSMaxOffset"), 0u);
    EXPECT_TRUE(recorder()->last_page().ok) << recorder()->last_page().status;
    BIFClose(&ring.ctx);
}

TEST_F(RecorderSetupTest, RecorderRecordsThroughTheExports)
{
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    RecorderCapabilities caps{};
    ASSERT_EQ(GetRecorderCapabilities(&ring.ctx, &caps), 0);
    EXPECT_EQ(caps.fsImageArea, 4600u);
    EXPECT_EQ(caps.densityMax, 40u) << "page 0xD9 was read after 0xC9's next-table code";
    EXPECT_EQ(caps.resolutionValid, 1u);
    ScannerStatusRecord status{};
    ASSERT_EQ(GetScannerStatus(&ring.ctx, &status), 0);
    EXPECT_EQ(status.bytes[0], 0x27);
    JobStatusSummary summary{};
    ASSERT_EQ(GetJobStatus(&ring.ctx, 1, &summary), 0);
    EXPECT_TRUE(logged("==== Job Status Dump ====\n"));
    EXPECT_TRUE(logged("  001  queued for expose: \tUnknown\n"));
    EXPECT_EQ(summary.currentJob, 1);
    uint8_t cassette[14] = {0xC0, 0, 1, 2};
    ASSERT_EQ(SetSupplyCassetteDetails(&ring.ctx, cassette), 0);
    const Bytes sent = recorder()->last_mode_select(0x2B);
    ASSERT_EQ(sent.size(), 14u);
    // The page code is merged into the caller's first byte, whose top bits survive: 0xC0 | 0x2B =
    // 0xEB. The next byte is the length after these two, 14 - 2 = 12, whatever the caller left
    // there.
    EXPECT_EQ(sent[0], 0xEB);
    EXPECT_EQ(sent[1], 12);
    ASSERT_EQ(AbortDownload(&ring.ctx), 0);
    EXPECT_EQ(recorder()->last_mode_select(0x3E), abort_download_page());
    BIFClose(&ring.ctx);
}

}  // namespace
}  // namespace vq::cdbport::test
