// Shared by the configuration database's tests here and the shell's: a registry store file
// and a plug-in folder with a scripted imager plug-in per test, the database stored as a
// commit stores it, and its registry tree as a map for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "scripted_plugin_fixture.h"

namespace vq::harness::test {

// Three device types and a 28-byte settings record with a text field of 8 bytes and a
// two-word integer field.
inline constexpr const char* kImagerScript = R"(supports 15
device Drum kind=0x3440 xres=1200,2400 yres=1200,2400 width=32 length=40 expsup=1 cfgexp=40 cfgattr=6 cfgx=2400 cfgy=2400
device Sheet kind=0x4440 xres=1200 yres=1200 width=20.5 length=30 cassettes=2 large=1
device Roll kind=0x4220 xres=600 yres=600 width=8.5 length=11
item 1 /Count 0 4
item 2 /Scale 4 4
item 3 /On 8 4
item 8 /Label 12 8
item 1 /Pair 20 8
settings 28
default 0 7
default 20 11
default 24 12
)";

class ConfigDBFixture : public RegistryTest {
protected:
    std::filesystem::path plugins = folder.path() / "plugin" / "device";

    void SetUp() override
    {
        RegistryTest::SetUp();
        std::filesystem::create_directories(plugins);
        add_scripted_plugin(plugins, "imgr.so", kImagerScript);
    }

    // Every key and value below a key, as "path|name" -> type and bytes.
    std::map<std::string, std::string> dump(const std::string& path)
    {
        std::map<std::string, std::string> out;
        platform::RegKey k;
        if (platform::reg_open_key(platform::HKEY_LOCAL_MACHINE, path, platform::KEY_READ, &k) !=
            platform::ERROR_SUCCESS)
            return out;
        std::string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        for (uint32_t i = 0; platform::reg_enum_value(k, i, &name, &type, &data) == platform::ERROR_SUCCESS; ++i)
            out["|" + name] = std::to_string(type) + ":" + std::string(data.begin(), data.end());
        std::vector<std::string> children;
        for (uint32_t i = 0; platform::reg_enum_key(k, i, &name) == platform::ERROR_SUCCESS; ++i)
            children.push_back(name);
        platform::reg_close_key(k);
        for (const auto& child : children) {
            out[child + "/"] = "";
            for (const auto& [key, value] : dump(path + "\\" + child))
                out[child + "\\" + key] = value;
        }
        return out;
    }

    // Stores the database as the shell commits it: base\<session> emptied, then the
    // database in "Config" below it; inside a transaction when one is given.
    void store_in_registry(CAPluginConfigDB& db, const char* session = "Plugin",
                           platform::RegTransaction* transaction = nullptr, int recursing = 1)
    {
        CAPluginArchive ar;
        ASSERT_EQ(transaction ? ar.Create(platform::HKEY_LOCAL_MACHINE, kBase, 1, recursing, *transaction)
                              : ar.Create(platform::HKEY_LOCAL_MACHINE, kBase, 1, recursing),
                  1);
        ASSERT_EQ(ar.SubGroup(session), 1);
        ASSERT_EQ(ar.DeleteGroup(), 1);
        ASSERT_EQ(ar.SubGroup("Config"), 1);
        ASSERT_EQ(db.Archive(ar), 1);
    }
};

inline std::vector<std::string> device_names(const CAPluginConfigDB& db)
{
    std::vector<std::string> names;
    std::string name;
    CAImagerConfig* config = nullptr;
    for (auto position = db.GetStartImagerPosition(); position != 0;) {
        db.GetNextImagerAssoc(position, name, config);
        names.push_back(name);
    }
    return names;
}

}  // namespace vq::harness::test
