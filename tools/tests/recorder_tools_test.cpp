// The recorder tools' windows offscreen, driven as an operator drives them, on the
// simulated card and recorder; the commands those received are checked beside the texts.
#include "platform/tests/box_answerer.h"

#include "devaccess/cdbport/cdbport.h"
#include "devaccess/sim/sim_scsi.h"
#include "devaccess/sim/tests/sim_test_support.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "tools/drumwatch/drum_service.h"
#include "tools/enginereport/engine_watch.h"
#include "tools/enginereport/ui/enginereport_window.h"
#include "tools/drumwatch/ui/drumwatch_dialog.h"
#include "tools/scsiprobe/ui/recorder_status_dialog.h"
#include "tools/devif/card_port.h"
#include "tools/slicepanel/card_media.h"
#include "tools/slicepanel/ui/slicepanel_dialog.h"
#include "tools/trimpanel/discharge.h"
#include "tools/trimpanel/ui/trimpanel_dialog.h"

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; MutexHolder passes it on so that its child runs
// with the test's environment.
extern char** environ;

namespace vq::tools::test {
namespace {

namespace p = vq::platform;
using p::test::BoxAnswerer;
using Bytes = std::vector<uint8_t>;
using Texts = std::vector<std::string>;

// qWaitFor processes events between checks, so window timers keep firing while a test waits. It
// returns false after a minute, which callers turn into a failure with ASSERT_TRUE.
bool wait_for(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 60000);
}

// ASSERT_EQ returns from this helper alone: when the key can't be created the test is marked
// failed but the caller goes on.
void set_dword(p::RegKey root, const std::string& key, const std::string& name, uint32_t value)
{
    p::RegKey k;
    ASSERT_EQ(p::reg_create_key(root, key, p::KEY_ALL_ACCESS, &k), p::ERROR_SUCCESS);
    p::reg_set_value(k, name, p::REG_DWORD, &value, sizeof value);
    p::reg_close_key(k);
}

// Returns false when the key or the value is missing. Callers set *value to 99 beforehand, so a
// zero they then see was read from the registry.
bool read_dword(const std::string& key, const std::string& name, uint32_t* value)
{
    p::RegKey k;
    if (p::reg_open_key(p::HKEY_CURRENT_USER, key, p::KEY_READ, &k) != p::ERROR_SUCCESS)
        return false;
    uint32_t type = 0, size = sizeof *value;
    const bool ok = p::reg_query_value(k, name, &type, value, &size) == p::ERROR_SUCCESS;
    p::reg_close_key(k);
    return ok;
}

// Gives the text stored for a job number. A missing key, a missing value and an empty value all
// come back as an empty string; otherwise the text ends at its first zero byte.
std::string job_map(const std::string& job)
{
    p::RegKey k;
    if (p::reg_open_key(p::HKEY_CURRENT_USER, drumwatch::JOB_MAP_KEY, p::KEY_READ, &k) != p::ERROR_SUCCESS)
        return {};
    Bytes data;
    uint32_t type = 0;
    p::reg_query_value(k, job, &type, &data);
    p::reg_close_key(k);
    return data.empty() ? std::string() : std::string(reinterpret_cast<const char*>(data.data()));
}

// Finds a button by the object name its window gave it, not by its caption, so captions can change
// without touching the tests.
QPushButton* button(QWidget& window, const char* name)
{
    auto* b = window.findChild<QPushButton*>(name);
    EXPECT_NE(b, nullptr) << name;
    return b;
}

// The simulated recorders outlive a window and are looked up by unit name, so they are dropped
// both before and after each test. Exact counts such as one page, or a whole command log, depend
// on that fresh start.
class RecorderTools : public devsim::test::SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        devsim::forget_scsi_recorders();
    }
    void TearDown() override
    {
        devsim::forget_scsi_recorders();
        SimFixture::TearDown();
    }
    // Looks the recorder up at each call rather than keeping a pointer, so a test that forgets the
    // recorders midway gets the new one.
    std::shared_ptr<devsim::SimScsiRecorder> recorder() { return devsim::scsi_recorder_for_unit("DorvaneScsiPrinter0"); }
    // Clicks a button of a shown window with a first key press for the splash-free start.
    void click(QWidget& window, const char* name)
    {
        QTest::mouseClick(button(window, name), Qt::LeftButton);
    }
};

// --- drumwatch ---------------------------------------------------------------------------

