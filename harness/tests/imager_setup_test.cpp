#include "harness/imager_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/imager_config.h"
#include "harness/media_cassette.h"
#include "harness/plugin_archive.h"
#include "harness/supply_station.h"
#include "harness/unit_table.h"
#include "registry_fixture.h"

namespace vq::harness {
namespace {

namespace pf = vq::platform;
using namespace std::string_literals;

constexpr const char* kRoot = "SOFTWARE\\Veltrane Quenbry\\Shell";
constexpr const char* kGroup = "SOFTWARE\\Veltrane Quenbry\\Shell\\S";

// A configuration without a database whose records a plug-in would have filled.
void fill_device(CAImagerConfig& config, uint32_t kind, bool psets)
{
    config.Config().defaultXResolution = 1800;
    config.Config().defaultYResolution = 1800;
    config.Config().defaultExposure = 33;
    config.Capabilities().kindWord = kind;
    if (psets) {
        config.Capabilities().deviceFlags[1] = 2;  // record kind 2
        config.Capabilities().flagWordB = 1u << 12;
    }
}

TEST(ImagerSetup, NewSetupsTakeTheDevicesDefaults)
{
    CAImagerConfig unlimited(nullptr);
    fill_device(unlimited, 0x4220, true);
    const CAImagerSetup setup(&unlimited);
    EXPECT_EQ(setup.GetOwner(), &unlimited);
    EXPECT_EQ(setup.page.GetXResolution(), 1800);
    EXPECT_EQ(setup.page.GetYResolution(), 1800);
    EXPECT_EQ(setup.page.GetXResFrac(), 0.0f);
    EXPECT_EQ(setup.page.GetYResFrac(), 0.0f);
    EXPECT_EQ(setup.page.GetExposure(), 33);
    EXPECT_EQ(setup.page.GetNoCopies(), 1);
    EXPECT_EQ(setup.psetNumber, 0xFFFFFFFFu);
    EXPECT_EQ(setup.punchStn1, "off");
    EXPECT_EQ(setup.punchStn2, "off");
    EXPECT_EQ(setup.punchStn3, "off");
    EXPECT_EQ(setup.punchUnits, "Inches");
    EXPECT_EQ(setup.overrideJob, 0);
    EXPECT_EQ(setup.psetPassThru, 1);

    CAImagerConfig drum(nullptr);
    fill_device(drum, 0x3440, false);
    const CAImagerSetup drumSetup(&drum);
    EXPECT_EQ(drumSetup.overrideJob, 1);
    EXPECT_EQ(drumSetup.psetPassThru, 0);

    const CAImagerSetup bare;
    EXPECT_EQ(bare.GetOwner(), nullptr);
    EXPECT_EQ(bare.page.GetXResolution(), 0);
    EXPECT_EQ(bare.page.GetNoCopies(), 1);
    EXPECT_EQ(bare.overrideJob, 1);
}

TEST(ImagerSetup, CopiesTakeEverythingButTheOwner)
{
    CAImagerConfig device(nullptr);
    fill_device(device, 0x3440, false);
    CAImagerSetup setup(&device);
    setup.cassette = "A4";
    setup.punchDst2 = 2.5f;
    setup.punchStn3 = "on";
    setup.leftMargin = 0.25f;
    setup.page.SetMediaWidth(9000);

    const CAImagerSetup copy(setup);
    EXPECT_EQ(copy.GetOwner(), nullptr);
    EXPECT_EQ(copy.cassette, "A4");
    EXPECT_EQ(copy.punchDst2, 2.5f);
    EXPECT_EQ(copy.punchStn3, "on");
    EXPECT_EQ(copy.leftMargin, 0.25f);
    EXPECT_EQ(copy.page.GetMediaWidth(), 9000);
    EXPECT_EQ(copy.page.GetXResolution(), 1800);

    CAImagerSetup assigned(&device);
    assigned = setup;
    EXPECT_EQ(assigned.GetOwner(), nullptr);
    EXPECT_EQ(assigned.cassette, "A4");
}

TEST(UnitTable, FactorsAndTexts)
{
    EXPECT_EQ(FormatInUnits(12, "Feet"), "1.00");
    EXPECT_EQ(FormatInUnits(1, "millimeters"), "25.40");
    EXPECT_EQ(FormatInUnits(3.5f, "Furlongs"), "3.50");
    EXPECT_EQ(FormatInUnits(2, "POINTS"), "144.00");

    struct Case {
        const char* unit;
        float perInch;
        float display;
    };
    const Case cases[] = {
        {"Feet", 1.0f / 12.0f, 1}, {"inches", 1, 1},   {"Meters", 0.0254f, 1},  {"mIlLiMeTeRs", 25.4f, 25.4f},
        {"Centimeters", 2.54f, 2.54f}, {"Picas", 6, 6}, {"points", 72, 72},      {"Cubits", 1, 1},
        {"", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnitsPerInch(c.unit), c.perInch) << c.unit;
        EXPECT_EQ(UnitsMultiplier(c.unit), c.display) << c.unit;
    }
    EXPECT_EQ(UnitsPerInch(nullptr), 1.0f);
    EXPECT_EQ(UnitName(UNIT_CENTIMETERS), "Centimeters");
    EXPECT_EQ(UnitName(UNIT_COUNT), "");
}

TEST(SupplyStation, SlotsAndTheirCassettes)
{
    CASupplyStation station;
    EXPECT_EQ(station.AddSlot("Slot A", ""), 1);
    EXPECT_EQ(station.AddSlot("Slot B", "Cassette  2"), 1);
    EXPECT_EQ(station.AddSlot("Slot A", "Other"), 0);
    EXPECT_EQ(station.GetSize(), 2);
    EXPECT_EQ(station.GetSlotCassette(0), "");

    EXPECT_EQ(station.GetSlotName(-1), "");
    EXPECT_EQ(station.GetSlotName(station.GetSize()), "");
    EXPECT_EQ(station.GetSlotCassette(2), "");
    EXPECT_EQ(station.FindSlot("Slot B"), 1);
    EXPECT_EQ(station.FindSlot("Slot C"), -1);
    EXPECT_EQ(station.FindCassette("Cassette  2"), 2);
    EXPECT_EQ(station.FindCassette("Cassette  3"), 0);
    EXPECT_EQ(station.FindCassette(""), 0);  // slot A is empty: it holds no cassette

    station.LoadSlot("Slot A", "Cassette  2");
    station.LoadSlot("Slot Z", "Cassette  9");
    station.SetSlotCassette(7, "Cassette  9");
    EXPECT_EQ(station.FindCassette("Cassette  2"), 1);
    EXPECT_FALSE(station.IsLoaded("Cassette  9"));
    station.ClearSlot("Slot A");
    station.ClearSlotAt(1);
    EXPECT_TRUE(station.IsSlotEmpty(0));
    EXPECT_TRUE(station.IsSlotEmpty(1));
    EXPECT_FALSE(station.IsLoaded("Cassette  2"));

    CASupplyStation copy;
    copy = station;
    EXPECT_EQ(copy.GetSize(), 2);
    station.RemoveAll();
    EXPECT_EQ(station.GetSize(), 0);
    EXPECT_EQ(copy.GetSlotName(1), "Slot B");
}

class SetupArchiveTest : public test::RegistryTest {
protected:
    void store(CAImagerSetup& setup)
    {
        CAPluginArchive ar;
        ASSERT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kRoot, 1, 1), 1);
        ASSERT_EQ(ar.SubGroup("S"), 1);
        setup.Archive(ar);
    }
    template <typename T>
    void load(T& object)
    {
        CAPluginArchive ar;
        ASSERT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kRoot, 0, 1), 1);
        ASSERT_EQ(ar.SubGroup("S"), 1);
        object.Archive(ar);
    }
};

