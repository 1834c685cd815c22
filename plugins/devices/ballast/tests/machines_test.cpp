// ballast's machines one step at a time over a scripted card, its punch and advance coding,
// and its tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugins/devices/ballast/ballast_machines.h"
#include "plugins/devices/ballast/ballast_settings.h"
#include "plugins/devices/ballast/ballast_types.h"
#include "plugins/devices/testing/machine_fixture.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/settings_template.h"

namespace vq::ballast::test {
namespace {

using namespace vq::plugin;
using namespace vq::devtest;

constexpr uint32_t TYPE_MAKO_46 = 1;

// Builds the expected 0xF5 frame: opcode, record length in one byte, then the record. Engine({13,
// 1, 22, 2}) gives F5 04 0D 01 16 02. The length byte holds at most 255.
std::vector<uint8_t> Engine(std::initializer_list<uint8_t> record)
{
    std::vector<uint8_t> frame = {0xF5, static_cast<uint8_t>(record.size())};
    frame.reserve(frame.size() + record.size());
    frame.insert(frame.end(), record.begin(), record.end());
    return frame;
}

class BallastMachines : public CardMachineTest {
protected:
    // Tests that loop over cases call this again by hand, so each case starts with a fresh card,
    // reset machines and default settings. The base class goes first because it prepares the card
    // and framework state the rest builds on.
    void SetUp() override
    {
        CardMachineTest::SetUp();
        ResetMachines();
        settings = DefaultSettings();
    }
    // One set-up can send several 0xF5 frames, so they are gathered here in the order sent rather
    // than looked up one at a time by opcode.
    std::vector<std::vector<uint8_t>> EngineFrames() const
    {
        std::vector<std::vector<uint8_t>> found;
        for (const auto& frame : card.frames)
            if (frame[0] == 0xF5)
                found.push_back(frame);
        return found;
    }
    BallastSettings settings{};
};

TEST_F(BallastMachines, APunchingTypeSetsItsRecorderUpWithSpacingAndPunches)
{
    // Marlin 46 is index 3, the first of the punching types, so both the spacing record and the
    // punch command are due.
    SelectType(TYPE_MARLIN_46);
    settings.OpegbOverScan = 1;
    settings.OpegimageSpacing = 254;
    settings.OpegbControlPunch = 1;
    // The odd capitals are deliberate: the punch frame below still carries mode 2, so the mode
    // text is matched without regard to case.
    std::strcpy(settings.OpegszPunch, "head&tail PUNCH");
    std::strcpy(settings.OpegszHeadStation, "Inside image");
    std::strcpy(settings.OpegszTailStation, "Inside image");
    settings.OpegheadOffset = 2540;
    settings.OpegtailOffset = 5080;
    Apply(settings);
    Framework().page.YResolution = 1200;
    Framework().page.Exposure = 140;
    // At 1200 lines per inch, 12000 lines make a page of 10 inches, or 10000 in the punch
    // command's units. The tail punch is worked out from this length.
    Framework().imageParams.ph = 12000;
    EXPECT_EQ(RunSetup(), 1);
    // Type, revisions, online, start page, clear, footage, overscan, reverse video,
    // resolution, exposure, job name, spacing, punches.
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x20, 0x2D, 0x2E, 0x2A, 0xF0, 0x09, 0x26, 0xF5, 0x02, 0x82,
                                                    0x83, 0xF4, 0xF5, 0xC1}));
    // The first record ends in 2 because overscan is on; with the default settings the next test
    // expects 1. In the second, 100 and 0 are the spacing, SpacingValue(254) = 100, low byte
    // first.
    EXPECT_EQ(EngineFrames(), (std::vector<std::vector<uint8_t>>{Engine({13, 1, 22, 2}), Engine({14, 2, 22, 100, 0})}));
    EXPECT_EQ(*card.Frame(0x83), FrameWith(0x83, {140, 0}));
    // Mode 2 with both stations inside: the head offset 2540 becomes 100 and the tail offset 5080
    // becomes 200, so the tail distance is 10000 - 100 - 200 = 9700.
    EXPECT_EQ(*card.Frame(0xC1), FrameWith(0xC1, {2, 100, 9700, 2}));
    // The supply comes from the card's footage reply to 0x26, not from the page height, which
    // happens to be the same number.
    EXPECT_EQ(Machines().supply, 12000);
}