TEST(DrumwatchLists, FlushListsByteForByte)
{
    // 66 bytes are an 8-byte header, whose byte 7 announces an 8-byte block descriptor, then the
    // page at offset 16: two bytes of page code and length, and 0x30 = 48 bytes of content.
    Bytes setup(66, 0);
    setup[7] = 8;
    setup[14] = 2;
    setup[16] = 0x1E;
    setup[17] = 0x30;
    // Offsets in the pairs count from the start of the page, hence the 16 added below. Bytes 38
    // and 39 hold the length high byte first: 1234 / 10 = 123 in whole numbers, plus 70 is 193 =
    // 0x00C1.
    for (auto [at, v] : std::initializer_list<std::pair<int, uint8_t>>{
             {28, 1}, {29, 1}, {30, 2}, {38, 0x00}, {39, 0xC1}, {43, 200}, {47, 1}, {49, 1}})
        setup[16 + at] = v;
    EXPECT_EQ(drumwatch::flush_setup_list(1234), setup) << "1234 / 10 + 70 = 193";
    // The same layout with a shorter page: 16 + 2 + 0x2C (44) = 62 bytes.
    Bytes details(62, 0);
    details[7] = 8;
    details[14] = 2;
    details[16] = 0x1C;
    details[17] = 0x2C;
    for (auto [at, v] : std::initializer_list<std::pair<int, uint8_t>>{
             {4, 1}, {5, 0xE0}, {8, 1}, {9, 0xE0}, {13, 0x20}, {16, 0x10}, {18, 1}, {20, 1}, {45, 0x20}})
        details[16 + at] = v;
    EXPECT_EQ(drumwatch::flush_details_list(), details);
}

