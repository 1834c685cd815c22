/*
 * Exercises an in-memory database of image devices, with their setups, cassettes, supply slots and
 * plug-in settings, and its storage in the registry. The fixture sets up a plug-in folder and a
 * harness over it; a database built on that harness can ask the plug-ins for a device's records,
 * while one built on null can't. The storage tests send a database through commit into the
 * registry tree and read it back through load into another database. Some write raw registry
 * values first, so that loading is checked apart from storing. Devices belong to the database that
 * holds them, and the tests work on them through plain pointers.
 */
#include "harness/plugin_config_db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness/plugin.h"
#include "harness/plugin_archive.h"
#include "harness/plugin_harness.h"
#include "plugin_config_db_fixture.h"

namespace vq::harness {
namespace {

namespace fs = std::filesystem;
namespace pf = vq::platform;
using namespace std::string_literals;

// Full path of the group that commit writes and load reads, for the helpers that work on raw keys
// (dump, set, key).
constexpr const char* kConfig = "SOFTWARE\\Veltrane Quenbry\\Shell\\Plugin\\Config";
constexpr const char* kDevices = "SOFTWARE\\Veltrane Quenbry\\Shell\\Plugin\\Config\\Devices";

// A product-line plug-in (its file name makes it one), single-device.
constexpr const char* kProductScript = R"(device Platesetter kind=0xC440 cfgx=2540 cfgy=2540
)";

// Gives the four bytes of the value in the machine's own order, as a string that can be compared
// with raw registry data or stored as REG_DWORD. On a little-endian machine dword(99) is 63 00 00
// 00 in hex; the zero bytes count, so the string's size is 4 whatever the value.
std::string dword(uint32_t value)
{
    std::string data(4, '\0');
    std::memcpy(data.data(), &value, 4);
    return data;
}

using test::device_names;

// Each test gets a new harness with the scripted product plug-in beside the "imgr" plug-in. commit
// and load are the two halves of a round trip: the first writes a database below "Plugin", the
// second opens the same place and hands it to the database's Archive.
class ConfigDBTest : public test::ConfigDBFixture {
protected:
    // A fixture member, so it outlives the databases, which are locals of the test bodies and keep
    // a pointer to it.
    CAPluginHarness harness;

    void SetUp() override
    {
        ConfigDBFixture::SetUp();
        // The plug-in has to be in the folder before Create is given that folder;
        // ProductLineStyles later asks the harness for it.
        test::add_scripted_plugin(plugins, "krtdev_plate.so", kProductScript);
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // "imgr" without checking for it again.
        ASSERT_NE(harness.GetPlugin("imgr"), nullptr);
    }

    // Stores the database as the shell commits it, below "Plugin".
    void commit(CAPluginConfigDB& db, pf::RegTransaction* transaction = nullptr, int recursing = 1)
    {
        // With recursing 0 just the units are written, without the devices. With a transaction the
        // tree stays hidden from load until the transaction commits; with null it can be read back
        // at once.
        store_in_registry(db, "Plugin", transaction, recursing);
    }
    // Returns what Archive returns: 1 for a full load, 0 when the "Devices" group is absent. The
    // extra value -1 means that the groups above it could not be entered, so a tree that isn't
    // there can't pass for one without devices.
    int load(CAPluginConfigDB& db)
    {
        CAPluginArchive ar;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so don't
        // compile in a function that returns int.
        EXPECT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kBase, 0, 1), 1);
        // The order matters: each call steps down from the group the archive stands in, so
        // "Config" is looked for inside "Plugin".
        if (!ar.SubGroup("Plugin") || !ar.SubGroup("Config"))
            return -1;
        return db.Archive(ar);
    }
};

// The default constructor leaves the database without a harness, so even the installed "imgr" is
// not found through it.
TEST_F(ConfigDBTest, ANewDatabase)
{
    CAPluginConfigDB db;
    EXPECT_TRUE(db.IsEmpty());
    EXPECT_EQ(db.GetUnitsString(), "Inches");
    EXPECT_EQ(db.GetMediaWidthUnits(), "Inches");
    EXPECT_EQ(db.GetMediaLengthUnits(), "Feet");
    EXPECT_EQ(db.ForcesNumericSetups(), 1);
    EXPECT_EQ(db.IsNumeric(), 1);
    EXPECT_EQ(db.GetHarness(), nullptr);
    EXPECT_EQ(db.FindDriver("imgr"), nullptr);
    // Starts away from zero, so the check below proves that MaxBufferSize writes the band size
    // even for an empty database.
    uint32_t band = 99;
    EXPECT_EQ(db.MaxBufferSize(&band), 0u);
    EXPECT_EQ(band, 0u);
}

