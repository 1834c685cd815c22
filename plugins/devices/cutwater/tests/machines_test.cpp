// cutwater's machines one step at a time over a scripted card, and its tables.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "plugins/devices/cutwater/cutwater_machines.h"
#include "plugins/devices/cutwater/cutwater_settings.h"
#include "plugins/devices/cutwater/cutwater_types.h"
#include "plugins/devices/testing/machine_fixture.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::cutwater::test {
namespace {

using namespace vq::plugin;
using namespace vq::devtest;

// The machine state and module settings are globals that outlive a test, so SetUp puts both back
// to their defaults. The settle time is set to 0 so that start page steps need no clock advance.
// The settings member is a private copy: changes to it count only after Apply.
class CutwaterMachines : public CardMachineTest {
protected:
    void SetUp() override
    {
        CardMachineTest::SetUp();
        Machines() = MachineState{};
        IniSettings() = ModuleSettings{};
        IniSettings().startPageSettleMs = 0;
        settings = DefaultSettings();
    }
    CutwaterSettings settings{};
};

TEST_F(CutwaterMachines, SetupOfASmallFormatType)
{
    Framework().page.Exposure = 40;
    EXPECT_EQ(RunSetup(), 1);
    // No footage and no punches for types 0 to 3; the page's exposure.
    EXPECT_EQ(card.Opcodes(),
              (std::vector<uint8_t>{0x20, 0x2D, 0x2E, 0x2A, 0xF0, 0x09, 0x02, 0xF4, 0x83, 0x82}));
    // For a small format the first word of 0x83 is the page's exposure; the large format test
    // below finds the spinner speed in the same place.
    EXPECT_EQ(*card.Frame(0x83), FrameWith(0x83, {40, 0}));
}

TEST_F(CutwaterMachines, SetupOfALargeFormatTypeWithPunchesSpinnerAndTray)
{
    SelectType(TYPE_800);
    settings.OpegbPunchEnable = 1;
    std::strcpy(settings.VovaPunchSelection, "Punch System #3");
    std::strcpy(settings.VovaPunchSide, "Right of image");
    settings.OpegminFilmFeed = 600;
    settings.OpegspinnerSpeed = 1234;
    std::strcpy(settings.VovaCassetteSelection, "Medium Cassette");
    Apply(settings);
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x20, 0x2D, 0x2E, 0x2A, 0xF0, 0x09, 0x02, 0xF4, 0x26, 0xC1, 0x83,
                                                    0x82, 0x44}));
    // The first word packs the side above the system number: "Right of image" is index 2 and
    // "Punch System #3" is 3, so 2 << 8 | 3 = 515. The minimum feed and the two punch positions
    // follow.
    EXPECT_EQ(*card.Frame(0xC1), FrameWith(0xC1, {2 << 8 | 3, 600, 0, 0}));
    EXPECT_EQ(*card.Frame(0x83), FrameWith(0x83, {1234, 0}));
    EXPECT_EQ(*card.Frame(0x44), FrameWith(0x44, {2}));

    // Calling SetUp again restores the default settings, so the second half checks an untouched
    // record.
    SetUp();
    SelectType(TYPE_800);
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(*card.Frame(0x44), FrameWith(0x44, {-1})) << "Automatic selection";
    // The frame still goes out with punches off, but all its words are 0, even though the default
    // minimum feed is 585.
    EXPECT_EQ(*card.Frame(0xC1), FrameWith(0xC1, {0, 0, 0, 0})) << "punches off";
}

TEST_F(CutwaterMachines, CentrePunchingNeedsCardFirmware27)
{
    SelectType(TYPE_4PRESS);
    settings.OpegbPunchEnable = 1;
    settings.OpegbPunchCenterEnable = 1;
    settings.OpegfsPunchPosition = 1000;
    settings.OpegssPunchPosition = 2000;
    Apply(settings);
    // The low byte is the firmware revision, here one below CENTRE_PUNCH_FIRMWARE. Setup must stop
    // with 0/6 before any punch frame is sent.
    card.Value(0x20, 'A' << 8 | 26);
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(0, 6));
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(0, 6)).shortText, "Version problem");
    EXPECT_EQ(card.Frame(0xC1), nullptr);

    // Kept aside because SetUp puts the settings member back to the defaults.
    const CutwaterSettings punches = settings;
    SetUp();
    SelectType(TYPE_4PRESS);
    Apply(punches);
    card.Value(0x20, 'A' << 8 | 27);
    EXPECT_EQ(RunSetup(), 1);
    // Side 0 and system 1 pack to 1, and 585 is the default feed; the two positions are now passed
    // on.
    EXPECT_EQ(*card.Frame(0xC1), FrameWith(0xC1, {1, 585, 1000, 2000}));
}

