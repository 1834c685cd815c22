// halyard's machines one step at a time over a scripted card, on a stepped clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "devaccess/output_driver.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"
#include "plugins/devices/halyard/halyard_machines.h"
#include "plugins/devices/halyard/halyard_settings.h"
#include "plugins/devices/halyard/halyard_types.h"
#include "plugins/devices/testing/scripted_card.h"

namespace vq::halyard::test {

using namespace vq::devtest;
namespace {

using namespace vq::plugin;

// Each test starts with a Primesetter 74 selected, a 100-line page at 2400 by 2400, default
// settings and an open scripted card that answers as a recorder of the family. Tests change the
// page, the settings or the card's script and then step a machine by hand.
class MachinesTest : public ::testing::Test {
protected:
    // Some tests call this again between cases, so it puts back the card, the framework, the
    // machine state and the module settings itself instead of relying on a new fixture.
    void SetUp() override
    {
        card = ScriptedCard{};
        ResetFramework();
        SetFrameworkClock(&clock);
        Machines() = MachineState{};
        IniSettings() = ModuleSettings{};
        FrameworkState& state = Framework();
        state.page.XResolution = 2400;
        state.page.YResolution = 2400;
        state.page.ImageHeight = 100;
        std::strcpy(state.page.JobName, "job");
        settings = DefaultSettings();
        Apply();
        SelectType(TYPE_PRIMESETTER_74);
        // A recorder of the family: target 'T'.
        card.Value(0x20, 0x03005452);
        // Texts for the two queries that follow the type query in each full setup.
        card.Text(0x2D, {'5', '.', '1'});
        card.Text(0x2E, {'P', 'C', 'I'});
        // After the first byte come two little-endian 32-bit numbers: 0xE0 + 0x2E * 256 = 12000
        // and 40. The setup test expects them as supply and takeup.
        card.responses[0x26] = {0x80, 0xE0, 0x2E, 0, 0, 40, 0, 0, 0};
        card.Open();
    }
    void TearDown() override
    {
        CloseCard(nullptr);
        // The clock is a member of the fixture, so the framework must let go of it before the
        // fixture is destroyed.
        SetFrameworkClock(nullptr);
        ResetFramework();
    }
    void Apply()
    {
        // Copies the record as raw bytes. Later changes to settings do not reach the framework
        // until Apply runs again.
        Framework().settings.assign(reinterpret_cast<const uint8_t*>(&settings),
                                    reinterpret_cast<const uint8_t*>(&settings) + sizeof settings);
    }
    void SelectType(uint32_t type)
    {
        // The configuration is needed just to make the call; the tests use the selected
        // capabilities.
        deviceConfig config{};
        CopyCapAndConfig(&Framework().selected, &config, type);
        Framework().deviceSelected = true;
    }
    // Runs the setup machine until it answers other than 0 (or `limit` calls).
    int RunSetup(int limit = 200)
    {
        // The clock stands still in this helper, so a setup that waits for time to pass would use
        // up its calls and return 0.
        InitDeviceSetupFSM(&context);
        for (int i = 0; i < limit; ++i)
            if (const int r = ServiceDeviceSetupFSM(&context); r != 0)
                return r;
        return 0;
    }
    int RunStartPage(int limit = 200)
    {
        // Does not initialise the machine; the test has to call InitDeviceSetupFSM first.
        for (int i = 0; i < limit; ++i) {
            // One step is longer than the default settle of 175 ms, so that wait is over by the
            // next call.
            clock.now += 200;
            if (const int r = ServiceStartPageFSM(&context, &params); r != 0)
                return r;
        }
        return 0;
    }
    // Gives null for an opcode that was not sent, which some tests check for; the others
    // dereference the result directly.
    const std::vector<uint8_t>* Frame(uint8_t opcode) const { return card.Frame(opcode); }

