// yardarm's tables, the status page and media list decoded, and the image details page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/devices/yardarm/yardarm_details.h"
#include "plugins/devices/yardarm/yardarm_errors.h"
#include "plugins/devices/yardarm/yardarm_machines.h"
#include "plugins/devices/yardarm/yardarm_settings.h"
#include "plugins/devices/yardarm/yardarm_status.h"
#include "plugins/devices/yardarm/yardarm_types.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::yardarm::test {
namespace {

using namespace vq::plugin;

// Turns hex digits into bytes, two at a time, so "1D55" gives 0x1D and 0x55. Spaces and newlines
// may stand between bytes but not inside one, and the digits must come in pairs, because the
// pointer moves on by two.
std::vector<uint8_t> Hex(const char* text)
{
    std::vector<uint8_t> out;
    for (const char* p = text; *p;) {
        if (*p == ' ' || *p == '\n') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// A recorder that counts lengths in 1/divisor mm, so 10 means tenths, and resolutions in tenths of
// a dot per inch. Tests set unitsCode to 0 for lengths in inches and resolutionUnits to 1 for dots
// per millimetre.
cdbport::RecorderCapabilities Millimetres(uint32_t divisor)
{
    cdbport::RecorderCapabilities caps{};
    caps.unitsCode = 1;
    caps.unitsDivisor = divisor;
    caps.resolutionValid = 1;
    caps.resolutionUnits = 0;
    caps.resolutionDivisor = 10;
    return caps;
}

TEST(YardarmModule, IsTheSCSIVariantOverCdbport58)
{
    const DeviceModule& module = ThisDeviceModule();
    EXPECT_TRUE(module.scsi);
    EXPECT_STREQ(module.accessLibrary, "cdbport");
    EXPECT_EQ(module.libraryMinimum[0], 5);
    EXPECT_EQ(module.libraryMinimum[1], 8);
    EXPECT_EQ(module.settingsSize, 212u);
    // The record's 212 bytes less 64 leave 148 for the tail, as many as wherry's 636 less 488.
    EXPECT_EQ(module.tailOffset, 64u);
    EXPECT_EQ(module.gripperOffset, 0u);
    EXPECT_EQ(module.pageLimitOffset, 56u);
    EXPECT_EQ(module.typeCount, 1u);
    // The class that closes the table must be in its last row.
    EXPECT_EQ(module.errors.back().errorClass, ERROR_CLASS_SCSI_END);
    EXPECT_EQ(module.GetMenuOption, nullptr);
}

TEST(YardarmTypes, TheF9000WithEightResolutions)
{
    deviceCapabilities caps{};
    deviceConfig config{};
    CopyCapAndConfig(&caps, &config, 0);
    EXPECT_STREQ(caps.typeName, "F9000");
    EXPECT_EQ(caps.kindWord, 0x1440u);
    ASSERT_EQ(caps.xCount, 8u);
    const int32_t dpi[] = {1200, 1219, 1800, 1829, 2400, 2438, 2540, 3658};
    const uint32_t values[] = {10000000, 13300000, 13300000, 13300000, 15000000, 15000000, 17500000, 17500000};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(caps.xResolutions[i], dpi[i]);
        EXPECT_EQ(caps.yResolutions[i], dpi[i]);
        EXPECT_EQ(config.perResolution[i], values[i]);
    }
    // The floats are compared by their bits, so that a change in the last place shows. The
    // patterns stand for about 36.614 and 44.173 inches.
    uint32_t width = 0, length = 0;
    std::memcpy(&width, &caps.maxWidth, 4);
    std::memcpy(&length, &caps.maxLength, 4);
    EXPECT_EQ(width, 0x421274EAu);
    EXPECT_EQ(length, 0x4230B163u);
    EXPECT_EQ(caps.deviceFlags[0], 0x400u);
    EXPECT_EQ(caps.flagWordA, 1024u);
    EXPECT_EQ(caps.flagWordB, 1094u);
    EXPECT_EQ(config.defaultXResolution, 1200);
    EXPECT_EQ(config.defaultExposure, 100);

    // There is one type, so index 1 is the first unknown one. The name must stay empty, and a null
    // config must be accepted.
    deviceCapabilities unknown{};
    CopyCapAndConfig(&unknown, nullptr, 1);
    EXPECT_STREQ(unknown.typeName, "");
}

TEST(YardarmSettings, RecordDefaultsAndTemplate)
{
    const YardarmSettings& s = DefaultSettings();
    EXPECT_STREQ(s.OpegszMediaSelection, "Please Choose Media");
    EXPECT_EQ(s.VovaJobGetAhead, 5);
    EXPECT_EQ(s.OpegminimumFilmFeed, 305);
    EXPECT_EQ(s.VovaEnablePunches, 0);
    const auto items = SettingsItems();
    ASSERT_EQ(items.size(), 9u);
    // Names at the start, middle and end pin the positions, so an item added or removed before one
    // of them shows up here.
    EXPECT_STREQ(items[0].name, "/OpegszMediaSelection");
    EXPECT_STREQ(items[5].name, "/OpegfsPivotPosition");
    EXPECT_STREQ(items[8].name, "/VovaMaxPageDepth");
    EXPECT_EQ(Dialogs().size(), 1u);
}

TEST(YardarmErrors, SharedTableWithTheRecorderStatusRows)
{
    struct Row {
        uint32_t errorClass, number;
        const char* shortText;
    };
    // In the TE rows the last digits of the number come back in the text: 0x23E is "TE 3Eh" and
    // 0x3102 is "TE 102h".
    const Row rows[] = {
        {6, 15, "yardarm driver missing"}, {0, 0x17a, "Optics"},      {0, 0x100005, "Mode sense failed"},
        {0, 0x200, "TE 00h"},              {0, 0x23E, "TE 3Eh"},      {0, 0x3F8, "TE F8h"},
        {0, 0x3102, "TE 102h"},            {0, 0x3116, "Te 116h"},    {0, 0x312F, "Te 12Fh"},
        {0, 0x404, "Get ahead wait"},      {0, 0x11b, "Page aborted"}};
    for (const Row& r : rows) {
        // An answer of 0 counts as not found, so it is ruled out before the index is used.
        const size_t at = FindErrorEntry(r.errorClass, r.number);
        ASSERT_NE(at, 0u) << r.shortText;
        EXPECT_STREQ(ErrorEntryAt(at).shortText, r.shortText);
    }
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(0, 0x205)).longText, "Transport failure - Input");
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(6, 15)).longText, "Unable to open the SCSI class driver for the yardarm");

    // dinghy's table: its own driver row and none of the recorder's conditions.
    const auto dinghy = SharedErrorTable("dinghy", false);
    EXPECT_STREQ(dinghy.front().shortText, "dinghy driver missing");
    for (const ErrorTableEntry& e : dinghy)
        EXPECT_FALSE(e.errorClass == 0 && e.number >= 0x170 && e.number <= 0x17F) << e.number;
    // The rows that yardarm has beyond dinghy's include the recorder's conditions, such as 0x17A,
    // "Optics".
    EXPECT_EQ(ErrorTable().size(), dinghy.size() + 15);
    // A second call must return the same storage and not a rebuilt table, so entries taken from
    // the first call stay valid.
    EXPECT_EQ(SharedErrorTable("dinghy", false).data(), dinghy.data());
}