TEST(DrumwatchLists, LoadCheckAndRemainingText)
{
    // Builds a status record with its length in byte 1 and the three bytes the load check depends
    // on; the rest stay zero.
    auto record = [](uint8_t length, uint8_t b10, uint8_t b12, uint8_t b13) {
        cdbport::ScannerStatusRecord r{};
        r.bytes[1] = length;
        r.bytes[10] = b10;
        r.bytes[12] = b12;
        r.bytes[13] = b13;
        return r;
    };
    // The seven false rows each change a single byte of the first row, so every byte is shown to
    // matter by itself. The second row shows that the expected bytes differ with the record
    // length: 0x41 in byte 12 means not loaded at length 25 with 0x08 in byte 10, but not at
    // length 23 with 0x00 there.
    const struct {
        cdbport::ScannerStatusRecord r;
        bool not_loaded;
    } cases[] = {
        {record(23, 0x00, 0x51, 4), true},  {record(25, 0x08, 0x41, 4), true},  {record(23, 0x04, 0x51, 4), false},
        {record(23, 0x00, 0x50, 4), false}, {record(23, 0x00, 0x41, 4), false}, {record(23, 0x00, 0x11, 4), false},
        {record(23, 0x00, 0x51, 3), false}, {record(24, 0x00, 0x51, 4), false}, {record(22, 0x00, 0x51, 4), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drumwatch::not_loaded(c.r), c.not_loaded)
            << int(c.r.bytes[1]) << " " << int(c.r.bytes[10]) << " " << int(c.r.bytes[12]);
    cdbport::ScannerStatusRecord warn = record(23, 0, 0, 0);
    warn.bytes[17] = 1;
    warn.bytes[21] = 6;
    EXPECT_EQ(drumwatch::load_warnings(warn), (Texts{"Warning: Media not loaded", "Warning: Traverse initializing"}));
    // The warning bytes stay as they were and the length alone changes, so the empty result comes
    // from the length.
    warn.bytes[1] = 24;
    EXPECT_TRUE(drumwatch::load_warnings(warn).empty());
    // The argument is in millimetres: 30480 / 304.8 = 100 feet and 30480 / 1000 = 30.48 metres.
    EXPECT_EQ(drumwatch::remaining_text(30480), "Media Remaining: 100.00 feet; 30.48 meters");
}

// Follows a whole flush: the stored lengths go in, one page reaches the recorder, the lengths are
// reset and the job map records the eject. SSMaxOffset is left unset to begin with.
TEST_F(RecorderTools, DrumwatchFlushesTheStoredLengthAndRecordsTheEject)
{
    set_dword(p::HKEY_CURRENT_USER, drumwatch::IMPOSITION_KEY, "FSMaxOffset", 1234);
    set_dword(p::HKEY_CURRENT_USER, drumwatch::IMPOSITION_KEY, "FSOffset", 500);
    set_dword(p::HKEY_CURRENT_USER, drumwatch::IMPOSITION_KEY, "SSOffset", 7);
    drumwatch::ui::DrumwatchDialog window;
    window.show();
    // The answerer has to exist before the click. The box runs its own event loop inside the
    // click, which does not return until something answers the box.
    BoxAnswerer boxes;
    click(window, "flush");
    EXPECT_EQ(boxes.texts, Texts{"Flush complete"});
    // The 32 blank blocks made one page of the image details sent.
    const auto page = recorder()->last_page();
    EXPECT_TRUE(page.ok) << page.status;
    EXPECT_EQ(recorder()->pages(), 1u);
    // read_dword must succeed for all four names, so the flush is expected to write SSMaxOffset
    // too, though nothing stored it before.
    for (const char* name : {"SSOffset", "SSMaxOffset", "FSOffset", "FSMaxOffset"}) {
        uint32_t v = 99;
        EXPECT_TRUE(read_dword(drumwatch::IMPOSITION_KEY, name, &v)) << name;
        EXPECT_EQ(v, 0u) << name;
    }
    EXPECT_EQ(job_map("1"), "Media Eject");

    // The answerer keeps adding to its texts, so they are cleared before the next click is
    // checked.
    boxes.texts.clear();
    click(window, "remaining");
    EXPECT_EQ(boxes.texts, Texts{"Media Remaining: 100.00 feet; 30.48 meters"});
}

// End to end: the drum lengths as the SCSI back end stores them after a page, then a flush.
TEST_F(RecorderTools, DrumwatchFlushesWhatTheScsiBackEndStored)
{
    // The lengths are stored by the back end's own function instead of set_dword, so this test
    // fails if the two sides stop agreeing on the key or the value names.
    StoreImpositionValues(11, 22, 500, 2000);
    drumwatch::ui::DrumwatchDialog window;
    window.show();
    BoxAnswerer boxes;
    click(window, "flush");
    EXPECT_EQ(boxes.texts, Texts{"Flush complete"});
    EXPECT_TRUE(recorder()->last_page().ok);
    uint32_t v = 99;
    ASSERT_TRUE(read_dword(drumwatch::IMPOSITION_KEY, "FSMaxOffset", &v));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(job_map("1"), "Media Eject");
}

// Covers two early ends of a flush. With no length stored no page is written, yet the eject is
// still recorded for job 1; with no driver to open, the box names the opening step.
TEST_F(RecorderTools, DrumwatchSaysWhichStepStoppedTheFlush)
{
    drumwatch::ui::DrumwatchDialog window;
    window.show();
    BoxAnswerer boxes;
    click(window, "flush");
    EXPECT_EQ(boxes.texts, Texts{"No flush amount stored"});
    EXPECT_EQ(recorder()->pages(), 0u) << "nothing written";
    EXPECT_EQ(job_map("1"), "Media Eject") << "the job status step still runs";

    set_device("", "Backend", "none");
    boxes.texts.clear();
    click(window, "flush");
    // The size is asserted first because the next line indexes the first text.
    ASSERT_EQ(boxes.texts.size(), 1u);
    // rfind from position 0 tests for a prefix, which leaves the error number after the bracket
    // open.
    EXPECT_EQ(boxes.texts[0].rfind("Trouble opening the SCSI driver, error(", 0), 0u) << boxes.texts[0];
}

// Both ways of closing must ask: the button, answered No here, and the window's own close,
// answered Yes. The texts are not cleared between them, so the second question brings the count to
// 2.
TEST_F(RecorderTools, ClosingAsksFirst)
{
    drumwatch::ui::DrumwatchDialog window;
    window.show();
    BoxAnswerer boxes(QMessageBox::No);
    click(window, "close");
    EXPECT_EQ(boxes.texts, Texts{"Are you sure you want to quit"});
    EXPECT_TRUE(window.isVisible());
    boxes.answer(QMessageBox::Yes);
    window.close();
    EXPECT_EQ(boxes.texts.size(), 2u);
    EXPECT_FALSE(window.isVisible());
}

// --- trimpanel ---------------------------------------------------------------------------

// A recorder driver that answers each control from a script and notes the codes.
struct ScriptedDriver : p::DeviceBackend {
    // The script and the log are static because the backend object is made by the factory when a
    // port opens it, and the test holds no pointer to it.
    static inline std::vector<uint32_t> codes;
    static inline std::vector<uint32_t> answers;
    uint32_t control(uint32_t code, std::span<const uint8_t>, std::span<uint8_t>, uint32_t* returned) override
    {
        *returned = 0;
        // The count of earlier calls picks the answer, so the first control gets answers[0]. Calls
        // past the end of the script succeed: with {attention, 0}, the third control and later
        // ones return 0.
        const size_t n = codes.size();
        codes.push_back(code);
        return n < answers.size() ? answers[n] : 0;
    }
    uint32_t write(std::span<const uint8_t>) override { return 0; }
};

// Checks the exact order of controls for each point where a discharge can stop, and the text shown
// for it.
TEST_F(RecorderTools, TrimpanelRetriesAUnitAttentionThenDischarges)
{
    p::register_device_backend("scripted", {[](const p::DeviceConfig&, std::string*) {
                                                 return std::unique_ptr<p::DeviceBackend>(new ScriptedDriver);
                                             },
                                             false});
    set_device("DorvaneScsiPrinter0", "Backend", "scripted");
    // The sense data is packed one byte each under the error flag: key 6, code 0x29, qualifier 0.
    // The texts print the value without the flag, in hex and with no leading zero, so this one
    // reads 62900.
    const uint32_t attention = p::SCSI_ERROR_CHECK | 0x062900;
    // One attention is retried, a second ends the attempt before the unit is reserved. Once the
    // reservation has succeeded a release follows whatever the discharge returns; in the last row
    // the reservation itself fails with 0x020403, so there is nothing to release.
    const struct {
        std::vector<uint32_t> answers;
        std::vector<uint32_t> codes;
        Texts shown;
    } cases[] = {
        {{attention, 0},
         {devif::SCSI_TEST_UNIT_READY, devif::SCSI_TEST_UNIT_READY, devif::SCSI_RESERVE, devif::SCSI_DISCHARGE,
          devif::SCSI_RELEASE},
         {}},
        {{attention, attention},
         {devif::SCSI_TEST_UNIT_READY, devif::SCSI_TEST_UNIT_READY},
         {"Failure issuing FT-R discharge command, status: 62900"}},
        // A failed discharge still releases the unit.
        {{0, 0, p::SCSI_ERROR_CHECK | 0x0980FF},
         {devif::SCSI_TEST_UNIT_READY, devif::SCSI_RESERVE, devif::SCSI_DISCHARGE, devif::SCSI_RELEASE},
         {"Failure issuing FT-R discharge command, status: 980ff"}},
        {{0, 0, p::ERROR_NOT_SUPPORTED},
         {devif::SCSI_TEST_UNIT_READY, devif::SCSI_RESERVE, devif::SCSI_DISCHARGE, devif::SCSI_RELEASE},
         {"Failure issuing FT-R discharge command: this recorder family has no discharge command here"}},
        {{0, p::SCSI_ERROR_CHECK | 0x020403},
         {devif::SCSI_TEST_UNIT_READY, devif::SCSI_RESERVE},
         {"Failure issuing FT-R discharge command, status: 20403"}},
    };
    trimpanel::ui::TrimpanelDialog window;
    window.show();
    for (const auto& c : cases) {
        // Clearing the codes also rewinds the script, since their count is the index into the
        // answers.
        ScriptedDriver::codes.clear();
        ScriptedDriver::answers = c.answers;
        BoxAnswerer boxes;
        click(window, "discharge");
        EXPECT_EQ(ScriptedDriver::codes, c.codes);
        EXPECT_EQ(boxes.texts, c.shown);
    }
    // A port made without open() has no handle, so the call returns 1 and reports through the list
    // instead of a box.
    devif::RecorderPort closed;
    Texts shown;
    EXPECT_EQ(trimpanel::IssueScsiClassIoctl(closed, devif::SCSI_RESERVE, &shown), 1u);
    EXPECT_EQ(shown, Texts{"IssueScsiClassIoctl: SCSI handle not open"});
}

// On the simulated FT-R the discharge goes between the unit's reservation and release; a
// recorder gone offline refuses it, and the unit is released all the same.
TEST_F(RecorderTools, TrimpanelDischargesTheSimulatedRecorder)
{
    // The six-byte commands expected in the recorder's log: 0x16 reserves the unit and 0x17
    // releases it.
    const Bytes reserve = {0x16, 0, 0, 0, 0, 0}, release = {0x17, 0, 0, 0, 0, 0};
    const Bytes discharge = {devsim::SIM_MEDIA_COMMAND, devsim::SIM_MEDIA_DISCHARGE, 0, 0, 0, 0};
    // In the offline row the refused discharge is absent from the log, while the reserve and
    // release around it are there.
    const struct {
        const char* faults;
        Texts shown;
        std::vector<Bytes> commands;
    } cases[] = {
        {"", {}, {reserve, discharge, release}},
        {"offline", {"Failure issuing FT-R discharge command, status: 20403"}, {reserve, release}},
    };
    trimpanel::ui::TrimpanelDialog window;
    window.show();
    for (const auto& c : cases) {
        // Starts each case with a new recorder, so the log compared below holds the commands of
        // this case alone.
        devsim::forget_scsi_recorders();
        set_device("DorvaneScsiPrinter0", "Model", "wherry");
        set_device("DorvaneScsiPrinter0", "Faults", c.faults);
        BoxAnswerer boxes;
        click(window, "discharge");
        EXPECT_EQ(boxes.texts, c.shown) << c.faults;
        // The driver's own reservation at open and release at close frame the tool's.
        auto log = recorder()->diagnostic_log();
        // The comparison drops the first and last entries, which needs at least two. A normal run
        // logs five, reserve, reserve, discharge, release, release, and the middle three are
        // compared.
        ASSERT_GE(log.size(), 2u) << c.faults;
        EXPECT_EQ(std::vector<Bytes>(log.begin() + 1, log.end() - 1), c.commands) << c.faults;
    }
}

// Quits one window and opens another to show that the rectangle survives. The inner block destroys
// the first window before the stored placement is read.
TEST_F(RecorderTools, TrimpanelKeepsItsRectangleOnQuit)
{
    {
        trimpanel::ui::TrimpanelDialog window;
        window.show();
        window.setGeometry(40, 50, 300, 120);
        BoxAnswerer boxes;
        click(window, "quit");
        EXPECT_EQ(boxes.texts, Texts{"Are you sure you want to quit"});
    }
    trimpanel::Rect r;
    ASSERT_TRUE(trimpanel::read_placement(&r));
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 50);
    // The right edge is stored as left plus width, 40 + 300 = 340, unlike QRect::right(), which
    // would give 339.
    EXPECT_EQ(r.right - r.left, 300);
    trimpanel::ui::TrimpanelDialog again;
    // This window is not shown, so its position must come from its constructor.
    EXPECT_EQ(again.geometry().topLeft(), QPoint(40, 50));
}

