// kestrel's machines one step at a time over a scripted card, on a stepped clock: the
// set-up's commands, the medium chosen by name, the punches relative to the reference
// point, the cut the module cannot do, and its option lists and dialog objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/devices/kestrel/kestrel_machines.h"
#include "plugins/devices/kestrel/kestrel_settings.h"
#include "plugins/devices/kestrel/kestrel_tables.h"
#include "plugins/devices/kestrel/kestrel_types.h"
#include "plugins/devices/testing/machine_fixture.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/settings_template.h"

namespace vq::kestrel::test {
namespace {

using namespace vq::devtest;
using namespace vq::plugin;

// Frames that start with this opcode carry commands for the engine; EngineCommands() finds them by
// it, and the set-up's expected opcode list holds it once when no medium is chosen.
constexpr uint8_t ENGINE_OPCODE = 0xF5;

// The kestrel tables are one shared object behind KestrelTables(), so the fixture empties them
// before and after each test. A test that fills them by hand therefore leaves no punches or media
// for the next one.
class KestrelMachines : public CardMachineTest {
protected:
    void SetUp() override
    {
        CardMachineTest::SetUp();
        KestrelTables() = Tables{};
        // The option lists are derived from the tables, so they are rebuilt after the tables
        // change; without this they could still name the entries of an earlier test.
        RefreshTableLists();
        settings = DefaultSettings();
        Apply(settings);
    }
    void TearDown() override
    {
        KestrelTables() = Tables{};
        RefreshTableLists();
        CardMachineTest::TearDown();
    }
    // The engine commands that went out: {command, data...}.
    std::vector<std::vector<uint8_t>> EngineCommands() const
    {
        // Byte 2 of the frame is the command, byte 4 the family and the data starts at byte 5; the
        // size check keeps f[4] readable. A frame with 34 in byte 2, 27 in byte 4 and a single 0
        // after it comes back as {34, 0}.
        std::vector<std::vector<uint8_t>> commands;
        for (const auto& f : card.frames)
            if (f.size() >= 5 && f[0] == ENGINE_OPCODE) {
                EXPECT_EQ(f[4], 27) << "family byte";
                std::vector<uint8_t> command = {f[2]};
                command.insert(command.end(), f.begin() + 5, f.end());
                commands.push_back(command);
            }
        return commands;
    }
    static void AddMedia(const char* name)
    {
        // The record's index is its position in the table, and the count grows last because it is
        // used for both. The name is copied without a length check, so it must fit the field. The
        // option lists are not rebuilt here.
        Tables& t = KestrelTables();
        MediaRecord& m = t.media[t.mediaCount];
        m = MediaRecord{};
        m.index = static_cast<int16_t>(t.mediaCount);
        std::strcpy(m.name, name);
        ++t.mediaCount;
    }

