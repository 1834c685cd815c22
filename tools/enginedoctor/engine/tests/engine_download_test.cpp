/*
 * Runs firmware and system data downloads against a simulated engine and checks both sides: the
 * lines logged and the SCSI commands the recorder received. The fixture's engine() sets up the
 * device and its settings text, engine_file() writes an image under a header that can be made
 * wrong on purpose, and Run() then takes that path. Refused files must leave the recorder without
 * buffer commands, while injected failures must end in the matching log line. The last test leaves
 * the download class out and sends raw WRITE BUFFER and READ BUFFER commands, so that the
 * simulation the other tests rest on is itself checked.
 */
#include "tools/enginedoctor/engine/engine_download.h"
#include "tools/enginedoctor/engine/engine_printer.h"
#include "tools/enginedoctor/engine/tests/engine_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace vq::enginedoctor {
namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the two helpers that make a download's input. The image bytes follow a fixed formula, so a
// test can build the expected image again instead of reading the file back.
class EngineDownload : public test::EngineFixture {
protected:
    // An engine file for buffer `id`: its header says `length` and `image_xor` of the image.
    std::string engine_file(const std::string& name, const Bytes& image, uint8_t id, int length_change = 0,
                            uint8_t xor_change = 0, uint32_t offset = 0)
    {
        ENGINE_FILE_HEADER h;
        // The sum is done in int so that a change of -1 works: 5000 bytes with -1 gives a header
        // that says 4999.
        h.image_length = uint32_t(int(image.size()) + length_change);
        // A change of 0 leaves the true XOR; any other value makes the header disagree with the
        // image.
        h.image_xor = xor_bytes(image) ^ xor_change;
        set_header_text(h.version, "V1.02");
        set_header_text(h.explanation, "firmware for the test");
        h.buffer_id = id;
        h.buffer_offset = offset;
        set_header_text(h.vendor, "RUZ");
        set_header_text(h.product, "SDP-Eco1630");
        // Differs from the codes the tests put in the settings, so a start command that carried
        // the header's code instead of the configured one would show.
        set_header_text(h.protect_code, "HDR01");
        const auto head = write_engine_header(h);
        const auto path = (dir_ / name).string();
        // The stream closes when the function returns, so the caller gets the path of a completely
        // written file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), head.size());
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        return path;
    }
    static Bytes image_of(size_t n)
    {
        Bytes image(n);
        for (size_t i = 0; i < n; ++i)
            image[i] = uint8_t(i * 31 + (i >> 9));
        return image;
    }
};