TEST_F(SetupArchiveTest, ASetupComesBackFromTheRegistry)
{
    CAImagerConfig device(nullptr);
    fill_device(device, 0x3440, false);
    CAImagerSetup setup(&device);
    setup.imageEffects = 5;
    setup.overrideJob = 0;
    setup.psetPassThru = 1;
    setup.cassette = "Cassette  3";
    setup.psetOverride = 1;
    setup.psetNumber = 12;
    setup.scaleEnable = 1;
    setup.xscaleFactor = 1001;
    setup.yscaleFactor = 999;
    setup.punchEnable = 1;
    setup.punchUnits = "Millimeters";
    setup.punchDefault = 1;
    setup.punchNum = 3;
    setup.punchDst1 = 1.25f;
    setup.punchDst2 = 2.5f;
    setup.punchDst3 = 0.125f;
    setup.punchStn1 = "on";
    setup.punchStn3 = "both";
    setup.topMargin = 0.5f;
    setup.bottomMargin = 0.75f;
    setup.leftMargin = 1.5f;
    setup.rightMargin = 2.5f;
    setup.page.SetTopMargin(36);
    setup.page.SetBottomMargin(54);
    setup.page.SetLeftMargin(108);
    setup.page.SetRightMargin(180);
    setup.page.SetXResolution(2540.5f);
    setup.page.SetImageNegate(1);
    setup.page.SetNoCopies(3);
    setup.page.SetColorBits(8, 0, 0, 0);
    setup.page.SetMediaHeight(4000);
    setup.page.SetPageNumber(17);  // not a stored key
    store(setup);

    // The float margins and the page's margins are the same registry values.
    uint32_t type = 0;
    EXPECT_EQ(get(kGroup, "TOPMARGIN", &type), "\x24\0\0\0"s);
    EXPECT_EQ(type, pf::REG_DWORD);

    CAImagerConfig other(nullptr);
    fill_device(other, 0x3440, false);
    CAImagerSetup loaded(&other);
    load(loaded);
    EXPECT_EQ(loaded.imageEffects, 5u);
    EXPECT_EQ(loaded.overrideJob, 0);
    EXPECT_EQ(loaded.psetPassThru, 1);
    EXPECT_EQ(loaded.cassette, "Cassette  3");
    EXPECT_EQ(loaded.psetOverride, 1);
    EXPECT_EQ(loaded.psetNumber, 12u);
    EXPECT_EQ(loaded.scaleEnable, 1);
    EXPECT_EQ(loaded.xscaleFactor, 1001u);
    EXPECT_EQ(loaded.yscaleFactor, 999u);
    EXPECT_EQ(loaded.punchEnable, 1);
    EXPECT_EQ(loaded.punchUnits, "Millimeters");
    EXPECT_EQ(loaded.punchDefault, 1);
    EXPECT_EQ(loaded.punchNum, 3u);
    EXPECT_EQ(loaded.punchDst1, 1.25f);
    EXPECT_EQ(loaded.punchDst2, 2.5f);
    EXPECT_EQ(loaded.punchDst3, 0.125f);
    EXPECT_EQ(loaded.punchStn1, "on");
    EXPECT_EQ(loaded.punchStn2, "off");
    EXPECT_EQ(loaded.punchStn3, "both");
    // The inches the setup dialogs show are the page's margins at its resolution.
    EXPECT_FLOAT_EQ(loaded.topMargin, 36.0f / 1800.0f);
    EXPECT_FLOAT_EQ(loaded.bottomMargin, 54.0f / 1800.0f);
    EXPECT_FLOAT_EQ(loaded.leftMargin, 108.0f / 2540.0f);
    EXPECT_FLOAT_EQ(loaded.rightMargin, 180.0f / 2540.0f);
    EXPECT_EQ(loaded.page.GetTopMargin(), 36);
    EXPECT_EQ(loaded.page.GetBottomMargin(), 54);
    EXPECT_EQ(loaded.page.GetLeftMargin(), 108);
    EXPECT_EQ(loaded.page.GetRightMargin(), 180);
    EXPECT_EQ(loaded.page.GetXResolution(), 2540);
    EXPECT_EQ(loaded.page.GetXResFrac(), 0.5f);
    EXPECT_EQ(loaded.page.GetImageNegate(), 1);
    EXPECT_EQ(loaded.page.GetNoCopies(), 3);
    EXPECT_EQ(loaded.page.GetColorBits()[0], 8);
    EXPECT_EQ(loaded.page.GetMediaHeight(), 4000);
    EXPECT_EQ(loaded.page.GetPageNumber(), 0);
}