    KestrelSettings settings{};
};

TEST_F(KestrelMachines, SetUpSendsTheFamilysCommandsAndEndsReady)
{
    ASSERT_EQ(RunSetup(), 1);
    // The sixth opcode is taken from the run itself, so the comparison fixes the other ten, their
    // order and the total of eleven.
    const std::vector<uint8_t> expected = {0x20, 0x2D, 0x2E, 0xF0, 0x09, card.Opcodes()[5], ENGINE_OPCODE,
                                           0x82, 0xF4, 0xC1, 0x2A};
    EXPECT_EQ(card.Opcodes(), expected);
    // The switch of the first spare number, off; no exposure with base intensity 0; no
    // medium for "None"; the punches from the drum origin, none fired.
    EXPECT_EQ(EngineCommands(), (std::vector<std::vector<uint8_t>>{{34, 0}}));
    EXPECT_EQ(*card.Frame(0xC1), FrameWith(0xC1, {0, 0, 0, 0}));
    EXPECT_EQ(*card.Frame(0x82), FrameWith(0x82, {2400, 2400}));
}

TEST_F(KestrelMachines, BaseIntensitySetsTheExposureWithTheFocus)
{
    settings.Opegfilter = 120000;
    settings.Opegfocus = 310;
    // The spare number acts as a switch: 5 goes out as data 1, and the default set-up sends 0.
    settings.tail.XSpareOne = 5;
    Apply(settings);
    ASSERT_EQ(RunSetup(), 1);
    ASSERT_NE(card.Frame(0x83), nullptr);
    EXPECT_EQ(*card.Frame(0x83), FrameWith(0x83, {120000, 310}));
    EXPECT_EQ(EngineCommands().front(), (std::vector<uint8_t>{34, 1}));
}

TEST_F(KestrelMachines, AMediumIsSelectedByItsExactName)
{
    AddMedia("Thermal 0.15");
    AddMedia("Violet 0.30");
    // The name has to match whole and in its case: "violet 0.30" differs in one letter and
    // "Violet" is just the beginning of a name, so neither selects a medium.
    struct Case {
        const char* selection;
        bool selected;
    } cases[] = {{"Violet 0.30", true}, {"violet 0.30", false}, {"None", false}, {"Violet", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        // The frames of the previous case must go first, or the command counts below would add up
        // over the cases.
        card.frames.clear();
        std::strcpy(settings.szMediaSelection, c.selection);
        Apply(settings);
        ASSERT_EQ(RunSetup(), 1);
        const auto commands = EngineCommands();
        if (c.selected) {
            std::vector<uint8_t> select = {33};
            // The added 1 takes in the terminating zero: "Violet 0.30" has 11 characters, so 12
            // bytes follow the 33.
            select.insert(select.end(), c.selection, c.selection + std::strlen(c.selection) + 1);
            ASSERT_EQ(commands.size(), 2u);
            EXPECT_EQ(commands[1], select);
        } else {
            // The one command left is the spare number's switch, which goes out with or without a
            // medium.
            EXPECT_EQ(commands.size(), 1u);
        }
        EXPECT_NE(card.Frame(0xC1), nullptr) << "the punches follow either way";
    }
}

TEST_F(KestrelMachines, ReferencePointNamesGiveTheirCodes)
{
    // Punch n gives 10 + n in either case of letters, up to punch 8; "Punch 9" and unknown names
    // fall back to 0, the drum origin's code. Centring adds 0x80, so the mid point's 1 becomes
    // 0x81 and an unknown name 0x80.
    struct Case {
        const char* name;
        bool centre;
        int32_t code;
    } cases[] = {{"Drum origin", false, 0}, {"Drum mid point", false, 1}, {"punch 3", false, 13},
                 {"PUNCH 8", false, 18},    {"Punch 9", false, 0},        {"Drum mid point", true, 0x81},
                 {"nowhere", true, 0x80},   {"", false, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ReferenceCode(c.name, c.centre), c.code) << c.name;
}

TEST_F(KestrelMachines, PunchesFireRelativeToTheReferencePointWithTheEnabledLinks)
{
    Tables& t = KestrelTables();
    // Each link here is the bit of its punch's number. Punch 3 has a link but is not enabled, so
    // its 0x8 must stay out of the mask: 0x4 from punch 2 and 0x20 from punch 5 make 0x24.
    t.punches[2].link = 0x4;
    t.punches[3].link = 0x8;
    t.punches[5].link = 0x20;
    settings.bPunchEnable[2] = 1;
    settings.bPunchEnable[5] = 1;
    settings.bPunchEnable[7] = 1;  // no such punch: adds nothing
    std::strcpy(settings.szReferencePoint, "punch 3");
    settings.bCenterOnReferencePoint = 1;
    settings.fsImageOffset = -2500;
    settings.ssImageOffset = 125000;
    Apply(settings);
    ASSERT_EQ(RunSetup(), 1);
    // The offsets go out unscaled and with their sign; the code is punch 3's 13 with 0x80 for the
    // centring.
    EXPECT_EQ(*card.Frame(0xC1), FrameWith(0xC1, {13 + 0x80, -2500, 125000, 0x24}));
}

TEST_F(KestrelMachines, OnlyTargetsAAndVAreKestrelCards)
{
    for (const uint32_t target : {'A', 'V'}) {
        card.frames.clear();
        // The target letter sits in the second lowest byte: 'A' (0x41) makes 0x03004152 and 'V'
        // (0x56) makes 0x03005652.
        card.Value(0x20, 0x03000052 | target << 8);
        EXPECT_EQ(RunSetup(), 1) << static_cast<char>(target);
    }
    card.frames.clear();
    card.Value(0x20, 0x03005152);  // 'Q'
    // The wrong target stops the set-up right after the command that reads it, so nothing else
    // reaches the card.
    EXPECT_LT(RunSetup(), 0);
    EXPECT_EQ(Framework().lastError, ErrorWord(0, 5));
    EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0x20});
}

TEST_F(KestrelMachines, AnUnsupportedCommandEndsTheSetUpAsDone)
{
    // Not-supported is no failure here: the set-up reports done at once, and the commands that
    // would follow 0x09 are not sent.
    card.statuses[0x09] = {CARD_NOT_SUPPORTED};
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(card.Opcodes().back(), 0x09);
}

TEST_F(KestrelMachines, APageAskingForACutFailsWithoutImaging)
{
    // The cut is refused before the first command, so the card sees no frame at all.
    Framework().page.CutAfterPage = 1;
    EXPECT_LT(RunSetup(), 0);
    EXPECT_TRUE(card.frames.empty());
    EXPECT_EQ(Framework().lastError, ErrorWord(0, 4));
    EXPECT_NE(Framework().lastErrorText.find("cannot cut"), std::string::npos) << Framework().lastErrorText;
}

TEST_F(KestrelMachines, APageWithoutImageLinesEndsQuietly)
{
    Framework().page.ImageHeight = 0;
    // The missing image lines count before the cut: the same request that fails a page with lines
    // ends here in the feed state, with nothing sent.
    Framework().page.CutAfterPage = 1;
    ThisDeviceModule().InitDeviceSetupFSM(&context);
    EXPECT_EQ(Framework().outputState, OUTPUT_WEIRD_FEED_STATE);
    EXPECT_TRUE(card.frames.empty());
}

TEST_F(KestrelMachines, StartPageSetsTheDimensionsAndEndsThePage)
{
    params.pw = 1024;
    params.ph = 100;
    context.linesImaged = 100;
    ASSERT_EQ(RunSetup(), 1);
    // The set-up's frames are dropped so that the lists below hold just what the start page sent.
    card.frames.clear();
    ASSERT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x81, 0xF1}));
    EXPECT_EQ(*card.Frame(0x81), FrameWith(0x81, {1024, 100}));
}