TEST_F(BallastMachines, TypesWithoutPunchesEndSetUpWithTheJobName)
{
    // Indices 0, 9 and 14 lie on both sides of the punching range 3 to 8. Punch control is
    // switched on for each, so it is the type alone that keeps the spacing and punch frames away.
    for (const uint32_t type : {TYPE_MAKO_36, TYPE_VR30, TYPE_PELBOX_72 + 2}) {
        SetUp();
        SelectType(type);
        settings.OpegbControlPunch = 1;
        Apply(settings);
        EXPECT_EQ(RunSetup(), 1) << type;
        const auto opcodes = card.Opcodes();
        EXPECT_EQ(opcodes.back(), 0xF4) << type;
        EXPECT_EQ(card.Frame(0x83), nullptr) << "no exposure for a page without one";
        EXPECT_EQ(EngineFrames(), (std::vector<std::vector<uint8_t>>{Engine({13, 1, 22, 1})})) << type;
    }
    // A punching type whose punches the RIP does not control: spacing, no punches.
    SetUp();
    SelectType(TYPE_KNOCKOUT_4550);
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(card.Opcodes().back(), 0xF5);
    EXPECT_EQ(card.Frame(0xC1), nullptr);
}

TEST(BallastPunches, CodingByStations)
{
    // The offsets are in the settings' units, where 25400 is one inch; the expected head and tail
    // distances are in thousandths of an inch.
    struct Case {
        const char* mode;
        const char* head;
        const char* tail;
        int32_t headOffset, tailOffset;
        PunchCommand expected;
    };
    // With a 10000 page, an inside tail is the length less its offset, corrected by the head's:
    // 10000 + 100 - 200 = 9900 for an outside head, 9700 for an inside one. An outside tail gives
    // its own offset, 200, and so does a head-relative one, 25400 / 25.4 = 1000. In the last row
    // unknown texts give mode 0, and the stations are coded like an outside head and an inside
    // tail.
    const Case cases[] = {
        {"Head&Tail punch", "Inside image", "Inside image", 2540, 5080, {2, 100, 9700, 2}},
        {"Head punch", "Outside image", "Inside image", 2540, 5080, {1, 100, 9900, 3}},
        {"Head punch", "Outside image", "Outside image", 2540, 5080, {1, 100, 200, 1}},
        {"Yes", "Inside image", "Head Relative", 0, 25400, {3, 0, 1000, 2}},
        {"not a mode", "no station", "no station", 254, 254, {0, 10, 10000 + 10 - 10, 3}},
    };
    for (const Case& c : cases) {
        BallastSettings s = DefaultSettings();
        std::strcpy(s.OpegszPunch, c.mode);
        std::strcpy(s.OpegszHeadStation, c.head);
        std::strcpy(s.OpegszTailStation, c.tail);
        s.OpegheadOffset = c.headOffset;
        s.OpegtailOffset = c.tailOffset;
        const PunchCommand p = CodePunches(s, 12000, 1200);
        EXPECT_EQ(p.mode, c.expected.mode) << c.mode;
        EXPECT_EQ(p.head, c.expected.head) << c.head;
        EXPECT_EQ(p.tail, c.expected.tail) << c.head << "/" << c.tail;
        EXPECT_EQ(p.flags, c.expected.flags) << c.head << "/" << c.tail;
    }
    // Spacing has a scale ten times finer than the punch offsets: 254 becomes 100 here but 10 in a
    // punch command. A spacing of 1 comes to 0.39 and is sent as 0.
    EXPECT_EQ(SpacingValue(254), 100);
    EXPECT_EQ(SpacingValue(2540), 1000);
    EXPECT_EQ(SpacingValue(1), 0);
}