    SteppedClock clock;
    ScriptedCard card;
    HalyardSettings settings{};
    PluginContext context{};
    devaccess::PageImageParams params{};
};

// Switches on the optional parts together. Compared with the next test, the exposure adds 0x83,
// punch control adds 0xC1, and the negated image turns 0x02 into 0x03.
TEST_F(MachinesTest, SetupSendsTheRecordersCommandsInOrder)
{
    Framework().page.Exposure = 500;
    Framework().page.ImageNegate = 1;
    settings.OpegbPunchControl = 1;
    settings.OpegbPunchEnable2 = 1;
    settings.OpegbHeadPunchEnable = 1;
    settings.OpegbPunchCenter = 1;
    settings.OpegfsPunchPos = -12;
    settings.OpegssPunchPos = 34;
    settings.OpegminFilmFeed = 56;
    settings.OpegbFilmSaveMode = 1;
    Apply();

    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x20, 0x2D, 0x2E, 0x2A, 0xF0, 0x09, 0x03, 0x82, 0x83, 0xF4,
                                                    0xF5, 0x26, 0xC1}));
    EXPECT_EQ(*Frame(0x82), FrameWith(0x82, {2400, 2400}));
    // The first number is the flag word for centre punch, punch 2 and head punch; the fast-scan
    // position, slow-scan position and minimum feed follow unchanged, sign included.
    EXPECT_EQ(*Frame(0xC1), FrameWith(0xC1, {0x112, -12, 34, 56}));
    // The second byte counts the bytes after it, here four.
    EXPECT_EQ(*Frame(0xF5), (std::vector<uint8_t>{0xF5, 4, 11, 1, 19, 1}));
    EXPECT_EQ(Machines().supply, 12000);
    EXPECT_EQ(Machines().takeup, 40);
    EXPECT_EQ(Framework().lastError, 0u);
}

// The fixture leaves exposure and punch control at 0, so neither 0x83 nor 0xC1 may appear, and the
// positive image sends 0x02.
TEST_F(MachinesTest, WithoutExposureOrPunchControlThoseCommandsAreLeftOut)
{
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(card.Opcodes(),
              (std::vector<uint8_t>{0x20, 0x2D, 0x2E, 0x2A, 0xF0, 0x09, 0x02, 0x82, 0xF4, 0xF5, 0x26}));
}

TEST_F(MachinesTest, AMuxStringTakesThePlaceOfStartPage)
{
    std::strcpy(settings.VovaMuxString, "MUX2");
    Apply();
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(Frame(0xF0), nullptr);
    // The length byte is 4 for the four letters of the text, with no terminating zero sent.
    EXPECT_EQ(*Frame(0xF3), (std::vector<uint8_t>{0xF3, 4, 'M', 'U', 'X', '2'}));
}

TEST_F(MachinesTest, ARefusedCommandFailsTheSetupWithTheRecordersText)
{
    // Set exposure answered "not supported": the page must not go on as if it were set.
    Framework().page.Exposure = 500;
    // One scripted status for Set exposure; the text below is what the recorder gives when asked
    // for the reason.
    card.statuses[0x83] = {CARD_NOT_SUPPORTED};
    card.Text(0x2C, {'N', 'o', ' ', 'e', 'x', 'p', 'o', 's', 'u', 'r', 'e'});
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(0, 4));
    EXPECT_EQ(Framework().lastErrorText, "No exposure") << "the page's error is what the recorder said";
    // Asking for the reason with 0x2C is the last thing sent, so the setup stops there.
    EXPECT_EQ(card.Opcodes().back(), 0x2C);
    EXPECT_EQ(Frame(0xF4), nullptr) << "nothing after the refused command";
}

// An answer that leads with the error's class and number, as a device error's does: the
// operator is told the words after them, never the two bytes.
TEST_F(MachinesTest, ARefusalsClassAndNumberAreNotPartOfItsWords)
{
    Framework().page.Exposure = 500;
    card.statuses[0x83] = {CARD_NOT_SUPPORTED};
    // The leading 19 and 4 must not reach the text, and the class 19 must not replace the 0 in the
    // error word either.
    card.Text(0x2C, {19, 4, 'N', 'o', ' ', 'e', 'x', 'p', 'o', 's', 'u', 'r', 'e'});
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(0, 4));
    EXPECT_EQ(Framework().lastErrorText, "No exposure");
}