TEST_F(EngineDownload, FirmwareInPiecesWithTheirXor)
{
    engine("sdp-eco1630", "Protect Code 0=AB123\r\n");
    test::LineLog log;
    CEnginePrinter printer(log, DEVICE, settings_);  // the engine as the program finds it
    const Bytes image = image_of(10000);
    const std::string path = engine_file("firmware.bin", image, 0x08);
    std::vector<std::pair<int, int>> steps;
    CEngineFirmwareDownload download(log, printer.Type(), settings_);
    // Drops what opening the printer logged, because the whole log is compared below and must hold
    // the download's lines only.
    log.lines.clear();
    ASSERT_TRUE(download.Run(EngineDownloadKind::Firmware, &path, [&](int p, int r) { steps.emplace_back(p, r); }))
        << log.text();
    const std::vector<std::string> expected = {
        " ",
        "==== Begin firmware download ====",
        "Prepare to download: " + path,
        "Image Length:  10000",
        "Image Version: V1.02   ",
        "Explanation:   firmware for the test           ",
        "Vendor ID:     RUZ     ",
        "ProductID:     SDP-Eco1630     ",
        "ProtectCode:   HDR01",
        "TestUnitReady returns 0x00000000",
        "==== Download complete ====",
        " ",
    };
    EXPECT_EQ(log.lines, expected);
    const auto got = recorder()->last_download();
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.buffer_id, 0x08);
    EXPECT_EQ(got.image, image);
    EXPECT_EQ(recorder()->engine_buffer(0x08), image);
    // Start, three pieces (4096, 4096, 1808 bytes and their XOR byte), complete.
    const std::vector<Bytes> cdbs = {
        {0x3B, 0x01, 0x08, 0, 0, 0, 0, 0, 32, 0},
        {0x3B, 0x05, 0x08, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0},
        {0x3B, 0x05, 0x08, 0x00, 0x10, 0x00, 0x00, 0x10, 0x01, 0},
        {0x3B, 0x05, 0x08, 0x00, 0x20, 0x00, 0x00, 0x07, 0x11, 0},
        {0x3B, 0x01, 0x08, 0, 0, 0, 0, 0, 32, 0},
    };
    EXPECT_EQ(received(0x3B), cdbs);
    // The engine type's protect code goes to the engine, the header's vendor and product.
    Bytes start = {0, 0, 0};
    for (const char* t : {"RUZ     ", "SDP-Eco1630     ", "AB123"})
        start.insert(start.end(), t, t + std::strlen(t));
    EXPECT_EQ(got.start_parameters, start);
    ASSERT_FALSE(steps.empty());
    // The first total comes from the file's size, header included: 10000 + 512 = 10512, and 10512
    // / 4096 + 1 = 3.
    EXPECT_EQ(steps.front(), std::make_pair(0, 10512 / 4096 + 1));
    EXPECT_EQ(steps.back(), std::make_pair(3, 3));
}

// Saved system data goes back to the buffer it came from, the same length.
TEST_F(EngineDownload, SavedSystemDataDownloadsAgain)
{
    engine("sdp-a2500v", "Protect Code 2=X2500\r\n");
    test::LineLog log;
    CEnginePrinter printer(log, DEVICE, settings_);
    const std::string path = (dir_ / "saved.sys").string();
    printer.ReadSystemData(false, &path);
    ASSERT_EQ(log.lines.back(), "Engine system data written to " + path);
    // Copied before the download, since a completed download replaces buffer 2 and the comparison
    // would then only match the new content with itself.
    const Bytes saved = recorder()->engine_buffer(2);

    CEngineFirmwareDownload download(log, printer.Type(), settings_);
    log.lines.clear();
    ASSERT_TRUE(download.Run(EngineDownloadKind::SystemData, &path)) << log.text();
    EXPECT_EQ(log.lines[1], "==== Begin engine system data download ====");
    EXPECT_TRUE(log.has("Image Length:  16384"));
    EXPECT_TRUE(log.has("Image Version: 2.9     "));
    const auto got = recorder()->last_download();
    EXPECT_EQ(got.buffer_id, 2);
    EXPECT_EQ(got.image.size(), 16384u);
    EXPECT_EQ(got.image, saved);
    // 16384 / 4096 leaves no remainder, so this also shows that no empty fifth piece follows an
    // image of whole pieces.
    EXPECT_EQ(got.pieces, 4u);
}