TEST_F(BallastMachines, ACutPageAdvancesByItsFeedsReadsTheFootageAndCuts)
{
    struct Case {
        uint32_t type;
        int32_t preFeed, postFeed;
        int32_t cut;
        std::vector<uint8_t> tail;   // after End Page
        int32_t length;
    };
    // Feeds of 200 and 400 lines at 1200 per inch add up to half an inch. KnockOut 4550 takes that
    // as 50 hundredths, Marlin 46 as 5 tenths. Without feeds the advance and footage commands drop
    // out and only the online check and cut remain; without a cut nothing follows End Page, even
    // though feeds are set.
    const Case cases[] = {
        {TYPE_KNOCKOUT_4550, 200, 400, 1, {0x2A, 0x45, 0x07, 0x26, 0x08}, 50},
        {TYPE_MARLIN_46, 200, 400, 1, {0x2A, 0x45, 0x07, 0x26, 0x08}, 5},
        {TYPE_MARLIN_46, 0, 0, 1, {0x2A, 0x08}, -1},
        {TYPE_MARLIN_46, 200, 400, 0, {}, -1},
    };
    for (const Case& c : cases) {
        SetUp();
        SelectType(c.type);
        PageRecord& page = Framework().page;
        page.PrePageFeed = c.preFeed;
        page.PostPageFeed = c.postFeed;
        page.YResolution = 1200;
        page.CutAfterPage = c.cut;
        params.pw = 2048;
        params.ph = 100;
        // The imaged line count equals the page height of 100, so the page counts as fully imaged
        // when the machine runs.
        context.linesImaged = 100;
        InitDeviceSetupFSM(&context);
        EXPECT_EQ(RunStartPage(), 1);
        std::vector<uint8_t> expected = {0x85, 0x86, 0x81, 0xF1};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(card.Opcodes(), expected) << c.type << " cut " << c.cut;
        // A negative length marks the rows that send no 0x45. Frame() gives null for an opcode
        // that was not sent, so it must not be dereferenced for them.
        if (c.length >= 0) {
            EXPECT_EQ(*card.Frame(0x45), FrameWith(0x45, {c.length})) << c.type;
        }
    }
}

TEST_F(BallastMachines, AFeedOnlyPageStartsAtTheOnlineCheckAndEndsTheJob)
{
    PageRecord& page = Framework().page;
    // No image height makes this a feed-only page. It has to be set before InitDeviceSetupFSM,
    // which chooses the first start page step from the page record.
    page.ImageHeight = 0;
    page.PostPageFeed = 600;
    page.YResolution = 1200;
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(Framework().outputState, OUTPUT_CUTTING);
    EXPECT_EQ(RunStartPage(), 1);
    // No margins, dimensions or End Page go out, and no cut, since CutAfterPage is not set. The
    // 600 feed lines at 1200 per inch are sent as 5 tenths.
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x2A, 0x45, 0x07, 0x26, 0xF2}));
    EXPECT_EQ(*card.Frame(0x45), FrameWith(0x45, {5}));
}

TEST_F(BallastMachines, AnUnsupportedCommandEndsTheStartPageMachine)
{
    Framework().page.CutAfterPage = 1;
    Framework().page.PostPageFeed = 600;
    // The cut and the feed together bring the machine to 0x45, which the card then refuses. The
    // run still returns 1 with no error recorded, and neither the advance nor the cut is sent
    // after it.
    card.statuses[0x45] = {CARD_NOT_SUPPORTED};
    context.linesImaged = 100;
    params.ph = 100;
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes().back(), 0x45);
    EXPECT_EQ(Framework().lastError, 0u);
}

// Before End Page a refused command is passed over: End Page still goes, so the recorder's
// answer to it decides whether the page was filmed.
TEST_F(BallastMachines, ACommandRefusedBeforeEndPageStillEndsThePage)
{
    for (const uint8_t refused : {0x85, 0x86, 0x81}) {
        SCOPED_TRACE(refused);
        // This loop does not call SetUp, so the frames and the earlier refusal are cleared by
        // hand; otherwise the opcode list would grow and two commands would be refused at once.
        card.frames.clear();
        card.statuses.clear();
        card.statuses[refused] = {CARD_NOT_SUPPORTED};
        context.linesImaged = 100;
        params.ph = 100;
        InitDeviceSetupFSM(&context);
        EXPECT_EQ(RunStartPage(), 1);
        EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x85, 0x86, 0x81, 0xF1}));
    }
}