// The multiplier is the number of units in an inch for the small units, such as 25.4 millimeters
// or 6 picas. Feet and Meters give 1 and count as not metric, and so does a name the database
// doesn't know. Case is ignored.
TEST_F(ConfigDBTest, DisplayUnits)
{
    struct Case {
        const char* units;
        float multiplier;
        int metric;
    };
    const Case cases[] = {
        {"Feet", 1, 0},          {"Meters", 1, 0},        {"Inches", 1, 0}, {"MILLIMETERS", 25.4f, 1},
        {"millimeters", 25.4f, 1}, {"Centimeters", 2.54f, 1}, {"Picas", 6, 0}, {"Points", 72, 0},
        {"Leagues", 1, 0},
    };
    CAPluginConfigDB db(&harness);
    // One database serves all cases, so "Leagues" after "Points" also shows that an unknown name
    // gives 1 and doesn't keep the 72 of the unit before it.
    for (const Case& c : cases) {
        db.SetUnitsString(c.units);
        // An exact comparison works because the table holds floats: 25.4f is compared with a float
        // result, not with the double 25.4.
        EXPECT_EQ(db.GetUnitsMultiplier(), c.multiplier) << c.units;
        EXPECT_EQ(db.IsMetric(), c.metric) << c.units;
    }
}

// The arguments are the device's name, plug-in, device type, address and category. The database
// takes the capabilities, page defaults, cassettes, supply slots and settings from the plug-in, so
// the expected numbers below are those of the "imgr" plug-in's three device types.
TEST_F(ConfigDBTest, AddImageDeviceAsksThePlugInForTheDeviceType)
{
    CAPluginConfigDB db(&harness);
    CAImagerConfig* drum = db.AddImageDevice("Imager", "imgr", "Drum", "bd:s1", "Film");
    ASSERT_NE(drum, nullptr);
    // The returned pointer is the database's own device, not a copy, so changes made through it
    // change the database.
    EXPECT_EQ(db.FindDevice("Imager"), drum);
    EXPECT_EQ(drum->HasValidConfig(), 1);
    EXPECT_STREQ(drum->Capabilities().typeName, "Drum");
    EXPECT_EQ(drum->Capabilities().kindWord, 0x3440u);
    EXPECT_EQ(drum->Config().defaultXResolution, 2400);
    EXPECT_EQ(drum->GetDeviceAddress(), "bd:s1");
    EXPECT_EQ(drum->GetCategory(), "Film");
    EXPECT_EQ(drum->bufferSize, 16u);

    // The default setup, current, from the device, with the first cassette.
    const CAImagerSetup* setup = drum->LookupSetup("", 0);
    // The empty name stands for the default setup, which the registry holds under the key
    // "<default>".
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(drum->CurrentSetup(), setup);
    EXPECT_EQ(setup->page.GetXResolution(), 2400);
    EXPECT_EQ(setup->page.GetExposure(), 40);
    EXPECT_EQ(setup->page.GetOutputAttributes(), 6);
    EXPECT_EQ(setup->cassette, "Cassette  1");
    // A cross-feed roll device: the setter length is the media width.
    ASSERT_NE(drum->LookupCassette("Cassette 16"), nullptr);
    EXPECT_EQ(drum->LookupCassette("Cassette 16")->width, 40.0f);
    EXPECT_EQ(drum->SupplyStation().GetSize(), 1);

    // The plug-in's default settings.
    ASSERT_EQ(drum->GetParams().GetSize(), 28u);
    int32_t first = 0;
    // Copied out instead of cast, as the block is plain bytes. This first word is the setting
    // "/Count", whose default is 7.
    std::memcpy(&first, drum->GetParams().GetData(), 4);
    EXPECT_EQ(first, 7);

    // The plug-in's name is matched without regard to case: "IMGR" finds "imgr".
    CAImagerConfig* sheet = db.AddImageDevice("Sheets", "IMGR", "Sheet", "ad", "Paper");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->bufferSize, 12u);  // 8 MB, one step up for the large-buffer flag
    EXPECT_EQ(sheet->SupplyStation().GetSize(), 2);
    EXPECT_EQ(sheet->LookupCassette("Cassette  1")->width, 20.0f);
    EXPECT_EQ(sheet->LookupCassette("Cassette  1")->height, 30.0f);

    CAImagerConfig* roll = db.AddImageDevice("Proofer", "imgr", "Roll", "", "");
    ASSERT_NE(roll, nullptr);
    EXPECT_NE(roll->LookupCassette("Tabloid"), nullptr);
    EXPECT_EQ(roll->CurrentSetup()->overrideJob, 0);

    // Refusals add nothing and change nothing.
    EXPECT_EQ(db.AddImageDevice("Imager", "imgr", "Sheet", "", ""), nullptr);
    EXPECT_EQ(db.FindDevice("Imager"), drum);
    EXPECT_EQ(drum->GetDeviceType(), "Drum");
    EXPECT_EQ(db.AddImageDevice("New", "imgr", "Nope", "", ""), nullptr);
    EXPECT_EQ(db.AddImageDevice("New", "absent", "Drum", "", ""), nullptr);
    EXPECT_EQ(db.FindDevice("New"), nullptr);
    CAPluginConfigDB bare(nullptr);
    EXPECT_EQ(bare.AddImageDevice("New", "imgr", "Drum", "", ""), nullptr);
    // The devices were added as Imager, Sheets, Proofer, but device_names lists them in name
    // order.
    EXPECT_EQ(device_names(db), (std::vector<std::string>{"Imager", "Proofer", "Sheets"}));
}

