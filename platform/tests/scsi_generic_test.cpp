/*
 * Checks the SCSI printer code in layers: the bytes of each command block, the error made from a
 * status and its sense, the backend that turns control codes into commands, and the lookup of an
 * sg node in sysfs. The backend tests run without a device: ScsiPrinterBackend owns a
 * FakeTransport, which logs each command in the fixture's list and lets the test's own function
 * fill in the answer. Opening the backend already sends INQUIRY and RESERVE, and closing it sends
 * RELEASE. The fixture's open() therefore empties the log, so a test sees just the commands it
 * caused.
 */
#include "platform/scsi_generic.h"

#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <unistd.h>

namespace vq::platform {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ScsiCdb, BuildsTheStandardCommands)
{
    // The lengths are chosen to show the byte order, high byte first: 1032 is 0x0408 and fills
    // bytes 7 and 8 with 04 08, 512 becomes 02 00, and the 24-bit PRINT length 0x012345 becomes 01
    // 23 45.
    const struct {
        const char* name;
        Bytes cdb, golden;
    } cases[] = {
        {"INQUIRY standard", cdb_inquiry(0, false, 96), {0x12, 0, 0, 0, 96, 0}},
        {"INQUIRY EVPD 0xC9", cdb_inquiry(0xC9, true, 255), {0x12, 1, 0xC9, 0, 255, 0}},
        {"INQUIRY long", cdb_inquiry(0xE7, true, 512), {0x12, 1, 0xE7, 0x02, 0x00, 0}},
        {"MODE SENSE(6)", cdb_mode_sense6(0x27, 200), {0x1A, 0, 0x27, 0, 200, 0}},
        {"MODE SELECT(6)", cdb_mode_select6(30), {0x15, 0x10, 0, 0, 30, 0}},
        {"MODE SENSE(10)", cdb_mode_sense10(0x27, 1032), {0x5A, 0, 0x27, 0, 0, 0, 0, 0x04, 0x08, 0}},
        {"MODE SELECT(10)", cdb_mode_select10(62), {0x55, 0x10, 0, 0, 0, 0, 0, 0, 62, 0}},
        {"REQUEST SENSE", cdb_request_sense(18), {0x03, 0, 0, 0, 18, 0}},
        {"TEST UNIT READY", cdb_test_unit_ready(), {0, 0, 0, 0, 0, 0}},
        {"RESERVE(6)", cdb_reserve6(), {0x16, 0, 0, 0, 0, 0}},
        {"RELEASE(6)", cdb_release6(), {0x17, 0, 0, 0, 0, 0}},
        {"PRINT", cdb_print(0x012345), {0x0A, 0, 0x01, 0x23, 0x45, 0}},
        {"SLEW AND PRINT", cdb_slew_and_print(200), {0x0B, 0, 200, 0, 0, 0}},
        {"SYNCHRONIZE BUFFER", cdb_synchronize_buffer(), {0x10, 0, 0, 0, 0, 0}},
        {"STOP PRINT", cdb_stop_print(), {0x1B, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.cdb, c.golden) << c.name;
}

// Makes a completed request header as scsi_error receives it. The header only points into the
// sense vector, so that vector must outlive it; an empty one gives a sense length of 0, meaning no
// sense came. Lengths are stored in a byte, so sense must stay within 255 bytes.
sg_io_hdr_t finished(uint8_t status, Bytes* sense, uint8_t host = 0, uint8_t driver = 0)
{
    sg_io_hdr_t h{};
    h.status = status;
    h.host_status = host;
    h.driver_status = driver;
    h.sbp = sense->data();
    h.mx_sb_len = static_cast<unsigned char>(sense->size());
    h.sb_len_wr = static_cast<unsigned char>(sense->size());
    return h;
}

TEST(ScsiError, MapsStatusAndSenseToTheDriversErrors)
{
    // Fixed sense (0x70) has its key in byte 2 and ASC and ASCQ in bytes 12 and 13. Descriptor
    // sense (0x72) has the three in bytes 1 to 3, so the same error sits at other offsets.
    Bytes fixed_not_ready(18, 0), descriptor{0x72, 0x09, 0x00, 0x00, 0, 0, 0, 0}, none, busy_sense(18, 0);
    fixed_not_ready[0] = 0x70;
    fixed_not_ready[2] = 0x02;
    fixed_not_ready[12] = 0x04;
    fixed_not_ready[13] = 0x02;
    const struct {
        const char* name;
        sg_io_hdr_t h;
        // With sense, the low three bytes are key, ASC and ASCQ: 2, 04, 02 give 0xE0020402.
        // Without it, 0xE010FF carries the SCSI status in its last byte (0x18 gives 0xE010FF18),
        // and 0xE010 is followed by the host and driver status (host 3 gives 0xE0100300). BUSY has
        // a value of its own.
        uint32_t error;
    } cases[] = {
        {"good", finished(0, &none), 0},
        {"CHECK CONDITION fixed sense", finished(0x02, &fixed_not_ready, 0, 0x08), 0xE0020402},
        {"CHECK CONDITION descriptor sense, key 9", finished(0x02, &descriptor, 0, 0x08), 0xE0090000},
        {"CHECK CONDITION without sense", finished(0x02, &none), 0xE010FF02},
        {"BUSY reads as not ready, becoming ready", finished(0x08, &none), SCSI_ERROR_BUSY},
        {"RESERVATION CONFLICT", finished(0x18, &none), 0xE010FF18},
        {"host time-out", finished(0, &none, 0x03, 0), 0xE0100300},
        {"driver time-out", finished(0, &none, 0, 0x06), 0xE0100006},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scsi_error(c.h), c.error) << c.name;
    EXPECT_EQ(scsi_error_text(0xE0023A00), "CHECK CONDITION 2/3A/00 (not ready)");
}

TEST(ScsiError, DecodesOnlySenseItCanRead)
{
    uint8_t k = 0, a = 0, q = 0;
    // Three bytes reach the key in byte 2 but not the ASC in byte 12, which then reads as 0
    // instead of making the sense unreadable.
    const Bytes short_fixed{0x70, 0x00, 0x05};
    EXPECT_TRUE(decode_sense(short_fixed, &k, &a, &q));
    EXPECT_EQ(k, 5);
    EXPECT_EQ(a, 0);
    // Refused in turn: nothing at all, fixed sense that ends before its key, descriptor sense one
    // byte short of its ASCQ, and a first byte that is no sense response code.
    for (const Bytes& bad : {Bytes{}, Bytes{0x70}, Bytes{0x72, 1, 2}, Bytes{0x12, 0, 5, 0}})
        EXPECT_FALSE(decode_sense(bad, &k, &a, &q));
}

// Answers each command from a script and keeps what was sent.
class FakeTransport : public ScsiTransport {
public:
    // A copy of one command. The header's pointers belong to the caller and need not stay valid
    // after execute returns, so the bytes are taken at once.
    struct Sent {
        Bytes cdb;
        int direction;
        Bytes data;  // to the device
        unsigned length;
    };
    // Not owned. The list belongs to the fixture, so it can still be read after the backend and
    // this transport are gone.
    std::vector<Sent>* sent;
    // Runs after the default good status is set, so it may overwrite status, sense, data and
    // residual. Left empty, each command simply succeeds.
    std::function<void(sg_io_hdr_t&)> answer;

    explicit FakeTransport(std::vector<Sent>* log) : sent(log) {}
    // The return value is 0 even when the answer is a CHECK CONDITION: the command was delivered,
    // and its failure stands in the header.
    int execute(sg_io_hdr_t& h) override
    {
        Sent s{Bytes(h.cmdp, h.cmdp + h.cmd_len), h.dxfer_direction, {}, h.dxfer_len};
        if (h.dxfer_direction == SG_DXFER_TO_DEV)
            s.data.assign(static_cast<uint8_t*>(h.dxferp), static_cast<uint8_t*>(h.dxferp) + h.dxfer_len);
        {
            // The lock covers the log only and is released before the answer runs. An answer used
            // by several threads must guard its own state.
            std::lock_guard guard(lock);
            sent->push_back(s);
        }
        h.status = 0;
        // A residual of 0 says the whole transfer took place; an answer that delivers less has to
        // set it.
        h.resid = 0;
        if (answer)
            answer(h);
        return 0;
    }
    // The first value, Length, is left 0 here, and the third is MaximumPhysicalPages, 17, which
    // the capabilities test looks for.
    IoScsiCapabilities capabilities() override { return {0, 65536, 17, 0, 3, 1, 0, 0, 0}; }
    bool target_id(uint8_t* n) override
    {
        if (id < 0)
            return false;
        *n = uint8_t(id);
        return true;
    }
    // Negative means the transport does not know the id. Tests may set it after the open, through
    // the fixture's transport pointer.
    int id = -1;
    std::mutex lock;  // commands of several threads
};

// A CHECK CONDITION with the sense given, as the sg driver leaves it.
void answer_check(sg_io_hdr_t& h, uint8_t key, uint8_t asc)
{
    h.status = 0x02;
    h.masked_status = 0x01;
    h.driver_status = 0x08;
    // Byte 7 counts the bytes after it, so 10 makes 8 + 10 = 18 in all. The key goes to byte 2 and
    // the ASC to byte 12.
    const uint8_t sense[18] = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, 0, 0, 0, 0, 0};
    // The copy and the reported length are both cut to the buffer the caller offered, so a short
    // buffer is not overrun.
    std::memcpy(h.sbp, sense, std::min<size_t>(sizeof sense, h.mx_sb_len));
    h.sb_len_wr = static_cast<unsigned char>(std::min<size_t>(sizeof sense, h.mx_sb_len));
}

// Owns the log and the backend under test. Members are destroyed in reverse order, so the backend
// goes first and its closing RELEASE still finds the log alive; keep sent declared before backend.
class ScsiBackendTest : public ::testing::Test {
protected:
    std::vector<FakeTransport::Sent> sent;
    // Points into the object that backend owns, so it is valid only while that backend lives. A
    // test that builds its backend itself leaves it null.
    FakeTransport* transport = nullptr;
    std::unique_ptr<ScsiPrinterBackend> backend;

