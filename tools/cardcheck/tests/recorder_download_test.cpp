// Recorder firmware download on the simulated SCSI recorder: the store from the file's
// name, the status page's refusals, and every WRITE BUFFER command byte for byte.
#include "devaccess/sim/sim_scsi.h"
#include "tools/cardcheck/recorder_firmware_download.h"
#include "tools/cardcheck/tests/cardcheck_fixture.h"
#include "tools/cardcheck/tests/firmware_fixture.h"

#include <gmock/gmock.h>

namespace vq::cardcheck::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// Runs downloads against a simulated recorder and keeps both sides: the log gathers what the
// download reports through its hooks, the simulator what arrived at the device. Tests with several
// cases clear both before each case.
class RecorderDownload : public CardcheckFixture {
protected:
    // The unit must be configured before it is asked for. The pointer is to the simulated recorder
    // that the download reaches by the same name, so the test can read the writes from it
    // afterwards.
    std::shared_ptr<devsim::SimScsiRecorder> recorder()
    {
        sim_device("DorvaneScsiPrinter0");
        return devsim::scsi_recorder_for_unit("DorvaneScsiPrinter0");
    }
    void download(const std::filesystem::path& path)
    {
        const std::string p = path.string();
        CRecorderFirmwareDownload(log.hooks()).Download(&p);
    }
    // Status page 0x27 with bytes 10 and 11 as given.
    static void set_status(devsim::SimScsiRecorder& sim, uint8_t byte10, uint8_t byte11)
    {
        // Byte 1 gives the length of what follows the two header bytes: 25 - 2 = 23. It has to
        // change along with the size of the page.
        Bytes page(25, 0);
        page[0] = 0x27;
        page[1] = 23;
        page[10] = byte10;
        page[11] = byte11;
        sim.set_mode_page(page);
    }
    static Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
    HookLog log;
};