TEST_F(SetupArchiveTest, AGroupWithoutPageKeysKeepsTheDevicesPage)
{
    set(kGroup, "cassette", pf::REG_SZ, "A4\0"s);
    set(kGroup, "psetNumber", pf::REG_SZ, "12\0"s);  // of another kind: skipped
    CAImagerConfig device(nullptr);
    fill_device(device, 0x3440, false);
    device.Config().defaultXResolution = 2400;
    CAImagerSetup loaded(&device);
    load(loaded);
    EXPECT_EQ(loaded.cassette, "A4");
    EXPECT_EQ(loaded.psetNumber, 0xFFFFFFFFu);
    EXPECT_EQ(loaded.page.GetXResolution(), 2400);
    EXPECT_EQ(loaded.page.GetYResolution(), 1800);
    EXPECT_EQ(loaded.page.GetExposure(), 33);
    EXPECT_EQ(loaded.page.GetNoCopies(), 1);
}

TEST_F(SetupArchiveTest, CassettesStoreTheirSevenValues)
{
    CACassette cassette(20.5f, 30.25f, 1200, 0.007f);
    cassette.mediaType = "Film";
    cassette.warnLength = 50;
    cassette.warning = 1;
    {
        CAPluginArchive ar;
        ASSERT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kRoot, 1, 1), 1);
        ASSERT_EQ(ar.SubGroup("S"), 1);
        EXPECT_EQ(cassette.Archive(ar), 1);
    }
    EXPECT_EQ(get(kGroup, "mediaWidth"), "20.500000\0"s);
    EXPECT_EQ(get(kGroup, "mediaThickness"), "0.007000\0"s);

    CACassette loaded(CACassette::LOAD_WIDTH, 0, 0, 0);
    EXPECT_EQ(loaded.mediaType, "No Media");
    load(loaded);
    EXPECT_EQ(loaded.mediaType, "Film");
    EXPECT_EQ(loaded.width, 20.5f);
    EXPECT_EQ(loaded.height, 30.25f);
    EXPECT_EQ(loaded.length, 1200.0f);
    EXPECT_EQ(loaded.thickness, 0.007f);
    EXPECT_EQ(loaded.warnLength, 50.0f);
    EXPECT_EQ(loaded.warning, 1);
}

