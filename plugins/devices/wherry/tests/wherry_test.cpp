// wherry's tables, its mode pages (golden bytes), the punch decision, the dimension check
// and the error severities.
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/devices/wherry/wherry_errors.h"
#include "plugins/devices/wherry/wherry_machines.h"
#include "plugins/devices/wherry/wherry_pages.h"
#include "plugins/devices/wherry/wherry_settings.h"
#include "plugins/devices/wherry/wherry_types.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::wherry::test {
namespace {

using namespace vq::plugin;

// The SCSI end entry must be the last row of the table, so a row placed behind it fails the final
// check here.
TEST(WherryModule, IsTheSCSIVariantOverCdbport45)
{
    const DeviceModule& module = ThisDeviceModule();
    EXPECT_TRUE(module.scsi);
    EXPECT_STREQ(module.accessLibrary, "cdbport");
    EXPECT_EQ(module.libraryMinimum[0], 4);
    EXPECT_EQ(module.libraryMinimum[1], 5);
    EXPECT_EQ(module.settingsSize, 636u);
    EXPECT_EQ(module.tailOffset, 488u);
    EXPECT_EQ(module.cardSelectionOffset, offsetof(WherrySettings, DriverName));
    EXPECT_EQ(module.errors.back().errorClass, ERROR_CLASS_SCSI_END);
}

TEST(WherryTypes, SixFTRTypesWithTheirWidthsAndMillimetres)
{
    struct Row {
        const char* name;
        float width;
        uint32_t widthMm;
        int32_t configWord;
    };
    // The last width is given as its bit pattern, about 22.638, because EXPECT_EQ compares floats
    // exactly and a rounded decimal could miss by one bit.
    const Row rows[] = {
        {"Screen FT-R3035", 14.0f, 355, 0},           {"Screen FT-R3035 Mark2", 14.0f, 505, 0},
        {"Screen FT-R3050", 20.0f, 508, 100},         {"Screen FT-R3050 Mark2", 20.0f, 508, 0},
        {"Screen FT-R 5040 (Katana)", 15.6f, 550, 100},
        {"Screen FT-R 5055 (Katana)", std::bit_cast<float>(0x41B51A34u), 550, 100},
    };
    for (uint32_t i = 0; i < WHERRY_TYPE_COUNT; ++i) {
        // Both records start zeroed for each type, so a field that CopyCapAndConfig leaves alone
        // reads as 0 here and not as the value of the type before.
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, i);
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(caps.typeName, rows[i].name);
        EXPECT_EQ(caps.kindWord, 0x8220u);
        EXPECT_EQ(caps.maxWidth, rows[i].width);
        EXPECT_EQ(caps.maxLength, 45.0f);
        EXPECT_EQ(caps.flagWordA, rows[i].widthMm);
        // The 45.0 length in millimetres: 45 x 25.4 = 1143, the same for each of the six types.
        EXPECT_EQ(caps.flagWordB, 1143u);
        EXPECT_EQ(caps.deviceFlags[0], 0x400u);
        EXPECT_EQ(caps.deviceFlags[1], i);
        // ASSERT and not EXPECT: the entries read below, up to index 5, mean nothing unless six
        // resolutions are reported.
        ASSERT_EQ(caps.xCount, 6u);
        EXPECT_EQ(caps.xResolutions[0], 1000);
        EXPECT_EQ(caps.xResolutions[5], 3000);
        EXPECT_EQ(config.defaultXResolution, 1000);
        EXPECT_EQ(config.defaultExposure, rows[i].configWord);
        EXPECT_EQ(config.perResolution[0], 8500000u);
        EXPECT_EQ(config.perResolution[2], 20000000u);
        EXPECT_EQ(config.perResolution[5], 0u);
    }
}

