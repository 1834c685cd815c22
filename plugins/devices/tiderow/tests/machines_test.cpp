// tiderow's machines one step at a time over a scripted card, and its tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugins/devices/testing/machine_fixture.h"
#include "plugins/devices/tiderow/tiderow_machines.h"
#include "plugins/devices/tiderow/tiderow_position.h"
#include "plugins/devices/tiderow/tiderow_settings.h"
#include "plugins/devices/tiderow/tiderow_types.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/settings_template.h"

namespace vq::tiderow::test {
namespace {

using namespace vq::plugin;
using namespace vq::devtest;

// Drives tiderow's setup, page, abort and reset machines over a card that records each command
// frame and gives the answers a test scripts, then compares the opcodes in order, chosen frames
// and the error word. Placement, type tables, dialog states and option lists are checked by direct
// calls. The framework's page, the machine state and the magazine names are shared by the tests,
// so the fixture's SetUp puts them back, and loops over cases call it again. A test fills the page
// and its settings before it runs a machine, as the machines take their course from them.
constexpr uint32_t TYPE_DTR_3100 = 8;   // a cassette type
constexpr uint32_t TYPE_DTR_2065 = 6;   // neither plates nor cassettes

// Only the command and its value vary. The second byte equals the number of bytes after it, so
// Engine(15, 1) is F5, 4, 15, 1, 20, 1 with the last five in decimal.
std::vector<uint8_t> Engine(uint8_t command, uint8_t value)
{
    return {0xF5, 4, command, 1, 20, value};
}

// The settings member is a working copy: a change to it reaches the code under test once it is
// passed to Apply.
class TiderowMachines : public CardMachineTest {
protected:
    void SetUp() override
    {
        // The base goes first and leaves the card without recorded frames, which the exact opcode
        // lists of later cases rely on.
        CardMachineTest::SetUp();
        Machines() = CardMachine{};
        SetMagazineNames({});
        settings = DefaultSettings();
    }
    TiderowSettings settings{};
};

TEST_F(TiderowMachines, APlateSetupAbortsTheRecorderFirstAndSendsTheJobNameLast)
{
    Framework().page.ImageNegate = 1;
    EXPECT_EQ(RunSetup(), 1);
    // Type, revisions, abort (plates), online, start page, clear, status, reverse video,
    // resolution, footage, job name; automatic selection sends no tray.
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x20, 0x2D, 0x2E, 0x10, 0x2A, 0xF0, 0x09, 0x27, 0x03, 0x82,
                                                    0x26, 0xF4}));
    EXPECT_EQ(*card.Frame(0x82), FrameWith(0x82, {2400, 2400}));
    EXPECT_EQ(Machines().supply, 12000);
    EXPECT_EQ(Framework().lastError, 0u);
}

TEST_F(TiderowMachines, TraysByTypeGroup)
{
    struct Case {
        uint32_t type;
        const char* cassette;
        const char* magazine;
        int tray;   // 0: none sent
    };
    // The first and fourth rows differ by type group alone: with cassette 2 and magazine 3 both
    // set, the PT-R takes tray 3 from the magazine and the DT-R 3100 takes tray 2 from the
    // cassette. A name not in the list sends no tray, and setup still succeeds.
    const Case cases[] = {
        {TYPE_PTR_4000, "Cassette #2", "Virtual Magazine #3", 3},
        {TYPE_PTR_4000, "Cassette #2", "Magazine nobody named", 0},
        {TYPE_ACENTO, "Automatic selection", "Virtual Magazine #15", 15},
        {TYPE_DTR_3100, "Cassette #2", "Virtual Magazine #3", 2},
        {TYPE_DTR_3100, "Cassette #9", "Virtual Magazine #3", 0},
        {TYPE_DTR_2065, "Cassette #1", "Virtual Magazine #1", 0},
    };
    for (const Case& c : cases) {
        // The test framework calls SetUp once per test, not per case. Without this call the frames
        // of the case before would still be found.
        SetUp();
        SelectType(c.type);
        std::strcpy(settings.VovaCassetteSelection, c.cassette);
        std::strcpy(settings.VovaVirtualSelection, c.magazine);
        Apply(settings);
        EXPECT_EQ(RunSetup(), 1) << c.type;
        // Null when no frame with that opcode was sent, which is what the cases with tray 0
        // expect.
        const auto* tray = card.Frame(0x44);
        if (c.tray == 0) {
            EXPECT_EQ(tray, nullptr) << c.type << " " << c.magazine;
        } else {
            ASSERT_NE(tray, nullptr) << c.type;
            EXPECT_EQ(*tray, FrameWith(0x44, {c.tray})) << c.type;
        }
    }
}

