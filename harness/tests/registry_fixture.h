// A private registry store file per test, and small helpers that read and write it
// straight through the platform's registry calls, beside the archive under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"

namespace vq::harness::test {

class RegistryTest : public ::testing::Test {
protected:
    static constexpr const char* kBase = "SOFTWARE\\Veltrane Quenbry\\Shell";

    void SetUp() override
    {
        platform::registry_close_store();
        std::string error;
        ASSERT_EQ(platform::registry_open_store(folder.path() / "registry.db", &error), platform::ERROR_SUCCESS)
            << error;
    }
    void TearDown() override
    {
        for (platform::RegKey key : open_)
            platform::reg_close_key(key);
        platform::registry_close_store();
    }

    // A key below HKEY_LOCAL_MACHINE with full access, created when absent.
    platform::RegKey key(std::string_view path)
    {
        platform::RegKey k;
        EXPECT_EQ(platform::reg_create_key(platform::HKEY_LOCAL_MACHINE, path, platform::KEY_ALL_ACCESS, &k),
                  platform::ERROR_SUCCESS)
            << path;
        open_.push_back(k);
        return k;
    }
    bool exists(std::string_view path)
    {
        platform::RegKey k;
        if (platform::reg_open_key(platform::HKEY_LOCAL_MACHINE, path, platform::KEY_READ, &k) !=
            platform::ERROR_SUCCESS)
            return false;
        platform::reg_close_key(k);
        return true;
    }
    void set(std::string_view path, std::string_view name, uint32_t type, std::string_view data)
    {
        ASSERT_EQ(platform::reg_set_value(key(path), name, type, data.data(), static_cast<uint32_t>(data.size())),
                  platform::ERROR_SUCCESS);
    }
    // The stored bytes, and the type in *type; empty with type REG_NONE when absent.
    std::string get(std::string_view path, std::string_view name, uint32_t* type = nullptr)
    {
        std::vector<uint8_t> data;
        uint32_t t = platform::REG_NONE;
        if (platform::reg_query_value(key(path), name, &t, &data) != platform::ERROR_SUCCESS)
            t = platform::REG_NONE;
        if (type)
            *type = t;
        return std::string(data.begin(), data.end());
    }
    std::vector<std::string> subkeys(std::string_view path)
    {
        std::vector<std::string> names;
        std::string name;
        for (uint32_t i = 0; platform::reg_enum_key(key(path), i, &name) == platform::ERROR_SUCCESS; ++i)
            names.push_back(name);
        return names;
    }

    TempFolder folder;

private:
    std::vector<platform::RegKey> open_;
};

}  // namespace vq::harness::test