// The style methods work from the capability records at the time of the call, so the test rewrites
// the records of one device in place and asks again for each row. IsKRTDEV tells the two devices
// apart: the second gets the same records and still has no styles.
TEST_F(ConfigDBTest, ProductLineStyles)
{
    CAPluginConfigDB db(&harness);
    // The plug-in is asked for by its device's name, not by its file name, and the type can stay
    // empty because it has a single device.
    CAImagerConfig* plate = db.AddImageDevice("Plate", "Platesetter", "", "", "");
    ASSERT_NE(plate, nullptr);
    ASSERT_EQ(plate->IsKRTDEV(), 1);
    CAImagerConfig* other = db.AddImageDevice("Other", "imgr", "Drum", "", "");
    EXPECT_EQ(other->IsKRTDEV(), 0);

    // The first five fields are input for the records, the last four the expected answers.
    struct Case {
        uint32_t kind;
        uint8_t recordKind;
        uint8_t plateCode;
        uint32_t a;
        uint32_t b;
        int punch, plateStyle, psets, variable;
    };
    // The kind word decides what a flag means. Bit 2 of the first flag word gives plate style 1 on
    // 0xC440 with plate code 8, punch style 1 on 0x3440 and nothing on 0x4440.
    const Case cases[] = {
        {0xC440, 2, 0, 0, 1u << 4, 3, 0, 0, 0},
        {0xC440, 2, 0, 1u << 15 | 1u << 31, 1u << 9 | 1u << 12, 2, 1, 1, 1},
        {0xC440, 2, 0, 0, 1u << 10, 0, 2, 0, 0},
        {0xC440, 0, 8, 1u << 2, 0, 0, 1, 0, 0},
        {0x3440, 0, 0, 1u << 2, 0, 1, 0, 0, 0},
        {0x3440, 0, 0, 1u << 15, 1u << 12, 2, 0, 1, 1},
        {0x4440, 0, 0, 1u << 2, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto& caps = plate->Capabilities();
        caps.kindWord = c.kind;
        // The record kind sits in the low byte and the plate code in bits 16 to 23: kind 2 with
        // code 0 gives 0x00000002, kind 0 with code 8 gives 0x00080000.
        caps.deviceFlags[1] = uint32_t{c.recordKind} | uint32_t{c.plateCode} << 16;
        caps.flagWordA = c.a;
        caps.flagWordB = c.b;
        EXPECT_EQ(plate->PunchStyle(), c.punch) << std::hex << c.kind << " " << c.a << " " << c.b;
        EXPECT_EQ(plate->PlateStyle(), c.plateStyle) << std::hex << c.kind << " " << c.a << " " << c.b;
        EXPECT_EQ(plate->HasPSets(), c.psets) << std::hex << c.kind << " " << c.a << " " << c.b;
        EXPECT_EQ(plate->HasVariableResolution(), c.variable) << std::hex << c.kind << " " << c.a << " " << c.b;
        // Is6294 has to agree with the punch style: 1 for style 2, 0 for the styles 0, 1 and 3.
        EXPECT_EQ(plate->Is6294(), c.punch == 2);
        // The same records on a device of another plug-in ask no styles.
        other->Capabilities() = caps;
        EXPECT_EQ(other->PunchStyle(), 0);
        EXPECT_EQ(other->PlateStyle(), 0);
    }
}

TEST_F(ConfigDBTest, DevicesAreRenamedRemovedAndMeasured)
{
    CAPluginConfigDB db(&harness);
    CAImagerConfig* a = db.AddImageDevice("A", "imgr", "Drum", "", "");
    CAImagerConfig* b = db.AddImageDevice("B", "imgr", "Roll", "", "");
    a->bufferSize = 4;
    a->bandSize = 512;
    b->bufferSize = 16;
    b->bandSize = 256;
    uint32_t band = 0;
    // The two maxima are found separately and may come from different devices: the buffer from B,
    // the band from A. The buffer size is turned from MB into bytes, 16 << 20 = 16777216, while
    // the band size comes back unscaled as 512.
    EXPECT_EQ(db.MaxBufferSize(&band), uint64_t{16} << 20);
    EXPECT_EQ(band, 512u);
    EXPECT_EQ(db.MaxBufferSize(nullptr), uint64_t{16} << 20);

    // An empty or null new name and an unknown old name are refused, and the device stays under
    // its old name.
    EXPECT_EQ(db.RenameImageDevice("A", ""), 0);
    EXPECT_EQ(db.RenameImageDevice("A", nullptr), 0);
    EXPECT_EQ(db.RenameImageDevice("Z", "Y"), 0);
    EXPECT_EQ(db.FindDevice("A"), a);
    // Renaming keeps the same object, so a pointer taken before is still good under the new name.
    EXPECT_EQ(db.RenameImageDevice("A", "C"), 1);
    EXPECT_EQ(db.FindDevice("C"), a);
    EXPECT_EQ(db.FindDevice("A"), nullptr);
    EXPECT_EQ(db.RenameImageDevice("C", "B"), 1);  // replaces the device there
    // From here the test reads through a alone, since b pointed at the device that gave way.
    EXPECT_EQ(db.FindDevice("B"), a);
    EXPECT_EQ(db.GetCount(), 1u);
    EXPECT_EQ(db.RemoveImageDevice("B"), 1);
    EXPECT_EQ(db.RemoveImageDevice("B"), 0);
    EXPECT_TRUE(db.IsEmpty());
}

// These calls name the device by a string, and the database passes the work on to it. The result
// is 0 when the device, setup or cassette isn't there.
TEST_F(ConfigDBTest, SetupsAndMediaThroughTheDatabase)
{
    CAPluginConfigDB db(&harness);
    CAImagerConfig* device = db.AddImageDevice("Imager", "imgr", "Sheet", "", "");
    EXPECT_EQ(db.AddImagerSetup("Imager", "PSet  1", nullptr, 0), 1);
    // With 0 as the last argument, a setup name already in use is refused.
    EXPECT_EQ(db.AddImagerSetup("Imager", "PSet  1", nullptr, 0), 0);
    EXPECT_EQ(db.AddImagerSetup("Nobody", "PSet  1", nullptr, 0), 0);
    EXPECT_EQ(db.RenameImagerSetup("Imager", "PSet  1", ""), 0);
    EXPECT_EQ(db.RenameImagerSetup("Imager", "PSet  1", "PSet  2"), 1);
    EXPECT_EQ(db.RenameImagerSetup("Nobody", "PSet  2", "PSet  3"), 0);
    EXPECT_NE(device->LookupSetup("PSet  2", 0), nullptr);
    EXPECT_EQ(db.RemoveImagerSetup("Imager", "PSet  2"), 1);
    EXPECT_EQ(db.RemoveImagerSetup("Imager", "PSet  2"), 0);

    EXPECT_EQ(db.LoadMediaCassette("Imager", "Cassette  2", "Slot B", 120.0f), 1);
    EXPECT_EQ(device->LookupCassette("Cassette  2")->length, 120.0f);
    // SupplyIndex counts slots from 1, so "Slot B", the second, gives 2; 0 means that the cassette
    // is in no slot.
    EXPECT_EQ(device->SupplyIndex("Cassette  2"), 2);
    // An empty slot name is no error: the cassette gets its length but goes into no slot.
    EXPECT_EQ(db.LoadMediaCassette("Imager", "Cassette  3", "", 50.0f), 1);
    EXPECT_EQ(device->SupplyIndex("Cassette  3"), 0);
    // The update takes off the length used: 120 - 20.5 = 99.5.
    EXPECT_EQ(db.UpdateMediaCassette("Imager", "Cassette  2", 20.5f), 1);
    EXPECT_EQ(device->LookupCassette("Cassette  2")->length, 99.5f);
    // Using more than is left succeeds and stops at zero: 99.5 - 500 gives 0, not a negative
    // length.
    EXPECT_EQ(db.UpdateMediaCassette("Imager", "Cassette  2", 500.0f), 1);
    EXPECT_EQ(device->LookupCassette("Cassette  2")->length, 0.0f);
    EXPECT_EQ(db.LoadMediaCassette("Imager", "missing", "Slot A", 1.0f), 0);
    EXPECT_EQ(db.UpdateMediaCassette("Nobody", "Cassette  2", 1.0f), 0);
    // Slot numbers start at 0 here, so this is "Slot A". The refused load of the missing cassette
    // must not have put its name there.
    EXPECT_EQ(device->SupplyStation().GetSlotCassette(0), "");
}

TEST_F(ConfigDBTest, CopiesAndAssignmentAreDeep)
{
    CAPluginConfigDB db(&harness);
    db.AddImageDevice("Imager", "imgr", "Drum", "", "");
    db.SetUnitsString("Millimeters");
    // Both accessors return references, so the flags are set by assignment; they start at 1, and 0
    // shows that they are copied.
    db.IsNumeric() = 0;
    db.ForcesNumericSetups() = 0;

    const CAPluginConfigDB copy(db);
    ASSERT_NE(copy.FindDevice("Imager"), nullptr);
    EXPECT_NE(copy.FindDevice("Imager"), db.FindDevice("Imager"));
    // A device points back to its database, so a copy has to point its devices at itself, or they
    // would still refer to the source.
    EXPECT_EQ(copy.FindDevice("Imager")->GetOwner(), &copy);
    EXPECT_EQ(copy.GetHarness(), &harness);
    EXPECT_EQ(copy.GetUnitsString(), "Millimeters");

    CAPluginConfigDB target(nullptr);
    // This form copies an existing configuration and doesn't need a plug-in, so it works in a
    // database without a harness.
    target.AddImageDevice("Old", *db.FindDevice("Imager"));
    ASSERT_NE(target.FindDevice("Old"), nullptr);
    // Assignment replaces the contents instead of merging them, and takes over the harness pointer
    // too.
    target = db;
    EXPECT_EQ(target.FindDevice("Old"), nullptr);
    ASSERT_NE(target.FindDevice("Imager"), nullptr);
    EXPECT_EQ(target.FindDevice("Imager")->GetOwner(), &target);
    EXPECT_EQ(target.IsNumeric(), 0);
    EXPECT_EQ(target.ForcesNumericSetups(), 0);
    EXPECT_EQ(target.GetUnitsString(), "Millimeters");
    EXPECT_EQ(target.GetHarness(), &harness);
    // Removed from the source last, to prove that the target's device doesn't depend on it.
    db.RemoveImageDevice("Imager");
    EXPECT_NE(target.FindDevice("Imager"), nullptr);
}

TEST_F(ConfigDBTest, ANonRecursingArchiveStoresTheUnitsOnly)
{
    CAPluginConfigDB db(&harness);
    db.AddImageDevice("Imager", "imgr", "Drum", "", "");
    db.SetMediaLengthUnits("Meters");
    commit(db, nullptr, 0);
    const auto tree = dump(kConfig);
    // dump gives each value as "subkey|name" with "type:data", where 1 is REG_SZ. The subkey is
    // empty for the group itself, and the s suffix keeps the terminating zero, which is part of
    // the stored data. The device added above must leave no value here.
    EXPECT_EQ(tree, (std::map<std::string, std::string>{{"|Units", "1:Inches\0"s},
                                                        {"|MediaWidthUnits", "1:Inches\0"s},
                                                        {"|MediaLengthUnits", "1:Meters\0"s}}));
}

// A database of several imagers, setups, cassettes and supply stations, with every
// value away from its default.
void fill(CAPluginConfigDB& db)
{
    // The database has to be built on a harness with the "imgr" plug-in, since the pointers from
    // AddImageDevice and FindDriver are used unchecked.
    db.SetUnitsString("Millimeters");
    db.SetMediaWidthUnits("Centimeters");
    db.SetMediaLengthUnits("Meters");
    CAImagerConfig* drum = db.AddImageDevice("Imager One", "imgr", "Drum", "bd:s1:t22", "Film");
    const std::string longName = "An imagesetter whose name runs past thirty-two characters";
    CAImagerConfig* sheet = db.AddImageDevice(longName.c_str(), "imgr", "Sheet", "a3", "Plates");
    db.AddImageDevice("Proofer", "imgr", "Roll", "", "Proof");

    drum->deviceLocation = "Room 2";
    drum->muxName = "Switch";
    drum->muxType = "Eight";
    drum->muxInput = "3";
    drum->expand = 0;
    drum->enable = 0;
    drum->disableMM = 0;
    drum->disableCM = 0;
    drum->bufferSize = 24;
    drum->bandSize = 1024;
    drum->takeupOLP = 1;
    drum->feedWait = 15;
    drum->feedBetweenPage = 1;
    drum->feedBetweenJob = 1;
    // These fractions are exact both as a float and in six decimals. The registry holds them as
    // text, such as "-0.125000", so the loaded values can be compared exactly.
    drum->feedLengthBetweenPage = 0.5f;
    drum->feedLengthBetweenJob = 1.25f;
    drum->feedPageAdjust = -0.125f;
    drum->feedCutAdjust = 0.0625f;
    drum->feedLengthSinceCut = 312.75f;
    drum->pagesSinceCut = 9;
    drum->cutAfterJob = 1;
    drum->cutAfterPage = 1;
    drum->cutAfterPageCount = 4;
    drum->minimumCut = 1;
    drum->minimumCutLength = 6.5f;
    drum->maximumCut = 1;
    drum->maximumCutLength = 48.0f;
    uint32_t type = plugin::DICT_TYPE_INTEGER;
    int32_t size = 4;
    const int32_t count = 99;
    // The plug-in's dictionary turns the name into a place in the settings block. Type and size go
    // in by address and are set again before the next call.
    drum->GetParams().SetValue(db.FindDriver("imgr")->GetDictionary(), "/Count", &type, &size, &count);
    type = plugin::DICT_TYPE_BYTES;
    // Four letters and the terminating zero, less than the eight bytes that "/Label" has in the
    // block.
    size = 5;
    drum->GetParams().SetValue(db.FindDriver("imgr")->GetDictionary(), "/Label", &type, &size, "Fuji\0");

    const std::string longSetup = "A setup named with well over thirty-two characters";
    drum->AddImagerSetup("PSet  1", nullptr, 0);
    drum->AddImagerSetup(longSetup.c_str(), nullptr, 0);
    CAImagerSetup* setup = drum->LookupSetup("PSet  1", 0);
    setup->cassette = "Cassette  2";
    setup->psetNumber = 1;
    setup->punchStn2 = "left";
    setup->punchDst1 = 3.5f;
    setup->page.SetXResolution(1270);
    setup->page.SetLeftMargin(12);
    setup->page.SetColorValues(1, 2, 3, 4);
    drum->SupplyStation().LoadSlot("Slot A", "Cassette  2");
    db.LoadMediaCassette("Imager One", "Cassette  2", "Slot A", 150.0f);
    CACassette* cassette = drum->LookupCassette("Cassette  2");
    cassette->mediaType = "Film 0.1";
    cassette->warnLength = 10;
    cassette->warning = 1;

    sheet->AddImagerSetup("PSet  7", nullptr, 0);
    sheet->LookupSetup("PSet  7", 0)->imageEffects = 3;
    db.LoadMediaCassette(longName.c_str(), "Cassette 12", "Slot B", 40.0f);
}

// Checks the round trip in three steps: a few raw values in the registry, then the loaded
// database, then a second commit that must give the same tree.
TEST_F(ConfigDBTest, AWholeDatabaseComesBackFromTheRegistry)
{
    CAPluginConfigDB db(&harness);
    fill(db);
    commit(db);
    uint32_t type = 0;
    // Whole numbers are stored as DWORDs and lengths as text, and the plug-in's settings go under
    // "Params" by their dictionary names.
    EXPECT_EQ(get(std::string(kDevices) + "\\Imager One\\Setups\\<default>", "XResolution", &type), dword(2400));
    EXPECT_EQ(get(std::string(kDevices) + "\\Imager One\\Params", "/Count"), dword(99));
    EXPECT_EQ(get(std::string(kDevices) + "\\Imager One", "feedPageAdjust"), "-0.125000\0"s);

    CAPluginConfigDB loaded(&harness);
    ASSERT_EQ(load(loaded), 1);
    EXPECT_EQ(device_names(loaded), device_names(db));
    EXPECT_EQ(loaded.GetUnitsString(), "Millimeters");
    EXPECT_EQ(loaded.GetMediaWidthUnits(), "Centimeters");
    EXPECT_EQ(loaded.GetMediaLengthUnits(), "Meters");

    const CAImagerConfig* drum = loaded.FindDevice("Imager One");
    ASSERT_NE(drum, nullptr);
    EXPECT_EQ(drum->GetOwner(), &loaded);
    EXPECT_EQ(drum->HasValidConfig(), 1);
    EXPECT_STREQ(drum->Capabilities().typeName, "Drum");
    EXPECT_EQ(drum->GetDeviceAddress(), "bd:s1:t22");
    EXPECT_EQ(drum->deviceLocation, "Room 2");
    EXPECT_EQ(drum->muxInput, "3");
    EXPECT_EQ(drum->enable, 0);
    EXPECT_EQ(drum->disableMM, 0);
    EXPECT_EQ(drum->bufferSize, 24u);
    EXPECT_EQ(drum->feedPageAdjust, -0.125f);
    EXPECT_EQ(drum->feedLengthSinceCut, 312.75f);
    EXPECT_EQ(drum->maximumCutLength, 48.0f);
    EXPECT_EQ(drum->cutAfterPageCount, 4u);
    uint32_t entryType = plugin::DICT_TYPE_INTEGER;
    int32_t size = 4;
    int32_t count = 0;
    drum->GetParams().GetValue(harness.GetPlugin("imgr")->GetDictionary(), "/Count", &entryType, &size, &count);
    EXPECT_EQ(count, 99);
    // Comparing the whole block also covers the settings that aren't read by name here.
    EXPECT_EQ(std::memcmp(drum->GetParams().GetData(), db.FindDevice("Imager One")->GetParams().GetData(), 28), 0);

    const CAImagerSetup* setup = drum->LookupSetup("PSet  1", 0);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->GetOwner(), drum);
    EXPECT_EQ(setup->cassette, "Cassette  2");
    EXPECT_EQ(setup->psetNumber, 1u);
    EXPECT_EQ(setup->punchStn2, "left");
    EXPECT_EQ(setup->punchDst1, 3.5f);
    EXPECT_EQ(setup->page.GetXResolution(), 1270);
    EXPECT_EQ(setup->page.GetLeftMargin(), 12);
    EXPECT_EQ(setup->page.GetColorValues()[3], 4);
    ASSERT_NE(drum->LookupSetup("", 0), nullptr);
    EXPECT_NE(drum->LookupSetup("A setup named with well over thirty-two characters", 0), nullptr);
    // The default setup that came with the device and the two that fill added.
    EXPECT_EQ(drum->GetSetupCount(), 3u);

    EXPECT_EQ(drum->GetCassetteCount(), 16u);
    const CACassette* cassette = drum->LookupCassette("Cassette  2");
    ASSERT_NE(cassette, nullptr);
    EXPECT_EQ(cassette->mediaType, "Film 0.1");
    EXPECT_EQ(cassette->length, 150.0f);
    // Not set by fill, so this is the width the cassette got when the device was added.
    EXPECT_EQ(cassette->width, 40.0f);
    EXPECT_EQ(cassette->warning, 1);
    EXPECT_EQ(drum->SupplyIndex("Cassette  2"), 1);

    const CAImagerConfig* sheet = loaded.FindDevice("An imagesetter whose name runs past thirty-two characters");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->LookupSetup("PSet  7", 0)->imageEffects, 3u);
    EXPECT_EQ(sheet->SupplyIndex("Cassette 12"), 2);
    EXPECT_NE(loaded.FindDevice("Proofer")->LookupCassette("B5"), nullptr);

    // Stored again, the loaded database gives the same tree.
    const auto first = dump(kConfig);
    // Written over the first tree from the loaded copy, so anything lost or changed in loading
    // would show as a difference.
    commit(loaded);
    EXPECT_EQ(dump(kConfig), first);
}