// Unlike a refusal, a device error takes its error word from the first two bytes of the answer,
// here class 2 and number 27.
TEST_F(MachinesTest, ADeviceErrorIsReportedWithTheRecordersClassAndNumber)
{
    card.statuses[0xF0] = {CARD_DEVICE_ERROR};
    card.Text(0x2C, {2, 27, 'S', 'u', 'p', 'p', 'l', 'y'});
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(2, 27));
    EXPECT_EQ(context.errorCode, STATUS_SEVERE);
}

TEST_F(MachinesTest, CardFailuresAndForeignRecordersFailTheSetup)
{
    struct Case {
        const char* what;
        uint8_t opcode;
        uint8_t status;
        uint32_t error;
    };
    // Each case fails a different command, so the mapping from status to error number is seen at
    // several steps of the setup.
    const Case cases[] = {
        {"time-out", 0x2A, CARD_TIMEOUT, ErrorWord(0, 1)},
        {"card error", 0x09, CARD_ERROR, ErrorWord(0, 2)},
        {"unknown status", 0x82, 0x42, ErrorWord(0, 3)},
    };
    for (const Case& c : cases) {
        // Scripted statuses and the last error would leak from one case into the next without a
        // fresh set-up.
        SetUp();
        card.statuses[c.opcode] = {c.status};
        EXPECT_EQ(RunSetup(), -1) << c.what;
        EXPECT_EQ(Framework().lastError, c.error) << c.what;
        TearDown();
    }
    // Has no TearDown of its own beside it, because the fixture's runs when the test ends.
    SetUp();
    // The target letter is the second lowest byte: 0x51 is 'Q', where the fixture's 0x54 is 'T'.
    card.Value(0x20, 0x01045121);  // target 'Q'
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(0, 5));
    // The type query is the only command a foreign recorder may see.
    EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0x20});
}

TEST_F(MachinesTest, ABusyRecorderIsPolledAndGivenTheCommandAgain)
{
    card.statuses[0x82] = {CARD_BUSY};
    // Two busy answers and then done make three polls before the command is repeated.
    card.statuses[0x1F] = {CARD_BUSY, CARD_BUSY, CARD_DONE};
    EXPECT_EQ(RunSetup(), 1);
    const auto ops = card.Opcodes();
    // Seven commands come before 0x82, so the slice starts at index 7 and takes the five around
    // the wait.
    const std::vector<uint8_t> around(ops.begin() + 7, ops.begin() + 12);
    EXPECT_EQ(around, (std::vector<uint8_t>{0x82, 0x1F, 0x1F, 0x1F, 0x82}));
}

TEST_F(MachinesTest, SignasetterDelayCountsFromTheLastEndOfJobOnTheSteadyClock)
{
    IniSettings().signasetterDelay = 10;
    // Running the end of job to its finish sets the time from which the delay counts.
    InitEndJobFSM(&context);
    while (ServiceAbortFSM(&context) == 0) {
    }
    // Drops the end-of-job commands, so an empty list below means that the setup has sent nothing.
    card.frames.clear();
    clock.now += 3000;
    InitDeviceSetupFSM(&context);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ServiceDeviceSetupFSM(&context), 0);
    EXPECT_TRUE(card.frames.empty()) << "no command while the delay runs";
    // 3000 + 7000 ms is exactly the ten seconds of the setting; the wait ends only when the
    // elapsed time is greater, at 10001 ms.
    clock.now += 7000;
    EXPECT_EQ(ServiceDeviceSetupFSM(&context), 0);
    EXPECT_TRUE(card.frames.empty()) << "exactly ten seconds is not more than ten";
    clock.now += 1;
    // Two calls together give a single command, the type query that opens the setup.
    ServiceDeviceSetupFSM(&context);
    ServiceDeviceSetupFSM(&context);
    EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0x20});
}

