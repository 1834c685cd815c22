// bollard's machines one step at a time over a scripted card, and its tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugins/devices/bollard/bollard_machines.h"
#include "plugins/devices/bollard/bollard_settings.h"
#include "plugins/devices/bollard/bollard_types.h"
#include "plugins/devices/testing/machine_fixture.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/settings_template.h"

namespace vq::bollard::test {
namespace {

using namespace vq::plugin;
using namespace vq::devtest;

// Each test drives the machines through the fixture's scripted card and compares the command
// frames that the card received.
class BollardMachines : public CardMachineTest {
protected:
    void SetUp() override
    {
        CardMachineTest::SetUp();
        // The machine state and the ini settings live as long as the process, so both are reset
        // here; otherwise a test would start from the steps and errors of the one before.
        Machines() = CardMachine{};
        IniSettings() = ModuleSettings{};
        // Without a settle time the start page goes on to its commands without waiting for the
        // clock.
        IniSettings().startPageSettleMs = 0;
        settings = DefaultSettings();
    }
    BollardSettings settings{};
};

TEST_F(BollardMachines, SetupSendsTheRecordersCommandsInOrder)
{
    Framework().page.ImageNegate = 1;
    EXPECT_EQ(RunSetup(), 1);
    // Type, revisions, online, the mux string, clear, reverse video, make film, Tx mode,
    // job name, resolution, footage; no parameter set and no punches by default.
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x20, 0x2D, 0x2E, 0x2A, 0xF3, 0x09, 0x03, 0x4F, 0x4B, 0xF4,
                                                    0x82, 0x26}));
    // The byte after the opcode is the text's length: "NX5 Card A" has 10 characters.
    EXPECT_EQ(*card.Frame(0xF3), (std::vector<uint8_t>{0xF3, 10, 'N', 'X', '5', ' ', 'C', 'a', 'r', 'd', ' ', 'A'}));
    // The argument 1 is the default of makeFilm; the next test sets it to 0 and expects 0.
    EXPECT_EQ(*card.Frame(0x4F), FrameWith(0x4F, {1}));
    EXPECT_EQ(*card.Frame(0x4B), FrameWith(0x4B, {2}));
    EXPECT_EQ(Machines().supply, 12000);
    EXPECT_EQ(Framework().lastError, 0u);
}

// The parameter set (0x4C) comes right after the mux string, and the punches (0xC1) between make
// film and Tx mode. ImageNegate is not set here, so 0x02 goes out where the test above saw 0x03.
TEST_F(BollardMachines, ParameterSetPunchesAndMakeFilm)
{
    settings.VovaSelPset = 1;
    settings.VovaPsetNum = 7;
    settings.VovaPunchSel = 1;
    std::strcpy(settings.VovaHeadPunchStation, "2");
    settings.VovaHeadPunchOffset = 10.5f;
    std::strcpy(settings.VovaTailPunch1Station, "none");
    std::strcpy(settings.VovaTailPunch2Station, "3");
    settings.VovaTailPunch2Offset = 7.25f;
    // Changes to the local record reach the machines only through Apply.
    Apply(settings);
    IniSettings().makeFilm = 0;
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x20, 0x2D, 0x2E, 0x2A, 0xF3, 0x4C, 0x09, 0x02, 0x4F, 0xC1, 0x4B,
                                                    0xF4, 0x82, 0x26}));
    EXPECT_EQ(*card.Frame(0x4C), FrameWith(0x4C, {7}));
    EXPECT_EQ(*card.Frame(0x4F), FrameWith(0x4F, {0}));
    // Head station 2 fills bits 0-7, tail 1 is "none" and leaves 0 in bits 8-15, and tail 2
    // station 3 fills bits 16-23, which gives 0x030002. The offsets go out times 100: 10.5 becomes
    // 1050 and 7.25 becomes 725.
    EXPECT_EQ(*card.Frame(0xC1), FrameWith(0xC1, {0x030002, 1050, 0, 725}));
}

TEST_F(BollardMachines, AnUnsupportedCommandIsPassedOverAndAForeignRecorderStopsTheSetup)
{
    card.statuses[0x4B] = {CARD_NOT_SUPPORTED};
    EXPECT_EQ(RunSetup(), 1);
    // The footage query is the last setup command, so seeing it shows that the setup ran on past
    // the refused 0x4B.
    EXPECT_EQ(card.Opcodes().back(), 0x26);
    // Starts again with a fresh card and fresh machines within the same test.
    SetUp();
    // The target is the second lowest byte of the reply: 0x54 is 'T'.
    card.Value(0x20, 0x03005452);  // target 'T'
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(0, 5));
}

TEST_F(BollardMachines, ADeviceErrorIsReportedAsTheRecorderGivesIt)
{
    card.statuses[0x82] = {CARD_DEVICE_ERROR};
    // The reply to the error query holds the class, the number and then the text, here 2, 27 and
    // "Supply".
    card.Text(0x2C, {2, 27, 'S', 'u', 'p', 'p', 'l', 'y'});
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(2, 27));
    EXPECT_EQ(Machines().deviceErrorText, "Supply");
    EXPECT_EQ(context.errorCode, STATUS_SEVERE);
}