// The long names have 40, 100 and 33 characters. Each sits between two short ones in sort order,
// so a listing that stopped at the long name would also lose the "Zz" or "zz" after it. The tree
// is written value by value, so loading is tested without the database's own storing.
TEST_F(ConfigDBTest, LongNamesLoadAndSurviveTheNextCommit)
{
    const std::string devices = kDevices;
    const std::string longDevice(40, 'D');
    const std::string longSetup(100, 'S');
    const std::string longCassette(33, 'C');
    for (const std::string& device : {std::string("Aa"), longDevice, std::string("Zz")}) {
        set(devices + "\\" + device, "pluginName", pf::REG_SZ, "imgr\0"s);
        set(devices + "\\" + device, "deviceType", pf::REG_SZ, "Drum\0"s);
        for (const std::string& setup : {std::string("<default>"), longSetup, std::string("zz")})
            set(devices + "\\" + device + "\\Setups\\" + setup, "cassette", pf::REG_SZ, longCassette + '\0');
        for (const std::string& cassette : {std::string("A4"), longCassette, std::string("Zz")})
            set(devices + "\\" + device + "\\Cassettes\\" + cassette, "mediaLength", pf::REG_SZ, "5.000000\0"s);
    }
    CAPluginConfigDB db(&harness);
    ASSERT_EQ(load(db), 1);
    EXPECT_EQ(device_names(db), (std::vector<std::string>{"Aa", longDevice, "Zz"}));
    for (const std::string& device : {std::string("Aa"), longDevice, std::string("Zz")}) {
        const CAImagerConfig* config = db.FindDevice(device.c_str());
        ASSERT_NE(config, nullptr) << device;
        EXPECT_EQ(config->GetSetupCount(), 3u) << device;
        EXPECT_NE(config->LookupSetup(longSetup.c_str(), 0), nullptr) << device;
        EXPECT_EQ(config->LookupSetup("", 0)->cassette, longCassette);
        // The three stored cassettes and no others: loading doesn't add the sixteen that
        // AddImageDevice would give a Drum.
        EXPECT_EQ(config->GetCassetteCount(), 3u) << device;
        ASSERT_NE(config->LookupCassette(longCassette.c_str()), nullptr) << device;
        EXPECT_EQ(config->LookupCassette(longCassette.c_str())->length, 5.0f);
    }
    // A commit replaces the stored tree, so a long name dropped in loading would now be gone from
    // the registry as well.
    commit(db);
    EXPECT_TRUE(exists(devices + "\\" + longDevice + "\\Setups\\" + longSetup));
    EXPECT_TRUE(exists(devices + "\\" + longDevice + "\\Cassettes\\" + longCassette));
    EXPECT_TRUE(exists(devices + "\\Zz\\Cassettes\\Zz"));
}

