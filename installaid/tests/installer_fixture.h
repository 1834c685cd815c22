// A private registry store, a temporary folder for scripts and units, and the recording
// command runner in place of the system's commands: nothing here touches the machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "installaid/commands.h"
#include "installaid/installer_settings.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"

namespace vq::installaid::test {

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::registry_close_store();
        ASSERT_EQ(platform::registry_open_store(folder.path() / "registry.db"), platform::ERROR_SUCCESS);
        std::filesystem::create_directories(units);
        SetMachineString(INSTALLER_KEY, "UnitFolder", units.string());
        set_command_runner(&runner);
    }
    void TearDown() override
    {
        set_command_runner(nullptr);
        platform::registry_close_store();
    }

    // A script of these lines, each ended by CR LF.
    std::string Script(std::initializer_list<std::string_view> lines, const std::string& name = "setup.inf")
    {
        const std::filesystem::path path = folder.path() / name;
        std::ofstream out(path, std::ios::binary);
        for (std::string_view line : lines)
            out << line << "\r\n";
        return path.string();
    }

    void SetMachineString(std::string_view key, std::string_view name, const std::string& value,
                          platform::RegKey root = platform::HKEY_LOCAL_MACHINE)
    {
        platform::RegKey k;
        ASSERT_EQ(platform::reg_create_key(root, key, platform::KEY_ALL_ACCESS, &k), platform::ERROR_SUCCESS);
        ASSERT_EQ(platform::reg_set_value(k, name, platform::REG_SZ, value.c_str(),
                                          static_cast<uint32_t>(value.size() + 1)),
                  platform::ERROR_SUCCESS);
        platform::reg_close_key(k);
    }

    // The commands run, one line each, words separated by blanks.
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> lines;
        for (const auto& command : runner.commands) {
            std::string line;
            for (const std::string& word : command.argv)
                line += (line.empty() ? "" : " ") + word;
            lines.push_back(line);
        }
        return lines;
    }

    platform::test::TempDir folder;
    std::filesystem::path units = folder.path() / "units";
    RecordingRunner runner;
};

}  // namespace vq::installaid::test
