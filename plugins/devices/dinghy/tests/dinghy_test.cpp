// dinghy's tables, the scanner status decided, the supply cassette record, the supply left,
// the registry values the drum tools read and the media status answered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/system_error.h"
#include "plugins/devices/dinghy/dinghy_machines.h"
#include "plugins/devices/dinghy/dinghy_media.h"
#include "plugins/devices/dinghy/dinghy_registry.h"
#include "plugins/devices/dinghy/dinghy_settings.h"
#include "plugins/devices/dinghy/dinghy_status.h"
#include "plugins/devices/dinghy/dinghy_types.h"
#include "plugins/devices/yardarm/yardarm_errors.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"

namespace vq::dinghy::test {
namespace {

using namespace vq::plugin;
namespace p = vq::platform;

// Checks the descriptor the framework reads: the SCSI access library and its minimum version, the
// record offsets, the error table and the menu. The size and tail offset repeat the asserts in
// dinghy_settings.h, so a change of layout has to be made in both.
TEST(DinghyModule, IsTheSCSIVariantOverCdbport45WithYardarmsTable)
{
    const DeviceModule& module = ThisDeviceModule();
    EXPECT_STREQ(module.pluginName, "dinghy");
    EXPECT_TRUE(module.scsi);
    EXPECT_STREQ(module.accessLibrary, "cdbport");
    EXPECT_EQ(module.libraryMinimum[0], 4);
    EXPECT_EQ(module.libraryMinimum[1], 5);
    EXPECT_EQ(module.settingsSize, 316u);
    EXPECT_EQ(module.tailOffset, 168u);
    EXPECT_EQ(module.pageLimitOffset, 0u);
    EXPECT_EQ(module.gripperOffset, 0u);
    EXPECT_EQ(module.typeCount, 4u);
    // The shared table itself, not a copy: no recorder conditions, its own driver row.
    EXPECT_EQ(module.errors.data(), yardarm::SharedErrorTable("dinghy", false).data());
    EXPECT_STREQ(module.errors.front().shortText, "dinghy driver missing");
    EXPECT_STREQ(module.errors.front().longText, "Unable to open the SCSI class driver for the dinghy");
    // Class 0 numbers 0x170 to 0x17F must be absent from this variant of the shared table.
    for (const ErrorTableEntry& e : module.errors)
        EXPECT_FALSE(e.errorClass == 0 && e.number >= 0x170 && e.number <= 0x17F) << e.number;
    EXPECT_EQ(module.errors.back().errorClass, ERROR_CLASS_SCSI_END);
    EXPECT_EQ(module.ErrorStatus, yardarm::ErrorStatus);

    // The third query runs past the two real entries and must answer with empty text and kind 0,
    // which marks the end of the menu.
    const char* const menu[] = {"Eject Exposed Media", "Dump dinghy Job List", ""};
    for (uint32_t i = 0; i < 3; ++i) {
        PluginMenuOptionQuery query{};
        query.index = i;
        module.GetMenuOption(&query);
        EXPECT_STREQ(query.text, menu[i]);
        EXPECT_EQ(query.kind, i < 2 ? 1u : 0u);
    }
}

// Repeats the type table by hand and compares it with what CopyCapAndConfig fills in, so a changed
// number in either place shows up.
TEST(DinghyTypes, FourRecordersWithTheirResolutionsAndSizes)
{
    struct Row {
        const char* name;
        std::vector<int32_t> dpi;
        std::vector<uint32_t> values;
        uint32_t width, length;  // the floats' bits
        uint32_t widthWord, lengthWord;
    };
    // The 8000 and 8200 expect the same values; their rows differ only in name and index.
    const std::vector<uint32_t> v8000 = {10000000, 13300000, 15000000, 17500000, 17500000};
    const Row rows[] = {
        {"dinghy 2000", {1219, 1829, 2438, 3658}, {10000000, 13300000, 15000000, 20000000}, 0x419F0E1C, 0x415F9F3E,
         505, 355},
        {"dinghy 4000", {1219, 1829, 2438, 3658, 4876}, {10000000, 13300000, 15000000, 20000000, 25000000},
         0x41C5CB97, 0x41EF5EBD, 628, 760},
        {"dinghy 8000", {1219, 1829, 2438, 3600, 3658}, v8000, 0x42214285, 0x422C4891, 1024, 1094},
        {"dinghy 8200", {1219, 1829, 2438, 3600, 3658}, v8000, 0x42214285, 0x422C4891, 1024, 1094},
    };
    for (uint32_t index = 0; index < 4; ++index) {
        const Row& row = rows[index];
        // Fresh zeroed records for each type, so nothing from the previous row can satisfy a
        // check.
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, index);
        EXPECT_STREQ(caps.typeName, row.name);
        EXPECT_EQ(caps.kindWord, 0x1440u);
        ASSERT_EQ(caps.xCount, row.dpi.size()) << row.name;
        // Both axes are held against the same list, and each value against the resolution at its
        // own position.
        for (size_t i = 0; i < row.dpi.size(); ++i) {
            EXPECT_EQ(caps.xResolutions[i], row.dpi[i]) << row.name;
            EXPECT_EQ(caps.yResolutions[i], row.dpi[i]) << row.name;
            EXPECT_EQ(config.perResolution[i], row.values[i]) << row.name;
        }
        // The floats are compared as bits, since the table promises the sizes exactly and a near
        // value must fail.
        uint32_t width = 0, length = 0;
        std::memcpy(&width, &caps.maxWidth, 4);
        std::memcpy(&length, &caps.maxLength, 4);
        EXPECT_EQ(width, row.width) << row.name;
        EXPECT_EQ(length, row.length) << row.name;
        EXPECT_EQ(caps.flagWordA, row.widthWord);
        EXPECT_EQ(caps.flagWordB, row.lengthWord);
        EXPECT_EQ(caps.deviceFlags[0], 0x400u);
        // The second flag word carries the type index, which tells the 8000 from the 8200 apart
        // from the name.
        EXPECT_EQ(caps.deviceFlags[1], index);
        EXPECT_EQ(config.defaultXResolution, 1219);
        EXPECT_EQ(config.defaultYResolution, 1219);
        EXPECT_EQ(config.defaultExposure, 100);
        // The name must lead back to the index it came from, which ties the row order to
        // DinghyType.
        EXPECT_EQ(TypeOfName(row.name), static_cast<int>(index));
        EXPECT_EQ(LengthWord(index), static_cast<int32_t>(row.lengthWord));
    }
    // Case does not matter, but a name one character short is no match.
    EXPECT_EQ(TypeOfName("DINGHY 8200"), TYPE_8200);
    EXPECT_EQ(TypeOfName("dinghy 820"), TYPE_NONE);
    // Index 4 is the first one past the table. The null config also shows that the capabilities
    // can be asked for alone.
    deviceCapabilities unknown{};
    CopyCapAndConfig(&unknown, nullptr, 4);
    EXPECT_STREQ(unknown.typeName, "");
}

// Holds the defaults, the template rows, the dialog and the lists to fixed numbers, then tries the
// imposition texts.
TEST(DinghySettings, RecordDefaultsTemplateAndLists)
{
    const DinghySettings& s = DefaultSettings();
    EXPECT_EQ(s.maxPageWidth, 0);
    EXPECT_EQ(s.VovaJobGetAhead, 5);
    EXPECT_EQ(s.VovaFeedFudgeFactor, 72);
    EXPECT_STREQ(s.XImpositionMode, "None");
    EXPECT_STREQ(s.DriverName, "DorvaneScsiPrinter0");
    EXPECT_STREQ(s.XMediaThickness, "4 mil");
    EXPECT_STREQ(s.XMediaSelection, "Film");
    const auto items = SettingsItems();
    ASSERT_EQ(items.size(), 12u);
    // A sample of rows by index, with the offsets the settings record must keep. The maximum is
    // the limit for a number, 1 for a switch and 0 for a text.
    const struct {
        size_t index;
        const char* name;
        uint32_t offset;
        int32_t maximum;
    } keys[] = {{0, "/VovaJobGetAhead", 8, 64},    {1, "/VovaFeedFudgeFactor", 12, 1000},
                {3, "/FastScanOffset", 20, 5080},  {6, "/XImpositionMode", 32, 0},
                {8, "/DriverName", 68, 0},         {11, "/XNoInterleaf", 164, 1}};
    for (const auto& k : keys) {
        EXPECT_STREQ(items[k.index].name, k.name);
        EXPECT_EQ(items[k.index].offset, k.offset) << k.name;
        EXPECT_EQ(items[k.index].maximum, k.maximum) << k.name;
    }
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].templateId, DINGHY_TEMPLATE_ID);
    // Seven objects, one for each row of kFields.
    EXPECT_EQ(Dialogs()[0].objects.size(), 7u);

    const auto lists = OptionLists();
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0].listId, 2u);
    // Position 2 matters beyond the display, because ImpositionMode matches its text to answer 2.
    EXPECT_STREQ(lists[0].strings[2], "Fast scan imposition");
    EXPECT_EQ(lists[1].listId, 5u);
    EXPECT_STREQ(lists[1].strings[8], "12 mil");
    // The empty string after the nine thicknesses is the end mark and must stay in the list.
    EXPECT_STREQ(lists[1].strings[9], "");
    EXPECT_EQ(lists[2].listId, 6u);
    EXPECT_STREQ(lists[2].strings[3], "Flexiplate");
    EXPECT_STREQ(lists[2].strings[4], "");

    // Works on a copy, since the defaults are shared and constant.
    DinghySettings mode = s;
    // The third text shows that case is ignored, the last that a beginning of a list entry is not
    // enough.
    const std::pair<const char*, int32_t> modes[] = {
        {"None", 0}, {"Slow scan imposition", 1}, {"FAST SCAN IMPOSITION", 2}, {"Slow scan", 0}};
    for (const auto& [text, expected] : modes) {
        std::strcpy(mode.XImpositionMode, text);
        EXPECT_EQ(ImpositionMode(mode), expected) << text;
    }
}

