// simwatch's state and answers, and the simulated platesetter laying its raster out from
// the monitor's plate record.
#include "devaccess/sim/sim_scsi.h"
#include "devaccess/sim/watch_state.h"
#include "platform/scsi_generic.h"
#include "platform/system_error.h"
#include "sim_test_support.h"

#include <cstring>

namespace vq::devsim {
namespace {

namespace p = vq::platform;
using Bytes = std::vector<uint8_t>;

// Reads four bytes with the low byte first, so the buffer must reach at least at + 4. Each byte is
// widened to unsigned before the shift, which keeps bit 31 out of a signed int.
uint32_t Word(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Reads up to the first null, so there must be one at or after the given offset. Replies end in a
// null or hold one after each name.
std::string Text(const Bytes& b, size_t at = 0)
{
    return std::string(reinterpret_cast<const char*>(b.data() + at));
}

TEST(WatchState, ParsesEveryKeyAndNamesAWrongLine)
{
    WatchState s;
    std::string error;
    // The input mixes a comment, a line ending in CR LF and a media name with a space. The state
    // not-ready becomes 2, its position in the parser's list of states.
    ASSERT_TRUE(parse_watch_state("# platesetter\nstate=not-ready\npause=1\ntext=Door open\r\nresolutions=1270,2540\n"
                                  "media=Thermal:7,Violet Plate:9\nrefuse=CB\nerror-after=P\nrestart-after=I2\nsilent=0\n",
                                  &s, &error))
        << error;
    EXPECT_EQ(s.state, 2u);
    EXPECT_TRUE(s.pause);
    EXPECT_EQ(s.text, "Door open");
    EXPECT_EQ(s.resolutions, (std::vector<uint16_t>{1270, 2540}));
    ASSERT_EQ(s.media.size(), 2u);
    EXPECT_EQ(s.media[1].name, "Violet Plate");
    EXPECT_EQ(s.media[1].value, 9u);
    EXPECT_EQ(s.refuse, "CB");
    EXPECT_EQ(s.errorAfter, "P");
    EXPECT_EQ(s.restartAfter, "I2");
    for (const char* bad : {"state=asleep", "resolutions=12x", "media=nameless", "colour=red", "pause"}) {
        EXPECT_FALSE(parse_watch_state(bad, &s, &error)) << bad;
        EXPECT_NE(error.find("simwatch state line 1"), std::string::npos) << error;
    }
}

class WatchAnswersTest : public test::SimFixture {
protected:
    // The base SetUp runs first because it creates dir_. The runtime directory is then made inside
    // it with access for the owner only, whatever the umask is.
    void SetUp() override
    {
        test::SimFixture::SetUp();
        forget_scsi_recorders();
        ::setenv("VQ_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
};

TEST_F(WatchAnswersTest, StatusListsAndControllerReplies)
{
    WatchState s;
    s.pause = true;
    WatchAnswers answers("DorvaneScsiPrinter0");
    Bytes status = answers.answer(s, "STATUS");
    // Two 4-byte words are followed by "Ready" and its null, 5 + 1 bytes.
    ASSERT_EQ(status.size(), 8u + 6u);
    EXPECT_EQ(Word(status, 0), 0x40000000u);
    EXPECT_EQ(Word(status, 4), 1u);
    EXPECT_EQ(Text(status, 8), "Ready");

    const Bytes res = answers.answer(s, "GETRES\r");
    // Each resolution is two bytes, low byte first: 1200 = 0x04B0 gives B0 04, 2400 = 0x0960 gives
    // 60 09. A zero pair ends the list.
    EXPECT_EQ(res, (Bytes{0xB0, 0x04, 0x60, 0x09, 0, 0}));
    const Bytes media = answers.answer(s, "GETMEDIA\r");
    EXPECT_EQ(Text(media), "Thermal Plate");
    // "Thermal Plate" has 13 letters and a null, so its value starts at byte 14.
    EXPECT_EQ(Word(media, 14), 7u);
    EXPECT_EQ(media.back(), 0);

    s.refuse = "CB";
    s.errorAfter = "P";
    // The PASS prefix is cut off before matching, so "CB" refuses this command. Neither CB nor I3
    // begins with "P", so the status after them is still ready.
    EXPECT_EQ(Text(answers.answer(s, "PASSCB B1 Q1 M10\r")), "CB E1 refused");
    EXPECT_EQ(Text(answers.answer(s, "PASSI3 B1\r")), "I3 OK");
    EXPECT_EQ(Word(answers.answer(s, "STATUS"), 0), 0x40000000u);
    answers.answer(s, "PASSP3 M2400 7:4096 19:0 21:2 5:0 3:7\r");
    EXPECT_EQ(Word(answers.answer(s, "STATUS"), 0), 0x40000004u) << "in error once the exposure came";
    uint32_t resolution = 0, width = 0;
    ASSERT_TRUE(read_watch_plate("DorvaneScsiPrinter0", &resolution, &width));
    EXPECT_EQ(resolution, 2400u);
    EXPECT_EQ(width, 4096u);
    answers.answer(s, "PASSF\r");
    EXPECT_EQ(Word(answers.answer(s, "STATUS"), 0), 0x40000000u) << "the abort clears the plate";
    EXPECT_EQ(Text(answers.answer(s, "JOBNAME page\n")), "ACK");
}

// The first I2 is answered normally and starts the restart, so the I3 behind it meets it. One
// status reports 1 and ends the restart. The second I2 finds it already used up, and the status
// stays ready.
TEST_F(WatchAnswersTest, TheFirstRestartAfterCommandIsTheRestartTheNextStatusTells)
{
    WatchState s;
    s.restartAfter = "I2";
    WatchAnswers answers("DorvaneScsiPrinter0");
    EXPECT_EQ(Text(answers.answer(s, "PASSI2 B1\r")), "I2 OK");
    EXPECT_EQ(Text(answers.answer(s, "PASSI3 B1\r")), "initializing, 5");
    EXPECT_EQ(Word(answers.answer(s, "STATUS"), 0), 0x40000001u) << "initialising";
    EXPECT_EQ(Word(answers.answer(s, "STATUS"), 0), 0x40000000u) << "ready again";
    EXPECT_EQ(Text(answers.answer(s, "PASSI2 B1\r")), "I2 OK");
    EXPECT_EQ(Word(answers.answer(s, "STATUS"), 0), 0x40000000u) << "one restart";
}

// No mode select is sent here. The width of 64 comes from the plate record, the height from the
// data: 24 bytes at 8 a line are 3 lines, closed by a block of 512 zero bytes.
TEST_F(WatchAnswersTest, ThePlatesetterFilmsThePlateItsMonitorDescribed)
{
    set_device("DorvaneScsiPrinter0", "Model", "lanyard");
    WatchAnswers answers("DorvaneScsiPrinter0");
    // Only the plate record this command leaves behind matters, so the reply is dropped. It must
    // be written before the raster arrives.
    answers.answer(WatchState{}, "PASSP1 M1200 7:64 19:0 21:2 5:0 3:7\r");
    Bytes raster(24);
    for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = uint8_t(i * 37 + 1);
    std::string message;
    auto recorder = scsi_recorder_for_unit("DorvaneScsiPrinter0");
    {
        auto d = p::Device::open("DorvaneScsiPrinter0", nullptr, &message);
        ASSERT_NE(d, nullptr) << message;
        for (const Bytes& block : {raster, Bytes(512, 0)}) {
            p::DeviceOverlapped o;
            uint32_t e = d->write(block.data(), uint32_t(block.size()), o);
            if (e == p::ERROR_IO_PENDING)
                e = d->result(o, nullptr, true);
            ASSERT_EQ(e, p::ERROR_SUCCESS);
        }
    }
    ScsiPageResult page = recorder->last_page();
    ASSERT_TRUE(page.ok) << page.status;
    test::TiffPage film;
    ASSERT_TRUE(test::read_tiff(page.film, &film));
    EXPECT_EQ(film.width, 64u);
    EXPECT_EQ(film.height, 3u);
    EXPECT_EQ(film.rows, raster);

    // Without its end-of-plate block the plate fails when the driver lets go.
    {
        auto d = p::Device::open("DorvaneScsiPrinter0", nullptr, &message);
        ASSERT_NE(d, nullptr) << message;
        p::DeviceOverlapped o;
        uint32_t e = d->write(raster.data(), uint32_t(raster.size()), o);
        if (e == p::ERROR_IO_PENDING)
            e = d->result(o, nullptr, true);
        ASSERT_EQ(e, p::ERROR_SUCCESS);
    }
    page = recorder->last_page();
    EXPECT_FALSE(page.ok);
    // The same recorder object reports this second plate, and its failed status replaces the good
    // result read above.
    EXPECT_EQ(page.status, "failed: received 24 bytes without the end of the plate");
}

}  // namespace
}  // namespace vq::devsim