TEST_F(TiderowMachines, OnlyTheFamilysTargetsPassAndAnotherStopsThePageBeforeAnythingIsSent)
{
    for (const char target : {'A', 'Q', 'U', 'E', 'M', '\0'}) {
        SetUp();
        // The target letter goes into the second lowest byte: 'A' is 0x41 and gives 0x03004152.
        // The cast to an unsigned byte keeps a negative char from spreading ones into the upper
        // bytes.
        card.Value(0x20, 0x03000052u | static_cast<uint32_t>(static_cast<uint8_t>(target)) << 8);
        const bool family = target == 'A' || target == 'Q' || target == 'U';
        EXPECT_EQ(RunSetup(), family ? 1 : -1) << target;
        if (!family) {
            // The type query is the only command a foreign recorder sees; not even the abort that
            // opens a plate setup goes out.
            EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0x20}) << target;
            EXPECT_EQ(Framework().lastError, ErrorWord(0, 5)) << target;
        }
    }
}

TEST_F(TiderowMachines, ExposureModeAndAcentoCommands)
{
    settings.VovaSetExposureMode = 1;
    std::strcpy(settings.VovaExposureMode, "Discharge: auto-discharge, no preload");
    Apply(settings);
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(*card.Frame(0xF5), Engine(15, 1));

    // Starts afresh, so the exposure settings and the F5 frame of the first half do not reach the
    // Acento's run.
    SetUp();
    SelectType(TYPE_ACENTO);
    settings.OpegbFineScreenMode = 1;
    settings.OpegbPreLoad = 1;
    settings.OpegvMgzn = 7;
    Apply(settings);
    card.Text(0x23, {'2', '4', '0', '0'});
    EXPECT_EQ(RunSetup(), 1);
    const auto opcodes = card.Opcodes();
    // The job name, F4, stays last even with the engine commands and the 0x23 query added before
    // it.
    EXPECT_EQ(std::vector<uint8_t>(opcodes.end() - 5, opcodes.end()),
              (std::vector<uint8_t>{0x26, 0xF5, 0xF5, 0x23, 0xF4}));
    std::vector<std::vector<uint8_t>> engine;
    for (const auto& frame : card.frames)
        if (frame[0] == 0xF5)
            engine.push_back(frame);
    // Both commands share opcode F5, so the opcode list cannot tell them apart and the whole
    // frames are compared. The magazine number 7 travels as the value of command 17.
    EXPECT_EQ(engine, (std::vector<std::vector<uint8_t>>{Engine(16, 1), Engine(17, 7)}));
}

TEST_F(TiderowMachines, ADeviceErrorIsReportedAsTheRecorderGivesIt)
{
    // The resolution command fails midway through setup. The answer to 0x2C then supplies the
    // error: its first two bytes, 20 and 69, make the error word, and the rest is the text "E101".
    card.statuses[0x82] = {CARD_DEVICE_ERROR};
    card.Text(0x2C, {20, 69, 'E', '1', '0', '1'});
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(20, 69));
    EXPECT_EQ(Machines().deviceErrorText, "E101");
}

TEST_F(TiderowMachines, PageEndsByItsFeedsAndCut)
{
    struct Case {
        int32_t preFeed, postFeed, resolution;
        int32_t cut;
        std::vector<uint8_t> tail;   // after the page's footage and End Page
        int32_t tenths;
    };
    // Both feeds go out as one advance in tenths of an inch: 200 + 400 lines at 1200 per inch is
    // half an inch, so 5. A cut adds 0x08 after the advance, and a page with neither feed nor cut
    // sends nothing after its end.
    const Case cases[] = {
        {0, 0, 2400, 0, {}, -1},
        {0, 0, 2400, 1, {0x08, 0x26, 0xF2}, -1},
        {200, 400, 1200, 0, {0x45, 0x07, 0x26, 0xF2}, 5},
        {200, 400, 1200, 1, {0x45, 0x07, 0x08, 0x26, 0xF2}, 5},
    };
    for (const Case& c : cases) {
        SetUp();
        PageRecord& page = Framework().page;
        page.PrePageFeed = c.preFeed;
        page.PostPageFeed = c.postFeed;
        page.YResolution = c.resolution;
        page.CutAfterPage = c.cut;
        params.pw = 2048;
        params.ph = 100;
        // Equal to the page height, so the page counts as imaged in full and the run can go on to
        // the end of the page.
        context.linesImaged = 100;
        InitDeviceSetupFSM(&context);
        EXPECT_EQ(RunStartPage(), 1);
        std::vector<uint8_t> expected = {0x85, 0x86, 0x81, 0x26, 0xF1};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(card.Opcodes(), expected) << c.preFeed << "+" << c.postFeed << " cut " << c.cut;
        if (c.tenths >= 0) {
            ASSERT_NE(card.Frame(0x45), nullptr);
            EXPECT_EQ(*card.Frame(0x45), FrameWith(0x45, {c.tenths}));
        }
    }
}

