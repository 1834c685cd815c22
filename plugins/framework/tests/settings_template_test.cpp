/*
 * Checks how a module describes its settings to the host: the template of named items, the record
 * of defaults, string lists, dialogs and their controls, and the copy of a page's settings. A
 * template is flattened into one block holding the items, a shared empty string and the names,
 * with the item pointers aimed into that block. The host first asks for a size and then passes a
 * buffer of that size, so the size and fill calls must agree. Part of the tests call the functions
 * directly, the others go through the selectors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework_fixture.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/module_settings.h"
#include "plugins/framework/settings_template.h"

namespace vq::plugin::test {
namespace {

// Leaves text1 and text2 null, which lets the flatten test see that they are replaced by the empty
// string. The maximum of 9 is there to be found again in the copy.
dictstruction Named(const char* name, uint32_t offset)
{
    dictstruction item{};
    item.type = DICT_TYPE_INTEGER;
    item.name = name;
    item.offset = offset;
    item.maximum = 9;
    return item;
}

// Copies the item out because the block is plain bytes. The copy's pointers still lead into the
// block, so the block must stay alive and unresized while they are used.
dictstruction ItemAt(const std::vector<uint8_t>& block, size_t index)
{
    dictstruction item;
    std::memcpy(&item, block.data() + index * sizeof item, sizeof item);
    return item;
}

TEST(StioTemplate, FlattenedSizeCountsItemsEndItemEmptyStringAndNames)
{
    const dictstruction items[] = {Named("/a", 0), Named("/bc", 4), dictstruction{}};
    // Three 72-byte items, the empty string, "/a" and "/bc" with their terminators.
    EXPECT_EQ(StioTemplateSize(items), 72u * 3 + 1 + 3 + 4);
    // 216 + 1 + 3 + 4 = 224.
    EXPECT_EQ(StioTemplateSize(items), 224u);
}

TEST(StioTemplate, FlattenPointsEveryTextIntoTheBuffer)
{
    const dictstruction items[] = {Named("/a", 0), Named("/bc", 4), dictstruction{}};
    // Filled with a value other than 0, so terminators and the empty string must really be written
    // to pass.
    std::vector<uint8_t> block(StioTemplateSize(items), 0xEE);
    ASSERT_EQ(FlattenStioTemplate(block.data(), items), 0);
    const char* base = reinterpret_cast<const char*>(block.data());
    // The strings start after the three items, at 3 * 72 = 216: the empty string first, "/a" at
    // 217 and "/bc" at 220.
    const char* empty = base + 216;
    EXPECT_EQ(*empty, '\0');
    EXPECT_EQ(std::memcmp(base + 217, "/a\0/bc\0", 7), 0);

    const dictstruction first = ItemAt(block, 0);
    const dictstruction second = ItemAt(block, 1);
    const dictstruction end = ItemAt(block, 2);
    // Both null texts share the single empty string, which is why the size counts it once.
    EXPECT_EQ(first.text1, empty);
    EXPECT_EQ(first.text2, empty);
    EXPECT_EQ(first.name, base + 217);
    EXPECT_EQ(second.name, base + 220);
    EXPECT_EQ(second.offset, 4u);
    EXPECT_EQ(second.maximum, 9);
    EXPECT_EQ(end.type, DICT_TYPE_END);
}

TEST(StioTemplate, EmptyTemplateIsRefused)
{
    // The end item alone counts as no template: the size is 0 and flattening reports -1.
    const dictstruction items[] = {dictstruction{}};
    EXPECT_EQ(StioTemplateSize(items), 0u);
    uint8_t buffer[sizeof(dictstruction) + 1];
    EXPECT_EQ(FlattenStioTemplate(buffer, items), -1);
}

TEST(StioTemplate, CommonTailInItsOrderOffsetsAndLimits)
{
    // The argument is where the tail begins in the module's record, and each item's offset is that
    // plus its place in the tail. The items are not listed in record order: the strings lie at 4,
    // 68 and 100, before the spare integers at 132 to 144, yet come last.
    const std::vector<dictstruction> tail = CommonTailItems(248);
    struct Expected {
        const char* name;
        uint32_t type;
        uint32_t offset;
        uint32_t size;
        int32_t maximum;
    };
    const Expected expected[] = {
        {"/XSteermanJobID", DICT_TYPE_INTEGER, 248, 0, 2147483647},
        {"/XSpareOne", DICT_TYPE_INTEGER, 248 + 132, 0, 2147483647},
        {"/XSpareTwo", DICT_TYPE_INTEGER, 248 + 136, 0, 2147483647},
        {"/XSpareThree", DICT_TYPE_INTEGER, 248 + 140, 0, 2147483647},
        {"/XSpareFour", DICT_TYPE_INTEGER, 248 + 144, 0, 2147483647},
        {"/XSteermanPipeName", DICT_TYPE_BYTES, 248 + 4, 64, 0},
        {"/XSpareStringOne", DICT_TYPE_BYTES, 248 + 68, 32, 0},
        {"/XSpareStringTwo", DICT_TYPE_BYTES, 248 + 100, 32, 0},
    };
    // Has to stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(tail.size(), std::size(expected));
    for (size_t i = 0; i < tail.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(tail[i].name, expected[i].name);
        EXPECT_EQ(tail[i].type, expected[i].type);
        EXPECT_EQ(tail[i].offset, expected[i].offset);
        EXPECT_EQ(tail[i].size, expected[i].size);
        EXPECT_EQ(tail[i].minimum, 0);
        EXPECT_EQ(tail[i].maximum, expected[i].maximum);
        EXPECT_EQ(tail[i].flag, 0u);
        EXPECT_STREQ(tail[i].text1, "");
    }
}

using SettingsSelectors = FrameworkTest;

TEST_F(SettingsSelectors, TemplateAndDefaultRecordThroughTheSelectors)
{
    uint32_t size = 0;
    // The last member points at the result: a number for the size selectors, the buffer itself for
    // the fill selectors.
    StioParams sizeQuery{0, 0, &size};
    ASSERT_EQ(Call(D_CBSTIOTEMPL, &sizeQuery), PLUGIN_HANDLED);
    // Six items of the module, eight of the tail, the end item.
    ASSERT_GT(size, 72u * 15);
    std::vector<uint8_t> block(size);
    StioParams fill{0, 0, block.data()};
    ASSERT_EQ(Call(D_GETSTIOTEMPL, &fill), PLUGIN_HANDLED);
    EXPECT_STREQ(ItemAt(block, 0).name, "/VovaMaxPageWidth");
    EXPECT_STREQ(ItemAt(block, 6).name, "/XSteermanJobID");
    EXPECT_STREQ(ItemAt(block, 13).name, "/XSpareStringTwo");
    EXPECT_EQ(ItemAt(block, 14).type, DICT_TYPE_END);

    uint32_t recordSize = 0;
    StioParams dataSize{0, 0, &recordSize};
    ASSERT_EQ(Call(D_CBSTIODATA, &dataSize), PLUGIN_HANDLED);
    // Must hold before the record is fetched, since the selector writes that many bytes into
    // defaults.
    ASSERT_EQ(recordSize, sizeof(TestSettings));
    TestSettings defaults;
    // Garbage in every byte, so the zeros and empty strings checked below can only come from the
    // selector.
    std::memset(&defaults, 0xAB, sizeof defaults);
    StioParams data{0, 0, &defaults};
    ASSERT_EQ(Call(D_GETSTIODATA, &data), PLUGIN_HANDLED);
    EXPECT_EQ(defaults.TestExposure, 128);
    EXPECT_STREQ(defaults.TestBoard, "Board 1");
    EXPECT_EQ(defaults.tail.XSteermanJobID, 0);
    EXPECT_STREQ(defaults.tail.XSteermanPipeName, "");
    EXPECT_EQ(defaults.tail.XSpareFour, 0);
}

TEST_F(SettingsSelectors, GetStringRefusesAStringThatDoesNotFitWithItsTerminator)
{
    char buffer[64];
    const std::string longest = "A longer board name";  // index 2 of the list
    struct Case {
        uint32_t list;
        uint32_t index;
        uint32_t size;
        int16_t answer;
        const char* text;
    };
    // The longest name has 19 characters: a size of 19 is refused and 20 is accepted. Nothing is
    // cut to fit. An index past the closing empty string, an unknown list and a size of 0 are
    // refused as well.
    const Case cases[] = {
        {TEST_LIST_ID, 0, 64, PLUGIN_HANDLED, "Board 1"},
        {TEST_LIST_ID, 2, static_cast<uint32_t>(longest.size()), PLUGIN_NOT_HANDLED, nullptr},
        {TEST_LIST_ID, 2, static_cast<uint32_t>(longest.size() + 1), PLUGIN_HANDLED, "A longer board name"},
        {TEST_LIST_ID, 3, 64, PLUGIN_HANDLED, ""},  // every list ends with an empty string
        {TEST_LIST_ID, 4, 64, PLUGIN_NOT_HANDLED, nullptr},
        {99, 0, 64, PLUGIN_NOT_HANDLED, nullptr},
        {TEST_LIST_ID, 0, 0, PLUGIN_NOT_HANDLED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.list << "/" << c.index << " size " << c.size);
        // Wipes the previous case's answer, which could otherwise pass for this one's.
        std::memset(buffer, 'x', sizeof buffer);
        PluginStringQuery query{c.list, c.index, c.size, buffer};
        EXPECT_EQ(Call(D_GETSTRING, &query), c.answer);
        if (c.text) {
            EXPECT_STREQ(buffer, c.text);
        }
    }
    PluginStringQuery noBuffer{TEST_LIST_ID, 0, 64, nullptr};
    EXPECT_EQ(Call(D_GETSTRING, &noBuffer), PLUGIN_NOT_HANDLED);
}

TEST_F(SettingsSelectors, DialogDefinitionNeedsAKindAndACapabilityRecord)
{
    deviceCapabilities capabilities{};
    deviceConfig config{};
    DeviceDescription device{0, &capabilities, &config, nullptr, nullptr};
    // The query keeps the address of device, so the assignments to device below change what the
    // following calls see.
    DialogDefnParams query{TEST_DIALOG_ID, 0, 0, &device, 0, 0};
    // The capability record is present here, so it is the kind of 0 that is refused; the next call
    // has a kind but no capabilities.
    EXPECT_EQ(Call(D_GETDLGDEFN, &query), PLUGIN_NOT_HANDLED);
    device = {2, nullptr, &config, nullptr, nullptr};
    EXPECT_EQ(Call(D_GETDLGDEFN, &query), PLUGIN_NOT_HANDLED);

    device = {2, &capabilities, &config, nullptr, nullptr};
    ASSERT_EQ(Call(D_GETDLGDEFN, &query), PLUGIN_HANDLED);
    EXPECT_EQ(query.outWord, TEST_DIALOG_ID);
    EXPECT_EQ(query.count, 3u);
    EXPECT_EQ(query.templateId, TEST_TEMPLATE_ID);
    EXPECT_NE(PLUGIN_DIALOG_TEMPLATE(TEST_TEMPLATE_ID), nullptr);
    EXPECT_EQ(PLUGIN_DIALOG_TEMPLATE(TEST_TEMPLATE_ID + 1), nullptr);

    // An unknown dialog is still handled and simply has no controls, unlike an unknown string
    // list.
    DialogDefnParams other{TEST_DIALOG_ID + 1, 0, 0, &device, 0, 0};
    ASSERT_EQ(Call(D_GETDLGDEFN, &other), PLUGIN_HANDLED);
    EXPECT_EQ(other.count, 0u);
}

TEST_F(SettingsSelectors, DoobrisFollowTheDeviceType)
{
    deviceCapabilities capabilities{};
    deviceConfig config{};
    DeviceDescription device{3, &capabilities, &config, "", nullptr};
    for (uint32_t type : {0u, TEST_FIRST_TYPE_WITHOUT_PUNCH}) {
        SCOPED_TRACE(type);
        capabilities.deviceFlags[1] = type;
        // Three entries, the count the dialog definition reports. The fetch call carries no array
        // size, so a shorter array would be overrun.
        Doobri objects[3] = {};
        DoobrisParams fetch{TEST_DIALOG_ID, objects, &device};
        ASSERT_EQ(Call(D_GETDOOBRIS, &fetch), PLUGIN_HANDLED);
        EXPECT_EQ(objects[1].doobriClass, DOOBRI_LIST);
        EXPECT_EQ(objects[1].listId, TEST_LIST_ID);
        EXPECT_EQ(objects[2].controlId, 1004u);
        // The control stays in the list for device types without a punch and is only marked
        // hidden, so the positions do not shift.
        EXPECT_EQ(objects[2].state, type >= TEST_FIRST_TYPE_WITHOUT_PUNCH ? DOOBRI_HIDDEN : 0u);
    }
    DeviceDescription none{0, &capabilities, &config, "", nullptr};
    Doobri objects[3] = {};
    DoobrisParams refused{TEST_DIALOG_ID, objects, &none};
    EXPECT_EQ(Call(D_GETDOOBRIS, &refused), PLUGIN_NOT_HANDLED);
}

// A module's record from the page's copy: a short copy keeps the defaults past its end, and
// no copy at all (a module's own tests, before any page) leaves the defaults whole.
TEST(PageSettingsCopyTest, TheCopyOverTheDefaultsAsFarAsItReaches)
{
    struct Record {
        int32_t first = 5;
        int32_t second = 6;
    };
    // A reference into state shared by the whole process, so the old content is saved here and put
    // back at the end for the tests that run later.
    std::vector<uint8_t>& copy = Framework().settings;
    const std::vector<uint8_t> kept = copy;
    copy.clear();
    Record r = PageSettingsCopy(Record{});
    EXPECT_EQ(r.first, 5);
    EXPECT_EQ(r.second, 6);
    const int32_t seven = 7;
    // Four bytes reach only the first member: it becomes 7, and second keeps its default of 6.
    copy.assign(sizeof seven, 0);
    std::memcpy(copy.data(), &seven, sizeof seven);
    r = PageSettingsCopy(Record{});
    EXPECT_EQ(r.first, 7);
    EXPECT_EQ(r.second, 6);
    copy = kept;
}

}  // namespace
}  // namespace vq::plugin::test
