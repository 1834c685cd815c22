// The firmware download: the BIX reader's checks in both message sets, the transfers it
// makes, and whole downloads onto the simulated controller with their refusals and
// interruptions.
#include "cardport_test_support.h"
#include "devaccess/cardport/usb_download.h"
#include "devaccess/cardport/usb_transport.h"
#include "devaccess/usbloader/usb_loader.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vq::cardport::test {
namespace {

namespace p = vq::platform;

// A BIX file: the C2 header, the segments, the end record.
struct Segment {
    // Written high byte first, after the length.
    uint16_t address;
    std::vector<uint8_t> data;
};

// Builds a file from an 8-byte header and, for a segment, a 16-bit length and address ahead of the
// data, both high byte first: 100 bytes at 0x0100 start with 00 64 01 00. The end record has the
// same layout with the top bit of the length set: one byte, 0, for 0xE600. Passing end = false
// leaves it out so that a test can damage the file or end it another way.
std::vector<uint8_t> bix(const std::vector<Segment>& segments, bool end = true)
{
    std::vector<uint8_t> out = {0xC2, 0x26, 0x18, 0x02, 0x00, 0x01, 0x00, 0x00};
    for (const Segment& s : segments) {
        const size_t n = s.data.size();
        out.insert(out.end(), {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), static_cast<uint8_t>(s.address >> 8),
                               static_cast<uint8_t>(s.address)});
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
    if (end)
        out.insert(out.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});
    return out;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    // The step of 7 is odd, so the values repeat only after 256 bytes. With a different seed per
    // segment, data that lands at the wrong place shows up in a comparison.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// A hand-made loader: one data record at 0, then the end record.
std::vector<uint8_t> loader(size_t n)
{
    // A record is a length with its low byte first, three more bytes and then the data; the
    // closing record has length 0 and a 1 as its fifth byte. For n = 48 the image is 5 + 48 + 5 =
    // 58 bytes.
    std::vector<uint8_t> image = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0, 0};
    const auto code = pattern(n, 0x90);
    image.insert(image.end(), code.begin(), code.end());
    image.insert(image.end(), {0, 0, 0, 0, 1});
    return image;
}

// Records every control transfer and answers it.
class RecordingInterface : public p::UsbBackend {
public:
    struct Transfer {
        uint8_t request;
        uint16_t value;
        size_t length;
    };
    // The log is borrowed: it must outlive the device that owns this interface, so the test
    // declares it first.
    explicit RecordingInterface(std::vector<Transfer>* log) : log_(log) {}
    p::UsbIds ids() const override { return {0x04B4, 0x8613}; }
    p::UsbStatus control(const p::UsbSetup& setup, std::span<uint8_t> data, uint32_t timeout_ms,
                         uint32_t* transferred) override
    {
        // Checked on every control transfer, so a step of the download that used another timeout
        // would fail here.
        EXPECT_EQ(timeout_ms, 10000u);
        log_->push_back({setup.request, setup.value, data.size()});
        *transferred = static_cast<uint32_t>(data.size());
        // Success together with the full length tells the caller that nothing was cut short, so
        // the download runs to its end without a controller behind it.
        return p::UsbStatus::Success;
    }
    // The download is expected to use control transfers alone; one made this way stalls and makes
    // it fail.
    p::UsbStatus transfer(uint8_t, std::span<uint8_t>, uint32_t, uint32_t*) override { return p::UsbStatus::Stall; }
    void cancel() override {}

private:
    std::vector<Transfer>* log_;
};

