/*
 * Checks how the tab-separated lines that describe monitored folders become CMonitorFolder values,
 * and where those lines are read from. The line tests parse text directly and compare with values
 * built by Point; the last test needs a temporary folder for its settings file and a registry
 * entry to fall back on.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "output_fixture.h"
#include "shell/base/registry_settings.h"
#include "shell/output/monitor_folder.h"

namespace vq::shell {
// Found by GoogleTest through the argument's namespace, so it has to stay in vq::shell; failed
// comparisons then show the folder as its formatted line.
void PrintTo(const CMonitorFolder& point, std::ostream* out)
{
    *out << '[' << FormatMonitorFolderLine(point) << ']';
}
}  // namespace vq::shell

namespace vq::shell::test {
namespace {

// Takes the values in the order of the line's fields, which is also the order the braces
// initialise the members in.
CMonitorFolder Point(std::string directory, std::string device, std::string setup, int useDevice, int jobName,
                     long options, int enabled, std::string command, std::string dialog)
{
    return {std::move(directory), std::move(device), std::move(setup), useDevice, jobName, options, enabled,
            std::move(command), std::move(dialog)};
}

// Missing or empty numbers read as 0, except the enabled field, which defaults to 1. Numbers stop
// at the first character that does not fit: "7x" gives 7 and "no" gives 0. Those too large are
// held at the type's maximum.
TEST(MonitorFolderLineTest, FieldsInOrderWithDefaultsForMissingOnes)
{
    const struct {
        const char* line;
        CMonitorFolder point;
    } cases[] = {
        {".\\In\\\tLaser\tA4\t1\t1\t128\t0\tstitch 1\tdialog", Point(".\\In\\", "Laser", "A4", 1, 1, 128, 0, "stitch 1", "dialog")},
        {"/var/in/", Point("/var/in/", "", "", 0, 0, 0, 1, "", "")},
        {"/in/\t\t\t0\t0\t0\t1\t\t", Point("/in/", "", "", 0, 0, 0, 1, "", "")},
        {"/in/\tMulti-PSet", Point("/in/", "Multi-PSet", "", 0, 0, 0, 1, "", "")},
        {"/in\t\tSetup\t7x\tno\t-5", Point("/in", "", "Setup", 7, 0, -5, 1, "", "")},
        {"/in\td\ts\t99999999999\t0\t99999999999999999999999", Point("/in", "d", "s", INT32_MAX, 0, LONG_MAX, 1, "", "")},
        {"", Point("", "", "", 0, 0, 0, 1, "", "")},
    };
    for (const auto& c : cases) {
        const CMonitorFolder point = ParseMonitorFolderLine(c.line);
        EXPECT_EQ(point, c.point) << c.line;
        // Compares parsed values rather than text, because a short line such as "/var/in/" need
        // not be formatted back to the same characters.
        EXPECT_EQ(ParseMonitorFolderLine(FormatMonitorFolderLine(point)), point) << c.line;
    }
}

// The trace starts with the whole line, then reports each of the nine fields in order, with NULL
// for those the line lacks.
TEST(MonitorFolderLineTest, TheLoadIsTracedFieldByField)
{
    std::vector<std::string> trace;
    const auto folders = ParseMonitorFolders({"/in/\tLaser"}, [&](const char* label, const std::string& value) {
        trace.push_back(std::string(label) + ": " + value);
    });
    ASSERT_EQ(folders.size(), 1u);
    const std::vector<std::string> expected = {
        "Queue: /in/\tLaser",        "Directory Token: /in/",    "Device Token: Laser",
        "Setup Token: NULL",         "Use Queue Device Token: NULL", "Filename is JobName Token: NULL",
        "Options Token: NULL",       "Enabled Token: NULL",      "Stitcher Command Token: NULL",
        "Stitcher Dialog Token: NULL",
    };
    EXPECT_EQ(trace, expected);
}

TEST(MonitorFolderLineTest, AnEmptyListMonitorsThePageBuffer)
{
    const auto folders = ParseMonitorFolders({});
    // Stops here on a wrong size, since folders[0] is read next.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0], Point(".\\PageBuff\\", "", "", 0, 0, 0, 1, "", ""));
    EXPECT_FALSE(folders[0].IsMultiPSet());
    EXPECT_TRUE(ParseMonitorFolderLine("/x/\tMulti-PSet").IsMultiPSet());
    EXPECT_FALSE(ParseMonitorFolderLine("/x/\tmulti-pset").IsMultiPSet());
}

class MonitorFolderConfigTest : public OutputTest {};

TEST_F(MonitorFolderConfigTest, LinesFromTheFileElseFromTheRegistry)
{
    ASSERT_EQ(ShellRegSetStringList(nullptr, "Buffer Directory", {"/reg/\tLaser"}), 1);
    const fs::path config = dir / "Shell.cfg";
    // No settings file has been written yet, so the registry's line is returned.
    EXPECT_EQ(ReadMonitorFolderLines(config.c_str()), std::vector<std::string>{"/reg/\tLaser"});
    // The unnamed stream closes at the end of this statement, so the text is on file before the
    // next read. The file's two lines then replace the registry's line rather than join it.
    std::ofstream(config) << "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n"
                             "/Shell << /BufferDirectory [ (/cfg/\tPress) (/two/) ] >>\r\n";
    EXPECT_EQ(ReadMonitorFolderLines(config.c_str()), (std::vector<std::string>{"/cfg/\tPress", "/two/"}));
}

}  // namespace
}  // namespace vq::shell::test
