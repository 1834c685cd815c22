/*
 * Runs the whole system report against simulated devices and registry keys and checks the lines it
 * logs. Each fixture test first sets up cards, boards or USB devices, then creates a document,
 * runs the report over it and looks at the document's entries and its report fields. Expected
 * lines are compared as exact text or by their start where a version or system name varies. One
 * plain test feeds reply bytes straight to the functions that word the firmware line and recognise
 * the console prompt.
 */
#include "tools/cardcheck/tests/cardcheck_fixture.h"

#include "tools/cardcheck/system_report.h"

#include <algorithm>

namespace vq::cardcheck::test {
namespace {

using namespace std::chrono_literals;

// Adds two helpers to the common fixture: one runs the report and hands back its message boxes,
// the other finds where a line stands in the log.
class CardcheckReport : public CardcheckFixture {
protected:
    // The report over what the test set up; the message boxes it showed.
    std::vector<std::string> run(CCardDiagDoc& doc)
    {
        std::vector<std::string> boxes;
        ReportOptions o;
        // Keeps the wait for a console that never answers short, so the silent devices below do
        // not slow the tests.
        o.console_wait = 1ms;
        // Collects the box texts instead of showing windows. The capture by reference holds
        // because the options end with this call.
        o.message_box = [&](const std::string& text) { boxes.push_back(text); };
        run_system_report(doc, o);
        return boxes;
    }
    static size_t index_of(const CCardDiagDoc& doc, const std::string& text)
    {
        const auto& e = doc.entries();
        // Gives the first entry with exactly this text, or the number of entries when there is
        // none; callers compare with size() to tell a missing line.
        return static_cast<size_t>(
            std::find_if(e.begin(), e.end(), [&](const LogEntry& x) { return x.text == text; }) - e.begin());
    }
};

TEST_F(CardcheckReport, NoBoardKeyAndNoCardPairGiveOneErrorLineAndNoBox)
{
    CCardDiagDoc doc(dir_);
    const auto boxes = run(doc);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(texts(doc, LOG_ERROR), (std::vector<std::string>{"Error opening key 0x2"}));
    EXPECT_TRUE(has_text(doc, "Birchmont driver is not loaded"));
    EXPECT_TRUE(has_text(doc, "BirchmontSB driver is not loaded"));
    EXPECT_TRUE(has_text(doc, "No SCSI printers found on system"));
    EXPECT_TRUE(has_text(doc, "JungoUSB - WinDriver NOT loaded:DvUsb driver is not loaded."));
    EXPECT_TRUE(has_text(doc, "DvUSB - No devices detected: DvUsb driver is not loaded."));
    EXPECT_FALSE(doc.report.pair.found);
    // Version (or its stand-in), processor, system, then the rest; the listing closes it.
    EXPECT_EQ(doc.entries()[1].text.rfind("Processor Architecture: ", 0), 0u);
    // rfind with position 0 can match at the start only, so this tests a prefix; the rest of the
    // line depends on the machine.
    EXPECT_EQ(doc.entries()[2].text.rfind("OS ", 0), 0u);
    EXPECT_EQ(doc.entries().back().text, "Log To Disk: True");
    // A missing separator would get the index size(), which is above that of the last entry, so
    // this also proves that the separator was logged.
    EXPECT_LT(index_of(doc, "==================================================="), index_of(doc, "Log To Disk: True"));
}

// The warning has to appear twice, once as the only box and once in the log, although the card
// itself opens.
TEST_F(CardcheckReport, ACardPairWithoutBoardsShowsTheBoxAndTheWarning)
{
    card_pair(0);
    CCardDiagDoc doc(dir_);
    const auto boxes = run(doc);
    EXPECT_EQ(boxes, (std::vector<std::string>{"WARNING: NO NX5 CARDS FOUND IN SYSTEM"}));
    EXPECT_TRUE(has_text(doc, "WARNING: NO NX5 CARDS FOUND IN SYSTEM"));
    EXPECT_TRUE(has_text(doc, "Found and opened Birchmont0"));
}

// The simulated cable joins PCI port 1 to NX5 port 0. The check tries 0-0, 0-1 and then 1-0, where
// it finds the connection, so three check lines come before the result.
TEST_F(CardcheckReport, ABoardThatAnswersIsQueriedAndItsCablingFoundOnPair10)
{
    card_pair(1, "1,0");
    register_board("0", 0x300);
    CCardDiagDoc doc(dir_);
    EXPECT_TRUE(run(doc).empty());
    const std::vector<std::string> expected = {
        "Found NX5 Card 0; IOBase is 0x300", "Firmware Rev: 0x01", "Firmware Type: 0x00", "QL Type: 0x41",
        "QL Rev: 0x01", "Found and opened Birchmont0", "Found 1 NX5 Boards", "0. Checking NX cabling for ioBase 0x300",
        std::string(68, '-'), "Check PCI NX 0 --> NX5 NX 0", "Check PCI NX 0 --> NX5 NX 1",
        "Check PCI NX 1 --> NX5 NX 0", "-->> Looks like connection is: PCI NX 1 and NX5 NX 0",
    };
    size_t last = 0;
    // Walks the expected lines in order. Other lines may stand between them, but none may be
    // missing or come before its predecessor.
    for (const std::string& line : expected) {
        const size_t at = index_of(doc, line);
        ASSERT_LT(at, doc.entries().size()) << line;
        EXPECT_GE(at, last) << line;
        last = at;
    }
    EXPECT_EQ(doc.report.boards[0].pci_port, 1);
    EXPECT_EQ(doc.report.boards[0].nx5_port, 0);
    // The streamed front() is evaluated only when the expectation fails, and then the list has at
    // least one entry.
    EXPECT_TRUE(texts(doc, LOG_ERROR).empty()) << texts(doc, LOG_ERROR).front();
}

TEST_F(CardcheckReport, ABoardBusyPastTheLimitIsLeftWithALogLine)
{
    card_pair(1);
    // Makes the device report busy far longer than the 20 ms limit set below, so polling has to
    // end by the limit and not by the board becoming ready.
    sim_device("Birchmont0", {{"Faults", "busy count=100000"}});
    register_board("0", 0x300);
    set_dword(CARDCHECK_KEY, BUSY_LIMIT_VALUE, 20);
    CCardDiagDoc doc(dir_);
    run(doc);
    EXPECT_TRUE(has_text(doc, "Board still busy after 20 ms; polling stopped"));
    // The report goes on: the ping still finds the cable.
    EXPECT_TRUE(has_text(doc, "-->> Looks like connection is: PCI NX 0 and NX5 NX 0"));
    EXPECT_EQ(doc.entries().back().text, "Log To Disk: True");
}

TEST_F(CardcheckReport, FurtherBoardSubkeysAreLoggedAndSkipped)
{
    card_pair(4, "0,1");
    // Registers b0 to b4 at 0x280, 0x288, 0x290, 0x298 and 0x2A0. Four boards are taken, so b4 is
    // the one that gets the skip line.
    for (int n = 0; n < 5; ++n)
        register_board("b" + std::to_string(n), 0x280 + 8 * n);
    CCardDiagDoc doc(dir_);
    run(doc);
    EXPECT_EQ(doc.report.board_count, 4);
    EXPECT_TRUE(has_text(doc, "NX5 board subkey b4 skipped: at most 4 boards are checked"));
    EXPECT_TRUE(has_text(doc, "Found 4 NX5 Boards"));
}

// Three consoles give three outcomes: a firmware reply, a boot prompt and silence. The last two
// are both logged as not loaded.
TEST_F(CardcheckReport, SingleBoardCardsByWhatTheirConsoleAnswers)
{
    sim_device("BirchmontSB0", {{"Model", "halyard/Quasar"}});
    sim_device("BirchmontSB1", {{"Console", "BOOTHIGH"}});
    sim_device("BirchmontSB2", {{"Console", "silent"}});
    sim_device("DorvaneScsiPrinter0");
    CCardDiagDoc doc(dir_);
    run(doc);
    // A board that is not loaded still counts as opened.
    EXPECT_EQ(doc.report.single.opened, 3);
    EXPECT_TRUE(doc.report.scsi_found);
    const auto& e = doc.entries();
    EXPECT_TRUE(std::any_of(e.begin(), e.end(), [](const LogEntry& x) {
        return x.text.rfind("BirchmontSB0 is running ", 0) == 0 && x.text.find("with EPLD") != std::string::npos;
    }));
    EXPECT_TRUE(has_text(doc, "Found and opened BirchmontSB1, board not loaded"));
    EXPECT_TRUE(has_text(doc, "Found and opened BirchmontSB2, board not loaded"));
    EXPECT_TRUE(has_text(doc, "A DorvaneScsiPrinter was found."));
}

TEST(CardcheckReportLines, FirmwareAndTargetNames)
{
    // The reply holds version, target letter, EPLD and firmware number in that order. Version 0x21
    // is printed by its hex digits as 2.1. An unknown firmware number is shown in decimal, as #24,
    // and an unknown target letter in hex, V as 0x56.
    const struct {
        std::array<uint8_t, 4> reply;
        const char* line;
    } cases[] = {
        {{0x21, 'T', 0x07, 19}, "BirchmontSB0 is running halyard firmware version 2.1 (0x21) for halyard target with EPLD 0x07\r\n"},
        {{0x10, 'A', 0x01, 24}, "BirchmontSB0 is running Unknown firmware #24 version 1.0 (0x10) for Sheetlink target with EPLD 0x01\r\n"},
        {{0x10, 'V', 0x01, 0}, "BirchmontSB0 is running Plugin firmware version 1.0 (0x10) for unknown target 0x56 with EPLD 0x01\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sb_firmware_line(0, c.reply), c.line);
    // The main prompt is found after a leading CR LF; the boot prompt and an empty reply do not
    // count as it.
    const uint8_t main[] = {'\r', '\n', 'M', 'A', 'I', 'N', ':'}, boot[] = {'B', 'O', 'O', 'T', 'H', 'I', 'G', 'H', ':'};
    EXPECT_TRUE(console_shows_main(main));
    EXPECT_FALSE(console_shows_main(boot));
    EXPECT_FALSE(console_shows_main(std::span<const uint8_t>()));
}

TEST_F(CardcheckReport, UsbInterfacesOfBothFamiliesAndTheMenuLabels)
{
    sim_device("BirchmontUSB0", {{"Model", "halyard/Quasar"}});
    sim_device("BirchmontUSB1", {{"Model", "usb/PIF"}});
    CCardDiagDoc doc(dir_);
    run(doc);
    const auto& e = doc.entries();
    // Counts entries by their start, since the firmware version that follows is not fixed here.
    const auto starts = [&](const std::string& head) {
        return std::count_if(e.begin(), e.end(), [&](const LogEntry& x) { return x.text.rfind(head, 0) == 0; });
    };
    // Of the two devices only the halyard one matches this line, while the DvUSB listing below
    // names both.
    EXPECT_EQ(starts("Device detected: BirchmontUSB for halyard, running firmware version "), 1);
    EXPECT_EQ(starts("DvUSB - Device detected: "), 2);
    const auto labels = label_usb_menu();
    // One label for the Jungo family comes first, followed by one DvUsb label for each of the two
    // devices.
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], "Jungo: BirchmontUSB for halyard");
    EXPECT_EQ(labels[1], "DvUsb: BirchmontUSB for halyard");
}

}  // namespace
}  // namespace vq::cardcheck::test
