// The rules of the device setup dialogs without a window: setup and device names, the
// message texts, the interface address model, and where devices and pages go.
#include <gtest/gtest.h>

#include <set>

#include "harness/imager_config.h"
#include "harness/setup/device_setup_dialog.h"
#include "harness/setup/device_setup_model.h"
#include "harness/setup/interface_address_model.h"
#include "harness/setup/setup_names.h"
#include "harness/setup/setup_texts.h"
#include "setup_fixture.h"

namespace vq::harness {
namespace {

// With numeric set, the first run of digits becomes the number and is padded to three characters
// after "PSet": 3 gives "PSet  3", 1234 fills four and leaves no space. No digits, a zero value or
// a number too large returns 0 and leaves the name alone. With numeric 0 any text passes
// unchanged, even an empty one.
TEST(SetupNamesTest, CleanSetupNameNumbersWhatHoldsANumberFromOne)
{
    struct Case {
        const char* name;
        int numeric;
        int result;
        const char* after;
    } cases[] = {
        {"12", 1, 1, "PSet 12"},
        {"3", 1, 1, "PSet  3"},
        {"PSet 7", 1, 1, "PSet  7"},
        {"Proof 45 copy 9", 1, 1, "PSet 45"},
        {"1234", 1, 1, "PSet1234"},
        {"007", 1, 1, "PSet  7"},
        {"Proof", 1, 0, "Proof"},
        {"0", 1, 0, "0"},
        {"PSet 00", 1, 0, "PSet 00"},
        {"", 1, 0, ""},
        {"99999999999999999999", 1, 0, "99999999999999999999"},
        {"Proof", 0, 1, "Proof"},
        {"", 0, 1, ""},
    };
    for (const Case& c : cases) {
        // CleanSetupName rewrites its argument in place, so each case works on a fresh copy.
        std::string name = c.name;
        EXPECT_EQ(CADeviceSetupDialog::CleanSetupName(name, c.numeric), c.result) << c.name;
        EXPECT_EQ(name, c.after) << c.name;
    }
}

TEST(SetupNamesTest, InventDeviceNameTakesTheLongerTailAndTheFirstFreeNumber)
{
    // "Imager-0" and "Imager-1" are both taken, so numbering for that base has to go on to 2,
    // while "Drum 108" finds only 0 used.
    const std::set<std::string> taken = {"Imager-0", "Imager-1", "Drum 108-0"};
    auto invent = [&](const std::string& base) {
        return InventDeviceName(base, [&](const std::string& name) { return taken.count(name) > 0; });
    };
    // The head "X" has one character and the tail "Imager" six, so the tail becomes the base. An
    // empty base comes back empty, without a number.
    EXPECT_EQ(invent("X-Imager"), "Imager-2");
    EXPECT_EQ(invent("Drum 108"), "Drum 108-1");
    EXPECT_EQ(invent("Setter"), "Setter-0");
    EXPECT_EQ(invent("ab.c"), "ab.c-0");  // the tail is not longer than the head
    EXPECT_EQ(invent("a.bc"), "bc-0");
    EXPECT_EQ(invent("Big/Platesetter"), "Platesetter-0");
    EXPECT_EQ(invent(""), "");
}

TEST(SetupNamesTest, FormatStringsInsertsAndKeepsTheTargetForAnUnknownId)
{
    // Starting from a non-empty text shows that an unknown id leaves the target as it was instead
    // of clearing it.
    std::string text = "kept";
    FormatStrings(text, 999, {"x"});
    EXPECT_EQ(text, "kept");
    FormatStrings(text, IDS_RENAME_SETUP_FAILED, {"PSet  1", "Proof"});
    EXPECT_EQ(text, "Could not rename Setup \"PSet  1\" to \"Proof\"");
    // The single insertion is used at both places in the message that name the device.
    FormatString1(text, IDS_CONFIRM_DELETE_DEVICE, "Imager-0");
    EXPECT_EQ(text, "Deleting device \"Imager-0\" will also remove all of its\nPSet definitions.\n\n"
                    "Are you sure you want to remove \"Imager-0\" ?\n");
    // An insertion past the list stays as written; the list ends at the first null.
    FormatStrings(text, IDS_RENAME_SETUP_FAILED, {"A", nullptr, "C"});
    EXPECT_EQ(text, "Could not rename Setup \"A\" to \"%2\"");
}

TEST(InterfaceAddressModelTest, InitialisationReadsPortMuxAndImager)
{
    // The letter gives the port and the digits after it the imager behind the mux; "ad" means a
    // direct connection, and an address without a port item falls back to port A. An imager past
    // the type's range is clamped, so "a6" on a 4 x 4 gives 3. With no type given, 20 does not fit
    // an 8 x 8 and selects Feedhub, whose hosts are numbers; the unknown type "Star" becomes 8 x
    // 8.
    struct Case {
        const char* address;
        const char* type;
        const char* port;
        bool viaMux;
        int imager;
        const char* typeAfter;
        const char* host;
    } cases[] = {
        {"b5:s1", "", "B", true, 5, "8 x 8", "A"},
        {"b20", "", "B", true, 20, "Feedhub", "0"},
        {"", "", "A", false, 0, "8 x 8", "A"},
        {"s1", "", "A", false, 0, "8 x 8", "A"},
        {"ad", "4 x 4", "A", false, 0, "4 x 4", "A"},
        {"a6", "4 x 4", "A", true, 3, "4 x 4", "A"},
        {"b9", "Star", "B", true, 7, "8 x 8", "A"},
    };
    for (const Case& c : cases) {
        InterfaceAddressModel model;
        model.address = c.address;
        model.muxType = c.type;
        model.Initialise();
        EXPECT_EQ(model.port, c.port) << c.address;
        EXPECT_EQ(model.viaMux, c.viaMux) << c.address;
        EXPECT_EQ(model.imager, c.imager) << c.address;
        EXPECT_EQ(model.muxType, c.typeAfter) << c.address;
        EXPECT_EQ(model.host, c.host) << c.address;
        EXPECT_EQ(model.muxName, "FMUX-1") << c.address;
        // This holds even where the imager was clamped: "a6" stays "a6" although the model now
        // says 3. Only the later events rewrite the address.
        EXPECT_EQ(model.address, c.address) << "initialisation keeps the address";
    }
}

TEST(InterfaceAddressModelTest, EventsNormaliseAndRebuildTheFirstItem)
{
    InterfaceAddressModel model;
    model.address = "b20:s1";
    model.host = "17";
    model.muxName = "Hub";
    model.Initialise();
    ASSERT_EQ(model.muxType, "Feedhub");
    EXPECT_EQ(model.imagerMax, 31);
    EXPECT_EQ(model.host, "17");

    // Imager 20 is clamped to 3, and host "17" is no host of a 4 x 4, so it resets to "A". Only
    // the item before the colon is rebuilt; ":s1" survives every event below.
    model.ChooseType("4 x 4", model.address);
    EXPECT_EQ(model.imager, 3);
    EXPECT_EQ(model.host, "A");
    EXPECT_EQ(model.imagerMax, 3);
    EXPECT_EQ(model.muxName, "Hub");
    EXPECT_EQ(model.address, "b3:s1");

    // Out-of-range imagers are clamped, not refused: 9 becomes 3, which leaves the address as it
    // was, and -1 becomes 0.
    model.SetImager(9, model.address);
    EXPECT_EQ(model.address, "b3:s1");
    model.SetImager(-1, model.address);
    EXPECT_EQ(model.address, "b0:s1");
    model.ChoosePort("A", model.address);
    EXPECT_EQ(model.address, "a0:s1");
    // Leaving the mux replaces the imager number with "d" and keeps the port letter.
    model.SetViaMux(false, model.address);
    EXPECT_EQ(model.address, "ad:s1");

    // Host steps stay inside the type's range.
    EXPECT_TRUE(model.StepHost(3));
    EXPECT_EQ(model.host, "D");
    EXPECT_FALSE(model.StepHost(1));
    EXPECT_EQ(model.host, "D");
    // From "D" four steps down would pass "A". Unlike SetImager, a step out of range is refused
    // whole and the host stays put.
    EXPECT_FALSE(model.StepHost(-4));
    // "D" is not a Feedhub host, so the host restarts at "0", from where 31 steps reach the last
    // one.
    model.ChooseType("Feedhub", model.address);
    EXPECT_EQ(model.host, "0");
    EXPECT_TRUE(model.StepHost(31));
    EXPECT_EQ(model.host, "31");
    EXPECT_FALSE(model.StepHost(1));
}

TEST(DeviceSetupModelTest, CategoriesAndFlags)
{
    const std::vector<std::string> shell = {"Imager Setups"};
    EXPECT_EQ(PlaceDevice("", shell), TreePlace::Root);
    EXPECT_EQ(PlaceDevice("Imager Setups", shell), TreePlace::Category);
    // A category the shell did not list hides the device, but an empty list filters nothing, so
    // the same device then sits at the root.
    EXPECT_EQ(PlaceDevice("Film", shell), TreePlace::Hidden);
    EXPECT_EQ(PlaceDevice("Film", {}), TreePlace::Root);
    // The shell's flags keep no category roots; two categories with New Device drop them.
    EXPECT_EQ(EffectiveFlags(0x6FF1F, 1) & SETUP_CATEGORY_ROOTS, 0u);
    EXPECT_EQ(EffectiveFlags(0x1FF1F, 1), 0x1FF1Fu);
    EXPECT_EQ(EffectiveFlags(0x1FF1F, 2), 0x0FF1Fu);
    // This value lacks the 0x400 bit that 0x1FF1F has, so 0x10000 survives a second category.
    EXPECT_EQ(EffectiveFlags(0x1FB1F, 2), 0x1FB1Fu);
    CADeviceSetupDialog dialog(nullptr, nullptr);
    EXPECT_EQ(dialog.GetFlags(), 0x2FF1Fu);
    EXPECT_EQ(dialog.SetFlags(0x6FF1F), 0x2FF1Fu);
    EXPECT_EQ(dialog.AddCategory("Imager Setups"), 1);
    EXPECT_EQ(dialog.AddCategory("Imager Setups"), 0);
}

class PagesTest : public test::SetupTest {};

TEST_F(PagesTest, PagesBySelectionKind)
{
    // An unlimited imagesetter has no supply or takeup; a platesetter has; the maker's
    // own platesetter punches too.
    CAImagerConfig* film = db->AddImageDevice("X", "multi", "X-Imager", "ad", "");
    CAImagerConfig* plate = db->AddImageDevice("Y", "multi", "Y-Setter", "ad", "");
    CAImagerConfig* own = db->AddImageDevice("K", "Kestrel", "", "ad", "");
    ASSERT_TRUE(film && plate && own);
    // The punch page expectations below rest on this device having a punch style.
    ASSERT_NE(own->PunchStyle(), 0);
    const std::vector<int> deviceOnly = {PAGE_DEVICE, PAGE_SETTINGS, PAGE_OPTIONS};
    EXPECT_EQ(PagesFor(KIND_DEVICE, film), deviceOnly);
    EXPECT_EQ(PagesFor(KIND_DEVICE, plate),
              (std::vector<int>{PAGE_DEVICE, PAGE_SETTINGS, PAGE_OPTIONS, PAGE_SUPPLY, PAGE_TAKEUP}));
    EXPECT_EQ(PagesFor(KIND_DEVICE, own),
              (std::vector<int>{PAGE_DEVICE, PAGE_SETTINGS, PAGE_OPTIONS, PAGE_PUNCHES, PAGE_SUPPLY, PAGE_TAKEUP}));
    // A setup shows no device, supply or takeup page, whatever its device supports; punches remain
    // for a device that has them.
    EXPECT_EQ(PagesFor(KIND_SETUP, plate), (std::vector<int>{PAGE_SETTINGS, PAGE_OPTIONS}));
    EXPECT_EQ(PagesFor(KIND_SETUP, own), (std::vector<int>{PAGE_SETTINGS, PAGE_OPTIONS, PAGE_PUNCHES}));
    EXPECT_TRUE(PagesFor(KIND_CATEGORY, plate).empty());
    // Without a valid configuration the platesetter loses supply and takeup. This changes the
    // shared device, so it has to follow the checks above.
    plate->SetValidConfig(0);
    EXPECT_EQ(PagesFor(KIND_DEVICE, plate), deviceOnly);

    EXPECT_EQ(FreeSetupNumber(*film), 1);
    ASSERT_EQ(db->AddImagerSetup("X", "PSet  1", nullptr, 0), 1);
    ASSERT_EQ(db->AddImagerSetup("X", "PSet  3", nullptr, 0), 1);
    // The lowest gap is used, not the highest number plus one: with 1 and 3 taken the answer is 2.
    EXPECT_EQ(FreeSetupNumber(*film), 2);
}

}  // namespace
}  // namespace vq::harness