TEST(YardarmErrors, OnlyTheSupplyProcessorPanelAndGetAheadCodesRetry)
{
    // 1028 is 0x404, the get-ahead wait in the table above. The severe list takes the neighbours
    // 261 and 278 to show that single numbers count, not a range.
    for (const uint32_t n : {262u, 268u, 272u, 275u, 277u, 1028u})
        EXPECT_EQ(ErrorStatus(0, n, ORIGIN_DEVICE_SETUP), STATUS_WARNING) << n;
    for (const uint32_t n : {261u, 271u, 278u, 1025u, 0x100005u, 378u})
        EXPECT_EQ(ErrorStatus(0, n, ORIGIN_DEVICE_SETUP), STATUS_SEVERE) << n;
    EXPECT_EQ(ErrorStatus(6, 2, ORIGIN_FRAMEWORK), STATUS_SEVERE);
    // The class counts too: 262 is a warning in class 0 but severe in class 1.
    EXPECT_EQ(ErrorStatus(1, 262, ORIGIN_DEVICE_SETUP), STATUS_SEVERE);
}

// A status page with the length byte of the recorder and one change.
std::vector<uint8_t> Status(size_t at = 0, uint8_t value = 0, uint8_t length = 34)
{
    std::vector<uint8_t> s(RECORDER_STATUS_SIZE, 0);
    s[0] = 0x27;
    s[1] = length;
    // Offset 0 means no change, so the page code in byte 0 cannot be altered this way.
    if (at)
        s[at] = value;
    return s;
}

