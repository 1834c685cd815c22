/*
 * Tests the helpers for printers attached by SCSI: the oldest library version accepted, the search
 * for printers, the choice of device name, the gripper margin, and the settings read from an ini
 * file. The search is driven through callbacks and the settings through a temporary file, so no
 * printer is needed. The number of printers found decides whether the device name in the settings
 * counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "framework_fixture.h"
#include "plugins/framework/device_library.h"
#include "plugins/framework/scsi_variant.h"

namespace vq::plugin::test {
namespace {

TEST(ScsiVariant, EachSCSIPlugInHasItsOwnOldestLibrary)
{
    struct Case {
        // Major and minor of the oldest version accepted. The major number decides first: against
        // 5.6, version 6.0 passes although 0 is less than 6, and against 5.8, version 4.9 fails.
        uint16_t minimum[2];
        uint16_t major, minor;
        bool accepted;
    };
    const Case cases[] = {
        {{5, 6}, 5, 5, false}, {{5, 6}, 5, 6, true},  {{5, 6}, 6, 0, true},  {{4, 5}, 4, 4, false},
        {{4, 5}, 4, 5, true},  {{5, 7}, 5, 6, false}, {{5, 8}, 5, 8, true},  {{5, 8}, 4, 9, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibraryVersionAccepted(c.major, c.minor, c.minimum[0], c.minimum[1]), c.accepted)
            << c.major << "." << c.minor << " against " << c.minimum[0] << "." << c.minimum[1];
    // The card plug-ins keep theirs.
    EXPECT_FALSE(LibraryVersionAccepted(5, 2));
    EXPECT_TRUE(LibraryVersionAccepted(5, 3));
}

TEST(ScsiVariant, PrintersAreProbedInOrderUntilTheFirstAbsentOne)
{
    struct Case {
        std::set<std::string> present;
        std::vector<int> found;
    };
    // Printer 3 is not found behind the missing 2, and a printer 1 without a 0 is not found at
    // all. With nine present the search ends at number 7.
    const Case cases[] = {
        {{}, {}},
        {{"DorvaneScsiPrinter0"}, {0}},
        {{"DorvaneScsiPrinter0", "DorvaneScsiPrinter1", "DorvaneScsiPrinter3"}, {0, 1}},
        {{"DorvaneScsiPrinter1"}, {}},
        {{"DorvaneScsiPrinter0", "DorvaneScsiPrinter1", "DorvaneScsiPrinter2", "DorvaneScsiPrinter3",
          "DorvaneScsiPrinter4", "DorvaneScsiPrinter5", "DorvaneScsiPrinter6", "DorvaneScsiPrinter7",
          "DorvaneScsiPrinter8"},
         {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        std::vector<int> found;
        const int count = ProbeScsiPrinters(
            [&](const std::string& name) {
                asked.push_back(name);
                return c.present.count(name) > 0;
            },
            [&](int number) { found.push_back(number); });
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(count, static_cast<int>(c.found.size()));
        // Nothing past the first absent printer is asked about.
        EXPECT_EQ(asked.size(), std::min<size_t>(c.found.size() + 1, MAX_SCSI_PRINTERS));
    }
}

TEST(ScsiVariant, TheSettingsDeviceNameCountsOnlyWithSeveralPrinters)
{
    struct Case {
        int found;
        std::string settings;
        std::string opened;
    };
    // With one printer or none the settings are ignored and printer 0 is opened. The name with an
    // embedded terminator needs its explicit length, 19 + 1 + 4 = 24, or std::string would drop
    // the tail that the function has to cut.
    const Case cases[] = {
        {1, "DorvaneScsiPrinter3", "DorvaneScsiPrinter0"},
        {0, "DorvaneScsiPrinter2", "DorvaneScsiPrinter0"},
        {2, "DorvaneScsiPrinter1", "DorvaneScsiPrinter1"},
        {3, std::string("DorvaneScsiPrinter2\0junk", 24), "DorvaneScsiPrinter2"},
        {2, "", "DorvaneScsiPrinter0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScsiDeviceName(c.found, c.settings), c.opened) << c.found << " " << c.settings;
}

TEST(ScsiVariant, GripperMarginInPixelsRoundedDownTo32)
{
    // Millimetres to pixels: 10 / 25.4 * 2400 = 944.9, and the multiple of 32 below that is 29 *
    // 32 = 928.
    EXPECT_EQ(GripperMarginPixels(10.0f, 2400), 928);  // 944.9
    EXPECT_EQ(GripperMarginPixels(7.5f, 2400), 704);   // 708.7
    EXPECT_EQ(GripperMarginPixels(0.0f, 2400), 0);
    EXPECT_EQ(GripperMarginPixels(-3.0f, 2400), 0);
    EXPECT_EQ(GripperMarginPixels(10.0f, 0), 0);
    // Far beyond the range of an int, where converting the float would be undefined behaviour; the
    // answer is 0, as for no margin.
    EXPECT_EQ(GripperMarginPixels(1e30f, 2400), 0);
}

TEST(ScsiVariant, GeneralKeysFillThePageParameters)
{
    TempFolder folder;
    const std::filesystem::path file = folder.path() / "dorvane33.ini";
    // Leaves out the feed fudge factor on purpose, so that one field has to come from its default.
    std::ofstream(file) << "[General]\nScsi Block Size=128\nScsi Blocks=6\nFast Scan Image Max=9000\n"
                           "Slow Scan Image Max=12000\nScsi Log Level=3\nFast Scan Offset=-4\n"
                           "Slow Scan Offset=5\nDeveloper Mode=1\n";
    const ScsiSettings read = ReadScsiSettings(file);
    devaccess::PageImageParams params{};
    ApplyScsiFields(read, "DorvaneScsiPrinter1", 2, &params);
    // The key counts in units of 1024 bytes, while the field holds bytes.
    EXPECT_EQ(params.scsiBlockSize, 128u * 1024u);
    EXPECT_EQ(params.scsiBlockCount, 6u);
    EXPECT_EQ(params.fsImageMax, 9000);
    EXPECT_EQ(params.ssImageMax, 12000);
    EXPECT_EQ(params.scsiLogLevel, 3u);
    EXPECT_EQ(params.fastScanOffset, -4);
    EXPECT_EQ(params.slowScanOffset, 5);
    EXPECT_EQ(params.feedFudgeFactor, 72);  // absent: its default
    EXPECT_EQ(params.developerMode, 1);
    EXPECT_EQ(params.scsiDeviceCount, 2);
    EXPECT_STREQ(params.deviceName, "DorvaneScsiPrinter1");
    // BIFOpen reads the record before the page computed it: it carries its version.
    EXPECT_EQ(params.paramsVersion, devaccess::PARAMS_VERSION);

    // A file that does not exist is no error: each key checked here takes its default.
    const ScsiSettings defaults = ReadScsiSettings(folder.path() / "absent.ini");
    EXPECT_EQ(defaults.blockSize, 64u * 1024u);
    EXPECT_EQ(defaults.feedFudgeFactor, 72);
    EXPECT_EQ(defaults.blockCount, 0u);
}

}  // namespace
}  // namespace vq::plugin::test