// Three letters at the very start decide: "boo" is enough, "ap.hex" is too short, and a leading
// blank or letter spoils the match. The extension plays no part, and -1 means no store.
TEST(FirmwareStore, ComesFromTheStartOfTheNameInAnyCase)
{
    const struct {
        const char* name;
        int store;
    } cases[] = {
        {"Boot_v2.S19", STORE_BOOT}, {"BOOTX", STORE_BOOT}, {"boo", STORE_BOOT},
        {"Dia.hex", STORE_DIAGNOSTIC}, {"diagnose", STORE_DIAGNOSTIC},
        {"App", STORE_APPLICATION}, {"application.srec", STORE_APPLICATION},
        {"ap.hex", -1}, {"firmware.hex", -1}, {"", -1}, {" app", -1}, {"xboot", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(firmware_store(c.name), c.store) << c.name;
}

// Block number and length take three bytes each, highest first: a length of 300 is 0x00012C and
// becomes 00 01 2C. The last block adds 0xC0 to the buffer id in byte 2, so 0x08 becomes 0xC8 and
// 0x04 becomes 0xC4.
TEST(WriteBufferCdb, FollowsTheT10LayoutWithItsBufferIds)
{
    const struct {
        int store;
        uint32_t block, length;
        bool last;
        Bytes cdb;
    } cases[] = {
        {STORE_APPLICATION, 0, 65536, false, {0x3B, 0x05, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {STORE_APPLICATION, 2, 300, true, {0x3B, 0x05, 0xC8, 0x00, 0x00, 0x02, 0x00, 0x01, 0x2C, 0x00}},
        {STORE_BOOT, 1, 0, true, {0x3B, 0x05, 0xC4, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {STORE_DIAGNOSTIC, 0x12345, 0xABCDE, false, {0x3B, 0x05, 0x01, 0x01, 0x23, 0x45, 0x0A, 0xBC, 0xDE, 0x00}},
    };
    for (const auto& c : cases) {
        const auto cdb = write_buffer_cdb(c.store, c.block, c.length, c.last);
        EXPECT_EQ(Bytes(cdb.begin(), cdb.end()), c.cdb) << c.store << " " << c.block;
    }
}

TEST_F(RecorderDownload, AFileOfExactly64KiBIsOneFullBlockThenAnEmptyLastOne)
{
    auto sim = recorder();
    // 862 records of 76 characters and one of 24: 65,536 bytes of S-records.
    std::string firmware;
    // A record of 32 bytes takes 2 + 2 + 4 + 64 + 2 characters and its line end, 76 in all; the
    // one of 6 bytes takes 24. 862 * 76 + 24 = 65536, and the ASSERT below guards that sum,
    // because one byte more or less would miss the case.
    for (int r = 0; r < 862; ++r)
        firmware += srec(1, static_cast<uint32_t>(r * 32), Bytes(32, static_cast<uint8_t>(r)));
    firmware += srec(1, 0xFFF0, Bytes(6, 0x55));
    ASSERT_EQ(firmware.size(), 65536u);
    const auto path = write_file(dir_ / "Boot_v2.S19", firmware);
    download(path);

    const auto writes = sim->buffer_writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].cdb, (Bytes{0x3B, 0x05, 0x04, 0, 0, 0, 0x01, 0x00, 0x00, 0}));
    EXPECT_EQ(writes[0].data, bytes(firmware));
    // The full block went out without the last-block bits, so an empty one numbered 1 has to carry
    // them (0xC4) and end the download.
    EXPECT_EQ(writes[1].cdb, (Bytes{0x3B, 0x05, 0xC4, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(writes[1].data.empty());
    EXPECT_EQ(log.lines,
              (Lines{" ", "==== Begin firmware download ====", "Prepare to download: " + path.string(),
                                  "Downloading Boot_Storage", "End of file reached",
                                  "Downloaded 65536 bytes from file " + path.string(),
                                  "==== Firmware download complete ====", " "}));
    EXPECT_EQ(log.progress, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(log.done, 1);
}

TEST_F(RecorderDownload, ALargerFileGoesInNumberedBlocksToItsStore)
{
    auto sim = recorder();
    const std::string firmware = srec_file(4000, 32);  // about 300 KB
    download(write_file(dir_ / "diag.srec", firmware));
    const auto writes = sim->buffer_writes();
    // The division counts the full blocks and the 1 stands for the last one, which holds the
    // remainder and may be empty. About 300 KB makes four full blocks and a shorter fifth.
    const size_t blocks = firmware.size() / RECORDER_BLOCK + 1;
    ASSERT_EQ(writes.size(), blocks);
    std::string got;
    for (size_t i = 0; i < blocks; ++i) {
        const bool last = i + 1 == blocks;
        // The expected command is built from the length that really arrived; the test of
        // write_buffer_cdb has already pinned its bytes. The sizes are checked on their own below.
        const auto cdb = write_buffer_cdb(STORE_DIAGNOSTIC, static_cast<uint32_t>(i),
                                          static_cast<uint32_t>(writes[i].data.size()), last);
        EXPECT_EQ(writes[i].cdb, Bytes(cdb.begin(), cdb.end())) << i;
        EXPECT_EQ(writes[i].data.size(), last ? firmware.size() % RECORDER_BLOCK : RECORDER_BLOCK);
        got.append(writes[i].data.begin(), writes[i].data.end());
    }
    // The blocks put together must be the file again, which shows that no part was lost, repeated
    // or sent out of order.
    EXPECT_EQ(got, firmware);
    EXPECT_THAT(log.lines, Contains("Downloading Diagnostic_Storage"));
}

TEST_F(RecorderDownload, FilesThatAreNotSoundSrecordsSendNothing)
{
    std::string broken = srec_file(10);
    broken.insert(broken.find("S9"), "S1050000\r\n");  // a record shorter than its count
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"app.hex", ":10010000214601360121470136007EFE09D2190140\r\n", "Buffer format not recognized"},
        {"app.srec", "", "Buffer format not recognized"},
        {"app.srec", broken, "Not a valid S-record file (line 12: length does not match its byte count); nothing was sent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The recorder and the log start afresh in each case, or writes and errors from the case
        // before would be counted again.
        devsim::forget_cards();
        log = {};
        auto sim = recorder();
        const auto path = write_file(dir_ / c.name, c.text);
        download(path);
        EXPECT_TRUE(sim->buffer_writes().empty());
        EXPECT_EQ(log.errors, (Lines{c.error}));
        EXPECT_THAT(log.lines, Contains("Downloaded 0 bytes from file " + path.string()));
        EXPECT_EQ(log.lines.back(), " ");
    }
}

TEST_F(RecorderDownload, TheStatusPageRefusesOrOnlyWarns)
{
    const struct {
        uint8_t byte10, byte11;
        std::vector<std::string> errors, notes;
        bool sent;
    } cases[] = {
        {0x01, 0x00, {"Cannot do download while recorder is exposing"}, {}, false},
        {0x05, 0x00, {"Cannot do download while recorder is exposing"}, {}, false},
        {0x04, 0x00, {"Cannot do download while recorder is downloading an image"}, {}, false},
        {0x08, 0x01, {}, {"Recorder is handling film.", "Code download failed"}, true},
        {0x08, 0x02, {"Setter has failed."}, {"Recorder is handling film."}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.byte10) * 256 + c.byte11);
        devsim::forget_cards();
        log = {};
        auto sim = recorder();
        set_status(*sim, c.byte10, c.byte11);
        download(write_file(dir_ / "App.srec", srec_file(2)));
        // The errors must be exactly these, while the notes may stand among other lines of the
        // log.
        EXPECT_THAT(log.errors, ElementsAreArray(c.errors));
        for (const std::string& note : c.notes)
            EXPECT_THAT(log.lines, Contains(note));
        // Two records fit into one block, so a download that goes ahead makes a single write.
        EXPECT_EQ(sim->buffer_writes().size(), c.sent ? 1u : 0u);
        EXPECT_EQ(log.lines.back(), " ");
    }
}

// A recorder offline or out of media refuses the first block: the download stops there with
// the recorder's answer, and nothing is stored.
TEST_F(RecorderDownload, ARecorderOfflineOrOutOfMediaRefusesTheFirstBlock)
{
    const struct {
        const char* faults;
        const char* error;
    } cases[] = {
        {"offline", "Failed writing buffer number 0, code(0x20403)"},
        {"media-out", "Failed writing buffer number 0, code(0x23a00)"},
        {"io-error command=0x3B", "Failed writing buffer number 0, code(0x30c00)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        devsim::forget_cards();
        log = {};
        // recorder() sets up the same unit again without Faults. The case relies on the value
        // written here staying in place.
        sim_device("DorvaneScsiPrinter0", {{"Faults", c.faults}});
        auto sim = recorder();
        const auto path = write_file(dir_ / "App.srec", srec_file(2));
        download(path);
        EXPECT_EQ(log.errors, (Lines{c.error}));
        EXPECT_TRUE(sim->buffer_writes().empty());
        EXPECT_THAT(log.lines, Contains("Downloaded 0 bytes from file " + path.string()));
    }
}

TEST_F(RecorderDownload, ANameWithoutAStoreOrNoRecorderStopsWithItsLines)
{
    // No recorder is configured here either, yet the errors are about the name alone: the store is
    // settled before the device is opened.
    download(write_file(dir_ / "firmware.srec", srec_file(2)));
    EXPECT_EQ(log.errors, (Lines{"Failed to determine firmware type:",
                                              "  Filename must start with: \"App\", \"Dia\" or \"Boo\""}));

    log = {};
    download(write_file(dir_ / "app.srec", srec_file(2)));  // no recorder configured
    ASSERT_EQ(log.errors.size(), 1u);
    // The code after this text depends on how the open failed, so the start of the message is all
    // that is compared.
    EXPECT_THAT(log.errors[0], ::testing::StartsWith("Failed to open DorvaneScsiPrinter0; Error code("));

    log = {};
    // Without a path the download writes its opening and closing lines and does nothing between
    // them, not even report an error.
    CRecorderFirmwareDownload(log.hooks()).Download(nullptr);
    EXPECT_EQ(log.lines, (Lines{" ", "==== Begin firmware download ====",
                                             "==== Firmware download complete ====", " "}));
}

}  // namespace
}  // namespace vq::cardcheck::test
