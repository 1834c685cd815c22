// lanyard's tables, the monitor's answers decoded, the pre-pick decision and the commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugins/devices/lanyard/lanyard_machines.h"
#include "plugins/devices/lanyard/lanyard_monitor.h"
#include "plugins/devices/lanyard/lanyard_prepick.h"
#include "plugins/devices/lanyard/lanyard_settings.h"
#include "plugins/devices/lanyard/lanyard_types.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::lanyard::test {
namespace {

using namespace vq::plugin;

// Adds no NUL; a test that needs one appends it.
std::vector<uint8_t> Bytes(std::string_view text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The reverse of the monitor's decoder, lowest byte first: 0x40000003 is appended as 03 00 00 40.
void Word(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

TEST(LanyardModule, IsTheSCSIVariantOverCdbport56)
{
    const DeviceModule& module = ThisDeviceModule();
    EXPECT_TRUE(module.scsi);
    EXPECT_STREQ(module.accessLibrary, "cdbport");
    EXPECT_EQ(module.libraryMinimum[0], 5);
    EXPECT_EQ(module.libraryMinimum[1], 6);
    EXPECT_EQ(module.settingsSize, 284u);
    // Offsets 8 and 92 are those of GripperMargin and DriverName in LanyardSettings, whose header
    // pins them with static_assert.
    EXPECT_EQ(module.gripperOffset, 8u);
    EXPECT_EQ(module.cardSelectionOffset, 92u);
    EXPECT_EQ(module.errors.back().errorClass, ERROR_CLASS_SCSI_END);
}

TEST(LanyardModule, ClassTwentySevenWarningsRetryOnlyBeforeThePlateIsExposed)
{
    struct Case {
        uint32_t errorClass, number;
        int origin;
        uint32_t status;
    };
    // ERR_PLATESETTER appears with two origins and two results, which shows that the origin counts
    // beside the class and number. ERR_RESTARTED appears twice with one result, severe in both
    // places. The last row leaves class 27 altogether.
    const Case cases[] = {
        {27, ERR_INITIALISING, ORIGIN_DEVICE_SETUP, STATUS_WARNING},
        {27, ERR_NOT_READY, ORIGIN_DEVICE_SETUP, STATUS_WARNING},
        {27, ERR_USER_PAUSE, ORIGIN_DEVICE_SETUP, STATUS_WARNING},
        {27, ERR_PLATESETTER, ORIGIN_DEVICE_SETUP, STATUS_WARNING},
        {27, ERR_PLATESETTER, ORIGIN_START_PAGE, STATUS_SEVERE},
        {27, ERR_NOT_RESPONDING, ORIGIN_DEVICE_SETUP, STATUS_WARNING},
        // A restart under the plate lost it: the page fails wherever it is seen.
        {27, ERR_RESTARTED, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},
        {27, ERR_RESTARTED, ORIGIN_START_PAGE, STATUS_SEVERE},
        {27, ERR_IMAGING, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},
        {27, ERR_BAD_RESPONSE, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},
        {27, ERR_PIPE_WAIT, ORIGIN_START_PAGE, STATUS_SEVERE},
        {6, 2, ORIGIN_FRAMEWORK, STATUS_SEVERE},
    };
    // The message names class and number but not the origin; for the two ERR_PLATESETTER rows the
    // expected status tells which one failed.
    for (const Case& c : cases)
        EXPECT_EQ(ErrorStatus(c.errorClass, c.number, c.origin), c.status) << c.errorClass << "/" << c.number;
    // The entry is looked up by class and number, and its text compared to the letter, punctuation
    // included.
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(27, ERR_PLATESETTER)).longText,
                 "There is an error on the platesetter, Please correct it.");
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(27, ERR_USER_PAUSE)).shortText, "User Pause");
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(27, ERR_NOT_RESPONDING)).longText,
                 "The lanyard does not answer the lanyard Monitor.");
    EXPECT_STREQ(ErrorEntryAt(FindErrorEntry(27, ERR_RESTARTED)).longText,
                 "The lanyard restarted under the plate: the plate is lost.");
}

