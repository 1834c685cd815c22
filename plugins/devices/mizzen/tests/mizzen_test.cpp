// mizzen's tables, its commands and records (golden CDBs and bytes), the page decisions
// (parameter check, exposure slots, feeds, custom cut), the error severities, and the
// machines over a scripted command port and a stepped clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/scsi_generic.h"
#include "plugins/devices/mizzen/mizzen_errors.h"
#include "plugins/devices/mizzen/mizzen_machines.h"
#include "plugins/devices/mizzen/mizzen_pages.h"
#include "plugins/devices/mizzen/mizzen_settings.h"
#include "plugins/devices/mizzen/mizzen_types.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"

namespace vq::mizzen::test {
namespace {

using namespace vq::plugin;
using Bytes = std::vector<uint8_t>;

// Reads n bytes as a big-endian number by shifting in one byte at a time: 0x01, 0x2C gives 1 * 256
// + 44 = 300. n may be at most 4, and at + n must stay within the buffer.
uint32_t Be(const Bytes& v, size_t at, size_t n)
{
    uint32_t x = 0;
    for (size_t i = 0; i < n; ++i)
        x = x << 8 | v[at + i];
    return x;
}

TEST(MizzenModule, IsTheSCSIVariantOverCdbport57)
{
    const DeviceModule& module = ThisDeviceModule();
    EXPECT_TRUE(module.scsi);
    EXPECT_STREQ(module.pluginName, "mizzen");
    EXPECT_STREQ(module.accessLibrary, "cdbport");
    EXPECT_EQ(module.libraryMinimum[0], 5);
    EXPECT_EQ(module.libraryMinimum[1], 7);
    EXPECT_EQ(module.settingsSize, 320u);
    // The size and tail offset repeat the static asserts of the settings header, so a module table
    // that names another record layout fails here.
    EXPECT_EQ(module.tailOffset, 172u);
    EXPECT_EQ(module.cardSelectionOffset, offsetof(MizzenSettings, DriverName));
    EXPECT_EQ(module.typeCount, 8u);
    EXPECT_EQ(module.errors.back().errorClass, ERROR_CLASS_SCSI_END);
}

TEST(MizzenTypes, EightTypesWithTheirWidthsAndResolutions)
{
    struct Row {
        const char* name;
        float width;
        uint32_t resolutions;
    };
    // The expected rows are written out again instead of being taken from the module's table, so a
    // change to a width or a count there has to be made on purpose in both places.
    const Row rows[] = {
        {"mizzen Plus", 13.3f, 10},          {"mizzen Pro", 13.3f, 10},
        {"mizzen Plus 36", 14.173228f, 10},  {"mizzen Pro 36", 14.173228f, 10},
        {"mizzen Plus 46", 18.110237f, 10},  {"mizzen Pro 46", 18.110237f, 10},
        {"mizzen Plus 52", 20.472441f, 9},   {"mizzen Pro 62", 24.409449f, 10},
    };
    for (uint32_t i = 0; i < MIZZEN_TYPE_COUNT; ++i) {
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, i);
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(caps.version, 3u);
        EXPECT_STREQ(caps.typeName, rows[i].name);
        EXPECT_EQ(caps.kindWord, 0x8220u);
        EXPECT_EQ(caps.maxWidth, rows[i].width);
        EXPECT_EQ(caps.maxLength, 48.0f);
        EXPECT_EQ(caps.sizesWord, 1u);
        EXPECT_EQ(caps.word316, 1u);
        EXPECT_EQ(caps.largeBuffer, 0u);
        EXPECT_EQ(caps.maxWidthPoints, 0u);
        EXPECT_EQ(caps.exposureSupported, 1u);
        EXPECT_EQ(caps.deviceFlags[0], 0x400u);
        // The type index ends up in the second flag word, the same word DialogFor reads to choose
        // between the two dialogs.
        EXPECT_EQ(caps.deviceFlags[1], i);
        ASSERT_EQ(caps.xCount, rows[i].resolutions);
        ASSERT_EQ(caps.yCount, rows[i].resolutions);
        EXPECT_EQ(caps.xResolutions[0], 900);
        // Index 8 is the last one that exists for every type, because the Plus 52 has nine
        // resolutions. The tenth, 3048, is checked after the loop on a type that has it.
        EXPECT_EQ(caps.xResolutions[8], 2540);
        EXPECT_EQ(config.defaultXResolution, 900);
        EXPECT_EQ(config.defaultYResolution, 900);
        EXPECT_EQ(config.defaultExposure, 0);
        EXPECT_EQ(config.perResolution[0], 7200000u);
        // Index 7 is 2400 dpi, which shows that the per-resolution values were copied in step with
        // the resolutions.
        EXPECT_EQ(config.perResolution[7], 13300000u);
        EXPECT_EQ(config.word144, 7200000u);
        EXPECT_EQ(config.outputAttributes, 0u);
    }
    deviceCapabilities caps{};
    // A null config has to be accepted, since callers may want the capabilities alone.
    CopyCapAndConfig(&caps, nullptr, 7);
    EXPECT_EQ(caps.xResolutions[9], 3048);
}

TEST(MizzenSettings, TemplateOrderDefaultsAndLists)
{
    const auto items = SettingsItems();
    ASSERT_EQ(items.size(), MIZZEN_ITEM_COUNT);
    std::vector<std::string> keys;
    for (const dictstruction& item : items)
        keys.emplace_back(item.name);
    const std::vector<std::string> expected = {
        "/VovaMaxPageWidth", "/VovaMaxPageDepth", "/HeadPunch",   "/HeadPunchOffset", "/TailPunch",
        "/TailPunchOffset",  "/PlateNegate",      "/HalfY",       "/QualityY",        "/PlateLeader",
        "/PlateLength",      "/PlateTrailer",     "/DebugValue1", "/DebugValue2",     "/DebugValue3",
        "/DebugValue4",      "/DebugValue5",      "/DebugValue6", "/DebugValue7",     "/DebugValue8",
        "/DebugValue9",      "/DriverName"};
    // The order matters as well as the names, because the dialogs refer to items by their position
    // in this list.
    EXPECT_EQ(keys, expected);
    // Item 12 is the first debug value at 104; item 20 is the ninth, at 104 + 8 * 4 = 136.
    EXPECT_EQ(items[12].offset, 104u);
    EXPECT_EQ(items[20].offset, 136u);
    EXPECT_EQ(items[0].maximum, 69500);
    EXPECT_STREQ(DefaultSettings().DriverName, "DorvaneScsiPrinter0");
    EXPECT_EQ(DefaultSettings().HeadPunch[0], 0);
    // Head and tail share one set of strings, so both lists must pass the same checks.
    for (const OptionList& list : OptionLists()) {
        ASSERT_EQ(list.strings.size(), 5u);
        EXPECT_STREQ(list.strings[1], "Punch A");
        EXPECT_STREQ(list.strings[3], "Enabled");
        EXPECT_STREQ(list.strings[4], "");
    }
}

TEST(MizzenSettings, TheDialogOfTypeEightShowsTheDebugValuesAndPunchesHideWithoutAUnit)
{
    deviceCapabilities type{};
    CopyCapAndConfig(&type, nullptr, 0);
    const DialogDefinition* normal = DialogFor(MIZZEN_DIALOG_ID, type);
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->templateId, 3700u);
    EXPECT_EQ(normal->objects.size(), 10u);
    // Overwriting the flag word turns the filled type 0 record into a type 8 one, which is all
    // DialogFor looks at.
    type.deviceFlags[1] = DEBUG_DEVICE_TYPE;
    const DialogDefinition* debug = DialogFor(MIZZEN_DIALOG_ID, type);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->templateId, 3730u);
    EXPECT_EQ(debug->objects.size(), 17u);
    EXPECT_EQ(DialogTemplates().size(), 2u);

    // A copy, because the definition's objects are shared by later callers while AdjustDoobris
    // writes to the states it is given.
    std::vector<Doobri> objects(debug->objects.begin(), debug->objects.end());
    auto hidden = [&] {
        size_t n = 0;
        for (const Doobri& o : objects)
            n += (o.state & DOOBRI_HIDDEN) ? 1 : 0;
        return n;
    };
    SetPunchUnit(false);
    AdjustDoobris(objects.data(), static_cast<uint32_t>(objects.size()), type);
    // The five are the two punches, their two offsets and debug value 1, which serves as the head
    // punch leader. The normal dialog has no debug value and would give four.
    EXPECT_EQ(hidden(), 5u);
    SetPunchUnit(true);
    AdjustDoobris(objects.data(), static_cast<uint32_t>(objects.size()), type);
    // Adjusting the same array again has to clear the bits the first pass set, not just leave new
    // objects visible.
    EXPECT_EQ(hidden(), 0u);
}

