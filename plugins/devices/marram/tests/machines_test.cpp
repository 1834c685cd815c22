// marram's machines one step at a time over a scripted card, and its tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "plugins/devices/marram/marram_errors.h"
#include "plugins/devices/marram/marram_machines.h"
#include "plugins/devices/marram/marram_settings.h"
#include "plugins/devices/marram/marram_types.h"
#include "plugins/devices/testing/machine_fixture.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::marram::test {
namespace {

using namespace vq::plugin;
using namespace vq::devtest;

// Replies to the type query 0x20. The target letter sits in the second lowest byte: 0x51 is Q
// here, and 0x4B is K in the next constant.
constexpr uint32_t kTargetQ = 0x03005121;
constexpr uint32_t kTargetK = 0x03004B21;

// Fixture for the tests that run a machine against the scripted card. The machine state and the
// ini settings live outside the fixture, so SetUp puts both back to their initial values and no
// test inherits a pending spindle or a wait time from the one before. `settings` is a separate
// copy of the defaults, which a test edits before handing it over with Use.
class MarramMachines : public CardMachineTest {
protected:
    void SetUp() override
    {
        CardMachineTest::SetUp();
        Machines() = MarramState{};
        IniSettings() = ModuleSettings{};
        settings = DefaultSettings();
    }

    // The set-up machine with the clock moving `tickMs` a call, as the idle ticks move it.
    int RunSetupTicking(uint64_t tickMs = 100, int limit = 400)
    {
        InitDeviceSetupFSM(&context);
        // The clock moves before each call, so 400 calls cover 40 seconds at the default step,
        // well beyond the 2 second wait. The first answer other than 0 ends the run: 1 when the
        // set-up is through, -1 when it failed. A 0 from here means it was still waiting when the
        // calls ran out.
        for (int i = 0; i < limit; ++i) {
            clock.now += tickMs;
            if (const int r = ServiceDeviceSetupFSM(&context); r != 0)
                return r;
        }
        return 0;
    }
    void Use(uint32_t type)
    {
        SelectType(type);
        Apply(settings);
    }

    MarramSettings settings{};
};

// The wrong-reading switch is off by default, which gives opcode 0x05 in the list; the family test
// below covers 0x04 for the switch on.
TEST_F(MarramMachines, SetupSendsTheRecordersCommandsInOrder)
{
    Framework().page.ImageNegate = 1;
    EXPECT_EQ(RunSetupTicking(), 1);
    // Type, online, Start Page, clear, the recorder's name, status, reverse video, wrong
    // reading, resolution, job name, footage; no punches and no exposure by default.
    EXPECT_EQ(card.Opcodes(),
              (std::vector<uint8_t>{0x20, 0x2A, 0xF0, 0x09, 0x2B, 0x27, 0x03, 0x05, 0x82, 0xF4, 0x26}));
    EXPECT_EQ(*card.Frame(0x82), FrameWith(0x82, {2400, 2400}));
    EXPECT_EQ(Machines().supply, 12000);
    EXPECT_EQ(Framework().lastError, 0u);
}

// Checks which ini values are taken and then how long the set-up holds. A missing line, 35000 and
// 0 each fall back to 2000 instead of being clamped to a limit, while 5000 is kept.
TEST_F(MarramMachines, TheWaitHoldsEverySetupAfterTheTypeCheck)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("marram-wait-" + std::to_string(::getpid()) + ".ini");
    const struct {
        const char* line;
        int32_t wait;
    } cases[] = {{"", 2000}, {"marram Wait=35000\n", 2000}, {"marram Wait=0\n", 2000}, {"marram Wait=5000\n", 5000}};
    // The 5000 case has to stay last, because the set-up below runs with the wait that the final
    // pass leaves in IniSettings().
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The stream is a temporary that ends with this statement, so the file is written and
        // closed before ReadModuleSettings opens it. Opening it anew also drops the previous
        // case's line.
        std::ofstream(file) << "[General]\n" << c.line;
        ReadModuleSettings(file);
        EXPECT_EQ(IniSettings().waitMs, c.wait);
    }
    std::filesystem::remove(file);

    // 5000 ms: after Get device type nothing goes to the card until just over five seconds.
    InitDeviceSetupFSM(&context);
    int calls = 0;
    // Ends when the second command goes out, which the checks below expect on call 501 to 505. The
    // limit of 1000 calls, 10 seconds at 10 ms each, stops the loop if the hold never ends.
    while (card.Opcodes().size() < 2 && calls < 1000) {
        clock.now += 10;
        ASSERT_EQ(ServiceDeviceSetupFSM(&context), 0);
        ++calls;
    }
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x20, 0x2A}));
    EXPECT_GT(calls * 10, 5000);
    EXPECT_LE(calls * 10, 5050);
}

