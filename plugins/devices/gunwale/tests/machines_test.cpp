// gunwale's machines one step at a time over a scripted card, its recorder modes, error
// remapping and tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "plugins/devices/gunwale/gunwale_errors.h"
#include "plugins/devices/gunwale/gunwale_machines.h"
#include "plugins/devices/gunwale/gunwale_settings.h"
#include "plugins/devices/gunwale/gunwale_types.h"
#include "plugins/devices/testing/machine_fixture.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::gunwale::test {
namespace {

using namespace vq::plugin;
using namespace vq::devtest;

// Looks the text up by class and number, the same pair that ErrorWord packs, so tests can check
// which table row a failure leads to.
const char* ShortText(uint32_t errorClass, uint32_t number)
{
    return ErrorEntryAt(FindErrorEntry(errorClass, number)).shortText;
}

// Drives the machines against a scripted card. Each test changes the settings member, applies it
// through Modes, runs a machine and then inspects the frames the card received.
class GunwaleMachines : public CardMachineTest {
protected:
    void SetUp() override
    {
        CardMachineTest::SetUp();
        // The machine state and INI settings are statics that outlive a test, so they are replaced
        // here to keep one case from starting in the steps of another.
        Machines() = CardMachine{};
        IniSettings() = ModuleSettings{};
        // Removes the settling wait, so start-page tests do not depend on the clock.
        IniSettings().startPageSettleMs = 0;
        settings = DefaultSettings();
    }
    // Applies the whole settings record at the end, so margins must be set before this is called.
    // The mode fields hold 32 bytes; the longest text used, "Enable with Recorder Margins", takes
    // 29 with its terminator.
    void Modes(const char* burnout, const char* discharge, const char* head, const char* tail)
    {
        std::strcpy(settings.ScreenBurnoutMode, burnout);
        std::strcpy(settings.DischargeMode, discharge);
        std::strcpy(settings.ScreenPunchMode, head);
        std::strcpy(settings.ScreenTailPunchMode, tail);
        Apply(settings);
    }
    // The engine command records the setup sent, in order.
    std::vector<std::vector<uint8_t>> EngineCommands() const
    {
        std::vector<std::vector<uint8_t>> records;
        // Frames with opcode 0xF5 are the engine commands. The first two bytes are dropped so that
        // what remains can be compared with the record itself.
        for (const auto& frame : card.frames)
            if (frame[0] == 0xF5)
                records.emplace_back(frame.begin() + 2, frame.end());
        return records;
    }
    GunwaleSettings settings{};
};

// With default settings, the burn-out and both punch modes are left to the recorder, so the single
// engine command is the one for standard discharge.
TEST_F(GunwaleMachines, SetupOnTheRecordersOwnSettings)
{
    EXPECT_EQ(RunSetup(), 1);
    // Type, revisions, online, start, clear, status, reverse video, discharge (standard),
    // resolution, footage, job name.
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x20, 0x2D, 0x2E, 0x2A, 0xF0, 0x09, 0x27, 0x02, 0xF5, 0x82,
                                                    0x26, 0xF4}));
    EXPECT_EQ(EngineCommands(), (std::vector<std::vector<uint8_t>>{{15, 1, 20, 0}}));
    EXPECT_EQ(Framework().lastError, 0u);
}