// Sets one unit's bit in byte 18 and writes its two-byte code, high byte first. The calls keep to
// codeAt = 20 + 2 * bit: optics is bit 2 with its code at 24, environment bit 7 with its code at
// 34.
std::vector<uint8_t> Fault(uint8_t bit, size_t codeAt, uint16_t code)
{
    std::vector<uint8_t> s = Status(18, static_cast<uint8_t>(1u << bit));
    s[codeAt] = static_cast<uint8_t>(code >> 8);
    s[codeAt + 1] = static_cast<uint8_t>(code);
    return s;
}

// An answer of 0 lets the page go on. The conditions in bytes 4 to 6 are weighed before the faults
// flagged in byte 18. Some known fault codes, such as optics 120, do not stop the page, but a code
// that is not known does, even code 0 when its bit is set.
TEST(YardarmStatus, ConditionsAndFaultsDecideInOrder)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> page;
        uint32_t answer;
    };
    // Bits 2 and 0 are both set in the end, and optics must win although transport has the lower
    // bit: the order of the checks is not the order of the bits.
    std::vector<uint8_t> two = Fault(2, 24, 105);  // optics and transport: optics first
    two[18] |= 1;
    two[21] = 0x2F;  // 815
    two[20] = 0x03;
    // The same optics fault, now together with a condition, which must be the one reported.
    std::vector<uint8_t> conditionFirst = Fault(2, 24, 105);
    conditionFirst[6] = 0x04;  // engine halted
    const Case cases[] = {
        {"clear", Status(), 0},
        {"length 25", Status(0, 0, 25), ERR_MODE_SENSE},
        {"short read", {0x27}, ERR_MODE_SENSE},
        {"contamination check", Status(4, 0x20), ERR_CONTAMINATION_CHECK},
        {"clean mirror only", Status(4, 0x40), 0},
        {"over temperature", Status(5, 0x01), ERR_OVER_TEMP},
        {"chad tray full", Status(5, 0x10), ERR_CHAD_TRAY},
        {"chad tray getting full", Status(5, 0x08), 0},
        {"engine halted", Status(6, 0x04), ERR_ENGINE_HALT},
        {"shutdown", Status(6, 0x10), ERR_SHUTDOWN},
        {"queue held", Status(6, 0x01), 0},
        {"optics 110", Fault(2, 24, 110), ERR_OPTICS},
        {"optics 120 logged", Fault(2, 24, 120), 0},
        {"optics unknown", Fault(2, 24, 999), ERR_OPTICS},
        {"traverse 205", Fault(3, 26, 205), 0},
        {"traverse 210 high bit ignored", Fault(3, 26, 0x8000 | 210), ERR_TRAVERSE},
        {"spinner 305", Fault(4, 28, 305), ERR_SPINNER},
        {"spinner unknown", Fault(4, 28, 1), ERR_SPINNER},
        {"environment 510", Fault(7, 34, 510), ERR_ENVIRONMENT},
        {"environment 550", Fault(7, 34, 550), 0},
        {"input path 605", Fault(5, 30, 605), ERR_IN_PATH},
        {"input path 615", Fault(5, 30, 615), 0},
        {"output path 705", Fault(6, 32, 705), 0},
        {"output path 710", Fault(6, 32, 710), ERR_OUT_PATH},
        {"transport 810", Fault(0, 20, 810), 0},
        {"transport 855", Fault(0, 20, 855), ERR_TRANSPORT},
        {"processor 910", Fault(1, 22, 910), ERR_PROCESSOR},
        {"processor unknown", Fault(1, 22, 0), ERR_PROCESSOR},
        {"optics before transport", two, ERR_OPTICS},
        {"condition before fault", conditionFirst, ERR_ENGINE_HALT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckRecorderStatus(c.page, "F9000"), c.answer) << c.name;
}

