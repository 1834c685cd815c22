// Shared by the archive and session tests: the configuration database's registry fixture
// (a registry store file and a plug-in folder of scripted plug-ins per test), a database
// with every kind of value away from its default, and its text form for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/plugin.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "plugin_config_db_fixture.h"
#include "shell/base/ps_archive.h"

namespace vq::shell::test {

inline constexpr const char* kBase = "SOFTWARE\\Veltrane Quenbry\\Shell";

class ConfigFixture : public harness::test::ConfigDBFixture {};
using harness::test::device_names;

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
    setup->leftMargin = 12.0f / 1270;  // the same margin in the dialogs' inches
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