TEST_F(ConfigDBTest, LoadingMergesIntoTheDatabaseAndNeedsTheDevicesGroup)
{
    CAPluginConfigDB stored(&harness);
    stored.AddImageDevice("Shared", "imgr", "Sheet", "stored", "");
    commit(stored);

    CAPluginConfigDB db(&harness);
    db.AddImageDevice("Shared", "imgr", "Drum", "mine", "");
    db.AddImageDevice("Kept", "imgr", "Drum", "", "");
    ASSERT_EQ(load(db), 1);
    // The stored device replaces the one of the same name as a whole, its type included, while
    // "Kept", which isn't in the registry, stays.
    EXPECT_EQ(db.FindDevice("Shared")->GetDeviceAddress(), "stored");
    EXPECT_EQ(db.FindDevice("Shared")->GetDeviceType(), "Sheet");
    EXPECT_NE(db.FindDevice("Kept"), nullptr);

    // Without "Devices" the units still load and the result is 0.
    set(kConfig, "Units", pf::REG_SZ, "Picas\0"s);
    ASSERT_EQ(pf::reg_delete_tree(key(kConfig), "Devices"), pf::ERROR_SUCCESS);
    CAPluginConfigDB empty(&harness);
    // 0 and not -1: "Config" itself is still there and was read.
    EXPECT_EQ(load(empty), 0);
    EXPECT_EQ(empty.GetUnitsString(), "Picas");
    EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(ConfigDBTest, ADeviceWhosePlugInIsMissingLoadsWithoutItsRecords)
{
    CAPluginConfigDB stored(&harness);
    fill(stored);
    commit(stored);

    // Without a harness there is no plug-in to ask, but the load still succeeds and keeps what the
    // registry itself holds.
    CAPluginConfigDB db(nullptr);
    ASSERT_EQ(load(db), 1);
    const CAImagerConfig* drum = db.FindDevice("Imager One");
    ASSERT_NE(drum, nullptr);
    EXPECT_EQ(drum->HasValidConfig(), 0);
    EXPECT_EQ(drum->Capabilities().kindWord, 0u);
    // The settings block needs the plug-in's dictionary, so the stored "Params" values are not
    // taken in and the block stays empty.
    EXPECT_EQ(drum->GetParams().GetSize(), 0u);
    // With a kind word of 0 the device still counts as roll-fed.
    EXPECT_EQ(drum->IsRollFed(), 1);
    EXPECT_EQ(drum->GetSetupCount(), 3u);
    EXPECT_EQ(drum->LookupSetup("PSet  1", 0)->page.GetXResolution(), 1270);
    EXPECT_EQ(drum->GetCassetteCount(), 16u);
    EXPECT_EQ(drum->bufferSize, 24u);
}

TEST_F(ConfigDBTest, StoredSettingsLoadOverThePlugInsDefaults)
{
    const std::string device = std::string(kDevices) + "\\Imager";
    set(device, "pluginName", pf::REG_SZ, "imgr\0"s);
    set(device, "deviceType", pf::REG_SZ, "Drum\0"s);
    set(device + "\\Params", "/Count", pf::REG_DWORD, dword(5));
    set(device + "\\Params", "/Scale", pf::REG_SZ, "2.500000\0"s);
    set(device + "\\Params", "/Pair", pf::REG_DWORD, dword(1));  // the wrong kind: skipped
    set(device + "\\Params", "/Label", pf::REG_BINARY, "abcdefghijkl"s);  // longer: cut
    CAPluginConfigDB db(&harness);
    ASSERT_EQ(load(db), 1);
    const CAPluginParams& params = db.FindDevice("Imager")->GetParams();
    ASSERT_EQ(params.GetSize(), 28u);
    // The block read as seven words. The second is really a float and bytes 12 to 19 are text, so
    // these are copied out separately.
    int32_t words[7];
    std::memcpy(words, params.GetData(), sizeof words);
    float scale = 0;
    std::memcpy(&scale, params.GetData() + 4, 4);
    EXPECT_EQ(words[0], 5);
    EXPECT_EQ(scale, 2.5f);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(params.GetData() + 12), 8), "abcdefgh");
    // The last two words keep the plug-in's defaults, 11 and 12; the DWORD 1 stored for "/Pair"
    // got into neither.
    EXPECT_EQ(words[5], 11);
    EXPECT_EQ(words[6], 12);
    // Records from the plug-in, and the default setup as stored (none here).
    EXPECT_EQ(db.FindDevice("Imager")->HasValidConfig(), 1);
    EXPECT_EQ(db.FindDevice("Imager")->Config().defaultXResolution, 2400);
    EXPECT_EQ(db.FindDevice("Imager")->GetSetupCount(), 0u);
}

