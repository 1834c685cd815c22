// The gateway's port and address as the operator sets them: a free port of this run's own
// is where the transport listens; a wrong value is refused by name.
#include "jobrelay/app/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/net/socket.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/free_port.h"

namespace vq::jobrelay {
namespace {

using namespace vq::platform;

// Both tests work on the same key under HKEY_LOCAL_MACHINE, which outlives them, so a value left
// behind would be read by the next test.
class GatewaySettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, kGatewaySettingsKey, KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // A value that a new test writes has to be added to this list. Results are ignored because
        // a test sets only some of the three, or none.
        for (const char* name : {"GatewayPort", "GatewayAddress", "MaxFrameBytes"})
            reg_delete_value(key_, name);
        reg_close_key(key_);
    }
    void SetNumber(const char* name, uint32_t number)
    {
        ASSERT_EQ(reg_set_value(key_, name, REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
    }
    void SetText(const char* name, const std::string& text)
    {
        // The size counts the terminating zero, which belongs to REG_SZ data: "::1" is stored as 4
        // bytes.
        ASSERT_EQ(reg_set_value(key_, name, REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1)),
                  ERROR_SUCCESS);
    }

    RegKey key_;
};

TEST_F(GatewaySettingsTest, ThePortAndAddressGivenAreWhereTheTransportListens)
{
    std::string refused;
    // Nothing is set yet, so this first read must give the defaults without refusing anything.
    GatewayOptions options = read_gateway_settings(&refused);
    EXPECT_TRUE(refused.empty()) << refused;
    EXPECT_EQ(options.port, kGatewayPort);
    EXPECT_EQ(options.address, "127.0.0.1");

    const uint16_t port = platform::test::free_port("::1");
    SetNumber("GatewayPort", port);
    SetText("GatewayAddress", "::1");
    SetNumber("MaxFrameBytes", 4096);
    options = read_gateway_settings(&refused);
    EXPECT_TRUE(refused.empty()) << refused;
    EXPECT_EQ(options.port, port);
    EXPECT_EQ(options.address, "::1");
    EXPECT_EQ(options.max_frame, 4096u);
    Transport transport(options);
    std::string error;
    ASSERT_EQ(transport.Start(&error), S_OK) << error;
    // Start reads port() back from the listening socket, so this checks what was bound, not merely
    // what was requested.
    EXPECT_EQ(transport.port(), port);
    EXPECT_TRUE(net::tcp_connect("::1", port, 5000));
}

TEST_F(GatewaySettingsTest, AWrongPortOrAddressIsRefusedByName)
{
    struct Case {
        const char* value;
        const char* text;
        // The end of the expected message; the loop puts the value's name and the key before it.
        const char* why;
    } cases[] = {
        {"GatewayPort", "gateway", "is \"gateway\": not a port number from 1 to 65535"},
        {"GatewayPort", "99999", "is \"99999\": not a port number from 1 to 65535"},
        {"GatewayAddress", "192.0.2.1", "is \"192.0.2.1\": not an address of this host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Removes the previous case's value, so that a bad GatewayPort is not still there when
        // GatewayAddress is tried. Calling the pair in this order also leaves one open key for the
        // framework's own TearDown.
        TearDown();
        SetUp();
        // Ports are written as text here too, unlike SetNumber's REG_DWORD, so "99999" is refused
        // for its range and "gateway" for not being a number.
        SetText(c.value, c.text);
        std::string refused;
        read_gateway_settings(&refused);
        EXPECT_EQ(refused, "value \"" + std::string(c.value) + "\" of HKLM\\SOFTWARE\\Jobrelay " + c.why);
    }
}

}  // namespace
}  // namespace vq::jobrelay