TEST_F(BallastMachines, FootageOfZeroKeepsTheValueReadBefore)
{
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(Machines().supply, 12000);
    EXPECT_EQ(Machines().takeup, 40);
    card.frames.clear();
    // After the first byte come two four-byte numbers, low byte first: supply 0 and take-up 123.
    // The zero supply is ignored, so 12000 stays, while the take-up moves from 40 to 123.
    card.responses[0x26] = {0x80, 0, 0, 0, 0, 123, 0, 0, 0};
    // True runs the end of job, which reads the footage before it sends 0xF2; false, further down,
    // runs the abort, which sends 0x10 and ends the job without reading it.
    EXPECT_EQ(RunAbort(true), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x26, 0xF2}));
    EXPECT_EQ(Machines().supply, 12000);
    EXPECT_EQ(Machines().takeup, 123);
    card.frames.clear();
    EXPECT_EQ(RunAbort(false), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x10, 0xF2}));
}

TEST_F(BallastMachines, TargetsOfTheFamilyPassAndAnotherStopsThePage)
{
    struct Case {
        char target;
        uint32_t engine;
        bool passes;
    };
    // The letter alone does not decide: E passes with engine 22 but not with 20, and engine 22
    // does not help the letter U.
    const Case cases[] = {{'A', 3, true},  {'E', 22, true},  {'I', 0, true},
                          {'E', 20, false}, {'U', 22, false}, {'Q', 0, false}};
    for (const Case& c : cases) {
        SetUp();
        // The type word has the engine in its top byte and the target letter in bits 8 to 15: E
        // with engine 22 gives 0x16004552. The cast through uint8_t keeps a negative char from
        // spreading into the engine bits.
        card.Value(0x20, c.engine << 24 | static_cast<uint32_t>(static_cast<uint8_t>(c.target)) << 8 | 0x52);
        EXPECT_EQ(RunSetup(), c.passes ? 1 : -1) << c.target << c.engine;
        if (!c.passes) {
            // A wrong target is turned away on the first reply, before any other command reaches
            // the recorder.
            EXPECT_EQ(card.Opcodes(), std::vector<uint8_t>{0x20}) << c.target;
            EXPECT_EQ(Framework().lastError, ErrorWord(0, 5)) << c.target;
        }
    }
}

TEST_F(BallastMachines, NoTakeUpWaitsInSetUpUntilTheErrorIsCleared)
{
    card.statuses[0x09] = {CARD_DEVICE_ERROR};
    // The error reply starts with class 22 and number 2, followed by the recorder's words; these
    // two bytes become ErrorWord(22, 2).
    card.Text(0x2C, {22, 2, 'n', 'o', ' ', 't', 'a', 'k', 'e', 'u', 'p'});
    EXPECT_EQ(RunSetup(), 0) << "a warning holds the page";
    EXPECT_EQ(Framework().lastError, ErrorWord(22, 2));
    EXPECT_EQ(context.errorCode, STATUS_WARNING);
    const size_t sent = card.frames.size();
    // Further service calls must return 0 and send nothing: the machine holds its step and does
    // not poll the recorder.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ServiceDeviceSetupFSM(&context), 0);
    EXPECT_EQ(card.frames.size(), sent) << "stopped until cleared";

    clock.now += 5000;
    EXPECT_EQ(ClearError(&context), PLUGIN_HANDLED);
    int r = 0;
    // A return of 0 means there is more to do. The limit of 200 calls turns a machine that never
    // finishes into a failed check instead of an endless loop.
    for (int i = 0; i < 200 && r == 0; ++i)
        r = ServiceDeviceSetupFSM(&context);
    EXPECT_EQ(r, 1);
}