    void open(std::function<void(sg_io_hdr_t&)> answer = {})
    {
        auto t = std::make_unique<FakeTransport>(&sent);
        // The answer is set before the backend is built because the INQUIRY at the open already
        // goes through it.
        t->answer = std::move(answer);
        transport = t.get();
        backend = std::make_unique<ScsiPrinterBackend>(std::move(t));
        sent.clear();  // INQUIRY and RESERVE at the open
    }
    // The size of out is the room for the reply, and it becomes the allocation length in the
    // command: 64 bytes give cdb_inquiry(..., 64). Controls that return nothing take an empty
    // vector.
    uint32_t control(uint32_t code, Bytes in, Bytes* out, uint32_t* returned)
    {
        return backend->control(code, in, *out, returned);
    }
};

TEST_F(ScsiBackendTest, ReservesAtOpenAndReleasesAtClose)
{
    // The backend is built by hand because open() would empty the log of the two commands this
    // test looks for.
    auto t = std::make_unique<FakeTransport>(&sent);
    backend = std::make_unique<ScsiPrinterBackend>(std::move(t));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cdb[0], 0x12);
    EXPECT_EQ(sent[1].cdb, cdb_reserve6());
    backend.reset();
    EXPECT_EQ(sent.back().cdb, cdb_release6());
}