// --- slicepanel --------------------------------------------------------------------------

TEST_F(RecorderTools, SlicepanelCutsOnTheSingleBoardCardAndFallsBackToPers0)
{
    // The card reports busy twice before it finishes, so the cut has to get through the polling to
    // succeed.
    set_device("", "Faults", "busy count=2");
    slicepanel::ui::SlicepanelDialog window;
    window.show();
    BoxAnswerer boxes;
    click(window, "cut");
    EXPECT_EQ(boxes.texts, Texts{"Cut complete"});
    EXPECT_EQ(window.findChild<QLabel*>("device")->text(), "Card: birchmontSB0");

    // Only the card pair's command device is set up.
    set_device("", "Backend", "none");
    // With pers0 back on the simulated backend and the first name unable to open, the discharge
    // has to move on to the second name.
    set_device("pers0", "Backend", "sim");
    boxes.texts.clear();
    click(window, "discharge");
    EXPECT_EQ(boxes.texts, Texts{"Discharge complete"});
    EXPECT_EQ(window.findChild<QLabel*>("device")->text(), "Card: pers0");

    // Now neither name opens, so the text for an unavailable card is shown in place of a cut
    // result.
    set_device("pers0", "Backend", "none");
    boxes.texts.clear();
    click(window, "cut");
    EXPECT_EQ(boxes.texts, Texts{slicepanel::CANT_OPEN});
}