TEST_F(MachinesTest, StartPageSetsTheWindowEndsThePageAfterItsLastLineAndAdvances)
{
    settings.OpegfsMargin = 3;
    settings.OpegssMargin = 4;
    Apply();
    PageRecord& page = Framework().page;
    page.YResolution = 2540;
    page.PrePageFeed = 600;
    page.CutAfterPage = 1;
    // The window size should arrive in the 0x81 command as it stands here.
    params.pw = 2048;
    params.ph = 700;
    // Also prepares the start page machine, so the setup itself need not run and its commands stay
    // out of the list.
    InitDeviceSetupFSM(&context);
    // The end of the page waits for its last line.
    context.linesImaged = 50;
    // Thirty steps of 200 ms are six seconds with 50 of 100 lines imaged. Time alone must not end
    // this page.
    for (int i = 0; i < 30; ++i) {
        clock.now += 200;
        EXPECT_EQ(ServiceStartPageFSM(&context, &params), 0);
    }
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x85, 0x86, 0x81}));
    // Reaches the page's ImageHeight of 100, which lets the machine go on.
    context.linesImaged = 100;
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x85, 0x86, 0x81, 0xF1, 0x45, 0x07, 0x08, 0x26, 0xF2}));
    // 600 lines at 2540 dpi: 2.36 tenths, truncated
    EXPECT_EQ(*Frame(0x45), FrameWith(0x45, {2}));
    EXPECT_EQ(*Frame(0x81), FrameWith(0x81, {2048, 700}));
}

// After Start Page the recorder is given the settings file's "StartPageSettle" (175 ms when
// not set) before the margins go to it, on the steady clock.
TEST_F(MachinesTest, TheMarginsWaitForTheRecordersSettle)
{
    // The first case has no key and keeps the default; the last shows that a negative value counts
    // as 0.
    const struct {
        const char* line;
        int32_t settle;
    } cases[] = {{"", 175}, {"StartPageSettle=40\n", 40}, {"StartPageSettle=0\n", 0}, {"StartPageSettle=-5\n", 0}};
    // The process id in the name keeps test runs at the same time from sharing the file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("halyard-settle-" + std::to_string(::getpid()) + ".ini");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::ofstream(file) << "[halyard]\n" << c.line;
        ReadModuleSettings(file);
        EXPECT_EQ(IniSettings().startPageSettleMs, c.settle);
        // The card is shared by the cases, so the commands of the last one have to go first.
        card.frames.clear();
        InitDeviceSetupFSM(&context);
        // This call starts the wait, so the clock steps below are measured from here.
        EXPECT_EQ(ServiceStartPageFSM(&context, &params), 0);
        if (c.settle > 0) {
            // Stops one millisecond short, at 174 for the default, where nothing may be sent; the
            // next step reaches the limit exactly, and that is enough.
            clock.now += static_cast<uint64_t>(c.settle) - 1;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(ServiceStartPageFSM(&context, &params), 0);
            EXPECT_TRUE(card.frames.empty()) << "a margin sent before the recorder settled";
            clock.now += 1;
        }
        // Two calls for one margin command: the second margin must not follow within them.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(ServiceStartPageFSM(&context, &params), 0);
        EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0x85});
    }
    std::filesystem::remove(file);
}

TEST_F(MachinesTest, APageWhoseLastLinesNeverReachTheCardStillEnds)
{
    // All 100 lines were delivered but the count of imaged lines stays at 60, so waiting for the
    // last line alone would never end.
    context.linesDelivered = 100;
    context.linesImaged = 60;
    InitDeviceSetupFSM(&context);
    // After 1.5 seconds the page is still held open; the two seconds added below are enough to let
    // it end.
    for (int i = 0; i < 15; ++i) {
        clock.now += 100;
        EXPECT_EQ(ServiceStartPageFSM(&context, &params), 0);
    }
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x85, 0x86, 0x81}));
    clock.now += 2000;
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes().back(), 0xF1);
}