TEST_F(TiderowMachines, AFeedOnlyPageAdvancesWithoutImaging)
{
    PageRecord& page = Framework().page;
    page.ImageHeight = 0;
    page.PostPageFeed = 600;
    page.YResolution = 1200;
    // Called after the page is filled in, since it chooses the output state from the page: no
    // image height but a feed goes straight to cutting.
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(Framework().outputState, OUTPUT_CUTTING);
    EXPECT_EQ(RunStartPage(), 1);
    // None of the imaging commands 0x85, 0x86, 0x81 and 0xF1 appear. The 600 lines at 1200 per
    // inch again make 5 tenths.
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x2A, 0x45, 0x07, 0x26, 0xF2}));
    EXPECT_EQ(*card.Frame(0x45), FrameWith(0x45, {5}));

    SetUp();
    // Neither image nor feed this time, so there is nothing to do for the page and it gets a state
    // of its own.
    Framework().page.ImageHeight = 0;
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(Framework().outputState, OUTPUT_WEIRD_FEED_STATE);
}

TEST_F(TiderowMachines, AbortAndEndOfJob)
{
    EXPECT_EQ(RunAbort(false), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x10, 0xF2}));
    // The card keeps adding to its record, so it is emptied to show the second call's commands
    // alone: with true, the 0x10 is left out.
    card.frames.clear();
    EXPECT_EQ(RunAbort(true), 1);
    EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0xF2});
}

TEST_F(TiderowMachines, ResetSelectsTheBoardsPortBetweenTwoResets)
{
    Framework().boards.count = 1;
    Framework().boards.boards[0].cardPort = 3;
    ResetDevice();
    // The port command 0x41 must lie between the two 0x01 resets; it carries the first board's
    // cardPort, here 3.
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x01, 0x1F, 0x41, 0x01}));
    EXPECT_EQ(*card.Frame(0x41), FrameWith(0x41, {3}));
}

TEST_F(TiderowMachines, MagazineNamesComeFromTheRecorderUntilAnEmptyName)
{
    card.Text(0xF5, {' ', 'P', 'l', 'a', 't', 'e', 's', ' ', ' '});
    // Two answers are served and the third ask ends without one, which gives the empty name that
    // stops the query. The same scripted text is read twice, with its blanks cut at both ends.
    card.statuses[0xF5] = {CARD_RESPONSE_WAITING, CARD_RESPONSE_WAITING, CARD_DONE};
    EXPECT_EQ(QueryMagazineNames(), (std::vector<std::string>{"Plates", "Plates"}));
    EXPECT_EQ(*card.Frame(0xF5), Engine(19, 1));
}

TEST(TiderowPosition, ThePlateClearsItsEdgesAndTheSidePunch)
{
    // At 2400 dpi: 5 mm head 472 lines, 3 mm tail 283, 8 mm side 736 pixels (of 755, in
    // words), 22 inches 52800 pixels.
    struct Case {
        int32_t centre, mediaWidth, imageHeight, top, bottom, dataWidth;
        int32_t expectTop, expectBottom, expectLeft, expectRight;
    };
    // The first row puts all the spare media, 3000 - 1000 = 2000 lines, above the image: 472 +
    // 2000 = 2472. Centred, each end gets half, 1472 and 1283. Margins already given are added to
    // instead, 100 + 472 and 50 + 283, but stay as they are when the image fills the media.
    // Across, 52800 - 2048 - 736 leaves 50016 on the right; at 52100 pixels only 700 remain, less
    // than the 736 of the side, and both margins become 0.
    const Case cases[] = {
        {0, 3000, 1000, 0, 0, 2048, 2472, 283, 736, 50016},
        {0, 0, 1000, 90, 40, 2048, 472, 283, 736, 50016},
        {1, 3000, 1000, 0, 0, 2048, 1472, 1283, 736, 50016},
        {1, 3000, 1000, 100, 50, 2048, 572, 333, 736, 50016},
        {1, 3000, 3000, 100, 50, 52000, 100, 50, 736, 64},
        {1, 3000, 3000, 100, 50, 52100, 100, 50, 0, 0},
    };
    for (const Case& c : cases) {
        // A new record for each case, because the placement overwrites the margins it reads.
        PageRecord page{};
        page.XResolution = page.YResolution = 2400;
        page.MediaCenterPageWidth = c.centre;
        page.MediaWidth = c.mediaWidth;
        page.ImageHeight = c.imageHeight;
        page.TopMargin = c.top;
        page.BottomMargin = c.bottom;
        page.DataWidth = c.dataWidth;
        PlacePlatePage(&page, 22.0f);
        EXPECT_EQ(page.TopMargin, c.expectTop) << c.centre << " " << c.top;
        EXPECT_EQ(page.BottomMargin, c.expectBottom) << c.centre << " " << c.top;
        EXPECT_EQ(page.LeftMargin, c.expectLeft) << c.dataWidth;
        EXPECT_EQ(page.RightMargin, c.expectRight) << c.dataWidth;
    }
}

