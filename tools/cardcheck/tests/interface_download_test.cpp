// Interface-card firmware download on the simulated card's console: the monitor's states,
// the bytes the card's console got, in order, and the lines the download logged.
#include "tools/cardcheck/interface_firmware_download.h"
#include "tools/cardcheck/tests/cardcheck_fixture.h"
#include "tools/cardcheck/tests/firmware_fixture.h"

#include <gmock/gmock.h>

namespace vq::cardcheck::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using Lines = std::vector<std::string>;
using ::testing::HasSubstr;

// Each test sets up a simulated card, runs one download against it, then compares what the card's
// console received with what the hooks logged. The fixture keeps the log, so a test can still read
// it after the downloader object is gone.
class InterfaceDownload : public CardcheckFixture {
protected:
    // Simulates one unit with its console in the given monitor state. The returned pointer reads
    // the console's bytes after the download has ended.
    std::shared_ptr<devsim::SimCard> card(const std::string& console)
    {
        sim_device("BirchmontSB0", {{"Console", console}});
        return devsim::card_for_unit("BirchmontSB0");
    }
    // Download takes a pointer to the path because null stands for a cancelled choice, so the
    // string needs a name that lives through the call. Tests that change a hook or the unit build
    // the downloader themselves.
    void download(const std::filesystem::path& path, DownloadVariant variant = DownloadVariant::Cardcheck)
    {
        const std::string p = path.string();
        CInterfaceFirmwareDownload(log.hooks(), 0, variant, 1ms, 1ms).Download(&p);
    }
    // The lines a download that got through logs around its state's own.
    std::vector<std::string> expected(const std::string& path, const std::vector<std::string>& state, size_t bytes)
    {
        // `bytes` is the count sent, with each LF already dropped, not the size of the file: 908
        // bytes on disk with 22 line ends are logged as 886.
        std::vector<std::string> lines{" ", "==== Begin firmware download ====", "Prepare to download: " + path,
                                       "==== Checking state of Single Board Card ===="};
        lines.insert(lines.end(), state.begin(), state.end());
        for (const std::string& l : {std::string("End of file reached"),
                                     "Downloaded " + std::to_string(bytes) + " bytes from file " + path,
                                     std::string("==== Firmware download complete ===="), std::string(" ")})
            lines.push_back(l);
        return lines;
    }
    // hooks() returns lambdas that hold this object's address. Tests therefore reset it by
    // assigning to it, and hooks taken earlier go on writing here.
    HookLog log;
};