TEST_F(MachinesTest, ABusyEndPageIsPolledOncePerSecond)
{
    card.statuses[0xF1] = {CARD_BUSY};
    // Two polls are needed before End Page can be repeated, which gives one interval to measure.
    card.statuses[0x1F] = {CARD_BUSY, CARD_DONE};
    context.linesImaged = 100;
    InitDeviceSetupFSM(&context);
    int answer = 0;
    std::vector<uint64_t> polls;
    for (int i = 0; i < 200 && answer == 0; ++i) {
        // Steps of a tenth of a second are fine enough to show polling that is faster than once
        // per second.
        clock.now += 100;
        const size_t before = card.frames.size();
        answer = ServiceStartPageFSM(&context, &params);
        // Records the time only when this call sent something and the newest frame is a poll.
        if (card.frames.size() > before && card.frames.back()[0] == 0x1F)
            polls.push_back(clock.now);
    }
    EXPECT_EQ(answer, 1);
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_GE(polls[1] - polls[0], 1000u);
    EXPECT_EQ(card.Opcodes().back(), 0xF1) << "the end of the page is sent again once the recorder is free";
    // The recorder is at work on the page it was given: nothing is waited for.
    EXPECT_EQ(Framework().lastError, 0u);
}

// A recorder that answers busy for longer than a second is a wait said as a warning naming
// it, renewed within the hold of its clearing while it lasts, and gone once the recorder
// takes the command; a busy answer or two is not.
TEST_F(MachinesTest, ARecorderBusyForLongerThanASecondIsAWaitSaidWhileItLasts)
{
    // With one poll in each 100 ms step, 30 busy answers last about three seconds and 2 last about
    // 0.2, on either side of the one-second limit.
    const struct {
        const char* name;
        uint8_t command;
        int busyPolls;
        bool endOfJob;
        bool said;
    } cases[] = {
        {"set-up, 3 s", 0x82, 30, false, true},
        {"set-up, a moment", 0x82, 2, false, false},
        {"job's end, 3 s", 0xF2, 30, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card.statuses[c.command] = {CARD_BUSY};
        // The list holds the busy answers, and the done pushed after them ends the wait.
        card.statuses[0x1F] = std::deque<uint8_t>(static_cast<size_t>(c.busyPolls), CARD_BUSY);
        card.statuses[0x1F].push_back(CARD_DONE);
        // Error, output state and error code are reset by hand, since the fixture is not set up
        // again between cases.
        Framework().lastError = 0;
        Framework().outputState = c.endOfJob ? OUTPUT_ENDING_JOB : OUTPUT_IDLE;
        context.errorCode = 0;
        if (c.endOfJob)
            InitEndJobFSM(&context);
        else
            InitDeviceSetupFSM(&context);
        uint64_t lastSaid = 0;
        uint64_t longestUnsaid = 0;  // while said, the longest time between two reports
        int answer = 0;
        // Three hundred steps are 30 simulated seconds, a bound that keeps a machine that never
        // finishes from hanging the test.
        for (int i = 0; i < 300 && answer == 0; ++i) {
            clock.now += 100;
            answer = c.endOfJob ? ServiceAbortFSM(&context) : ServiceDeviceSetupFSM(&context);
            if (Framework().lastError != 0 && context.errorCode != 0) {
                EXPECT_EQ(context.errorCode, STATUS_WARNING);
                // Class 2 in the top byte and number 128 below it, the pair that ErrorStatus rates
                // as a warning in device setup.
                EXPECT_EQ(Framework().lastError, 2u << 24 | 128u);
                EXPECT_EQ(Framework().lastErrorText, "Recorder busy: Primesetter 74 takes no command");
                // The first report has no predecessor, so intervals are measured from the second
                // one on.
                if (lastSaid != 0)
                    longestUnsaid = std::max(longestUnsaid, Framework().lastErrorMs - lastSaid);
                lastSaid = Framework().lastErrorMs;
            }
        }
        EXPECT_NE(answer, 0);
        EXPECT_EQ(lastSaid != 0, c.said);
        // Also holds for the case that says nothing, where the value stays 0.
        EXPECT_LT(longestUnsaid, 2000u);
        EXPECT_EQ(context.errorCode, 0u) << "the wait's warning ends with it";
        card.frames.clear();
    }
}

TEST_F(MachinesTest, AFeedOnlyPageStartsAtTheOnlineCheckAndAnEmptyPageNeedsNoCommand)
{
    PageRecord& page = Framework().page;
    page.ImageHeight = 0;
    // At the fixture's 2400 dpi, 254 lines come to one whole tenth, so there is a feed to carry
    // out.
    page.PostPageFeed = 254;
    InitDeviceSetupFSM(&context);
    // The initialisation alone chooses the output state, before any service call.
    EXPECT_EQ(Framework().outputState, OUTPUT_CUTTING);
    EXPECT_EQ(RunStartPage(), 1);
    // No margin, window or End Page command appears, because the page has no image.
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x2A, 0x45, 0x07, 0x26, 0xF2}));
    // With neither image nor feed left, the same initialisation picks a different state.
    page.PostPageFeed = 0;
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(Framework().outputState, OUTPUT_WEIRD_FEED_STATE);
}