TEST_F(SetupArchiveTest, APartialCassetteGroupKeepsTheLoadingDefaults)
{
    set(kGroup, "mediaLength", pf::REG_SZ, "75.500000\0"s);
    CACassette loaded(CACassette::LOAD_WIDTH, 0, 0, 0);
    load(loaded);
    EXPECT_EQ(loaded.width, 12.0f);
    EXPECT_EQ(loaded.height, 0.0f);
    EXPECT_EQ(loaded.length, 75.5f);
    EXPECT_EQ(loaded.mediaType, "No Media");
}

TEST_F(SetupArchiveTest, TheSupplyStationKeepsBothListsAsStored)
{
    CASupplyStation station;
    station.AddSlot("Slot A", "Cassette  1");
    station.AddSlot("Slot B", "");
    {
        CAPluginArchive ar;
        ASSERT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kRoot, 1, 1), 1);
        ASSERT_EQ(ar.SubGroup("S"), 1);
        station.Archive(ar);
    }
    EXPECT_EQ(get(kGroup, "Load"), "Cassette  1\0 \0\0"s);
    CASupplyStation loaded;
    loaded.AddSlot("Old", "");
    load(loaded);
    EXPECT_EQ(loaded.GetSize(), 2);
    EXPECT_EQ(loaded.GetSlotName(1), "Slot B");
    EXPECT_EQ(loaded.FindCassette("Cassette  1"), 1);
    EXPECT_TRUE(loaded.IsSlotEmpty(1));

    // Lists of different lengths, as a hand-edited tree may hold: a cassette without
    // a slot is never reported, and a slot without an entry reads empty.
    set(kGroup, "Name", pf::REG_MULTI_SZ, "Slot A\0\0"s);
    set(kGroup, "Load", pf::REG_MULTI_SZ, "X\0Y\0\0"s);
    load(loaded);
    EXPECT_EQ(loaded.GetSize(), 1);
    EXPECT_EQ(loaded.FindCassette("Y"), 0);
    set(kGroup, "Name", pf::REG_MULTI_SZ, "Slot A\0Slot B\0Slot C\0\0"s);
    load(loaded);
    EXPECT_TRUE(loaded.IsSlotEmpty(2));
    loaded.SetSlotCassette(2, "Z");
    EXPECT_EQ(loaded.FindCassette("Z"), 3);
}

}  // namespace
}  // namespace vq::harness