// Only a reply that answers the command accepts it: another line the monitor took, or the
// empty line of a silent platesetter, is no acceptance; a restart makes the page wait.
TEST(LanyardCommands, OnlyTheCommandsOwnReplyAcceptsIt)
{
    struct Case {
        const char* reply;
        const char* key;
        int32_t error;
    };
    // A matching beginning is not enough: "I33 M10 T0" starts with I3 and is still refused. Nor is
    // the right key when an E code follows it, as in "CB E2 bad media". A bare "P3" is a full
    // acceptance, and "initializing, 30" has an error of its own although it does not carry the
    // key.
    const Case cases[] = {
        {"CB OK", "CB", 0},
        {"I3 M10 T0", "I3", 0},
        {"P3", "P3", 0},
        {"CB E2 bad media", "CB", ERR_BAD_RESPONSE},
        {"I3 E1 refused", "I3", ERR_BAD_RESPONSE},
        {"W0", "P3", ERR_BAD_RESPONSE},
        {"", "I3", ERR_BAD_RESPONSE},
        {"I33 M10 T0", "I3", ERR_BAD_RESPONSE},
        {"P4 OK", "P3", ERR_BAD_RESPONSE},
        {"initializing, 30", "P3", ERR_INITIALISING},
    };
    // The reply is printed in quotes so that the empty one can be seen in a failure message.
    for (const Case& c : cases)
        EXPECT_EQ(ReplyError(c.reply, c.key), c.error) << '"' << c.reply << "\" for " << c.key;
}

TEST(LanyardTypes, SevenPlatesettersWithTheMonitorsResolutions)
{
    // The list is shared by the whole process, so the test sets it itself. The 0 in the middle
    // must be skipped, which leaves two resolutions with 2540 at index 1.
    Lists().resolutions = {1270, 0, 2540};
    deviceCapabilities caps{};
    deviceConfig config{};
    CopyCapAndConfig(&caps, &config, 1);
    EXPECT_STREQ(caps.typeName, "lanyard 3244");
    EXPECT_EQ(caps.kindWord, 0x4440u);
    EXPECT_EQ(caps.maxWidth, 32.0f);
    EXPECT_EQ(caps.maxLength, 44.0f);
    EXPECT_EQ(caps.flagWordA, 1024u);
    EXPECT_EQ(caps.flagWordB, 1094u);
    EXPECT_EQ(caps.deviceFlags[0], 0x400u);
    EXPECT_EQ(caps.deviceFlags[1], 1u);
    ASSERT_EQ(caps.xCount, 2u);
    EXPECT_EQ(caps.xResolutions[1], 2540);
    // Whole-number division on both sides: 1270 / 16 is 79. The same first value is expected in
    // word144 below.
    EXPECT_EQ(config.perResolution[0], 1270u / 16);
    EXPECT_EQ(config.defaultXResolution, 1270);
    EXPECT_EQ(config.word144, 1270u / 16);

    // An empty list brings the fixed pair 1200 and 2400. The records are used again without being
    // cleared, so flagWordA has to be overwritten from 1024 to 0 for a type without the size
    // words.
    Lists().resolutions.clear();
    CopyCapAndConfig(&caps, &config, 6);
    EXPECT_STREQ(caps.typeName, "lanyard 5880");
    EXPECT_EQ(caps.flagWordA, 0u);
    ASSERT_EQ(caps.xCount, 2u);
    EXPECT_EQ(caps.xResolutions[0], 1200);
    EXPECT_EQ(config.perResolution[1], 13300000u);
}

TEST(LanyardMonitor, StatusAnswersWithAndWithoutTheFlagWord)
{
    MonitorStatus status;
    std::vector<uint8_t> answer;
    // State 3 with bit 30 set, so the next four bytes are the flag word and the text begins at
    // byte 8.
    Word(answer, 0x40000003);
    Word(answer, MONITOR_FLAG_PAUSE);
    const auto text = Bytes("Imaging plate 2");
    answer.insert(answer.end(), text.begin(), text.end());
    answer.push_back(0);
    ASSERT_TRUE(DecodeStatus(answer.data(), answer.size(), &status));
    EXPECT_EQ(status.state, MONITOR_IMAGING);
    EXPECT_EQ(status.flags, MONITOR_FLAG_PAUSE);
    EXPECT_EQ(status.text, "Imaging plate 2");

    answer.clear();
    // Without bit 30 the text begins at byte 4. The same `status` is passed again, so the flags of
    // 0 below also show that the pause flag of the first answer was reset.
    Word(answer, 0x00000004);
    answer.push_back('E');  // no terminating zero: the answer's end ends the text
    ASSERT_TRUE(DecodeStatus(answer.data(), answer.size(), &status));
    EXPECT_EQ(status.state, MONITOR_ERROR);
    EXPECT_EQ(status.flags, 0u);
    EXPECT_EQ(status.text, "E");

    // The buffer holds more, but only 3 bytes are declared, one too few for the state word. The
    // state must fall back to -1 and not stay at the 4 decoded before.
    EXPECT_FALSE(DecodeStatus(answer.data(), 3, &status));
    EXPECT_EQ(status.state, MONITOR_STATE_FAILED);
}

