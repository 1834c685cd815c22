// Any bytes as an installer script through every section kind, in both modes, with the
// commands recorded instead of run, units in a private folder and a private registry store.
// Each call ends with 0 or 1, without reading or writing outside its buffers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "installaid/commands.h"
#include "installaid/installer_settings.h"
#include "installaid/sections.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

struct Place {
    fs::path folder;
    fs::path script;
    fs::path units;
    vq::installaid::RecordingRunner runner;

    Place()
    {
        folder = fs::temp_directory_path() / ("installer_script_fuzz_" + std::to_string(::getpid()));
        units = folder / "units";
        script = folder / "script.inf";
        fs::create_directories(units);
        vq::platform::registry_open_store(folder / "registry.db");
        vq::platform::RegKey key;
        const std::string value = units.string();
        vq::platform::reg_create_key(vq::platform::HKEY_LOCAL_MACHINE, vq::installaid::INSTALLER_KEY,
                                     vq::platform::KEY_ALL_ACCESS, &key);
        vq::platform::reg_set_value(key, "UnitFolder", vq::platform::REG_SZ, value.c_str(),
                                    static_cast<uint32_t>(value.size() + 1));
        vq::platform::reg_close_key(key);
        vq::installaid::set_command_runner(&runner);
        // Some commands fail, some names exist, so every branch is reachable.
        runner.Answer({"getent", "group", "--", "a"}, 2);
        runner.Answer({"useradd", "--", "b"}, 9);
        runner.Answer({"systemctl", "enable"}, 1);
    }
    ~Place() { fs::remove_all(folder); }
};

void check(int result)
{
    if (result != 0 && result != 1)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Place place;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // File versions read the files a script names: keep to plain files (no devices or pipes).
    for (std::string_view special : {"/dev", "/proc", "/sys", "/run"})
        if (text.find(special) != std::string_view::npos)
            return 0;
    FILE* f = std::fopen(place.script.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    place.runner.commands.clear();
    const char* script = place.script.c_str();
    check(vq::installaid::add_remove_services(script, 1, "/opt/vq"));
    check(vq::installaid::add_remove_services(script, 0, "/opt/vq"));
    check(vq::installaid::add_remove_user_groups(script, 1));
    check(vq::installaid::set_account_permission(script));
    check(vq::installaid::add_remove_print_processors(script, 1));
    check(vq::installaid::check_version_of_files(script));
    check(vq::installaid::copy_print_drivers(script, ""));
    // No unit ever lands outside its folder.
    for (const auto& entry : fs::directory_iterator(place.folder))
        if (entry.path() != place.units && entry.path() != place.script &&
            !entry.path().filename().string().starts_with("registry.db"))
            __builtin_trap();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(place.units, ec))
        fs::remove(entry.path(), ec);
    return 0;
}