TEST(BixFile, EveryStructuralFaultIsRefusedWithItsMessage)
{
    // The pair of sizes sits on both sides of the segment limit: 4096 is taken and 4097 refused.
    auto big = bix({{0x0000, pattern(4096, 1)}});
    auto too_big = bix({{0x0000, pattern(4097, 1)}});
    auto cut = bix({{0x0100, pattern(32, 1)}}, false);
    // The file is 8 + 4 + 32 = 44 bytes without its end record. Taking off 5 leaves 27 of the 32
    // data bytes that the segment's header promises.
    cut.resize(cut.size() - 5);
    // 0xFFC0 + 0x80 = 0x10040, which runs past the last 16-bit address although the segment itself
    // is small.
    auto wraps = bix({{0xFFC0, pattern(0x80, 1)}});
    auto not_c2 = bix({});
    not_c2[0] = 0xC0;
    // One byte over the limit, with the right first byte so that the size is the fault reported.
    std::vector<uint8_t> huge(MAX_BIX_FILE + 1, 0);
    huge[0] = 0xC2;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* winDriver;  // the message's heart; empty: accepted
        uint32_t dvError;
    } cases[] = {
        {"4096 bytes", big, "", 0},
        {"zero end record", [] { auto f = bix({{0x10, {1, 2}}}, false); f.insert(f.end(), 4, 0); return f; }(), "", 0},
        {"4097 bytes", too_big, "Input BIX file contains segment over 4K bytes", 223},
        {"short", {0xC2, 0, 0}, "Input not BIX file (too short!)", 1462},
        {"no C2", not_c2, "Input not BIX file (No C2 record!)", 222},
        {"incomplete", cut, "Error on Bix input, incomplete segment", 1462},
        {"no end", bix({{0x10, {1, 2, 3}}}, false), "Input BIX file contains no END segment", 222},
        {"wraps past 0xFFFF", wraps, "Input BIX segment at 0xffc0 of 128 bytes leaves the controller's memory", 13},
        {"over 64 KiB", huge, "Input BIX file is over 64K bytes", 223},
    };
    for (const Case& c : cases) {
        BixImage image;
        std::string message;
        // A value none of the cases expects, so an accepted file has to set it to 0 and cannot
        // pass by leaving it alone.
        uint32_t error = 99;
        const bool accepted = parse_bix(c.file, false, &image, &message);
        EXPECT_EQ(accepted, !*c.winDriver) << c.name << ": " << message;
        if (*c.winDriver) {
            // The first message set wraps its text in line feeds and ends with a bell; the second,
            // checked below, has the bare text after its own prefix.
            EXPECT_EQ(message, std::string("\nReadBixFile: ") + c.winDriver + "\n\a") << c.name;
            // A refused file must leave no segments behind, even when the fault comes after a
            // readable one, as with the missing end record.
            EXPECT_TRUE(image.segments.empty()) << c.name;
        }
        EXPECT_EQ(parse_bix(c.file, true, &image, &message, &error), accepted) << c.name;
        EXPECT_EQ(error, c.dvError) << c.name;
        if (*c.winDriver) {
            EXPECT_EQ(message, std::string("Dv_ReadBixFile: ") + c.winDriver) << c.name;
        }
    }
    BixImage image;
    std::string message;
    ASSERT_TRUE(parse_bix(big, false, &image, &message));
    ASSERT_EQ(image.segments.size(), 2u);
    // The stored size includes the segment's own 4 header bytes: 4 + 4096 = 4100.
    EXPECT_EQ(image.segments[1].size, 4100u);
    // The count reported is one less than the file's length: 8 + 4100 + 5 = 4113 bytes are
    // announced as 4112. Dv_ReadBixFile gives its size the same way.
    EXPECT_EQ(message, "\nReadBixFile: Complete Bix input, " + std::to_string(big.size() - 1) + " bytes\n");
}

class UsbDownloadTest : public CardportFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, and the model is then set on top of it; a test that needs
        // another chip overrides it again.
        CardportFixture::SetUp();
        set_device("BirchmontUSB0", "Model", "usb/FX2");
    }
    void TearDown() override
    {
        // A replaced loader image outlives the test that set it, so the empty one, which selects
        // the built-in loader, is put back before the base clean-up.
        set_loader_image(true, {});
        CardportFixture::TearDown();
    }
    std::string write_file(const std::vector<uint8_t>& bytes)
    {
        const auto path = dir_ / "firmware.bix";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete when its path is returned. The name is fixed, and a later call replaces the
        // earlier file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    int32_t download(const std::string& path, bool fx2 = true)
    {
        char message[512] = {};
        // The leading :: picks the exported function, which takes a unit number and fills a text
        // buffer, over the one in this namespace, which takes a device and leaves its text in
        // usb_message().
        const int32_t r = ::DownloadFirmware(0, path.c_str(), fx2, message, sizeof message);
        last_message = message;
        return r;
    }
    std::string last_message;

    // Chosen around the border at 0x2000. The first lies below it, the second runs from 0x1F00 to
    // 0x20FF and has to be split, and the third starts right behind the second at 0x2100. Its 130
    // bytes do not divide by 64, so a short last transfer is covered too.
    const std::vector<Segment> segments = {
        {0x0100, pattern(100, 3)}, {0x1F00, pattern(0x200, 5)}, {0x2100, pattern(130, 9)}};
};