struct CdbRow {
    const char* name;
    Command command;
    Bytes cdb;
    bool toDevice;
    uint32_t size;
};

// Pins each command's ten bytes, direction and data size, then the record that carries it to the
// port. The unit number sits in the top three bits of byte 1, so unit 1 turns 0x01 into 0x01 | 1
// << 5 = 0x21. Lengths are big-endian in bytes 2 and 3: a cut of 393 is 0x0189 and an advance of
// 300 is 0x012C.
TEST(MizzenCommands, GoldenCdbsDirectionsAndSizes)
{
    const CdbRow rows[] = {
        {"status page 0", ReadStatus(0), {0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, false, 188},
        {"status page 1", ReadStatus(1), {0x20, 0x01, 1, 0, 0, 0, 0, 0, 0, 0}, false, 134},
        {"status page 0, unit 1", ReadStatus(0, 1), {0x20, 0x21, 0, 0, 0, 0, 0, 0, 0, 0}, false, 188},
        {"port information", ReadParameters(5), {0x21, 0x01, 5, 0, 0, 0, 0, 0, 0, 0}, false, 8},
        {"machine capabilities", ReadParameters(6), {0x21, 0x01, 6, 0, 0, 0, 0, 0, 0, 0}, false, 8},
        {"exposure values", ReadParameters(7), {0x21, 0x01, 7, 0, 0, 0, 0, 0, 0, 0}, false, 48},
        {"write exposure", WriteExposure(), {0x22, 0x01, 7, 0, 0, 0, 0, 0, 0, 0}, true, 48},
        {"start image", StartImage(), {0x23, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, true, 156},
        {"image", Image(), {0x26, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x40}, false, 0},
        {"cut, default length", Cut(0xFFFF), {0x27, 0x01, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, false, 0},
        {"cut 393", Cut(393), {0x27, 0x01, 0x01, 0x89, 0, 0, 0, 0, 0, 0}, false, 0},
        {"advance 300", Advance(300), {0x29, 0x01, 0x01, 0x2C, 0, 0, 0, 0, 0, 0}, false, 0},
        {"abort", Abort(0), {0x2B, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {"abort, unit 1", Abort(1), {0x2B, 0x21, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {"release, unit 1", ReleaseDisconnect(1), {0x2C, 0x21, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
    };
    for (const CdbRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Bytes(row.command.cdb.begin(), row.command.cdb.end()), row.cdb);
        EXPECT_EQ(row.command.toDevice, row.toDevice);
        EXPECT_EQ(row.command.size, row.size);
        const Bytes record = CommandRecord(row.command);
        // The data area follows the header directly, so a command without data, such as an image
        // or a cut, makes a record of the header alone.
        ASSERT_EQ(record.size(), platform::SCSI_RECORD_HEADER + row.size);
        uint32_t length = 0, direction = 0, size = 0;
        // Record layout: the command length at 0, the command bytes from 4 to 13, the direction at
        // 16 and the data size at 20. The numbers are in host byte order, unlike those inside the
        // command, so they are copied out whole rather than read with Be.
        std::memcpy(&length, record.data(), 4);
        std::memcpy(&direction, record.data() + 16, 4);
        std::memcpy(&size, record.data() + 20, 4);
        EXPECT_EQ(length, 10u);
        EXPECT_EQ(direction, row.toDevice ? 1u : 0u);
        EXPECT_EQ(size, row.size);
        EXPECT_EQ(Bytes(record.begin() + 4, record.begin() + 14), row.cdb);
    }
}

TEST(MizzenPages, StatusPagesPortAndCapabilities)
{
    // Builds a status page by hand so that each flag and number can be traced to its byte. Supply
    // is big-endian in bytes 4 to 7: 0x2EE0 is 12000. Bytes 16, 17 and 18 hold the engine state,
    // the error and the engine mode.
    Bytes page(188, 0);
    page[0] = 0x84;  // polygon error and the reserved bit
    page[1] = 0x01;
    page[2] = 0xF0;
    page[3] = 0xF2;
    page[4] = 0x00, page[5] = 0x00, page[6] = 0x2E, page[7] = 0xE0;  // 12000
    page[11] = 250;
    page[16] = 3, page[17] = 7, page[18] = 2;
    EngineStatus e;
    ASSERT_TRUE(ReadEngineStatus(page, &e));
    EXPECT_TRUE(e.polygonError && e.paperJam && e.wait && e.noOnlineProcessor && e.connect && e.loopShort);
    EXPECT_TRUE(e.paperOut && e.noTakeup && e.supplyDoor && e.takeupDoor && e.cutDone);
    EXPECT_EQ(e.supply, 12000u);
    EXPECT_EQ(e.takeup, 250u);
    EXPECT_EQ(e.engineState, 3);
    EXPECT_EQ(e.error, 7);
    EXPECT_EQ(e.engineMode, 2);
    // Eighteen bytes end just before the engine mode at index 18, so the page is refused. The zero
    // supply afterwards shows that a refused page also clears what the earlier read left behind,
    // instead of keeping 12000.
    EXPECT_FALSE(ReadEngineStatus(Bytes(18, 0xFF), &e));
    EXPECT_EQ(e.supply, 0u);

    // Starts at a value no check expects, to prove that a failed read sets the code to 0 and
    // doesn't just leave it alone.
    uint32_t code = 99;
    EXPECT_FALSE(ReadErrorCode({}, &code));
    EXPECT_EQ(code, 0u);
    Bytes one(134, 0);
    one[0] = 33;
    ASSERT_TRUE(ReadErrorCode(one, &code));
    EXPECT_EQ(code, 33u);

    PortInfo port;
    ASSERT_TRUE(ReadPortInfo(Bytes{1, 2, 3, 4, 1, 0, 0, 0}, &port));
    EXPECT_EQ(port.pageBuffers, 1);
    EXPECT_EQ(port.bytes[3], 4);
    EXPECT_FALSE(ReadPortInfo(Bytes{1, 2, 3, 4}, &port));
    MachineCaps caps;
    ASSERT_TRUE(ReadMachineCaps(Bytes{0, 0x10, 0x02, 0, 0, 0, 0, 0}, &caps));
    EXPECT_TRUE(caps.punchUnit);
    // 0xFD has every bit except 0x02, so the punch unit must come from that one bit of byte 2.
    // Three bytes are enough for this page, whereas four are too few for the port information
    // above.
    ASSERT_TRUE(ReadMachineCaps(Bytes{0, 0x10, 0xFD}, &caps));
    EXPECT_FALSE(caps.punchUnit);
}

TEST(MizzenPages, ResolutionCodes)
{
    // The position in this list is the code, so 900 is 0, 2400 is 7 and 3600 is 10. A resolution
    // outside the list gives -1.
    const int32_t resolutions[] = {900, 1016, 1200, 1270, 1524, 1800, 2032, 2400, 2540, 3048, 3600};
    for (int code = 0; code <= 10; ++code)
        EXPECT_EQ(ResolutionCode(resolutions[code]), code) << resolutions[code];
    EXPECT_EQ(ResolutionCode(1000), -1);
}

TEST(MizzenPages, StartImageRecordGoldenBytes)
{
    // Sets every field to a value that is recognisable in the output, with the sizes chosen so
    // that swapped bytes or neighbouring fields would show.
    StartImageRequest r;
    r.xResolution = 2400;
    r.yResolution = 1200;
    r.pw = 0x12345;
    r.ph = 0x6789A;
    r.negate = true;
    r.qualityY = true;
    r.halfY = true;
    r.pageCounter = 3;
    r.jobName = "a job name that is longer than thirty-one characters";
    r.plateLeader = 1.5f;
    r.headPunchOffset = 2.5f;
    r.tailPunchOffset = -1.0f;
    r.debug = {1.25f, 0.5f, 7.0f, 9.0f};
    const Bytes d = StartImageRecord(r);
    ASSERT_EQ(d.size(), 156u);
    // The resolution code for 2400 dpi, as in the ResolutionCodes test.
    EXPECT_EQ(d[0], 7);
    // Negate, quality Y and half Y are all set in the request and together give the three low
    // bits.
    EXPECT_EQ(d[1], 0x07);
    EXPECT_EQ(d[2], 0);
    EXPECT_EQ(d[3], 1);
    EXPECT_EQ(Be(d, 4, 4), 0x12345u);
    EXPECT_EQ(Be(d, 8, 4), 0x6789Au);
    EXPECT_EQ(Be(d, 12, 2), 0u);     // not device type 8
    EXPECT_EQ(Be(d, 16, 2), 3600u);  // 1.5 in x 1200 lines, doubled for quality Y
    EXPECT_EQ(Be(d, 18, 2), 0u);
    EXPECT_EQ(Be(d, 24, 2), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[28])), "Dorvane");
    // The name field starts at 60 and takes 31 characters, which leaves byte 91 as the terminator
    // however long the job name is.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[60])), r.jobName.substr(0, 31));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[92])), "Pelorin");
    EXPECT_EQ(d[124], 0);  // no punch unit
    // Inches are sent as hundredths: the first debug value 1.25 becomes 125, the head offset 2.5
    // becomes 250, and the second debug value 0.5 becomes 50. The tail offset of -1.0 is -100,
    // stored in two's complement as 65536 - 100 = 0xFF9C.
    EXPECT_EQ(Be(d, 126, 2), 125u);
    EXPECT_EQ(Be(d, 128, 2), 250u);
    EXPECT_EQ(Be(d, 132, 2), 0xFF9Cu);  // -100
    EXPECT_EQ(Be(d, 134, 2), 50u);
    // Bytes 59, 91 and 123 close the three 32-byte text fields that start at 28, 60 and 92; the
    // others must stay zero in this record.
    for (size_t i : {2u, 13u, 22u, 26u, 59u, 91u, 123u, 130u, 136u, 155u})
        EXPECT_EQ(d[i], 0) << i;

    // Device type 8 carries the debug values; without a plate leader the first at 16.
    r.deviceType = 8;
    r.plateLeader = 0;
    const Bytes debug = StartImageRecord(r);
    // Bytes 12 and 13 take the fourth debug value, 9.0, as 900. With the leader at zero, bytes 16
    // to 21 take the first three: 1.25, 0.5 and 7.0 become 125, 50 and 700.
    EXPECT_EQ(Be(debug, 12, 2), 900u);
    EXPECT_EQ(Be(debug, 16, 2), 125u);
    EXPECT_EQ(Be(debug, 18, 2), 50u);
    EXPECT_EQ(Be(debug, 20, 2), 700u);
}

TEST(MizzenPages, PunchBitsByType)
{
    struct Row {
        uint32_t type;
        const char *head, *tail;
        bool unit;
        uint8_t at124, at125;
    };
    // Type 7 writes head and tail to separate bytes, 1 for Punch A and 2 for Punch B, and gives
    // nothing for \"Enabled\". Type 0 does the reverse: it ignores the lettered punches and sets
    // bits in byte 124, 1 for head and 2 for tail, so both enabled give 3. Without a punch unit
    // both bytes stay 0 whatever was chosen.
    const Row rows[] = {
        {7, "Punch A", "Punch B", true, 1, 2}, {7, "Punch B", "Punch A", true, 2, 1},
        {7, "Enabled", "None", true, 0, 0},    {0, "Enabled", "Enabled", true, 3, 0},
        {0, "Enabled", "None", true, 1, 0},    {0, "None", "Enabled", true, 2, 0},
        {0, "Punch A", "Punch B", true, 0, 0}, {7, "Punch A", "Punch B", false, 0, 0},
    };
    for (const Row& row : rows) {
        StartImageRequest r;
        r.xResolution = 900;
        r.yResolution = 900;
        r.deviceType = row.type;
        r.headPunch = row.head;
        r.tailPunch = row.tail;
        r.punchUnit = row.unit;
        const Bytes d = StartImageRecord(r);
        EXPECT_EQ(d[124], row.at124) << row.type << " " << row.head << " " << row.tail;
        EXPECT_EQ(d[125], row.at125) << row.type << " " << row.head << " " << row.tail;
    }
}

TEST(MizzenPages, ExposureSlots)
{
    struct Row {
        int32_t x, y;
        bool qualityY, halfY;
        size_t slot;
    };
    // Slots 36 to 40 cover 900 to 1524 and 41 to 45 cover 1800 to 3048. Quality Y moves up five,
    // so 900 with it shares slot 41 with 1800 x 1800. Half Y goes by the Y resolution, so 2400 x
    // 1200 uses the 1200 slot, 38. The 3600 modes stand apart at 46 and 47, the last of the 48
    // bytes.
    const Row rows[] = {
        {900, 900, false, false, 36},   {1524, 1524, false, false, 40}, {900, 900, true, false, 41},
        {1524, 1524, true, false, 45},  {1800, 900, false, true, 36},   {2400, 1200, false, true, 38},
        {3048, 1524, false, true, 40},  {1800, 1800, false, false, 41}, {2400, 2400, false, false, 43},
        {3048, 3048, false, false, 45}, {3600, 1800, false, true, 47},  {3600, 3600, false, false, 46},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExposureSlot(row.x, row.y, row.qualityY, row.halfY), row.slot) << row.x << " x " << row.y;
}

TEST(MizzenPages, ParameterCheck)
{
    struct Row {
        int32_t x, y, exposure;
        bool qualityY;
        uint32_t error;
        bool halfY;
    };
    // Exposure is valid from 0 to 255, so 256 and -1 sit just outside. Quality Y passes at 900 but
    // has its own errors at 1800 and 2400. An X twice the Y turns on half Y, as for 2400 x 1200,
    // while 2400 x 1000 is refused. 1200 x 600 also has that ratio but is an error and leaves
    // halfY false.
    const Row rows[] = {
        {900, 900, 0, false, 0, false},         {1000, 1000, 0, false, 0x80, false},
        {900, 900, 255, false, 0, false},       {900, 900, 256, false, 0x81, false},
        {900, 900, -1, false, 0x81, false},     {2400, 2400, 10, true, 0x83, false},
        {1800, 1800, 10, true, 0x87, false},    {900, 900, 10, true, 0, false},
        {1200, 600, 10, false, 0x84, false},    {2400, 1000, 10, false, 0x85, false},
        {2400, 1200, 10, false, 0, true},       {3600, 1800, 10, false, 0, true},
    };
    for (const Row& row : rows) {
        const ParameterCheck c = CheckParameters(row.x, row.y, row.exposure, row.qualityY);
        EXPECT_EQ(c.error, row.error) << row.x << " x " << row.y << " exposure " << row.exposure;
        EXPECT_EQ(c.halfY, row.halfY) << row.x << " x " << row.y;
    }
}

TEST(MizzenPages, FeedsAndTheCustomCut)
{
    // Lines are turned into hundredths of an inch and rounded down: 600 lines at 1200 dpi are 50,
    // and 899 at 900 are 99.9, kept as 99.
    EXPECT_EQ(FeedHundredths(600, 1200), 50u);
    EXPECT_EQ(FeedHundredths(899, 900), 99u);
    EXPECT_EQ(FeedHundredths(0, 900), 0u);
    // A zero resolution gives no feed rather than a division by zero.
    EXPECT_EQ(FeedHundredths(100, 0), 0u);
    // The result stops at 0xFFFE because Cut takes 0xFFFF as the request for the default length.
    // The 64-bit input checks that the limit is applied before the value is narrowed.
    EXPECT_EQ(FeedHundredths(int64_t(1) << 40, 900), 0xFFFEu);  // never the default length

    struct Row {
        int32_t hundredths, mms;
        const char* text;
        uint16_t length;
    };
    // Hundredths win when they are between 1 and 9999, and otherwise the millimetres count if they
    // are between 1 and 1999. 100 mm is 3.937 inches and becomes 393, while 1999 mm becomes 7870,
    // both rounded down. With neither in range the text is empty and the length 0, which means no
    // custom cut.
    const Row rows[] = {
        {0, 100, "Cut 10.0 cm", 393},     {250, 100, "Cut 2.50 inches", 250}, {10000, 1999, "Cut 199.9 cm", 7870},
        {9999, 0, "Cut 99.99 inches", 9999}, {0, 2000, "", 0},                {-5, 0, "", 0},
    };
    for (const Row& row : rows) {
        const CustomCut cut = CustomCutFor(row.hundredths, row.mms);
        EXPECT_EQ(cut.text, row.text) << row.hundredths << " " << row.mms;
        EXPECT_EQ(cut.hundredths, row.length) << row.hundredths << " " << row.mms;
    }
}

TEST(MizzenErrors, RowsTextsAndRecorderCodes)
{
    // Looks a text up the way a report does, by class and number, so the row numbers are tested
    // together with the wording.
    const auto text = [](uint32_t c, uint32_t n) { return std::string(ErrorEntryAt(FindErrorEntry(c, n)).longText); };
    EXPECT_EQ(text(23, 0xA), "The mizzen reports the error code 33, \"Media Out\".");
    EXPECT_EQ(text(23, 0x7), "The mizzen reports the error code 16, \"Polygon\".");
    EXPECT_EQ(text(23, 0x11), "The mizzen reports the error code 40, \"No smart cassette\".");
    EXPECT_EQ(text(23, 0x87), "Quality Y mode invalid at 1800x1800 dpi.");
    // The status shown in the text is the low 16 bits of the number: 0x600A00 prints as 0x0A00.
    EXPECT_EQ(text(6, 0x600A00),
              "The mizzen has stopped responding on the SCSI bus. Please wait while it is reset. Status: 0x0A00");
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(23, 0x43)).shortText, "Offline");
    // A request the driver cannot carry for the recorder (its family unknown) has words too.
    EXPECT_EQ(text(23, 0x32), "The SCSI driver does not support the request for this recorder.");
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(23, 0x32)).shortText, "Request not supported");
    // Recorder codes on the left, rows of class 23 on the right. Codes without a row give 0,
    // including 7 and 41, which lie right beside codes that have one.
    const std::pair<uint32_t, uint32_t> codes[] = {{1, 1}, {6, 6}, {16, 7}, {17, 8}, {32, 9}, {33, 0xA},
                                                   {40, 0x11}, {0, 0}, {7, 0}, {41, 0}, {255, 0}};
    for (const auto& [code, row] : codes)
        EXPECT_EQ(RecorderErrorRow(code), row) << code;
}

TEST(MizzenErrors, Severities)
{
    // The machines' state is shared by the whole test program, so the flag is cleared before
    // checking that ordinary errors leave it alone.
    Machines().recorderReset = false;
    struct Row {
        uint32_t errorClass, number;
        int origin;
        uint32_t status;
    };
    // The severity depends on where the error arose as well as on its number: 0x41 is a warning
    // during device setup but severe once the page has started.
    const Row rows[] = {
        {23, 2, ORIGIN_DEVICE_SETUP, STATUS_WARNING},    {23, 8, ORIGIN_DEVICE_SETUP, STATUS_WARNING},
        {23, 0x41, ORIGIN_DEVICE_SETUP, STATUS_WARNING}, {23, 0x43, ORIGIN_DEVICE_SETUP, STATUS_WARNING},
        {23, 0x41, ORIGIN_START_PAGE, STATUS_SEVERE},    {23, 0x44, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},
        {23, 0x87, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},  {23, 0x20401, ORIGIN_START_PAGE, STATUS_SEVERE},
        {6, 0x169, ORIGIN_FRAMEWORK, STATUS_SEVERE},     {0, 3, ORIGIN_ABORT, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ErrorStatus(row.errorClass, row.number, row.origin), row.status) << row.errorClass << "/" << row.number;
    EXPECT_FALSE(Machines().recorderReset);
    // These numbers mean the recorder has stopped responding. They ask the caller to wait and also
    // raise recorderReset, which makes the next abort run the longer recovery. The flag is cleared
    // on each pass so that every number has to raise it by itself.
    for (uint32_t stopped : {0x600200u, 0x600A00u, 0x601300u}) {
        Machines().recorderReset = false;
        EXPECT_EQ(ErrorStatus(6, stopped, ORIGIN_START_PAGE), STATUS_WAIT);
        EXPECT_TRUE(Machines().recorderReset);
    }
}

TEST(MizzenMenu, FilmEntries)
{
    // With no hundredths set, the custom entry falls back to 100 mm and reads \"Cut 10.0 cm\".
    Machines().ini.customFeed100ths = 0;
    Machines().ini.customFeedMms = 100;
    std::vector<std::string> texts;
    // Asks for one index more than there are entries; the eighth has to come back with empty text.
    for (uint32_t i = 0; i < 8; ++i) {
        PluginMenuOptionQuery query{};
        query.index = i;
        GetMenuOption(&query);
        texts.emplace_back(query.text);
        if (i == 3) {
            EXPECT_EQ(query.kind, 0u);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Advance 3 inches", "Advance 6 inches", "Advance 9 inches", "-",
                                               "Cut with system default length", "Cut with no advance",
                                               "Cut 10.0 cm", ""}));
    Machines().ini.customFeedMms = 0;
    PluginMenuOptionQuery query{};
    query.index = 6;
    GetMenuOption(&query);
    // Without a usable custom length the seventh entry disappears, leaving the six fixed ones.
    EXPECT_STREQ(query.text, "");
}

// The machines over a scripted command port and a clock the test steps.
class SteppedClock : public SteadyClock {
public:
    // Time moves only when a test adds to now, so waits can be checked to the millisecond without
    // sleeping.
    uint64_t NowMs() const override { return now; }
    uint64_t now = 1000000;
};

// One command as the port received it; data stays empty for commands that read or carry nothing.
struct Sent {
    Bytes cdb;
    Bytes data;
};
std::vector<Sent> gSent;
// Scripts the reply: it may write into the data area and its result becomes the port's. While it
// is empty, every command succeeds with 0.
std::function<int32_t(const Bytes& cdb, uint8_t* data)> gAnswer;

// Stands in for the SCSI port by unpacking the record at the offsets the golden command test pins.
// Data going to the device is copied out before the reply runs, and a reply to a read is written
// straight into the caller's record, so it must stay within the size the command asked for.
int32_t Port(uint8_t* record)
{
    uint32_t direction = 0, size = 0;
    std::memcpy(&direction, record + 16, 4);
    std::memcpy(&size, record + 20, 4);
    Sent sent{Bytes(record + 4, record + 14), {}};
    if (direction)
        sent.data.assign(record + platform::SCSI_RECORD_HEADER, record + platform::SCSI_RECORD_HEADER + size);
    // Logged before the reply is made up, so commands that are answered with an error are counted
    // too.
    gSent.push_back(sent);
    return gAnswer ? gAnswer(sent.cdb, record + platform::SCSI_RECORD_HEADER) : 0;
}

class MizzenMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetFramework();
        SetFrameworkClock(&clock);
        gSent.clear();
        gAnswer = nullptr;
        UseCommandPort(Port);
        // The machines, the framework and the port are global, so each test begins from fresh
        // copies and cannot depend on the one before.
        Machines() = MizzenMachines{};
        FrameworkState& state = Framework();
        // A 2400 x 1200 page with exposure 77 is what the later checks rely on: resolution code 7,
        // and exposure slot 38 when half Y is on.
        state.page.XResolution = 2400;
        state.page.YResolution = 1200;
        state.page.Exposure = 77;
        // The framework keeps the settings as raw bytes, so the default record is copied in byte
        // for byte.
        const auto* record = reinterpret_cast<const uint8_t*>(&DefaultSettings());
        state.settings.assign(record, record + sizeof(MizzenSettings));
    }
    void TearDown() override
    {
        // The clock is a member of this fixture and replies may refer to variables of the finished
        // test body, so both are detached before anything can use them again.
        UseCommandPort(nullptr);
        SetFrameworkClock(nullptr);
        gAnswer = nullptr;
        ResetFramework();
    }
    // The class is in the top byte and the number below it, so row 0xA of class 23 reads as 23 <<
    // 24 | 0xA.
    uint32_t LastError() const { return Framework().lastError; }

    SteppedClock clock;
};