// A recorder ready to image: supply A valid, loaded and ready, take-up ready, processor
// ready, media loaded.
std::vector<uint8_t> ReadyStatus()
{
    // Bytes left at zero stand for no download active, no open panel, and no media, traverse or
    // laser condition.
    std::vector<uint8_t> s(25, 0);
    s[0] = 0x27;
    s[1] = 25;
    // Adds up to 0x1D; the rows below clear one of these bits at a time.
    s[12] = 0x01 | 0x04 | 0x08 | 0x10;  // SAV TCV TCS SAI
    s[13] = 1;
    s[15] = 1;
    s[16] = 1;
    return s;
}

// Each row spoils a single byte of a ready record and expects the code that follows, which pins
// both the tests and the arithmetic of the codes.
TEST(DinghyScannerStatus, DecidesTheFirstConditionThatStopsThePage)
{
    // `at` is the byte to overwrite and `value` what goes there; the ready row writes back the
    // value already present.
    struct Row {
        const char* name;
        size_t at;
        uint8_t value;
        const char* type;
        uint32_t expected;
    };
    // For byte 12, 0x1C drops SAV, 0x0D drops SAI, 0x19 drops TCV and 0x15 drops TCS. The same
    // byte can give different answers by type: 5 in byte 17 stops the 8200 with 0x205 but lets the
    // 8000 go on.
    const Row rows[] = {
        {"ready", 0, 0x27, "dinghy 4000", 0},
        {"length 22 is short", 1, 22, "dinghy 4000", 1027},
        {"length 23 only warns", 1, 23, "dinghy 4000", 0},
        {"length 24 only warns", 1, 24, "dinghy 4000", 0},
        {"download still active", 10, 0x04, "dinghy 4000", 283},
        {"slot A not valid", 12, 0x1C, "dinghy 4000", 256},
        {"supply not loaded", 12, 0x0D, "dinghy 4000", 257},
        {"cassette invalid", 13, 0, "dinghy 4000", 260},
        {"cassette not in place", 13, 2, "dinghy 4000", 261},
        {"cassette empty", 13, 3, "dinghy 4000", 262},
        {"details unknown", 13, 4, "dinghy 4000", 263},
        {"not loaded", 13, 5, "dinghy 4000", 264},
        {"cassette other", 13, 9, "dinghy 4000", 265},
        {"2000 take-up not valid", 12, 0x19, "dinghy 2000", 1029},
        {"2000 take-up not selected", 12, 0x15, "dinghy 2000", 1030},
        {"2000 take-up status 0", 15, 0, "dinghy 2000", 1031},
        {"2000 take-up full", 15, 3, "dinghy 2000", 1033},
        {"2000 take-up other", 15, 8, "dinghy 2000", 1034},
        {"2000 ignores the processor", 16, 0, "dinghy 2000", 0},
        {"processor 0", 16, 0, "dinghy 8200", 266},
        {"processor 7", 16, 7, "dinghy 8200", 267},
        {"processor warming", 16, 3, "dinghy 4000", 268},
        {"processor 5", 16, 5, "dinghy 4000", 270},
        {"processor 6 goes on", 16, 6, "dinghy 4000", 0},
        {"8000 media status 5 warns", 17, 5, "dinghy 8000", 0},
        {"8200 media status 5 fails", 17, 5, "dinghy 8200", 0x205},
        {"media not loaded goes on", 17, 1, "dinghy 8200", 0},
        {"left panel", 19, 0x01, "dinghy 4000", 272},
        {"top panel", 19, 0x08, "dinghy 4000", 275},
        {"front door", 19, 0x20, "dinghy 4000", 276},
        {"cover", 19, 0x80, "dinghy 4000", 277},
        {"traverse initialising", 21, 6, "dinghy 4000", 0},
        {"traverse fault", 21, 0x13, "dinghy 4000", 0x113},
        {"calibration", 22, 0x01, "dinghy 4000", 278},
        {"laser end of life", 22, 0x10, "dinghy 4000", 282},
        {"no known type checks the processor", 16, 4, "other", 269},
    };
    for (const Row& row : rows) {
        // A new record for each row, so one row's change does not carry into the next.
        std::vector<uint8_t> status = ReadyStatus();
        status[row.at] = row.value;
        EXPECT_EQ(CheckScannerStatus(status, row.type), row.expected) << row.name;
    }
    // A record cut short reads as zeros past its end.
    const std::vector<uint8_t> ready = ReadyStatus();
    // Two bytes keep the claimed length of 25, so the record is not refused as short; byte 12 then
    // reads as zero, SAV is clear and the answer is 256.
    const std::vector<uint8_t> cut(ready.begin(), ready.begin() + 2);
    EXPECT_EQ(CheckScannerStatus(cut, "dinghy 4000"), 256u);
    // An empty span gives a length of 0 and so 1027, and the null name must be accepted on the
    // way.
    EXPECT_EQ(CheckScannerStatus({}, nullptr), 1027u);
}