// The punch switches are all on, so a 0 in a punch frame comes from the recorder's family and not
// from the settings. The profile is written in lower case and still has to be found: Media Profile
// 3 is position 8, the last value of the Phoenix 2000 frame. The other types send 0 for side punch
// and profile.
TEST_F(MarramMachines, TypeFamiliesSetWrongReadingPunchesAndSingleBeam)
{
    settings.VovaPunchControl = 1;
    settings.VovaHeadPunch = 1;
    settings.VovaTailPunch = 1;
    settings.VovaSidePunch = 1;
    settings.VovaWrongReading = 1;
    std::strcpy(settings.VovaPunchProfileSelection, "media profile 3");
    const struct {
        uint32_t type;
        const char* wrongReading;   // nullptr: no wrong-reading command
        std::vector<uint8_t> punches;
        std::vector<uint8_t> engine;  // empty: no engine command
    } cases[] = {
        {TYPE_PHOENIX_2000, "on", FrameWith(0xC1, {1, 1, 1, 8}), {}},
        {TYPE_ACCUSET_1000, "on", FrameWith(0xC1, {1, 1, 0, 0}), {}},
        {TYPE_PROSET_9400, nullptr, FrameWith(0xC1, {1, 1, 0, 0}), {}},
        {TYPE_PROSET_9700, nullptr, FrameWith(0xC1, {1, 1, 0, 0}), {0xF5, 4, 1, 1, 3, 2}},
        {TYPE_PROSET_9800, "on", FrameWith(0xC1, {1, 1, 0, 0}), {0xF5, 4, 1, 1, 3, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(TypeName(c.type));
        card.frames.clear();
        // The target must be one the type accepts, or the set-up ends before the commands checked
        // here: K is in the Phoenix list, B in the AccuSet and ProSet list.
        card.Value(0x20, c.type == TYPE_PHOENIX_2000 ? kTargetK : 0x03004221);  // 'K', 'B'
        Use(c.type);
        EXPECT_EQ(RunSetupTicking(), 1);
        EXPECT_EQ(card.Frame(0x04) != nullptr, c.wrongReading != nullptr);
        // With the switch on, a type gets 0x04 or, for the ProSet 9400 and 9700, no wrong-reading
        // command at all.
        EXPECT_EQ(card.Frame(0x05), nullptr);
        ASSERT_NE(card.Frame(0xC1), nullptr);
        EXPECT_EQ(*card.Frame(0xC1), c.punches);
        if (c.engine.empty()) {
            EXPECT_EQ(card.Frame(0xF5), nullptr);
        } else {
            // The engine command closes the set-up. Its last byte is 2 here because single-beam
            // mode is still off.
            EXPECT_EQ(card.Opcodes().back(), 0xF5);
            EXPECT_EQ(*card.Frame(0xF5), c.engine);
        }
    }
    // Single-beam mode on sends 1 as its last byte; an exposure goes before it.
    card.frames.clear();
    settings.VovaSingleBeamMode = 1;
    Use(TYPE_PROSET_9800);
    Framework().page.Exposure = 140;
    EXPECT_EQ(RunSetupTicking(), 1);
    EXPECT_EQ(*card.Frame(0x83), FrameWith(0x83, {140, 0}));
    EXPECT_EQ(*card.Frame(0xF5), (std::vector<uint8_t>{0xF5, 4, 1, 1, 3, 1}));
}

// Q, 0x51, fits the Avantra 20 but not the Avantra 36, which takes R, 0x52, in its place. The
// SelectSet 5000 passes with A, 0x41, although A is not in the text AcceptedTargets returns. A
// target that does not fit ends the set-up after the type query.
TEST_F(MarramMachines, TheCardsTargetMustFitTheRecorderFamily)
{
    const struct {
        uint32_t type;
        uint32_t reply;
        int answer;
    } cases[] = {
        {TYPE_ACCUSET_1000, kTargetQ, -1}, {TYPE_AVANTRA_20, kTargetQ, 1},  {TYPE_AVANTRA_20, kTargetK, 1},
        {TYPE_AVANTRA_36, kTargetQ, -1},   {TYPE_AVANTRA_36, 0x03005221, 1}, {TYPE_SELECTSET_5000, 0x03004121, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(TypeName(c.type)) + " " + std::to_string(c.reply));
        // Without the reset, the Avantra 36 case could pass on the error word left by the AccuSet
        // 1000.
        Framework().lastError = 0;
        card.frames.clear();
        card.Value(0x20, c.reply);
        Use(c.type);
        EXPECT_EQ(RunSetupTicking(), c.answer);
        if (c.answer < 0) {
            EXPECT_EQ(Framework().lastError, ErrorWord(0, 7));
            EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0x20});
        }
    }
}