TEST_F(MizzenMachineTest, AnEngineErrorWithCodeZeroIsReportedAndFailsThePage)
{
    // The engine's error flag and its error code come from different status pages. A flag with
    // code 0 still has to fail the page, with the general error, while 33 maps to row 0xA.
    for (const auto& [code, row] : {std::pair<uint8_t, uint32_t>{0, ERR_MISC_FAIL}, {33, 0xA}}) {
        gSent.clear();
        // The code is copied into the lambda under its own name, so the reply does not depend on
        // the loop's variables.
        gAnswer = [code = code](const Bytes& cdb, uint8_t* data) {
            if (cdb[0] == OP_READ_STATUS && cdb[2] == 0)
                data[17] = 1;  // the engine reports an error
            if (cdb[0] == OP_READ_STATUS && cdb[2] == 1)
                data[0] = code;
            return 0;
        };
        // Enters the machine at the step under test, which skips the parameter check and the
        // commands before it.
        Machines().setupStep = SUS_CHECK_ENGINE_STATE;
        EXPECT_EQ(ServiceDeviceSetupFSM(nullptr), 0);
        EXPECT_EQ(Machines().setupStep, SUS_READ_ERROR);
        EXPECT_EQ(ServiceDeviceSetupFSM(nullptr), -1);
        EXPECT_EQ(Machines().setupStep, SUS_FAILED);
        EXPECT_EQ(LastError(), 23u << 24 | row);
        // Exactly two reads: page 0 to see the error, then page 1 for its code.
        ASSERT_EQ(gSent.size(), 2u);
        EXPECT_EQ(gSent[1].cdb[2], 1);
        EXPECT_EQ(ServiceDeviceSetupFSM(nullptr), 0);  // failed until re-armed
    }
}

