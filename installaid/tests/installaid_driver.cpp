// installaid_driver: the installer library as an installer calls it, for the end-to-end tests.
//   installaid_driver versions MINIMUM FOLDER...
//       CheckVersionOfFiles over a script listing every program and shared library (ELF file)
//       of the folders, then once per file; prints "<file>: <result>" and "all: <result>";
//       exit 0 when the whole list passed.
//   installaid_driver services UNIT_FOLDER PROGRAM_FOLDER PROGRAM PROGRAM
//       AddRemoveServices (add) with two services into UNIT_FOLDER, the second depending on
//       the first, with a recording runner in place of systemctl; prints the commands.
// The registry store is $VQ_REGISTRY.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "installaid/commands.h"
#include "installaid/installaid.h"
#include "installaid/installer_settings.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace {

bool is_elf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

std::string write_script(const std::filesystem::path& path, const std::string& section,
                         const std::vector<std::string>& lines)
{
    std::ofstream out(path, std::ios::binary);
    out << section << "\r\n";
    for (const std::string& line : lines)
        out << line << "\r\n";
    return path.string();
}

int versions(const std::string& minimum, const std::vector<std::string>& folders)
{
    std::vector<std::string> files;
    for (const std::string& folder : folders)
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file() && is_elf(entry.path()))
                files.push_back(entry.path().string());
    if (files.empty()) {
        std::fprintf(stderr, "installaid_driver: no programs in the folders\n");
        return 2;
    }
    const std::filesystem::path script = std::filesystem::temp_directory_path() /
                                         ("installaid_driver_" + std::to_string(::getpid()) + ".inf");
    std::vector<std::string> lines;
    for (const std::string& file : files) {
        lines.push_back(file + "," + minimum + ",unused");
        const int result = CheckVersionOfFiles(write_script(script, "[File Version]", {lines.back()}).c_str());
        std::printf("%s: %d\n", file.c_str(), result);
    }
    const int all = CheckVersionOfFiles(write_script(script, "[File Version]", lines).c_str());
    std::filesystem::remove(script);
    std::printf("all: %d\n", all);
    return all == 1 ? 0 : 1;
}

int services(const std::string& units, const std::string& folder, const std::string& first, const std::string& second)
{
    using namespace vq::platform;
    RegKey key;
    if (reg_create_key(HKEY_LOCAL_MACHINE, vq::installaid::INSTALLER_KEY, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS ||
        reg_set_value(key, "UnitFolder", REG_SZ, units.c_str(), static_cast<uint32_t>(units.size() + 1)) !=
            ERROR_SUCCESS) {
        std::fprintf(stderr, "installaid_driver: %s\n", registry_failure_text().c_str());
        return 2;
    }
    reg_close_key(key);
    vq::installaid::RecordingRunner runner;
    vq::installaid::set_command_runner(&runner);
    const std::filesystem::path script = std::filesystem::path(units) / "services.inf.txt";
    write_script(script, "[Services]",
                 {"VqFirst,First test service,16,2,1," + first + ",,,,unused",
                  "VqSecond,Second test service,16,3,1," + second + ",,VqFirst,,unused"});
    const int result = AddRemoveServices(script.c_str(), 1, folder.c_str());
    std::filesystem::remove(script);
    vq::installaid::set_command_runner(nullptr);
    for (const auto& command : runner.commands) {
        std::string line;
        for (const std::string& word : command.argv)
            line += (line.empty() ? "" : " ") + word;
        std::printf("%s\n", line.c_str());
    }
    std::printf("result: %d\n", result);
    return result == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args[0] == "versions")
        return versions(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (args.size() == 5 && args[0] == "services")
        return services(args[1], args[2], args[3], args[4]);
    std::fprintf(stderr,
                 "usage: installaid_driver versions MINIMUM FOLDER...\n"
                 "       installaid_driver services UNIT_FOLDER PROGRAM_FOLDER PROGRAM PROGRAM\n");
    return 2;
}