// Follows the supply from host figures to the bytes of the cassette record, with the fallbacks for
// figures that are missing or out of range.
TEST(DinghyMedia, ThicknessCodesAndTheCassetteRecord)
{
    // Sizes outside the list, and text without a number, get the same code as 4 mil.
    const std::pair<const char*, int32_t> thickness[] = {{"3 mil", 100}, {"13 mil", 100}, {"7 mil", 170},
                                                         {"4 mil", 100}, {"12 mil", 300}, {"mil", 100}};
    for (const auto& [text, code] : thickness)
        EXPECT_EQ(ThicknessCode(ThicknessMils(text)), code) << text;

    // Nothing known: 1016 mm of media as wide as the type is long.
    MediaDetails unknown = DetailsFor(-1, 0, 1219, 760, "4 mil", "Film", false);
    // A remaining length of -1 means unknown and gives the 1016 mm stand-by length.
    EXPECT_EQ(unknown.lengthMm, 1016);
    EXPECT_EQ(unknown.widthMm, 760);
    // With a resolution of 0 the width cannot be worked out, so it falls back to the type's
    // length, 355.
    EXPECT_EQ(DetailsFor(0, 100, 0, 355, "4 mil", "Film", false).widthMm, 355);

    const MediaDetails known = DetailsFor(1200, 14400, 1219, 355, "7 mil", "Plate", true);
    EXPECT_EQ(known.lengthMm, 3048);  // (1200 x 2540 + 500) / 1000
    EXPECT_EQ(known.widthMm, 300);    // 14400 / 1219 x 25.4 + 0.5
    EXPECT_EQ(known.thickness, 170);
    // 0x08 for Plate, with 0x10 added by the last argument being true.
    EXPECT_EQ(known.bits, 0x18);
    const auto record = CassetteRecord(known);
    // Numbers go high byte first: 3048 is 0x0BE8 in bytes 3 to 6, 300 is 0x012C in bytes 9 and 10,
    // and 170 is 0xAA in byte 12. The last byte is the media bits.
    const std::array<uint8_t, 14> golden = {0, 0, 1, 0x00, 0x00, 0x0B, 0xE8, 2, 116, 0x01, 0x2C, 0x00, 0xAA, 0x18};
    EXPECT_EQ(record, golden);

    // Unlike the imposition mode, the media name is matched with regard to case: "plate" is not
    // recognised and gets Film's 1.
    const std::pair<const char*, uint8_t> media[] = {{"Film", 1}, {"Plate", 8}, {"Paper", 2}, {"Flexiplate", 4},
                                                     {"plate", 1}};
    for (const auto& [text, bits] : media)
        EXPECT_EQ(MediaBits(text, false), bits) << text;
    // A remaining length the host made up beyond 32 bits stays a number.
    EXPECT_EQ(DetailsFor(INT32_MAX, 0, 0, 355, "4 mil", "Film", false).lengthMm, INT32_MAX);
}