TEST_F(ScsiBackendTest, TurnsEachControlIntoItsCdb)
{
    open();
    Bytes out(64), none;
    uint32_t got = 0;
    const uint8_t print_status[10] = {0x28, 0x00, 0xF3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
    // The line count of a slew command is a single byte, so 300 lines must go as two commands, 255
    // and then 45.
    uint32_t lines = 300;
    Bytes count(4);
    std::memcpy(count.data(), &lines, 4);
    const struct {
        uint32_t code;
        Bytes in;
        std::vector<Bytes> cdbs;
    } cases[] = {
        {SCSI_IOCTL_INQUIRY, {0xC9, 1}, {cdb_inquiry(0xC9, true, 64)}},
        {SCSI_IOCTL_MODE_SENSE6, {0x27}, {cdb_mode_sense6(0x27, 64)}},
        {SCSI_IOCTL_MODE_SELECT6, {0, 0, 0, 0, 0x27, 2, 1, 2}, {cdb_mode_select6(8)}},
        {SCSI_IOCTL_MODE_SELECT, Bytes(18, 0), {cdb_mode_select10(18)}},
        {SCSI_IOCTL_REQUEST_SENSE, {0, 0}, {cdb_request_sense(64)}},
        {SCSI_IOCTL_TEST_UNIT_READY, {}, {cdb_test_unit_ready()}},
        {SCSI_IOCTL_SYNCHRONIZE, {}, {cdb_synchronize_buffer()}},
        {SCSI_IOCTL_READ_CDB, Bytes(print_status, print_status + 10), {Bytes(print_status, print_status + 10)}},
        {SCSI_IOCTL_SKIP_LINES, count, {cdb_slew_and_print(255), cdb_slew_and_print(45)}},
    };
    for (const auto& c : cases) {
        sent.clear();
        EXPECT_EQ(control(c.code, c.in, c.code == SCSI_IOCTL_MODE_SELECT6 || c.code == SCSI_IOCTL_MODE_SELECT ||
                                                c.code == SCSI_IOCTL_SKIP_LINES || c.code == SCSI_IOCTL_TEST_UNIT_READY ||
                                                c.code == SCSI_IOCTL_SYNCHRONIZE
                                            ? &none
                                            : &out,
                          &got),
                  ERROR_SUCCESS)
            << std::hex << c.code;
        // Must be an ASSERT: the loop below indexes c.cdbs by the number of commands sent.
        ASSERT_EQ(sent.size(), c.cdbs.size()) << std::hex << c.code;
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].cdb, c.cdbs[i]) << std::hex << c.code;
    }
}

