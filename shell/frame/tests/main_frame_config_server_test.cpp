// The frame's configuration-server side that needs no server: no name, no client; and the
// image library's registry defaults written at the window's creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "harness/stat_agent.h"
#include "platform/registry.h"
#include "platform/com/bstr.h"
#include "platform/system_info.h"
#include "platform/system_error.h"
#include "shell/frame/tests/shell_app_fixture.h"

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

// Neither server named: no client, no ping, no status agent.
TEST_F(ShellAppTest, WithoutAServerNameThereIsNoClientAndNoPing)
{
    WithPlugins();
    Start();
    EXPECT_FALSE(Frame().OpenConfigServer());
    EXPECT_FALSE(Frame().IsOnConfigServer());
    Frame().CreateStatusAgent();
    EXPECT_EQ(Frame().GetStatusAgent(), nullptr);
    Close();
    EXPECT_EQ(std::find(closed.begin(), closed.end(), "configuration server"), closed.end());
}

// The workstation's record as the frame's status agent holds it.
void ExpectWorkstation(CMainFrame& frame, const std::u16string& category, const std::u16string& type)
{
    harness::StatAgent* agent = frame.GetStatusAgent();
    ASSERT_NE(agent, nullptr);
    const harness::DevRec* workstation = agent->GetDevRec(p::ansi_to_wide(p::computer_name()));
    ASSERT_NE(workstation, nullptr);
    EXPECT_EQ(workstation->GetCat(), category);
    EXPECT_EQ(workstation->GetType(), type);
}

// Stand-alone, the session's harness reports under this computer's name as "ROP" of
// "Rastrel_Image"; a second call keeps the one agent. The frame's close lets the harness's
// monitors go before the agent.
TEST_F(ShellAppTest, TheStatusAgentRegistersTheWorkstationStandAlone)
{
    WithPlugins();
    WriteConfig("", "/StatMgrHostName (.)");
    Start();
    Frame().CreateStatusAgent();
    ExpectWorkstation(Frame(), u"ROP", u"Rastrel_Image");
    harness::StatAgent* agent = Frame().GetStatusAgent();
    Frame().CreateStatusAgent();
    EXPECT_EQ(Frame().GetStatusAgent(), agent);
}

// In RIP mode the type is the product's; the category is the mode's without a buffered
// device, and "ROP" with one (whose page store registers the same workstation).
TEST_F(ShellAppTest, TheStatusAgentInRipModeWithoutTheBufferedDevice)
{
    WithPlugins();
    WithHost(1 << 20);
    WriteConfig("", "/StatMgrHostName (.)");
    Start();
    ASSERT_EQ(Frame().GetBufferedDevice(), nullptr);
    Frame().CreateStatusAgent();
    ExpectWorkstation(Frame(), u"RIP", u"KRT-Vav3");
}

TEST_F(ShellAppTest, TheStatusAgentInRipModeWithTheBufferedDevice)
{
    WithPlugins();
    WithPageStore();
    WithHost(1 << 20);
    WriteConfig("/BufferedMode true", "/StatMgrHostName (.)");
    Start();
    ASSERT_NE(Frame().GetBufferedDevice(), nullptr) << Log();
    Frame().CreateStatusAgent();
    ExpectWorkstation(Frame(), u"ROP", u"KRT-Vav3");
}

}  // namespace
}  // namespace vq::shell::ui