TEST(WherrySettings, DefaultsAndListCodesIgnoringCase)
{
    const WherrySettings& s = DefaultSettings();
    EXPECT_STREQ(s.ScreenPunchMode, "Use Recorder Setting");
    EXPECT_EQ(s.ScreenPunchMargin, 50.0f);
    EXPECT_STREQ(s.DriverName, "DorvaneScsiPrinter0");
    EXPECT_STREQ(s.PosMode, "Center Alignment");
    EXPECT_STREQ(s.DischargeMode, "Unload");
    EXPECT_STREQ(s.setupText, "(%fs%Setup) run");
    EXPECT_EQ(PunchCode("enable with rip margins"), 1);
    EXPECT_EQ(PunchCode("Disable Punches"), 255);
    // Text outside a list gives a fallback code and no error: 255 for punch and burn-out, 2 for
    // the cut line, 3 for the position and 2 for discharge. An empty string is treated the same
    // way by BurnoutCode.
    EXPECT_EQ(PunchCode("nonsense"), 255);
    EXPECT_EQ(BurnoutCode("Enable with Recorder Lengths"), 3);
    EXPECT_EQ(BurnoutCode("Enable with RIP Lengths"), 35);
    EXPECT_EQ(BurnoutCode(""), 255);
    // The same text has a different code in each list: "Enable with RIP Lengths" is 35 for
    // burn-out but 1 for the cut line, so a code must not be passed from one to the other.
    EXPECT_EQ(CutlineCode("Enable with RIP Lengths"), 1);
    EXPECT_EQ(CutlineCode("x"), 2);
    EXPECT_EQ(PositionCode("LEFT ALIGNMENT"), 2);
    EXPECT_EQ(PositionCode("Right Alignment"), 4);
    EXPECT_EQ(PositionCode("x"), 3);
    EXPECT_EQ(DischargeCode("Don't unload"), 0);
    EXPECT_EQ(DischargeCode("x"), 2);
}

TEST(WherrySettings, PunchObjectsHiddenOnlyForALoneRecorderWithoutPunch)
{
    Doobri objects[4]{};
    for (uint32_t i = 0; i < 4; ++i)
        objects[i].item = i + 1;  // items 2, 3, 4 are the punch objects
    const deviceCapabilities caps{};
    SetPunchHidden(true);
    AdjustDoobris(objects, 4, caps);
    EXPECT_EQ(objects[0].state, 0u);
    EXPECT_EQ(objects[1].state, DOOBRI_HIDDEN);
    EXPECT_EQ(objects[3].state, DOOBRI_HIDDEN);
    // The objects go through again still marked hidden, so the last check proves that
    // AdjustDoobris also clears the mark. It also leaves the module-wide flag off for the tests
    // that follow.
    SetPunchHidden(false);
    AdjustDoobris(objects, 4, caps);
    EXPECT_EQ(objects[1].state, 0u);
}

// Builds an expected page of 120 bytes: the code, then the length, which leaves out the first two
// bytes (120 - 2 = 118), then 16, then zeros except for the listed bytes. Because whole pages are
// compared, a stray non-zero byte in a written page fails too.
std::vector<uint8_t> Golden(uint8_t code, std::initializer_list<std::pair<size_t, uint8_t>> bytes)
{
    std::vector<uint8_t> page(120, 0);
    page[0] = code;
    page[1] = 118;
    page[2] = 16;
    for (const auto& [at, value] : bytes)
        page[at] = value;
    return page;
}

TEST(WherryPages, WrittenPagesAreTheGoldenBytes)
{
    // Multi-byte fields go out high byte first: a blank size of 250 is 0x00FA in bytes 10 and 11,
    // and a punch margin of 9990 is 0x2706 in bytes 12 and 13.
    EXPECT_EQ(InitialSetupPage(2, 250), Golden(0x22, {{7, 2}, {10, 0x00}, {11, 0xFA}}));
    EXPECT_EQ(PunchPage(1, 100, 9990), Golden(0x24, {{6, 1}, {11, 100}, {12, 0x27}, {13, 0x06}}));
    OutputRequest r;
    r.xResolution = 1200;
    r.pw = 0x1234;
    r.ph = 0x010203;
    r.discharge = 1;
    r.burnout = 35;
    r.leadingEdge = 120;
    r.trailingEdge = 80;
    r.cutlineCode = 2;
    const std::vector<uint8_t> page = OutputPage(r);
    // The resolution is sent times 100: 1200 becomes 120000 = 0x01D4C0, ending at byte 11.
    // Burn-out 35 sends both edges, 120 in byte 73 and 80 in byte 75, and cut line code 2 fills
    // bytes 76 and 77 with 0xFF.
    EXPECT_EQ(page, Golden(0x21, {{9, 0x01}, {10, 0xD4}, {11, 0xC0}, {18, 0x12}, {19, 0x34}, {21, 1}, {22, 2},
                                   {23, 3}, {28, 1}, {29, 1}, {31, 1}, {35, 1}, {49, 1}, {40, 1}, {67, 35},
                                   {73, 120}, {75, 80}, {76, 0xFF}, {77, 0xFF}}));
}