TEST_F(ScsiBackendTest, CommandsWithDataOutSplitTheirCdbFromTheData)
{
    open();
    Bytes none;
    uint32_t got = 0;
    // The first 10 bytes of the input, or 6 for the shorter form, are the command, and the rest is
    // its data. The second case sends this command, whose length field says 3, with no data: the
    // direction follows the bytes supplied, not that field.
    const Bytes write_buffer{0x3B, 0x05, 0x08, 0, 0, 1, 0, 0, 3, 0};
    const Bytes six{0x15, 0x10, 0, 0, 2, 0};
    const struct {
        uint32_t code;
        Bytes cdb, data;
    } cases[] = {
        {SCSI_IOCTL_CDB10_OUT, write_buffer, {'S', '0', '3'}},
        {SCSI_IOCTL_CDB10_OUT, write_buffer, {}},
        {SCSI_IOCTL_CDB6_OUT, six, {0xAA, 0xBB}},
    };
    for (const auto& c : cases) {
        sent.clear();
        Bytes in = c.cdb;
        in.insert(in.end(), c.data.begin(), c.data.end());
        ASSERT_EQ(control(c.code, in, &none, &got), ERROR_SUCCESS);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cdb, c.cdb);
        EXPECT_EQ(sent[0].data, c.data);
        EXPECT_EQ(sent[0].direction, c.data.empty() ? SG_DXFER_NONE : SG_DXFER_TO_DEV);
    }
    // Nine bytes cannot hold a 10-byte command.
    EXPECT_EQ(control(SCSI_IOCTL_CDB10_OUT, Bytes(9, 0), &none, &got), ERROR_INVALID_PARAMETER);
}

TEST_F(ScsiBackendTest, ModeSenseAnswersThePageWithoutItsHeader)
{
    open([](sg_io_hdr_t& h) {
        if (h.cmdp[0] != 0x5A)
            return;
        // Mode header (10) with a block descriptor of 8, then page 0x27 of 3 bytes.
        const uint8_t d[19] = {0, 17, 0, 0, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0x27, 1, 0xAB};
        std::memcpy(h.dxferp, d, sizeof d);
        // Reports that just 19 bytes arrived. The mode header takes 8 of them and the block
        // descriptor 8, which leaves 19 - 16 = 3 for the page.
        h.resid = int(h.dxfer_len - sizeof d);
    });
    // The 0xEE filling makes it visible if header bytes, or nothing at all, land where the page
    // belongs.
    Bytes out(32, 0xEE);
    uint32_t got = 0;
    ASSERT_EQ(control(SCSI_IOCTL_MODE_SENSE, {0x27, 0}, &out, &got), ERROR_SUCCESS);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0x27, 1, 0xAB}));
}