TEST_F(TiderowMachines, OnlyTheSdp2600InPlateModeIsPlaced)
{
    PageRecord& page = Framework().page;
    page.DataWidth = 2048;
    EXPECT_EQ(PositionPage(&page), 0u) << "a PT-R 4000";
    SelectType(TYPE_SDP_2600);
    EXPECT_EQ(PositionPage(&page), 0u) << "film mode";
    std::strcpy(settings.Opegsz2600Mode, "Plate");
    Apply(settings);
    EXPECT_EQ(PositionPage(&page), POSITION_KEEP_MARGINS | POSITION_PLACED);
    EXPECT_EQ(page.TopMargin, 472);
    EXPECT_EQ(page.LeftMargin, 736);
    page.ImageHeight = 0;
    // The placement above left 472 here. Set back to 0, it shows that a page without an image is
    // not touched.
    page.TopMargin = 0;
    EXPECT_EQ(PositionPage(&page), 0u) << "a page of feeds only";
    EXPECT_EQ(page.TopMargin, 0);
}

TEST(TiderowTables, TypesResolutionsAndSettings)
{
    struct Case {
        uint32_t index;
        const char* name;
        uint32_t count;
        int32_t last;
        float width, length;
    };
    // A sample of the types; 22 is the last valid index, as the module counts 23. The last
    // resolution is read at count - 1, so for the PT-R 4000 entry 10 must hold 4500.
    const Case cases[] = {
        {0, "PT-R 4000", 11, 4500, 24.2f, 32.7f},        {2, "DT-R 1065", 8, 4064, 22.0f, 25.6f},
        {3, "MT-R 1100", 4, 4500, 39.5f, 27.5f},         {4, "MT-R 1120", 2, 4000, 43.6f, 31.6f},
        {7, "DT-R 3075", 7, 4000, 21.4567f, 29.8425f},   {8, "DT-R 3100", 8, 4500, 40.1575f, 29.9606f},
        {10, "SDP 2600", 6, 4064, 22.0f, 26.33f},        {12, "Avanxis VIII/DT-R6120", 6, 4000, 44.1f, 31.9f},
        {16, "marram Acento-II", 11, 4500, 24.9f, 32.7f}, {17, "PT-R 6600", 4, 2540, 26.42f, 38.58f},
        {22, "PlateRite News 2000", 4, 1270, 26.42f, 38.58f},
    };
    for (const Case& c : cases) {
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, c.index);
        EXPECT_STREQ(caps.typeName, c.name);
        EXPECT_EQ(caps.kindWord, 0x1440u);
        EXPECT_EQ(caps.deviceFlags[0], 0x400u);
        EXPECT_EQ(caps.deviceFlags[1], c.index);
        EXPECT_EQ(caps.xCount, c.count) << c.name;
        EXPECT_EQ(caps.yCount, c.count) << c.name;
        EXPECT_EQ(caps.xResolutions[c.count - 1], c.last) << c.name;
        EXPECT_FLOAT_EQ(caps.maxWidth, c.width) << c.name;
        EXPECT_FLOAT_EQ(caps.maxLength, c.length) << c.name;
    }
    deviceCapabilities news{};
    deviceConfig newsConfig{};
    CopyCapAndConfig(&news, &newsConfig, 21);
    EXPECT_EQ(newsConfig.perResolution[2], 7086614u);
    EXPECT_EQ(ThisDeviceModule().typeCount, 23u);
    EXPECT_EQ(ThisDeviceModule().defaultType, 0u);
    EXPECT_EQ(ThisDeviceModule().settingsSize, 396u);
    EXPECT_EQ(ThisDeviceModule().tailOffset, 248u);
    EXPECT_EQ(Dialogs()[0].objects.size(), 12u);
    EXPECT_EQ(Dialogs()[0].templateId, 3000u);
    EXPECT_STREQ(DefaultSettings().VovaExposureMode, "Normal: no auto-discharge, no preload");
    EXPECT_STREQ(DefaultSettings().Opegsz2600Mode, "Film");
    EXPECT_EQ(DefaultSettings().OpegvMgzn, 1);
}

