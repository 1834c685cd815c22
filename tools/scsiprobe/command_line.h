// The recorder status tools' start-up rules: the command line (optional blanks, tabs or
// "(", seconds between polls, then directly the device name), the units from the program's
// file name, the placement kept per device, and the further copies for recorders 1 to 6.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq::scsiprobe {

inline constexpr const char* DEFAULT_DEVICE = "DorvaneScsiPrinter0";
inline constexpr int DEFAULT_TICKS = 5;  // 500 ms each
inline constexpr int UNITS_METRIC = 1;
inline constexpr int UNITS_ENGLISH = 2;

struct StartOptions {
    int ticks = DEFAULT_TICKS;
    std::string device = DEFAULT_DEVICE;
    bool start_copies = true;
};
StartOptions parse_command_line(std::string_view line);
// argv[1..] as the one command line the system would hand over.
std::string join_arguments(int argc, char** argv);

// Metric when the program's file name (without folder and extension) is `metric_name`,
// whatever its case.
int units_for_program(std::string_view argv0, std::string_view metric_name);

// "software\Dorvane, Inc.\<tool>\Placement\<device>" under HKEY_LOCAL_MACHINE.
struct Placement {
    bool have_position = false;
    int left = 0, top = 0;
    bool have_units = false;
    int units = UNITS_ENGLISH;
};
std::string placement_key(std::string_view tool, std::string_view device);
Placement read_placement(std::string_view tool, std::string_view device);
void write_placement(std::string_view tool, std::string_view device, int left, int top, int units);

// Starts this program again for each further recorder that opens (1 to 6, stopping at the
// first that does not), with " <ticks><device>" as its command line. The program is the
// running one (/proc/self/exe), never a file found by name, under this one's argv[0].
// Returns the messages for starts that failed.
std::vector<std::string> start_further_copies(std::string_view tool, const std::string& argv0, int ticks);

}  // namespace vq::scsiprobe