// A card driver that notes each command and answers each status read from a script.
struct ScriptedCard : p::DeviceBackend {
    // Static for the same reason as in ScriptedDriver. next is the read position in statuses and
    // has to go back to 0 whenever a new script is set.
    static inline std::vector<std::pair<uint32_t, Bytes>> sent;
    static inline std::vector<uint8_t> statuses;
    static inline size_t next = 0;
    uint32_t control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned) override
    {
        *returned = 0;
        // One control entry serves both directions: a call with input is a command to note, a call
        // without input is a status read.
        if (!in.empty()) {
            sent.emplace_back(code, Bytes(in.begin(), in.end()));
            return 0;
        }
        // Running out of script makes the read fail, which is how the case with no statuses gets
        // its failure.
        if (out.empty() || next >= statuses.size())
            return p::ERROR_NO_DATA;
        out[0] = statuses[next++];
        *returned = 1;
        return 0;
    }
    uint32_t write(std::span<const uint8_t>) override { return 0; }
};

TEST_F(RecorderTools, SlicepanelSendsTheCommandThenPollsWhileBusy)
{
    p::register_device_backend("scripted-card", {[](const p::DeviceConfig&, std::string*) {
                                                      return std::unique_ptr<p::DeviceBackend>(new ScriptedCard);
                                                  },
                                                  false});
    set_device("", "Backend", "scripted-card");
    // Status 1 means busy and leads to one more poll each time: {1, 1, 2} gives two polls and
    // success, while {1, 4} gives one poll and failure. A first status of 3 succeeds with no poll
    // at all.
    const struct {
        const char* button;
        std::vector<uint8_t> statuses;
        size_t polls;
        const char* shown;
    } cases[] = {
        {"cut", {1, 1, 2}, 2, "Cut complete"},
        {"discharge", {3}, 0, "Discharge complete"},
        {"cut", {1, 4}, 1, "Cut failed"},
        {"discharge", {}, 0, "Discharge failed"},
    };
    slicepanel::ui::SlicepanelDialog window;
    window.show();
    for (const auto& c : cases) {
        ScriptedCard::sent.clear();
        ScriptedCard::statuses = c.statuses;
        ScriptedCard::next = 0;
        BoxAnswerer boxes;
        click(window, c.button);
        EXPECT_EQ(boxes.texts, Texts{c.shown});
        // The command byte goes out once, 8 for cut or 7 for discharge. Each poll after it is a
        // 0x1F byte sent with the same control code, so the first case logs 8, 0x1F, 0x1F.
        std::vector<std::pair<uint32_t, Bytes>> expected = {
            {devif::SB_COMMAND, {uint8_t(std::string(c.button) == "cut" ? 8 : 7)}}};
        for (size_t i = 0; i < c.polls; ++i)
            expected.push_back({devif::SB_COMMAND, {0x1F}});
        EXPECT_EQ(ScriptedCard::sent, expected) << c.shown;
    }
}