TEST_F(MizzenMachineTest, OfflineAndLocalEnginesFailWithTheirCodes)
{
    // Byte 18 is the engine mode: 1 is reported as 0x43 and 2 as 0x44, and one call is enough to
    // fail the setup.
    for (const auto& [mode, error] : {std::pair<uint8_t, uint32_t>{1, 0x43}, {2, 0x44}}) {
        gAnswer = [mode = mode](const Bytes& cdb, uint8_t* data) {
            if (cdb[0] == OP_READ_STATUS)
                data[18] = mode;
            return 0;
        };
        Machines().setupStep = SUS_CHECK_ENGINE_STATE;
        ServiceDeviceSetupFSM(nullptr);
        EXPECT_EQ(Machines().setupStep, SUS_FAILED);
        EXPECT_EQ(LastError(), 23u << 24 | error);
    }
}

TEST_F(MizzenMachineTest, ABusyEngineWithOnePageBufferIsReadAgainAfterThreeSeconds)
{
    // A single page buffer is what makes a busy engine hold up the setup in this test.
    Machines().ports[0].pageBuffers = 1;
    int busyReads = 1;
    gAnswer = [&](const Bytes& cdb, uint8_t* data) {
        // The counter falls with each status read, so the first one reports state 2 and later ones
        // an idle engine.
        if (cdb[0] == OP_READ_STATUS && busyReads-- > 0)
            data[16] = 2;
        return 0;
    };
    Machines().setupStep = SUS_CHECK_ENGINE_STATE;
    EXPECT_EQ(ServiceDeviceSetupFSM(nullptr), 0);
    EXPECT_EQ(Machines().setupStep, SUS_WAITING_ON_ENGINE);
    // One millisecond short of the wait the step must not change; the next millisecond sends it
    // back to read the status again.
    clock.now += 2999;
    ServiceDeviceSetupFSM(nullptr);
    EXPECT_EQ(Machines().setupStep, SUS_WAITING_ON_ENGINE);
    clock.now += 1;
    ServiceDeviceSetupFSM(nullptr);
    EXPECT_EQ(Machines().setupStep, SUS_CHECK_ENGINE_STATE);
    ServiceDeviceSetupFSM(nullptr);
    EXPECT_EQ(Machines().setupStep, SUS_STARTIMAGE);
    EXPECT_EQ(ServiceDeviceSetupFSM(nullptr), 1);
    // Two status reads and the start command; waiting itself sends nothing.
    ASSERT_EQ(gSent.size(), 3u);
    EXPECT_EQ(gSent[2].cdb[0], OP_START_IMAGE);
    EXPECT_EQ(gSent[2].data[0], 7);     // 2400 dpi
    EXPECT_EQ(Be(gSent[2].data, 24, 2), 1u);  // the job's first page
}