// Builds a media page: a four-byte header, then entries with the id in byte 0, the name from byte
// 1 and the supply in byte 25, so entry 2 is "Film 2" with a supply of 20. A lengthByte of 0 asks
// for the true length; another value lets a test claim more or less than the buffer holds.
std::vector<uint8_t> MediaPage(size_t entries, uint8_t lengthByte = 0)
{
    std::vector<uint8_t> page = {0x21, 0, 0, 0};
    for (size_t i = 0; i < entries; ++i) {
        std::vector<uint8_t> e(MEDIA_ENTRY_SIZE, 0);
        e[0] = static_cast<uint8_t>(i + 1);
        const std::string name = "Film " + std::to_string(i + 1);
        std::memcpy(&e[1], name.data(), name.size());
        e[25] = static_cast<uint8_t>(10 * (i + 1));
        page.insert(page.end(), e.begin(), e.end());
    }
    // The length leaves out the page code and itself: two entries of 26 bytes make a page of 56
    // and a length of 54. It has one byte, hence the cap at 255.
    page[1] = lengthByte ? lengthByte : static_cast<uint8_t>(std::min<size_t>(page.size() - 2, 255));
    return page;
}

TEST(YardarmMedia, ListDecodedWithinThePageAndAtMostEight)
{
    const auto two = DecodeMediaPage(MediaPage(2));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].id, 2);
    EXPECT_EQ(two[1].name, "Film 2");
    EXPECT_EQ(two[1].supply, 20u);
    // Nine whole entries fill 238 bytes and the length claims 257, so only the limit of eight can
    // end the list here.
    EXPECT_EQ(DecodeMediaPage(MediaPage(9, 255)).size(), 8u);
    // A length byte that ends inside the second entry keeps only the first.
    EXPECT_EQ(DecodeMediaPage(MediaPage(2, 2 + 26 + 10)).size(), 1u);
    // A length past the buffer reads no further than the buffer.
    std::vector<uint8_t> cut = MediaPage(2, 200);
    // Leaves 35 bytes where the length claims 202. The first entry ends after byte 29, and the
    // five bytes left of the second are too few to decode.
    cut.resize(4 + 26 + 5);
    EXPECT_EQ(DecodeMediaPage(cut).size(), 1u);
    // A page shorter than its header gives an empty list.
    EXPECT_TRUE(DecodeMediaPage(std::vector<uint8_t>{0x21}).empty());
    // A name of 21 characters without its NUL is cut at 20.
    std::vector<uint8_t> longName = MediaPage(1);
    // Byte 5 is the first of the name, after the four header bytes and the id.
    std::memset(&longName[5], 'A', 21);
    EXPECT_EQ(DecodeMediaPage(longName)[0].name, std::string(20, 'A'));

    // The media list outlives a test, so each test that relies on it sets it first.
    SetMedia(DecodeMediaPage(MediaPage(8)));
    const auto lists = OptionLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].listId, 1u);
    EXPECT_STREQ(lists[0].strings[0], "1.Film 1");
    EXPECT_STREQ(lists[0].strings[7], "8.Film 8");
    // The ninth string is the empty one that ends the list.
    EXPECT_STREQ(lists[0].strings[8], "");
}