// Shows what leads to Select spindle, 0x44. In Page Setup the page's MediaSelect decides: 2 gives
// spindle 2, and 3 gives no command. A spindle named in the settings overrides it, so Spindle A
// with 2 still sends 1. Flip-flop sends nothing while no change of spindle is pending.
TEST_F(MarramMachines, SpindlesByMode)
{
    const struct {
        const char* mode;
        int32_t cassette;
        int spindle;   // 0: no Select spindle
    } cases[] = {{"Disabled", 1, 0},   {"Page Setup", 2, 2}, {"Page Setup", 3, 0},
                 {"Spindle A", 2, 1},  {"SPINDLE B", 1, 2},  {"Flip-flop", 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        card.frames.clear();
        std::strcpy(settings.VovaSpindleSelectMode, c.mode);
        Use(TYPE_AVANTRA_20);
        card.Value(0x20, kTargetQ);
        Framework().page.MediaSelect = c.cassette;
        EXPECT_EQ(RunSetupTicking(), 1);
        if (c.spindle)
            EXPECT_EQ(*card.Frame(0x44), FrameWith(0x44, {c.spindle}));
        else
            EXPECT_EQ(card.Frame(0x44), nullptr);
    }
    // Types without spindles never select one.
    card.frames.clear();
    // A spindle is named outright, so it is the type, which IsSpindleFamily turns down, that keeps
    // 0x44 away.
    std::strcpy(settings.VovaSpindleSelectMode, "Spindle A");
    Use(TYPE_SELECTSET_5000);
    EXPECT_EQ(RunSetupTicking(), 1);
    EXPECT_EQ(card.Frame(0x44), nullptr);
}

// Spindle B in use runs out: a warning, and the set-up started again by clearing the error
// goes straight to spindle A; once the page is through A is the spindle in use.
TEST_F(MarramMachines, FlipFlopChangesSpindleAfterMediaOut)
{
    std::strcpy(settings.VovaSpindleSelectMode, "Flip-flop");
    Use(TYPE_AVANTRA_20);
    card.Value(0x20, kTargetQ);
    Machines().currentSpindle = SPINDLE_B;
    // The error is raised on the resolution command, and the 0x2C reply then describes it: class
    // 3, number 8, followed by the text. The two numbers come back in lastError.
    card.statuses[0x82] = {CARD_DEVICE_ERROR};
    card.Text(0x2C, {3, 8, 'N', 'o', ' ', 'm', 'e', 'd', 'i', 'a'});
    // A warning: the set-up waits for the operator.
    EXPECT_EQ(RunSetupTicking(), 0);
    EXPECT_EQ(Framework().lastError, ErrorWord(3, 8));
    EXPECT_EQ(context.errorCode, STATUS_WARNING);
    EXPECT_EQ(Machines().pendingSpindle, SPINDLE_A);

    card.frames.clear();
    // Starting again keeps pendingSpindle, which is how this run comes to select spindle A.
    EXPECT_EQ(RunSetupTicking(), 1);
    EXPECT_EQ(card.Frame(0x2A), nullptr);  // no online query with a spindle pending
    EXPECT_EQ(*card.Frame(0x44), FrameWith(0x44, {1}));
    context.linesImaged = 100;
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(Machines().currentSpindle, SPINDLE_A);
    EXPECT_EQ(Machines().pendingSpindle, SPINDLE_NONE);

    // A runs out as well: after B, once more, both have been tried.
    EXPECT_EQ(ErrorStatus(RECORDER_CLASS, NO_MEDIA, ORIGIN_DEVICE_SETUP), STATUS_WARNING);
    EXPECT_EQ(Machines().pendingSpindle, SPINDLE_B);
}

// Calls ErrorStatus directly with the spindle state set by hand. In Flip-flop with no current
// spindle the order is B, then A, then severe: a pending A means B was tried already. With a
// current spindle only the other one is left, so current A with B pending is severe. Page Setup
// gets one warning for cassette 2 and none for cassette 5. A type without spindles ignores the
// mode, and there the origin decides.
TEST_F(MarramMachines, NoMediaBySpindleModeAndFamily)
{
    const struct {
        uint32_t type;
        const char* mode;
        int current, pending;
        int32_t cassette;
        int origin;
        uint32_t status;
        int pendingAfter;
    } cases[] = {
        {TYPE_AVANTRA_20, "Flip-flop", SPINDLE_NONE, SPINDLE_NONE, 0, ORIGIN_DEVICE_SETUP, STATUS_WARNING, SPINDLE_B},
        {TYPE_AVANTRA_20, "Flip-flop", SPINDLE_B, SPINDLE_NONE, 0, ORIGIN_START_PAGE, STATUS_WARNING, SPINDLE_A},
        {TYPE_AVANTRA_20, "Flip-flop", SPINDLE_NONE, SPINDLE_B, 0, ORIGIN_DEVICE_SETUP, STATUS_WARNING, SPINDLE_A},
        {TYPE_AVANTRA_20, "Flip-flop", SPINDLE_A, SPINDLE_B, 0, ORIGIN_DEVICE_SETUP, STATUS_SEVERE, SPINDLE_NONE},
        {TYPE_AVANTRA_20, "Flip-flop", SPINDLE_NONE, SPINDLE_A, 0, ORIGIN_DEVICE_SETUP, STATUS_SEVERE, SPINDLE_NONE},
        {TYPE_AVANTRA_20, "Page Setup", SPINDLE_NONE, SPINDLE_NONE, 2, ORIGIN_DEVICE_SETUP, STATUS_WARNING, SPINDLE_B},
        {TYPE_AVANTRA_20, "Page Setup", SPINDLE_NONE, SPINDLE_NONE, 5, ORIGIN_DEVICE_SETUP, STATUS_SEVERE, SPINDLE_NONE},
        {TYPE_AVANTRA_20, "Page Setup", SPINDLE_NONE, SPINDLE_B, 2, ORIGIN_DEVICE_SETUP, STATUS_SEVERE, SPINDLE_NONE},
        {TYPE_SELECTSET_5000, "Flip-flop", SPINDLE_NONE, SPINDLE_NONE, 0, ORIGIN_ABORT, STATUS_WARNING, SPINDLE_NONE},
        {TYPE_SELECTSET_5000, "Flip-flop", SPINDLE_NONE, SPINDLE_NONE, 0, ORIGIN_START_PAGE, STATUS_SEVERE, SPINDLE_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(TypeName(c.type)) + " " + c.mode + " pending " + std::to_string(c.pending));
        std::strcpy(settings.VovaSpindleSelectMode, c.mode);
        Use(c.type);
        Framework().page.MediaSelect = c.cassette;
        Machines().currentSpindle = c.current;
        // ErrorStatus both reads and rewrites pendingSpindle, so each case sets it afresh.
        Machines().pendingSpindle = c.pending;
        EXPECT_EQ(ErrorStatus(RECORDER_CLASS, NO_MEDIA, c.origin), c.status);
        EXPECT_EQ(Machines().pendingSpindle, c.pendingAfter);
    }
}

// The status depends on the origin and on whether a page is being imaged, not on the error alone.
// Class 3 number 5 is a warning during an abort, but severe on start page, and severe during an
// abort while imaging is set.
TEST(MarramSeverity, WarningsAndFatalErrors)
{
    const struct {
        uint32_t errorClass, number;
        int origin;
        bool imaging;
        uint32_t status;
    } cases[] = {
        {2, 128, ORIGIN_DEVICE_SETUP, false, STATUS_WARNING}, {2, 128, ORIGIN_START_PAGE, false, STATUS_SEVERE},
        {5, 4, ORIGIN_START_PAGE, false, STATUS_WAIT},        {5, 4, ORIGIN_ABORT, false, STATUS_WARNING},
        {3, 5, ORIGIN_ABORT, false, STATUS_WARNING},          {3, 5, ORIGIN_START_PAGE, false, STATUS_SEVERE},
        {3, 5, ORIGIN_ABORT, true, STATUS_SEVERE},            {3, 59, ORIGIN_DEVICE_SETUP, false, STATUS_WARNING},
        {3, 48, ORIGIN_DEVICE_SETUP, false, STATUS_SEVERE},   {3, 1, ORIGIN_DEVICE_SETUP, false, STATUS_SEVERE},
        {0, 7, ORIGIN_DEVICE_SETUP, false, STATUS_SEVERE},
    };
    for (const auto& c : cases) {
        Machines().imaging = c.imaging;
        EXPECT_EQ(ErrorStatus(c.errorClass, c.number, c.origin), c.status) << c.errorClass << "/" << c.number;
    }
    // A plain TEST has no fixture to reset the shared state, so it is done here.
    Machines() = MarramState{};
}

// The host asks for an error's text again and again while the page waits on it.
TEST_F(MarramMachines, ErrorTextLogsARepeatedErrorOnceUnlessDebugging)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("marram-errortext-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    SetDebugLogPath(folder.c_str());
    // Returns the texts logged for a list of errors, each reported once and asked for twice. The
    // log file is deleted first, so the answer covers this call alone, but the remembered last
    // error carries over from one call to the next.
    const auto logged = [&](uint32_t level, std::initializer_list<std::pair<uint32_t, uint32_t>> errors) {
        std::filesystem::remove(DebugLogPath());
        SetDebugLevel(level);
        char buffer[ERROR_TEXT_BUFFER_SIZE];
        ErrorTextParams query{0xFFE, buffer};
        for (const auto& [errorClass, number] : errors) {
            ReportPluginError(&context, errorClass, number, ORIGIN_DEVICE_SETUP);
            EXPECT_EQ(OPErrorText(&query), PLUGIN_HANDLED);
            EXPECT_EQ(OPErrorText(&query), PLUGIN_HANDLED);
        }
        std::ifstream in(DebugLogPath());
        std::string lines, line;
        // The text runs from behind the 7 characters of the prefix up to the carriage return that
        // precedes the newline.
        while (std::getline(in, line))
            if (line.starts_with("Error: "))
                lines += line.substr(7, line.find('\r') - 7) + ";";
        return lines;
    };
    // The second 3/8 adds no line because it repeats the first. After 3/4 it counts as new again,
    // which makes three lines from four errors and eight requests.
    EXPECT_EQ(logged(DEBUG_LEVEL_TO_FILE, {{3, 8}, {3, 8}, {3, 4}, {3, 8}}),
              "Recorder has no Media;Recorder Off Line;Recorder has no Media;");
    // Still silent in a new call, since the run above ended with the same error.
    EXPECT_EQ(logged(DEBUG_LEVEL_TO_FILE, {{3, 8}}), "");
    // Debugging, every ask logs it.
    EXPECT_EQ(logged(DEBUG_LEVEL_TO_FILE | 1, {{3, 8}}), "Recorder has no Media;Recorder has no Media;");
    SetDebugLevel(0);
    std::filesystem::remove_all(folder);
}

// Runs start page three times. The bare page ends at 0xF1, and a feed with a cut adds five
// commands behind it. The third run has a feed but no cut, so 0x08 is missing, and with
// ImageHeight 0 the four image commands give way to the online and status queries.
TEST_F(MarramMachines, StartPageEndsWithTheFeedAndTheCut)
{
    params.lm = 1;
    params.rm = 2;
    params.tm = 3;
    params.bm = 4;
    params.pw = 2048;
    params.ph = 100;
    context.linesImaged = 100;
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x85, 0x86, 0x81, 0xF1}));
    EXPECT_FALSE(Machines().imaging);

    card.frames.clear();
    Framework().page.PostPageFeed = 480;
    Framework().page.CutAfterPage = 1;
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x85, 0x86, 0x81, 0xF1, 0x45, 0x07, 0x08, 0x26, 0xF2}));
    EXPECT_EQ(*card.Frame(0x45), FrameWith(0x45, {2}));

    // A page of feeds only.
    card.frames.clear();
    Framework().page.ImageHeight = 0;
    Framework().page.CutAfterPage = 0;
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x2A, 0x27, 0x45, 0x07, 0x26, 0xF2}));
}