TEST_F(MizzenMachineTest, TheExposureGoesIntoItsSlotAndThePageImages)
{
    // Set by hand because the test starts after the parameter check, which would have found it for
    // 2400 x 1200.
    Machines().halfY = true;
    Machines().startStep = SPS_EXPOSURE;
    EXPECT_EQ(ServiceStartPageFSM(nullptr, nullptr), 0);
    EXPECT_EQ(ServiceStartPageFSM(nullptr, nullptr), 0);
    EXPECT_EQ(ServiceStartPageFSM(nullptr, nullptr), 1);
    ASSERT_EQ(gSent.size(), 3u);
    EXPECT_EQ(gSent[0].cdb[0], OP_READ_PARAMETERS);
    EXPECT_EQ(gSent[1].cdb[0], OP_WRITE_PARAMETERS);
    // The exposure block is read, changed and written back. The read returned zeros, so after the
    // change only slot 38, for 1200 lines with half Y, holds the page's 77.
    Bytes expected(48, 0);
    expected[38] = 77;
    EXPECT_EQ(gSent[1].data, expected);
    EXPECT_EQ(gSent[2].cdb[0], OP_IMAGE);
}

TEST_F(MizzenMachineTest, APostPageFeedAdvancesAfterImagingAndACutCuts)
{
    // 600 lines at 1200 dpi are half an inch, so both the advance and the cut below carry 50.
    Framework().page.PostPageFeed = 600;
    Machines().startStep = SPS_IMAGE;
    int result = 0;
    // The limit of ten turns makes a machine that never finishes fail the test instead of hanging
    // it.
    for (int i = 0; i < 10 && result == 0; ++i)
        result = ServiceStartPageFSM(nullptr, nullptr);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(gSent.size(), 3u);
    EXPECT_EQ(gSent[1].cdb, (Bytes{0x29, 0x01, 0, 50, 0, 0, 0, 0, 0, 0}));
    // The page is not finished with the advance; a status read follows it.
    EXPECT_EQ(gSent[2].cdb[0], OP_READ_STATUS);

    gSent.clear();
    Framework().page.CutAfterPage = 1;
    Machines().startStep = SPS_IMAGE;
    result = 0;
    for (int i = 0; i < 10 && result == 0; ++i)
        result = ServiceStartPageFSM(nullptr, nullptr);
    EXPECT_EQ(result, 1);
    ASSERT_GE(gSent.size(), 2u);
    // With a cut requested, the same feed length goes out in the cut command in place of an
    // advance.
    EXPECT_EQ(gSent[1].cdb, (Bytes{0x27, 0x01, 0, 50, 0, 0, 0, 0, 0, 0}));
}

