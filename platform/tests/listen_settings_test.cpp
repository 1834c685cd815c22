#include "platform/net/listen_settings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"

namespace vq::platform::net {
namespace {

constexpr const char* kKey = "SOFTWARE\\Vq Test\\Service";

// The first IPv4 address of this host other than the loopback; empty when none.
std::string outside_address()
{
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return {};
    std::string found;
    for (ifaddrs* a = all; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0)
            found = text;
    }
    ::freeifaddrs(all);
    return found;
}

class ListenSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (store / "registry.db").c_str(), 1);
        registry_close_store();
    }
    void TearDown() override
    {
        registry_close_store();
        ::unsetenv("VQ_REGISTRY");
    }
    void Set(const char* name, uint32_t type, const void* data, uint32_t size)
    {
        RegKey key;
        ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        ASSERT_EQ(reg_set_value(key, name, type, data, size), ERROR_SUCCESS);
        reg_close_key(key);
    }
    void SetText(const char* name, const std::string& text)
    {
        Set(name, REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }
    void SetNumber(const char* name, uint32_t number) { Set(name, REG_DWORD, &number, sizeof number); }
    void Clear()
    {
        RegKey key;
        if (reg_open_key(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            return;
        reg_delete_value(key, "Port");
        reg_delete_value(key, "Address");
        reg_close_key(key);
    }
    bool Read(ListenSettings* settings, std::string* error)
    {
        return read_listen_settings(kKey, "Port", "Address", settings, error);
    }

    test::TempDir store;
};

TEST_F(ListenSettingsTest, AbsentValuesLeaveTheServiceItsOwnPortOnTheLoopback)
{
    ListenSettings settings;
    std::string error;
    ASSERT_TRUE(Read(&settings, &error)) << error;  // no key at all
    EXPECT_FALSE(settings.port);
    EXPECT_EQ(settings.address, "127.0.0.1");
    SetText("Port", "  ");
    SetText("Address", "");
    ASSERT_TRUE(Read(&settings, &error)) << error;  // cleared values count as absent
    EXPECT_FALSE(settings.port);
    EXPECT_EQ(settings.address, "127.0.0.1");
}

TEST_F(ListenSettingsTest, APortAsNumberOrTextAndAnAddressOfThisHost)
{
    std::vector<std::string> addresses = {"127.0.0.1", "::1", "127.0.0.2"};
    if (std::string outside = outside_address(); !outside.empty())
        addresses.push_back(outside);
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        Clear();
        SetNumber("Port", 4711);
        SetText("Address", address);
        ListenSettings settings;
        std::string error;
        ASSERT_TRUE(Read(&settings, &error)) << error;
        EXPECT_EQ(settings.port, 4711);
        EXPECT_EQ(settings.address, address);
    }
    for (auto [text, port] : {std::pair{"1", 1}, {"65535", 65535}, {" 3201 ", 3201}}) {
        SetText("Port", text);
        ListenSettings settings;
        std::string error;
        ASSERT_TRUE(Read(&settings, &error)) << error;
        EXPECT_EQ(settings.port, port) << text;
    }
}

TEST_F(ListenSettingsTest, WrongValuesAreRefusedByName)
{
    struct Case {
        const char* value;
        uint32_t type;
        std::string data;
        const char* why;
    } cases[] = {
        {"Port", REG_SZ, "abc", "is \"abc\": not a port number from 1 to 65535"},
        {"Port", REG_SZ, "-5", "is \"-5\": not a port number from 1 to 65535"},
        {"Port", REG_SZ, "65536", "is \"65536\": not a port number from 1 to 65535"},
        {"Port", REG_SZ, "0", "is \"0\": not a port number from 1 to 65535"},
        {"Port", REG_SZ, "123456789012", "is \"123456789012\": not a port number from 1 to 65535"},
        {"Port", REG_DWORD, std::string("\0\0\0\0", 4), "is \"0\": not a port number from 1 to 65535"},
        {"Port", REG_DWORD, std::string("\x70\x11\x01\0", 4), "is \"70000\": not a port number from 1 to 65535"},
        {"Port", REG_BINARY, "\x0c\x80", "is neither a number (REG_DWORD) nor text (REG_SZ)"},
        {"Address", REG_SZ, "192.0.2.1", "is \"192.0.2.1\": not an address of this host"},
        {"Address", REG_SZ, "localhost", "is \"localhost\": not an address of this host"},
        {"Address", REG_SZ, "2001:db8::1", "is \"2001:db8::1\": not an address of this host"},
        {"Address", REG_DWORD, std::string("\x7f\0\0\x01", 4), "is not text (REG_SZ)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Clear();
        if (c.type == REG_SZ)
            SetText(c.value, c.data);
        else
            Set(c.value, c.type, c.data.data(), static_cast<uint32_t>(c.data.size()));
        ListenSettings settings;
        std::string error;
        EXPECT_FALSE(Read(&settings, &error));
        EXPECT_EQ(error, "value \"" + std::string(c.value) + "\" of HKLM\\" + kKey + " " + c.why);
    }
}

}  // namespace
}  // namespace vq::platform::net