// A file that does not match its header is refused before the engine is asked anything.
TEST_F(EngineDownload, BadFilesAreRefusedAndNothingIsSent)
{
    engine("sdp-eco1630", "Protect Code 0=AB123\r\n");
    const Bytes image = image_of(5000);
    const struct {
        const char* name;
        int length_change;
        uint8_t xor_change;
        // Null when the message ends in computed XOR values; then only its fixed beginning is
        // compared.
        const char* why;
    } cases[] = {
        {"one byte longer than its header", -1, 0, "Image lengths don't match; File(5000) Header(4999)"},
        {"one byte shorter than its header", 1, 0, "Image lengths don't match; File(5000) Header(5001)"},
        {"XOR", 0, 0x40, nullptr},
    };
    for (const auto& c : cases) {
        test::LineLog log;
        const std::string path = engine_file("bad.bin", image, 0x08, c.length_change, c.xor_change);
        CEngineFirmwareDownload download(log, ENGINE_SDP_ECO1630, settings_);
        EXPECT_FALSE(download.Run(EngineDownloadKind::Firmware, &path)) << c.name;
        // The closing banner is logged after a refusal too, so the reason is the line just before
        // it. The check against begin() keeps done - 1 inside the log.
        const auto done = std::find(log.lines.begin(), log.lines.end(), "==== Download complete ====");
        ASSERT_NE(done, log.lines.begin()) << c.name;
        if (c.why)
            EXPECT_EQ(*(done - 1), c.why) << c.name;
        else
            EXPECT_EQ((done - 1)->substr(0, 29), "Image checksum doesn't match;") << c.name;
        EXPECT_TRUE(recorder()->buffer_commands().empty()) << c.name;
    }
    test::LineLog log;
    const std::string short_file = (dir_ / "short.bin").string();
    // The temporary stream closes at the end of this statement, so the file is complete when Run
    // opens it. Its 80 bytes are one fewer than the 81 a header read needs.
    std::ofstream(short_file) << std::string(80, 'x');
    CEngineFirmwareDownload download(log, ENGINE_SDP_ECO1630, settings_);
    EXPECT_FALSE(download.Run(EngineDownloadKind::Firmware, &short_file));
    EXPECT_TRUE(log.has("Mismatch reading image header!\n"));
    const std::string missing = (dir_ / "missing.bin").string();
    EXPECT_FALSE(download.Run(EngineDownloadKind::Firmware, &missing));
    // 2 is ENOENT, the system's error for a file that does not exist.
    EXPECT_TRUE(log.has("Failed with error(2) to open: " + missing));
    EXPECT_TRUE(recorder()->buffer_commands().empty());
}

// Covers the two ways a run ends before any buffer command: no protect code for the engine type,
// and a null path. With both at once the missing code is reported, so it has to be checked before
// the path.
TEST_F(EngineDownload, StopsWithoutAProtectCodeOrAChosenFile)
{
    engine("sdp-a2400");
    const std::string path = engine_file("fw.bin", image_of(100), 0x08);
    test::LineLog log;
    CEngineFirmwareDownload download(log, ENGINE_SDP_A2400, settings_);
    EXPECT_FALSE(download.Run(EngineDownloadKind::Firmware, &path));
    EXPECT_TRUE(log.has("No protect code \"Protect Code 1\" (section \"General\" of dorvane33.ini) for engine type 1; "
                        "download stopped"))
        << log.text();
    EXPECT_FALSE(download.HasProtectCode());
    // Without a file chosen too, the missing code is what stops the download.
    log.lines.clear();
    EXPECT_FALSE(download.Run(EngineDownloadKind::SystemData, nullptr));
    EXPECT_TRUE(log.has("No protect code \"Protect Code 1\" (section \"General\" of dorvane33.ini) for engine type 1; "
                        "download stopped"))
        << log.text();

    // The digit in the key is the engine type, here 1 for the SDP-a2400.
    engine("sdp-a2400", "Protect Code 1=AB123\r\n");
    CEngineFirmwareDownload ready(log, ENGINE_SDP_A2400, settings_);
    EXPECT_TRUE(ready.HasProtectCode());
    log.lines.clear();
    // With the code present, a null path counts as a cancelled choice: Run returns false, but
    // between the two banners no error is logged.
    EXPECT_FALSE(ready.Run(EngineDownloadKind::SystemData, nullptr));
    const std::vector<std::string> cancelled = {" ", "==== Begin engine system data download ====",
                                                "==== Download complete ====", " "};
    EXPECT_EQ(log.lines, cancelled);
    EXPECT_TRUE(recorder()->buffer_commands().empty());
}