TEST(LanyardMonitor, ResolutionAndMediaListsStayInsideTheAnswer)
{
    // B0 04 is 1200 and 60 09 is 2400. The zero pair then ends the list, so the 10 10 behind it
    // must not appear.
    const uint8_t resolutions[] = {0xB0, 0x04, 0x60, 0x09, 0, 0, 0x10, 0x10};
    EXPECT_EQ(DecodeResolutions(resolutions, sizeof resolutions), (std::vector<int32_t>{1200, 2400}));
    // The third byte is half of a value and is dropped.
    EXPECT_EQ(DecodeResolutions(resolutions, 3), (std::vector<int32_t>{1200}));
    // 100 bytes hold 50 values of 0x0101, none of them zero, so only the limit of 20 ends the
    // list.
    std::vector<uint8_t> many(100, 0x01);
    EXPECT_EQ(DecodeResolutions(many.data(), many.size()).size(), RESOLUTION_LIST_MAX);

    std::vector<uint8_t> media = Bytes({"Thermal", sizeof "Thermal"});  // with its NUL
    Word(media, 7);
    // 40 characters, five more than are kept. The value 9 checked below proves that reading went
    // on behind the whole name and not behind the cut one.
    const auto longName = Bytes(std::string(40, 'x'));
    media.insert(media.end(), longName.begin(), longName.end());
    media.push_back(0);
    Word(media, 9);
    // A lone NUL is an empty name, which ends the list.
    media.push_back(0);
    auto list = DecodeMedia(media.data(), media.size());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Thermal");
    EXPECT_EQ(list[0].value, 7u);
    EXPECT_EQ(list[1].name.size(), MEDIA_NAME_MAX);
    EXPECT_EQ(list[1].value, 9u);
    // An entry whose value is cut off by the answer's end is dropped.
    EXPECT_EQ(DecodeMedia(media.data(), 12).size(), 1u);
    // "Thermal" with its NUL takes 8 bytes and its value 4, so 12 is the shortest complete entry.
    // 11 bytes cut the value, and 5 do not even reach the NUL.
    EXPECT_EQ(DecodeMedia(media.data(), 11).size(), 0u);
    EXPECT_EQ(DecodeMedia(media.data(), 5).size(), 0u);
}

TEST(LanyardPrePick, TheNextPageOnTheSameDevicePicksItsPlate)
{
    struct Case {
        const char* name;
        std::string list;
        PrePick decision;
    };
    // Fields are parted by tabs and the device is the fourth. This line is the page being imaged;
    // the rows below add the page after it.
    const std::string line1 = "p1.tif\t1\t0000000A\tlanyard-A\tSetup\t1\t0\t0\tjob\r\n";
    // The first three rows have a readable second device and differ only in its name. The last
    // three have none, each for another reason, and must all give NoList.
    const Case cases[] = {
        {"same device", line1 + "p2.tif\t2\t0000000B\tlanyard-A\tSetup\t1\t0\t0\tjob\r\n", PrePick::Pick},
        {"case differs", line1 + "p2.tif\t2\t0000000B\tLANYARD-A\tSetup\t1\t0\t0\tjob\r\n", PrePick::DifferentDevice},
        {"other device", line1 + "p2.tif\t2\t0000000B\tbollard\tSetup\t1\t0\t0\tjob\r\n", PrePick::DifferentDevice},
        {"one page only", line1, PrePick::NoList},
        {"empty", "", PrePick::NoList},
        {"second line short", line1 + "p2.tif\t2\r\n", PrePick::NoList},
    };
    for (const Case& c : cases) {
        QueueListDevices devices;
        const ShellFileRead read = NextPageDeviceIn(c.list, &devices);
        // The list is parsed from the string, so no file is needed; the path only appears in the
        // log.
        EXPECT_EQ(DecidePrePick(read, devices, "Queue.Lst"), c.decision) << c.name;
    }
    // Both names are empty here and so equal, yet the answer is NoList, because the read result is
    // looked at before the names.
    EXPECT_EQ(DecidePrePick(ShellFileRead::Missing, {}, "Queue.Lst"), PrePick::NoList);
}