TEST(WherryPages, CutLineSpaceFollowsItsCode)
{
    struct Case {
        uint8_t code;
        uint16_t length;
        uint16_t sent;
    };
    // Code 0 sends a zero space whatever length is set, code 1 sends the length itself, and code 2
    // sends 0xFFFF in place of the length.
    for (const Case c : {Case{0, 100, 0}, Case{1, 150, 150}, Case{2, 100, 0xFFFF}}) {
        OutputRequest r;
        r.cutlineCode = c.code;
        r.cutlineLength = c.length;
        r.burnout = 3;  // recorder lengths: no edges sent
        r.leadingEdge = 99;
        const auto page = OutputPage(r);
        EXPECT_EQ((page[76] << 8) | page[77], c.sent) << int(c.code);
        EXPECT_EQ(page[73], 0);
    }
}

TEST(WherryPages, ShortPagesAreRefusedAndFieldsReadBigEndian)
{
    std::vector<uint8_t> material(44, 0);
    material[9] = 2;
    material[10] = 3;
    // 0x13D8 is 5080 and 0x2CA6 is 11430, both in tenths of a millimetre: 20 and 45 inches at 254
    // to the inch.
    material[26] = 0x13;
    material[27] = 0xD8;
    material[42] = 0x2C;
    material[43] = 0xA6;
    MaterialParameters m;
    ASSERT_TRUE(ReadMaterialParameters(material, &m));
    EXPECT_EQ(m.channel, 2);
    EXPECT_STREQ(MaterialName(m.material), "Plate");
    EXPECT_EQ(m.maxWidth, 5080u);
    EXPECT_EQ(m.maxLength, 11430u);
    // The last field ends at byte 43, so 44 bytes are the least that can be read; one byte fewer
    // must be refused rather than read past the end.
    EXPECT_FALSE(ReadMaterialParameters(std::span(material).first(43), &m));
    OutputParameters o;
    EXPECT_FALSE(ReadOutputParameters(std::span(material).first(43), &o));
    HdCondition hd;
    EXPECT_FALSE(ReadHdCondition({}, &hd));
    VendorData vendor;
    // Two groups of four characters, each giving two digits before the point and two after it:
    // "0123" reads 1.23, and "x456" reads 4.56 with the x taken as 0.
    std::memcpy(vendor.c0.data() + 26, "0123x456", 8);
    EXPECT_EQ(FirmwareVersions(vendor), "Rom1 (1.23); ROM2 (4.56)");  // a stray byte counts 0
    EXPECT_FALSE(PunchInstalled(vendor));
    // Byte 82 of page 0xC0 alone turns the answer here, since everything else in the record stays
    // as it was.
    vendor.c0[82] = 1;
    EXPECT_TRUE(PunchInstalled(vendor));
}

TEST(WherryPunch, MarginsAreCheckedOnlyWithRipMargins)
{
    const PunchParameters recorder{1, 1, 120, 700};
    struct Case {
        uint8_t code;
        float image, punch;
        uint32_t error;
        uint16_t sentImage, sentPunch;
    };
    // Margins are compared in tenths of a millimetre: 49.9 gives 499, below 500, while 999.0 gives
    // 9990 and just passes. With codes 2 and 255 the punch margin of 1.0 is not looked at, and the
    // recorder's own 120 and 700 go back unchanged.
    const Case cases[] = {
        {1, 10.0f, 49.9f, ERR_PUNCH_MARGIN_SMALL, 0, 0},
        {1, 10.0f, 999.0f, 0, 100, 9990},
        {1, 10.0f, 999.2f, ERR_PUNCH_MARGIN_LARGE, 0, 0},
        {1, 999.2f, 60.0f, ERR_IMAGE_MARGIN_LARGE, 0, 0},
        {1, 0.0f, 50.0f, 0, 0, 500},
        {2, 10.0f, 1.0f, 0, 120, 700},
        {255, 10.0f, 1.0f, 0, 120, 700},
    };
    for (const Case& c : cases) {
        const PunchDecision d = DecidePunch(c.code, c.image, c.punch, recorder);
        SCOPED_TRACE(testing::Message() << int(c.code) << " " << c.image << " " << c.punch);
        EXPECT_EQ(d.error, c.error);
        if (c.error != 0) {
            // A refused margin must leave no page behind, so there is nothing a caller could send
            // by mistake.
            EXPECT_TRUE(d.page.empty());
            continue;
        }
        ASSERT_EQ(d.page.size(), 120u);
        EXPECT_EQ(d.page[6], c.code);
        EXPECT_EQ((d.page[10] << 8) | d.page[11], c.sentImage);
        EXPECT_EQ((d.page[12] << 8) | d.page[13], c.sentPunch);
    }
}