TEST(BallastErrors, SeverityByClassNumberAndOrigin)
{
    struct Case {
        uint32_t errorClass, number;
        int origin;
        uint32_t status;
    };
    // The origin matters as much as the number: 22/2 only warns during set-up but is severe once
    // the page has started, and 5/4 makes a starting page wait where set-up gets a warning. Error
    // 22/8 is severe even in set-up.
    const Case cases[] = {
        {22, 2, ORIGIN_DEVICE_SETUP, STATUS_WARNING}, {22, 254, ORIGIN_ABORT, STATUS_WARNING},
        {22, 2, ORIGIN_START_PAGE, STATUS_SEVERE},    {22, 8, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},
        {2, 1, ORIGIN_DEVICE_SETUP, STATUS_WARNING},  {2, 128, ORIGIN_START_PAGE, STATUS_SEVERE},
        {5, 4, ORIGIN_START_PAGE, STATUS_WAIT},       {5, 4, ORIGIN_DEVICE_SETUP, STATUS_WARNING},
        {5, 1, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},
    };
    for (const Case& c : cases) {
        // A 0 from ballast's own function means it has no opinion, and the common rules then
        // decide.
        uint32_t status = ErrorStatus(c.errorClass, c.number, c.origin);
        if (status == 0)
            status = CommonErrorStatus(c.errorClass, c.number, c.origin);
        EXPECT_EQ(status, c.status) << c.errorClass << "/" << c.number << " origin " << c.origin;
    }
}

TEST(BallastTables, TypesResolutionsAndRecords)
{
    struct Case {
        uint32_t index;
        const char* name;
        uint32_t count;
        int32_t first, last;
        uint32_t lastValue;
        float width;
        uint32_t sizes;
        int32_t exposure;
    };
    const Case cases[] = {
        {0, "Mako 36", 14, 1000, 3556, 25000000, 14.1f, 1, 0},
        {3, "Marlin 46", 7, 1000, 2540, 15000000, 18.1f, 1, 0},
        {4, "Marlin 63", 12, 1000, 2540, 15000000, 25.0f, 1, 0},
        {8, "KnockOut 4550", 12, 1000, 2540, 25000000, 18.0f, 1, 0},
        {9, "VR30", 11, 600, 2540, 15000000, 12.2f, 2, 31},
        {11, "VR45", 10, 1000, 2540, 15000000, 18.2f, 2, 31},
        {13, "Pelbox 108 pica", 3, 1016, 1524, 11500000, 18.0f, 2, 31},
        {14, "Pelbox 3000", 6, 1016, 3048, 17500000, 12.0f, 2, 31},
    };
    for (const Case& c : cases) {
        deviceCapabilities caps{};
        // The field is given 7 beforehand to show which types write it: index 13 leaves the 7 in
        // place, the others set it to 1.
        caps.exposureSupported = 7;
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, c.index);
        EXPECT_STREQ(caps.typeName, c.name);
        EXPECT_EQ(caps.version, 3u);
        EXPECT_EQ(caps.kindWord, 1u);
        EXPECT_EQ(caps.deviceFlags[0], 0x400u);
        EXPECT_EQ(caps.deviceFlags[1], c.index);
        EXPECT_EQ(caps.xCount, c.count) << c.name;
        EXPECT_EQ(caps.yCount, c.count) << c.name;
        EXPECT_EQ(caps.xResolutions[0], c.first) << c.name;
        EXPECT_EQ(caps.xResolutions[c.count - 1], c.last) << c.name;
        EXPECT_EQ(config.perResolution[c.count - 1], c.lastValue) << c.name;
        EXPECT_EQ(config.defaultXResolution, c.first) << c.name;
        EXPECT_FLOAT_EQ(caps.maxWidth, c.width) << c.name;
        EXPECT_FLOAT_EQ(caps.maxLength, 48.0f) << c.name;
        // The width is cut to whole inches before it is multiplied: 14.1 gives 14 * 72 = 1008
        // points, not 1015.
        EXPECT_EQ(caps.maxWidthPoints, static_cast<uint32_t>(c.width) * 72) << c.name;
        EXPECT_EQ(caps.sizesWord, c.sizes) << c.name;
        EXPECT_EQ(config.defaultExposure, c.exposure) << c.name;
        EXPECT_EQ(caps.exposureSupported, c.index == 13 ? 7u : 1u) << c.name;
    }
    deviceCapabilities unknown{};
    // Index 15 is the first past the table. The capabilities keep their empty name, and a null
    // config is accepted for it.
    CopyCapAndConfig(&unknown, nullptr, 15);
    EXPECT_STREQ(unknown.typeName, "");

    const DeviceModule& module = ThisDeviceModule();
    EXPECT_EQ(module.typeCount, 15u);
    EXPECT_EQ(module.settingsSize, 336u);
    EXPECT_EQ(module.tailOffset, 188u);
    EXPECT_EQ(module.deviceCode, 73u);
    EXPECT_STREQ(module.pluginName, "ballast PIE Recorders");
    EXPECT_EQ(Dialogs()[0].objects.size(), 12u);
    EXPECT_EQ(Dialogs()[0].templateId, 3600u);
    EXPECT_STREQ(DialogTemplates()[0].dialog->caption, "Configure ballast (Pelbox Interface Enhanced) Plugin");
    EXPECT_STREQ(DefaultSettings().OpegszPunch, "Not punched");
    EXPECT_STREQ(DefaultSettings().OpegszHeadStation, "Outside image");
    EXPECT_STREQ(DefaultSettings().OpegszTailStation, "Outside image");
}