TEST_F(UsbDownloadTest, TheSegmentsAreSplitAtTheExternalMemoryAndSentIn64ByteTransfers)
{
    std::vector<RecordingInterface::Transfer> log;
    p::UsbDevice device("BirchmontUSB0", std::make_unique<RecordingInterface>(&log));
    ASSERT_EQ(DownloadFirmware(&device, write_file(bix(segments)).c_str(), true), 1) << usb_message();
    std::vector<std::tuple<uint8_t, uint16_t, size_t>> got;
    for (const auto& t : log)
        got.emplace_back(t.request, t.value, t.length);
    // The built-in loader in 64-byte pieces, the CPU held.
    std::vector<std::tuple<uint8_t, uint16_t, size_t>> expected = {{0xA0, 0xE600, 1}};
    // Each piece is expected at the full 64 bytes, which holds as long as the built-in loader's
    // size is a multiple of 64.
    for (uint16_t at = 0; at < usbloader::LOADER_BYTES; at += 64)
        expected.emplace_back(0xA0, at, 64);
    // This write releases the CPU so that the loader runs; the 0xA3 requests that follow depend on
    // it.
    expected.emplace_back(0xA0, 0xE600, 1);
    // External memory comes first because the running loader has to take those writes. After that
    // the CPU is held again and the internal parts go in: 100 bytes as 64 + 36, and the lower 256
    // bytes of the split segment as four times 64. The final write releases the CPU into the new
    // program.
    expected.insert(expected.end(), {
        {0xA3, 0x2000, 64}, {0xA3, 0x2040, 64}, {0xA3, 0x2080, 64}, {0xA3, 0x20C0, 64},  // 0x1F00's upper half
        {0xA3, 0x2100, 64}, {0xA3, 0x2140, 64}, {0xA3, 0x2180, 2},                      // 130 bytes
        {0xA0, 0xE600, 1},                                                              // hold
        {0xA0, 0x0100, 64}, {0xA0, 0x0140, 36},                                         // internal pass
        {0xA0, 0x1F00, 64}, {0xA0, 0x1F40, 64}, {0xA0, 0x1F80, 64}, {0xA0, 0x1FC0, 64},
        {0xA0, 0xE600, 1}});                                                            // release
    // Compares the order as well as the contents, so a pass made before its hold or release fails.
    EXPECT_EQ(got, expected);
}

TEST_F(UsbDownloadTest, ADownloadLeavesTheControllersMemoryEqualToTheFile)
{
    ASSERT_EQ(download(write_file(bix(segments))), 1) << last_message;
    const auto state = devsim::usb_controller_state("BirchmontUSB0");
    EXPECT_TRUE(state.installed);
    // The closing release must have arrived, or the new program would sit in memory without
    // running.
    EXPECT_FALSE(state.held);
    for (const Segment& s : segments)
        EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), state.memory.begin() + s.address)) << s.address;
    EXPECT_EQ(::GetUsbDevVersion(0), 0) << "the bare FX2 profile answers version 0";
}

// The EZ-USB holds program and data in 0x0000-0x1B3F (its endpoint buffers fill the rest of its
// 8 KiB) and takes external memory beyond through the loader, where its registers at
// 0x7B40-0x7FFF do not stand: the parts at 0x2000 and above go there, the others internal.
TEST_F(UsbDownloadTest, TheEzUsbTakesItsExternalPartsThroughTheLoader)
{
    set_device("BirchmontUSB0", "Model", "usb/EZ-USB");
    // The second part ends at 0x1A00 + 0x140 = 0x1B40, just filling the internal program memory,
    // and the last one starts just above the registers.
    const std::vector<Segment> parts = {{0x0100, pattern(100, 3)},
                                        {0x1A00, pattern(0x140, 5)},
                                        {0x2000, pattern(130, 9)},
                                        {0x8000, pattern(0x7FF, 11)}};
    ASSERT_EQ(download(write_file(bix(parts)), false), 1) << last_message;
    auto state = devsim::usb_controller_state("BirchmontUSB0");
    EXPECT_TRUE(state.installed);
    for (const Segment& s : parts)
        EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), state.memory.begin() + s.address)) << s.address;
    std::vector<uint16_t> external;
    for (const auto& t : state.transfers)
        if (t.request == REQUEST_EXTERNAL)
            external.push_back(t.address);
    ASSERT_FALSE(external.empty());
    EXPECT_EQ(external.front(), 0x2000);
    // 0x7FF bytes are 31 transfers of 64 and one of 63, so the last begins at 0x8000 + 31 * 64 =
    // 0x87C0.
    EXPECT_EQ(external.back(), 0x87C0);

    // A part where no program memory is stalls, and the old firmware stays.
    const struct {
        const char* name;
        uint16_t address;
        uint8_t request;
    } misplaced[] = {
        {"in the endpoint buffers", 0x1B00, REQUEST_INTERNAL},
        {"on the registers", 0x7B00, REQUEST_EXTERNAL},
    };
    // Both parts are 0x80 bytes and start 0x40 below the forbidden range, so the first 64 bytes
    // still fit and the next transfer, at 0x1B40 or 0x7B40, is the one that does not.
    for (const auto& c : misplaced) {
        devsim::forget_usb_controllers();
        EXPECT_EQ(download(write_file(bix({{c.address, pattern(0x80, 1)}})), false), 0) << c.name;
        EXPECT_NE(last_message.find("The device stalled the pipe"), std::string::npos)
            << c.name << ": " << last_message;
        state = devsim::usb_controller_state("BirchmontUSB0");
        EXPECT_FALSE(state.installed) << c.name;
        // The last request seen shows which pass was stopped, and that nothing was sent after the
        // stall.
        EXPECT_EQ(state.requests.back(), c.request) << c.name;
    }
}

