/*
 * Drives the simulated SCSI recorder through the platform's device calls and checks error codes,
 * page status and filmed pixels against fixed values. A test puts a model or faults into the
 * registry, opens the device, describes the page with a mode select list and then writes raster.
 * The outcome is read from the recorder object, which is looked up by unit name and still holds
 * its last page after the device handle is closed. Settings are written before the open, and the
 * page layout is sent before the raster it describes.
 */
#include "devaccess/sim/sim_scsi.h"
#include "platform/scsi_generic.h"
#include "platform/system_error.h"
#include "sim_test_support.h"

#include <algorithm>
#include <cstring>

namespace vq::devsim {
namespace {

namespace p = vq::platform;
using Bytes = std::vector<uint8_t>;

// Entries are split at a semicolon or a newline, and numbers may be decimal or hexadecimal. The
// result vector is filled in script order, so the busy entry on the second line becomes f[2].
TEST(SimScsiFaults, ParsesSenseAndBlock)
{
    std::vector<Fault> f;
    std::string error;
    ASSERT_TRUE(parse_fault_script("sense=2/0x3A/0 block=3 page=2; io-error block=5\nbusy count=2 block=1", &f, &error))
        << error;
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].kind, FaultKind::Sense);
    EXPECT_EQ(f[0].key, 2);
    EXPECT_EQ(f[0].asc, 0x3A);
    EXPECT_EQ(f[0].ascq, 0);
    EXPECT_EQ(f[0].block, 3u);
    EXPECT_EQ(f[0].page, 2u);
    EXPECT_EQ(f[1].kind, FaultKind::IoError);
    EXPECT_EQ(f[1].block, 5u);
    EXPECT_EQ(f[2].count, 2u);
    // Each script must fail with its exact message, which carries the script line number. A sense
    // key has four bits, so 15 is the largest and 16 is refused. Blocks count from 1, so block=0
    // is refused. A bare io-error fails although the same word with block=5 parses above, because
    // it has to be told where to strike.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"sense=2/4", "fault script line 1: sense needs key/ASC/ASCQ, as sense=2/0x3A/0"},
        {"sense=16/0/0", "fault script line 1: sense needs key/ASC/ASCQ, as sense=2/0x3A/0"},
        {"media-out block=0", "fault script line 1: block needs a block number from 1"},
        {"io-error", "fault script line 1: io-error needs line=N"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(parse_fault_script(c.text, &f, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

class SimScsiTest : public test::SimFixture {
protected:
    // Uses EXPECT because gtest's fatal assertions only work in functions that return void. The
    // open message is added to the failure, so a rejected profile or setting can be read in the
    // test output.
    std::unique_ptr<p::Device> open(const std::string& name = "DorvaneScsiPrinter0")
    {
        std::string message;
        auto d = p::Device::open(name, nullptr, &message);
        EXPECT_NE(d, nullptr) << message;
        return d;
    }
    // A write may finish at once or report that it is pending. In the second case this waits for
    // the final code, so callers compare one value either way, and a temporary passed as data
    // stays alive until the transfer is over.
    static uint32_t write(p::Device& d, const Bytes& data)
    {
        p::DeviceOverlapped o;
        uint32_t e = d.write(data.data(), uint32_t(data.size()), o);
        if (e == p::ERROR_IO_PENDING)
            e = d.result(o, nullptr, true);
        return e;
    }
    // Linework details of a page of `pixels` x `lines` at 2438 dpi, as a mode select (10) list.
    static Bytes linework(uint32_t pixels, uint32_t lines)
    {
        // The first 16 bytes are the 8-byte mode parameter header and one 8-byte block descriptor.
        // Byte 7 is the low byte of the descriptor length and must match those 8 bytes, or the
        // page behind them would be looked for at the wrong offset.
        Bytes list(16, 0);
        list[7] = 8;
        list[14] = 2;
        Bytes page(46, 0);
        page[0] = 0x1C;
        // The page length leaves out the two bytes before the data: 46 - 2 = 44 = 0x2C. It must
        // change together with the size of the page.
        page[1] = 0x2C;
        // Stores a 32-bit value with the high byte first, as SCSI fields are. For 64 the shifts
        // 24, 16, 8 and 0 give 00 00 00 40.
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                page[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
        };
        put(2, 960);
        put(6, 960);
        put(10, lines);
        put(14, pixels);
        list.insert(list.end(), page.begin(), page.end());
        return list;
    }
};

TEST_F(SimScsiTest, AnswersInquiryFromTheProfile)
{
    set_device("DorvaneScsiPrinter1", "Model", "creo");
    auto d = open("DorvaneScsiPrinter1");
    Bytes out(96);
    uint32_t got = 0;
    // Each pair is a page code and a flag that asks for that page; zero in both asks for the
    // standard inquiry data.
    const uint8_t standard[2] = {0, 0}, caps[2] = {0xC9, 1}, unknown[2] = {0x42, 1};
    ASSERT_EQ(d->control(p::SCSI_IOCTL_INQUIRY, standard, 2, out.data(), 96, &got), p::ERROR_SUCCESS);
    EXPECT_EQ(got, 96u);
    // The low five bits of the first byte hold the device type, and the mask drops the qualifier
    // bits above them.
    EXPECT_EQ(out[0] & 0x1F, 2) << "a printer";
    // The vendor field always takes eight bytes, 8 to 15, so a four-letter name is padded with
    // four spaces.
    EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 16), "CREO    ");
    ASSERT_EQ(d->control(p::SCSI_IOCTL_INQUIRY, caps, 2, out.data(), 96, &got), p::ERROR_SUCCESS);
    EXPECT_GT(got, 5u);
    // Sense data is packed into the error code as 0xE0, key, ASC, ASCQ. Here that is key 05, ASC
    // 24 and ASCQ 00.
    EXPECT_EQ(d->control(p::SCSI_IOCTL_INQUIRY, unknown, 2, out.data(), 96, &got), 0xE0052400u)
        << "ILLEGAL REQUEST, invalid field in CDB";
    // The model name is checked when the device is opened, so an unknown profile gives no device
    // and a message that names it.
    set_device("DorvaneScsiPrinter2", "Model", "nobody");
    std::string message;
    EXPECT_EQ(p::Device::open("DorvaneScsiPrinter2", nullptr, &message), nullptr);
    EXPECT_NE(message.find("no simulated SCSI recorder profile \"nobody\""), std::string::npos) << message;
}

// At one bit a pixel, 64 pixels take 8 bytes, so three lines are 24 bytes. The first write carries
// 16 bytes, which is two whole lines, and the page must stay open until the last 8 arrive.
TEST_F(SimScsiTest, FilmsAPageOnceAllOfItCame)
{
    auto d = open();
    const Bytes list = linework(64, 3);
    ASSERT_EQ(d->control(p::SCSI_IOCTL_MODE_SELECT, list.data(), uint32_t(list.size()), nullptr, 0, nullptr),
              p::ERROR_SUCCESS);
    // Steps of 37 modulo 256 make all 24 bytes different, so a swapped, shifted or repeated row
    // shows up in the comparison with the film.
    Bytes raster(24);
    for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = uint8_t(i * 37);
    ASSERT_EQ(write(*d, Bytes(raster.begin(), raster.begin() + 16)), p::ERROR_SUCCESS);
    auto recorder = scsi_recorder_for_unit("DorvaneScsiPrinter0");
    // Page number 0 means that no page has been finished on this unit yet.
    EXPECT_EQ(recorder->last_page().page, 0u) << "not filmed before the last line";
    ASSERT_EQ(write(*d, Bytes(raster.begin() + 16, raster.end())), p::ERROR_SUCCESS);
    const ScsiPageResult page = recorder->last_page();
    ASSERT_TRUE(page.ok) << page.status;
    test::TiffPage film;
    ASSERT_TRUE(test::read_tiff(page.film, &film));
    EXPECT_EQ(film.width, 64u);
    EXPECT_EQ(film.height, 3u);
    EXPECT_EQ(film.rows, raster);
}

// A page of 64 x 4 is 32 bytes, sent as 8, 8 and 16. The fault sits on the second write, so the
// first must succeed and the third shows what happens to a page that has already failed.
TEST_F(SimScsiTest, FaultsAnswerWithTheirSenseAndFailThePage)
{
    // The codes follow the packing 0xE0, key, ASC, ASCQ: media-out is 2/3A/00 and gives
    // 0xE0023A00, offline is 2/04/03 and gives 0xE0020403.
    const struct {
        const char* faults;
        uint32_t error;
        const char* status;
    } cases[] = {
        {"sense=9/0/0 block=2", 0xE0090000, "failed: sense 9/00/00 at write 2"},
        {"media-out block=2", 0xE0023A00, "failed: media out"},
        {"io-error block=2", 0xE0030C00, "failed: I/O error at write 2"},
        {"offline block=2", 0xE0020403, "failed: recorder offline"},
    };
    // Each case gets its own unit, and the count runs on through the second table, so no case
    // meets the recorder or faults of another.
    int unit = 0;
    for (const auto& c : cases) {
        const std::string name = "DorvaneScsiPrinter" + std::to_string(unit++);
        set_device(name, "Faults", c.faults);
        auto d = open(name);
        const Bytes list = linework(64, 4);
        ASSERT_EQ(d->control(p::SCSI_IOCTL_MODE_SELECT, list.data(), uint32_t(list.size()), nullptr, 0, nullptr), 0u);
        EXPECT_EQ(write(*d, Bytes(8, 1)), p::ERROR_SUCCESS) << c.faults;
        EXPECT_EQ(write(*d, Bytes(8, 2)), c.error) << c.faults;
        // After the fault, more raster is answered with key 0xB, aborted command. The status
        // checked below still tells the first error, so the refusal must not overwrite it.
        EXPECT_EQ(write(*d, Bytes(16, 3)), 0xE00B0000u) << c.faults << ": the rest of the page is refused";
        const ScsiPageResult page = scsi_recorder_for_unit(name)->last_page();
        EXPECT_FALSE(page.ok);
        EXPECT_EQ(page.status, c.status);
        EXPECT_TRUE(page.film.empty());
    }
    // Placed by its line, an I/O error hits the write that carries that line (8 bytes a
    // line here): not the first one.
    const struct {
        const char* faults;
        std::vector<uint32_t> sizes;
        size_t failing;  // the write that fails
    } lines[] = {
        {"io-error line=3", {8, 8, 8, 8}, 2},
        {"io-error line=2", {4, 8, 20}, 1},
        {"io-error line=4", {4, 8, 20}, 2},
        {"io-error line=1", {8, 24}, 0},
    };
    for (const auto& c : lines) {
        const std::string name = "DorvaneScsiPrinter" + std::to_string(unit++);
        set_device(name, "Faults", c.faults);
        auto d = open(name);
        const Bytes list = linework(64, 4);
        ASSERT_EQ(d->control(p::SCSI_IOCTL_MODE_SELECT, list.data(), uint32_t(list.size()), nullptr, 0, nullptr), 0u);
        for (size_t i = 0; i <= c.failing; ++i)
            EXPECT_EQ(write(*d, Bytes(c.sizes[i], 1)), i == c.failing ? 0xE0030C00 : p::ERROR_SUCCESS)
                << c.faults << ", write " << i + 1;
        const ScsiPageResult page = scsi_recorder_for_unit(name)->last_page();
        // The text "io-error line=" is 14 characters long, so substr(14) leaves just the line
        // number. A script with anything after the number would break this.
        EXPECT_EQ(page.status, "failed: I/O error at line " + std::string(c.faults).substr(14)) << c.faults;
        EXPECT_TRUE(page.film.empty());
    }
    // The folder is tested first because iterating a missing directory throws. The empty braces
    // become a default directory_iterator, which is the end of the range.
    EXPECT_FALSE(std::filesystem::exists(film_folder()) &&
                 std::any_of(std::filesystem::directory_iterator(film_folder()), {},
                             [](const auto& e) { return e.path().extension() == ".tif"; }))
        << "no film of a failed page";
}

// Discharge and erase reach the simulated recorder as its own media command; a fault that
// names a command, and offline or media out, answer the tools' commands too.
TEST_F(SimScsiTest, MediaCommandsAndToolCommandsMeetTheFaultsThatNameThem)
{
    const struct {
        const char* faults;
        uint32_t control;
        uint32_t error;
    } cases[] = {
        {"", p::SCSI_IOCTL_DISCHARGE, 0},
        {"", p::SCSI_IOCTL_ERASE, 0},
        {"offline", p::SCSI_IOCTL_DISCHARGE, 0xE0020403},
        {"media-out page=1", p::SCSI_IOCTL_ERASE, 0xE0023A00},
        {"offline page=2", p::SCSI_IOCTL_DISCHARGE, 0},
        {"io-error command=0xC1", p::SCSI_IOCTL_DISCHARGE, 0xE0030C00},
        {"sense=4/0x44/0 command=0x00", p::SCSI_IOCTL_TEST_UNIT_READY, 0xE0044400},
        {"offline command=0x00", p::SCSI_IOCTL_DISCHARGE, 0},
    };
    // The media command counts as part of page 1, so a fault on page 1 strikes and one on page 2
    // does not. A fault that names command 0x00 answers the unit-ready test but leaves a discharge
    // alone.
    for (const auto& c : cases) {
        // All cases share one unit, so the recorder is dropped before the new faults are set and
        // the device is opened. Otherwise the log would still hold the commands of earlier cases.
        forget_scsi_recorders();
        set_device("DorvaneScsiPrinter0", "Faults", c.faults);
        auto d = open();
        EXPECT_EQ(d->control(c.control, nullptr, 0, nullptr, 0, nullptr), c.error) << c.faults;
        const auto log = scsi_recorder_for_unit("DorvaneScsiPrinter0")->diagnostic_log();
        const bool media = c.control != p::SCSI_IOCTL_TEST_UNIT_READY;
        const Bytes command = {SIM_MEDIA_COMMAND, c.control == p::SCSI_IOCTL_ERASE ? SIM_MEDIA_ERASE : SIM_MEDIA_DISCHARGE,
                               0, 0, 0, 0};
        // A media command is logged once when it succeeds and not at all when a fault answers it.
        // The unit-ready test must not appear as a media command either.
        EXPECT_EQ(std::count(log.begin(), log.end(), command), media && c.error == 0 ? 1 : 0) << c.faults;
    }
    // A fault on a raster write leaves the media command alone, and the other way round.
    forget_scsi_recorders();
    // The erase and the mode select come before the raster, yet the 8-byte write still meets
    // block=1. Only raster writes are counted as blocks.
    set_device("DorvaneScsiPrinter0", "Faults", "offline block=1; media-out command=0xC1");
    auto d = open();
    EXPECT_EQ(d->control(p::SCSI_IOCTL_ERASE, nullptr, 0, nullptr, 0, nullptr), 0xE0023A00u);
    const Bytes list = linework(64, 1);
    ASSERT_EQ(d->control(p::SCSI_IOCTL_MODE_SELECT, list.data(), uint32_t(list.size()), nullptr, 0, nullptr), 0u);
    EXPECT_EQ(write(*d, Bytes(8, 1)), 0xE0020403u);
}

// One line of 64 pixels is 8 bytes, so a single accepted write completes the page. The two busy
// answers must neither take in data nor fail the page, or the third write could not finish it.
TEST_F(SimScsiTest, BusyAnswersBusyAsManyTimesAsTold)
{
    set_device("DorvaneScsiPrinter0", "Faults", "busy count=2");
    auto d = open();
    const Bytes list = linework(64, 1);
    ASSERT_EQ(d->control(p::SCSI_IOCTL_MODE_SELECT, list.data(), uint32_t(list.size()), nullptr, 0, nullptr), 0u);
    EXPECT_EQ(write(*d, Bytes(8, 0xFF)), p::SCSI_ERROR_BUSY);
    EXPECT_EQ(write(*d, Bytes(8, 0xFF)), p::SCSI_ERROR_BUSY);
    EXPECT_EQ(write(*d, Bytes(8, 0xFF)), p::ERROR_SUCCESS);
    EXPECT_TRUE(scsi_recorder_for_unit("DorvaneScsiPrinter0")->last_page().ok);
}

// The inner scope ends before the result is read, because closing the device is what ends an
// unfinished page. One line of 8 bytes came out of 64 x 4 / 8 = 32.
TEST_F(SimScsiTest, APageCutShortFailsWhenTheDriverLetsGo)
{
    {
        auto d = open();
        const Bytes list = linework(64, 4);
        ASSERT_EQ(d->control(p::SCSI_IOCTL_MODE_SELECT, list.data(), uint32_t(list.size()), nullptr, 0, nullptr), 0u);
        ASSERT_EQ(write(*d, Bytes(8, 1)), p::ERROR_SUCCESS);
    }
    const ScsiPageResult page = scsi_recorder_for_unit("DorvaneScsiPrinter0")->last_page();
    EXPECT_EQ(page.status, "failed: received 8 of 32 bytes");
    EXPECT_TRUE(page.film.empty());
}

}  // namespace
}  // namespace vq::devsim