// In these records the second byte counts the bytes after the third: {18, 5, 20, 5, 3, 1, 62, 10}
// has five of them. Burn-out goes first, then discharge, head punch and tail punch, and a mode
// left to the recorder sends nothing.
TEST_F(GunwaleMachines, RecorderModesAsEngineCommands)
{
    using Records = std::vector<std::vector<uint8_t>>;
    struct Case {
        const char* burnout;
        const char* discharge;
        const char* head;
        const char* tail;
        Records sent;
    };
    // The fourth byte tells the class 18 records apart: 2 for burn-out, 5 for the head punch and 6
    // for the tail punch. Disabling sends 0 as the last byte, which differs from sending no record
    // at all.
    const Case cases[] = {
        {"Enable with RIP Lengths", "Immediate", "Enable with RIP Margins", "Disable Punches",
         {{18, 5, 20, 2, 3, 35, 10, 10}, {15, 1, 20, 1}, {18, 5, 20, 5, 3, 1, 62, 10}, {18, 3, 20, 6, 1, 0}}},
        {"Enable with Recorder Lengths", "Standard Mode", USE_RECORDER_SETTING, "Enable with Recorder Margins",
         {{18, 3, 20, 2, 1, 3}, {15, 1, 20, 0}, {18, 3, 20, 6, 1, 2}}},
        {"Disable Burn-out", "Standard Mode", "Disable Punches", USE_RECORDER_SETTING,
         {{18, 3, 20, 2, 1, 0}, {15, 1, 20, 0}, {18, 3, 20, 5, 1, 0}}},
        // The recorder keeps its discharge setting; the punches still go out.
        {USE_RECORDER_SETTING, USE_RECORDER_SETTING, "Enable with RIP Margins", "Disable Punches",
         {{18, 5, 20, 5, 3, 1, 62, 10}, {18, 3, 20, 6, 1, 0}}},
        {USE_RECORDER_SETTING, USE_RECORDER_SETTING, USE_RECORDER_SETTING, USE_RECORDER_SETTING, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.burnout) + " / " + c.discharge + " / " + c.head + " / " + c.tail);
        // Restores the default settings and an empty frame list for each case, so it has to come
        // before the margins are changed.
        SetUp();
        // The fraction is dropped, not rounded: 62.7 is expected as 62 in the head punch records.
        settings.ScreenPunchMargin = 62.7f;
        settings.ScreenImageMargin = 10.0f;
        Modes(c.burnout, c.discharge, c.head, c.tail);
        EXPECT_EQ(RunSetup(), 1);
        EXPECT_EQ(EngineCommands(), c.sent);
        // The job name is the last command of a setup, so this shows that no mode combination cuts
        // the sequence short.
        EXPECT_EQ(card.Opcodes().back(), 0xF4);
        TearDown();
    }
}

// Margins travel as single bytes, so a value above 255 must fail the page instead of being cut
// down to fit.
TEST_F(GunwaleMachines, AMarginTheCommandCannotCarryFailsThePage)
{
    // Cut to one byte, 300 would become 44, a plausible but wrong punch position.
    settings.ScreenPunchMargin = 300.0f;
    Modes(USE_RECORDER_SETTING, "Standard Mode", "Enable with RIP Margins", USE_RECORDER_SETTING);
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(RECORDER_STATUS_CLASS, BAD_VALUE));
    // Discharge comes before the head punch, so its command has already gone out when the margin
    // is refused.
    EXPECT_EQ(EngineCommands(), (std::vector<std::vector<uint8_t>>{{15, 1, 20, 0}})) << "no wrapped punch position";
    // Resolution, opcode 0x82, follows the punches, so its absence shows that the setup stopped at
    // the failure.
    EXPECT_EQ(card.Frame(0x82), nullptr);

    SetUp();
    // The first value past the limit; one byte would turn 256 into 0. Burn-out is the first engine
    // command, so this time none is sent.
    settings.ScreenbolTrailingEdge = 256.0f;
    Modes("Enable with RIP Lengths", "Standard Mode", USE_RECORDER_SETTING, USE_RECORDER_SETTING);
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(RECORDER_STATUS_CLASS, BAD_VALUE));
    EXPECT_TRUE(EngineCommands().empty());
}

