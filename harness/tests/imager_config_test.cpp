#include "harness/imager_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "harness/plugin_config_db.h"

namespace vq::harness {
namespace {

std::vector<std::string> setup_names(const CAImagerConfig& config)
{
    std::vector<std::string> names;
    std::string name;
    CAImagerSetup* setup = nullptr;
    for (auto position = config.GetStartSetupPosition(); position != 0;) {
        config.GetNextSetupAssoc(position, name, setup);
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> cassette_names(const CAImagerConfig& config)
{
    std::vector<std::string> names;
    std::string name;
    CACassette* cassette = nullptr;
    for (auto position = config.GetStartCassettePosition(); position != 0;) {
        config.GetNextCassetteAssoc(position, name, cassette);
        names.push_back(name);
    }
    return names;
}

void set_resolutions(plugin::deviceCapabilities& caps, std::vector<int32_t> x, std::vector<int32_t> y)
{
    caps.xCount = static_cast<uint32_t>(x.size());
    caps.yCount = static_cast<uint32_t>(y.size());
    for (size_t i = 0; i < x.size() && i < 32; ++i)
        caps.xResolutions[i] = x[i];
    for (size_t i = 0; i < y.size() && i < 32; ++i)
        caps.yResolutions[i] = y[i];
}

TEST(ImagerConfig, ANewConfigurationHasItsDefaults)
{
    CAPluginConfigDB db(nullptr);
    const CAImagerConfig config(&db, "imgr", "Drum", "ad:s1", "Film", 8);
    EXPECT_EQ(config.GetOwner(), &db);
    EXPECT_EQ(config.GetPluginName(), "imgr");
    EXPECT_EQ(config.GetDeviceType(), "Drum");
    EXPECT_EQ(config.GetDeviceAddress(), "ad:s1");
    EXPECT_EQ(config.GetCategory(), "Film");
    EXPECT_EQ(config.bufferSize, 8u);

    const CAImagerConfig plain(&db);
    EXPECT_EQ(plain.bufferSize, 4u);
    EXPECT_EQ(plain.bandSize, 512u);
    EXPECT_EQ(plain.expand, 1);
    EXPECT_EQ(plain.enable, 1);
    EXPECT_EQ(plain.disableMM, 1);
    EXPECT_EQ(plain.disableCM, 1);
    EXPECT_EQ(plain.takeupOLP, 0);
    EXPECT_EQ(plain.feedWait, 0u);
    EXPECT_EQ(plain.feedLengthBetweenJob, 0.0f);
    EXPECT_EQ(plain.cutAfterPageCount, 0u);
    EXPECT_EQ(plain.maximumCutLength, 0.0f);
    EXPECT_EQ(plain.pagesSinceCut, 0u);
    EXPECT_EQ(plain.HasValidConfig(), 0);
    EXPECT_EQ(plain.GetSetupCount(), 0u);
    EXPECT_EQ(plain.GetCassetteCount(), 0u);
    EXPECT_EQ(plain.SupplyStation().GetSize(), 0);
    EXPECT_EQ(plain.CurrentSetup(), nullptr);
    EXPECT_EQ(plain.GetParams().GetSize(), 0u);
    EXPECT_EQ(plain.Capabilities().kindWord, 0u);
    // No plug-in behind it: every plug-in question answers 0.
    EXPECT_EQ(plain.IsKRTDEV(), 0);
    EXPECT_EQ(plain.PunchStyle(), 0);
}

TEST(ImagerConfig, TheKindWordNamesTheDevice)
{
    struct Case {
        uint32_t kind;
        int xfeed, roll, sheet, partDrum, fullDrum, capstan, unlimited, plate, cassettes;
    };
    const Case cases[] = {
        {0x0000, 0, 1, 0, 0, 0, 0, 0, 0, 1},
        {0x1440, 1, 1, 0, 1, 0, 0, 0, 0, 1},
        {0x3440, 1, 1, 0, 0, 1, 0, 0, 0, 1},
        {0x8220, 0, 1, 0, 0, 0, 1, 0, 0, 1},
        {0x4220, 0, 0, 0, 0, 0, 0, 1, 0, 0},
        {0xC440, 0, 0, 1, 0, 0, 0, 0, 1, 1},
        {0x4440, 0, 0, 1, 0, 0, 0, 0, 0, 1},
        {0x5440, 1, 0, 1, 0, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        CAImagerConfig config(nullptr);
        config.Capabilities().kindWord = c.kind;
        EXPECT_EQ(config.IsXFeed(), c.xfeed) << std::hex << c.kind;
        EXPECT_EQ(config.IsRollFed(), c.roll) << std::hex << c.kind;
        EXPECT_EQ(config.IsSheetFed(), c.sheet) << std::hex << c.kind;
        EXPECT_EQ(config.IsPartDrum(), c.partDrum) << std::hex << c.kind;
        EXPECT_EQ(config.IsFullDrum(), c.fullDrum) << std::hex << c.kind;
        EXPECT_EQ(config.IsCapstan(), c.capstan) << std::hex << c.kind;
        EXPECT_EQ(config.IsUnlimited(), c.unlimited) << std::hex << c.kind;
        EXPECT_EQ(config.IsPlateSetter(), c.plate) << std::hex << c.kind;
        EXPECT_EQ(config.HasCassettes(), c.cassettes) << std::hex << c.kind;
    }
}

TEST(ImagerConfig, TheDefaultBufferSizeFollowsThePageSize)
{
    struct Case {
        const char* what;
        std::vector<int32_t> x;
        std::vector<int32_t> y;
        float width;
        uint32_t large;
        uint32_t expected;
    };
    const Case cases[] = {
        // xavg 1800, 7200 bytes a line, 7200 x 1800 x 32 bytes.
        {"two resolutions", {1200, 2400}, {1200, 2400}, 32, 0, 16},
        {"two resolutions, large buffers", {1200, 2400}, {1200, 2400}, 32, 1, 24},
        // 4 bytes a line x 10485760 lines: exactly 40 MB, then the next size a record
        // can give (4 bytes more).
        {"exactly 40 MB", {32}, {10485760}, 1, 0, 4},
        {"just above 40 MB", {32}, {10485761}, 1, 0, 8},
        {"just above 40 MB, large buffers", {32}, {10485761}, 1, 1, 12},
        {"small", {300}, {300}, 8, 0, 4},
        {"small, large buffers", {300}, {300}, 8, 1, 8},
        {"above 80 MB", {1200}, {1200}, 24, 0, 12},
        {"above 512 MB", {2400, 2400}, {2400}, 32, 0, 24},
        {"above 1000 MB", {8000}, {8000}, 50, 0, 32},
        {"above 1000 MB, large buffers", {8000}, {8000}, 50, 1, 32},
        {"negative entries count by their size", {-2400, 1200}, {1200, -2400}, 32, 0, 24},
        {"no width", {2400}, {2400}, 0, 0, 4},
        {"a width that is not a number", {2400}, {2400}, std::nanf(""), 0, 4},
    };
    for (const Case& c : cases) {
        CAImagerConfig config(nullptr);
        set_resolutions(config.Capabilities(), c.x, c.y);
        config.Capabilities().maxWidth = c.width;
        config.Capabilities().largeBuffer = c.large;
        config.SetDefaultBufferSize();
        EXPECT_EQ(config.bufferSize, c.expected) << c.what;
    }
}

TEST(ImagerConfig, ResolutionCountsReadOnlyTheRecordsEntries)
{
    CAImagerConfig config(nullptr);
    auto& caps = config.Capabilities();
    for (int i = 0; i < 32; ++i) {
        caps.xResolutions[i] = 1200;
        caps.yResolutions[i] = 1200;
    }
    // Counts past the 32 entries: read on, the X list would run into the Y count.
    caps.xCount = 100000;
    caps.yCount = 100000;
    caps.maxWidth = 10;
    config.SetDefaultBufferSize();
    EXPECT_EQ(config.bufferSize, 4u);

    // A count of 0 or less uses the first entry only.
    caps.xResolutions[0] = 300;
    caps.yResolutions[0] = 300;
    caps.xCount = 0;
    caps.yCount = static_cast<uint32_t>(-3);
    caps.xResolutions[1] = 100000;
    config.SetDefaultBufferSize();
    EXPECT_EQ(config.bufferSize, 4u);
}

TEST(ImagerConfig, ResolutionLists)
{
    const int32_t resolutions[] = {1200, 2400, -1, 3600};
    ComboList list;
    CAImagerConfig::LoadResolutionList(list, 4, resolutions, 2400);
    EXPECT_EQ(list.items, (std::vector<std::string>{"1200", "2400"}));
    EXPECT_EQ(list.selected, 1);
    CAImagerConfig::LoadResolutionList(list, 1, resolutions, 0);
    EXPECT_EQ(list.items, std::vector<std::string>{"1200"});
    EXPECT_EQ(list.selected, 0);
    CAImagerConfig::LoadResolutionList(list, 2, resolutions, 999);
    EXPECT_EQ(list.selected, -1);
    CAImagerConfig::LoadResolutionList(list, 0, resolutions, 1200);
    EXPECT_TRUE(list.items.empty());
    // The count never reads past the list given.
    CAImagerConfig::LoadResolutionList(list, 40, std::span<const int32_t>(resolutions, 2), 0);
    EXPECT_EQ(list.items.size(), 2u);
}

class ImagerSetups : public ::testing::Test {
protected:
    CAImagerConfig config{nullptr};

    void SetUp() override
    {
        config.Config().defaultXResolution = 2400;
        config.Config().defaultYResolution = 1200;
        config.Config().defaultExposure = 55;
        config.Config().outputAttributes = 0x30;
        config.Capabilities().kindWord = 0x3440;
    }
};

TEST_F(ImagerSetups, TheDefaultSetupIsBuiltFromTheDevice)
{
    for (uint32_t supported : {0u, 1u}) {
        config.Capabilities().exposureSupported = supported;
        ASSERT_EQ(config.AddImagerSetup("", nullptr, 1), 1);
        const CAImagerSetup* setup = config.LookupSetup("", 0);
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(setup, config.CurrentSetup());
        EXPECT_EQ(setup->GetOwner(), &config);
        EXPECT_EQ(setup->page.GetXResolution(), 2400);
        EXPECT_EQ(setup->page.GetYResolution(), 1200);
        EXPECT_EQ(setup->page.GetOutputAttributes(), 0x30);
        EXPECT_EQ(setup->page.GetExposure(), supported ? 55 : 0);
    }
}

TEST_F(ImagerSetups, NamedSetupsCopyTheDefaultOne)
{
    // Without a default setup a named one is built from the device.
    ASSERT_EQ(config.AddImagerSetup("PSet  1", nullptr, 0), 1);
    EXPECT_EQ(config.LookupSetup("PSet  1", 0)->page.GetXResolution(), 2400);

    ASSERT_EQ(config.AddImagerSetup("", nullptr, 0), 1);
    config.LookupSetup("", 0)->page.SetXResolution(1000);
    config.LookupSetup("", 0)->cassette = "Cassette  2";
    ASSERT_EQ(config.AddImagerSetup("PSet  2", nullptr, 0), 1);
    const CAImagerSetup* copy = config.LookupSetup("PSet  2", 0);
    EXPECT_EQ(copy->page.GetXResolution(), 1000);
    EXPECT_EQ(copy->cassette, "Cassette  2");
    EXPECT_EQ(copy->GetOwner(), &config);
    EXPECT_EQ(config.CurrentSetup(), copy);

    // An existing name needs replace; a given setup is taken over.
    auto given = std::make_unique<CAImagerSetup>();
    given->cassette = "given";
    EXPECT_EQ(config.AddImagerSetup("PSet  2", std::make_unique<CAImagerSetup>(), 0), 0);
    EXPECT_EQ(config.LookupSetup("PSet  2", 0), copy);
    EXPECT_EQ(config.AddImagerSetup("PSet  2", std::move(given), 1), 1);
    EXPECT_EQ(config.LookupSetup("PSet  2", 0)->cassette, "given");
    EXPECT_EQ(config.LookupSetup("PSet  2", 0)->GetOwner(), &config);
    EXPECT_EQ(setup_names(config), (std::vector<std::string>{"", "PSet  1", "PSet  2"}));
}

TEST_F(ImagerSetups, LookupRenameRemoveAndTheCurrentSetup)
{
    config.AddImagerSetup("", nullptr, 0);
    config.AddImagerSetup("A", nullptr, 0);
    config.AddImagerSetup("B", nullptr, 0);
    CAImagerSetup* defaultSetup = config.LookupSetup("", 0);

    EXPECT_EQ(config.LookupSetup("Z", 1), defaultSetup);
    EXPECT_EQ(config.LookupSetup(nullptr, 1), defaultSetup);
    EXPECT_EQ(config.LookupSetup("Z", 0), nullptr);

    EXPECT_EQ(config.RenameImagerSetup("", "Default"), 0);
    EXPECT_EQ(config.RenameImagerSetup("A", "B"), 0);
    EXPECT_EQ(config.RenameImagerSetup("A", ""), 0);
    EXPECT_EQ(config.RenameImagerSetup("Z", "Y"), 0);
    CAImagerSetup* a = config.LookupSetup("A", 0);
    EXPECT_EQ(config.RenameImagerSetup("A", "C"), 1);
    EXPECT_EQ(config.LookupSetup("C", 0), a);
    EXPECT_EQ(config.LookupSetup("A", 0), nullptr);

    EXPECT_EQ(config.SelectSetup("C"), a);
    EXPECT_EQ(config.CurrentSetup(), a);
    // Removing the current setup leaves none current, not a dangling one.
    EXPECT_EQ(config.RemoveImagerSetup("C"), 1);
    EXPECT_EQ(config.CurrentSetup(), nullptr);
    EXPECT_EQ(config.RemoveImagerSetup("C"), 0);
    EXPECT_EQ(config.SelectSetup("missing"), nullptr);
    EXPECT_EQ(config.CurrentSetup(), nullptr);
}

TEST(ImagerCassettes, AnUnlimitedDeviceGetsThePaperTable)
{
    CAImagerConfig config(nullptr);
    config.Capabilities().kindWord = 0x4220;
    config.AddImagerSetup("", nullptr, 0);
    config.AddCassettes();
    ASSERT_EQ(config.GetCassetteCount(), 16u);
    struct Paper {
        const char* name;
        float width;
        float height;
    };
    const Paper papers[] = {
        {"Letter", 8.5f, 11},  {"Letter.Transverse", 11, 8.5f}, {"Legal", 8.5f, 14}, {"Statement", 5.5f, 8.5f},
        {"Tabloid", 11, 17},   {"Ledger", 17, 11},              {"Broadsheet", 18, 24}, {"Custom", 0, 0},
        {"7x9", 7, 9},         {"9x12", 9, 12},                 {"10x13", 10, 13},  {"10x14", 10, 14},
        {"A3", 11.69f, 16.54f}, {"A4", 8.27f, 11.69f},          {"A5", 5.83f, 8.27f}, {"B5", 7.17f, 10.12f},
    };
    for (const Paper& paper : papers) {
        const CACassette* cassette = config.LookupCassette(paper.name);
        ASSERT_NE(cassette, nullptr) << paper.name;
        EXPECT_EQ(cassette->width, paper.width) << paper.name;
        EXPECT_EQ(cassette->height, paper.height) << paper.name;
        EXPECT_EQ(cassette->length, 0.0f);
        EXPECT_EQ(cassette->thickness, 0.0f);
    }
    EXPECT_EQ(config.CurrentSetup()->cassette, "Letter");
    EXPECT_EQ(config.SupplyStation().GetSize(), 1);
    EXPECT_EQ(config.SupplyStation().GetSlotName(0), "Slot A");
}

TEST(ImagerCassettes, OtherDevicesGetNumberedCassettesOfTheirSize)
{
    struct Case {
        uint32_t kind;
        float width;
        float height;
    };
    // Setter width 20.7, length 30.2.
    const Case cases[] = {
        {0x4440, 20, 30.2f},  // sheet-fed
        {0x5440, 30, 20.7f},  // sheet-fed cross-feed
        {0x3440, 30, 0},      // roll-fed cross-feed
        {0x8220, 20, 0},      // roll-fed
    };
    for (const Case& c : cases) {
        CAImagerConfig config(nullptr);
        config.Capabilities().kindWord = c.kind;
        config.Capabilities().maxWidth = 20.7f;
        config.Capabilities().maxLength = 30.2f;
        config.AddCassettes();
        std::vector<std::string> expected;
        for (int i = 1; i <= 16; ++i)
            expected.push_back((i < 10 ? "Cassette  " : "Cassette ") + std::to_string(i));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(cassette_names(config), expected);
        const CACassette* first = config.LookupCassette("Cassette  1");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, c.width) << std::hex << c.kind;
        EXPECT_EQ(first->height, c.height) << std::hex << c.kind;
        EXPECT_EQ(first->mediaType, "No Media");
    }
}

TEST(ImagerCassettes, SupplySlotsFollowTheCassetteCount)
{
    struct Case {
        uint8_t count;
        std::vector<std::string> slots;
    };
    const Case cases[] = {
        {0, {"Slot A"}},
        {3, {"Slot A", "Slot B", "Slot C"}},
        {4, {"Slot A", "Slot B", "Slot C", "Slot D"}},
        {5, {"Slot A"}},
    };
    for (const Case& c : cases) {
        CAImagerConfig config(nullptr);
        config.Capabilities().deviceFlags[1] = uint32_t{c.count} << 24;
        config.AddCassettes();
        config.AddCassettes();  // slots already there are not added again
        std::vector<std::string> slots;
        for (int i = 0; i < config.SupplyStation().GetSize(); ++i)
            slots.push_back(config.SupplyStation().GetSlotName(i));
        EXPECT_EQ(slots, c.slots) << int(c.count);
    }
}

TEST(ImagerCassettes, UpdateCassetteSetsTheMediaSizeOfItsSetups)
{
    CAImagerConfig config(nullptr);
    config.Capabilities().kindWord = 0x4220;
    config.AddCassettes();
    config.AddImagerSetup("uses A4", std::make_unique<CAImagerSetup>(), 0);
    config.AddImagerSetup("uses Custom", std::make_unique<CAImagerSetup>(), 0);
    config.AddImagerSetup("uses Letter", std::make_unique<CAImagerSetup>(), 0);
    for (auto* name : {"uses A4", "uses Custom", "uses Letter"}) {
        CAImagerSetup* setup = config.LookupSetup(name, 0);
        setup->page.SetXResolution(1200.5f);
        setup->page.SetYResolution(600);
        setup->page.SetMediaWidth(-1);
        setup->page.SetMediaHeight(-1);
        setup->cassette = std::string(name).substr(5);
    }
    config.UpdateCassette("A4");
    config.UpdateCassette("Custom");
    config.UpdateCassette("missing");
    const CAImagerSetup* a4 = config.LookupSetup("uses A4", 0);
    EXPECT_EQ(a4->page.GetMediaWidth(), static_cast<int>(1200.5f * 8.27f + 0.5f));
    EXPECT_EQ(a4->page.GetMediaHeight(), static_cast<int>(600 * 11.69f + 0.5f));
    EXPECT_EQ(config.LookupSetup("uses Custom", 0)->page.GetMediaWidth(), -1);
    EXPECT_EQ(config.LookupSetup("uses Letter", 0)->page.GetMediaWidth(), -1);

    // The supply index follows the slot that holds the cassette.
    EXPECT_EQ(config.SupplyIndex("A4"), 0);
    config.SupplyStation().LoadSlot("Slot A", "A4");
    EXPECT_EQ(config.SupplyIndex("A4"), 1);

    ComboList list;
    config.LoadCassetteList(list, "Letter");
    EXPECT_EQ(list.items.size(), 16u);
    EXPECT_EQ(list.items[static_cast<size_t>(list.selected)], "Letter");
    config.LoadCassetteList(list, nullptr);
    EXPECT_EQ(list.selected, 0);
}

TEST(ImagerConfig, ACopyIntoAnotherDatabaseIsDeep)
{
    CAPluginConfigDB first(nullptr);
    CAPluginConfigDB second(nullptr);
    CAImagerConfig config(&first, "imgr", "Drum", "bd", "Film", 12);
    config.Capabilities().kindWord = 0x4220;
    config.Config().defaultXResolution = 1800;
    config.feedWait = 7;
    config.minimumCutLength = 2.5f;
    config.AddImagerSetup("", nullptr, 0);
    config.AddImagerSetup("PSet  1", nullptr, 0);
    config.AddImagerSetup("Another", nullptr, 0);
    config.AddCassettes();
    config.SupplyStation().LoadSlot("Slot A", "A4");
    const uint8_t settings[] = {1, 2, 3};
    CAPluginParams params;
    params.Create(settings, sizeof settings);
    config.SetParams(params);
    config.SetValidConfig(1);

    const CAImagerConfig copy(&second, config);
    EXPECT_EQ(copy.GetOwner(), &second);
    EXPECT_EQ(copy.GetDeviceAddress(), "bd");
    EXPECT_EQ(copy.bufferSize, 12u);
    EXPECT_EQ(copy.feedWait, 7u);
    EXPECT_EQ(copy.minimumCutLength, 2.5f);
    EXPECT_EQ(copy.HasValidConfig(), 1);
    EXPECT_EQ(copy.Capabilities().kindWord, 0x4220u);
    EXPECT_EQ(copy.GetParams().GetSize(), 3u);
    EXPECT_EQ(copy.SupplyIndex("A4"), 1);
    EXPECT_EQ(setup_names(copy), setup_names(config));
    EXPECT_EQ(cassette_names(copy), cassette_names(config));
    EXPECT_NE(copy.LookupSetup("PSet  1", 0), config.LookupSetup("PSet  1", 0));
    EXPECT_NE(copy.LookupCassette("A4"), config.LookupCassette("A4"));
    EXPECT_EQ(copy.LookupSetup("PSet  1", 0)->GetOwner(), &copy);
    // The setups are added in map order, so the last of them is current.
    EXPECT_EQ(copy.CurrentSetup(), copy.LookupSetup("PSet  1", 0));
}

}  // namespace
}  // namespace vq::harness
