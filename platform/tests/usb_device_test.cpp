/*
 * Checks how a device named in the registry is opened and how calls reach its back end. The
 * fixture points the registry at a scratch folder and registers an in-process back end whose
 * factory records the configuration and ids it is given. A test first writes values under the
 * device's key, then calls UsbDevice::open, then compares the recorded arguments, the answers or
 * the refusal message.
 */
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/usb/usb_device.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace vq::platform {
namespace {

// Answers control transfers with their setup's request; records what it was opened with.
class EchoInterface : public UsbBackend {
public:
    UsbIds ids() const override { return {0x1826, 0x0002}; }
    UsbStatus control(const UsbSetup& setup, std::span<uint8_t> data, uint32_t, uint32_t* transferred) override
    {
        // An empty span has no first byte to write, and the count below then comes out as 0.
        if (!data.empty())
            data[0] = setup.request;
        *transferred = static_cast<uint32_t>(data.size());
        return UsbStatus::Success;
    }
    UsbStatus transfer(uint8_t, std::span<uint8_t>, uint32_t, uint32_t*) override { return UsbStatus::Stall; }
    void cancel() override {}
};

class UsbDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", dir_.path().c_str(), 1);
        // The store is closed after the variable changes, so the next registry call opens this
        // test's file and not one left open earlier.
        registry_close_store();
        // The factory writes into this fixture, so it may run only while the fixture lives; every
        // SetUp registers it again with the current one.
        register_usb_backend("echo", {[this](const DeviceConfig& c, std::span<const UsbIds> m, std::string*) {
                                          seen_ = c;
                                          // Copied because the span only views the caller's array.
                                          matches_.assign(m.begin(), m.end());
                                          return std::make_unique<EchoInterface>();
                                      },
                                      true});
    }
    void TearDown() override { registry_close_store(); }

    // Stores one string value under the device's key, creating the key if needed. A failed ASSERT
    // leaves only this helper, so the calling test still runs on.
    void set(const std::string& device, const std::string& name, const std::string& value)
    {
        std::string key = DEVICES_KEY;
        key += "\\";
        key += device;
        RegKey k;
        ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        // The size counts the closing NUL, so "usb" is stored as 4 bytes.
        ASSERT_EQ(reg_set_value(k, name, REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1)),
                  ERROR_SUCCESS);
        reg_close_key(k);
    }

    test::TempDir dir_;
    DeviceConfig seen_;
    std::vector<UsbIds> matches_;
};

TEST_F(UsbDeviceTest, OnlyAConfiguredInterfaceOpensAndEachRefusalSaysWhy)
{
    const UsbIds ids[] = {{0x1826, 0x0002}};
    std::string message;
    EXPECT_FALSE(UsbDevice::open("BirchmontUSB0", ids, &message));
    // No key has been written yet, so the message must name the key that was looked for.
    EXPECT_NE(message.find("Devices\\BirchmontUSB0"), std::string::npos) << message;
    set("BirchmontUSB0", "Backend", "nosuch");
    EXPECT_FALSE(UsbDevice::open("BirchmontUSB0", ids, &message));
    // Now the key exists, and the refusal moves on to the back end's name.
    EXPECT_NE(message.find("back end \"nosuch\""), std::string::npos) << message;
    // This machine has no such interface on its buses (or no buses at all).
    set("BirchmontUSB7", "Backend", "usb");
    EXPECT_FALSE(UsbDevice::open("BirchmontUSB7", ids, &message));
    EXPECT_NE(message.find("BirchmontUSB7"), std::string::npos) << message;
}

TEST_F(UsbDeviceTest, ABackEndGetsTheSetUpAndTheCallersMatches)
{
    set("BirchmontUSB2", "Backend", "ECHO");
    set("BirchmontUSB2", "Path", "1-4");
    const UsbIds ids[] = {{0x1826, 0x0002}, {0x04B4, 0x8613}};
    std::string message;
    // The value says "ECHO" while the registered name is "echo", so success here shows that case
    // is ignored.
    auto device = UsbDevice::open("BirchmontUSB2", ids, &message);
    ASSERT_TRUE(device) << message;
    EXPECT_EQ(seen_.path, "1-4");
    EXPECT_EQ(matches_.size(), 2u);
    // This id comes from the opened interface, not from the caller's list.
    EXPECT_EQ(device->ids().product, 0x0002);
    uint8_t answer[2] = {};
    uint32_t got = 0;
    // The second setup field, 0xBB, is the request that is echoed into answer[0]; the two-byte
    // buffer makes the count 2.
    EXPECT_EQ(device->transfer_default_pipe({0xC0, 0xBB, 0, 0}, answer, 100, &got), UsbStatus::Success);
    EXPECT_EQ(answer[0], 0xBB);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(device->transfer(0x82, answer, 10), UsbStatus::Stall);
    EXPECT_STREQ(usb_status_text(UsbStatus::Stall), "The device stalled the pipe");
}

}  // namespace
}  // namespace vq::platform