TEST_F(RecorderTools, SlicepanelGivesUpOnACardThatStaysBusy)
{
    // A million busy answers at 150 ms apart would last over 41 hours, so the time limit is what
    // ends this command.
    set_device("", "Faults", "busy count=1000000");
    // One second in place of the default 120 keeps the test short. The value is read when the
    // command is sent, so it has to be stored before the click.
    set_dword(p::HKEY_CURRENT_USER, slicepanel::SETTINGS_KEY, "PollLimitSeconds", 1);
    slicepanel::ui::SlicepanelDialog window;
    window.show();
    BoxAnswerer boxes;
    click(window, "cut");
    EXPECT_EQ(boxes.texts, Texts{"Cut failed"});
}

// --- scsiprobe ---------------------------------------------------------------------------

TEST(ScsiprobeStart, CommandLines)
{
    // Longer than the 63 characters of a device name that the parser keeps.
    const std::string long_name(80, 'x');
    // The number on the line is doubled into ticks, 5 giving 10 and 3 giving 6, which at 500 ms a
    // tick makes it a number of seconds. Text right after the digits is the device, a leading
    // blank included, and naming one this way turns the further copies off. A name with no number
    // before it leaves them on.
    const struct {
        const char* line;
        int ticks;
        std::string device;
        bool copies;
    } cases[] = {
        {"", 5, "DorvaneScsiPrinter0", true},
        {" 5DorvaneScsiPrinter2", 10, "DorvaneScsiPrinter2", false},
        {" 5 DorvaneScsiPrinter2", 10, " DorvaneScsiPrinter2", false},
        {"\t(3", 6, "DorvaneScsiPrinter0", true},
        {"DorvaneScsiPrinter0", 5, "DorvaneScsiPrinter0", true},
    };
    for (const auto& c : cases) {
        const auto o = scsiprobe::parse_command_line(c.line);
        EXPECT_EQ(o.ticks, c.ticks) << c.line;
        EXPECT_EQ(o.device, c.device) << c.line;
        EXPECT_EQ(o.start_copies, c.copies) << c.line;
    }
    EXPECT_EQ(scsiprobe::parse_command_line("1" + long_name).device, long_name.substr(0, 63));
    // The directory is ignored and so is the case of the letters, so SCSIPROBEj matches scsiprobeJ
    // and gives metric units.
    EXPECT_EQ(scsiprobe::units_for_program("/opt/bin/SCSIPROBEj", "scsiprobeJ"), scsiprobe::UNITS_METRIC);
    EXPECT_EQ(scsiprobe::units_for_program("/opt/bin/scsiprobe", "scsiprobeJ"), scsiprobe::UNITS_ENGLISH);
}

// Adds label reading to the recorder fixture; the enginereport tests use it as well.
class Scsiprobe : public RecorderTools {
protected:
    // The name must be that of an existing label, because the pointer found is used without a
    // check.
    QString text(QWidget& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }
};

// Runs one window from start to close: the first poll, a change of units, and the placement
// written when the window goes.
TEST_F(Scsiprobe, ShowsTheRecorderAndKeepsUnitsPerDevice)
{
    {
        // Checks the title alone. This window has a device name of its own, so the placement it
        // leaves does not touch the device used below.
        auto window_owner = scsiprobe::ui::make_scsiprobe(scsiprobe::parse_command_line(" 1DorvaneScsiPrinter0x"), "scsiprobe");
    auto& window = *window_owner;
        EXPECT_EQ(window.windowTitle(), "scsiprobe for DorvaneScsiPrinter0x");
    }
    set_device("DorvaneScsiPrinter0", "Path", "DorvaneScsiPrinter0");
    scsiprobe::StartOptions options;
    // Keeps start() from launching more processes of the tool out of the test.
    options.start_copies = false;
    {
        auto window_owner = scsiprobe::ui::make_scsiprobe(options, "/bin/scsiprobe");
    auto& window = *window_owner;
        window.show();
        BoxAnswerer boxes;
        window.start();
        ASSERT_TRUE(wait_for([&] { return text(window, "status") == "Ready"; })) << text(window, "status").toStdString();
        EXPECT_EQ(text(window, "channel"), "Channel 2");
        EXPECT_EQ(text(window, "width"), "29.3in");
        EXPECT_EQ(text(window, "length"), "23.8in");
        EXPECT_EQ(text(window, "punch"), "Installed");
        EXPECT_EQ(text(window, "mode"), "Positive");
        // Menu and entry are found by position: Units has to stay first in the bar, and Metric
        // first in Units.
        QMenu* units = window.findChild<QMenuBar*>()->actions()[0]->menu();
        units->actions()[0]->trigger();  // Metric
        // The switch shows after the next poll, so the test waits for it. Both pairs are the same
        // sizes: 745.0 / 25.4 = 29.3 and 605.0 / 25.4 = 23.8.
        ASSERT_TRUE(wait_for([&] { return text(window, "width") == "745.0mm"; }));
        EXPECT_EQ(text(window, "length"), "605.0mm");
        EXPECT_EQ(boxes.texts, Texts{});
        // The block ends here and destroys the window, which writes its position and units; the
        // placement is read after that.
        window.move(33, 44);
    }
    const auto placement = scsiprobe::read_placement("scsiprobe", "DorvaneScsiPrinter0");
    EXPECT_TRUE(placement.have_units);
    EXPECT_EQ(placement.units, scsiprobe::UNITS_METRIC);
    EXPECT_EQ(placement.left, 33);
}

