#include "image_settings.h"
#include "test_support.h"

#include "platform/registry.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

using namespace vq::rasterkit;
using namespace vq::rasterkit::test;
using namespace vq::platform;

namespace {

class ImageSettings : public ::testing::Test {
protected:
    void SetUp() override { clear_switches(); }
    void TearDown() override { clear_switches(); }
};

TEST(ImageSettingsKey, SubkeyJoinsTheBaseWithOneBackslash)
{
    EXPECT_EQ(ImageSettingsReader().KeyPath(kImageSettingsSubKey), "SOFTWARE\\Veltrane\\VAD\\1.0\\ImageRotation");
    EXPECT_EQ(ImageSettingsReader("SOFTWARE\\Other\\").KeyPath("A\\B"), "SOFTWARE\\Other\\A\\B");
    EXPECT_EQ(ImageSettingsReader("SOFTWARE\\Other").KeyPath("A\\B"), "SOFTWARE\\Other\\A\\B");
}

TEST_F(ImageSettings, WithoutTheKeyEveryValueTakesItsDefault)
{
    const struct {
        const char* name;
        uint32_t value;
    } defaults[] = {{kUseVeltrane, 0}, {kUseVeltraneDCMP, 0}, {kUseVeltraneROT, 1}, {kAllowVirtualMemory, 1},
                    {kTIFFStripSizeKB, 0}};
    for (const auto& d : defaults) {
        uint32_t value = 12345;
        const uint32_t fallback = d.value;
        EXPECT_EQ(ImageSettingsReader().RegReadDword(kImageSettingsSubKey, d.name, &value, fallback), 1) << d.name;
        EXPECT_EQ(value, d.value) << d.name;
    }
}

TEST_F(ImageSettings, ADwordIsReadAndAnythingElseGivesTheDefault)
{
    set_switch(kTIFFStripSizeKB, 64);
    set_switch_text(kUseVeltrane, "1");
    uint32_t value = 0;
    EXPECT_EQ(ImageSettingsReader().RegReadDword(kImageSettingsSubKey, kTIFFStripSizeKB, &value, 0), 0);
    EXPECT_EQ(value, 64u);
    EXPECT_EQ(ImageSettingsReader().RegReadDword(kImageSettingsSubKey, kUseVeltrane, &value, 3), 1);
    EXPECT_EQ(value, 3u);
    // The key exists, the value does not: the rotation engine switch stays on.
    EXPECT_EQ(ImageSettingsReader().RegReadDword(kImageSettingsSubKey, kUseVeltraneROT, &value, kUseVeltraneROTDefault), 1);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(ImageSettingsReader().RegReadDword(kImageSettingsSubKey, nullptr, &value, 9), 1);
    EXPECT_EQ(value, 9u);
}

TEST_F(ImageSettings, AnotherBaseKeyReadsItsOwnValues)
{
    RegKey key;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltrane\\Other\\Sub", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const uint32_t five = 5;
    ASSERT_EQ(reg_set_value(key, "Value", REG_DWORD, &five, sizeof five), ERROR_SUCCESS);
    reg_close_key(key);
    uint32_t value = 0;
    EXPECT_EQ(ImageSettingsReader("SOFTWARE\\Veltrane\\Other\\").RegReadDword("Sub", "Value", &value, 0), 0);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(ImageSettingsReader().RegReadDword("Sub", "Value", &value, 0), 1);
}

TEST_F(ImageSettings, EveryReadSeesTheCurrentValue)
{
    EXPECT_EQ(image_setting(kAllowVirtualMemory, kAllowVirtualMemoryDefault), 1u);
    set_switch(kAllowVirtualMemory, 0);
    EXPECT_EQ(image_setting(kAllowVirtualMemory, kAllowVirtualMemoryDefault), 0u);
    set_switch(kAllowVirtualMemory, 2);
    EXPECT_EQ(image_setting(kAllowVirtualMemory, kAllowVirtualMemoryDefault), 2u);
}

}  // namespace