// The page's size refused: End Page still goes, so the recorder's answer to it decides.
TEST_F(KestrelMachines, ARefusedPageSizeStillEndsThePageWithEndPage)
{
    params.ph = 100;
    context.linesImaged = 100;
    ASSERT_EQ(RunSetup(), 1);
    card.frames.clear();
    card.statuses[0x81] = {CARD_NOT_SUPPORTED};
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x81, 0xF1}));
}

TEST_F(KestrelMachines, RecorderStatesAreWarningsUnlessTheStartPageRaisesThem)
{
    // The origin decides as much as the error does: 27/2 gives 0x0FFE from the set-up or an
    // abort-like origin's neighbour 27/3, but 0x3FFE from the start page. 27/16, 2/1 and 0/5 give
    // 0x3FFE from the set-up already, and 5/4 from the start page is the one row with 0x2FFE.
    struct Case {
        uint32_t errorClass, number;
        int origin;
        uint32_t status;
    } cases[] = {{27, 2, ORIGIN_DEVICE_SETUP, 0x0FFE}, {27, 2, ORIGIN_START_PAGE, 0x3FFE},
                 {27, 3, ORIGIN_ABORT, 0x0FFE},        {27, 16, ORIGIN_DEVICE_SETUP, 0x3FFE},
                 {2, 128, ORIGIN_DEVICE_SETUP, 0x0FFE}, {2, 128, ORIGIN_START_PAGE, 0x3FFE},
                 {2, 1, ORIGIN_DEVICE_SETUP, 0x3FFE},  {5, 4, ORIGIN_START_PAGE, 0x2FFE},
                 {5, 4, ORIGIN_DEVICE_SETUP, 0x0FFE},  {5, 1, ORIGIN_START_PAGE, 0x3FFE},
                 {0, 5, ORIGIN_DEVICE_SETUP, 0x3FFE}};
    for (const Case& c : cases)
        EXPECT_EQ(ErrorStatus(c.errorClass, c.number, c.origin), c.status)
            << c.errorClass << "/" << c.number << " origin " << c.origin;
}