// Reads the length back out of the page, in tenths of an inch, and tells an empty supply from a
// page that cannot be read.
TEST(DinghyMedia, SupplyLeftFromPage2B)
{
    // Bytes 3 to 6 hold 0x03E8, 1000 mm, which is 393.7 tenths of an inch; the fraction is
    // dropped.
    std::vector<uint8_t> page = {0x2B, 14, 1, 0x00, 0x00, 0x03, 0xE8, 2, 116, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SupplyLeftTenths(page), 393);  // 1000 mm
    page[1] = 6;  // shorter than expected: warned, still read
    EXPECT_EQ(SupplyLeftTenths(page), 393);
    // A length of zero is a real answer, 0, and not a missing one.
    page[5] = page[6] = 0;
    EXPECT_EQ(SupplyLeftTenths(page), 0);
    // Six bytes end before the last byte of the length, so there is no value to give.
    EXPECT_EQ(SupplyLeftTenths(std::span<const uint8_t>(page.data(), 6)), std::nullopt);
}

// Gives each test an empty registry store in its own folder and a fresh media state, as the code
// under test writes to both.
class DinghyRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folder.
        folder = std::filesystem::temp_directory_path() /
                 ("dinghy_registry_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        ASSERT_EQ(p::registry_open_store(folder / "registry.db", nullptr), p::ERROR_SUCCESS);
        // Media() is state shared by the whole process, so it is reset before a test and again
        // after it.
        Media() = MediaState{};
    }
    void TearDown() override
    {
        Media() = MediaState{};
        // With an error code remove_all reports trouble here instead of throwing out of the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // Returns the raw bytes of a value, a stored NUL included. A key that does not open and a
    // value that is not there give different marks, so a test can tell the two apart.
    std::string Text(const char* key, const std::string& name)
    {
        p::RegKey k;
        std::vector<uint8_t> data;
        uint32_t type = 0;
        if (p::reg_open_key(p::HKEY_CURRENT_USER, key, p::KEY_READ, &k) != p::ERROR_SUCCESS)
            return "<no key>";
        const uint32_t r = p::reg_query_value(k, name, &type, &data);
        p::reg_close_key(k);
        if (r != p::ERROR_SUCCESS)
            return "<none>";
        return std::string(data.begin(), data.end());
    }
    // Meant for a value that exists, since the marks Text returns would be read as a number too.
    // At most four bytes are copied into a zeroed word.
    uint32_t Dword(const char* name)
    {
        const std::string text = Text(SETTINGS_KEY, name);
        uint32_t value = 0;
        std::memcpy(&value, text.data(), std::min<size_t>(text.size(), 4));
        return value;
    }
    std::filesystem::path folder;
};