// Each row changes the type, the target letter, the engine number or the connection. The same
// letter and engine can pass on one connection and fail on the other: for the 4press, 'M' with 18
// passes without USB and fails with it, while 'N' with 18 passes over USB.
TEST_F(CutwaterMachines, TheCardFirmwareMustFitTheType)
{
    struct Case {
        uint32_t type;
        uint32_t target, engine;
        bool usb;
        bool passes;
    };
    const Case cases[] = {
        {TYPE_200, 'A', 3, false, true},      {TYPE_200, 'M', 15, false, true},
        {TYPE_200, 'N', 15, false, false},    {TYPE_4PRESS, 'M', 18, false, true},
        {TYPE_4PRESS, 'M', 18, true, false},  {TYPE_4PRESS, 'N', 18, true, true},
        {TYPE_4PRESS, 'M', 15, false, false}, {TYPE_200, 'M', 18, false, false},
        {TYPE_200, 'Q', 7, false, false},
    };
    for (const Case& c : cases) {
        SetUp();
        // The engine sits in the top byte, the target letter in bits 8 to 15 and the revision in
        // the low byte: engine 3, 'A' and 30 make 0x0300411E.
        card.Value(0x20, c.engine << 24 | c.target << 8 | 30);
        // CheckFirmware judges the response already read, so the request and the read have to come
        // first.
        GetCardDeviceType();
        ReadCardResponse();
        EXPECT_EQ(CheckFirmware(&context, c.type, c.usb), c.passes ? 2 : -1)
            << c.type << " " << static_cast<char>(c.target) << " ET_" << c.engine << (c.usb ? " usb" : "");
        EXPECT_EQ(Framework().lastError, c.passes ? 0u : ErrorWord(0, 5));
        // The revision is kept even when the check fails.
        EXPECT_EQ(Machines().firmware, 30u);
        TearDown();
    }
}

TEST_F(CutwaterMachines, RecorderWarningsAreMarkedInTheirText)
{
    // A recorder text starts with a class byte and a number byte; the words follow without a
    // terminator.
    const auto text = [](uint8_t cls, uint8_t number, const std::string& words) {
        std::vector<uint8_t> bytes = {cls, number};
        bytes.insert(bytes.end(), words.begin(), words.end());
        return bytes;
    };
    // The last setup command, 0x82, answers with a device error, and the scripted reply to 0x2C
    // then supplies the recorder's text.
    card.statuses[0x82] = {CARD_DEVICE_ERROR};
    card.Text(0x2C, text(18, 3, "[W]Drum warm-up"));
    Framework().page.Exposure = 1;
    EXPECT_EQ(RunSetup(), 0) << "a warning does not stop the page";
    EXPECT_EQ(Framework().lastError, ErrorWord(18, 3));
    EXPECT_EQ(context.errorCode, STATUS_WARNING);
    char buffer[256] = {};
    ErrorTextParams params{};
    params.buffer = buffer;
    OPErrorText(&params);
    // The marker decides the severity but is cut off before the text is shown.
    EXPECT_STREQ(buffer, "Drum warm-up");

    SetUp();
    card.statuses[0x82] = {CARD_DEVICE_ERROR};
    // This prefix is also three characters in brackets, so it is stripped too, but without the
    // warning marker the error is severe and setup fails.
    card.Text(0x2C, text(15, 9, "[E]Laser fault"));
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(context.errorCode, STATUS_SEVERE);
    EXPECT_EQ(Framework().lastErrorText, "Laser fault");

    SetUp();
    card.statuses[0x82] = {CARD_DEVICE_ERROR};
    // Shorter than the three characters to be removed, so the result must be an empty text and not
    // a read past its end.
    card.Text(0x2C, text(15, 9, "["));
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastErrorText, "");
}

// Sets a feed and a cut after a page that has imaged lines, then checks the whole command order.
// The page's closing commands come first, then the feed 0x45, then the cut.
TEST_F(CutwaterMachines, EveryPageEndsBeforeItsFeedsAndCut)
{
    SelectType(TYPE_4PRESS);
    PageRecord& page = Framework().page;
    page.YResolution = 2540;
    page.PostPageFeed = 2540;
    page.CutAfterPage = 1;
    context.linesImaged = 100;
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x85, 0x86, 0x81, 0x26, 0xF1, 0x45, 0x07, 0x08, 0x26, 0xF2}));
    // A feed of 2540 at a resolution of 2540 is a ratio of one and goes out as 10.
    EXPECT_EQ(*card.Frame(0x45), FrameWith(0x45, {10}));
}

// Checks that the wait is spread over calls that each return at once with 0, and that time is
// measured from the End Job command 0xF2, which the first call sends.
TEST_F(CutwaterMachines, TheDelayBetweenJobsHoldsTheEndOfTheJobAcrossCalls)
{
    settings.OpegdelayBetweenJobs = 30;
    Apply(settings);
    InitEndJobFSM(&context);
    EXPECT_EQ(ServiceAbortFSM(&context), 0);
    EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0xF2});
    // These calls reach 29,000 ms; the next two steps test 29,999 ms and exactly 30,000 ms.
    for (int i = 0; i < 29; ++i) {
        clock.now += 1000;
        EXPECT_EQ(ServiceAbortFSM(&context), 0) << "second " << i;
    }
    clock.now += 999;
    EXPECT_EQ(ServiceAbortFSM(&context), 0);
    clock.now += 1;
    // The call that finds the delay over still returns 0; completion is reported by the one after
    // it.
    EXPECT_EQ(ServiceAbortFSM(&context), 0);
    EXPECT_EQ(ServiceAbortFSM(&context), 1);
    EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0xF2}) << "nothing more went to the recorder";
}

