#include "plugins/framework/plugin_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::plugin {
namespace {

TEST(PluginProtocol, SelectorNames)
{
    const std::pair<int, const char*> cases[] = {
        {0, "D_INITIALISE"},   {14, "D_LIB_SELECT"},          {18, ""},
        {31, "D_IP_GET_CHANNEL_CLASS_DESCRIPTIONS"},          {48, "D_WAIT_ON_CLOSE"},
        {49, "Not Used"},      {51, ""},                      {52, "D_GET_COLORANTS"},
        {76, ""},              {77, ""},                      {103, ""},
        {-1, ""},
    };
    for (const auto& [selector, name] : cases)
        EXPECT_STREQ(selector_name(selector), name) << selector;
    EXPECT_STREQ(selector_name(D_GETSTIOTEMPL), "D_GETSTIOTEMPL");
    EXPECT_STREQ(selector_name(D_GET_FLAGS), "D_GET_FLAGS");
}

TEST(PluginProtocol, StatusCodeParts)
{
    EXPECT_EQ(status_class(0x3011), 3u);
    EXPECT_EQ(status_number(0x3011), 0x011u);
    EXPECT_EQ(status_class(0xF123), 15u);
    EXPECT_EQ(status_class(0x13011), 3u);  // only the low 16 bits are a status code
}

}  // namespace
}  // namespace vq::plugin
