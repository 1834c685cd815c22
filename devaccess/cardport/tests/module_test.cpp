#include "devaccess/cardport/cardport.h"
#include "platform/module.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vq::cardport