// A recorder message starting with E and a listed number replaces the card's own class and number.
// E101 becomes number 0xE000 + 101 = 0xE065 in class 0; anything else keeps the original pair.
TEST_F(GunwaleMachines, RecorderCodesAreRemappedWhenListed)
{
    struct Case {
        std::vector<uint8_t> response;
        uint32_t error;
    };
    // Builds an error reply: class byte, number byte, then the message as plain characters without
    // a terminator.
    const auto text = [](uint8_t cls, uint8_t number, const std::string& words) {
        // Sized up front: GCC 12 under ThreadSanitizer warns falsely (-Warray-bounds) on an insert.
        std::vector<uint8_t> bytes(2 + words.size());
        bytes[0] = cls;
        bytes[1] = number;
        std::copy(words.begin(), words.end(), bytes.begin() + 2);
        return bytes;
    };
    const Case cases[] = {
        {text(20, 69, "E101 Plate jam"), ErrorWord(0, 0xE065)},
        {text(20, 69, "E999"), ErrorWord(20, 69)},     // not listed
        {text(20, 69, "E0"), ErrorWord(20, 69)},       // outside 1 to 999
        {text(20, 69, "E12345"), ErrorWord(20, 69)},   // outside 1 to 999
        {text(20, 10, "Offline"), ErrorWord(20, 10)},
        {text(20, 69, "E"), ErrorWord(20, 69)},
    };
    for (const Case& c : cases) {
        SetUp();
        // Makes the resolution command fail, which sends the machine to fetch the error text that
        // opcode 0x2C is scripted to return.
        card.statuses[0x82] = {CARD_DEVICE_ERROR};
        card.Text(0x2C, c.response);
        EXPECT_EQ(RunSetup(), -1);
        EXPECT_EQ(Framework().lastError, c.error) << std::string(c.response.begin() + 2, c.response.end());
        TearDown();
    }
    SetUp();
    // The same remapping has to work for a failure in the start-page machine, here at opcode 0xF1.
    card.statuses[0xF1] = {CARD_DEVICE_ERROR};
    card.Text(0x2C, text(20, 69, "E101"));
    context.linesImaged = 100;
    // This part runs no setup, so the page's machines are put at their first steps directly.
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(RunStartPage(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(0, 0xE065));
    // The displayed text comes from the error table; the reply supplied only "E101".
    EXPECT_STREQ(ShortText(0, 0xE065), "E101:Plate jam A(1)");
}

// Follows a page with a feed through to the end of its job, then runs the two ways of closing a
// job.
TEST_F(GunwaleMachines, StartPageFeedsAndEndOfJob)
{
    PageRecord& page = Framework().page;
    page.YResolution = 2540;
    page.PrePageFeed = 600;
    params.pw = 2048;
    params.ph = 700;
    context.linesImaged = 100;
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x85, 0x86, 0x81, 0x26, 0xF1, 0x45, 0x07, 0x26, 0xF2}));
    // The feed of 600 at a resolution of 2540 reaches the card as the single value 2.
    EXPECT_EQ(*card.Frame(0x45), FrameWith(0x45, {2}));
    // Cleared between runs, so each expected list holds only the commands of its own run.
    card.frames.clear();
    EXPECT_EQ(RunAbort(true), 1);
    EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0xF2});
    card.frames.clear();
    // Run with false, opcode 0x10 goes out before the closing 0xF2; run with true, 0xF2 goes
    // alone.
    EXPECT_EQ(RunAbort(false), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x10, 0xF2}));
}

TEST_F(GunwaleMachines, TargetsAQAndUAreTheFamily)
{
    for (const uint32_t target : {'A', 'Q', 'U', 'T'}) {
        SetUp();
        // The target letter sits in the second byte of the type reply, so 'A' gives 0x4152. 'T' is
        // the counterexample that must stop the setup.
        card.Value(0x20, target << 8 | 0x52);
        EXPECT_EQ(RunSetup(), target == 'T' ? -1 : 1) << static_cast<char>(target);
        TearDown();
    }
}

