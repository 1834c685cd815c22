#include "devaccess/cardport/cardport.h"
#include "platform/module.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::cardport {
namespace {

TEST(CardportModule, ExportsTheDriverInterfaceByNameAndNoPlugin)
{
    auto module = platform::Module::open(VQ_CARDPORT_MODULE);
    ASSERT_NE(module, nullptr);
    for (const char* name : {"InitDll32", "UnloadDll32", "BIFOpen", "BIFClose", "EnablePrivateBus", "DriverStartPage",
                             "DriverOutput", "DriverIdle", "OutputIdle", "OutputPending", "NX5Open", "NX5Close",
                             "SendNX5Command", "ReadNX5Byte", "dllCallDriver", "GetFileVersion"})
        EXPECT_NE(module->symbol(name), nullptr) << name;
    EXPECT_EQ(module->symbol("PLUGIN"), nullptr) << "the harness passes it by";
    EXPECT_EQ(module->symbol("_ZN2vq8cardport5stateEv"), nullptr) << "only the exports are visible";
    uint16_t version[4] = {};
    ASSERT_EQ(module->function<devaccess::GetFileVersionFn>("GetFileVersion")(version), 0);
    EXPECT_GE(version[0] * 100 + version[1], 503) << "the plug-ins need 5.3 or later";
}

std::vector<std::string> g_firstLog, g_secondLog;

class LogHandOver : public devsim::test::SimFixture {};

// Each plug-in hands the library its log as it starts. The library keeps none past an
// unload: the plug-in whose log it holds may be gone when the next one shuts down.
TEST_F(LogHandOver, TheLogIsDroppedAtUnload)
{
    InitDll32("cardport.so", [](const char* line) { g_firstLog.emplace_back(line); }, 3);
    InitDll32("cardport.so", [](const char* line) { g_secondLog.emplace_back(line); }, 3);
    g_firstLog.clear();
    g_secondLog.clear();
    UnloadDll32();
    EXPECT_TRUE(g_firstLog.empty());
    EXPECT_EQ(g_secondLog, std::vector<std::string>{"[cardport]: NX5Close"});
    g_secondLog.clear();
    UnloadDll32();
    EXPECT_TRUE(g_firstLog.empty() && g_secondLog.empty());
}

}  // namespace
}  // namespace vq::cardport