TEST(LanyardCommands, PlateThicknessSizesAndTheJobIndex)
{
    // 5.5 times 25.4 is 139.7 and 4.0 times 25.4 is 101.6; the expected codes are these without
    // the fraction. 3.9 and 24.1 are out of range and give 0, while 4.0 is still accepted.
    EXPECT_EQ(ThicknessCode(5.5f), 139);
    EXPECT_EQ(ThicknessCode(3.9f), 0);
    EXPECT_EQ(ThicknessCode(24.1f), 0);
    EXPECT_EQ(ThicknessCode(4.0f), 101);
    // 24000 dots at 2400 to the inch are 10 inches, which is 254 mm. A resolution of 0 must give 0
    // and not a division by zero.
    EXPECT_EQ(Millimetres(2400 * 10, 2400), 254);
    EXPECT_EQ(Millimetres(100, 0), 0);
    // The index runs from 1 to 9 and then starts again at 1, so following it never leads back to
    // 0.
    EXPECT_EQ(NextJob(0), 1);
    EXPECT_EQ(NextJob(8), 9);
    EXPECT_EQ(NextJob(9), 1);
    // With both switches off the command ends at its P number. The second call turns both on,
    // which appends 28:1 and the punch option 7.
    EXPECT_EQ(DescribePlateCommand(2, 745, 605, 139, 1, false, false, 0),
              "CB B2 Q1 M745 S605 T139 E100000000 C0 \"745x605\" P1");
    EXPECT_EQ(DescribePlateCommand(1, 10, 20, 0, 0, true, true, 7),
              "CB B1 Q1 M10 S20 T0 E100000000 C0 \"10x20\" P0 28:1 II_PUNCH_PLATE:7");
}

TEST(LanyardSettingsTest, BaysAndMediaByTheirListPositions)
{
    EXPECT_EQ(BayNumber(MANUAL_BAY), 0);
    EXPECT_EQ(BayNumber("Using Bay 3"), 3);
    // A bay missing from the list gives the same 0 as the manual load.
    EXPECT_EQ(BayNumber("Using Bay 9"), 0);
    // Replaces the media list for the whole process. Numbers count from 1, so "Violet" is 2, and
    // the default name "unknown media" is absent and gives 0 twice.
    SetMediaList({{"Thermal", 7}, {"Violet", 9}});
    EXPECT_EQ(MediaNumber("Violet"), 2);
    EXPECT_EQ(MediaValue("Violet"), 9u);
    EXPECT_EQ(MediaNumber("unknown media"), 0);
    EXPECT_EQ(MediaValue("unknown media"), 0u);
    const LanyardSettings& d = DefaultSettings();
    EXPECT_EQ(d.GripperMargin, 7.5f);
    EXPECT_EQ(d.PlateThickness, 5.5f);
    EXPECT_STREQ(d.Bay, MANUAL_BAY);
    EXPECT_STREQ(d.DriverName, "DorvaneScsiPrinter0");
}

TEST(LanyardMenu, SoftResetAndTheBayUnloads)
{
    std::vector<std::string> entries;
    // The menu has no count to ask for: entries are read until one comes back without text. The
    // query is zeroed on each round, so an index past the end that is left untouched ends the
    // loop.
    for (uint32_t i = 0;; ++i) {
        PluginMenuOptionQuery query{};
        query.index = i;
        GetMenuOption(&query);
        if (!query.text[0])
            break;
        EXPECT_EQ(query.kind, 1u);
        entries.push_back(query.text);
    }
    // The whole list is compared, so a changed order fails as well as a missing entry.
    EXPECT_EQ(entries, (std::vector<std::string>{"lanyard Soft Reset", "Unload Bay 1", "Unload Bay 2", "Unload Bay 3"}));
    // Without cdbport bound the command is refused, never answered as done.
    ResetFramework();
    // The reset above has to come first, or a binding left by an earlier test could let the
    // command through.
    PluginMenuOption option{0};
    EXPECT_EQ(DoMenuOption(nullptr, &option), -1);
}

}  // namespace
}  // namespace vq::lanyard::test