TEST_F(UsbDownloadTest, RefusalsComeBeforeAnyTransfer)
{
    auto damaged = bix(segments);
    // The end record is 5 bytes, so this removes exactly that record and leaves the segments
    // whole.
    damaged.resize(damaged.size() - 5);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool loader;
        const char* message;
    } cases[] = {
        {"damaged file", damaged, true, "Input BIX file contains no END segment"},
        {"damaged loader", bix(segments), false, "the FX2 loader image is damaged"},
    };
    auto cut_loader = loader(48);
    // Of the 58 bytes 48 remain, 5 of header and 43 of code, so the data record is shorter than
    // its length says.
    cut_loader.resize(cut_loader.size() - 10);
    for (const Case& c : cases) {
        devsim::forget_usb_controllers();
        set_loader_image(true, c.loader ? std::vector<uint8_t>{} : cut_loader);
        EXPECT_EQ(download(write_file(c.file)), 0) << c.name;
        EXPECT_NE(last_message.find(c.message), std::string::npos) << c.name << ": " << last_message;
        // Not even the write that holds the CPU may have gone out, so the firmware in the
        // controller keeps running.
        EXPECT_TRUE(devsim::usb_controller_state("BirchmontUSB0").requests.empty()) << c.name;
    }
}

TEST_F(UsbDownloadTest, InterruptionsAndAWrongChipNeverLeaveTheNewImageInstalled)
{
    // The loader still runs after a stall in the external pass, since the CPU has not been held
    // again by then. In the second case 56 + 7 + 1 = 64 transfers precede the internal pass, so
    // the count of 65 falls among its six data transfers, with the CPU held. The wrong chip
    // setting fails at the first reset.
    struct Case {
        const char* name;
        const char* faults;
        bool fx2;
        const char* message;
        bool loaderRuns;
    } cases[] = {
        {"stall in the external pass", "usb-stall request=0xA3 after=2", true,
         "DownLoadBuf: WDU_TransferDefaultPipe failed with status 0x1f - The device stalled the pipe", true},
        // 56 transfers of the loader, 7 of the external pass and the hold come first.
        {"unplugged in the internal pass", "unplug after=65", true, "The device is not connected", false},
        {"EZ-USB register on an FX2", "", false, "ResetBit: WDU_TransferDefaultPipe failed", false},
    };
    const std::string file = write_file(bix(segments));
    for (const Case& c : cases) {
        devsim::forget_usb_controllers();
        set_device("BirchmontUSB0", "Faults", c.faults);
        EXPECT_EQ(download(file, c.fx2), 0) << c.name;
        EXPECT_NE(last_message.find(c.message), std::string::npos) << c.name << ": " << last_message;
        const auto state = devsim::usb_controller_state("BirchmontUSB0");
        // A download counts as installed only when its last release has gone through, so a
        // part-written image must not show as one.
        EXPECT_FALSE(state.installed) << c.name;
        EXPECT_EQ(state.loader_running, c.loaderRuns) << c.name;
        // A fresh download installs it.
        set_device("BirchmontUSB0", "Faults", "");
        // The controller is not forgotten in between: the new download has to recover from the
        // state the failed one left.
        EXPECT_EQ(download(file), 1) << c.name << ": " << last_message;
        EXPECT_TRUE(devsim::usb_controller_state("BirchmontUSB0").installed) << c.name;
    }
}

