/*
 * Drives the SCSI exports against a simulated recorder and checks the value returned, what the
 * recorder received, and the text left in the operator log and in Scsi.log. A test opens the
 * recorder with BIFOpen on a ring's context, issues commands, closes it, and may then read what is
 * there after the close, such as the film or the trace's closing line. Exports without a context
 * argument, such as FastSkip and CSIWrite, depend on that earlier BIFOpen too, though nothing in
 * their arguments shows it.
 */
#include "cdbport_test_support.h"

#include "platform/scsi_generic.h"
#include "platform/system_error.h"

#include <fstream>
#include <sstream>

namespace vq::cdbport::test {
namespace {

namespace p = vq::platform;

class ScsiCommandsTest : public CdbportFixture {
protected:
    // 256 pixels at one bit each make 32 bytes a line, the factor in the byte counts below.
    ScsiRing ring{256, 300};
    void SetUp() override
    {
        // The folder given to the ring must be the one scsi_log() reads from, so both use dir_.
        CdbportFixture::SetUp();
        ring.set_folder(dir_.string());
    }
    // Reads the file again on each call, so a check sees the trace as it stands at that moment.
    std::string scsi_log() const { return read_text(dir_ / "Scsi.log"); }
};

TEST_F(ScsiCommandsTest, EveryCommandAnswers18WithoutAnOpenRecorder)
{
    uint8_t buffer[64] = {};
    uint32_t size = sizeof buffer;
    InquiryRequest request{0, 0, buffer, sizeof buffer};
    uint8_t record[32] = {};
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    ScannerStatusRecord status{};
    RecorderCapabilities caps{};
    // The calls are stored, not made, so the same list can run in each of the three closed states.
    // The lambdas capture by reference and share these locals, which must therefore outlive the
    // list.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> exports = {
        {"GetInquiryPage", [&] { return GetInquiryPage(&ring.ctx, &request); }},
        {"GetInquiryData", [&] { return GetInquiryData(&ring.ctx); }},
        {"ModeSense6", [&] { return ModeSense6(0x27, buffer, sizeof buffer); }},
        {"ModeSelect6", [&] { return ModeSelect6(buffer, 8); }},
        {"GetModePage", [&] { return GetModePage(0x27, buffer, sizeof buffer); }},
        {"SelectModePage", [&] { return SelectModePage(buffer, 10); }},
        {"FastSkip", [&] { return FastSkip(10); }},
        {"ClearLastFastSkip", [&] { return ClearLastFastSkip(); }},
        {"IssueScsiClassIoctl", [&] { return IssueScsiClassIoctl(&ring.ctx, p::SCSI_IOCTL_TEST_UNIT_READY); }},
        {"IssueIoctlWithData", [&] { return IssueIoctlWithData(&ring.ctx, p::SCSI_IOCTL_JOB_SIZE, buffer, 4); }},
        {"IssueCSIRequestSense", [&] { return IssueCSIRequestSense(buffer, 18); }},
        {"CSIWrite", [&] { return CSIWrite(buffer, 16); }},
        {"CSIReadPrintStatus", [&] { return CSIReadPrintStatus(buffer); }},
        {"CSIRead", [&] { return CSIRead(cdb, 6, buffer, &size); }},
        {"GenericScsiCommand", [&] { return GenericScsiCommand(record); }},
        {"IssueLineworkImageDetails", [&] { return IssueLineworkImageDetails(&ring.ctx); }},
        {"IssueRecorderSetup", [&] { return IssueRecorderSetup(&ring.ctx, 10, 0, 0, 0, 0, 0); }},
        {"Flush", [&] { return Flush(&ring.ctx, 10); }},
        {"SetSupplyCassetteDetails", [&] { return SetSupplyCassetteDetails(&ring.ctx, buffer); }},
        {"AbortDownload", [&] { return AbortDownload(&ring.ctx); }},
        {"GetScannerStatus", [&] { return GetScannerStatus(&ring.ctx, &status); }},
        {"GetRecorderCapabilities", [&] { return GetRecorderCapabilities(&ring.ctx, &caps); }},
    };
    for (const auto& [name, call] : exports)
        EXPECT_EQ(call(), 18) << name << " before any open";
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    ASSERT_EQ(BIFClose(&ring.ctx), 0);
    for (const auto& [name, call] : exports)
        EXPECT_EQ(call(), 18) << name << " after the close";
    set_device("DorvaneScsiPrinter0", "Backend", "");
    set_device("", "Backend", "");
    // The open reports its own code, 15, but the commands after it still answer 18, as if no open
    // had been tried.
    EXPECT_EQ(BIFOpen(&ring.ctx), 15);
    for (const auto& [name, call] : exports)
        EXPECT_EQ(call(), 18) << name << " after a failed open";
    EXPECT_TRUE(logged("[cdbport]: Trouble opening the SCSI handle\n"));
    // The nines make the zero checked below proof that the call wrote to the summary. GetJobStatus
    // and AbortPendingIO stay out of the list above because they return 0 with no recorder open.
    JobStatusSummary summary{9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(GetJobStatus(&ring.ctx, 1, &summary), 0);
    EXPECT_EQ(summary.currentJob, 0) << "a failed read leaves an all-zero summary";
    EXPECT_EQ(AbortPendingIO(&ring.ctx), 0);
}

TEST_F(ScsiCommandsTest, FastSkipWritesShortRunsAndSkipsLongOnes)
{
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    ASSERT_EQ(IssueLineworkImageDetails(&ring.ctx), 0);
    ASSERT_EQ(DriverStartPage(&ring.ctx, &ring.params), 0);
    // The byte counts are running totals, since all three cases add to one page: 0 lines, then 99,
    // then 99 + 100 = 199, each of 32 bytes. The log line shows which way was taken: 99 lines are
    // still written, 100 are skipped, and the skipped lines count as received too.
    const struct {
        uint32_t count;
        uint64_t bytes;
        const char* line;
    } cases[] = {
        {0, 0, "[cdbport]: ------  WROTE 0 White Lines\n"},
        {99, 99 * 32, "[cdbport]: ------  WROTE 99 White Lines\n"},
        {100, 199 * 32, "[cdbport]: FastSkip: Count = 100:  Returned 0x00000000\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FastSkip(c.count), 0) << c.count;
        EXPECT_EQ(recorder()->bytes_received(), c.bytes) << c.count;
        EXPECT_TRUE(logged(c.line)) << c.count;
    }
    BIFClose(&ring.ctx);
}

TEST_F(ScsiCommandsTest, CSIWriteSendsItsOwnCopyOfTheCallersData)
{
    // Eight lines of 32 bytes are exactly the 256 bytes written below, so a single CSIWrite fills
    // the page.
    ring.params.ph = 8;
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    ASSERT_EQ(IssueLineworkImageDetails(&ring.ctx), 0);
    Bytes data(8 * 32);
    // 13 is odd, so the 256 bytes all differ and a shifted or repeated stretch would show in the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 13 + 1);
    const Bytes original = data;
    ASSERT_EQ(CSIWrite(data.data(), uint32_t(data.size())), 0);
    std::fill(data.begin(), data.end(), 0xEE);  // the caller reuses its buffer at once
    BIFClose(&ring.ctx);
    const auto page = recorder()->last_page();
    ASSERT_TRUE(page.ok) << page.status;
    devsim::test::TiffPage film;
    ASSERT_TRUE(devsim::test::read_tiff(page.film, &film));
    EXPECT_EQ(film.rows, original);
}

TEST_F(ScsiCommandsTest, CommandsReachTheRecorderAndFailuresPassTheirLow24Bits)
{
    // Sets all eight low mask bits, so the checks below can search the trace for any kind of
    // entry.
    ring.params.scsiLogLevel = 0xFF;
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    // MODE SELECT with the 8-byte header ahead of the caller's block descriptor and page.
    const uint8_t list[12] = {0, 0, 0, 0, 0, 0, 2, 0, 0x2C, 2, 0xA, 0xB};
    ASSERT_EQ(SelectModePage(list, sizeof list), 0);
    EXPECT_EQ(recorder()->last_mode_select(0x2C), Bytes(list + 8, list + 12));
    // The length 0x14 is 20, the 8 header bytes plus the 12 of the list. The header ends in 08,
    // the size of the block descriptor, whose own bytes follow after the gap.
    EXPECT_NE(scsi_log().find(" 00 14 00 10 00 00 00 08   00 00 00 00 00 00 02 00"), std::string::npos) << scsi_log();
    uint8_t back[64] = {};
    ASSERT_EQ(GetModePage(0x2C, back, sizeof back), 0);
    // The page comes back at the start of the buffer, without the header and block descriptor that
    // went ahead of it.
    EXPECT_EQ(Bytes(back, back + 4), Bytes(list + 8, list + 12));
    // A page the recorder does not have: ILLEGAL REQUEST 24/00.
    EXPECT_EQ(GetModePage(0x01, back, sizeof back), 0x052400);
    uint8_t status[32];
    EXPECT_EQ(CSIReadPrintStatus(status), 0);
    // The inquiry pages and both capability tables, to the end-of-tables code.
    ASSERT_EQ(GetInquiryData(&ring.ctx), 0);
    EXPECT_NE(scsi_log().find("\r\nProceed to next table!"), std::string::npos);
    EXPECT_NE(scsi_log().find("\r\nEND OF TABLE REACHED"), std::string::npos);
    // The caller's command record: an INQUIRY of 36 bytes.
    Bytes record(24 + 36, 0);
    // The record holds the command length at 0, the command from 4, the data length at 20 and the
    // data from 24. Byte 4 of the INQUIRY, its allocation length, therefore lands at record[8].
    const uint32_t six = 6, thirty_six = 36;
    std::memcpy(record.data(), &six, 4);
    record[4] = 0x12;
    record[8] = 36;
    std::memcpy(record.data() + 20, &thirty_six, 4);
    ASSERT_EQ(GenericScsiCommand(record.data()), 0);
    // INQUIRY data carries the eight-character vendor name in bytes 8 to 15, here counted from the
    // data at 24.
    EXPECT_EQ(std::string(record.begin() + 24 + 8, record.begin() + 24 + 16), "VELTRANE");
    // A sense fault on the print status read reaches the caller as its low 24 bits.
    uint8_t sense[18] = {};
    EXPECT_EQ(IssueCSIRequestSense(sense, sizeof sense), 0);
    // 0x70 is the response code of current sense data in fixed format.
    EXPECT_EQ(sense[0], 0x70);
    // The vendor operations without a command fail naming the operation; discharge and
    // erase go as the simulated recorder's own command.
    EXPECT_EQ(IssueScsiClassIoctl(&ring.ctx, p::SCSI_IOCTL_ABORT_EXPOSURE), int32_t(p::ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(logged("[cdbport]: the recorder has no command for \"abort exposure\" (IOCTL Code 0x0807)\n"));
    EXPECT_EQ(IssueScsiClassIoctl(&ring.ctx, p::SCSI_IOCTL_DISCHARGE), 0);
    EXPECT_EQ(IssueScsiClassIoctl(&ring.ctx, p::SCSI_IOCTL_TEST_UNIT_READY), 0);
    EXPECT_TRUE(logged("IOCTL Code 0x080b, completed successfully\n"));
    BIFClose(&ring.ctx);
    EXPECT_NE(scsi_log().find("====== Scsi.log opened with log level[0x00ff]"), std::string::npos);
    EXPECT_NE(scsi_log().find("====== Scsi.log closed at: "), std::string::npos);
}

TEST_F(ScsiCommandsTest, TheTraceKeepsWhatItsMaskAsksFor)
{
    // Each mask after 0 sets a single bit, so the absent strings show that one kind of entry does
    // not bring in another.
    const struct {
        uint32_t mask;
        std::vector<const char*> present, absent;
    } cases[] = {
        {0, {}, {"Scsi.log opened"}},
        {1, {"Scsi.log opened", "Scsi.log closed"}, {"Write ", "Inquiry page"}},
        {2, {"\r\nInquiry page 0: returned length(96)\r\n", "\r\nAddress      00 01 02 03"}, {"Write "}},
        {32, {"\r\nWrite 16384 bytes at 0x"}, {"linesAvailable"}},
        {64, {"\r\nlinesAvailable("}, {"Write "}},
        {128, {" *** SCSI Capabilities *** ", "Vendor: VELTRANE"}, {"Write "}},
    };
    for (const auto& c : cases) {
        // Text from the previous mask's run could otherwise meet or break the checks of this one.
        std::filesystem::remove(dir_ / "Scsi.log");
        ScsiRing page(1024, 300);
        page.params.scsiLogLevel = c.mask;
        // A line is 1024 / 8 = 128 bytes and the page 300 * 128 = 38400, more than two blocks, so
        // a full write of 16384 bytes must appear.
        page.params.scsiBlockSize = 16384;
        ASSERT_EQ(run_page(page), 0) << c.mask;
        const std::string text = scsi_log();
        for (const char* want : c.present)
            EXPECT_NE(text.find(want), std::string::npos) << c.mask << ": " << want;
        for (const char* unwanted : c.absent)
            EXPECT_EQ(text.find(unwanted), std::string::npos) << c.mask << ": " << unwanted;
    }
    // A trace file that cannot be written is said once a line in the operator log.
    ScsiRing page(256, 8);
    page.set_folder((dir_ / "missing").string());
    page.params.scsiLogLevel = 1;
    // The open still succeeds: a trace that cannot be written does not stop the recorder from
    // being used.
    ASSERT_EQ(BIFOpen(&page.ctx), 0);
    BIFClose(&page.ctx);
    EXPECT_TRUE(logged("Couldn't open \"scsi.log\": Error(2)\n"));
}

TEST_F(ScsiCommandsTest, AMediaOutRecorderAnswersItsSense)
{
    set_device("DorvaneScsiPrinter0", "Faults", "media-out");
    ASSERT_EQ(BIFOpen(&ring.ctx), 0);
    // The sense is packed as key, ASC and ASCQ, one byte each: key 2 (not ready) with 3A/00
    // (medium not present) gives 0x023A00. The open above succeeds all the same.
    EXPECT_EQ(IssueScsiClassIoctl(&ring.ctx, p::SCSI_IOCTL_TEST_UNIT_READY), 0x023A00);
    uint8_t sense[18] = {};
    ASSERT_EQ(IssueCSIRequestSense(sense, sizeof sense), 0);
    // The full error has 0xE0 on top; its low 24 bits are the value the command returned above.
    EXPECT_EQ(sense_error({sense, sizeof sense}), 0xE0023A00u);
    BIFClose(&ring.ctx);
}

}  // namespace
}  // namespace vq::cdbport::test