// The list read after a page fills a list the plug-in's start could not read (the recorder
// warming up); a list read before keeps its entries and takes the new supply only.
TEST(YardarmMedia, AListLeftEmptyAtTheStartIsFilledByTheNextRead)
{
    SetMedia({});
    RefreshSupply(DecodeMediaPage(MediaPage(2)));
    ASSERT_EQ(Media().size(), 2u);
    EXPECT_STREQ(OptionLists()[0].strings[1], "2.Film 2");
    // Three entries are read where two are held. The third must not be added, while the second
    // takes the new supply of 5.
    std::vector<MediaEntry> later = DecodeMediaPage(MediaPage(3));
    later[1].supply = 5;
    RefreshSupply(later);
    ASSERT_EQ(Media().size(), 2u);
    EXPECT_EQ(Media()[1].supply, 5u);
    EXPECT_STREQ(OptionLists()[0].strings[2], "");
}

TEST(YardarmMedia, SelectionAndSupply)
{
    SetMedia(DecodeMediaPage(MediaPage(8)));
    EXPECT_EQ(MediaIndex("1.Film 1"), 0);
    EXPECT_EQ(MediaIndex("8.Film 8"), 7);  // all eight kept media can be chosen
    EXPECT_EQ(MediaIndex("9.x"), -1);
    EXPECT_EQ(MediaIndex("Please Choose Media"), -1);
    // The number and the dot belong to the option's text, not to the medium's name.
    EXPECT_EQ(MediaName("2.Film 2"), "Film 2");

    cdbport::RecorderCapabilities caps = Millimetres(10);
    // Entry 8 holds 80 (tenths of a millimetre): 8 mm, 0.3 inches.
    EXPECT_EQ(SupplyTenths("8.Film 8", caps), 3);
    EXPECT_EQ(SupplyTenths("Please Choose Media", caps), -1);
    // A zero divisor must give -1 here, whereas EjectLength counts it as 10.
    caps.unitsDivisor = 0;  // before the capabilities were read
    EXPECT_EQ(SupplyTenths("8.Film 8", caps), -1);
}

TEST(YardarmDetails, ResolutionValuesByTheRecordersUnits)
{
    cdbport::RecorderCapabilities caps = Millimetres(10);
    EXPECT_EQ(ResolutionValue(1200, caps), 12000u);
    // 2438 stands for 96 dots per millimetre, which is 2438.4 per inch, so the answer is 24384 and
    // not 24380. In the same way 3658 is 144 per millimetre, or 3657.6 per inch.
    EXPECT_EQ(ResolutionValue(2438, caps), 24384u);
    EXPECT_EQ(ResolutionValue(3658, caps), 36576u);
    caps.resolutionUnits = 1;
    // 1219 is 48 dots per millimetre, times the divisor 10. The unlisted 999 gets the value of 144
    // dots per millimetre.
    EXPECT_EQ(ResolutionValue(1219, caps), 480u);
    EXPECT_EQ(ResolutionValue(999, caps), 1440u);
    caps.resolutionDivisor = 100;
    EXPECT_EQ(ResolutionValue(2540, caps), 10000u);
    caps = Millimetres(10);
    // Without valid resolution data the answer is in tenths of a dot per millimetre: 1200 / 25.4
    // is 47.2, so 472.
    caps.resolutionValid = 0;
    EXPECT_EQ(ResolutionValue(1200, caps), 472u);
}

TEST(YardarmDetails, GoldenImageDetailsPage)
{
    PageDetails d;
    d.xResolution = d.yResolution = 1200;
    d.pw = 1024;
    d.ph = 700;
    d.exposure = 300;
    d.job = 12;
    d.page = 3;
    d.feedFudgeFactor = 72;
    d.punches = true;
    d.minimumFeed = 305;
    d.mediaName = "Film 36";
    // Worked from the details above: 1024 dots are 128 bytes, and 700 such lines make 89600 bytes,
    // or 175 blocks of 512, 0xAF. The length 0x55 counts the 85 bytes that follow it. Job and page
    // share one number, 12 * 10000 + 3 = 120003, which is 0x0001D4C3.
    const std::vector<uint8_t> expected = Hex(
        "0000000000000200"                          // block descriptor: 512-byte blocks
        "1D55 00002EE0 00002EE0 000002BC 00000400"  // code, length, ss and fs resolution, ph, pw
        "000000000000000000000000000000000000"      // 18 to 35
        "000000AF 0000 00000000 000000FE 00 10"     // blocks, ss and fs origin, punches
        "46696C6D20333600000000000000000000000000 00"  // "Film 36"
        "0BEA 012C 0001D4C3 000000000000");         // eject 3050, exposure 300, job 12 page 3
    const std::vector<uint8_t> list = ImageDetailsList(d, Millimetres(10));
    ASSERT_EQ(list.size(), DETAILS_LIST_SIZE);
    EXPECT_EQ(list, expected);
    // The same block descriptor, then page 0x3E, whose length 5 counts the bytes after it.
    EXPECT_EQ(AbortDownloadList(), Hex("0000000000000200 3E05040000 00FF"));
}