TEST_F(MizzenMachineTest, ANotReadyRecorderIsWaitedForInFiveSecondStepsThenFailsThePage)
{
    int notReady = 2;
    // The count falls only for image commands, since the test of the command byte comes first. Two
    // image attempts are refused with this result and the third succeeds.
    gAnswer = [&](const Bytes& cdb, uint8_t*) { return cdb[0] == OP_IMAGE && notReady-- > 0 ? 0x020401 : 0; };
    Machines().startStep = SPS_IMAGE;
    EXPECT_EQ(ServiceStartPageFSM(nullptr, nullptr), 0);
    EXPECT_EQ(Machines().startStep, SPS_NOT_READY);
    clock.now += NOT_READY_WAIT_MS - 1;
    // Polling before the wait is over must neither send a command nor leave the step.
    ServiceStartPageFSM(nullptr, nullptr);
    EXPECT_EQ(Machines().startStep, SPS_NOT_READY);
    clock.now += 1;
    ServiceStartPageFSM(nullptr, nullptr);
    EXPECT_EQ(Machines().startStep, SPS_IMAGE);
    ServiceStartPageFSM(nullptr, nullptr);  // not ready again
    clock.now += NOT_READY_WAIT_MS;
    ServiceStartPageFSM(nullptr, nullptr);
    EXPECT_EQ(ServiceStartPageFSM(nullptr, nullptr), 0);  // imaged
    EXPECT_EQ(ServiceStartPageFSM(nullptr, nullptr), 1);
    // Three image commands in all: two refused and one accepted, with nothing sent while waiting.
    EXPECT_EQ(gSent.size(), 3u);

    // A recorder that never becomes ready fails the page at the limit.
    notReady = 1000;
    Machines().startStep = SPS_IMAGE;
    // Clears the start of the earlier wait, so the limit is measured for this page alone.
    Machines().notReadySinceMs = 0;
    int result = 0;
    for (int i = 0; i < 100 && result == 0; ++i) {
        result = ServiceStartPageFSM(nullptr, nullptr);
        // The clock moves a full wait after every call, so each call finds its delay already over.
        clock.now += NOT_READY_WAIT_MS;
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Machines().startStep, SPS_FAILED);
    EXPECT_EQ(LastError(), 23u << 24 | ERR_NOT_READY);
    // An upper bound on the retries: the three commands from before, at most one per wait within
    // the limit, and one more at its end.
    EXPECT_LE(gSent.size(), 3u + NOT_READY_LIMIT_MS / NOT_READY_WAIT_MS + 1);
}