TEST_F(Scsiprobe, NoRecorderShowsOneBoxThenTheInvalidHandleError)
{
    set_device("", "Backend", "none");
    auto window_owner = scsiprobe::ui::make_scsiprobe(scsiprobe::StartOptions{}, "scsiprobe");
    auto& window = *window_owner;
    window.show();
    BoxAnswerer boxes;
    window.start();
    ASSERT_TRUE(wait_for([&] { return text(window, "status") == "Unknown Error # 0x6"; }))
        << text(window, "status").toStdString();
    // Two more ticks by hand show that the missing recorder does not bring up the box again at
    // each poll.
    window.on_tick();
    window.on_tick();
    EXPECT_EQ(boxes.texts, Texts{"No SCSI printers found on system"});
}

TEST_F(Scsiprobe, AUnitAttentionIsShownAndPolledAgainAtOnce)
{
    // The next readiness check fails once with sense key 6, code 0x29, qualifier 0, and later
    // checks succeed.
    set_device("", "Faults", "ready-sense=6/0x29/0 count=1");
    scsiprobe::StartOptions options;
    // 1000 ticks of 500 ms put the regular polls over eight minutes apart.
    options.ticks = 1000;  // only polls the tool asks for come
    options.start_copies = false;
    auto window_owner = scsiprobe::ui::make_scsiprobe(options, "scsiprobe");
    auto& window = *window_owner;
    window.show();
    // Starts the watch without the window's start(), which would run the timer. The two on_tick()
    // calls below are then the ones that count, and the second polls without being asked because
    // of the attention.
    window.watch().start(&options.start_copies);
    window.watch().poll_next_tick();
    window.on_tick();
    EXPECT_EQ(text(window, "status"), "E717 Power on, reset, or bus device reset occurred.");
    window.on_tick();
    EXPECT_EQ(text(window, "status"), "Ready");
}