// The states differ only in what goes ahead of the data and in the line logged for it. The data
// and the closing "GO 400" are the same for all four.
TEST_F(InterfaceDownload, EachMonitorStateReachesTheBootBlockItsOwnWay)
{
    const std::string firmware = srec_file(20);
    const std::string sent = without_lf(firmware);
    const struct {
        const char* console;
        std::string before_data;  // what the console got ahead of the firmware
        std::vector<std::string> state_lines;
    } cases[] = {
        // The main firmware is sent to its boot block before the boot-block check.
        {"MAIN", "\rGO 400\r\r\r", {}},
        // Already in the boot block: no "GO 400" ahead of the data.
        {"BOOT", "\r\r", {"==== Interface already in boot block ===="}},
        {"BOOTHIGH", "\r", {"==== It appears that the interface having it's BOOT BLOCK replaced."}},
        {"NoRam", "\rX\r\r", {"==== It appears that the interface is in a fault recovery state.  Attempting to fix."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.console);
        // The checks compare everything the console got and everything that was logged, so neither
        // the card nor the log may carry anything over from the case before.
        devsim::forget_cards();
        log = {};
        auto sim = card(c.console);
        const auto path = write_file(dir_ / "nx5.srec", firmware);
        download(path);
        EXPECT_EQ(sim->console_written(), c.before_data + sent + "GO 400\r");
        EXPECT_EQ(sim->console_firmware(), sent);
        EXPECT_THAT(log.lines, ElementsAreArray(expected(path.string(), c.state_lines, sent.size())));
        EXPECT_TRUE(log.boxes.empty());
        // One step per 128-byte read that sent bytes, over file size / 128.
        const int range = static_cast<int>(firmware.size() / 128);
        // front() and back() need at least one entry, so an empty list has to end the test here.
        ASSERT_FALSE(log.progress.empty());
        EXPECT_EQ(log.progress.front(), std::make_pair(0, range));
        // The file has 16 + 20 * 44 + 12 = 908 bytes, so the range is 908 / 128 = 7. The short
        // last block makes an eighth read, and the final position is one past the range.
        EXPECT_EQ(log.progress.back().first, static_cast<int>((firmware.size() + 127) / 128));
        EXPECT_EQ(log.done, 1);
    }
}

// One carriage return asks for the state, and nothing more is written once the answer offers no
// way in. The closing lines are logged all the same, but progress is never reported because no
// sending began.
TEST_F(InterfaceDownload, StatesWithoutAWayInGiveUpBeforeAnyData)
{
    const struct {
        const char* console;
        std::string written;
        std::string line;
    } cases[] = {
        {"silent", "\r", "==== The interface does not answer.  Unable to download ===="},
        {"SELFTEST", "\r", "==== The interface is in an unknown state.  Unable to download ===="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.console);
        devsim::forget_cards();
        log = {};
        auto sim = card(c.console);
        download(write_file(dir_ / "nx5.txt", "DATA\r\n"));
        EXPECT_EQ(sim->console_written(), c.written);
        EXPECT_EQ(log.errors, (Lines{c.line}));
        EXPECT_EQ(log.lines.back(), " ");
        // The error hook writes to both lists, so the error also stands in `lines`, ahead of these
        // two closing entries.
        EXPECT_EQ(log.lines[log.lines.size() - 2], "==== Firmware download complete ====");
        EXPECT_TRUE(log.progress.empty());
    }
}

TEST_F(InterfaceDownload, ABrokenSrecordFileIsRefusedBeforeTheConsoleOpens)
{
    auto sim = card("BOOT");
    std::string firmware = srec_file(3);
    // Offset 12 skips "S1", the count and the address (8 characters) and two data bytes, and lands
    // on the high digit of the third, 02. Flipping the lowest bit turns '0' into '1', still a hex
    // digit, so the checksum is the only thing wrong.
    firmware[firmware.find("S1") + 12] ^= 1;  // one data digit changed: the checksum no longer fits
    download(write_file(dir_ / "nx5.SREC", firmware));
    // Not even the carriage return that asks for the state was written, so the file is checked
    // first.
    EXPECT_EQ(sim->console_written(), "");
    EXPECT_EQ(log.errors, (Lines{"Not a valid S-record file (line 2: bad checksum); nothing was sent"}));
    // Other kinds go as they are: the monitor interprets them.
    log = {};
    // The escape \x02 ends at Q because Q is no hex digit; a digit or a letter from A to F there
    // would become part of it. The LF is dropped for this kind of file too.
    download(write_file(dir_ / "logic.jed", "\x02QF1234*\r\n"));
    EXPECT_EQ(sim->console_firmware(), "\x02QF1234*\r");
}

// A null path ends with the cancelled line alone. A failed open still gets the ordinary closing
// line, and also one message box that names the file.
TEST_F(InterfaceDownload, CancelAndOpenFailureEndWithTheirLines)
{
    CInterfaceFirmwareDownload(log.hooks(), 0, DownloadVariant::Cardcheck, 1ms, 1ms).Download(nullptr);
    EXPECT_EQ(log.lines, (Lines{" ", "==== Begin firmware download ====", "==== Download cancelled! ====", " "}));

    log = {};
    const std::string missing = (dir_ / "none.srec").string();
    CInterfaceFirmwareDownload(log.hooks(), 2, DownloadVariant::Cardcheck, 1ms, 1ms).Download(&missing);
    EXPECT_EQ(log.lines, (Lines{" ", "==== Begin firmware download ====", "Prepare to download: " + missing,
                                             "Failed with error(2) to open: 2", "==== Firmware download complete ====", " "}));
    ASSERT_EQ(log.boxes.size(), 1u);
    EXPECT_THAT(log.boxes[0], HasSubstr(missing));
}

TEST_F(InterfaceDownload, AbortStopsBetweenBlocksAndCancelsTheConsole)
{
    auto sim = card("BOOT");
    const std::string firmware = srec_file(40);
    auto hooks = log.hooks();
    // The first entry is the starting position 0, logged before any block, so a size above 3 means
    // three blocks were sent.
    hooks.aborted = [this] { return log.progress.size() > 3; };  // after the third block
    const std::string path = write_file(dir_ / "nx5.srec", firmware).string();
    CInterfaceFirmwareDownload(hooks, 0, DownloadVariant::Cardcheck, 1ms, 1ms).Download(&path);
    const std::string sent = without_lf(firmware.substr(0, 3 * 128));
    // Three blocks are 384 bytes of the file with 9 line ends, so 375 bytes went out. The exact
    // comparison also shows that no closing "GO 400" follows an abort.
    EXPECT_EQ(sim->console_written(), "\r\r" + sent);
    EXPECT_THAT(log.lines, ::testing::Contains("User requested abort!"));
    EXPECT_THAT(log.lines, ::testing::Not(::testing::Contains("End of file reached")));
    EXPECT_THAT(log.lines, ::testing::Contains("Downloaded " + std::to_string(sent.size()) + " bytes from file " + path));
    EXPECT_EQ(log.done, 1);
}

// The hook asks for an abort from the start, yet the whole file and the closing "GO 400" reach the
// console: this variant does not act on it.
TEST_F(InterfaceDownload, EnginedoctorsFormCannotBeAborted)
{
    auto sim = card("MAIN");
    const std::string firmware = srec_file(12);
    auto hooks = log.hooks();
    hooks.aborted = [] { return true; };
    const std::string path = write_file(dir_ / "nx5.srec", firmware).string();
    CInterfaceFirmwareDownload(hooks, 0, DownloadVariant::Enginedoctor, 1ms, 1ms).Download(&path);
    EXPECT_EQ(sim->console_written(), "\rGO 400\r\r\r" + without_lf(firmware) + "GO 400\r");
    EXPECT_THAT(log.lines, ::testing::Not(::testing::Contains("User requested abort!")));
}

TEST_F(InterfaceDownload, AWriteTheConsoleHoldsEndsTheSendingWithTheCount)
{
    auto sim = card("BOOT");
    const std::string firmware = srec_file(30);
    auto hooks = log.hooks();
    // After the second block the card stops taking console writes.
    hooks.progress = [&](int pos, int) {
        if (pos == 2)
            sim->set_console("hold");
    };
    const std::string path = write_file(dir_ / "nx5.srec", firmware).string();
    CInterfaceFirmwareDownload(hooks, 0, DownloadVariant::Cardcheck, 1ms, 1ms).Download(&path);
    // Two blocks are 256 bytes with 6 line ends, so both the error and the closing count say 250.
    const size_t sent = without_lf(firmware.substr(0, 256)).size();
    EXPECT_EQ(log.errors, (Lines{"Failed writing buffer after " + std::to_string(sent) + " bytes, code(0x3e5)"}));
    EXPECT_THAT(log.lines, ::testing::Contains("Downloaded " + std::to_string(sent) + " bytes from file " + path));
    EXPECT_THAT(log.lines, ::testing::Not(::testing::Contains("End of file reached")));
}

// For the recovery state, CR LF and "NoRam" must start exactly 16 characters before the end. Eight
// characters after "NoRam " fit (2 + 6 + 8 = 16); with nine the window starts at the LF and the
// state is unknown. "MAIN:" needs no line end before it, but it does need its colon.
TEST(MonitorState, IsToldFromTheEndOfTheAnswer)
{
    const struct {
        std::string answer;
        MonitorState state;
    } cases[] = {
        {"", MonitorState::NoResponse},
        {"\r\nNoRam recovery", MonitorState::FaultRecovery},
        {"NoRam recovery", MonitorState::Unknown},  // 14 characters: too short
        {"xx\r\nNoRam 12345678", MonitorState::FaultRecovery},
        {"xx\r\nNoRam 123456789", MonitorState::Unknown},
        {"\r\nBOOTHIGH:", MonitorState::BootHigh},
        {"\rBOOTHIGH:", MonitorState::Unknown},  // 10 characters
        {"MAIN:", MonitorState::Main},
        {"\r\n? x\r\nMAIN:", MonitorState::Main},
        {"\r\n", MonitorState::BootBlock},
        {"\n\r", MonitorState::Unknown},
        {"\r\nMAIN", MonitorState::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(monitor_state(c.answer), c.state) << c.answer;
}

// Both tools offer five filters as pairs of label and pattern. The order is part of what is
// checked, so the same index can hold different kinds: at 2, text files for one and Jedec files
// for the other.
TEST(InterfaceFirmwareFilters, EachToolHasItsOwnOrder)
{
    const auto cardcheck = interface_firmware_filters(DownloadVariant::Cardcheck);
    const auto engine = interface_firmware_filters(DownloadVariant::Enginedoctor);
    ASSERT_EQ(cardcheck.size(), 5u);
    ASSERT_EQ(engine.size(), 5u);
    EXPECT_EQ(cardcheck[0].second, "*.srec;*.txt;*.jed;*.vme");
    EXPECT_EQ(engine[0].second, "*.vme;*.jed;*.srec;*.txt");
    EXPECT_EQ(cardcheck[2].first, "Firmware in text files (*.txt)");
    EXPECT_EQ(engine[2].first, "Lattice Jedec files (*.jed or *.vme)");
    EXPECT_EQ(cardcheck[4], std::make_pair(std::string("All files(*.*)"), std::string("*.*")));
}

}  // namespace
}  // namespace vq::cardcheck::test