TEST_F(ScsiBackendTest, GenericCommandSendsTheCallersCdbAndReceivesAtMost500Bytes)
{
    open([](sg_io_hdr_t& h) {
        if (h.dxfer_direction == SG_DXFER_FROM_DEV)
            std::memset(h.dxferp, 0x5A, h.dxfer_len);
    });
    // Layout of the record: command length at 0, command bytes from 4, direction at 16 (0
    // receives, 1 sends), data size at 20, and data from 24. The numbers are in the machine's own
    // byte order.
    Bytes record(24, 0);
    const uint32_t cdb_length = 6, receive = 0, size = 800;
    std::memcpy(record.data(), &cdb_length, 4);
    record[4] = 0x12;
    // Record byte 8 is byte 4 of the command, the INQUIRY allocation length. It stays 100 although
    // the transfer is capped at 500, since the caller's command is sent unchanged.
    record[8] = 100;
    std::memcpy(record.data() + 16, &receive, 4);
    std::memcpy(record.data() + 20, &size, 4);
    record.resize(27, 0);
    Bytes out(800, 0);
    uint32_t got = 0;
    ASSERT_EQ(control(SCSI_IOCTL_GENERIC, record, &out, &got), ERROR_SUCCESS);
    EXPECT_EQ(sent.back().cdb, (Bytes{0x12, 0, 0, 0, 100, 0}));
    EXPECT_EQ(sent.back().length, 500u);
    EXPECT_EQ(got, 500u);
    // The first byte past the cap keeps its 0, although the caller asked for 800 and the fake
    // fills all it is given with 0x5A.
    EXPECT_EQ(out[500], 0);

    // Sending: the data follows the record's header.
    const uint32_t send = 1, four = 4;
    record.assign(24, 0);
    std::memcpy(record.data(), &cdb_length, 4);
    record[4] = 0x15;
    std::memcpy(record.data() + 16, &send, 4);
    std::memcpy(record.data() + 20, &four, 4);
    for (uint8_t b : {1, 2, 3, 4})
        record.push_back(b);
    Bytes none;
    ASSERT_EQ(control(SCSI_IOCTL_GENERIC, record, &none, &got), ERROR_SUCCESS);
    EXPECT_EQ(sent.back().direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(sent.back().data, (Bytes{1, 2, 3, 4}));

    // A record that says more data than it carries is refused.
    record.resize(26);
    // 26 bytes leave 2 after the header of 24, but the size field still says 4.
    EXPECT_EQ(control(SCSI_IOCTL_GENERIC, record, &none, &got), ERROR_INVALID_PARAMETER);
}

TEST_F(ScsiBackendTest, CommandsWithDataOutAndTheInquiryDataQuery)
{
    open();
    Bytes none, out(64, 0xEE);
    uint32_t got = 0;
    const Bytes write_buffer = {0x3B, 0x05, 0x02, 0, 0x10, 0, 0, 0, 3, 0, 0xA1, 0xA2, 0xA3};
    ASSERT_EQ(control(SCSI_IOCTL_CDB10_OUT, write_buffer, &none, &got), ERROR_SUCCESS);
    EXPECT_EQ(sent.back().cdb, Bytes(write_buffer.begin(), write_buffer.begin() + 10));
    EXPECT_EQ(sent.back().direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(sent.back().data, (Bytes{0xA1, 0xA2, 0xA3}));
    // Six command bytes and five of data, 11 in all.
    const Bytes diagnostic = {0x1D, 0x13, 0, 0, 5, 0, 0xC0, 0, 0, 1, 2};
    ASSERT_EQ(control(SCSI_IOCTL_CDB6_OUT, diagnostic, &none, &got), ERROR_SUCCESS);
    EXPECT_EQ(sent.back().cdb, Bytes(diagnostic.begin(), diagnostic.begin() + 6));
    EXPECT_EQ(sent.back().data, Bytes(diagnostic.begin() + 6, diagnostic.end()));
    ASSERT_EQ(control(SCSI_IOCTL_CDB10_OUT, Bytes(10, 0), &none, &got), ERROR_SUCCESS);
    EXPECT_EQ(sent.back().direction, SG_DXFER_NONE) << "no data, no transfer";
    sent.clear();
    EXPECT_EQ(control(SCSI_IOCTL_CDB10_OUT, Bytes(9, 0), &none, &got), ERROR_INVALID_PARAMETER);
    // The length is checked before anything is sent, so a command that is too short never reaches
    // the device.
    EXPECT_TRUE(sent.empty());

    // The SCSI id where the tools read it, when the transport knows it.
    EXPECT_EQ(control(IOCTL_SCSI_GET_INQUIRY_DATA, {}, &out, &got), ERROR_INVALID_FUNCTION);
    transport->id = 5;
    ASSERT_EQ(control(IOCTL_SCSI_GET_INQUIRY_DATA, {}, &out, &got), ERROR_SUCCESS);
    EXPECT_EQ(got, 64u);
    // The reply is zero except for the id in byte 13, so the 0xEE bytes the caller passed in must
    // be gone too.
    Bytes expected(64, 0);
    expected[13] = 5;
    EXPECT_EQ(out, expected);
    Bytes small(16);
    EXPECT_EQ(control(IOCTL_SCSI_GET_INQUIRY_DATA, {}, &small, &got), ERROR_INSUFFICIENT_BUFFER);
    // The log has been empty since the clear above: the query is answered from the transport's id
    // without a command to the device.
    EXPECT_TRUE(sent.empty());
}

TEST_F(ScsiBackendTest, RuzEnginesReserveAndReleaseTheUnit)
{
    open([](sg_io_hdr_t& h) {
        // The vendor name fills bytes 8 to 15 of the INQUIRY data, padded with blanks and without
        // a terminator, so the buffer must hold at least 16 bytes.
        if (h.cmdp[0] == 0x12 && h.dxfer_len >= 16)
            std::memcpy(static_cast<uint8_t*>(h.dxferp) + 8, "RUZ     ", 8);
    });
    Bytes none;
    uint32_t got = 0;
    ASSERT_EQ(control(SCSI_IOCTL_SEQUENCE_BEGIN, {}, &none, &got), ERROR_SUCCESS);
    ASSERT_EQ(control(SCSI_IOCTL_SEQUENCE_END, {}, &none, &got), ERROR_SUCCESS);
    // The family was learned at the open, so no further INQUIRY stands between these two commands.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cdb, cdb_reserve6());
    EXPECT_EQ(sent[1].cdb, cdb_release6());
    EXPECT_EQ(control(SCSI_IOCTL_DISCHARGE, {}, &none, &got), ERROR_NOT_SUPPORTED);
}

TEST_F(ScsiBackendTest, VendorOperationWithoutACommandFailsNamingIt)
{
    // With no answer set, the INQUIRY at the open succeeds but names no known family. The backend
    // has its reply and does not ask again, which is why the log stays empty below.
    open();
    Bytes none;
    uint32_t got = 0;
    for (uint32_t code : {SCSI_IOCTL_SEQUENCE_BEGIN, SCSI_IOCTL_SEQUENCE_END, SCSI_IOCTL_ABORT_EXPOSURE,
                          SCSI_IOCTL_DISCHARGE, SCSI_IOCTL_ERASE, SCSI_IOCTL_JOB_SIZE}) {
        sent.clear();
        EXPECT_EQ(control(code, Bytes(4, 0), &none, &got), ERROR_NOT_SUPPORTED);
        EXPECT_TRUE(sent.empty()) << "no command is guessed";
        EXPECT_NE(backend->last_failure().find(scsi_control_name(code)), std::string::npos)
            << backend->last_failure();
    }
}

// A "PREPRESS" imagesetter takes the job size in its own command; its other vendor
// operations still have none.
TEST_F(ScsiBackendTest, PrepressRecordersTakeTheJobSize)
{
    auto t = std::make_unique<FakeTransport>(&sent);
    t->answer = [](sg_io_hdr_t& h) {
        if (h.cmdp[0] == 0x12)
            std::memcpy(static_cast<uint8_t*>(h.dxferp) + 8, "PREPRESS", 8);
    };
    backend = std::make_unique<ScsiPrinterBackend>(std::move(t));
    sent.clear();
    Bytes none;
    uint32_t got = 0;
    const uint32_t bytes = 0x01020304;
    Bytes count(4);
    std::memcpy(count.data(), &bytes, 4);
    ASSERT_EQ(control(SCSI_IOCTL_JOB_SIZE, count, &none, &got), ERROR_SUCCESS);
    ASSERT_EQ(sent.size(), 1u);
    // The four size bytes are passed on in the order the caller stored them, into bytes 2 to 5 of
    // the command. Building the expected value with memcpy keeps the test independent of the
    // machine's byte order.
    Bytes expected = {0x24, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(expected.data() + 2, &bytes, 4);
    EXPECT_EQ(sent[0].cdb, expected);
    // The size travels inside the command itself, so there is no data phase.
    EXPECT_EQ(sent[0].direction, SG_DXFER_NONE);
    EXPECT_EQ(control(SCSI_IOCTL_DISCHARGE, {}, &none, &got), ERROR_NOT_SUPPORTED);
}

// An imagesetter whose INQUIRY at the open met a unit attention is asked again when its
// family's command is wanted: the job size still goes.
TEST_F(ScsiBackendTest, AFamilyUnknownAtTheOpenIsAskedAgain)
{
    int inquiries = 0;
    open([&](sg_io_hdr_t& h) {
        // The fixture closes the backend after this function's locals are gone, and the closing
        // RELEASE calls this lambda again. It must return here, before it touches inquiries.
        if (h.cmdp[0] != 0x12)
            return;
        if (++inquiries == 1) {
            h.status = 0x02;
            h.masked_status = 0x01;
            h.driver_status = 0x08;
            const uint8_t sense[18] = {0x70, 0, 6, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0, 0, 0, 0, 0};
            std::memcpy(h.sbp, sense, std::min<size_t>(sizeof sense, h.mx_sb_len));
            h.sb_len_wr = static_cast<unsigned char>(std::min<size_t>(sizeof sense, h.mx_sb_len));
            return;
        }
        std::memcpy(static_cast<uint8_t*>(h.dxferp) + 8, "PREPRESS", 8);
    });
    ASSERT_EQ(inquiries, 1);
    Bytes none;
    uint32_t got = 0;
    ASSERT_EQ(control(SCSI_IOCTL_JOB_SIZE, Bytes(4, 0), &none, &got), ERROR_SUCCESS) << backend->last_failure();
    EXPECT_EQ(inquiries, 2);
    // The repeated INQUIRY comes first and the job size second.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].cdb[0], 0x24);
    // Known once, it is not asked again.
    EXPECT_EQ(control(SCSI_IOCTL_DISCHARGE, {}, &none, &got), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(inquiries, 2);
}

// A recorder that still does not answer its INQUIRY when its family's command is wanted is
// asked that once: its later vendor commands fail at once, without an INQUIRY each.
TEST_F(ScsiBackendTest, AFamilyStillUnknownIsAskedOnceNotBeforeEveryVendorCommand)
{
    open([](sg_io_hdr_t& h) {
        if (h.cmdp[0] == 0x12)
            answer_check(h, 6, 0x29);
    });
    Bytes none;
    uint32_t got = 0;
    for (uint32_t code : {SCSI_IOCTL_JOB_SIZE, SCSI_IOCTL_SEQUENCE_BEGIN, SCSI_IOCTL_JOB_SIZE, SCSI_IOCTL_DISCHARGE})
        EXPECT_EQ(control(code, Bytes(4, 0), &none, &got), ERROR_NOT_SUPPORTED);
    const auto inquiries = std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.cdb[0] == 0x12; });
    // The INQUIRY at the open was cleared from the log, so this one is the single retry that the
    // first of the four controls made.
    EXPECT_EQ(inquiries, 1);
    EXPECT_EQ(sent.size(), 1u);
}

// Vendor commands of several threads while the family unknown at the open is asked again:
// one INQUIRY, and every command then goes as the family's (the family is read and written
// under the backend's lock; the ThreadSanitizer build checks that).
TEST_F(ScsiBackendTest, ThreadsWaitForTheOneInquiryAskedAgain)
{
    // Atomic because the fake calls the answer outside its lock, from whichever thread sends the
    // command.
    std::atomic<int> inquiries{0};
    open([&](sg_io_hdr_t& h) {
        if (h.cmdp[0] != 0x12)
            return;
        // fetch_add returns the count before the increment, so 0 is the INQUIRY at the open. That
        // one fails and leaves the family unknown for the threads.
        if (inquiries.fetch_add(1) == 0) {
            answer_check(h, 6, 0x29);
            return;
        }
        std::memcpy(static_cast<uint8_t*>(h.dxferp) + 8, "PREPRESS", 8);
    });
    constexpr int kThreads = 4, kCommands = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCommands; ++i) {
                Bytes none;
                uint32_t got = 0;
                if (backend->control(SCSI_IOCTL_JOB_SIZE, Bytes(4, 0), none, &got) != ERROR_SUCCESS)
                    failed.fetch_add(1);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0) << backend->last_failure();
    // One at the open and one retry shared by all four threads.
    EXPECT_EQ(inquiries.load(), 2);
    // All threads are joined by now, so the log can be read without its lock. 4 threads with 50
    // commands each make 200 job sizes.
    const auto sizes = std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.cdb[0] == 0x24; });
    EXPECT_EQ(sizes, kThreads * kCommands);
}