TEST_F(BollardMachines, AFedPageImagesLogsTheWarningAndSendsNoAdvance)
{
    Framework().page.PostPageFeed = 300;
    params.lm = 1;
    params.rm = 2;
    params.tm = 3;
    params.bm = 4;
    params.pw = 2048;
    params.ph = 700;
    // Imaged lines are set up front, so the end of the page is not held back as in the next test.
    context.linesImaged = 100;
    // Sets the first step of the start page machine too, so it must come before RunStartPage even
    // though no setup is run.
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x85, 0x86, 0x81, 0xF1, 0x26, 0xF2}));
    EXPECT_EQ(*card.Frame(0x85), FrameWith(0x85, {1, 2}));
    EXPECT_EQ(*card.Frame(0x86), FrameWith(0x86, {3, 4}));
    EXPECT_EQ(card.Frame(0x45), nullptr);
    EXPECT_EQ(card.Frame(0x07), nullptr);
    // The feed that is not carried out leaves only a log message; the page still succeeds and no
    // error is stored.
    EXPECT_EQ(Framework().lastError, 0u);
}

TEST_F(BollardMachines, EndPageWaitsForEveryLineOfThePage)
{
    context.linesDelivered = 100;
    context.linesImaged = 60;
    InitDeviceSetupFSM(&context);
    // Eight calls move the clock on by 800 ms in all. The machine may send its margins and
    // dimensions but has to keep returning 0, as only 60 of the 100 lines are imaged.
    for (int i = 0; i < 8; ++i) {
        clock.now += 100;
        EXPECT_EQ(ServiceStartPageFSM(&context, &params), 0);
    }
    EXPECT_EQ(card.Frame(0xF1), nullptr);
    context.linesImaged = 100;
    EXPECT_EQ(RunStartPage(), 1);
    // With no feed set, the end of page command is the last one; the fed page above goes on to
    // 0x26 and 0xF2.
    EXPECT_EQ(card.Opcodes().back(), 0xF1);
}

TEST_F(BollardMachines, AbortAndEndOfJob)
{
    EXPECT_EQ(RunAbort(false), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x10, 0xF2}));
    // Clears the abort's frames so that the second comparison sees the end of job alone.
    card.frames.clear();
    EXPECT_EQ(RunAbort(true), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x26, 0xF2}));
}

TEST(BollardTables, TypesResolutionsAndSettings)
{
    struct Case {
        const char* name;
        uint32_t count;
        int32_t last;
        float width;
        int32_t resolution;
    };
    const Case cases[] = {{"6294", 15, 1600, 18.6f, 1016},
                          {"Brindor", 20, 2540, 18.6f, 1600},
                          {"Quillet", 22, 3600, 18.6f, 2540},
                          {"6294 Wide", 22, 3600, 25.0f, 2540}};
    // The index serves as the BollardType value too, so the rows of cases must keep the order of
    // the enum.
    for (uint32_t i = 0; i < BOLLARD_TYPE_COUNT; ++i) {
        const Case& c = cases[i];
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, i);
        EXPECT_STREQ(caps.typeName, c.name);
        EXPECT_EQ(caps.kindWord, 1u);
        EXPECT_EQ(caps.sizesWord, 2u);
        EXPECT_EQ(caps.xCount, c.count) << c.name;
        EXPECT_EQ(caps.yCount, c.count) << c.name;
        EXPECT_EQ(caps.xResolutions[0], 300);
        // The last two entries are -300 and the highest resolution: at positions 13 and 14 for the
        // 6294, 20 and 21 for the Quillet.
        EXPECT_EQ(caps.xResolutions[c.count - 2], -300) << c.name;
        EXPECT_EQ(caps.xResolutions[c.count - 1], c.last) << c.name;
        EXPECT_FLOAT_EQ(caps.maxWidth, c.width);
        EXPECT_EQ(caps.maxWidthPoints, 1296u);
        EXPECT_EQ(caps.deviceFlags[0], 1024u);
        EXPECT_EQ(config.defaultXResolution, c.resolution);
        EXPECT_EQ(config.defaultExposure, 150);
        EXPECT_EQ(config.perResolution[0], 5700000u);
        // Position 10 is the last of the entries that all types share.
        EXPECT_EQ(config.perResolution[10], 10500000u);
    }
    EXPECT_EQ(ThisDeviceModule().settingsSize, 340u);
    EXPECT_EQ(Dialogs()[0].objects.size(), 13u);
    EXPECT_EQ(Dialogs()[0].templateId, 200u);
    EXPECT_STREQ(DefaultSettings().VovaMuxString, "NX5 Card A");
    EXPECT_EQ(DefaultSettings().VovaPsetNum, 1);
    EXPECT_STREQ(ThisDeviceModule().pluginName, "bollard");
    EXPECT_EQ(ThisDeviceModule().deviceCode, 65u);
    EXPECT_EQ(StationPosition("3"), 3);
    EXPECT_EQ(StationPosition("7"), 0);
}

TEST(BollardTables, WarningsAndFatalErrors)
{
    struct Case {
        uint32_t errorClass, number;
        int origin;
        uint32_t status;
    };
    // The origin matters for 5/4: it makes a starting page wait but is only a warning during
    // setup. 2/128 is a warning for a starting page as well as for an abort.
    const Case cases[] = {
        {2, 128, ORIGIN_START_PAGE, STATUS_WARNING}, {2, 128, ORIGIN_ABORT, STATUS_WARNING},
        {5, 4, ORIGIN_START_PAGE, STATUS_WAIT},      {5, 4, ORIGIN_DEVICE_SETUP, STATUS_WARNING},
        {2, 1, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},  {0, 5, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorStatus(c.errorClass, c.number, c.origin), c.status) << c.errorClass << "/" << c.number;
}

}  // namespace
}  // namespace vq::bollard::test
