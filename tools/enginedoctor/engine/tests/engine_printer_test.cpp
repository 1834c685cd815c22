/*
 * Runs CEnginePrinter against a simulated recorder and checks its identity, error log, system data
 * (dumped or saved) and inquiry pages. A test picks the simulated device, builds the printer over
 * a LineLog, calls it, and compares the kept lines with the expected text and the received READ
 * BUFFER commands with the expected bytes. Failures are queued on the recorder before the call
 * that should meet them. Where one test makes several calls on the same log, the log is cleared in
 * between, so line positions count from the start of one call.
 */
#include "tools/enginedoctor/engine/engine_printer.h"
#include "tools/enginedoctor/engine/tests/engine_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

namespace vq::enginedoctor {
namespace {

using Bytes = std::vector<uint8_t>;

class EnginePrinter : public test::EngineFixture {};

TEST_F(EnginePrinter, IdentityOfTheEngine)
{
    engine("sdp-a2500v");
    test::LineLog log;
    CEnginePrinter printer(log, DEVICE, settings_);
    ASSERT_TRUE(printer.IsOpen());
    EXPECT_EQ(printer.Type(), ENGINE_SDP_A2500V);
    // In standard INQUIRY data the vendor fills bytes 8 to 15 and the product bytes 16 to 31, both
    // padded with spaces, so the 24 characters cover the two fields together.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(printer.InquiryData()) + 8, 24), "RUZ     SDP-a2500V      ");
    // The low five bits of byte 0 are the device type; the mask drops the three qualifier bits
    // above them.
    EXPECT_EQ(printer.InquiryData()[0] & 0x1F, 2) << "a printer device";
    EXPECT_EQ(printer.ReadProductRevisionLevel(), 123);
    // Four ROM versions go to the log, but the value returned is that of ROM 2: 205, logged as
    // "0205".
    EXPECT_EQ(printer.ReadRomVersions(), 205);
    EXPECT_EQ(printer.ScsiId(), 4);
    const std::vector<std::string> expected = {"Product Revision Level: 0123", "ROM 1 Version: 0110",
                                               "ROM 2 Version: 0205", "ROM 3 Version: 0300",
                                               "ROM 4 Version: 0400"};
    EXPECT_EQ(log.lines, expected);
}

TEST_F(EnginePrinter, WithoutARecorder)
{
    set_device("DorvaneScsiPrinter7", "Backend", "none");
    test::LineLog log;
    CEnginePrinter printer(log, "DorvaneScsiPrinter7", settings_);
    EXPECT_FALSE(printer.IsOpen());
    EXPECT_EQ(log.lines, std::vector<std::string>{"No SCSI printers found on system"});
    log.lines.clear();
    printer.DumpErrorLog();
    // Dumping with no recorder open must end at the failed reservation, before the blank line and
    // the title are logged.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Failed issuing Reserve Unit; Error: 0x12"});
}

// Entries of 32 bytes, or 64 with an extension; the dump ends at the first entry not in use.
TEST_F(EnginePrinter, ErrorLogEntriesUntilTheFirstNotInUse)
{
    // The first model has 32-byte entries, of which at most 31 characters are shown, so the long
    // text is cut after "of the l". "N" and "n" both mark an entry in use; the "X" ends the dump,
    // and the "N0010" after it must not appear. For the second model, 14 characters and 18 NULs
    // fill the first 32 bytes, which puts the extension text at byte 32.
    const struct {
        const char* model;
        std::vector<std::string> entries;
        std::vector<std::string> lines;
    } cases[] = {
        {"sdp-eco1630",
         {"N0007 E501 first entry of the log and more than thirty-one", "n0008 E717 lower case", "X0009 not in use",
          "N0010 after the end"},
         {"N0007 E501 first entry of the l", "n0008 E717 lower case"}},
        {"sdp-a2500v",
         {std::string("N0001 E510 HD1") + std::string(18, '\0') + "extension one",
          std::string("N0002 E511 HD2") + std::string(18, '\0') + "extension two"},
         {"N0001 E510 HD1", "  Extended: extension one", "N0002 E511 HD2", "  Extended: extension two"}},
    };
    for (const auto& c : cases) {
        engine(c.model);
        test::LineLog log;
        CEnginePrinter printer(log, DEVICE, settings_);
        recorder()->set_engine_log(c.entries);
        std::vector<std::pair<int, int>> steps;
        printer.DumpErrorLog([&](int pos, int range) { steps.emplace_back(pos, range); });
        EXPECT_EQ(log.after("=========== Error LOG Information Dump ==========="), c.lines) << c.model;
        // The two extra lines are the blank one and the title, which come before the entries.
        EXPECT_EQ(log.lines.size(), c.lines.size() + 2) << log.text();
        EXPECT_EQ(log.lines[0], " ");
        // The progress range is the number of 640-byte blocks in a full log: 100 entries of 32
        // bytes make 3200 bytes or 5 blocks, and 100 of 64 bytes make 10.
        const int range = std::strcmp(c.model, "sdp-a2500v") == 0 ? 10 : 5;
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.front(), std::make_pair(0, range));
        // Progress must finish at the full range even though the dump stopped inside the first
        // block.
        EXPECT_EQ(steps.back(), std::make_pair(range, range));
        const auto reads = received(0x3C);
        ASSERT_EQ(reads.size(), 1u) << "the first block held the end";
        // READ BUFFER in data mode (2) from buffer 0x20, with a three-byte offset of 0 and a
        // three-byte length of 0x000280, which is 640.
        EXPECT_EQ(reads[0], (Bytes{0x3C, 0x02, 0x20, 0, 0, 0, 0, 0x02, 0x80, 0}));
        // The next round uses the same device name with another model and counts its own reads, so
        // this round's recorder is dropped first.
        devsim::forget_scsi_recorders();
    }
}

// Every entry in use: the dump reads the whole log, 640 bytes at a time, and stops at its end.
TEST_F(EnginePrinter, FullErrorLogStopsAtItsSize)
{
    for (const char* model : {"sdp-eco1630", "pf-r3051vi"}) {
        engine(model);
        test::LineLog log;
        CEnginePrinter printer(log, DEVICE, settings_);
        std::vector<std::string> entries;
        for (int i = 0; i < 100; ++i)
            entries.push_back("N" + std::to_string(1000 + i));
        recorder()->set_engine_log(entries);
        printer.DumpErrorLog();
        const bool wide = std::strcmp(model, "pf-r3051vi") == 0;
        const auto dumped = log.after("=========== Error LOG Information Dump ===========");
        // A wide entry gives two lines, its text and its extension, so 100 entries make 200 lines.
        // The extension line is logged even when the extension is empty.
        ASSERT_EQ(dumped.size(), wide ? 200u : 100u) << model;
        EXPECT_EQ(dumped.front(), "N1000");
        EXPECT_EQ(dumped.back(), wide ? "  Extended: " : "N1099");
        const auto reads = received(0x3C);
        ASSERT_EQ(reads.size(), wide ? 10u : 5u) << model;
        for (size_t b = 0; b < reads.size(); ++b) {
            // The offset is stored high byte first in CDB bytes 3 to 5. Block 9 of the wide log
            // starts at 5760, or 0x1680, sent as 00 16 80.
            const uint32_t offset = (reads[b][3] << 16) | (reads[b][4] << 8) | reads[b][5];
            EXPECT_EQ(offset, b * 640) << model;
        }
        devsim::forget_scsi_recorders();
    }
}

TEST_F(EnginePrinter, ErrorLogReadFailures)
{
    engine("sdp-eco1630");
    {
        // The first block gets three tries.
        test::LineLog log;
        CEnginePrinter printer(log, DEVICE, settings_);
        // Two failures leave the third try to succeed, so the log is dumped as usual, here with
        // three lines after the title.
        recorder()->fail_engine_command(0x3C, 2, 0x0B4700);
        printer.DumpErrorLog();
        EXPECT_EQ(log.after("=========== Error LOG Information Dump ===========").size(), 3u) << log.text();
        recorder()->fail_engine_command(0x3C, 3, 0x0B4700);
        log.lines.clear();
        printer.DumpErrorLog();
        // With all three tries used up, the failure is the whole output; the title is not logged
        // before the first block has been read.
        EXPECT_EQ(log.lines, std::vector<std::string>{"Reading of buffer offset 0 failed with status: 0xB4700"});
    }
    {
        // A later block gets one.
        std::vector<std::string> entries(20, "N full");
        test::LineLog log;
        CEnginePrinter printer(log, DEVICE, settings_);
        recorder()->set_engine_log(entries);
        // Twenty 32-byte entries fill the first 640-byte block exactly and all are in use, so a
        // second read must follow. The last argument lets one command through before the failure.
        // The entries already read stay in the log, giving 20 lines and the failure, whose "buffer
        // offset 1" counts blocks, not bytes.
        recorder()->fail_engine_command(0x3C, 1, 0x052400, 1);
        printer.DumpErrorLog();
        EXPECT_EQ(log.after("=========== Error LOG Information Dump ===========").size(), 21u);
        EXPECT_EQ(log.lines.back(), "Reading of buffer offset 1 failed with status: 0x52400");
    }
}

TEST_F(EnginePrinter, SystemDataDump)
{
    engine("sdp-eco1630");
    test::LineLog log;
    CEnginePrinter printer(log, DEVICE, settings_);
    printer.ReadSystemData(true, nullptr);
    ASSERT_GE(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "(BR: 4) Buffer ID 2h Descriptor: Offset Border: 0x00, Buffer Capacity: 8192, 0x2000");
    EXPECT_EQ(log.lines[1], "(BR: 4) Buffer ID 20h Descriptor: Offset Border: 0x00, Buffer Capacity: 3200, 0xc80");
    EXPECT_EQ(log.lines[2], " ======== Engine System Data dump (bytes read: 8192) ========");
    // 8192 bytes at 16 a row make 512 rows. They follow the two descriptor lines, the title and
    // the two header lines.
    EXPECT_EQ(log.lines.size(), 3u + 2u + 512u) << "two header lines and 512 rows";
    const Bytes data = recorder()->engine_buffer(2);
    char row[128];
    // The last row starts at 0x1FF0, which is 8192 less 16. A row has a wider gap after its eighth
    // byte and a space after its last.
    std::snprintf(row, sizeof row, "%04X: %02x %02x %02x %02x %02x %02x %02x %02x   %02x %02x %02x %02x %02x %02x %02x %02x ",
                  0x1FF0, data[0x1FF0], data[0x1FF1], data[0x1FF2], data[0x1FF3], data[0x1FF4], data[0x1FF5],
                  data[0x1FF6], data[0x1FF7], data[0x1FF8], data[0x1FF9], data[0x1FFA], data[0x1FFB], data[0x1FFC],
                  data[0x1FFD], data[0x1FFE], data[0x1FFF]);
    EXPECT_EQ(log.lines.back(), row);
    // The data read takes buffer 2 whole: offset 0, length 0x002000.
    EXPECT_EQ(received(0x3C).back(), (Bytes{0x3C, 0x02, 0x02, 0, 0, 0, 0, 0x20, 0x00, 0}));

    // Skipping two commands lets both descriptor reads pass and fails the data read. One failure
    // is enough to end the call, so this read is not retried.
    recorder()->fail_engine_command(0x3C, 1, 0x052400, 2);
    log.lines.clear();
    printer.ReadSystemData(true, nullptr);
    EXPECT_EQ(log.lines.back(), "Reading of engine system data failed with status: 0x52400");
    // Without a skip the failure meets the first descriptor read, and its line is the first one
    // logged.
    recorder()->fail_engine_command(0x3C, 1, 0x052400);
    log.lines.clear();
    printer.ReadSystemData(true, nullptr);
    EXPECT_EQ(log.lines[0], "Failed reading Buffer ID 2 Descriptor. Status: 0x00052400");
}

TEST_F(EnginePrinter, SavedSystemDataFile)
{
    // The number in the key is the engine type, so this code belongs to the model chosen here. It
    // must turn up in the file's header below.
    engine("sdp-a2500v", "Protect Code 2=Zq9 1\r\n");
    test::LineLog log;
    CEnginePrinter printer(log, DEVICE, settings_);
    const std::string path = (dir_ / "system.dat").string();
    printer.ReadSystemData(false, &path);
    EXPECT_TRUE(log.has("User selected filename: " + path)) << log.text();
    EXPECT_EQ(log.lines.back(), "Engine system data written to " + path);
    EXPECT_FALSE(log.has(" ======== Engine System Data dump (bytes read: 16384) ========")) << "saved, not dumped";
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes data = recorder()->engine_buffer(2);
    ASSERT_EQ(data.size(), 16384u);
    // The file is a 512-byte header followed by the buffer unchanged, 16896 bytes for this model.
    ASSERT_EQ(file.size(), 512u + 16384u);
    EXPECT_EQ(Bytes(file.begin() + 512, file.end()), data);
    ENGINE_FILE_HEADER h;
    std::string why;
    ASSERT_TRUE(check_engine_file(file, &h, &why)) << why;
    // The data length leads the header, high byte first: 0x004000 is 16384. Comparing raw bytes as
    // well as parsed fields catches a mistake that writer and parser might share.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 3), (Bytes{0x00, 0x40, 0x00}));
    EXPECT_EQ(std::string(h.version.begin(), h.version.end()), "2.9     ");
    // The C library's ctime text with its line end, a NUL, spaces to 32 bytes.
    const std::string explanation(h.explanation.begin(), h.explanation.end());
    EXPECT_TRUE(std::regex_match(explanation.substr(0, 25), std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n)")))
        << explanation;
    EXPECT_EQ(explanation.substr(25), std::string(1, '\0') + "      ");
    EXPECT_EQ(h.buffer_id, 2);
    EXPECT_EQ(h.buffer_offset, 0u);
    EXPECT_EQ(Bytes(file.begin() + 44, file.begin() + 52), (Bytes{0, 2, 0, 0, 0, 0x00, 0x10, 0x00}));
    EXPECT_EQ(std::string(h.vendor.begin(), h.vendor.end()), "RUZ     ");
    EXPECT_EQ(std::string(h.product.begin(), h.product.end()), "SDP-a2500V      ");
    EXPECT_EQ(std::string(h.protect_code.begin(), h.protect_code.end()), "Zq9 1");

    log.lines.clear();
    // A null path stands for a file choice that was cancelled; nothing is saved and the log says
    // so.
    printer.ReadSystemData(false, nullptr);
    EXPECT_EQ(log.lines.back(), "Storage of Engine System Data cancelled at user's request");
}

TEST_F(EnginePrinter, SaveStopsWithoutAProtectCodeOrWhereTheFileCannotBeWritten)
{
    // Only type 2 has a code here while this model is type 0, so the lookup must fail. The save
    // has to stop there, before it creates the file or sends a READ BUFFER.
    engine("sdp-eco1630", "Protect Code 2=OTHER\r\n");
    test::LineLog log;
    CEnginePrinter printer(log, DEVICE, settings_);
    const std::string path = (dir_ / "system.dat").string();
    printer.ReadSystemData(false, &path);
    EXPECT_EQ(log.lines, std::vector<std::string>{"No protect code \"Protect Code 0\" (section \"General\" of "
                                                  "dorvane33.ini) for engine type 0; engine system data not saved"});
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(received(0x3C).empty()) << "nothing asked of the engine";

    // The same printer now gets past the code check, so the settings file is looked up at each
    // save and not kept from construction.
    engine("sdp-eco1630", "Protect Code 0=AB123\r\n");
    const std::string nowhere = (dir_ / "no-such-folder" / "system.dat").string();
    log.lines.clear();
    printer.ReadSystemData(false, &nowhere);
    EXPECT_EQ(log.lines[log.lines.size() - 1], "Failed with error(2) to open: " + nowhere);
    // A full disk: the file does not claim to be written.
    log.lines.clear();
    // This Linux device opens normally but fails writes with ENOSPC (28), so the error shows up
    // after the open and must still be reported.
    const std::string full = "/dev/full";
    printer.ReadSystemData(false, &full);
    EXPECT_EQ(log.lines.back(), "Failed with error(28) writing /dev/full") << log.text();
    EXPECT_TRUE(std::filesystem::exists(full));
}

TEST_F(EnginePrinter, InquiryDumps)
{
    engine("sdp-eco1630");
    test::LineLog log;
    CEnginePrinter printer(log, DEVICE, settings_);
    printer.DumpInquiry(0);
    ASSERT_EQ(log.lines.size(), 2u + 2u + 6u) << "96 bytes: six rows";
    EXPECT_EQ(log.lines[1], "Dumping Inquiry Page 0");
    EXPECT_EQ(log.lines[5], "0010: 53 44 50 2d 45 63 6f 31   36 33 30 20 20 20 20 20 ") << "SDP-Eco1630";
    const struct {
        int page, length;
        // Only full rows of 16 bytes are expected: 128 bytes give 8, and 36 give 2.
        size_t rows;
    } pages[] = {{0xC0, 128, 8}, {0xC7, 128, 8}, {0xC1, 36, 2}};
    for (const auto& p : pages) {
        log.lines.clear();
        printer.DumpInquiry(p.page);
        char title[64];
        std::snprintf(title, sizeof title, "Dumping Inquiry Page 0x%02x, length %d", p.page, p.length);
        ASSERT_EQ(log.lines.size(), 2u + 2u + p.rows) << log.text();
        EXPECT_EQ(log.lines[1], title);
    }
    // The log still holds the last page of the loop, 0xC1, so the order of that table matters.
    // Byte 3 gives 0x20 bytes after the 4-byte page header, hence the length of 36.
    EXPECT_EQ(log.lines[4], "0000: 00 c1 00 20 00 00 00 00   00 00 00 00 00 00 00 00 ");
    log.lines.clear();
    // The engine rejects this page, and the status line must come alone, without a title.
    printer.DumpInquiry(0xC3);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Failed getting inquiry page 0xc3; status 0x00052400"});
}

}  // namespace
}  // namespace vq::enginedoctor