// Makes one download fail at each stage in turn. The 9000-byte image goes out as 4096, 4096 and
// 808 bytes, so a full run sends five WRITE BUFFERs: start, three pieces, complete. Letting 0
// through therefore fails the start, 2 the piece at offset 4096, and 4 the complete.
TEST_F(EngineDownload, EngineFailures)
{
    const Bytes image = image_of(9000);
    const struct {
        const char* name;
        const char* faults;
        uint32_t fail_after;  // WRITE BUFFERs through before the failing one; -1: none fails
        std::vector<std::string> last;
    } cases[] = {
        {"never ready", "ready-sense=2/0x04/0x01 count=3", ~0u,
         {"TestUnitReady returned: 0x00020401", "TestUnitReady returned: 0x00020401",
          "TestUnitReady returned: 0x00020401"}},
        {"ready on the third try", "ready-sense=6/0x29/0 count=2", ~0u, {"TestUnitReady returns 0x00000000"}},
        {"start refused", "", 0, {"Failed issuing Start Download, Error Code(0x52600)"}},
        {"second piece refused", "", 2, {"Failed writing buffer at offset 4096, code(0x52600)"}},
        {"complete refused", "", 4, {"Failed issuing Complete Download, Error Code(0x52600)"}},
        // An engine offline answers its test unit ready and refuses the download.
        {"offline", "offline", ~0u, {"Failed issuing Start Download, Error Code(0x20403)"}},
    };
    for (const auto& c : cases) {
        engine("sdp-eco1630", "Protect Code 0=AB123\r\n");
        set_device(DEVICE, "Faults", c.faults);
        const std::string path = engine_file("fw.bin", image, 0x08);
        test::LineLog log;
        { CEnginePrinter open(log, DEVICE, settings_); }
        if (c.fail_after != ~0u)
            recorder()->fail_engine_command(0x3B, 1, 0x052600, c.fail_after);
        CEngineFirmwareDownload download(log, ENGINE_SDP_ECO1630, settings_);
        const bool ok = download.Run(EngineDownloadKind::Firmware, &path);
        EXPECT_EQ(ok, std::string(c.name) == "ready on the third try") << c.name;
        // Skips the closing banner and the blank line at the end, then takes as many lines as the
        // row expects; for three lines that is end - 5 up to end - 2.
        const std::vector<std::string> tail(log.lines.end() - 2 - std::ptrdiff_t(c.last.size()), log.lines.end() - 2);
        EXPECT_EQ(tail, c.last) << c.name << "\n" << log.text();
        EXPECT_EQ(recorder()->last_download().complete, ok) << c.name;
        // The next row must start with a new recorder, or a planned failure or an earlier download
        // could be carried into it. It comes last because the checks above still read the
        // recorder.
        devsim::forget_scsi_recorders();
    }
}

TEST_F(EngineDownload, BufferOffsetWarnedAndZeroUsed)
{
    engine("pf-r3051vi");  // type 3 has no protect code: blanks go
    // At 700 bytes the image fits in one piece, so each WRITE BUFFER has offset 0. A second piece
    // would rightly carry 4096 and break the loop below.
    const Bytes image = image_of(700);
    const std::string path = engine_file("fw.bin", image, 0x05, 0, 0, 0x1000);
    test::LineLog log;
    CEngineFirmwareDownload download(log, ENGINE_PF_R3051VI, settings_);
    ASSERT_TRUE(download.Run(EngineDownloadKind::Firmware, &path)) << log.text();
    EXPECT_TRUE(log.has("Warning: buffer offset not 0, it is 4096"));
    const auto got = recorder()->last_download();
    EXPECT_EQ(got.image, image);
    // The protect code starts at 3 + 8 + 16 = 27 and fills the last five bytes.
    EXPECT_EQ(Bytes(got.start_parameters.begin() + 27, got.start_parameters.end()), Bytes(5, ' '));
    // Bytes 3 to 5 of the CDB are the buffer offset; the header's 0x1000 must not reach them.
    for (const auto& cdb : received(0x3B))
        EXPECT_EQ(Bytes(cdb.begin() + 3, cdb.begin() + 6), Bytes(3, 0));
}

