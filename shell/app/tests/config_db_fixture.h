// Shared by the archive and session tests: a registry store file and a plug-in folder of
// scripted plug-ins per test, a database with every kind of value away from its default,
// and its forms as text and as registry tree for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness/plugin.h"
#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "shell/app/ps_archive.h"

namespace vq::shell::test {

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

inline constexpr const char* kBase = "SOFTWARE\\Veltrane Quenbry\\Shell";

class ConfigFixture : public harness::test::RegistryTest {
protected:
    std::filesystem::path plugins = folder.path() / "plugin" / "device";

    void SetUp() override
    {
        RegistryTest::SetUp();
        std::filesystem::create_directories(plugins);
        harness::test::add_scripted_plugin(plugins, "imgr.so", kImagerScript);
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

    // Stores the database below base\<session>\Config, as a commit does.
    void store_in_registry(harness::CAPluginConfigDB& db, const char* session = "Plugin")
    {
        harness::CAPluginArchive ar;
        ASSERT_EQ(ar.Create(platform::HKEY_LOCAL_MACHINE, kBase, 1, 1), 1);
        ASSERT_EQ(ar.SubGroup(session), 1);
        ASSERT_EQ(ar.DeleteGroup(), 1);
        ASSERT_EQ(ar.SubGroup("Config"), 1);
        ASSERT_EQ(db.Archive(ar), 1);
    }
};

// The database's text inside one group "Config", as the backup file holds it.
inline std::string backup_text(harness::CAPluginConfigDB& db)
{
    std::string text;
    CPSArchive ar;
    ar.OpenText(&text, 1, 1);
    EXPECT_EQ(ar.SubGroup("Config"), 1);
    EXPECT_EQ(db.Archive(ar), 1);
    ar.EndGroup();
    return text;
}

inline std::vector<std::string> device_names(const harness::CAPluginConfigDB& db)
{
    std::vector<std::string> names;
    std::string name;
    harness::CAImagerConfig* config = nullptr;
    for (auto position = db.GetStartImagerPosition(); position != 0;) {
        db.GetNextImagerAssoc(position, name, config);
        names.push_back(name);
    }
    return names;
}

// Several imagers, setups, cassettes and supply stations, every value away from its
// default; reals with at most three decimals, so that text keeps them exactly. Names
// with characters that text must quote.
inline void fill_database(harness::CAPluginConfigDB& db)
{
    using harness::CAImagerConfig;
    db.SetUnitsString("Millimeters");
    db.SetMediaWidthUnits("Centimeters");
    db.SetMediaLengthUnits("Meters");
    CAImagerConfig* drum = db.AddImageDevice("Imager (One)", "imgr", "Drum", "bd:s1:t22", "Film");
    CAImagerConfig* sheet = db.AddImageDevice("Sheets/Plates 100%", "imgr", "Sheet", "a3", "Plates");
    ASSERT_NE(drum, nullptr);
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(db.AddImageDevice("Proofer", "imgr", "Roll", "", "Proof"), nullptr);

    drum->deviceLocation = "Room 2\\East";
    drum->muxName = "Switch";
    drum->muxInput = "3";
    drum->expand = 0;
    drum->enable = 0;
    drum->bufferSize = 24;
    drum->bandSize = 1024;
    drum->feedWait = 15;
    drum->feedBetweenPage = 1;
    drum->feedLengthBetweenPage = 0.5f;
    drum->feedPageAdjust = -0.125f;
    drum->feedLengthSinceCut = 312.75f;
    drum->pagesSinceCut = 0xFFFFFFF0u;
    drum->cutAfterPageCount = 4;
    drum->maximumCut = 1;
    drum->maximumCutLength = 48.0f;
    const harness::CAPluginDictionary& dictionary = db.FindDriver("imgr")->GetDictionary();
    uint32_t type = plugin::DICT_TYPE_INTEGER;
    int32_t size = 4;
    const int32_t count = 99;
    drum->GetParams().SetValue(dictionary, "/Count", &type, &size, &count);
    type = plugin::DICT_TYPE_FLOAT;
    const float scale = 2.5f;
    drum->GetParams().SetValue(dictionary, "/Scale", &type, &size, &scale);
    // A text field filled to its last byte: no terminator.
    type = plugin::DICT_TYPE_BYTES;
    size = 8;
    drum->GetParams().SetValue(dictionary, "/Label", &type, &size, "FujiFilm");
    int32_t pair[2] = {-3, 70000};
    std::memcpy(drum->GetParams().GetData() + 20, pair, sizeof pair);

    drum->AddImagerSetup("PSet  1", nullptr, 0);
    drum->AddImagerSetup("A setup (with) [brackets] and {braces}", nullptr, 0);
    harness::CAImagerSetup* setup = drum->LookupSetup("PSet  1", 0);
    setup->cassette = "Cassette  2";
    setup->psetNumber = 1;
    setup->punchStn2 = "left";
    setup->punchDst1 = 3.5f;
    setup->page.SetXResolution(1270);
    setup->page.SetLeftMargin(12);
    setup->page.SetColorValues(1, 2, 3, 4);
    drum->SupplyStation().LoadSlot("Slot A", "Cassette  2");
    db.LoadMediaCassette("Imager (One)", "Cassette  2", "Slot A", 150.0f);
    harness::CACassette* cassette = drum->LookupCassette("Cassette  2");
    cassette->mediaType = "Film 0.1";
    cassette->warnLength = 10;
    cassette->warning = 1;

    sheet->AddImagerSetup("PSet  7", nullptr, 0);
    sheet->LookupSetup("PSet  7", 0)->imageEffects = 3;
    db.LoadMediaCassette("Sheets/Plates 100%", "Cassette 12", "Slot B", 40.0f);
}

}  // namespace vq::shell::test