TEST_F(MizzenMachineTest, TheRecoveryRunsOnLogicalUnitOneBySeconds)
{
    // Reporting a recorder that has stopped responding raises recorderReset, and that is why
    // InitAbortFSM starts at step 2 rather than at 1 as for an ordinary abort.
    ErrorStatus(6, 0x600200, ORIGIN_START_PAGE);
    InitAbortFSM();
    EXPECT_EQ(Machines().abortStep, 2);
    EXPECT_EQ(ServiceAbortFSM(nullptr), 0);
    struct Step {
        uint64_t atMs;
        size_t sent;  // commands sent by then
        uint8_t op;   // the last one
    };
    const uint64_t start = clock.now;
    // Each pair of times lies one millisecond before and exactly on a due time: the status read at
    // 5 s, the release at 7 s and the abort at 9 s. An op of 0 means no new command is expected.
    // The last row shows that nothing more is sent before the end at 16 s.
    const Step steps[] = {{4999, 0, 0},    {5000, 1, OP_READ_STATUS}, {6999, 1, 0},         {7000, 2, OP_RELEASE_DISCONNECT},
                          {8999, 2, 0},    {9000, 3, OP_ABORT},       {15999, 3, 0}};
    for (const Step& step : steps) {
        clock.now = start + step.atMs;
        EXPECT_EQ(ServiceAbortFSM(nullptr), 0) << step.atMs;
        ASSERT_EQ(gSent.size(), step.sent) << step.atMs;
        if (step.op) {
            EXPECT_EQ(gSent.back().cdb[0], step.op);
            EXPECT_EQ(gSent.back().cdb[1], 0x21) << "logical unit 1";
        }
        EXPECT_FALSE(Framework().pageAborted);
    }
    clock.now = start + 16000;
    EXPECT_EQ(ServiceAbortFSM(nullptr), 0);
    // At 16 seconds the page is marked aborted, but the machine reports completion only on the
    // call after that.
    EXPECT_TRUE(Framework().pageAborted);
    EXPECT_EQ(Machines().abortStep, 14);
    EXPECT_EQ(ServiceAbortFSM(nullptr), 1);
    EXPECT_EQ(gSent.size(), 3u);

    // A stalled caller that comes back late still runs each action once, in order.
    RecoveryTimeline late;
    late.Start(0);
    const auto due = late.Due(20000);
    // At 20 seconds all three times have passed, so one call returns the three actions in their
    // order, and a later call returns none.
    EXPECT_EQ(due, (std::vector<RecoveryAction>{RecoveryAction::ReadStatus, RecoveryAction::ReleaseDisconnect,
                                                RecoveryAction::Abort}));
    EXPECT_TRUE(late.Due(30000).empty());
    EXPECT_TRUE(late.Finished(20000));
    // The values are one less than the seconds left until the end at 16: the read at 5 gives 10
    // and the abort at 9 gives 6.
    EXPECT_EQ(RecoveryTimeline::Remaining(RecoveryAction::ReadStatus), 10);
    EXPECT_EQ(RecoveryTimeline::Remaining(RecoveryAction::Abort), 6);
}

