// The built programs and modules against the version the build gives them, and service units
// as systemd reads them, through installaid_driver.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"

namespace {

// The code stays -1 when the pipe cannot be opened or the shell does not exit normally, so no real
// exit code is mistaken for it.
struct Output {
    int code = -1;
    std::string text;
};

Output RunCommand(const std::string& command)
{
    Output out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    // Reads to the end of the output before pclose, so the command is never cut off while it still
    // writes.
    while (std::fgets(buffer, sizeof buffer, pipe))
        out.text += buffer;
    const int status = ::pclose(pipe);
    out.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// installaid_driver's check of the built programs and modules against `version`.
Output CheckVersions(const std::string& version)
{
    // The folders are put in single quotes because popen hands the line to a shell, which would
    // split a path at its blanks.
    std::string command = INSTALLAID_DRIVER;
    command += " versions ";
    command += version;
    command += " '";
    command += VQ_PROGRAM_FOLDER;
    command += "' '";
    command += VQ_PLUGIN_FOLDER;
    command += "'";
    return RunCommand(command);
}

TEST(InstallaidDriver, EveryBuiltProgramAndModuleCarriesTheBuildVersion)
{
    const Output current = CheckVersions(VQ_FILE_VERSION);
    ASSERT_EQ(current.code, 0) << current.text;
    // The driver ends with an "all: 1" line that matches as well, hence one less: three files give
    // four matches.
    const size_t files = Count(current.text, ": 1\n") - 1;
    EXPECT_GE(files, 3u) << current.text;  // the shell, eventtext.so, the page store at least
    EXPECT_EQ(Count(current.text, ": 0\n"), 0u) << current.text;
    EXPECT_NE(current.text.find("/eventtext.so: 1\n"), std::string::npos) << current.text;
    // The installer's library is shipped beside the programs and eventtext.so.
    std::string library = VQ_PROGRAM_FOLDER;
    library += "/libinstallaid.so: 1\n";
    EXPECT_NE(current.text.find(library), std::string::npos) << current.text;

    // One step higher: every file fails on its own, and so does the list.
    std::string higher = VQ_FILE_VERSION;
    // Raises the last character, so a version ending in 3 is asked for as one ending in 4.
    higher.back() = static_cast<char>(higher.back() + 1);
    const Output newer = CheckVersions(higher);
    EXPECT_EQ(newer.code, 1) << newer.text;
    // The "all: 0" line is counted along with the files.
    EXPECT_EQ(Count(newer.text, ": 0\n"), files + 1) << newer.text;
}

TEST(InstallaidDriver, TwoServicesBecomeUnitsSystemdAccepts)
{
    vq::platform::test::TempDir folder;
    const std::string units = (folder.path() / "units").string();
    std::filesystem::create_directories(units);
    const std::string environment = "VQ_REGISTRY='" + (folder.path() / "registry.db").string() + "' ";
    // The assignment stands before the command, so the shell gives the driver this test's registry
    // store and leaves the test's own environment alone.
    const Output added = RunCommand(environment + INSTALLAID_DRIVER + " services '" + units + "' '" + VQ_PROGRAM_FOLDER +
                             "' vqreg installaid_driver");
    ASSERT_EQ(added.code, 0) << added.text;
    // VqFirst has start type 2 and is enabled. VqSecond has 3 and is new, so only a reload is run
    // for it.
    EXPECT_EQ(added.text,
              "systemctl daemon-reload\nsystemctl enable VqFirst.service\nsystemctl daemon-reload\nresult: 1\n");
    ASSERT_TRUE(std::filesystem::exists(units + "/VqFirst.service"));
    ASSERT_TRUE(std::filesystem::exists(units + "/VqSecond.service"));

    if (RunCommand("command -v systemd-analyze").code != 0)
        VQ_PEER_MISSING("systemd-analyze (Debian's systemd)");
    // The colon at the end of the path keeps systemd's usual folders in the search, where
    // multi-user.target is found.
    const Output verified = RunCommand("SYSTEMD_UNIT_PATH='" + units + ":' systemd-analyze verify --man=no '" + units +
                                "/VqFirst.service' '" + units + "/VqSecond.service'");
    EXPECT_EQ(verified.code, 0) << verified.text;
    // verify can print a warning and still exit with 0, so its output may not mention either unit.
    EXPECT_EQ(verified.text.find("VqFirst"), std::string::npos) << verified.text;
    EXPECT_EQ(verified.text.find("VqSecond"), std::string::npos) << verified.text;
}

}  // namespace