TEST_F(ScsiBackendTest, RasterGoesAsPrintAndFailuresCarryTheirSense)
{
    int calls = 0;
    open([&](sg_io_hdr_t& h) {
        // The test on the command byte stands first, so calls counts PRINT commands alone. It also
        // keeps the closing RELEASE, sent after calls is gone, from touching it.
        if (h.cmdp[0] == 0x0A && ++calls == 2) {
            static const uint8_t sense[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x0C, 0x00};
            std::memcpy(h.sbp, sense, sizeof sense);
            h.sb_len_wr = sizeof sense;
            h.status = 0x02;
        }
    });
    const Bytes block(4096, 0x55);
    EXPECT_EQ(backend->write(block), ERROR_SUCCESS);
    EXPECT_EQ(sent.back().cdb, cdb_print(4096));
    EXPECT_EQ(sent.back().data, block);
    // Key 3 with ASC 0C and ASCQ 00 makes 0xE0030C00, and the failure text shows the same three as
    // 3/0C/00.
    EXPECT_EQ(backend->write(block), 0xE0030C00);
    EXPECT_NE(backend->last_failure().find("3/0C/00"), std::string::npos);
    // The first dropped write sends STOP PRINT, and the second finds it already sent.
    backend->write_dropped(4096);
    backend->write_dropped(4096);
    EXPECT_EQ(sent.back().cdb, cdb_stop_print());
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.cdb[0] == 0x1B; }), 1)
        << "one STOP PRINT for a run of dropped writes";
}

