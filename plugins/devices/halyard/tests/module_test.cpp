// halyard's tables: device types, the settings template and record, the dialog objects by
// device type and the menu.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugins/framework/device_module.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/settings_template.h"
#include "plugins/devices/halyard/halyard_settings.h"
#include "plugins/devices/halyard/halyard_types.h"

namespace vq::halyard::test {
namespace {

using namespace vq::plugin;

// A row's position is the type number handed to CopyCapAndConfig, so the rows must keep the order
// of the type numbers. A new type needs its row here too, since the loop stops at
// HALYARD_TYPE_COUNT and not at the array's size.
TEST(HalyardTypes, EveryTypeWithItsResolutionsSizesAndValues)
{
    struct Case {
        const char* name;
        uint32_t xCount, yCount;
        int32_t firstX, lastX;
        float width, length;
        uint32_t firstValue, lastValue;
    };
    const Case cases[] = {
        {"Quasar", 7, 5, 1270, 5080, 19.88f, 21.06f, 10500000, 20000000},
        {"Herkules", 7, 7, 1270, 5080, 21.96f, 29.5f, 10500000, 30000000},
        {"Herkules M", 7, 7, 1270, 5080, 21.96f, 21.25f, 10500000, 30000000},
        {"Herkules NP", 4, 4, 1270, 2540, 21.96f, 24.0f, 10500000, 20000000},
        {" 3020 ", 19, 19, 1219, 4877, 25.5f, 21.6f, 8500000, 25000000},
        {" 3030 ", 19, 19, 1219, 4877, 29.5f, 43.3f, 8500000, 25000000},
        {"Signasetter", 7, 7, 1270, 5080, 30.3f, 42.1f, 10500000, 30000000},
        {"Primesetter 74", 9, 9, 1200, 3386, 30.2f, 29.9f, 10500000, 30000000},
        {"Primesetter 102", 9, 9, 1200, 3386, 30.2f, 42.1f, 10500000, 30000000},
    };
    for (uint32_t i = 0; i < HALYARD_TYPE_COUNT; ++i) {
        const Case& c = cases[i];
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, i);
        EXPECT_STREQ(caps.typeName, c.name);
        EXPECT_EQ(caps.kindWord, 0x1440u) << c.name;
        EXPECT_EQ(caps.deviceFlags[0], 1024u) << c.name;
        // The second flag carries the type number itself, which ties the capabilities back to the
        // row.
        EXPECT_EQ(caps.deviceFlags[1], i) << c.name;
        EXPECT_EQ(caps.xCount, c.xCount) << c.name;
        EXPECT_EQ(caps.yCount, c.yCount) << c.name;
        EXPECT_EQ(caps.xResolutions[0], c.firstX) << c.name;
        // Only the two ends of each resolution list are pinned: for Quasar, with 7 entries, these
        // are index 0 (1270) and index 6 (5080).
        EXPECT_EQ(caps.xResolutions[c.xCount - 1], c.lastX) << c.name;
        EXPECT_FLOAT_EQ(caps.maxWidth, c.width) << c.name;
        EXPECT_FLOAT_EQ(caps.maxLength, c.length) << c.name;
        EXPECT_EQ(config.defaultXResolution, c.firstX) << c.name;
        EXPECT_EQ(config.perResolution[0], c.firstValue) << c.name;
        // The values run parallel to xResolutions, so the same last index picks the value of the
        // highest resolution: index 6 gives 20000000 for Quasar.
        EXPECT_EQ(config.perResolution[c.xCount - 1], c.lastValue) << c.name;
    }
    deviceCapabilities caps{};
    deviceConfig config{};
    // The count is the first number past the valid types: it must yield no resolutions and the
    // unset default.
    CopyCapAndConfig(&caps, &config, HALYARD_TYPE_COUNT);
    EXPECT_EQ(caps.xCount, 0u);
    EXPECT_EQ(config.defaultXResolution, UNSET_RESOLUTION);
}

TEST(HalyardSettings, TemplateRecordAndDefaults)
{
    const auto& items = ModuleTemplate();
    // An assertion rather than an expectation, because the lines below index up to item 19.
    ASSERT_GE(items.size(), HALYARD_ITEM_COUNT);
    EXPECT_STREQ(items[0].name, "/VovaMaxPageWidth");
    EXPECT_STREQ(items[3].name, "/VovaNX5CardSelection");
    EXPECT_EQ(items[3].offset, 40u);
    EXPECT_EQ(items[3].size, 32u);
    EXPECT_STREQ(items[14].name, "/OpegminFilmFeed");
    EXPECT_EQ(items[14].minimum, -1100);
    EXPECT_EQ(items[14].maximum, 1100);
    EXPECT_STREQ(items[19].name, "/Opegbias");
    EXPECT_EQ(items[19].offset, 132u);
    // Opegbias sits at offset 132 and the tail starts four bytes on, at 136, leaving 148 of the
    // 284 bytes to the tail. A field added to the record moves these figures.
    EXPECT_EQ(ThisDeviceModule().settingsSize, 284u);
    EXPECT_EQ(ThisDeviceModule().tailOffset, 136u);
    const HalyardSettings& d = DefaultSettings();
    EXPECT_EQ(d.Opegfilter, 1);
    EXPECT_EQ(d.Opegfocus, 195);
    EXPECT_EQ(d.Opegbias, 100);
}

TEST(HalyardSettings, TheBoardListAndTheDefaultBoardFollowTheBoardsFound)
{
    ResetFramework();
    BoardList& boards = Framework().boards;
    boards.count = 2;
    boards.names[0] = "NX5 Card A";
    boards.names[1] = "BirchmontSB0";
    // The board list must be filled before this call, which carries it into the default settings.
    SetBoardNames();
    EXPECT_STREQ(DefaultSettings().VovaNX5CardSelection, "BirchmontSB0");
    char text[64];
    PluginStringQuery query{};
    query.listId = BOARD_LIST_ID;
    query.buffer = text;
    query.size = sizeof text;
    // Two boards are found but four indexes are asked: those past the count are still handled,
    // with an empty string.
    const char* expected[] = {"NX5 Card A", "BirchmontSB0", "", ""};
    for (uint32_t i = 0; i < 4; ++i) {
        query.index = i;
        ASSERT_EQ(GetOptionString(&query), PLUGIN_HANDLED) << i;
        EXPECT_STREQ(text, expected[i]);
    }
    // The default board is set again after the reset, so that the name chosen above does not stay
    // for later tests.
    ResetFramework();
    SetBoardNames();
}

TEST(HalyardDialog, ObjectsAreDisabledByDeviceType)
{
    const auto objects = Dialogs()[0].objects;
    ASSERT_EQ(objects.size(), HALYARD_ITEM_COUNT);
    // Items: 4 film save, 9-11 punches 1-3, 12 feed punch, 17 filter, 18 focus, 19 bias.
    const auto disabled = [&](uint32_t type) {
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, type);
        // AdjustDoobris changes the objects in place, so each type works on its own copy and
        // starts from the unadjusted dialog.
        std::vector<Doobri> copy(objects.begin(), objects.end());
        AdjustDoobris(copy.data(), static_cast<uint32_t>(copy.size()), caps);
        std::string marks;
        for (const Doobri& o : copy)
            marks += o.state & DOOBRI_DISABLED ? 'x' : '.';
        return marks;
    };
    // A mark's position is its item number: nine dots put the first x at 9, so Quasar loses items
    // 9-12 and 17-19.
    EXPECT_EQ(disabled(TYPE_QUASAR), ".........xxxx....xxx");
    EXPECT_EQ(disabled(TYPE_3020), "....xxxxxxxxxxxxxxxx");
    EXPECT_EQ(disabled(TYPE_3030), "....xxxxxxxxxxxxxxxx");
    EXPECT_EQ(disabled(TYPE_HERKULES_NP), "....................");
    EXPECT_EQ(disabled(TYPE_SIGNASETTER), "....................");
    EXPECT_EQ(disabled(TYPE_PRIMESETTER_102), ".................x..");
}

TEST(HalyardDialog, MenuForEveryTypeBut30x0)
{
    ResetFramework();
    deviceConfig config{};
    const auto entries = [&] {
        std::string texts;
        for (uint32_t i = 0; i < 4; ++i) {
            // A fresh query for each index keeps one entry's text out of the next.
            PluginMenuOptionQuery q{};
            q.index = i;
            halyard::GetMenuOption(&q);
            texts += std::string(q.text) + ":" + std::to_string(q.kind) + ";";
        }
        return texts;
    };
    // GetMenuOption is given no device, so the type goes straight into the framework's selected
    // capabilities.
    CopyCapAndConfig(&Framework().selected, &config, TYPE_HERKULES);
    Framework().deviceSelected = true;
    // The fourth query shows the end of the menu. Its kind is 0 like the separator's, so only the
    // empty text tells them apart.
    EXPECT_EQ(entries(), "Cut and collect:4;Separator:0;Discharge to Online Processor:2;:0;");
    CopyCapAndConfig(&Framework().selected, &config, TYPE_3020);
    // A device is still marked as selected here, so the empty menu comes from the type alone.
    EXPECT_EQ(entries(), ":0;:0;:0;:0;");
    ResetFramework();
}

}  // namespace
}  // namespace vq::halyard::test
