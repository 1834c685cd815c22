/*
 * Turns the command line into start options, picks the units from the program's name, keeps window
 * placement in the registry and spawns a copy per further recorder. A copy gets its interval and
 * device as a single argument, which join_arguments() and parse_command_line() take apart again.
 * Naming a device other than the default clears start_copies, so a copy started for another
 * recorder does not start copies itself.
 */
#include "tools/scsiprobe/command_line.h"

#include "platform/registry.h"
#include "platform/system_error.h"
#include "tools/devif/recorder_port.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <spawn.h>

extern char** environ;

namespace vq::scsiprobe {

namespace p = vq::platform;

// "(3DorvaneScsiPrinter2" gives 6 ticks, that device and no copies; an empty line keeps all the
// defaults. A blank after the number would become part of the device name.
StartOptions parse_command_line(std::string_view line)
{
    StartOptions o;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '('))
        ++i;
    const size_t digits = i;
    long seconds = 0;
    // Reading stops once the value reaches 100000, so it is at most 999999 and its double fits an
    // int. A further digit then begins the device name.
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && seconds < 100000)
        seconds = seconds * 10 + (line[i++] - '0');
    if (i > digits)
        o.ticks = static_cast<int>(seconds * 2);
    // "0" asks for no interval at all; it becomes one tick, the shortest there is.
    if (o.ticks <= 0)
        o.ticks = 1;
    if (i < line.size())
        o.device = std::string(line.substr(i, 63));
    if (o.device != DEFAULT_DEVICE)
        o.start_copies = false;
    return o;
}

std::string join_arguments(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

// "/opt/ScsiProbeJ.exe" has the stem "ScsiProbeJ" and matches "scsiprobeJ". The lengths are
// compared first so that the loop can index both strings.
int units_for_program(std::string_view argv0, std::string_view metric_name)
{
    const std::string stem = std::filesystem::path(std::string(argv0)).stem().string();
    if (stem.size() != metric_name.size())
        return UNITS_ENGLISH;
    for (size_t i = 0; i < stem.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(stem[i])) != std::tolower(static_cast<unsigned char>(metric_name[i])))
            return UNITS_ENGLISH;
    return UNITS_METRIC;
}

std::string placement_key(std::string_view tool, std::string_view device)
{
    return "software\\Dorvane, Inc.\\" + std::string(tool) + "\\Placement\\" + std::string(device);
}

Placement read_placement(std::string_view tool, std::string_view device)
{
    Placement pl;
    p::RegKey key;
    if (p::reg_open_key(p::HKEY_LOCAL_MACHINE, placement_key(tool, device), p::KEY_READ, &key) != p::ERROR_SUCCESS)
        return pl;
    // Leaves the target untouched when the value is absent or not a DWORD, so the defaults of
    // Placement survive.
    auto dword = [&](const char* name, int* value) {
        uint32_t type = 0, v = 0, size = sizeof v;
        if (p::reg_query_value(key, name, &type, &v, &size) != p::ERROR_SUCCESS || type != p::REG_DWORD)
            return false;
        *value = static_cast<int>(v);
        return true;
    };
    // "left" decides whether there is a position: without it "top" is ignored, and without "top"
    // the window goes to 0.
    if (dword("left", &pl.left)) {
        dword("top", &pl.top);
        pl.have_position = true;
    }
    int units = 0;
    if (dword("units", &units)) {
        pl.have_units = true;
        pl.units = units == UNITS_METRIC ? UNITS_METRIC : UNITS_ENGLISH;
    }
    p::reg_close_key(key);
    return pl;
}

void write_placement(std::string_view tool, std::string_view device, int left, int top, int units)
{
    p::RegKey key;
    if (p::reg_create_key(p::HKEY_LOCAL_MACHINE, placement_key(tool, device), p::KEY_ALL_ACCESS, &key) !=
        p::ERROR_SUCCESS)
        return;
    const int values[3] = {left, top, units};
    const char* names[3] = {"left", "top", "units"};
    for (int i = 0; i < 3; ++i)
        p::reg_set_value(key, names[i], p::REG_DWORD, &values[i], sizeof values[i]);
    p::reg_close_key(key);
}

std::vector<std::string> start_further_copies(std::string_view tool, const std::string& argv0, int ticks)
{
    std::vector<std::string> failures;
    for (int n = 1; n <= 6; ++n) {
        const std::string device = devif::recorder_name(n);
        // The first gap ends the search: with recorders 1, 2 and 4 present, only 1 and 2 get a
        // copy.
        if (!devif::RecorderPort::open(device).is_open())
            break;
        std::string program = "/proc/self/exe";
        std::string line = std::to_string(ticks) + device;
        // argv[0] as this one's: the units follow the program's name.
        std::string name = argv0;
        // posix_spawn wants writable strings, so argv points into the local name and line, which
        // must live until the call returns.
        char* argv[] = {name.data(), line.data(), nullptr};
        pid_t pid = 0;
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Its own session: the copy outlives this one, as a detached process does.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        // The error number is the return value, not errno. A failed start is noted and the loop
        // goes on to the next recorder.
        const int e = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        if (e != 0) {
            char text[256];
            std::snprintf(text, sizeof text, "Couldn't start additional copy of %.*s; Code(%d),strApp(%s),strCmdLine(%s)",
                          int(tool.size()), tool.data(), e, program.c_str(), (" " + line).c_str());
            failures.push_back(text);
        }
    }
    return failures;
}

}  // namespace vq::scsiprobe