TEST_F(MachinesTest, AbortAndEndOfJob)
{
    InitAbortFSM();
    int r = 0;
    // There is no call limit here, so the loop relies on the machine finishing.
    while ((r = ServiceAbortFSM(&context)) == 0) {
    }
    EXPECT_EQ(r, 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x10, 0xF2}));
    // End Job refused: the recorder is asked why. Nothing to say: the job's end is over;
    // its words (a media out): they fail the job's end, which still finishes.
    const struct {
        std::vector<uint8_t> words;
        uint32_t error;
    } cases[] = {
        {{}, 0},
        {{'P', 'l', 'a', 't', 'e', ' ', 'c', 'a', 's', 's', 'e', 't', 't', 'e', ' ', 'e', 'm', 'p', 't', 'y'},
         ErrorWord(0, 4)},
    };
    for (const auto& c : cases) {
        card.frames.clear();
        card.statuses[0xF2] = {CARD_NOT_SUPPORTED};
        card.Text(0x2C, c.words);
        Framework().lastError = 0;
        context.errorCode = 0;
        InitEndJobFSM(&context);
        while ((r = ServiceAbortFSM(&context)) == 0) {
        }
        EXPECT_EQ(r, 1);
        // The end of job starts with 0x26 where the abort had 0x10, and the refusal adds the query
        // for the reason.
        EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x26, 0xF2, 0x2C}));
        EXPECT_TRUE(Machines().abortFinished);
        EXPECT_EQ(Framework().lastError, c.error);
        if (c.error) {
            EXPECT_EQ(Framework().lastErrorText, "Plate cassette empty");
            EXPECT_EQ(context.errorCode, STATUS_SEVERE);
        }
    }
}

TEST_F(MachinesTest, TheKeepAliveSettingsAndCommand)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("halyard-" + std::to_string(::getpid()) + ".ini");
    // The section before halyard's own shows that the reader finds its section by name and not by
    // position.
    std::ofstream(file) << "[General]\nDebug Level=0\n[halyard]\nHerkulesTickle=1\nHerkulesTickleTime=45\n"
                           "SignasetterDelay=300\n";
    ReadModuleSettings(file);
    std::filesystem::remove(file);
    EXPECT_EQ(IniSettings().tickle, 1);
    EXPECT_EQ(IniSettings().tickleTime, 45);
    // 300 - 256 = 44, since the setting is kept within one byte.
    EXPECT_EQ(IniSettings().signasetterDelay, 44) << "taken modulo 256";
    // The card back end gets them in the plug-in words of every page's parameters.
    EXPECT_EQ(Framework().pluginWords[0], 1u);
    EXPECT_EQ(Framework().pluginWords[1], 45u);

    // Closing the device after a page keeps the recorder awake, then lets the card go.
    ThisDeviceModule().CloseDevice(&context);
    // Six bytes follow the length byte, and the last three carry the arguments 1, 1 and the 45
    // seconds read from the file.
    EXPECT_EQ(card.frames.back(), (std::vector<uint8_t>{0xF5, 6, 20, 3, 19, 1, 1, 45}));
    EXPECT_FALSE(CardIsOpen());
}