// Checks the two things kept in the registry: job names by id, and the offsets that say whether
// imposed pages are waiting.
TEST_F(DinghyRegistry, JobMapAndImpositionValues)
{
    RecordJobName(7, "brochure.ps", 1);
    // 100 characters exceed JOB_NAME_MAX, so 63 are kept and the NUL makes 64.
    RecordJobName(8, std::string(100, 'x'), 1);
    // The id is written in decimal as the value's name, and the NUL is part of the stored data.
    EXPECT_EQ(Text(JOB_MAP_KEY, "7"), std::string("brochure.ps") + '\0');
    std::string cut(63, 'x');
    cut += '\0';
    EXPECT_EQ(Text(JOB_MAP_KEY, "8"), cut);

    // Nothing has been stored yet, and that must read as no media waiting rather than as a
    // failure.
    EXPECT_FALSE(ImposedMediaStored());
    p::RegKey key;
    ASSERT_EQ(p::reg_create_key(p::HKEY_CURRENT_USER, SETTINGS_KEY, p::KEY_ALL_ACCESS, &key), p::ERROR_SUCCESS);
    // Both offsets present but zero still mean nothing is waiting; one of them not 0 is enough to
    // change the answer.
    const uint32_t zero = 0, used = 2540;
    p::reg_set_value(key, "FSOffset", p::REG_DWORD, &zero, 4);
    p::reg_set_value(key, "FSMaxOffset", p::REG_DWORD, &zero, 4);
    EXPECT_FALSE(ImposedMediaStored());
    p::reg_set_value(key, "FSMaxOffset", p::REG_DWORD, &used, 4);
    p::reg_close_key(key);
    EXPECT_TRUE(ImposedMediaStored());
}