// The simulated engine takes only what a real one would: pieces in order, after a start,
// each with the XOR of its bytes.
TEST_F(EngineDownload, SimulatedEngineRefusesPiecesOutOfTurn)
{
    engine("sdp-eco1630");
    devif::RecorderPort port = devif::RecorderPort::open(DEVICE);
    ASSERT_TRUE(port.is_open());
    const Bytes piece = {1, 2, 3, 0};  // 1 ^ 2 ^ 3 = 0
    // The length in the CDB is taken from the data, so a test changes both by passing a shorter or
    // longer vector.
    auto write = [&](uint8_t mode, uint32_t offset, const Bytes& data) {
        return port.command_out(buffer_cdb(WRITE_BUFFER, mode, 0x08, offset, uint32_t(data.size())), data);
    };
    std::array<char, 8> vendor{};
    std::array<char, 16> product{};
    std::array<char, 5> code{};
    const auto start = download_parameters(DOWNLOAD_START, vendor, product, code);
    const auto complete = download_parameters(DOWNLOAD_COMPLETE, vendor, product, code);
    EXPECT_EQ(write(BUFFER_MODE_DOWNLOAD, 0, piece), 0x052C00u) << "no start: command sequence error";
    EXPECT_EQ(write(BUFFER_MODE_VENDOR, 0, Bytes(complete.begin(), complete.end())), 0x052600u) << "nothing started";
    ASSERT_EQ(write(BUFFER_MODE_VENDOR, 0, Bytes(start.begin(), start.end())), 0u);
    // The refusals from here to the gap leave the started download as it was: the piece at offset
    // 0 is still accepted afterwards without a new start.
    EXPECT_EQ(write(BUFFER_MODE_VENDOR, 0, Bytes(31, 0)), 0x051A00u) << "parameters of 32 bytes";
    EXPECT_EQ(write(BUFFER_MODE_DOWNLOAD, 0, {1, 2, 3, 1}), 0x052602u) << "a wrong XOR byte";
    EXPECT_EQ(write(BUFFER_MODE_DOWNLOAD, 3, piece), 0x052602u) << "a gap";
    ASSERT_EQ(write(BUFFER_MODE_DOWNLOAD, 0, piece), 0u);
    // The same piece is accepted at 3 now because three image bytes have arrived. The XOR byte is
    // checked but not counted, so the next offset is 3 and not 4.
    ASSERT_EQ(write(BUFFER_MODE_DOWNLOAD, 3, piece), 0u);
    EXPECT_TRUE(recorder()->engine_buffer(0x08).empty()) << "not taken before the complete";
    ASSERT_EQ(write(BUFFER_MODE_VENDOR, 0, Bytes(complete.begin(), complete.end())), 0u);
    EXPECT_EQ(recorder()->engine_buffer(0x08), (Bytes{1, 2, 3, 1, 2, 3}));

    // READ BUFFER: data from an offset, the descriptor, an unknown buffer.
    Bytes data(8, 0xEE);
    uint32_t count = 0;
    // Eight bytes are asked for, but from offset 2 the 6-byte buffer has only four left; the count
    // reports those four.
    ASSERT_EQ(port.command_in(buffer_cdb(READ_BUFFER, BUFFER_MODE_DATA, 0x08, 2, 8), data, &count), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{3, 1, 2, 3}));
    ASSERT_EQ(port.command_in(buffer_cdb(READ_BUFFER, BUFFER_MODE_DESCRIPTOR, 0x08, 0, 4), data, &count), 0u);
    // The descriptor is one byte of offset boundary and a three-byte capacity, here the 6 bytes
    // just downloaded.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{0, 0, 0, 6}));
    EXPECT_EQ(port.command_in(buffer_cdb(READ_BUFFER, BUFFER_MODE_DATA, 0x09, 0, 8), data, &count), 0x052400u);
    // Offset 7 lies past the end of the 6-byte buffer, so it is refused instead of answered with
    // no data.
    EXPECT_EQ(port.command_in(buffer_cdb(READ_BUFFER, BUFFER_MODE_DATA, 0x08, 7, 8), data, &count), 0x052400u);
}

}  // namespace
}  // namespace vq::enginedoctor