// A process that takes the print mutex and writes a page as the SCSI plug-ins do.
class MutexHolder {
public:
    // Starts the helper program with its input and output on pipes, so the test can follow its
    // progress and decide when it ends.
    explicit MutexHolder(const std::string& device)
    {
        int in[2], out[2];
        // The close-on-exec flag keeps the test's pipe ends out of the child; the copies made by
        // dup2 do not carry it. If the child inherited the writing end of its own input, closing
        // to_ would not end that input and release() would wait for ever.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // argv takes pointers to writable characters, so both strings are local copies that live
        // until the spawn has returned.
        std::string program = VQ_MUTEXHOLDER, arg = device;
        char* argv[] = {program.data(), arg.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    // Calling release() here covers a test that stops early. After an explicit release both
    // members are reset, so the second call neither closes nor waits.
    ~MutexHolder()
    {
        release();
        if (from_ >= 0)
            ::close(from_);
    }
    // The next line it writes, waiting up to a minute.
    std::string line()
    {
        // Reads one byte at a time so that nothing beyond the newline is taken from the next call.
        // The minute applies to each byte, and a timeout or end of output returns what has arrived
        // so far.
        std::string text;
        char c = 0;
        pollfd fd{from_, POLLIN, 0};
        while (::poll(&fd, 1, 60000) == 1 && ::read(from_, &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }
    int release()
    {
        // The input is closed before the wait because the child holds the mutex until its input
        // ends; waiting first would block both processes.
        if (to_ >= 0) {
            ::close(to_);
            to_ = -1;
        }
        int status = -1;
        if (pid_ > 0)
            ::waitpid(pid_, &status, 0);
        pid_ = 0;
        // This is the raw wait status: 0 for a clean exit, and on Linux 256 for an exit code of 1,
        // which the helper returns when its page failed. A repeated call returns -1.
        return status;
    }

private:
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
};

// End to end: the plug-in's side in another process holds the recorder; scsiprobe shows it
// transferring without waiting and reads the recorder once the mutex is free.
TEST_F(Scsiprobe, AnotherProcessHoldingTheRecorderShowsTransferring)
{
    MutexHolder holder("DorvaneScsiPrinter0");
    // The helper prints this line after it has the mutex and the next after its page is written,
    // so both facts are settled before the window makes its first poll.
    ASSERT_EQ(holder.line(), "held");
    EXPECT_EQ(holder.line(), "written");
    scsiprobe::StartOptions options;
    options.start_copies = false;
    auto window_owner = scsiprobe::ui::make_scsiprobe(options, "scsiprobe");
    auto& window = *window_owner;
    window.show();
    BoxAnswerer boxes;
    window.start();
    ASSERT_TRUE(wait_for([&] { return text(window, "status") == "Transferring"; }))
        << text(window, "status").toStdString();
    // Zero also confirms that the helper wrote its page without an error.
    EXPECT_EQ(holder.release(), 0);
    ASSERT_TRUE(wait_for([&] { return text(window, "status") == "Ready"; })) << text(window, "status").toStdString();
    EXPECT_EQ(boxes.texts, Texts{});
}

// --- enginereport ------------------------------------------------------------------------

TEST_F(Scsiprobe, EnginereportShowsPowerPerResolutionRemainingAndDryer)
{
    // The model is set before the window opens the recorder; it supplies the power, dryer and
    // remaining values checked here.
    set_device("", "Model", "platemaker");
    scsiprobe::StartOptions options;
    options.start_copies = false;
    // An empty table leaves the built-in English texts in use.
    auto owner = enginereport::ui::make_enginereport(options, "/opt/enginereport", enginereport::EngineTexts{});
    auto& window = *owner;
    window.show();
    BoxAnswerer boxes;
    window.start();
    ASSERT_TRUE(wait_for([&] { return text(window, "status") == "Ready"; })) << text(window, "status").toStdString();
    // Each resolution has a pair of labels: the value under the name itself and its caption under
    // the same name with "label." in front.
    const struct {
        const char* name;
        const char* label;
        const char* value;
    } powers[] = {{"power1", "1200 dpi", "288"}, {"power2", "1500 dpi", "304"},
                  {"power3", "1800 dpi", "320"}, {"power4", "2400 dpi", "336"}};
    for (const auto& p : powers) {
        EXPECT_EQ(text(window, (std::string("label.") + p.name).c_str()), p.label);
        EXPECT_EQ(text(window, p.name), p.value);
    }
    EXPECT_EQ(text(window, "remaining"), "405.04ft");
    EXPECT_EQ(text(window, "punch"), "on");
    EXPECT_EQ(text(window, "dryer"), "High");
    EXPECT_EQ(text(window, "material"), "SDP-FR100");
    EXPECT_EQ(text(window, "width"), "29.3in");
    QMenu* units = window.findChild<QMenuBar*>()->actions()[0]->menu();
    units->actions()[0]->trigger();
    // The same remaining length in the other unit: 405.04 * 0.3048 = 123.456, shown as 123.46.
    ASSERT_TRUE(wait_for([&] { return text(window, "remaining") == "123.46m"; }));
    EXPECT_EQ(boxes.texts, Texts{});
}

// Covers the text table by itself, a good file and then a bad one, and afterwards a window that
// uses it.
TEST_F(Scsiprobe, EnginereportTextsComeFromItsTable)
{
    const auto file = dir_ / "enginereport.texts";
    {
        // The block closes the stream, so the text is on disk before load() reads it.
        std::ofstream out(file);
        // Lines starting with # are skipped. Id 163 appears twice and the later text wins, while
        // an id missing from the file keeps its built-in text, as TEXT_OFF shows.
        out << "# replaced texts\n300\tJunbi OK\n163\tON!\n163\tIRI\n";
    }
    enginereport::EngineTexts texts;
    std::string error;
    ASSERT_TRUE(texts.load(file, &error)) << error;
    EXPECT_EQ(texts.text(enginereport::TEXT_READY), "Junbi OK");
    EXPECT_EQ(texts.text(enginereport::TEXT_ON), "IRI");
    EXPECT_EQ(texts.text(enginereport::TEXT_OFF), "off");
    {
        std::ofstream out(file);
        // A space where the tab belongs makes the line invalid; the error gives the file and a
        // line number counted from 1.
        out << "300 Junbi\n";
    }
    EXPECT_FALSE(texts.load(file, &error));
    EXPECT_EQ(error, file.string() + " line 1: not \"<id><tab><text>\"");

    set_device("", "Model", "platemaker");
    scsiprobe::StartOptions options;
    options.start_copies = false;
    // The table still holds the texts of the first file: the failed load must not have removed
    // them, or the status below would not read "Junbi OK". The J at the end of the program name
    // selects metric units.
    auto owner = enginereport::ui::make_enginereport(options, "enginereportJ", texts);
    auto& window = *owner;
    window.show();
    window.start();
    ASSERT_TRUE(wait_for([&] { return text(window, "status") == "Junbi OK"; })) << text(window, "status").toStdString();
    EXPECT_EQ(text(window, "punch"), "IRI");
    EXPECT_EQ(text(window, "width"), "745.0mm") << "metric by program name";
}

}  // namespace
}  // namespace vq::tools::test