// Walks through the exchange in order, each step building on the media state the one before it
// left.
TEST_F(DinghyRegistry, MediaStatusAnswersTheSupplyOnceAndTakesTheHosts)
{
    // D_GETMEDIASTATUS goes to the module, which sees what the host passed.
    MediaStatusParams params{0, 0.0f, 0.0f, 0.0f};
    // Unknown figures come back as -1 in each field, overwriting what the host passed.
    EXPECT_EQ(GetMediaStatus(&params), PLUGIN_HANDLED);  // nothing known
    EXPECT_EQ(params.status, -1);
    EXPECT_FLOAT_EQ(params.supply, -1.0f);
    EXPECT_FLOAT_EQ(params.takeup, -1.0f);
    EXPECT_FLOAT_EQ(params.spare, -1.0f);
    // Merely asking must not count as a new cassette, so not even the key is created.
    EXPECT_EQ(Text(SETTINGS_KEY, "Cassette Id"), "<no key>");

    // Sets up a known supply that has not been asked for yet; 393 tenths must be answered as 39.3.
    Media().remainingTenths = 393;
    Media().statusAsked = false;
    params = {0, 0.0f, 0.0f, 0.0f};
    AnswerMediaStatus(&params);
    EXPECT_FLOAT_EQ(params.supply, 39.3f);
    EXPECT_FLOAT_EQ(params.takeup, -1.0f);
    // The mark that makes the next call take the host's figure instead of answering.
    EXPECT_TRUE(Media().statusAsked);

    // Asked again before the next page: the host's own supply is taken as a new cassette.
    params = {0, 125.5f, 0.0f, 0.0f};
    AnswerMediaStatus(&params);
    EXPECT_FLOAT_EQ(params.supply, -1.0f);
    // 125.5 becomes 1255 tenths, and the cassette id is stored for the first time, as 1.
    EXPECT_EQ(Media().remainingTenths, 1255);
    EXPECT_EQ(Dword("Cassette Id"), 1u);
    // A negative supply is no cassette: the 1255 stays.
    params = {0, -1.0f, 0.0f, 0.0f};
    AnswerMediaStatus(&params);
    EXPECT_EQ(Media().remainingTenths, 1255);
    params = {0, 1e30f, 0.0f, 0.0f};  // far past any cassette
    AnswerMediaStatus(&params);
    // The figure stops at INT32_MAX instead of overflowing in the conversion.
    EXPECT_EQ(Media().remainingTenths, INT32_MAX);
    // Two and not three, so the call with -1 did not advance the id.
    EXPECT_EQ(Dword("Cassette Id"), 2u);
}

}  // namespace
}  // namespace vq::dinghy::test