// The controller runs what is at 0: code other than the loader does not take 0xA3, so a
// download through it fails in its external pass; the loader itself answers its version.
TEST_F(UsbDownloadTest, OnlyTheLoadersCodeTakesTheExternalWrites)
{
    // This image is well formed and passes the check on its records, but its bytes are a pattern
    // and not the loader's code.
    set_loader_image(true, loader(48));
    EXPECT_EQ(download(write_file(bix(segments))), 0);
    EXPECT_NE(last_message.find("DownLoadBuf: WDU_TransferDefaultPipe failed"), std::string::npos) << last_message;
    auto state = devsim::usb_controller_state("BirchmontUSB0");
    EXPECT_FALSE(state.loader_running);
    EXPECT_FALSE(state.installed);

    set_loader_image(true, {});
    // Holds the device if it has to be opened here, so it must stay in scope for as long as the
    // plain pointer below is used.
    std::unique_ptr<p::UsbDevice> own;
    std::string why;
    p::UsbDevice* device = usb_device_or_open(0, &own, &why);
    ASSERT_TRUE(device) << why;
    // Loads the loader alone and leaves it running, so memory from 0 can be compared with its code
    // and the version read back is the loader's own.
    ASSERT_EQ(DownloadLoader(device, true), 1) << usb_message();
    state = devsim::usb_controller_state("BirchmontUSB0");
    EXPECT_TRUE(state.loader_running);
    const auto code = usbloader::loader_code(true);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), state.memory.begin()));
    EXPECT_EQ(GetUsbDevVersion(device), usbloader::LOADER_VERSION);
}

// The own driver's routines answer with error numbers and leave their own messages.
TEST_F(UsbDownloadTest, TheOwnDriversRoutinesAnswerWithErrorNumbers)
{
    const uint8_t byte = 1;
    uint8_t version = 0;
    // A null device is answered with an error number and a message that names the routine, without
    // any transfer.
    EXPECT_EQ(Dv_DownLoadBuf(nullptr, 0, 1, &byte, REQUEST_INTERNAL), 0xE0000211u);
    EXPECT_EQ(usb_message(), "Dv_DownLoadBuf: Invalid driver handle");
    EXPECT_EQ(Dv_ResetBit(nullptr, true, true), 0xE0000211u);
    EXPECT_EQ(Dv_GetUsbDevVersion(nullptr, &version), 0xE0000211u);
    EXPECT_EQ(usb_message(), "Dv_GetUsbDevVersion: Invalid driver handle");
    BixImage image;
    uint32_t size = 7;
    EXPECT_EQ(Dv_ReadBixFile(&image, (dir_ / "missing.bix").c_str(), &size), p::ERROR_FILE_NOT_FOUND);
    EXPECT_NE(usb_message().find("Please make sure that the file exists - error 0x00000002"), std::string::npos)
        << usb_message();
    EXPECT_EQ(Dv_ReadBixFile(&image, write_file(bix(segments)).c_str(), &size), 0u);
    // Again one less than the file's length, and the 7 set above must have been replaced.
    EXPECT_EQ(size, bix(segments).size() - 1);

    std::unique_ptr<p::UsbDevice> own;
    std::string why;
    p::UsbDevice* device = usb_device_or_open(0, &own, &why);
    ASSERT_TRUE(device) << why;
    // These routines return 0 for success, where DownloadLoader returns 1, so the two sets of
    // results must not be mixed.
    EXPECT_EQ(Dv_DownloadLoader(device, true), 0u) << usb_message();
    EXPECT_TRUE(devsim::usb_controller_state("BirchmontUSB0").loader_running);
    EXPECT_EQ(Dv_GetUsbDevVersion(device, &version), 0u);
    // Internal memory takes writes only while the CPU is held.
    EXPECT_EQ(Dv_DownLoadBuf(device, 0x100, 1, &byte, REQUEST_INTERNAL), p::ERROR_GEN_FAILURE);
    // The status is padded with spaces to eight places, so 0x1f appears with six blanks after the
    // 0x.
    EXPECT_EQ(usb_message(), "Dv_DownLoadBuf: Buffer download failed - error 0x      1f");
}

}  // namespace
}  // namespace vq::cardport::test