// The objects' states by type: shown and enabled per control.
TEST(TiderowTables, DialogObjectsFollowTheDeviceType)
{
    const auto objects = Dialogs()[0].objects;
    auto stateOf = [&](uint32_t type, uint32_t item) {
        // The adjustment changes states in place, so each query works on a fresh copy of the table
        // and no type sees the changes made for another.
        std::vector<Doobri> copy(objects.begin(), objects.end());
        deviceCapabilities caps{};
        caps.deviceFlags[1] = type;
        AdjustDoobris(copy.data(), static_cast<uint32_t>(copy.size()), caps);
        for (const Doobri& o : copy)
            if (o.item == item)
                return o.state & (DOOBRI_HIDDEN | DOOBRI_DISABLED);
        return 0xFFu;
    };
    constexpr uint32_t CASSETTE = 4, MAGAZINE = 5, EXPOSURE = 7, SDP = 8, PRELOAD = 9;
    constexpr uint32_t SHOWN = 0, HIDDEN = DOOBRI_HIDDEN, GONE = DOOBRI_HIDDEN | DOOBRI_DISABLED;
    struct Case {
        uint32_t type, item, state;
    };
    // Hidden alone and hidden with disabled are told apart: the DT-R 2065 uses neither control,
    // yet its cassette control is only hidden while its magazine control is disabled too.
    const Case cases[] = {
        {TYPE_PTR_4000, MAGAZINE, SHOWN}, {TYPE_PTR_4000, CASSETTE, GONE},  {TYPE_PTR_4000, EXPOSURE, SHOWN},
        {TYPE_PTR_4000, PRELOAD, HIDDEN}, {TYPE_ACENTO, MAGAZINE, SHOWN},   {TYPE_ACENTO, EXPOSURE, HIDDEN},
        {TYPE_ACENTO, PRELOAD, SHOWN},    {TYPE_DTR_3100, CASSETTE, SHOWN}, {TYPE_DTR_3100, MAGAZINE, GONE},
        {TYPE_DTR_2065, CASSETTE, HIDDEN}, {TYPE_DTR_2065, MAGAZINE, GONE}, {TYPE_SDP_2600, SDP, SHOWN},
        {TYPE_PTR_4000, SDP, HIDDEN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stateOf(c.type, c.item), c.state) << "type " << c.type << " item " << c.item;
}

TEST(TiderowTables, ListsAndMenu)
{
    SetMagazineNames({});
    PluginStringQuery query{MAGAZINE_LIST_ID, 0, 64, nullptr};
    char buffer[64];
    query.buffer = buffer;
    auto entry = [&](uint32_t list, uint32_t index) {
        query.listId = list;
        query.index = index;
        // Emptied before each query, so an index past the list's end reads as "" and not as the
        // entry before it.
        buffer[0] = '\0';
        GetOptionString(&query);
        return std::string(buffer);
    };
    EXPECT_EQ(entry(MAGAZINE_LIST_ID, 0), "Automatic selection");
    EXPECT_EQ(entry(MAGAZINE_LIST_ID, 15), "Virtual Magazine #15");
    EXPECT_EQ(entry(MAGAZINE_LIST_ID, 16), "");
    // Of 60 names the list shows entries up to index 47 and nothing beyond.
    SetMagazineNames(std::vector<std::string>(60, "M"));
    EXPECT_EQ(entry(MAGAZINE_LIST_ID, 47), "M");
    EXPECT_EQ(entry(MAGAZINE_LIST_ID, 48), "");
    SetMagazineNames({});
    EXPECT_EQ(entry(EXPOSURE_LIST_ID, 2), "Preload: auto-discharge with preload");
    EXPECT_EQ(entry(SDP_MODE_LIST_ID, 1), "Plate");
    EXPECT_EQ(entry(CASSETTE_LIST_ID, 2), "Cassette #2");

    PluginMenuOptionQuery menu{};
    GetMenuOption(&menu);
    EXPECT_STREQ(menu.text, "Discharge media");
    EXPECT_EQ(menu.kind, 4u);
    // Cleared so that the text of the first query cannot pass for an answer to the second; index 1
    // is past the only entry and yields an empty text.
    menu = PluginMenuOptionQuery{};
    menu.index = 1;
    GetMenuOption(&menu);
    EXPECT_STREQ(menu.text, "");
}

}  // namespace
}  // namespace vq::tiderow::test