// The eject length is pw in the recorder's units, or the minimum, given in millimetres, where that
// is longer. 1000 dots at 1200 per inch are 21.17 mm, so 212 tenths, and a minimum of 305 mm
// raises this to 3050.
TEST(YardarmDetails, EjectLengthAndItsMinimum)
{
    struct Case {
        const char* name;
        cdbport::RecorderCapabilities caps;
        int32_t pw, minimum;
        uint32_t eject;
    };
    cdbport::RecorderCapabilities inches = Millimetres(100);
    inches.unitsCode = 0;
    cdbport::RecorderCapabilities inchesNoDivisor = inches;
    inchesNoDivisor.unitsDivisor = 0;
    // In inches, 305 mm is 12.008: 1200 with a divisor of 100, and 120 when a divisor of 0 counts
    // as 10. The 24000 dots are 20 inches, more than 100 mm, so the page's own 2000 stands.
    const Case cases[] = {
        {"212 replaced by 3050", Millimetres(10), 1000, 305, 3050},
        {"no minimum", Millimetres(10), 1000, 0, 212},
        {"divisor 0 counts as 10", Millimetres(0), 1000, 0, 212},
        {"inches: 12 inches over 2", inches, 2400, 305, 1200},
        {"inches: page longer than the minimum", inches, 24000, 100, 2000},
        {"inches without a divisor", inchesNoDivisor, 2400, 305, 120},
    };
    for (const Case& c : cases) {
        PageDetails d;
        d.yResolution = 1200;
        d.pw = c.pw;
        d.minimumFeed = c.minimum;
        EXPECT_EQ(EjectLength(d, c.caps), c.eject) << c.name;
    }
}

// The slow-scan origin is the pivot less half the image, with pivots in thousandths of a
// millimetre: 300 mm less 12.7 mm is 287.3 mm, or 2873 tenths. The fast-scan pivot of 5000 is 5
// mm, or 50 tenths.
TEST(YardarmDetails, CentredOriginsAreSignedAndRefusedBeforeTheMedium)
{
    PageDetails d;
    d.yResolution = 1200;
    d.ph = 1200;  // 25.4 mm
    d.centering = true;
    d.fsPivot = 5000;
    d.ssPivot = 300000;
    auto o = PageOrigins(d, Millimetres(10));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->fastScan, 50);
    EXPECT_EQ(o->slowScan, 2873);
    cdbport::RecorderCapabilities inches = Millimetres(1000);
    inches.unitsCode = 0;
    o = PageOrigins(d, inches);
    ASSERT_TRUE(o);
    // Exactly 196.85; the fraction is dropped, not rounded.
    EXPECT_EQ(o->fastScan, 196);      // 5 mm in thousandths of an inch
    EXPECT_EQ(o->slowScan, 11311);    // 287.3 mm
    d.ssPivot = 12699;  // half the image is longer than the pivot
    EXPECT_FALSE(PageOrigins(d, Millimetres(10)));
    // The refusal reaches the caller as an empty list, so there is no details page to send.
    EXPECT_TRUE(ImageDetailsList(d, Millimetres(10)).empty());
    d.ssPivot = 12700;
    o = PageOrigins(d, Millimetres(10));
    ASSERT_TRUE(o);
    // A pivot of exactly half the image gives origin 0, which is a valid place, so a refusal has
    // to be told by the missing value and not by a number.
    EXPECT_EQ(o->slowScan, 0);
}

}  // namespace
}  // namespace vq::yardarm::test