TEST_F(ScsiBackendTest, CapabilitiesComeFromTheTransport)
{
    open();
    Bytes out(sizeof(IoScsiCapabilities));
    uint32_t got = 0;
    ASSERT_EQ(control(IOCTL_SCSI_GET_CAPABILITIES, {}, &out, &got), ERROR_SUCCESS);
    IoScsiCapabilities caps{};
    std::memcpy(&caps, out.data(), sizeof caps);
    // The transport gave 0 here, so the backend fills in the length itself.
    EXPECT_EQ(caps.Length, sizeof caps);
    EXPECT_EQ(caps.MaximumPhysicalPages, 17u);
}

TEST(SgNode, AddressFoundThroughSysfs)
{
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/vq-sysfs-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::filesystem::path root = name;
    // The node's name is the name of the folder below scsi_generic. Passing the root as a
    // parameter lets the test use this made-up tree, whatever devices the machine has.
    std::filesystem::create_directories(root / "class/scsi_device/2:0:5:0/device/scsi_generic/sg3");
    std::string node;
    EXPECT_TRUE(sg_node_of_address("2:0:5:0", root.string(), &node));
    EXPECT_EQ(node, "/dev/sg3");
    EXPECT_FALSE(sg_node_of_address("2:0:6:0", root.string(), &node));
    // An address that is really a relative path finds no node.
    EXPECT_FALSE(sg_node_of_address("../../etc", root.string(), &node));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vq::platform