TEST_F(MizzenMachineTest, AnOrdinaryAbortAbortsOnUnitZeroAndTheJobCounterRestarts)
{
    // A counter in mid-job, so the zero at the end shows that the abort resets page numbering.
    Machines().pageCounter = 4;
    InitAbortFSM();
    EXPECT_EQ(Machines().abortStep, 1);
    EXPECT_EQ(ServiceAbortFSM(nullptr), 0);
    EXPECT_EQ(ServiceAbortFSM(nullptr), 1);
    ASSERT_EQ(gSent.size(), 1u);
    // Byte 1 is 0x01 for unit 0, where the recovery uses 0x21 for unit 1.
    EXPECT_EQ(gSent[0].cdb, (Bytes{0x2B, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(Framework().pageAborted);
    EXPECT_EQ(Machines().pageCounter, 0);
}

TEST_F(MizzenMachineTest, FeedOnlyAndEmptyPages)
{
    FrameworkState& state = Framework();
    // A page without image lines but with a feed skips the image and goes straight to the feed
    // step.
    state.page.ImageHeight = 0;
    state.page.PrePageFeed = 100;
    InitDeviceSetupFSM(nullptr);
    EXPECT_EQ(state.outputState, OUTPUT_CUTTING);
    EXPECT_EQ(Machines().startStep, SPS_FEED_READY);
    state.page.PrePageFeed = 0;
    InitDeviceSetupFSM(nullptr);
    // With neither an image nor a feed there is nothing to do, and the page gets a state of its
    // own.
    EXPECT_EQ(state.outputState, OUTPUT_WEIRD_FEED_STATE);
    state.page.ImageHeight = 10;
    InitDeviceSetupFSM(nullptr);
    EXPECT_EQ(state.outputState, OUTPUT_IDLE);
    // Any image height brings back the normal path, which begins with the parameter check. The
    // same state object is used throughout, so each call must overwrite what the previous one
    // chose.
    EXPECT_EQ(Machines().setupStep, SUS_CHECKPARAMS);
}

}  // namespace
}  // namespace vq::mizzen::test