TEST(BallastTables, PunchObjectsShowOnlyForPunchingTypes)
{
    const auto objects = Dialogs()[0].objects;
    for (uint32_t type = 0; type < BALLAST_TYPE_COUNT; ++type) {
        // AdjustDoobris changes the objects in place, so each type works on its own copy;
        // otherwise a hidden mark could carry over to the next type.
        std::vector<Doobri> copy(objects.begin(), objects.end());
        deviceCapabilities caps{};
        // The second device flag carries the type index, as CopyCapAndConfig fills it, and tells
        // AdjustDoobris which type it has.
        caps.deviceFlags[1] = type;
        AdjustDoobris(copy.data(), static_cast<uint32_t>(copy.size()), caps);
        for (const Doobri& o : copy) {
            const bool punchObject = o.item >= 6;
            const bool hidden = (o.state & DOOBRI_HIDDEN) != 0;
            EXPECT_EQ(hidden, punchObject && !HasPunches(type)) << "type " << type << " item " << o.item;
        }
    }
}

TEST(BallastTables, ListsAndMenu)
{
    char buffer[64];
    PluginStringQuery query{0, 0, sizeof buffer, buffer};
    auto entry = [&](uint32_t list, uint32_t index) {
        query.listId = list;
        query.index = index;
        // The buffer is emptied first so that text from an earlier query cannot pass for an
        // answer. An index past the end of a known list is handled with an empty text, while an
        // unknown list is refused.
        buffer[0] = '\0';
        return GetOptionString(&query) == PLUGIN_HANDLED ? std::string(buffer) : std::string("(refused)");
    };
    EXPECT_EQ(entry(PUNCH_LIST_ID, 2), "Head&Tail punch");
    EXPECT_EQ(entry(PUNCH_LIST_ID, 5), "");
    EXPECT_EQ(entry(HEAD_STATION_LIST_ID, 1), "Inside image");
    EXPECT_EQ(entry(TAIL_STATION_LIST_ID, 2), "Head Relative");
    EXPECT_EQ(entry(6, 0), "(refused)");

    PluginMenuOptionQuery menu{};
    GetMenuOption(&menu);
    EXPECT_STREQ(menu.text, "Advance film");
    EXPECT_EQ(menu.kind, 2u);
    float value = 0;
    // The menu value is a plain word holding the bits of a float, so the bits are copied; a
    // numeric conversion would not give 0.1.
    std::memcpy(&value, &menu.value, sizeof value);
    EXPECT_FLOAT_EQ(value, 0.1f);
    menu = PluginMenuOptionQuery{};
    menu.index = 1;
    GetMenuOption(&menu);
    EXPECT_STREQ(menu.text, "Advance and cut");
    EXPECT_EQ(menu.kind, 4u);
    menu = PluginMenuOptionQuery{};
    // Only indices 0 and 1 exist; the query is made afresh so that the empty text is not left over
    // from before.
    menu.index = 2;
    GetMenuOption(&menu);
    EXPECT_STREQ(menu.text, "");
}

}  // namespace
}  // namespace vq::ballast::test