TEST(WherryDimensions, APageLargerThanThePlateFails)
{
    MaterialParameters material;
    material.maxWidth = 5080;    // 20 inches
    material.maxLength = 11430;  // 45 inches
    OutputParameters recorder;
    recorder.cutline = 254;      // one inch
    struct Case {
        uint32_t pw, ph;
        uint8_t burnout, cutline;
        uint32_t error;
        int64_t maxLength;
    };
    // Limits are tenths of a millimetre x resolution / 254, plus 1: 5080 x 1000 / 254 + 1 = 20001.
    // The length first loses the cut line: 11430 - 254 = 11176, which gives 44001. A page equal to
    // the limit passes; one pixel more fails.
    const Case cases[] = {
        {20000, 44000, 0, 0, 0, 44001},                  // the recorder's cut line: 44 inches
        {20001, 100, 0, 0, 0, 44001},                    // exactly the width (+1 pixel of the formula)
        {20002, 100, 0, 0, ERR_PAGE_TOO_WIDE, 44001},
        {100, 44002, 0, 0, ERR_PAGE_TOO_LONG, 44001},
        {100, 45001, 255, 2, 0, 45001},                  // no burn-out, no cut line
        {100, 100, 35, 1, 0, 43001},                     // RIP edges 2 inches; no cut line beside burn-out
    };
    for (const Case& c : cases) {
        DimensionCheck page;
        page.xResolution = page.yResolution = 1000;
        page.pw = c.pw;
        page.ph = c.ph;
        page.burnout = c.burnout;
        page.cutlineCode = c.cutline;
        // 508 tenths are the 2 inches taken off in the last row, the one row with burn-out 35. The
        // cut line length of 100 changes no limit here, because the one row with code 1 also has
        // burn-out on.
        page.ripEdges = 508;
        page.cutlineLength = 100;
        const DimensionResult r = CheckDimensions(page, material, recorder);
        SCOPED_TRACE(testing::Message() << c.pw << " x " << c.ph);
        EXPECT_EQ(r.maxWidth, 20001);
        EXPECT_EQ(r.maxLength, c.maxLength);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(WherryErrors, SeverityFollowsCategoryAndSenseKey)
{
    struct Case {
        uint32_t number;
        uint32_t status;
    };
    // The top digit of a six-digit number is the category and the next the sense key. 0x562900 is
    // category 5 with key 6, so it is judged like 0x062900. 0x60010 has only five digits, which
    // makes it category 0 with key 6 and not category 6.
    const Case cases[] = {
        {0x023A00, STATUS_WARNING},  {0x062900, STATUS_WARNING},   {0x040880, STATUS_SEVERE},
        {0x0980FF, STATUS_WARNING},  {0x098083, STATUS_WARNING},   {0x099080, STATUS_SEVERE},
        {0x030C00, STATUS_SEVERE},   {0x300011, STATUS_WARNING},   {0x30001D, STATUS_WARNING},
        {0x300010, STATUS_SEVERE},   {0x600005, STATUS_WARNING},   {0x60000C, STATUS_WARNING},
        {0x60010, STATUS_WARNING},   {0x600001, STATUS_SEVERE},    {0x60000E, STATUS_SEVERE},
        {0x100005, STATUS_SEVERE},   {0x562900, STATUS_WARNING},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorStatus(0, c.number, ORIGIN_DEVICE_SETUP), c.status) << std::hex << c.number;
    // Only class 0 is judged by this module; for another class the answer is 0, neither warning
    // nor severe.
    EXPECT_EQ(ErrorStatus(6, 2, ORIGIN_DEVICE_SETUP), 0u);
}

TEST(WherryErrors, TheModulesOwnConditionsCarryTheirTexts)
{
    struct Case {
        uint32_t number;
        const char* shortText;
    };
    for (const Case c : {Case{0x600001, "Page too wide"}, Case{0x600002, "Page too long"},
                         Case{0x600009, "Punch margin error 1"}, Case{0x43b80, "Plate empty 1"},
                         Case{0x60000E, "Resource error 2"}}) {
        // The rows are found by class and number together. 0x43b80 is one of the recorder's own
        // conditions (key 4, code 0x3B, qualifier 0x80), so this also shows that those rows were
        // joined into the table.
        const ErrorTableEntry& e = ErrorEntryAt(FindErrorEntry(0, c.number));
        EXPECT_STREQ(e.shortText, c.shortText) << std::hex << c.number;
    }
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(0, 0x600001)).longText,
                 "The page was wider than the maximum allowed on the recorder.");
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(6, 15)).longText,
                 "Unable to open the SCSI class driver for the Screen FT-R");
    // A request the driver cannot carry for the recorder (its family unknown) has words too.
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(0, 0x32)).shortText, "Request not supported");
    EXPECT_EQ(ErrorStatus(0, 0x32, ORIGIN_DEVICE_SETUP), STATUS_SEVERE);
}

