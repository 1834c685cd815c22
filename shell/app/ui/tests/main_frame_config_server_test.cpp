// The frame's configuration-server side that needs no server: no name, no client; and the
// image library's registry defaults written at the window's creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "platform/registry.h"
#include "platform/system_error.h"
#include "shell/app/ui/tests/shell_app_fixture.h"

namespace vq::shell::ui {
namespace {

constexpr const char* kRotationKey = "SOFTWARE\\Veltrane\\VAD\\1.0\\ImageRotation";

uint32_t read_dword(const char* name, uint32_t* value)
{
    p::RegKey key{};
    uint32_t code = p::reg_open_key(p::HKEY_LOCAL_MACHINE, kRotationKey, p::KEY_READ, &key);
    if (code != p::ERROR_SUCCESS)
        return code;
    uint32_t type = 0;
    uint32_t size = sizeof *value;
    code = p::reg_query_value(key, name, &type, value, &size);
    p::reg_close_key(key);
    return code == p::ERROR_SUCCESS && type != p::REG_DWORD ? p::ERROR_INVALID_NAME : code;
}

TEST_F(ShellAppTest, TheImageRotationDefaultsFillOnlyWhatIsMissing)
{
    // Two values the user set before.
    p::RegKey key{};
    ASSERT_EQ(p::reg_create_key(p::HKEY_LOCAL_MACHINE, kRotationKey, p::KEY_ALL_ACCESS, &key), p::ERROR_SUCCESS);
    const uint32_t strip = 64, rotate = 1;
    ASSERT_EQ(p::reg_set_value(key, "TIFFStripSizeKB", p::REG_DWORD, &strip, sizeof strip), p::ERROR_SUCCESS);
    ASSERT_EQ(p::reg_set_value(key, "UseVeltraneROT", p::REG_DWORD, &rotate, sizeof rotate), p::ERROR_SUCCESS);
    p::reg_close_key(key);

    WithPlugins();
    Start();
    const std::array<std::pair<const char*, uint32_t>, 5> expected = {{{"UseVeltrane", 1},
                                                                       {"UseVeltraneDCMP", 1},
                                                                       {"UseVeltraneROT", 1},
                                                                       {"TIFFStripSizeKB", 64},
                                                                       {"AllowVirtualMemory", 0}}};
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        uint32_t read = 99;
        ASSERT_EQ(read_dword(name, &read), p::ERROR_SUCCESS);
        EXPECT_EQ(read, value);
    }
    EXPECT_EQ(Log().find("rotation key"), std::string::npos) << Log();
}

TEST_F(ShellAppTest, WithoutAServerNameThereIsNoClientAndNoPing)
{
    WithPlugins();
    Start();
    EXPECT_FALSE(Frame().OpenConfigServer());
    EXPECT_FALSE(Frame().IsOnConfigServer());
    Close();
    EXPECT_EQ(std::find(closed.begin(), closed.end(), "configuration server"), closed.end());
}

}  // namespace
}  // namespace vq::shell::ui