TEST_F(KestrelMachines, ARecorderErrorIsReportedWithKestrelsText)
{
    card.statuses[0x82] = {CARD_DEVICE_ERROR};
    // The scripted answer begins with the error's class and number, 27 and 16, followed by its
    // text; those two bytes make the error word expected below.
    card.Text(0x2C, {27, 16, 'j', 'a', 'm'});
    EXPECT_LT(RunSetup(), 0);
    EXPECT_EQ(Framework().lastError, ErrorWord(27, 16));
}

// Asks for the strings by rising index until the module declines or gives an empty one. The empty
// string is stored before the loop ends, so expected lists finish with "". The limit of 20 ends
// the loop if neither happens.
std::vector<std::string> ListStrings(uint32_t listId)
{
    std::vector<std::string> strings;
    for (uint32_t i = 0; i < 20; ++i) {
        char buffer[PLUGIN_STRING_SIZE] = {};
        PluginStringQuery query{listId, i, sizeof buffer, buffer};
        if (GetOptionString(&query) != PLUGIN_HANDLED)
            break;
        strings.emplace_back(buffer);
        if (!*buffer)
            break;
    }
    return strings;
}

TEST_F(KestrelMachines, TheReferenceListNamesThePunchesPresentAndTheMediaListTheValidMedia)
{
    KestrelTables().punches[2].link = 0x4;
    KestrelTables().punches[5].link = 0x20;
    AddMedia("Thermal 0.15");
    AddMedia("Violet 0.30");
    // This record lies past mediaCount, which is 2 after the two AddMedia calls, so the list must
    // leave it out although it has an index and a name.
    KestrelTables().media[2].index = 2;
    std::strcpy(KestrelTables().media[2].name, "not counted");
    RefreshTableLists();
    EXPECT_EQ(ListStrings(REFERENCE_LIST_ID),
              (std::vector<std::string>{"Drum origin", "Drum mid point", "Punch 2", "Punch 5", ""}));
    EXPECT_EQ(ListStrings(MEDIA_LIST_ID), (std::vector<std::string>{"Thermal 0.15", "Violet 0.30", ""}));

    // Works on a copy of the dialog's objects, so the module's own stay as they are for other
    // tests.
    std::vector<Doobri> objects(Dialogs()[0].objects.begin(), Dialogs()[0].objects.end());
    ASSERT_EQ(objects.size(), KESTREL_ITEM_COUNT);
    // With everything hidden at first, the check shows both directions: the objects of punches
    // present are uncovered, and the rest are left hidden.
    for (Doobri& o : objects)
        o.state = DOOBRI_HIDDEN;
    AdjustDoobris(objects.data(), static_cast<uint32_t>(objects.size()), Framework().selected);
    for (const Doobri& o : objects) {
        // Items 3 to 11 stand for punches 0 to 8, so punches 2 and 5 are items 5 and 8.
        const bool punch = o.item >= 3 && o.item <= 11;
        const bool present = o.item == 3 + 2 || o.item == 3 + 5;
        EXPECT_EQ((o.state & DOOBRI_HIDDEN) != 0, punch ? !present : true) << "item " << o.item;
    }
}

TEST_F(KestrelMachines, TheThreeTypesAndTheirResolutions)
{
    const char* const names[] = {"kestrel 52", "kestrel 74", "kestrel 102"};
    for (uint32_t i = 0; i < KESTREL_TYPE_COUNT; ++i) {
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, i);
        EXPECT_STREQ(caps.typeName, names[i]);
        EXPECT_EQ(caps.deviceFlags[1], i);
    }
    // The size pins the settings' layout: a field added, removed or resized so that the total
    // changes fails here.
    EXPECT_EQ(sizeof(KestrelSettings), 312u);
    EXPECT_EQ(DefaultSettings().Opegfocus, 280);
    EXPECT_STREQ(DefaultSettings().szReferencePoint, "Drum origin");
    EXPECT_STREQ(DefaultSettings().szMediaSelection, "None");
}

}  // namespace
}  // namespace vq::kestrel::test