// The print mutex from another thread, as a status tool in another process would try it.
bool HeldElsewhere()
{
    bool held = false;
    // A failed ASSERT returns from the lambda alone, so held then stays false. The wait of 0 does
    // not block, and a mutex won here is given back before the thread ends, or the probe itself
    // would leave it taken.
    std::thread other([&] {
        auto mutex = platform::NamedMutex::create(PRINT_MUTEX_NAME);
        ASSERT_TRUE(mutex);
        const uint32_t result = mutex->wait(0);
        held = result == platform::WAIT_TIMEOUT;
        if (!held)
            mutex->release();
    });
    other.join();
    return held;
}

class WherryMutex : public ::testing::Test {
protected:
    // The folder carries the process id, so two test runs at the same time do not meet in one
    // runtime folder. The variable is set before a test body runs, and so before the first
    // TakePrintMutex.
    void SetUp() override
    {
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        ::setenv("VQ_RUNTIME_DIR", folder_.c_str(), 1);
    }
    // Runs even when a test stops at an ASSERT. The mutex goes before its folder is removed, and
    // the centring flag is put back because the framework state outlives the test.
    void TearDown() override
    {
        ReleasePrintMutex();
        Framework().centringAsked = false;
        std::filesystem::remove_all(folder_);
    }

    const std::filesystem::path folder_ =
        std::filesystem::temp_directory_path() / ("wherry-mutex-" + std::to_string(::getpid()));
};

TEST_F(WherryMutex, TakenOnceAndReleased)
{
    ASSERT_EQ(TakePrintMutex(), 0u);
    EXPECT_TRUE(Machines().mutexHeld);
    EXPECT_TRUE(HeldElsewhere());
    ReleasePrintMutex();
    EXPECT_FALSE(Machines().mutexHeld);
    EXPECT_FALSE(HeldElsewhere());
}

// A host that centres pages takes the mutex page by page: a cleared error gives it back.
// Otherwise the device keeps it until it closes.
TEST_F(WherryMutex, AClearedErrorReleasesItOnlyForAHostThatCentres)
{
    for (const bool centring : {false, true}) {
        Framework().centringAsked = centring;
        Framework().lastErrorMs = 0;
        ASSERT_EQ(TakePrintMutex(), 0u);
        EXPECT_EQ(ClearError(nullptr), PLUGIN_HANDLED);
        // Without centring the mutex must survive the cleared error, so held is the opposite of
        // the flag. The release at the end of the round then matters for the first round; in the
        // second the mutex is already gone.
        EXPECT_EQ(Machines().mutexHeld, !centring) << centring;
        EXPECT_EQ(HeldElsewhere(), !centring) << centring;
        ReleasePrintMutex();
    }
}

}  // namespace
}  // namespace vq::wherry::test
