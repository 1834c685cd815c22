// The real cardcheck started offscreen in an empty folder on simulated devices, as a
// service engineer starts it, and the plug-in halyard started on the same registry store.
#include "tools/cardcheck/tests/cardcheck_program.h"

#include "platform/ini.h"

#include <cstdio>

namespace vq::cardcheck::test {
namespace {

TEST_F(CardcheckProgram, TheReportNamesEverySimulatedDeviceAndThePlugInSeesTheSameBoards)
{
    // Boards, devices and the ini file must all be there before the start, since the report is
    // made from what the program finds as it comes up.
    card_pair(1, "0,1");
    register_board("0", 0x300);
    sim_device("BirchmontSB0", {{"Model", "halyard/Primesetter 74"}});  // its console runs "MAIN:"
    sim_device("BirchmontUSB0", {{"Model", "halyard/Quasar"}});
    sim_device("DorvaneScsiPrinter0");
    std::ofstream(dir_ / "dorvane33.ini") << "[General]\r\nDebug Level=0x103\r\n";
    // The program is a process of its own. Closing the store here ends this process's use of it
    // before the other one opens it.
    platform::registry_close_store();

    start();
    // The USB session is waited for before the stop; stopping earlier could cut the report short.
    ASSERT_TRUE(wait_for_line("Opening device session for 'Jungo.BirchmontUSB for halyard'"));
    EXPECT_EQ(stop(), 0);

    const std::vector<std::string> lines = log_file_texts(read_text(dir_ / LOG_FILE_NAME));
    // These are the starts of lines, cut off where the text varies, such as at a version number.
    // They must come in this order, but other lines may stand between them.
    const std::vector<std::string> expected = {
        "cardcheck - version ", "Processor Architecture: ", "OS ", "Found NX5 Card 0; IOBase is 0x300",
        "Firmware Rev: 0x", "Found and opened Birchmont0", "BirchmontSB0 is running ", "A DorvaneScsiPrinter was found.",
        "Device detected: BirchmontUSB for halyard, running firmware version ",
        "DvUSB - Device detected: BirchmontUSB for halyard, running firmware version ", "Found 1 NX5 Boards",
        "0. Checking NX cabling for ioBase 0x300", "-->> Looks like connection is: PCI NX 0 and NX5 NX 1",
        "===================================================", "------ Dorvane33.ini Settings ------",
        "Debug Level: 259 (0x103)", "Log To Disk: True",
    };
    size_t next = 0;
    // The search goes forward through the log and doesn't turn back, so a line that comes too
    // early is reported just like one that is absent.
    for (const std::string& head : expected) {
        while (next < lines.size() && lines[next].rfind(head, 0) != 0)
            ++next;
        ASSERT_LT(next, lines.size()) << "missing or out of order: " << head << "\n" << read_text(dir_ / LOG_FILE_NAME);
    }
    // Closing wrote the settings with the cabling found.
    EXPECT_EQ(platform::profile_string("NX5 Board A", "NX5 NX Port", "", dir_ / "dorvane33.ini"), "1");

    // imagepage beside its own plug-in folder, so the plug-in's log ("DbgOut.log" in the
    // folder above it) is this test's.
    const std::filesystem::path bin = dir_ / "bin", plugins = bin / "plugin" / "device";
    const std::filesystem::path built = std::filesystem::path(IMAGEPAGE).parent_path() / "plugin" / "device";
    std::filesystem::create_directories(plugins);
    // A hard link saves copying the binaries but can't cross file systems; the copy takes over
    // when it fails.
    const auto place = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code ec;
        std::filesystem::create_hard_link(from, to, ec);
        if (ec)
            std::filesystem::copy_file(from, to);
    };
    place(IMAGEPAGE, bin / "imagepage");
    place(built / "halyard.so", plugins / "halyard.so");
    place(built / "cardport.so", plugins / "cardport.so");
    const std::string command = (bin / "imagepage").string() + " --plugin halyard --list 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n = 0;
    // The output is read to its end before pclose waits for the process, which could otherwise
    // block on a full pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << output;
    const std::string plugin_log = read_text(bin / "plugin" / "DbgOut.log");
    // The count of 2 goes with the two names checked after it: the NX5 card, and the BirchmontSB
    // card that cardcheck lists apart from its "1 NX5 Boards".
    for (const char* line : {" NX5 Board Count: 2\r\n", " Name: NX5 Card A\r\n", " Name: BirchmontSB Card 0\r\n"})
        EXPECT_NE(plugin_log.find(line), std::string::npos) << line << "\n" << plugin_log << output;
}

}  // namespace
}  // namespace vq::cardcheck::test