// Pins the values that the framework reads from the tables, so an accidental edit or a shifted
// record shows up here.
TEST(GunwaleTables, TypesSettingsAndErrors)
{
    const char* names[] = {"Screen FT-R 5040 (PIF)", "Screen FT-R 5055 (PIF)"};
    const float widths[] = {15.6f, 22.6378f};
    for (uint32_t i = 0; i < GUNWALE_TYPE_COUNT; ++i) {
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, i);
        EXPECT_STREQ(caps.typeName, names[i]);
        EXPECT_EQ(caps.kindWord, 0x8220u);
        EXPECT_EQ(caps.xCount, 6u);
        EXPECT_EQ(caps.xResolutions[5], 3000);
        EXPECT_FLOAT_EQ(caps.maxWidth, widths[i]);
        EXPECT_FLOAT_EQ(caps.maxLength, 45.0f);
        EXPECT_EQ(caps.flagWordA, 550u);
        EXPECT_EQ(caps.flagWordB, 1143u);
        EXPECT_EQ(config.defaultXResolution, 1000);
        EXPECT_EQ(config.defaultExposure, 100);
        EXPECT_EQ(config.perResolution[2], 20000000u);
        // There are six resolutions but five values, so the last slot must read as zero.
        EXPECT_EQ(config.perResolution[5], 0u);
    }
    // The framework finds the shared tail through these two numbers, so they have to agree with
    // the layout of the settings record.
    EXPECT_EQ(ThisDeviceModule().settingsSize, 636u);
    EXPECT_EQ(ThisDeviceModule().tailOffset, 488u);
    // Three of the sixteen items, the setup text and the two page limits, have no field in the
    // dialog.
    EXPECT_EQ(Dialogs()[0].objects.size(), 13u);
    EXPECT_EQ(Dialogs()[0].templateId, 2800u);
    EXPECT_STREQ(DefaultSettings().setupText, "(%fs%Setup) run");
    EXPECT_EQ(ThisDeviceModule().deviceCode, 85u);
    EXPECT_STREQ(ShortText(RECORDER_STATUS_CLASS, 6), "Bigger Plate");
    EXPECT_STREQ(ShortText(RECORDER_STATUS_CLASS, 10), "Offline");
    // Recorder codes are stored from 0xE000 upwards in class 0, so E801 is found at 0xE000 + 801.
    EXPECT_STREQ(ShortText(0, 0xE000 + 801), "E801:Recorder error E801");
    // The same recorders' SCSI-side rows, as wherry's table has them.
    const std::pair<uint32_t, const char*> scsi[] = {{0x100005, "Mode sense failed"}, {0x300011, "Device in use"},
                                                     {0x43b80, "Plate empty 1"},      {0x62900, "Unit attention 1"},
                                                     {0x9d083, "AFP power off"}};
    for (const auto& [number, text] : scsi)
        EXPECT_STREQ(ShortText(0, number), text) << std::hex << number;
    EXPECT_STREQ(ShortText(6, 0x169), "SCSI handle invalid");
}

TEST(GunwaleTables, TheBoardSelectionNeedsTwoBoards)
{
    // The board count is global framework state, so it is reset here and again at the end to keep
    // it out of other tests.
    ResetFramework();
    const auto objects = Dialogs()[0].objects;
    const auto disabled = [&] {
        // AdjustDoobris changes states in place, so each call works on a fresh copy of the
        // dialog's objects.
        std::vector<Doobri> copy(objects.begin(), objects.end());
        AdjustDoobris(copy.data(), static_cast<uint32_t>(copy.size()), Framework().selected);
        std::string marks;
        for (const Doobri& o : copy)
            marks += o.state & DOOBRI_DISABLED ? 'x' : '.';
        return marks;
    };
    Framework().boards.count = 1;
    // One mark per dialog object; the x at index 6 is the board selection.
    EXPECT_EQ(disabled(), "......x......");
    Framework().boards.count = 2;
    EXPECT_EQ(disabled(), ".............");
    ResetFramework();
}

}  // namespace
}  // namespace vq::gunwale::test
