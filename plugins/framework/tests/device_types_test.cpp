/*
 * Checks how a device module's type table reaches the harness: listing the types, filling their
 * records, selecting one, and giving out identities and menu entries. Repeated D_FIND_DEVICE_TYPE
 * calls walk the table from a position the plug-in keeps between calls, and a nonzero first starts
 * again. SELECTOR_DEVICE_GUID answers for the type found last, so it has to follow a find call.
 * Output records are often filled with known junk beforehand to show what a call really wrote.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "framework_fixture.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/device_types.h"

namespace vq::plugin::test {
namespace {

using DeviceTypes = FrameworkTest;

// The length is bounded by the array, so a name that fills typeName without a terminator is still
// read within it.
std::string Name(const deviceCapabilities& capabilities)
{
    return std::string(capabilities.typeName, strnlen(capabilities.typeName, sizeof capabilities.typeName));
}

TEST_F(DeviceTypes, EnumerationAnswersEveryTypeThenNoneAndRestarts)
{
    deviceCapabilities capabilities{};
    deviceConfig config{};
    FindDeviceTypeParams find{1, &capabilities, &config, 0};
    std::set<std::string> guids;
    for (uint32_t i = 0; i < TEST_TYPE_COUNT; ++i) {
        SCOPED_TRACE(i);
        // Cleared on each turn so that a 1 must come from this call and not from the one before.
        find.found = 0;
        ASSERT_EQ(Call(D_FIND_DEVICE_TYPE, &find), PLUGIN_HANDLED);
        ASSERT_EQ(find.found, 1u);
        EXPECT_EQ(capabilities.deviceFlags[1], i);
        PluginGUID guid{};
        ASSERT_EQ(Call(SELECTOR_DEVICE_GUID, &guid), PLUGIN_HANDLED);
        // The explicit length of 16 keeps zero bytes inside the identity; without it the string
        // would end at the first one and different types could look alike.
        guids.insert(std::string(reinterpret_cast<const char*>(guid.bytes), 16));
        find.first = 0;
    }
    // A set drops duplicates, so reaching the full count proves that no two types share an
    // identity.
    EXPECT_EQ(guids.size(), TEST_TYPE_COUNT);
    // Preset to 1 so the 0 has to be written by the call. The end of the list is still answered as
    // handled; found alone tells it.
    find.found = 1;
    ASSERT_EQ(Call(D_FIND_DEVICE_TYPE, &find), PLUGIN_HANDLED);
    EXPECT_EQ(find.found, 0u);

    find.first = 1;
    ASSERT_EQ(Call(D_FIND_DEVICE_TYPE, &find), PLUGIN_HANDLED);
    EXPECT_EQ(find.found, 1u);
    EXPECT_EQ(Name(capabilities), "Test Type 00");
}

TEST_F(DeviceTypes, RecordsAreFilledFromTheTypeTable)
{
    deviceCapabilities capabilities;
    // The 0xCD fill makes bytes that the call leaves alone recognisable afterwards.
    std::memset(&capabilities, 0xCD, sizeof capabilities);
    deviceConfig config;
    std::memset(&config, 0xCD, sizeof config);
    FindDeviceTypeParams find{1, &capabilities, &config, 0};
    ASSERT_EQ(Call(D_FIND_DEVICE_TYPE, &find), PLUGIN_HANDLED);
    find.first = 0;
    // Filled again before the second call, so that nothing left over from type 0 can pass for a
    // value of type 1.
    std::memset(&capabilities, 0xCD, sizeof capabilities);
    std::memset(&config, 0xCD, sizeof config);
    ASSERT_EQ(Call(D_FIND_DEVICE_TYPE, &find), PLUGIN_HANDLED);  // type 1: a plate type

    EXPECT_EQ(capabilities.version, 3u);
    EXPECT_EQ(Name(capabilities), "Test Type 01");
    EXPECT_EQ(capabilities.kindWord, 0x1440u);
    ASSERT_EQ(capabilities.xCount, 2u);
    EXPECT_EQ(capabilities.xResolutions[0], -1200);
    EXPECT_EQ(capabilities.yResolutions[1], 2400);
    EXPECT_EQ(capabilities.sizesWord, 1u);
    EXPECT_FLOAT_EQ(capabilities.maxWidth, 15.5f);
    EXPECT_EQ(capabilities.word316, 1u);
    EXPECT_EQ(capabilities.largeBuffer, 1u);
    EXPECT_EQ(capabilities.deviceFlags[0], 0x400u);
    // The width of 15.5 gives 15 * 72 = 1080 points, not 1116: the fraction is dropped before the
    // multiplication.
    EXPECT_EQ(capabilities.maxWidthPoints, 15u * 72);
    EXPECT_EQ(capabilities.reserved324[0], 0xCD);  // left as the caller passed it

    EXPECT_EQ(config.version, 1u);
    EXPECT_EQ(config.defaultXResolution, -1200);
    EXPECT_EQ(config.perResolution[1], 13000000u);
    EXPECT_EQ(config.perResolution[2], 0xCDCDCDCDu);  // past the list: untouched
}

TEST_F(DeviceTypes, TypePastTheTableGetsTheCommonDefaults)
{
    deviceCapabilities capabilities{};
    deviceConfig config{};
    // Valid types run from 0 to TEST_TYPE_COUNT - 1, so this is the first index past the table.
    // The records are still filled, but with an empty resolution list.
    ThisDeviceModule().CopyCapAndConfig(&capabilities, &config, TEST_TYPE_COUNT);
    EXPECT_EQ(capabilities.version, 3u);
    EXPECT_EQ(capabilities.xCount, 0u);
    EXPECT_EQ(config.defaultXResolution, 1800);
}

TEST_F(DeviceTypes, SelectDeviceNeedsAKindAndARecord)
{
    deviceCapabilities first{};
    // The values 5 and 9 mark the two records, so the last check can tell which one is selected.
    first.deviceFlags[1] = 5;
    deviceConfig config{};
    DeviceDescription select{3, &first, &config, "card 0", folderText_.c_str()};
    ASSERT_EQ(Call(D_SELECT_DEVICE, &select), PLUGIN_HANDLED);
    ASSERT_NE(SelectedDevice(), nullptr);
    EXPECT_EQ(SelectedDevice()->deviceFlags[1], 5u);

    deviceCapabilities second{};
    second.deviceFlags[1] = 9;
    // Each refused call has one thing wrong: here the kind is 0 with a good record, next the kind
    // is good and the record null.
    DeviceDescription kindZero{0, &second, &config, "", nullptr};
    EXPECT_EQ(Call(D_SELECT_DEVICE, &kindZero), PLUGIN_NOT_HANDLED);
    DeviceDescription noRecord{4, nullptr, &config, "", nullptr};
    EXPECT_EQ(Call(D_SELECT_DEVICE, &noRecord), PLUGIN_NOT_HANDLED);
    EXPECT_EQ(SelectedDevice()->deviceFlags[1], 5u);  // the earlier selection stands
}

TEST_F(DeviceTypes, IdentitiesAndMenu)
{
    PluginGUID guid{};
    ASSERT_EQ(Call(SELECTOR_PLUGIN_GUID, &guid), PLUGIN_HANDLED);
    EXPECT_EQ(std::memcmp(&guid, &ThisDeviceModule().pluginGuid, sizeof guid), 0);
    // No type answered yet: no device identity.
    EXPECT_EQ(Call(SELECTOR_DEVICE_GUID, &guid), PLUGIN_NOT_HANDLED);

    PluginMenuOptionQuery query{};
    query.index = 0;
    ASSERT_EQ(Call(D_GETMENUOPTION, &query), PLUGIN_HANDLED);
    EXPECT_STREQ(query.text, "Clean head");
    EXPECT_EQ(query.kind, 1u);
    query.index = 1;
    // The old text must be overwritten: past the last entry the call is still handled, and an
    // empty text is what marks the end of the menu.
    std::strcpy(query.text, "stale");
    ASSERT_EQ(Call(D_GETMENUOPTION, &query), PLUGIN_HANDLED);
    EXPECT_STREQ(query.text, "");

    PluginMenuOption option{0};
    ASSERT_EQ(Call(D_DOMENUOPTION, &option), PLUGIN_HANDLED);
    EXPECT_EQ(control().lastMenuCommand, 0);
}

}  // namespace
}  // namespace vq::plugin::test