TEST(CutwaterTables, TypesSettingsDialogAndMenu)
{
    struct Case {
        const char* name;
        uint32_t count;
        // The second entry of the resolution list, which is expected as the default resolution.
        int32_t second;
        float width, length;
    };
    const Case cases[] = {
        {"cutwater 200", 6, 1524, 19.68f, 14.5f},    {"cutwater 250", 6, 1524, 19.68f, 14.5f},
        {"cutwater 400", 6, 1524, 19.68f, 25.5f},    {"cutwater 450", 6, 1524, 19.68f, 25.5f},
        {"cutwater 4press", 8, 2032, 22.0f, 28.5f},  {"cutwater 4news", 7, 1016, 22.87f, 29.21f},
        {"cutwater 800", 8, 1524, 44.0f, 32.0f},     {"cutwater 2Dry", 8, 2032, 22.0f, 15.0f},
        {"cutwater 800V", 8, 1524, 44.0f, 33.0f},    {"cutwater 4pressV", 8, 2032, 22.0f, 29.25f},
    };
    for (uint32_t i = 0; i < CUTWATER_TYPE_COUNT; ++i) {
        const Case& c = cases[i];
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, i);
        EXPECT_STREQ(caps.typeName, c.name);
        EXPECT_EQ(caps.xCount, c.count) << c.name;
        EXPECT_EQ(caps.deviceFlags[0], 1280u);
        EXPECT_EQ(caps.largeBuffer, 1u);
        // The width is cut to whole inches before the conversion to points: 19.68 gives 19 * 72 =
        // 1368.
        EXPECT_EQ(caps.maxWidthPoints, static_cast<uint32_t>(c.width) * 72) << c.name;
        EXPECT_FLOAT_EQ(caps.maxLength, c.length) << c.name;
        EXPECT_EQ(caps.exposureSupported, i <= 3 ? 9999u : 0u) << c.name;
        EXPECT_EQ(config.defaultXResolution, c.second) << c.name;
        EXPECT_EQ(config.defaultExposure, i <= 3 ? 0 : 16) << c.name;
        EXPECT_EQ(config.word144, 10000000u);
    }
    deviceCapabilities caps{};
    // Also covers a null configuration record. Index 7 is the 2Dry, whose seventh resolution must
    // keep its minus sign.
    CopyCapAndConfig(&caps, nullptr, 7);
    EXPECT_EQ(caps.xResolutions[6], -1524);
    EXPECT_EQ(ThisDeviceModule().settingsSize, 352u);
    EXPECT_EQ(DefaultSettings().word76, 1);
    EXPECT_EQ(DefaultSettings().OpegminFilmFeed, 585);
    EXPECT_EQ(ThisDeviceModule().deviceCode, 77u);

    const auto objects = Dialogs()[0].objects;
    ASSERT_EQ(objects.size(), 14u);
    // Draws one mark per dialog object, 'x' for disabled, so a string position is an item number.
    // The objects are copied afresh for each type because AdjustDoobris only sets the flag.
    const auto disabled = [&](uint32_t type) {
        deviceCapabilities t{};
        CopyCapAndConfig(&t, nullptr, type);
        std::vector<Doobri> copy(objects.begin(), objects.end());
        AdjustDoobris(copy.data(), static_cast<uint32_t>(copy.size()), t);
        std::string marks;
        for (const Doobri& o : copy)
            marks += o.state & DOOBRI_DISABLED ? 'x' : '.';
        return marks;
    };
    EXPECT_EQ(disabled(TYPE_200), "....xxxxxxxx.x");
    EXPECT_EQ(disabled(TYPE_4PRESS), "...........x..");
    EXPECT_EQ(disabled(TYPE_800V), "..............");

    // The menu reads the selected device from the framework's global state, and this test has no
    // fixture to clear it, so it resets that state before and after.
    ResetFramework();
    deviceConfig config{};
    const auto menu = [&](uint32_t type) {
        CopyCapAndConfig(&Framework().selected, &config, type);
        Framework().deviceSelected = true;
        std::string texts;
        // Asks for one index more than the five entries; the zeroed query stays empty there and
        // adds nothing to the string.
        for (uint32_t i = 0; i < 6; ++i) {
            PluginMenuOptionQuery q{};
            q.index = i;
            cutwater::GetMenuOption(&q);
            if (q.text[0])
                texts += std::string(q.text) + ":" + std::to_string(q.kind) + ":" +
                         std::to_string(std::bit_cast<float>(q.value)).substr(0, 3) + ";";
        }
        return texts;
    };
    EXPECT_EQ(menu(TYPE_4NEWS), "Advance film 1 inch:2:1.0;Advance film 3 inches:2:3.0;Advance film 6 inches:2:6.0;"
                                "Separator:0:0.0;Cut and Collect:4:1.0;");
    EXPECT_EQ(menu(TYPE_800), "");
    ResetFramework();
}

}  // namespace
}  // namespace vq::cutwater::test