TEST_F(ConfigDBTest, ACommitReplacesTheWholeTreeInOneTransaction)
{
    CAPluginConfigDB old(&harness);
    old.AddImageDevice("Old imager", "imgr", "Drum", "", "");
    old.AddImagerSetup("Old imager", "Old setup", nullptr, 0);
    commit(old);

    CAPluginConfigDB replacement(&harness);
    fill(replacement);
    // The first pass rolls back and the second commits. The second pass finds the old tree again
    // before its commit, which shows that the rollback left nothing behind.
    for (bool keep : {false, true}) {
        pf::RegTransaction transaction;
        ASSERT_EQ(transaction.begin(), pf::ERROR_SUCCESS);
        commit(replacement, &transaction);
        // Until the commit, readers see the old tree whole.
        CAPluginConfigDB seen(&harness);
        // load opens the registry outside the transaction, as another reader would.
        ASSERT_EQ(load(seen), 1);
        EXPECT_EQ(device_names(seen), std::vector<std::string>{"Old imager"});
        EXPECT_EQ(keep ? transaction.commit() : transaction.rollback(), pf::ERROR_SUCCESS);
    }
    CAPluginConfigDB now(&harness);
    ASSERT_EQ(load(now), 1);
    EXPECT_EQ(device_names(now), device_names(replacement));
    // The commit replaces the tree and doesn't merge into it, so a device missing from the new
    // database is gone.
    EXPECT_FALSE(exists(std::string(kDevices) + "\\Old imager"));
}

}  // namespace
}  // namespace vq::harness