// CARD_NOT_SUPPORTED on 0x86 does not count as an error: the machine still reaches 0xF1 and
// lastError stays 0. A CARD_DEVICE_ERROR, as in the flip-flop test, does hold up a set-up.
TEST_F(MarramMachines, AnUnsupportedStartPageCommandIsPassedOver)
{
    card.statuses[0x86] = {CARD_NOT_SUPPORTED};
    context.linesImaged = 100;
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes().back(), 0xF1);
    EXPECT_EQ(Framework().lastError, 0u);
}

TEST_F(MarramMachines, AbortAndEndOfJob)
{
    // The argument chooses the path: false sends 0x10 and true asks for the footage with 0x26, and
    // both close with 0xF2.
    EXPECT_EQ(RunAbort(false), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x10, 0xF2}));
    card.frames.clear();
    EXPECT_EQ(RunAbort(true), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x26, 0xF2}));
}

// Checks the tables through the records they fill. For each sampled type, the count and the last
// resolution together show that the right list arrived with its full length.
TEST(MarramTables, TypesSettingsAndDialog)
{
    const struct {
        uint32_t type;
        const char* name;
        uint32_t kind, count, points;
        int32_t last, exposure;
        float width, length;
    } cases[] = {
        {0, "SelectSet 5000", 0x1440, 3, 1584, 3600, 450, 22.0f, 15.7f},
        {3, "AccuSet 1500", 1, 4, 1008, 3000, 250, 14.0f, 48.0f},
        {9, "Avantra 44", 0x1440, 6, 3204, 5080, 450, 44.5f, 35.7f},
        {16, "Phoenix 2250", 0x1440, 6, 2115, 3600, 900, 29.375f, 21.61f},
        {17, "Phoenix News", 0x1440, 7, 1944, 3600, 900, 27.0f, 18.7f},
        {19, "Avantra 44XT", 0x1440, 9, 3204, 5080, 450, 44.5f, 35.7f},
    };
    for (const auto& c : cases) {
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, c.type);
        EXPECT_STREQ(caps.typeName, c.name);
        EXPECT_EQ(caps.version, 3u);
        EXPECT_EQ(caps.kindWord, c.kind) << c.name;
        EXPECT_EQ(caps.sizesWord, 2u);
        EXPECT_EQ(caps.xCount, c.count) << c.name;
        EXPECT_EQ(caps.yCount, c.count) << c.name;
        EXPECT_EQ(caps.xResolutions[c.count - 1], c.last) << c.name;
        EXPECT_FLOAT_EQ(caps.maxWidth, c.width);
        EXPECT_FLOAT_EQ(caps.maxLength, c.length);
        EXPECT_EQ(caps.maxWidthPoints, c.points) << c.name;
        EXPECT_EQ(caps.deviceFlags[0], 1024u);
        EXPECT_EQ(caps.deviceFlags[1], c.type);
        EXPECT_EQ(caps.exposureSupported, 1u);
        EXPECT_EQ(config.defaultExposure, c.exposure) << c.name;
        EXPECT_EQ(config.defaultXResolution, caps.xResolutions[0]);
        EXPECT_EQ(config.word144, 0u);
    }
    deviceCapabilities caps{};
    deviceConfig config{};
    CopyCapAndConfig(&caps, &config, 15);
    // The negative resolution has to arrive unchanged, with entry 4 of the value list beside it;
    // this checks that the two lists stay paired by position.
    EXPECT_EQ(caps.xResolutions[4], -1000);
    EXPECT_EQ(config.perResolution[4], 8500000u);

    EXPECT_EQ(ThisDeviceModule().settingsSize, 312u);
    EXPECT_EQ(ThisDeviceModule().tailOffset, 164u);
    EXPECT_EQ(ThisDeviceModule().typeCount, 20u);
    EXPECT_STREQ(ThisDeviceModule().pluginName, "marram");
    EXPECT_EQ(ThisDeviceModule().deviceCode, 66u);
    EXPECT_STREQ(DefaultSettings().VovaNX5CardSelection, "NX5 Card A");
    EXPECT_STREQ(DefaultSettings().VovaSpindleSelectMode, "Disabled");
    EXPECT_STREQ(DefaultSettings().VovaPunchProfileSelection, "not controlled");
    EXPECT_EQ(PunchProfilePosition("Profile 5"), 5);
    EXPECT_EQ(PunchProfilePosition("MEDIA PROFILE 10"), 15);
    // The whole text has to match, so Media Profile 6 does not count as Profile 6.
    EXPECT_EQ(PunchProfilePosition("Profile 6"), -1);

    ASSERT_EQ(Dialogs()[0].templateId, 300u);
    const auto objects = Dialogs()[0].objects;
    ASSERT_EQ(objects.size(), 13u);
    // Gives one mark per dialog object in item order, x for disabled, so the ProSet 9800 string
    // below reads as items 6, 9 and 12. The objects are copied because AdjustDoobris marks them in
    // place and never takes a mark away.
    const auto disabled = [&](uint32_t type) {
        deviceCapabilities t{};
        // No configuration is needed: AdjustDoobris reads just the type number that this leaves in
        // deviceFlags[1].
        CopyCapAndConfig(&t, nullptr, type);
        std::vector<Doobri> copy(objects.begin(), objects.end());
        AdjustDoobris(copy.data(), static_cast<uint32_t>(copy.size()), t);
        std::string marks;
        for (const Doobri& o : copy)
            marks += o.state & DOOBRI_DISABLED ? 'x' : '.';
        return marks;
    };
    EXPECT_EQ(disabled(TYPE_SELECTSET_5000), "......x..xx.x");
    EXPECT_EQ(disabled(TYPE_AVANTRA_20), "......x...x.x");
    EXPECT_EQ(disabled(TYPE_PROSET_9800), "......x..x..x");
    EXPECT_EQ(disabled(TYPE_PHOENIX_2000), ".........xx..");

    // Class 3 with its telling long texts; the module's end entry closes the table.
    const auto errors = ErrorTable();
    EXPECT_EQ(errors.back().errorClass, ERROR_CLASS_CARD_END);
    size_t recorder = 0;
    for (const ErrorTableEntry& e : errors) {
        // Counts by adding the comparison as 0 or 1; the total of 52 below has to follow when a
        // class 3 entry is added or removed.
        recorder += e.errorClass == RECORDER_CLASS;
        if (e.errorClass == RECORDER_CLASS && e.number == 45) {
            EXPECT_STREQ(e.longText, "Output cassette full/Cut done - Remove & Replace");
        }
    }
    EXPECT_EQ(recorder, 52u);
}

}  // namespace
}  // namespace vq::marram::test