TEST(HalyardCoding, ExposureByRecorderType)
{
    HalyardSettings s = DefaultSettings();
    s.Opegfilter = 3;
    // Focus and bias both need more than eight bits, so a field cut or placed wrongly would change
    // the result.
    s.Opegfocus = 0x2AB;
    s.Opegbias = 0x1CD;
    struct Case {
        uint32_t type;
        int32_t exposure;
        ExposureCommand sent;
    };
    // Bias keeps just its low byte, 0xCD of 0x1CD, in bits 8 to 15; focus starts at bit 16 and
    // filter at bit 26. The lowest byte is left for the exposure.
    const uint32_t herkules = 0xCD << 8 | 0x2AB << 16 | 3u << 26;
    // Quasar and 3030 send the exposure alone. Herkules types cap it to one byte, so 300 becomes
    // 255. Primesetters put focus and the whole bias in the second number and replace 99 and
    // 20001, which are out of range, with 400.
    const Case cases[] = {
        {TYPE_QUASAR, 700, {700, 0}},
        {TYPE_3030, 12, {12, 0}},
        {TYPE_HERKULES, 300, {static_cast<int32_t>(herkules | 255), 0}},
        {TYPE_SIGNASETTER, 17, {static_cast<int32_t>(herkules | 17), 0}},
        {TYPE_PRIMESETTER_74, 5000, {5000, 0x2AB * 65536 + 0x1CD}},
        {TYPE_PRIMESETTER_102, 99, {400, 0x2AB * 65536 + 0x1CD}},
        {TYPE_PRIMESETTER_74, 20001, {400, 0x2AB * 65536 + 0x1CD}},
    };
    for (const Case& c : cases) {
        const ExposureCommand got = CodeExposure(c.type, c.exposure, s);
        EXPECT_EQ(got.exposure, c.sent.exposure) << c.type << " " << c.exposure;
        EXPECT_EQ(got.second, c.sent.second) << c.type << " " << c.exposure;
    }
}

TEST(HalyardCoding, AdvanceInWholeTenths)
{
    // 600 * 10 / 2540 is 2.36 and 253 * 10 / 2540 is 0.996; both are cut down, not rounded. A
    // resolution of 0 answers 0 instead of dividing by it.
    EXPECT_EQ(AdvanceTenths(600, 2540), 2);
    EXPECT_EQ(AdvanceTenths(254, 2540), 1);
    EXPECT_EQ(AdvanceTenths(253, 2540), 0);
    EXPECT_EQ(AdvanceTenths(600, 0), 0);
}

TEST(HalyardCoding, WarningsAndFatalErrors)
{
    struct Case {
        uint32_t errorClass, number;
        int origin;
        uint32_t status;
    };
    // The same error can weigh differently by origin: 2/128 is a warning during setup but severe
    // at start page, and 5/4 turns from a warning in an abort into a wait at start page.
    const Case cases[] = {
        {2, 128, ORIGIN_DEVICE_SETUP, STATUS_WARNING}, {2, 128, ORIGIN_START_PAGE, STATUS_SEVERE},
        {5, 4, ORIGIN_ABORT, STATUS_WARNING},          {5, 4, ORIGIN_START_PAGE, STATUS_WAIT},
        {19, 17, ORIGIN_ABORT, STATUS_WARNING},        {19, 3, ORIGIN_DEVICE_SETUP, STATUS_WARNING},
        {19, 2, ORIGIN_START_PAGE, STATUS_SEVERE},     {19, 1, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},
        {2, 1, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},    {6, 13, ORIGIN_FRAMEWORK, STATUS_SEVERE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorStatus(c.errorClass, c.number, c.origin), c.status) << c.errorClass << "/" << c.number;
}

}  // namespace
}  // namespace vq::halyard::test
